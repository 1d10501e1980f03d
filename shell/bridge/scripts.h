// The page scripts, embedded at build time from shell/bridge/scripts/*.js.
#pragma once

#include <string_view>

namespace shell::scripts {

// Defines window.__DESKTOP__: the call and callback machinery and the built-in facilities'
// members. Holds the placeholder "@@INVOKE_KEY@@" that the bridge replaces with the run's key.
std::string_view core();
// Each adds its facility's member to window.__DESKTOP__, when that object exists.
std::string_view deep_link();
std::string_view notification();
std::string_view opener();
std::string_view window_state();

}  // namespace shell::scripts
