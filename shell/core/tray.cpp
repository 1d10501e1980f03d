#include "shell/core/tray.h"

#include <cctype>
#include <set>

namespace shell {
namespace {

// "Ctrl+Shift+Q", "Alt+F4", "CmdOrCtrl+N": modifiers joined by '+', then one key.
bool valid_accelerator(const std::string& text) {
    static const std::set<std::string> modifiers = {"ctrl", "control", "shift", "alt", "option", "super",
                                                     "meta", "cmd", "command", "cmdorctrl", "commandorcontrol"};
    std::size_t start = 0;
    std::vector<std::string> parts;
    for (;;) {
        auto plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string lower;
        for (char c : parts[i]) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        if (lower.empty()) return false;
        bool is_last = i + 1 == parts.size();
        if (!is_last && !modifiers.count(lower)) return false;
        if (is_last && modifiers.count(lower)) return false;
    }
    return true;
}

}  // namespace

Result<MenuItem> MenuItem::create(std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
    if (id.empty()) return make_error("a menu item needs an id");
    if (accelerator && !valid_accelerator(*accelerator))
        return make_error("invalid accelerator \"" + *accelerator + "\"");
    return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<Menu> Menu::create(std::vector<MenuItem> items) {
    std::set<std::string> ids;
    for (auto& item : items)
        if (!ids.insert(item.id).second) return make_error("two menu items share the id \"" + item.id + "\"");
    return Menu{std::move(items)};
}

}  // namespace shell
