// What tests need of the operating system on either one: a fresh temporary folder, a FIFO where
// the system has them, environment variables.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "shell/os/os.h"

namespace support {

// A new folder under the system's temporary folder, "<prefix>" and twelve hexadecimal digits.
inline std::filesystem::path fresh_temp_dir(const std::string& prefix) {
    std::string name = prefix;
    auto random = shell::os::random_bytes(6);
    for (unsigned char c : random ? *random : std::string(6, '\0')) {
        name.push_back("0123456789abcdef"[c >> 4]);
        name.push_back("0123456789abcdef"[c & 15]);
    }
    auto dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir);
    return dir;
}

// Makes a FIFO at `path`; false where the system has none at a file's path (Windows).
inline bool make_fifo(const std::filesystem::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// Opens the FIFO at `path` for writing without waiting and closes it again, which releases a
// reader that waits for a writer; whether it could be opened (a reader was there).
inline bool open_and_close_fifo_writer(const std::filesystem::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    return writer >= 0;
#endif
}

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

}  // namespace support
