// Keyboard accelerators as menus take them: modifiers joined by '+', then one key ("Ctrl+Shift+Q",
// "Alt+F4", "CmdOrCtrl+N"). Modifier names are read without regard to case. On the systems this
// shell runs on (Linux, Windows), which have no Command key:
//   Ctrl, Control, CmdOrCtrl, CommandOrControl   the Control key
//   Shift                                        the Shift key
//   Alt, Option                                  the Alt key
//   Super, Meta, Cmd, Command                    the logo key (Super; Windows' Win key), which is
//                                                where Command sits on a Mac keyboard
// "CmdOrCtrl" is the portable spelling of the usual shortcut; "Cmd" alone names the key itself.
#pragma once

#include <string>
#include <string_view>

#include "shell/base/result.h"

namespace shell::platform {

struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;  // as written: "Q", "F4", "Delete"
};

// An error names the text when it is not modifiers then one key.
Result<Accelerator> parse_accelerator(std::string_view text);

// As the system shows it beside a menu entry: "Ctrl+Shift+Q", with the logo key as `super_name`.
std::string accelerator_text(const Accelerator& accelerator, std::string_view super_name);

}  // namespace shell::platform
