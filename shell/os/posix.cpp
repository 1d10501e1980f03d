// The operating-system services on POSIX systems (Linux): getrandom, mkostemp + fsync + rename,
// the XDG base-directory and user-dirs conventions, pthreads.
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "shell/os/os.h"

namespace shell::os {

// Repeats the call until `count` bytes are in, since one getrandom call may give fewer than asked
// for. A count of zero makes no call and gives an empty string.
Result<std::string> random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (n < 0) {
            // A signal arrived before any byte was given, so the same request is made again.
            if (errno == EINTR) continue;
            return make_error(std::strerror(errno));
        }
        filled += std::size_t(n);
    }
    return bytes;
}

namespace {

std::string errno_text(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

Status replace_file(const std::filesystem::path& file, std::string_view bytes) {
    // mkostemp writes the chosen characters over the X's in this string, so from then on it holds
    // the real name that unlink and rename need. Staying in the target's folder keeps both names
    // on one filesystem, which rename requires.
    std::string temporary = file.string() + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return make_error(errno_text("cannot create a file in", file.parent_path(), errno));
    auto give_up = [&](const std::string& what) {
        // Saved first, because close and unlink can overwrite errno before the message is built.
        int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return make_error(errno_text(what, file, error));
    };
    // A write may take only part of what is left: of 10 bytes with 4 taken, the next call starts
    // at byte 4 and offers 6. Empty `bytes` skip the loop and leave an empty file.
    for (std::size_t written = 0; written < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up("cannot write");
        }
        written += std::size_t(n);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name on a file whose data was never written.
    if (::fsync(fd) != 0) return give_up("cannot flush");
    int closed = ::close(fd);
    // Cleared before the result is looked at, so that give_up does not close the descriptor again:
    // Linux frees the number even when close fails, and another thread may already have it.
    fd = -1;
    if (closed != 0) return give_up("cannot write");
    if (::rename(temporary.c_str(), file.c_str()) != 0) return give_up("cannot replace");
    // Makes the rename itself durable; a folder that cannot be flushed is no failure of the save.
    int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return {};
}

std::variant<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t max_size) {
    using Kind = ReadFailure::Kind;
    // The kind first: opening a device or a FIFO can itself act (a terminal, a tape, a writer
    // waiting on the pipe). Then the file opened is checked to be the one looked at.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return ReadFailure{Kind::cannot_open, std::strerror(errno)};
    if (!S_ISREG(before.st_mode)) return ReadFailure{Kind::not_regular, {}};
    // The path may have changed since stat: O_NONBLOCK keeps a FIFO now there from blocking the
    // open, and O_NOCTTY keeps a terminal from becoming the process's controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ReadFailure{Kind::cannot_open, std::strerror(errno)};
    // Closes the descriptor on every return from here on.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Device and inode number together identify a file. If either differs, the path led elsewhere
    // by the time of the open, and the result is not_regular.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != before.st_dev ||
        info.st_ino != before.st_ino)
        return ReadFailure{Kind::not_regular, {}};
    if (std::uintmax_t(info.st_size) > max_size) return ReadFailure{Kind::too_large, {}};
    std::string bytes(std::size_t(info.st_size) + 1, '\0');  // one more: a file that grew is seen
    std::size_t got = 0;
    for (;;) {
        // A full buffer must grow before the next read, as a read of zero bytes returns 0 and
        // would pass for the end of the file. With size 100 and max_size 150 the buffer starts at
        // 101; if the file grew to fill it, it becomes min(202, 151) = 151, and filling that too
        // means too_large.
        if (got == bytes.size()) {
            if (got > max_size) return ReadFailure{Kind::too_large, {}};
            bytes.resize(std::min(bytes.size() * 2, max_size + 1));
        }
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadFailure{Kind::cannot_read, std::strerror(errno)};
        if (n == 0) break;  // a file that shrank meanwhile gives what is there
        got += std::size_t(n);
    }
    if (got > max_size) return ReadFailure{Kind::too_large, {}};
    bytes.resize(got);
    return bytes;
}

namespace {

// An unset variable and an empty one both come out as an empty string.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A HOME that is empty or relative is passed over for the user database's entry for the real user
// id.
Result<std::string> home() {
    auto value = env("HOME");
    if (!value.empty() && value.front() == '/') return value;
    passwd entry{}, *found = nullptr;
    char buffer[4096];
    // The call returns 0 with `found` null when the user has no entry. pw_dir points into
    // `buffer`, so it is copied before returning.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir);
    return make_error("the home folder is unknown");
}

// An XDG base directory: the variable when it holds an absolute path, else home + fallback.
Result<std::string> base_dir(const char* variable, const char* fallback) {
    auto value = env(variable);
    if (!value.empty() && value.front() == '/') return value;
    auto h = home();
    if (!h) return h.error();
    // With HOME=/home/u and XDG_DATA_HOME unset or relative, ".local/share" gives
    // "/home/u/.local/share".
    return *h + "/" + fallback;
}

// A folder of user-dirs.dirs ("XDG_MUSIC_DIR"), with $HOME expanded.
Result<std::string> user_dir(const char* key, const char* what) {
    auto config = base_dir("XDG_CONFIG_HOME", ".config");
    if (!config) return config.error();
    auto h = home();
    if (!h) return h.error();
    // A missing file is no error: the loop reads nothing and control goes on to the cases below
    // it.
    std::ifstream file(*config + "/user-dirs.dirs");
    std::string line, prefix = std::string(key) + "=\"";
    while (std::getline(file, line)) {
        // The prefix itself ends in a quote, so a line holding nothing more would pass the
        // closing-quote test; the size test keeps the length below from wrapping under zero.
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        auto value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.starts_with("$HOME")) return *h + value.substr(5);
        if (value.starts_with("/")) return value;
    }
    // Only the desktop has a default; the other keys end in an error.
    if (std::string_view(key) == "XDG_DESKTOP_DIR") return *h + "/Desktop";
    return make_error(std::string("the ") + what + " folder is not set for this user");
}

}  // namespace

Result<std::string> user_folder(Folder folder) {
    switch (folder) {
        case Folder::home: return home();
        case Folder::config: return base_dir("XDG_CONFIG_HOME", ".config");
        case Folder::data: return base_dir("XDG_DATA_HOME", ".local/share");
        case Folder::cache: return base_dir("XDG_CACHE_HOME", ".cache");
        case Folder::executables: return base_dir("XDG_BIN_HOME", ".local/bin");
        // Follows the data folder: XDG_DATA_HOME=/d gives "/d/fonts".
        case Folder::fonts: {
            auto data = base_dir("XDG_DATA_HOME", ".local/share");
            if (!data) return data.error();
            return *data + "/fonts";
        }
        case Folder::runtime: {
            auto runtime = env("XDG_RUNTIME_DIR");
            if (runtime.empty() || runtime.front() != '/') return make_error("the runtime folder is not set for this user");
            return runtime;
        }
        case Folder::temp: {
            auto tmp = env("TMPDIR");
            return tmp.empty() || tmp.front() != '/' ? std::string("/tmp") : tmp;
        }
        case Folder::audio: return user_dir("XDG_MUSIC_DIR", "audio");
        case Folder::desktop: return user_dir("XDG_DESKTOP_DIR", "desktop");
        case Folder::documents: return user_dir("XDG_DOCUMENTS_DIR", "documents");
        case Folder::downloads: return user_dir("XDG_DOWNLOAD_DIR", "downloads");
        case Folder::pictures: return user_dir("XDG_PICTURES_DIR", "pictures");
        case Folder::public_share: return user_dir("XDG_PUBLICSHARE_DIR", "public");
        case Folder::templates: return user_dir("XDG_TEMPLATES_DIR", "templates");
        case Folder::videos: return user_dir("XDG_VIDEOS_DIR", "videos");
    }
    // Reached only by a value outside the enumeration, since each Folder has its case above.
    return make_error("unknown folder");
}

Status run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& task) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    // The thread gets the address of the caller's `task`, not a copy. That holds because the join
    // below keeps this function, and so the reference, alive until the thread ends.
    int created = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            (*static_cast<const std::function<void()>*>(raw))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&task));
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number and does not report it through errno.
    if (created != 0) return make_error(std::strerror(created));
    pthread_join(thread, nullptr);
    return {};
}

std::optional<double> ms_since_process_start() {
#if defined(__linux__)
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold spaces or a ')', so the last
    // one is searched for. The text two characters on starts at field 3.
    auto after_name = text.rfind(')');
    if (after_name == std::string::npos || after_name + 2 > text.size()) return std::nullopt;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    // Field 22 of the line, the 20th after the name: the start time in clock ticks since boot
    // (the boot-time clock, which counts suspended time too).
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    // The stream has failed if the line held fewer than 20 fields after the name.
    if (!fields) return std::nullopt;
    long ticks_per_s = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks_per_s <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    // At 100 ticks a second, a start of 12345 ticks is 123450 ms; with the clock at 130.5 s the
    // result is 7050 ms.
    double started_ms = std::strtod(field.c_str(), nullptr) * 1000.0 / double(ticks_per_s);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6 - started_ms;
#else
    return std::nullopt;
#endif
}

}  // namespace shell::os
