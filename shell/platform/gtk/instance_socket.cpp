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

// The lock file of the folder, and locked through this descriptor (a lock that another open
// file holds refuses it).
bool is_held_lock(int folder_fd, int lock_fd) {
    struct stat folder {}, lock {}, named {};
    if (::fstat(folder_fd, &folder) != 0 || !S_ISDIR(folder.st_mode) || ::fstat(lock_fd, &lock) != 0 ||
        !S_ISREG(lock.st_mode) || ::fstatat(folder_fd, lock_name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return lock.st_dev == named.st_dev && lock.st_ino == named.st_ino && ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

const std::string& launch_activation_token() { return activation_token_at_start; }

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

Result<InstanceRole> take(const std::string& app_identifier, const HandOver& own, Held& held) {
    if (held.lock_fd >= 0) return make_error("the running-instance claim is already held");
    auto start = std::chrono::steady_clock::now();
    auto folder = folder_for(app_identifier);
    if (!folder) return folder.error();
    auto opened = open_private_folder(*folder, ::geteuid());
    if (!opened) return opened.error();
    held.app_identifier = app_identifier;
    held.folder_fd = *opened;
    held.socket_path = socket_path(*folder, held.folder_fd);
    held.lock_fd = ::openat(held.folder_fd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (held.lock_fd < 0) {
        auto error = make_error(errno_text("cannot open the lock file in " + folder->string()));
        release(held);
        return error;
    }
    auto message = encode_own(own);

    for (;;) {
        if (::flock(held.lock_fd, LOCK_EX | LOCK_NB) == 0) {
            if (auto listening = listen_in(held); !listening) {
                release(held);
                return listening.error();
            }
            return InstanceRole::primary;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            auto error = make_error(errno_text("cannot lock " + folder->string()));
            release(held);
            return error;
        }
        // Another process holds the claim. Its receiver follows the lock within moments,
        // so a launch that races it waits for the receiver rather than running beside it.
        // Only an acknowledged hand-over counts: a holder that hangs (its connections still
        // queue in the socket's backlog) or goes away gets none, and this launch then tries
        // the claim again until the bounds pass, and runs on its own after them.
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

std::string describe(InstanceRole role, const Held& held) {
    std::string counted = std::to_string(held.app_identifier.size()) + ":" + held.app_identifier;
    if (role != InstanceRole::primary) return "unclaimed " + counted;
    return "primary " + std::to_string(held.folder_fd) + " " + std::to_string(held.lock_fd) + " " +
           std::to_string(held.listen_fd) + " " + counted + held.socket_path;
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
        !take_counted(rest, held.app_identifier) || rest.empty())
        return std::nullopt;
    held.socket_path = std::string(rest);
    if (!is_held_lock(held.folder_fd, held.lock_fd) || !is_listening_socket(held.listen_fd)) return std::nullopt;
    out.role = InstanceRole::primary;
    return out;
}

}  // namespace shell::platform::gtk::instance
