// The operating-system services on Windows: BCryptGenRandom, a new file + FlushFileBuffers +
// MoveFileExW, CreateFileW + GetFileType for bounded reads, the known folders, CreateThread with
// a reserved stack, GetProcessTimes. Text is UTF-8 above this file and UTF-16 below it.
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>

#include "shell/os/os.h"
#include "shell/os/win32_text.h"

namespace shell::os {
namespace {

using win32::narrow;
using win32::system_text;

std::string shown(const std::filesystem::path& path) { return narrow(path.native()); }

struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE && value != nullptr) CloseHandle(value);
    }
    void close() {
        if (value != INVALID_HANDLE_VALUE && value != nullptr) CloseHandle(value);
        value = INVALID_HANDLE_VALUE;
    }
};

}  // namespace

Result<std::string> random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t filled = 0; filled < count;) {
        ULONG chunk = ULONG(std::min<std::size_t>(count - filled, ULONG_MAX));
        NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + filled), chunk,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return make_error("the system's random generator failed (status " + std::to_string(status) + ")");
        filled += chunk;
    }
    return bytes;
}

Status replace_file(const std::filesystem::path& file, std::string_view bytes) {
    auto failure = [&](const std::string& what, const std::filesystem::path& at, DWORD code) {
        return make_error(what + " " + shown(at) + ": " + system_text(code));
    };
    // "<file>." and six characters, made anew until the name is free.
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::filesystem::path temporary;
    Handle handle;
    for (int attempt = 0; attempt < 100 && handle.value == INVALID_HANDLE_VALUE; ++attempt) {
        auto random = random_bytes(6);
        if (!random) return random.error();
        std::wstring name = file.native() + L".";
        for (unsigned char c : *random) name.push_back(wchar_t(letters[c % (sizeof letters - 1)]));
        temporary = name;
        handle.value = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle.value == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return failure("cannot create a file in", file.parent_path(), GetLastError());
    }
    if (handle.value == INVALID_HANDLE_VALUE) return failure("cannot create a file in", file.parent_path(), ERROR_FILE_EXISTS);
    auto give_up = [&](const std::string& what) {
        DWORD code = GetLastError();
        handle.close();
        DeleteFileW(temporary.c_str());
        return failure(what, file, code);
    };
    for (std::size_t written = 0; written < bytes.size();) {
        DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - written, 1u << 30)), done = 0;
        if (!WriteFile(handle.value, bytes.data() + written, chunk, &done, nullptr)) return give_up("cannot write");
        written += done;
    }
    if (!FlushFileBuffers(handle.value)) return give_up("cannot flush");
    if (!CloseHandle(handle.value)) {
        handle.value = INVALID_HANDLE_VALUE;
        return give_up("cannot write");
    }
    handle.value = INVALID_HANDLE_VALUE;
    // Write-through: the call returns once the rename is on the disk.
    if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return give_up("cannot replace");
    return {};
}

std::variant<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t max_size) {
    using Kind = ReadFailure::Kind;
    // The kind first, as on POSIX: opening a device or a pipe can itself act. Devices and pipes
    // are reached through the device namespace ("\\.\", or "\\?\" without a drive).
    std::wstring head = path.native().substr(0, 8);
    std::replace(head.begin(), head.end(), L'/', L'\\');
    bool device_namespace = head.starts_with(L"\\\\.\\") ||
                            (head.starts_with(L"\\\\?\\") && !(head.size() >= 6 && head[5] == L':') &&
                             !head.starts_with(L"\\\\?\\UNC\\"));
    if (device_namespace) return ReadFailure{Kind::not_regular, {}};
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes))
        return ReadFailure{Kind::cannot_open, system_text(GetLastError())};
    if (attributes.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return ReadFailure{Kind::not_regular, {}};
    // A named pipe without a free instance fails at once rather than waiting.
    Handle handle{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (handle.value == INVALID_HANDLE_VALUE) return ReadFailure{Kind::cannot_open, system_text(GetLastError())};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle.value) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.value, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ReadFailure{Kind::not_regular, {}};
    std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_size) return ReadFailure{Kind::too_large, {}};
    std::string bytes(std::size_t(size) + 1, '\0');  // one more: a file that grew is seen
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > max_size) return ReadFailure{Kind::too_large, {}};
            bytes.resize(std::min(bytes.size() * 2, max_size + 1));
        }
        DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - got, 1u << 30)), done = 0;
        if (!ReadFile(handle.value, bytes.data() + got, chunk, &done, nullptr))
            return ReadFailure{Kind::cannot_read, system_text(GetLastError())};
        if (done == 0) break;  // a file that shrank meanwhile gives what is there
        got += done;
    }
    if (got > max_size) return ReadFailure{Kind::too_large, {}};
    bytes.resize(got);
    return bytes;
}

namespace {

Result<std::string> known(const KNOWNFOLDERID& id, const char* what) {
    wchar_t* path = nullptr;
    HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(result) || !path) {
        CoTaskMemFree(path);
        return make_error(std::string("the ") + what + " folder is unknown");
    }
    std::string out = narrow(path);
    CoTaskMemFree(path);
    return out;
}

Result<std::string> temp() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD length = GetTempPathW(DWORD(std::size(buffer)), buffer);
    if (length == 0 || length >= std::size(buffer)) return make_error("the temp folder is unknown");
    std::wstring path(buffer, length);
    if (path.size() > 3 && path.back() == L'\\') path.pop_back();  // as the other folders: no separator at the end
    return narrow(path);
}

}  // namespace

// Windows' folders as the known-folder names give them: configuration and data roam, the cache
// stays on the machine; there is no per-user folder for executables nor a runtime folder.
Result<std::string> user_folder(Folder folder) {
    switch (folder) {
        case Folder::home: return known(FOLDERID_Profile, "home");
        case Folder::config: return known(FOLDERID_RoamingAppData, "config");
        case Folder::data: return known(FOLDERID_RoamingAppData, "data");
        case Folder::cache: return known(FOLDERID_LocalAppData, "cache");
        case Folder::executables: return make_error("the executables folder is not set for this user");
        case Folder::fonts: return known(FOLDERID_Fonts, "fonts");
        case Folder::runtime: return make_error("the runtime folder is not set for this user");
        case Folder::temp: return temp();
        case Folder::audio: return known(FOLDERID_Music, "audio");
        case Folder::desktop: return known(FOLDERID_Desktop, "desktop");
        case Folder::documents: return known(FOLDERID_Documents, "documents");
        case Folder::downloads: return known(FOLDERID_Downloads, "downloads");
        case Folder::pictures: return known(FOLDERID_Pictures, "pictures");
        case Folder::public_share: return known(FOLDERID_Public, "public");
        case Folder::templates: return known(FOLDERID_Templates, "templates");
        case Folder::videos: return known(FOLDERID_Videos, "videos");
    }
    return make_error("unknown folder");
}

Status run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& task) {
    // The size is the stack's reservation, as pthread's is; CreateThread would otherwise take it
    // as the first commit and round the reservation up.
    HANDLE thread = CreateThread(
        nullptr, stack_size,
        [](void* raw) -> DWORD {
            (*static_cast<const std::function<void()>*>(raw))();
            return 0;
        },
        const_cast<std::function<void()>*>(&task), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return make_error(system_text(GetLastError()));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
}

std::optional<double> ms_since_process_start() {
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::nullopt;
    GetSystemTimePreciseAsFileTime(&now);
    auto ticks = [](const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // Both in 100 ns steps of the system clock.
    return double(std::int64_t(ticks(now) - ticks(created))) / 1e4;
}

}  // namespace shell::os
