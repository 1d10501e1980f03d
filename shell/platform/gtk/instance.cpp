#include "shell/platform/gtk/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace shell::platform::gtk {
namespace instance {
namespace {

constexpr char lock_name[] = "instance.lock";
constexpr char socket_name[] = "instance.sock";
constexpr char ack = 0x06;
constexpr std::size_t max_pending_connections = 64;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The launcher's activation token, read before GTK starts: GDK takes DESKTOP_STARTUP_ID out of
// the environment when it opens the display, and a second launch needs it to hand it over.
std::string read_activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}
const std::string launch_activation_token = read_activation_token();

Result<int> open_private_folder(const std::filesystem::path& folder, uid_t uid) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return make_error(folder.string() + " is not a directory");
        return make_error(errno_text("cannot open " + folder.string()));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        auto error = make_error(errno_text("cannot inspect " + folder.string()));
        ::close(fd);
        return error;
    }
    std::string problem;
    if (info.st_uid != uid)
        problem = " belongs to another user";
    else if (info.st_mode & 077)
        problem = " is open to other users";
    if (!problem.empty()) {
        ::close(fd);
        return make_error(folder.string() + problem);
    }
    return fd;
}

bool usable_runtime_dir(const char* value, uid_t uid) {
    if (!value || value[0] != '/') return false;
    struct stat info {};
    return ::stat(value, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

// A path that reaches `name` in the folder; through the open folder when the path is too long.
std::string socket_path(const std::filesystem::path& folder, int folder_fd) {
    std::string path = (folder / socket_name).string();
    if (path.size() < sizeof(sockaddr_un::sun_path)) return path;
    return "/proc/self/fd/" + std::to_string(folder_fd) + "/" + socket_name;
}

bool fill_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// A connected socket to a listening receiver, or -1 when there is none (yet).
int connect_to(const std::string& path) {
    sockaddr_un address;
    if (!fill_address(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);  // ENOENT, ECONNREFUSED, or EAGAIN with a full backlog: try again later
    return -1;
}

// Sends the message and waits for the acknowledgement; true when it came before the deadline.
bool send_and_wait(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, milliseconds_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, milliseconds_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char reply = 0;
        ssize_t n = ::recv(fd, &reply, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n == 1 && reply == ack;
    }
}

}  // namespace

Status check_private_folder(const std::filesystem::path& folder, uid_t uid) {
    auto fd = open_private_folder(folder, uid);
    if (!fd) return fd.error();
    ::close(*fd);
    return {};
}

Result<std::filesystem::path> folder_for(const std::string& app_identifier) {
    if (app_identifier.empty() || app_identifier == "." || app_identifier == ".." ||
        app_identifier.find_first_of(std::string("/\0", 2)) != std::string::npos || app_identifier.size() > 200)
        return make_error("\"" + app_identifier + "\" cannot name a folder");
    uid_t uid = ::geteuid();
    std::filesystem::path folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); usable_runtime_dir(runtime, uid)) {
        folder = std::filesystem::path(runtime) / app_identifier;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path base = tmp && tmp[0] == '/' ? tmp : "/tmp";
        folder = base / (app_identifier + "-" + std::to_string(uid));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return make_error(errno_text("cannot create " + folder.string()));
    if (auto checked = check_private_folder(folder, uid); !checked) return checked.error();
    return folder;
}

bool peer_is(int socket_fd, uid_t uid) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return size == sizeof credentials && credentials.uid == uid;
}

}  // namespace instance

void pass_activation_token(const std::string& token) {
    if (token.empty() || !g_utf8_validate(token.data(), gssize(token.size()), nullptr)) return;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next)
        if (gtk_window_get_window_type(GTK_WINDOW(it->data)) == GTK_WINDOW_TOPLEVEL)
            gtk_window_set_startup_id(GTK_WINDOW(it->data), token.c_str());
    g_list_free(toplevels);
}

// ---------------------------------------------------------------------------------------------

struct InstanceClaim::Impl {
    // One sender being read; dropped on a malformed message, end of file or after the bound.
    struct Connection {
        Impl* owner = nullptr;
        int fd = -1;
        guint io_source = 0;
        guint timeout_source = 0;
        std::string received;

        ~Connection() {
            if (io_source) g_source_remove(io_source);
            if (timeout_source) g_source_remove(timeout_source);
            if (fd >= 0) ::close(fd);
        }
    };

    int folder_fd = -1;
    int lock_fd = -1;
    int listen_fd = -1;
    guint listen_source = 0;
    std::string socket_path;
    std::function<void(HandOver)> on_hand_over;
    std::map<int, std::unique_ptr<Connection>> connections;

    ~Impl() { release(); }

    Result<InstanceRole> claim(const std::string& app_identifier, const HandOver& own,
                               std::function<void(HandOver)> callback) {
        using namespace instance;
        if (lock_fd >= 0) return make_error("the running-instance claim is already held");
        auto start = std::chrono::steady_clock::now();
        auto folder = folder_for(app_identifier);
        if (!folder) return folder.error();
        auto opened = open_private_folder(*folder, ::geteuid());
        if (!opened) return opened.error();
        folder_fd = *opened;
        socket_path = instance::socket_path(*folder, folder_fd);
        lock_fd = ::openat(folder_fd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock_fd < 0) {
            auto error = make_error(errno_text("cannot open the lock file in " + folder->string()));
            release();
            return error;
        }
        auto message = encode_own(own);

        for (;;) {
            if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
                if (auto listening = listen(); !listening) {
                    release();
                    return listening.error();
                }
                on_hand_over = std::move(callback);
                return InstanceRole::primary;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                auto error = make_error(errno_text("cannot lock " + folder->string()));
                release();
                return error;
            }
            // Another process holds the claim. Its receiver follows the lock within moments,
            // so a launch that races it waits for the receiver rather than running beside it.
            // Only an acknowledged hand-over counts: a holder that hangs (its connections still
            // queue in the socket's backlog) or goes away gets none, and this launch then tries
            // the claim again until the bounds pass, and runs on its own after them.
            bool connected = false;
            if (int fd = connect_to(socket_path); fd >= 0) {
                connected = true;
                bool acknowledged = send_and_wait(fd, message, start + hand_over_bound);
                ::close(fd);
                if (acknowledged) {
                    release();
                    return InstanceRole::handed_over;
                }
            }
            auto waited = std::chrono::steady_clock::now() - start;
            if (waited >= connect_bound && (!connected || waited >= hand_over_bound)) {
                release();
                return InstanceRole::unclaimed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    // This launch's message; a launch whose arguments exceed the bounds hands over its executable
    // path alone, so that the running window still comes forward.
    static std::string encode_own(const HandOver& own) {
        using namespace instance;
        Message message{own, launch_activation_token};
        auto bytes = encode(message);
        if (bytes.size() <= max_message_bytes && own.arguments.size() <= max_arguments) return bytes;
        message.hand_over.arguments.resize(std::min<std::size_t>(1, own.arguments.size()));
        if (message.hand_over.working_directory.size() > max_message_bytes / 2) message.hand_over.working_directory.clear();
        if (!message.hand_over.arguments.empty() && message.hand_over.arguments[0].size() > max_message_bytes / 4)
            message.hand_over.arguments.clear();
        if (message.activation_token.size() > max_message_bytes / 8) message.activation_token.clear();
        return encode(message);
    }

    Status listen() {
        using instance::errno_text;
        // A socket left by an instance that died is replaced; the lock says it is not in use.
        if (::unlinkat(folder_fd, instance::socket_name, 0) != 0 && errno != ENOENT)
            return make_error(errno_text("cannot remove the old " + socket_path));
        sockaddr_un address;
        if (!instance::fill_address(socket_path, address)) return make_error("socket path too long: " + socket_path);
        listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listen_fd < 0) return make_error(errno_text("cannot create a socket"));
        if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd, SOMAXCONN) != 0) {
            auto error = make_error(errno_text("cannot listen on " + socket_path));
            ::close(listen_fd);
            listen_fd = -1;
            return error;
        }
        listen_source = g_unix_fd_add(listen_fd, G_IO_IN, &Impl::on_incoming, this);
        return {};
    }

    static gboolean on_incoming(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        for (;;) {
            int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0) {
                if (errno == EINTR) continue;
                return G_SOURCE_CONTINUE;  // EAGAIN: all taken; other errors: try at the next wake-up
            }
            if (!instance::peer_is(connection, ::geteuid()) || self->connections.size() >= instance::max_pending_connections) {
                ::close(connection);
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->owner = self;
            c->fd = connection;
            c->io_source = g_unix_fd_add(connection, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &Impl::on_readable, c.get());
            c->timeout_source = g_timeout_add(guint(instance::hand_over_bound.count()), &Impl::on_timeout, c.get());
            self->connections[connection] = std::move(c);
        }
    }

    static gboolean on_timeout(gpointer data) {
        auto* c = static_cast<Connection*>(data);
        c->timeout_source = 0;  // removed by returning G_SOURCE_REMOVE
        c->owner->connections.erase(c->fd);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* c = static_cast<Connection*>(data);
        Impl* self = c->owner;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
            if (n <= 0) break;  // the sender went away before a whole message
            c->received.append(buffer, std::size_t(n));
            instance::Message message;
            auto decoded = instance::decode(c->received, message);
            if (decoded == instance::Decoded::incomplete) continue;
            if (decoded == instance::Decoded::malformed) break;
            // Out of the table first: the callback may release the claim.
            auto node = self->connections.extract(fd);
            c->io_source = 0;  // removed by returning G_SOURCE_REMOVE
            pass_activation_token(message.activation_token);
            if (auto callback = self->on_hand_over) callback(std::move(message.hand_over));
            (void)::send(fd, &instance::ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            return G_SOURCE_REMOVE;  // `node` closes the connection
        }
        c->io_source = 0;
        self->connections.erase(fd);
        return G_SOURCE_REMOVE;
    }

    void release() {
        if (listen_source) g_source_remove(listen_source);
        listen_source = 0;
        connections.clear();
        if (listen_fd >= 0) {
            ::close(listen_fd);
            listen_fd = -1;
            // Removed while the lock is held, so that a newer instance's socket is never hit.
            ::unlinkat(folder_fd, instance::socket_name, 0);
        }
        if (lock_fd >= 0) {
            ::flock(lock_fd, LOCK_UN);
            ::close(lock_fd);
            lock_fd = -1;
        }
        if (folder_fd >= 0) {
            ::close(folder_fd);
            folder_fd = -1;
        }
        on_hand_over = nullptr;
    }
};

InstanceClaim::InstanceClaim() : impl_(std::make_unique<Impl>()) {}
InstanceClaim::~InstanceClaim() = default;

Result<InstanceRole> InstanceClaim::claim(const std::string& app_identifier, const HandOver& own,
                                          std::function<void(HandOver)> on_hand_over) {
    return impl_->claim(app_identifier, own, std::move(on_hand_over));
}

void InstanceClaim::release() { impl_->release(); }

}  // namespace shell::platform::gtk
