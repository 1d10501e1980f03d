/*
 * Factories that validate menu data before building it, returning an error in place of a value
 * when a check fails.
 */
#include "shell/core/tray.h"

#include <set>

#include "shell/platform/accelerator.h"

namespace shell {

Result<MenuItem> MenuItem::create(std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
    if (id.empty()) return make_error("a menu item needs an id");
    // Parsed only to validate: the accelerator is stored as the original text.
    if (accelerator)
        if (auto parsed = platform::parse_accelerator(*accelerator); !parsed) return parsed.error();
    return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<Menu> Menu::create(std::vector<MenuItem> items) {
    std::set<std::string> ids;
    // insert() reports false for an id already seen, so "a", "b", "a" fails at the third item.
    for (auto& item : items)
        if (!ids.insert(item.id).second) return make_error("two menu items share the id \"" + item.id + "\"");
    return Menu{std::move(items)};
}

}  // namespace shell
