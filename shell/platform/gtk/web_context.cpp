#include "shell/platform/gtk/web_context.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "shell/os/startup_trace.h"
#include "shell/platform/gtk/page_call.h"
#include "shell/platform/gtk/platform.h"
#include "shell/platform/gtk/verdict_channel.h"
#include "shell/platform/gtk/web_process_protocol.h"
#include "shell/platform/local_origin.h"

namespace shell::platform::gtk {
namespace {

namespace protocol = web_process;

// ------------------------------------------------------------------ local origin

void finish_not_found(WebKitURISchemeRequest* request) {
    const char* address = webkit_uri_scheme_request_get_uri(request);
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", address ? address : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_with_asset(WebKitURISchemeRequest* request, LocalAsset asset) {
    auto* body = new std::string(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    gint64 length = gint64(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// ------------------------------------------------------------------ cookies

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Opens `folder` (made when missing) as a directory of this user, not through a symlink, and
// takes group and world access away from it.
Result<int> open_private_folder(const std::string& folder) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return make_error(errno_text("cannot create " + folder));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return make_error(errno_text("cannot open " + folder));
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0)
        problem = errno_text("cannot inspect " + folder);
    else if (info.st_uid != ::geteuid())
        problem = folder + " belongs to another user";
    else if ((info.st_mode & 077) && ::fchmod(fd, info.st_mode & 0700) != 0)
        problem = errno_text("cannot make " + folder + " private");
    if (problem.empty()) return fd;
    ::close(fd);
    return make_error(problem);
}

// The cookie file in `folder`, made when missing, a regular file readable by this user alone.
Status prepare_cookie_file(int folder_fd, const std::string& path) {
    int fd = ::openat(folder_fd, cookie_file_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(errno_text("cannot open " + path));
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0)
        problem = errno_text("cannot inspect " + path);
    else if (!S_ISREG(info.st_mode))
        problem = path + " is not a regular file";
    else if ((info.st_mode & 077) && ::fchmod(fd, 0600) != 0)
        problem = errno_text("cannot make " + path + " private");
    ::close(fd);
    if (problem.empty()) return {};
    return make_error(problem);
}

// Cookies with a lifetime (a login meant to last) outlive the process, in WebKit's SQLite store,
// which writes only those, and drops the ones that have expired when it reads them back: session
// cookies still end with the process. The file is beside the rest of the web data WebKit keeps
// for the program (its default base folder, <user data folder>/<program name>); it holds logins,
// so the folder and the file are the user's alone. Without it cookies live in memory only.
void keep_persistent_cookies(WebKitWebContext* context) {
    const char* program = g_get_prgname();
    if (!program || !*program || std::strchr(program, '/')) return;
    std::string folder = std::string(g_get_user_data_dir()) + "/" + program;
    std::string path = folder + "/" + cookie_file_name;
    auto folder_fd = open_private_folder(folder);
    Status prepared = folder_fd ? prepare_cookie_file(*folder_fd, path) : Status(folder_fd.error());
    if (folder_fd) ::close(*folder_fd);
    if (!prepared) {
        std::fprintf(stderr, "cookies are not kept after quitting: %s\n", prepared.error().message.c_str());
        return;
    }
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), path.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

}  // namespace

// ------------------------------------------------------------------ the extension's folder

std::optional<std::filesystem::path> find_extensions_dir() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    std::vector<fs::path> candidates;
    if (!error) {
        candidates.push_back(executable.parent_path() / "web-extensions");
#ifdef SHELL_WEB_EXTENSIONS_FROM_BINDIR
        candidates.push_back(executable.parent_path() / SHELL_WEB_EXTENSIONS_FROM_BINDIR);
#endif
    }
#ifdef SHELL_WEB_EXTENSIONS_BUILD_DIR
    // Only an executable inside the build tree falls back to it: an installed or unpacked copy
    // finds its own module or none, never one of a build folder that happens to be there.
    auto inside_build = executable.lexically_normal().lexically_relative(fs::path(SHELL_BUILD_TREE).lexically_normal());
    if (!error && !inside_build.empty() && *inside_build.begin() != "..")
        candidates.emplace_back(SHELL_WEB_EXTENSIONS_BUILD_DIR);
#endif
    for (auto& dir : candidates)
        if (fs::is_regular_file(dir / protocol::kModuleFileName, error)) return dir.lexically_normal();
    return std::nullopt;
}

// ------------------------------------------------------------------ context

Result<std::unique_ptr<WebContext>> WebContext::create(GtkPlatform& platform) {
    auto dir = find_extensions_dir();
    if (!dir)
        return make_error(std::string("the web-process extension ") + protocol::kModuleFileName +
                          " was not found next to the executable nor where it was built");
    return std::unique_ptr<WebContext>(new WebContext(platform, *dir));
}

WebContext::WebContext(GtkPlatform& platform, std::filesystem::path extensions_dir)
    : platform_(platform), extensions_dir_(std::move(extensions_dir)), context_(webkit_web_context_new()) {
    // A certificate that is not trusted fails the load; no exception is ever made for a host.
    webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(context_),
                                                      WEBKIT_TLS_ERRORS_POLICY_FAIL);
    // Web processes run page content: each runs in bubblewrap, in namespaces of its own, seeing
    // only what WebKit mounts for it (not the user's files) plus the extension's folder, read-only.
    // Both must be set before the first web process starts.
    keep_persistent_cookies(context_);
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_add_path_to_sandbox(context_, extensions_dir_.c_str(), TRUE);
    g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), this);
    g_signal_connect(context_, "user-message-received", G_CALLBACK(on_extension_message), this);
}

WebContext::~WebContext() {
    g_signal_handlers_disconnect_by_data(context_, this);
    for (auto& channel : std::vector(call_channels_)) channel->close();
    verdict_channels_.clear();
    g_object_unref(context_);
}

void WebContext::on_initialize_extensions(WebKitWebContext* context, gpointer self) {
    startup_trace::step("web process starting");
    webkit_web_context_set_web_extensions_directory(context, static_cast<WebContext*>(self)->extensions_dir_.c_str());
}

gboolean WebContext::on_extension_message(WebKitWebContext*, WebKitUserMessage* message, gpointer self) {
    if (std::strcmp(webkit_user_message_get_name(message), protocol::kChannelsMessage) != 0) return FALSE;
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!fds || g_unix_fd_list_get_length(fds) != 2) return TRUE;  // that web process can do nothing
    int verdicts = g_unix_fd_list_get(fds, 0, nullptr);
    int calls = g_unix_fd_list_get(fds, 1, nullptr);
    auto* web = static_cast<WebContext*>(self);
    startup_trace::step("web process connected");
    if (verdicts >= 0) web->open_verdict_channel(verdicts);
    if (calls >= 0) web->open_call_channel(calls);
    return TRUE;
}

void WebContext::open_verdict_channel(int fd) {
    VerdictChannel::Peer peer;
    peer.allow = [this](std::uint64_t page_id, const std::string& url, bool started_elsewhere) {
        return platform_.allow_main_frame_navigation(page_id, url, started_elsewhere);
    };
    peer.on_closed = [this](VerdictChannel* closed) {
        std::erase_if(verdict_channels_, [closed](auto& channel) { return channel.get() == closed; });
    };
    verdict_channels_.push_back(VerdictChannel::open(fd, std::move(peer)));
}

void WebContext::open_call_channel(int fd) {
    PageCallChannel::Peer peer;
    peer.sink = [this] { return platform_.sink(); };
    peer.window_of_page = [this](std::uint64_t page_id) { return platform_.window_label_for_page(page_id); };
    peer.on_closed = [this](PageCallChannel* closed) {
        std::erase_if(call_channels_, [closed](auto& channel) { return channel.get() == closed; });
    };
    call_channels_.push_back(PageCallChannel::open(fd, std::move(peer)));
}

void WebContext::serve_local_origin(const LocalOrigin& origin) {
    if (local_origin_) return;  // a scheme is registered once
    local_origin_ = origin;
    webkit_web_context_register_uri_scheme(context_, origin.scheme.c_str(), on_local_request, this, nullptr);
    // Like an https origin: pages it serves are secure contexts, and https pages may embed them.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                          origin.scheme.c_str());
}

void WebContext::on_local_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* web = static_cast<WebContext*>(self);
    EventSink* sink = web->platform_.sink();
    const char* requested = webkit_uri_scheme_request_get_uri(request);
    auto path = local_request_path(*web->local_origin_, requested ? requested : "");
    if (!sink || !path) return finish_not_found(request);
    auto asset = sink->on_local_request(*path);
    if (!asset) return finish_not_found(request);
    finish_with_asset(request, std::move(*asset));
}

}  // namespace shell::platform::gtk
