#include "shell/platform/gtk/instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "shell/base/fatal.h"

namespace shell::platform::gtk::instance {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string read_activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}
// Read while the program (or the module holding this file) is loaded, before GTK starts.
const std::string activation_token_at_start = read_activation_token();

bool usable_runtime_dir(const char* value, uid_t uid) {
    if (!value || value[0] != '/') return false;
    struct stat info {};
    return ::stat(value, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

// Why a folder cannot hold the claim: missing, taken by what is not a private directory of this
// user (another name is tried then), or an error of the system.
enum class Refusal { none, missing, taken, failed };

// Opens `folder` when it is a private directory of `uid`: not a symlink, owned by `uid`, without
// group or world access.
Result<int> open_private_folder(const std::filesystem::path& folder, uid_t uid, Refusal* why = nullptr) {
    auto refuse = [&](Refusal reason, std::string text) {
        if (why) *why = reason;
        return make_error(std::move(text));
    };
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return refuse(Refusal::taken, folder.string() + " is not a directory");
        if (errno == EACCES) return refuse(Refusal::taken, folder.string() + " belongs to another user");
        return refuse(errno == ENOENT ? Refusal::missing : Refusal::failed, errno_text("cannot open " + folder.string()));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        auto error = refuse(Refusal::failed, errno_text("cannot inspect " + folder.string()));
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
        return refuse(Refusal::taken, folder.string() + problem);
    }
    if (why) *why = Refusal::none;
    return fd;
}

// Makes `folder` when missing and opens it as a private directory of `uid`.
Result<int> make_private_folder(const std::filesystem::path& folder, uid_t uid, Refusal& why) {
    for (int attempt = 0;; ++attempt) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            why = Refusal::failed;
            return make_error(errno_text("cannot create " + folder.string()));
        }
        auto fd = open_private_folder(folder, uid, &why);
        // Missing right after it existed: a start that failed removed it; it is made again.
        if (fd || why != Refusal::missing || attempt == 2) return fd;
    }
}

// The claim's folder (instance_socket.h, folder_for) and its open descriptor.
Result<std::pair<std::filesystem::path, int>> open_claim_folder(const std::string& app_identifier) {
    if (app_identifier.empty() || app_identifier == "." || app_identifier == ".." ||
        app_identifier.find_first_of(std::string("/\0", 2)) != std::string::npos || app_identifier.size() > 200)
        return make_error("\"" + app_identifier + "\" cannot name a folder");
    uid_t uid = ::geteuid();
    std::filesystem::path base;
    std::string name;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); usable_runtime_dir(runtime, uid)) {
        base = runtime;
        name = app_identifier;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && tmp[0] == '/' ? tmp : "/tmp";
        name = app_identifier + "-" + std::to_string(uid);
    }
    std::string first_refusal;
    for (int suffix = 0; suffix <= max_folder_suffix; ++suffix) {
        auto folder = base / (suffix == 0 ? name : name + "-" + std::to_string(suffix));
        Refusal why = Refusal::none;
        auto fd = make_private_folder(folder, uid, why);
        if (fd) return std::pair{folder, *fd};
        if (why != Refusal::taken) return fd.error();
        if (first_refusal.empty()) first_refusal = fd.error().message;
    }
    return make_error(first_refusal + ", and so are the next " + std::to_string(max_folder_suffix) +
                      " names for the running-instance claim");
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

// This launch's message; a launch whose arguments exceed the bounds hands over its executable
// path alone, so that the running window still comes forward.
std::string encode_own(const HandOver& own) {
    Message message{own, launch_activation_token()};
    auto bytes = encode(message);
    if (bytes.size() <= max_message_bytes && own.arguments.size() <= max_arguments) return bytes;
    message.hand_over.arguments.resize(std::min<std::size_t>(1, own.arguments.size()));
    if (message.hand_over.working_directory.size() > max_message_bytes / 2) message.hand_over.working_directory.clear();
    if (!message.hand_over.arguments.empty() && message.hand_over.arguments[0].size() > max_message_bytes / 4)
        message.hand_over.arguments.clear();
    if (message.activation_token.size() > max_message_bytes / 8) message.activation_token.clear();
    return encode(message);
}

Status listen_in(Held& held) {
    // A socket left by an instance that died is replaced; the lock says it is not in use.
    if (::unlinkat(held.folder_fd, socket_name, 0) != 0 && errno != ENOENT)
        return make_error(errno_text("cannot remove the old " + held.socket_path));
    sockaddr_un address;
    if (!fill_address(held.socket_path, address)) return make_error("socket path too long: " + held.socket_path);
    held.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (held.listen_fd < 0) return make_error(errno_text("cannot create a socket"));
    if (::bind(held.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(held.listen_fd, SOMAXCONN) != 0) {
        auto error = make_error(errno_text("cannot listen on " + held.socket_path));
        ::close(held.listen_fd);
        held.listen_fd = -1;
        return error;
    }
    return {};
}

// Parses "<n>:<n bytes>"; the rest of the text after it goes to `rest`.
bool take_counted(std::string_view& text, std::string& out) {
    std::size_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ':') return false;
    text.remove_prefix(std::size_t(end - text.data()) + 1);
    if (length > text.size()) return false;
    out = std::string(text.substr(0, length));
    text.remove_prefix(length);
    return true;
}

bool take_number(std::string_view& text, int& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ' ' || out < 0)
        return false;
    text.remove_prefix(std::size_t(end - text.data()) + 1);
    return true;
}

bool is_listening_socket(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    int accepting = 0;
    socklen_t size = sizeof accepting;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder's path still names the open folder, and its lock file the open lock file.
bool names_held_lock(const Held& held) {
    struct stat folder {}, named_folder {}, lock {}, named_lock {};
    return !held.folder.empty() && ::fstat(held.folder_fd, &folder) == 0 && S_ISDIR(folder.st_mode) &&
           ::lstat(held.folder.c_str(), &named_folder) == 0 && same_file(folder, named_folder) &&
           ::fstat(held.lock_fd, &lock) == 0 && S_ISREG(lock.st_mode) &&
           ::fstatat(held.folder_fd, lock_name, &named_lock, AT_SYMLINK_NOFOLLOW) == 0 && same_file(lock, named_lock);
}

// The lock file of the folder, and locked through this descriptor (a lock that another open
// file holds refuses it).
bool is_held_lock(const Held& held) { return names_held_lock(held) && ::flock(held.lock_fd, LOCK_EX | LOCK_NB) == 0; }

// Opens the claim's folder and its lock file into `held`; nothing is held on an error.
Status open_lock(const std::string& app_identifier, Held& held) {
    auto folder = open_claim_folder(app_identifier);
    if (!folder) return folder.error();
    held.app_identifier = app_identifier;
    held.folder = folder->first.string();
    held.folder_fd = folder->second;
    held.socket_path = socket_path(folder->first, held.folder_fd);
    held.lock_fd = ::openat(held.folder_fd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (held.lock_fd >= 0) return {};
    auto error = make_error(errno_text("cannot open the lock file in " + held.folder));
    release(held);
    return error;
}

Held* abandoned_on_fatal = nullptr;

}  // namespace

const std::string& launch_activation_token() { return activation_token_at_start; }

Status check_private_folder(const std::filesystem::path& folder, uid_t uid) {
    auto fd = open_private_folder(folder, uid);
    if (!fd) return fd.error();
    ::close(*fd);
    return {};
}

Result<std::filesystem::path> folder_for(const std::string& app_identifier) {
    auto folder = open_claim_folder(app_identifier);
    if (!folder) return folder.error();
    ::close(folder->second);
    return folder->first;
}

bool peer_is(int socket_fd, uid_t uid) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return size == sizeof credentials && credentials.uid == uid;
}

Result<InstanceRole> take(const std::string& app_identifier, const HandOver& own, Held& held) {
    if (held.lock_fd >= 0) return make_error("the running-instance claim is already held");
    auto start = std::chrono::steady_clock::now();
    auto message = encode_own(own);

    for (;;) {
        if (held.lock_fd < 0)
            if (auto opened = open_lock(app_identifier, held); !opened) return opened.error();
        if (::flock(held.lock_fd, LOCK_EX | LOCK_NB) == 0) {
            // A start that failed removes its lock file before it lets go: a launch that had it
            // open then holds a lock no other launch will find, and starts over.
            if (!names_held_lock(held)) {
                release(held);
                if (std::chrono::steady_clock::now() - start < hand_over_bound) continue;
                return make_error("the running-instance claim's folder keeps being replaced");
            }
            if (auto listening = listen_in(held); !listening) {
                release(held);
                return listening.error();
            }
            return InstanceRole::primary;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            auto error = make_error(errno_text("cannot lock " + held.folder));
            release(held);
            return error;
        }
        // Another process holds the claim. Its receiver follows the lock within moments,
        // so a launch that races it waits for the receiver rather than running beside it.
        // Only an acknowledged hand-over counts: a holder that hangs (its connections still
        // queue in the socket's backlog) or goes away gets none, and this launch then tries
        // the claim again until the bounds pass; the holder is alive then (the kernel frees a
        // dead one's lock), and the launch is unclaimed.
        bool connected = false;
        if (int fd = connect_to(held.socket_path); fd >= 0) {
            connected = true;
            bool acknowledged = send_and_wait(fd, message, start + hand_over_bound);
            ::close(fd);
            if (acknowledged) {
                release(held);
                return InstanceRole::handed_over;
            }
        }
        auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= connect_bound && (!connected || waited >= hand_over_bound)) {
            release(held);
            return InstanceRole::unclaimed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

void release(Held& held) {
    if (held.listen_fd >= 0) {
        ::close(held.listen_fd);
        held.listen_fd = -1;
        // Removed while the lock is held, so that a newer instance's socket is never hit.
        ::unlinkat(held.folder_fd, socket_name, 0);
    }
    if (held.lock_fd >= 0) {
        ::flock(held.lock_fd, LOCK_UN);
        ::close(held.lock_fd);
        held.lock_fd = -1;
    }
    if (held.folder_fd >= 0) {
        ::close(held.folder_fd);
        held.folder_fd = -1;
    }
}

void abandon(Held& held) {
    if (held.lock_fd >= 0 && held.folder_fd >= 0 && names_held_lock(held)) {
        if (held.listen_fd >= 0) {
            ::close(held.listen_fd);
            held.listen_fd = -1;
            ::unlinkat(held.folder_fd, socket_name, 0);
        }
        ::unlinkat(held.folder_fd, lock_name, 0);
        ::rmdir(held.folder.c_str());  // refused when anything else is in it
    }
    release(held);
}

void abandon_on_fatal(Held* held) {
    abandoned_on_fatal = held;
    set_fatal_cleanup(held ? +[] {
        if (abandoned_on_fatal) abandon(*abandoned_on_fatal);
    }
                           : nullptr);
}

std::string describe(InstanceRole role, const Held& held) {
    std::string counted = std::to_string(held.app_identifier.size()) + ":" + held.app_identifier;
    if (role != InstanceRole::primary) return "unclaimed " + counted;
    return "primary " + std::to_string(held.folder_fd) + " " + std::to_string(held.lock_fd) + " " +
           std::to_string(held.listen_fd) + " " + counted + std::to_string(held.folder.size()) + ":" + held.folder +
           held.socket_path;
}

std::optional<Inherited> adopt(const std::string& text) {
    std::string_view rest = text;
    Inherited out;
    if (rest.starts_with("unclaimed ")) {
        rest.remove_prefix(10);
        if (!take_counted(rest, out.held.app_identifier) || !rest.empty()) return std::nullopt;
        return out;
    }
    if (!rest.starts_with("primary ")) return std::nullopt;
    rest.remove_prefix(8);
    Held& held = out.held;
    if (!take_number(rest, held.folder_fd) || !take_number(rest, held.lock_fd) || !take_number(rest, held.listen_fd) ||
        !take_counted(rest, held.app_identifier) || !take_counted(rest, held.folder) || rest.empty())
        return std::nullopt;
    held.socket_path = std::string(rest);
    if (!is_held_lock(held) || !is_listening_socket(held.listen_fd)) return std::nullopt;
    out.role = InstanceRole::primary;
    return out;
}

}  // namespace shell::platform::gtk::instance
