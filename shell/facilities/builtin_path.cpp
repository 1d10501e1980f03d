// The path facility: the platform's path operations (with the results Node's `path.posix` gives, or
// `path.win32` on Windows) and the user's standard folders, as the operating-system services name
// them (os::user_folder).
#include <filesystem>

#include "shell/core/host.h"
#include "shell/facilities/arguments.h"
#include "shell/facilities/builtin.h"
#include "shell/facilities/posix_path.h"
#include "shell/facilities/windows_path.h"
#include "shell/os/os.h"
#include "shell/os/paths.h"

namespace shell::facilities {
namespace {

using Json = shell::Json;
// The rules of the platform the shell runs on, chosen here and nowhere else.
#ifdef _WIN32
namespace native_path = windows_path;
#else
namespace native_path = posix_path;
#endif
using native_path::basename;
using native_path::dirname;
using native_path::extname;
using native_path::is_absolute;
using native_path::join;
using native_path::normalize;

// From the last absolute part on; the working directory only when the parts leave it open.
Result<std::string> resolve(const std::vector<std::string>& parts) {
    // The working directory is read inside the callback, so a failure to read it matters only when
    // the parts need it. The error_code overload reports a deleted or unreadable directory through
    // `ec` instead of throwing.
    return native_path::resolve(parts, []() -> Result<std::string> {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) return make_error("the working directory cannot be read: " + ec.message());
        return os::utf8_text(cwd);
    });
}

// --- arguments

using arguments::required_text;

// One item that is not a string rejects the whole list, so callers never get a partly filled one.
// An empty list is accepted: join then gives "." and resolve gives the working directory.
Result<std::vector<std::string>> strings_arg(const Json& args, const char* key) {
    auto value = args.find(key);
    auto invalid = make_error(std::string("argument `") + key + "` must be a list of strings");
    if (value == args.end() || !value->is_array()) return invalid;
    std::vector<std::string> out;
    for (auto& item : *value) {
        if (!item.is_string()) return invalid;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// --- the user's folders

using os::Folder;

// The numbers are what pages send as `directory`, so renumbering a case would silently hand them
// another folder. Numbers 13 to 17 are the application's own folders, built by `in_app` below a
// user folder.
Result<std::string> directory(Host& app, std::int64_t kind) {
    // An error from the base folder is passed on first. Without the identifier check, join would
    // skip the empty part and return the shared folder itself, such as the user's whole config
    // folder. The default empty tail is skipped in the same way, so only number 17 gets a third
    // level: data folder, identifier, `logs`.
    auto in_app = [&](const Result<std::string>& base, const char* tail = "") -> Result<std::string> {
        if (!base) return base.error();
        if (app.manifest().identifier.empty()) return make_error("the application has no identifier");
        return join({*base, app.manifest().identifier, tail});  // with the platform's separator
    };
    switch (kind) {
        case 1: return os::user_folder(Folder::audio);
        case 2: return os::user_folder(Folder::cache);
        case 3: return os::user_folder(Folder::config);
        // 4 and 5 both give the data folder, just as 14 and 15 both give the application's folder
        // inside it.
        case 4:
        case 5: return os::user_folder(Folder::data);
        case 6: return os::user_folder(Folder::documents);
        case 7: return os::user_folder(Folder::downloads);
        case 8: return os::user_folder(Folder::pictures);
        case 9: return os::user_folder(Folder::public_share);
        case 10: return os::user_folder(Folder::videos);
        case 11: return platform::unsupported("the resource folder");  // the shell ships no resource files
        case 12: return os::user_folder(Folder::temp);
        case 13: return in_app(os::user_folder(Folder::config));
        case 14:
        case 15: return in_app(os::user_folder(Folder::data));
        case 16: return in_app(os::user_folder(Folder::cache));
        case 17: return in_app(os::user_folder(Folder::data), "logs");
        case 18: return os::user_folder(Folder::desktop);
        case 19: return os::user_folder(Folder::executables);
        case 20: return os::user_folder(Folder::fonts);
        case 21: return os::user_folder(Folder::home);
        case 22: return os::user_folder(Folder::runtime);
        case 23: return os::user_folder(Folder::templates);
        default: return make_error("unknown directory " + std::to_string(kind) + " (known: 1 to 23)");
    }
}

// Keeps no state between calls. A command it knows ends in a value or an error; nullopt is kept
// for commands it does not know, so the two cases stay distinct for the caller.
class Path final : public Facility {
public:
    std::string_view name() const override { return "path"; }

    std::optional<Result<Json>> handle(Invocation& call) override {
        const auto& command = call.command;
        const auto& args = call.args;
        if (command == "normalize" || command == "dirname" || command == "extname" || command == "is_absolute" ||
            command == "basename") {
            // Shared by the five commands of this branch, so a bad `path` is refused before any of
            // them runs.
            auto path = required_text(args, "path");
            if (!path) return path.error();
            if (command == "normalize") return Result<Json>(normalize(*path));
            if (command == "dirname") return Result<Json>(dirname(*path));
            if (command == "extname") return Result<Json>(extname(*path));
            if (command == "is_absolute") return Result<Json>(is_absolute(*path));
            // An absent or null `ext` leaves this empty and the whole last part is returned; any
            // other value has to pass required_text. With ".txt", "/a/b.txt" gives "b".
            std::string ext;
            if (auto e = args.find("ext"); e != args.end() && !e->is_null()) {
                auto given = required_text(args, "ext");
                if (!given) return given.error();
                ext = *given;
            }
            return Result<Json>(basename(*path, ext));
        }
        if (command == "join" || command == "resolve") {
            auto paths = strings_arg(args, "paths");
            if (!paths) return paths.error();
            if (command == "join") return Result<Json>(join(*paths));
            // Unlike join, which only works on the text, resolve may have to ask for the working
            // directory and so can fail.
            auto resolved = resolve(*paths);
            if (!resolved) return resolved.error();
            return Result<Json>(*resolved);
        }
        if (command == "resolve_directory") {
            auto kind = args.find("directory");
            if (kind == args.end() || !kind->is_number_integer())
                return Result<Json>(make_error("argument `directory` must be a directory number"));
            auto folder = directory(call.app, kind->get<std::int64_t>());
            if (!folder) return folder.error();
            // Here `path` is an optional addition below the folder. When it is absent, null or
            // empty, the folder is returned just as the system gave it, without the normalising
            // that join does.
            if (auto sub = args.find("path"); sub != args.end() && !sub->is_null()) {
                auto tail = required_text(args, "path");
                if (!tail) return tail.error();
                // join appends even a tail that starts with a separator: "/home/u" and "/x" give
                // "/home/u/x" under the POSIX rules, where resolve would give "/x".
                if (!tail->empty()) return Result<Json>(join({*folder, *tail}));
            }
            return Result<Json>(*folder);
        }
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<Facility> make_path_facility() { return std::make_unique<Path>(); }

}  // namespace shell::facilities
