// What installer_e2e.py asks of Windows inside the Wine prefix, one question a run. It prints the
// answer on standard output and exits with 0, or says why not on standard error and exits with 1.
//
//   running ID SECONDS       waits for the running instance of ID: "<pid> <platform window> <image path>"
//   ended PID SECONDS        waits for the process to end
//   tray HWND                whether the taskbar holds icon 1 of HWND: "present" or "absent"
//   window PID               the process's shown window: "<visible 0|1> <x> <y> <width> <height>"
//   visible PID SECONDS      waits for the process's window to be shown
//   close PID                asks the process's window to close (WM_CLOSE)
//   move PID X Y             moves the process's window
//   reg KEY SUBKEY NAME      a value under HKCU or HKLM ("" names the default value)
//   mirror-classes SCHEME    copies HKCU\Software\Classes\SCHEME to HKLM (Wine's HKCR lacks HKCU's classes)
//   folder NAME              a known folder: LocalAppData, RoamingAppData, Programs
//   shortcut PATH            a shortcut's target and application id: "<target>\n<app id>"
//   version PATH             the product version in a program's version resource
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <propsys.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// System.AppUserModel.ID
const PROPERTYKEY app_id_key{{0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// The first call, given no buffer, only measures; the second fills a string of exactly that size.
// The length is passed explicitly, so no terminator is counted or written. The early return is
// needed because the conversion reports a source length of 0 as an error.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The same two steps the other way round. Sizes differ between the encodings: the two bytes C3 A9
// measure as one wchar_t, U+00E9.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

// Returns the exit code, so a command can report and leave with one `return fail(...)`. Standard
// output then carries nothing but answers.
int fail(const std::string& why) {
    std::fprintf(stderr, "probe: %s\n", why.c_str());
    return 1;
}

// Asks done() before it looks at the clock, so a bound of 0 seconds still gives one check and a
// condition already met costs no sleep. The steady clock keeps the bound right when the system
// time is changed.
bool wait_for(const std::function<bool()>& done, int seconds) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The zeroed buffer gives an empty string when the call fails, for instance because the window was
// destroyed during an enumeration. Names longer than 127 characters come back cut.
std::wstring class_of(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

// The first top-level window, hidden ones included, that belongs to the process and has the class,
// or null. EnumWindows passes over message-only windows, so running() looks for its receiver with
// FindWindowExW instead.
HWND top_level_of(DWORD process, const wchar_t* class_name) {
    struct Search {
        DWORD process;
        const wchar_t* class_name;
        HWND found = nullptr;
    } search{process, class_name};
    // The callback must be a plain function pointer and cannot capture, so the search travels
    // through LPARAM. Its address stays valid because EnumWindows returns only after the last
    // callback.
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // TRUE goes on to the next window and FALSE stops at the match. The class is compared
            // as text, since class_of returns a std::wstring.
            if (owner != s->process || class_of(window) != s->class_name) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND main_window_of(DWORD process) { return top_level_of(process, L"ShellWindow"); }

// A failure gives "?" instead of an error, so running() still prints its three fields. `size` goes
// in as the buffer's capacity in characters, not bytes.
std::string image_of(DWORD process) {
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) return "?";
    wchar_t path[MAX_PATH * 2] = {};
    DWORD size = DWORD(std::size(path));
    std::string out = QueryFullProcessImageNameW(handle, 0, path, &size) ? narrow(path) : "?";
    CloseHandle(handle);
    return out;
}

// Base 0 reads decimal, the form in which running() prints a handle, as well as hexadecimal with
// 0x. Text that is no number throws, which main() turns into "bad argument".
HWND as_window(const std::string& text) { return reinterpret_cast<HWND>(std::stoull(text, nullptr, 0)); }

// Goes from the identifier to the receiver window, from that to its process, and from the process
// to the platform window and image path. Only the receiver is waited for; the platform window is
// looked up once and printed as 0 if there is none.
int running(const std::string& identifier, int seconds) {
    std::wstring receiver_class = widen(identifier) + L".instance-receiver";
    HWND receiver = nullptr;
    // The single `=` is meant: each poll stores the handle for use after the wait, and a null
    // handle counts as not done.
    if (!wait_for([&] { return (receiver = FindWindowExW(HWND_MESSAGE, nullptr, receiver_class.c_str(), nullptr)); }, seconds))
        return fail("no running instance of " + identifier);
    DWORD process = 0;
    GetWindowThreadProcessId(receiver, &process);
    HWND platform = top_level_of(process, L"ShellPlatformMessages");
    std::printf("%lu %llu %s\n", process, (unsigned long long)(UINT_PTR)platform, image_of(process).c_str());
    return 0;
}

int ended(DWORD process, int seconds) {
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    if (!handle) return 0;  // gone already
    // A process handle is signalled when the process ends, so this needs no polling. The wait
    // takes milliseconds: 5 seconds become 5000.
    DWORD waited = WaitForSingleObject(handle, DWORD(seconds) * 1000);
    CloseHandle(handle);
    return waited == WAIT_OBJECT_0 ? 0 : fail("process " + std::to_string(process) + " still runs");
}

// The window and the icon number together name the icon. Both answers exit with 0, since "absent"
// is an answer and not a failure.
int tray(HWND owner) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    // The taskbar takes a change to an icon it holds, and only then.
    std::printf("%s\n", Shell_NotifyIconW(NIM_MODIFY, &data) ? "present" : "absent");
    return 0;
}

// A hidden window is still answered, with 0 in front. Windows gives edges, not a size: left 100,
// top 50, right 900, bottom 650 prints "1 100 50 800 600" for a shown window.
int window(DWORD process) {
    HWND main = main_window_of(process);
    if (!main) return fail("process " + std::to_string(process) + " has no window");
    RECT r{};
    GetWindowRect(main, &r);
    std::printf("%d %ld %ld %ld %ld\n", IsWindowVisible(main) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
}

int visible(DWORD process, int seconds) {
    // The window is looked up anew at each poll, because it may not exist yet when the wait
    // begins.
    if (!wait_for([&] { HWND w = main_window_of(process); return w && IsWindowVisible(w); }, seconds))
        return fail("the window of process " + std::to_string(process) + " is not shown");
    return 0;
}

int close(DWORD process) {
    HWND main = main_window_of(process);
    if (!main) return fail("process " + std::to_string(process) + " has no window");
    // Posting does not wait for the window to handle the message, so exit code 0 means asked, not
    // closed. The `ended` command waits for the outcome.
    PostMessageW(main, WM_CLOSE, 0, 0);
    return 0;
}

int move(DWORD process, int x, int y) {
    HWND main = main_window_of(process);
    if (!main) return fail("process " + std::to_string(process) + " has no window");
    // The flags make Windows ignore the zero size, ignore the null insert-after window and leave
    // the activation alone, so only the position changes.
    if (!SetWindowPos(main, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) return fail("SetWindowPos failed");
    // Success is reported only once the window's own rectangle shows the requested corner, within
    // 10 seconds.
    return wait_for([&] { RECT r{}; GetWindowRect(main, &r); return r.left == x && r.top == y; }, 10) ? 0 : fail("the window did not move");
}

HKEY root_of(const std::string& name) {
    if (name == "HKCU") return HKEY_CURRENT_USER;
    if (name == "HKLM") return HKEY_LOCAL_MACHINE;
    return nullptr;
}

int reg(const std::string& root, const std::string& subkey, const std::string& name) {
    HKEY key = root_of(root);
    if (!key) return fail("no root key " + root);
    std::wstring wide_name = widen(name);
    DWORD type = 0, size = 0;
    // The first read, without a buffer, gives the type and the size in bytes. The flags admit
    // strings and DWORDs; a binary value, for one, ends as "no value". A null name selects the
    // key's default value.
    LSTATUS read = RegGetValueW(key, widen(subkey).c_str(), name.empty() ? nullptr : wide_name.c_str(),
                                RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, nullptr, &size);
    if (read != ERROR_SUCCESS) return fail("no value " + root + "\\" + subkey + " " + name);
    std::vector<BYTE> data(size);
    RegGetValueW(key, widen(subkey).c_str(), name.empty() ? nullptr : wide_name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD,
                 &type, data.data(), &size);
    // RegGetValueW makes sure that a string it returns is terminated, so the bytes can be read as
    // a C string. A DWORD is printed in decimal.
    if (type == REG_DWORD)
        std::printf("%lu\n", *reinterpret_cast<DWORD*>(data.data()));
    else
        std::printf("%s\n", narrow(reinterpret_cast<wchar_t*>(data.data())).c_str());
    return 0;
}

int mirror_classes(const std::string& scheme) {
    std::wstring path = L"Software\\Classes\\" + widen(scheme);
    HKEY from = nullptr, to = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &from) != ERROR_SUCCESS)
        return fail("no HKCU\\" + narrow(path));
    // Creating a key that exists just opens it, so the command can be repeated. The copy takes the
    // values and the whole tree below; entries found only in the target stay.
    LSTATUS made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &to, nullptr);
    // If the key could not be made, its error is carried on in place of the copy's, so one test at
    // the end covers both steps.
    LSTATUS copied = made == ERROR_SUCCESS ? RegCopyTreeW(from, nullptr, to) : made;
    RegCloseKey(from);
    if (to) RegCloseKey(to);
    return copied == ERROR_SUCCESS ? 0 : fail("the classes cannot be copied");
}

int folder(const std::string& name) {
    // Names match exactly, case included. Programs is the user's Start Menu folder, not the place
    // where programs are installed.
    const KNOWNFOLDERID* id = name == "LocalAppData" ? &FOLDERID_LocalAppData
                              : name == "RoamingAppData" ? &FOLDERID_RoamingAppData
                              : name == "Programs"       ? &FOLDERID_Programs
                                                         : nullptr;
    if (!id) return fail("no known folder " + name);
    wchar_t* path = nullptr;
    if (FAILED(SHGetKnownFolderPath(*id, 0, nullptr, &path))) return fail("the folder cannot be told");
    std::printf("%s\n", narrow(path).c_str());
    // The shell allocated the path and the caller must free it, after narrow() has copied the
    // text.
    CoTaskMemFree(path);
    return 0;
}

// One shell link object is used through three interfaces: IPersistFile loads the shortcut,
// IShellLinkW tells the target and IPropertyStore the application id. Loading has to come first,
// since the other two read what it loaded.
int shortcut(const std::string& path) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link))))
        return fail("no shell link object");
    IPersistFile* file = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (!file || FAILED(file->Load(widen(path).c_str(), STGM_READ))) return fail("the shortcut cannot be read");
    wchar_t target[MAX_PATH] = {};
    link->GetPath(target, MAX_PATH, nullptr, 0);
    std::string app_id = "?";
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
        PROPVARIANT value;
        PropVariantInit(&value);
        // GetValue also succeeds for a property that is not set and then gives an empty variant,
        // so the type is checked before the string is used. Without an id the answer stays "?".
        if (SUCCEEDED(store->GetValue(app_id_key, &value)) && value.vt == VT_LPWSTR) app_id = narrow(value.pwszVal);
        PropVariantClear(&value);
        store->Release();
    }
    std::printf("%s\n%s\n", narrow(target).c_str(), app_id.c_str());
    file->Release();
    link->Release();
    return 0;
}

int version(const std::string& path) {
    std::wstring file = widen(path);
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (!size) return fail("no version resource in " + path);
    std::vector<BYTE> data(size);
    // Points into `data` once the query succeeds, so it is not freed and must not outlive the
    // vector.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
        return fail("the version resource of " + path + " cannot be read");
    // Each DWORD packs two 16-bit parts: 0x00010002 and 0x00030004 print as "1.2.3". The fourth
    // part is left out.
    std::printf("%u.%u.%u\n", (unsigned)HIWORD(fixed->dwProductVersionMS), (unsigned)LOWORD(fixed->dwProductVersionMS),
                (unsigned)HIWORD(fixed->dwProductVersionLS));
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    // Splits the wide command line instead of using argv, whose narrow strings would lose
    // characters outside the process's code page.
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> a;
    for (int i = 0; i < count; ++i) a.push_back(narrow(list[i]));
    LocalFree(list);
    // The program and the command take two places, so "move" with its 3 arguments needs a size of
    // 5. A known command with the wrong count falls through to "unknown question".
    auto is = [&](const char* command, std::size_t arguments) { return a.size() == arguments + 2 && a[1] == command; };
    try {
        if (is("running", 2)) return running(a[2], std::stoi(a[3]));
        if (is("ended", 2)) return ended(DWORD(std::stoul(a[2])), std::stoi(a[3]));
        if (is("tray", 1)) return tray(as_window(a[2]));
        if (is("window", 1)) return window(DWORD(std::stoul(a[2])));
        if (is("visible", 2)) return visible(DWORD(std::stoul(a[2])), std::stoi(a[3]));
        if (is("close", 1)) return close(DWORD(std::stoul(a[2])));
        if (is("move", 3)) return move(DWORD(std::stoul(a[2])), std::stoi(a[3]), std::stoi(a[4]));
        if (is("reg", 3)) return reg(a[2], a[3], a[4]);
        if (is("mirror-classes", 1)) return mirror_classes(a[2]);
        if (is("folder", 1)) return folder(a[2]);
        if (is("shortcut", 1)) return shortcut(a[2]);
        if (is("version", 1)) return version(a[2]);
    } catch (const std::exception& error) {
        return fail(std::string("bad argument: ") + error.what());
    }
    return fail("unknown question");
}
