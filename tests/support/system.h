// What tests need of the operating system on either one: a fresh temporary folder, a FIFO where
// the system has them, environment variables.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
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

// Points the user's configuration folder (os::user_folder(Folder::config)) at `folder` while it
// lives, and back after: XDG_CONFIG_HOME on Linux; on Windows the roaming application data known
// folder, which the system only takes for a folder that exists.
class ConfigFolder {
public:
    explicit ConfigFolder(const std::filesystem::path& folder) {
#ifdef _WIN32
        PWSTR was = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &was)))
            previous_ = was;
        CoTaskMemFree(was);
        std::filesystem::create_directories(folder);
        SHSetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, folder.c_str());
#else
        if (const char* was = std::getenv("XDG_CONFIG_HOME")) previous_ = was;
        set_env("XDG_CONFIG_HOME", folder.c_str());
#endif
    }
    ~ConfigFolder() {
#ifdef _WIN32
        if (!previous_.empty()) SHSetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, previous_.c_str());
#else
        if (previous_.empty())
            unset_env("XDG_CONFIG_HOME");
        else
            set_env("XDG_CONFIG_HOME", previous_.c_str());
#endif
    }
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

private:
    std::filesystem::path::string_type previous_;
};

}  // namespace support
