// The path facility: POSIX path operations (with the results Node's `path.posix` gives) and the
// user's standard folders. The folders follow the XDG base-directory and user-dirs conventions;
// this is the one place in the shell above the platform that knows them.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/core/app.h"
#include "shell/facilities/builtin.h"
#include "shell/facilities/posix_path.h"

namespace shell::facilities {
namespace {

using Json = nlohmann::json;
using posix_path::basename;
using posix_path::dirname;
using posix_path::extname;
using posix_path::join;
using posix_path::normalize;

// From the last absolute part on; the working directory only when the parts leave it open.
Result<std::string> resolve(const std::vector<std::string>& parts) {
    return posix_path::resolve(parts, []() -> Result<std::string> {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) return make_error("the working directory cannot be read: " + ec.message());
        return cwd.string();
    });
}

// --- arguments

Result<std::string> string_arg(const Json& args, const char* key) {
    auto value = args.find(key);
    if (value == args.end() || !value->is_string()) return make_error(std::string("argument `") + key + "` must be a string");
    return value->get<std::string>();
}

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

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

Result<std::string> home() {
    auto value = env("HOME");
    if (!value.empty() && value.front() == '/') return value;
    passwd entry{}, *found = nullptr;
    char buffer[4096];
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
    return *h + "/" + fallback;
}

// A folder of user-dirs.dirs ("XDG_MUSIC_DIR"), with $HOME expanded.
Result<std::string> user_dir(const char* key, const char* what) {
    auto config = base_dir("XDG_CONFIG_HOME", ".config");
    if (!config) return config.error();
    auto h = home();
    if (!h) return h.error();
    std::ifstream file(*config + "/user-dirs.dirs");
    std::string line, prefix = std::string(key) + "=\"";
    while (std::getline(file, line)) {
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        auto value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.starts_with("$HOME")) return *h + value.substr(5);
        if (value.starts_with("/")) return value;
    }
    if (std::string_view(key) == "XDG_DESKTOP_DIR") return *h + "/Desktop";
    return make_error(std::string("the ") + what + " folder is not set for this user");
}

Result<std::string> directory(App& app, std::int64_t kind) {
    auto in_app = [&](const Result<std::string>& base, const char* tail = "") -> Result<std::string> {
        if (!base) return base.error();
        if (app.manifest().identifier.empty()) return make_error("the application has no identifier");
        return *base + "/" + app.manifest().identifier + tail;
    };
    switch (kind) {
        case 1: return user_dir("XDG_MUSIC_DIR", "audio");
        case 2: return base_dir("XDG_CACHE_HOME", ".cache");
        case 3: return base_dir("XDG_CONFIG_HOME", ".config");
        case 4:
        case 5: return base_dir("XDG_DATA_HOME", ".local/share");
        case 6: return user_dir("XDG_DOCUMENTS_DIR", "documents");
        case 7: return user_dir("XDG_DOWNLOAD_DIR", "downloads");
        case 8: return user_dir("XDG_PICTURES_DIR", "pictures");
        case 9: return user_dir("XDG_PUBLICSHARE_DIR", "public");
        case 10: return user_dir("XDG_VIDEOS_DIR", "videos");
        case 11: return platform::unsupported("the resource folder");  // the shell ships no resource files
        case 12: {
            auto tmp = env("TMPDIR");
            return tmp.empty() || tmp.front() != '/' ? std::string("/tmp") : tmp;
        }
        case 13: return in_app(base_dir("XDG_CONFIG_HOME", ".config"));
        case 14:
        case 15: return in_app(base_dir("XDG_DATA_HOME", ".local/share"));
        case 16: return in_app(base_dir("XDG_CACHE_HOME", ".cache"));
        case 17: return in_app(base_dir("XDG_DATA_HOME", ".local/share"), "/logs");
        case 18: return user_dir("XDG_DESKTOP_DIR", "desktop");
        case 19: return base_dir("XDG_BIN_HOME", ".local/bin");
        case 20: {
            auto data = base_dir("XDG_DATA_HOME", ".local/share");
            if (!data) return data.error();
            return *data + "/fonts";
        }
        case 21: return home();
        case 22: {
            auto runtime = env("XDG_RUNTIME_DIR");
            if (runtime.empty() || runtime.front() != '/') return make_error("the runtime folder is not set for this user");
            return runtime;
        }
        case 23: return user_dir("XDG_TEMPLATES_DIR", "templates");
        default: return make_error("unknown directory " + std::to_string(kind) + " (known: 1 to 23)");
    }
}

class Path final : public Facility {
public:
    std::string_view name() const override { return "path"; }

    std::optional<Result<Json>> handle(Invocation& call) override {
        const auto& command = call.command;
        const auto& args = call.args;
        if (command == "normalize" || command == "dirname" || command == "extname" || command == "is_absolute" ||
            command == "basename") {
            auto path = string_arg(args, "path");
            if (!path) return path.error();
            if (command == "normalize") return Result<Json>(normalize(*path));
            if (command == "dirname") return Result<Json>(dirname(*path));
            if (command == "extname") return Result<Json>(extname(*path));
            if (command == "is_absolute") return Result<Json>(!path->empty() && path->front() == '/');
            std::string ext;
            if (auto e = args.find("ext"); e != args.end() && !e->is_null()) {
                auto given = string_arg(args, "ext");
                if (!given) return given.error();
                ext = *given;
            }
            return Result<Json>(basename(*path, ext));
        }
        if (command == "join" || command == "resolve") {
            auto paths = strings_arg(args, "paths");
            if (!paths) return paths.error();
            if (command == "join") return Result<Json>(join(*paths));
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
            if (auto sub = args.find("path"); sub != args.end() && !sub->is_null()) {
                auto tail = string_arg(args, "path");
                if (!tail) return tail.error();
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
