/*
 * Answers two page commands: one gives a URL to the user's default handler, the other shows files
 * in the file manager. A page's URL is checked against the command's scope, then loses its extra
 * mail fields, then is opened on the main thread; open_with_default_handler does only the last two
 * steps. Paths are made absolute and grouped by parent folder, and the file manager is then called
 * once per folder.
 */
#include "shell/facilities/opener.h"

#include <filesystem>
#include <map>
#include <vector>

#include "shell/bridge/scripts.h"
#include "shell/core/host.h"
#include "shell/facilities/arguments.h"
#include "shell/facilities/mail_address.h"
#include "shell/os/paths.h"
#include "shell/url/glob.h"

namespace shell::facilities {
namespace {

// An entry {"url": "<glob>"} matches the whole URL text, case-sensitively, with `*` crossing '/';
// such an entry is for the default handler only, so it never matches a request naming a program.
bool entry_matches(const Json& entry, const std::string& url, const std::optional<std::string>& with) {
    if (with || !entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
    auto glob = url::Glob::parse(entry["url"].get_ref<const std::string&>());
    return glob && glob->matches(url);
}

bool any_matches(const Json* scope, const char* list, const std::string& url,
                 const std::optional<std::string>& with) {
    if (!scope || !scope->is_object() || !scope->contains(list) || !(*scope)[list].is_array()) return false;
    for (auto& entry : (*scope)[list])
        if (entry_matches(entry, url, with)) return true;
    return false;
}

using arguments::required_text;

}  // namespace

// A deny match beats any allow match, and no match means refused, as does a missing scope. With
// allow `tel:*` and deny `tel:9*`, `tel:412` passes, but `tel:912` and every `mailto:` address are
// refused.
bool Opener::scope_allows(const Json* scope, const std::string& url, const std::optional<std::string>& with) {
    if (any_matches(scope, "deny", url, with)) return false;
    return any_matches(scope, "allow", url, with);
}

Status Opener::open_with_default_handler(Host& app, const std::string& url) {
    auto address = with_mail_fields_only(url);  // a page must not, say, attach local files to a mail
    // The lambda borrows `address`, which works because run_on_main returns the lambda's result
    // and so has to wait for it.
    return app.run_on_main([&] { return app.platform().open_with_default_handler(address); });
}

std::optional<Result<Json>> Opener::handle(Invocation& call) {
    if (call.command == "open_url") return open_url(call);
    if (call.command == "reveal_item_in_dir") return reveal_item_in_dir(call);
    return std::nullopt;
}

Result<Json> Opener::open_url(Invocation& call) {
    auto url = required_text(call.args, "url");
    if (!url) return url.error();
    std::optional<std::string> with;
    if (call.args.contains("with") && !call.args["with"].is_null()) {
        auto program = required_text(call.args, "with");
        if (!program) return program.error();
        with = *program;
    }
    // No scope entry matches a request that names a program, so a request with `with` ends here
    // and the call below needs no program.
    if (!scope_allows(call.scope, *url, with)) {
        auto text = "Not allowed to open url " + *url;
        if (with) text += " with " + *with;
        return make_error(text);
    }
    if (auto opened = open_with_default_handler(call.app, *url); !opened) return opened.error();
    return Json(nullptr);
}

Result<Json> Opener::reveal_item_in_dir(Invocation& call) {
    if (!call.args.is_object() || !call.args.contains("paths") || !call.args["paths"].is_array())
        return make_error("argument `paths` must be a list of paths");
    namespace fs = std::filesystem;
    std::map<fs::path, std::vector<fs::path>> by_folder;
    std::vector<fs::path> folders;  // in the order first seen
    // This loop finishes before the first folder is shown, so one bad path fails the call with
    // nothing shown. An empty list succeeds and shows nothing.
    for (auto& item : call.args["paths"]) {
        if (!item.is_string()) return make_error("argument `paths` must be a list of paths");
        const auto& text = item.get_ref<const std::string&>();
        if (text.empty()) return make_error("cannot make an empty path absolute");
        if (text.find('\0') != std::string::npos) return make_error("strings passed to WinAPI cannot contain NULs");
        std::error_code ec;
        // Normalising works on the text alone: "/srv/a/../b" becomes "/srv/b" without following
        // links.
        auto absolute = fs::absolute(os::utf8_path(text), ec).lexically_normal();
        if (ec) return make_error(ec.message());
        // "/srv/folder/" names the folder itself, whose parent is "/srv".
        if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
        if (!fs::exists(absolute, ec)) return make_error("path doesn't exist");
        // A root would be its own parent, so it gets an empty one here and is refused below.
        auto parent = absolute.has_relative_path() ? absolute.parent_path() : fs::path();
        if (parent.empty() || parent == absolute) return make_error("Path doesn't have a parent: " + text);
        // Must come before the next line, which creates the folder's entry. "/a/x", "/b/y", "/a/z"
        // give the folders "/a" and "/b", with x and z shown together.
        if (!by_folder.count(parent)) folders.push_back(parent);
        by_folder[parent].push_back(absolute);
    }
    // Folders shown before a path that cannot be resolved stay shown: the file manager has them.
    for (auto& folder : folders) {
        auto shown = call.app.run_on_main([&] { return call.app.platform().show_items_in_folder(folder, by_folder[folder]); });
        if (!shown) return shown.error();
    }
    return Json(nullptr);
}

std::string_view Opener::page_script() const { return scripts::opener(); }

}  // namespace shell::facilities
