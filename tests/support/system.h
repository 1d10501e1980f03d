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
// lives, and back after: XDG_CONFIG_HOME on Linux; on Windows the user's "AppData" entry among the
// shell folders in the registry, which the roaming application data known folder is read from
// (Wine has no SHSetKnownFolderPath), and which is only taken for a folder that exists.
class ConfigFolder {
public:
    explicit ConfigFolder(const std::filesystem::path& folder) {
#ifdef _WIN32
        wchar_t was[MAX_PATH * 2];
        DWORD size = sizeof was;
        had_ = RegGetValueW(HKEY_CURRENT_USER, shell_folders, L"AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                            &type_, was, &size) == ERROR_SUCCESS;
        if (had_) previous_ = was;
        std::filesystem::create_directories(folder);
        set(REG_EXPAND_SZ, folder.native());
#else
        if (const char* was = std::getenv("XDG_CONFIG_HOME")) previous_ = was;
        set_env("XDG_CONFIG_HOME", folder.c_str());
#endif
    }
    ~ConfigFolder() {
#ifdef _WIN32
        if (had_)
            set(type_, previous_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, shell_folders, L"AppData");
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
#ifdef _WIN32
    static constexpr const wchar_t* shell_folders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static void set(DWORD type, const std::wstring& value) {
        RegSetKeyValueW(HKEY_CURRENT_USER, shell_folders, L"AppData", type, value.c_str(),
                        DWORD((value.size() + 1) * sizeof(wchar_t)));
    }
    bool had_ = false;
    DWORD type_ = REG_EXPAND_SZ;
#endif
    std::filesystem::path::string_type previous_;
};

}  // namespace support
