// What the launcher sets in the application's environment for WebKit, before any thread exists
// (setenv is not safe once threads read the environment). Programs the application starts for the
// user are given their environment without it.
#pragma once

namespace shell::platform::gtk::webkit_environment {

// WebKit's UI process would otherwise read /proc/meminfo every few seconds for the whole system's
// memory pressure, hidden or not: most of what the application costs while it waits in the tray.
// Each web and network process still checks its own footprint against its limit and lets memory
// go when over it. A value the user set is kept ("0" keeps the watch).
inline constexpr const char* kNoSystemMemoryWatch = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

}  // namespace shell::platform::gtk::webkit_environment
