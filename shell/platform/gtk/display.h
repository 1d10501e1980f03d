// What differs between display servers, in one place. Xlib's headers (which define `Status` and
// other short macros) are included only by display.cpp.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>

namespace shell::platform::gtk {

// A Wayland compositor places windows itself and tells clients nothing of where they are.
bool display_places_windows();

// The X server's current time for `window` (0 when unknown or not X11). A focus request with it
// is newer than any user action, which window managers with focus-stealing prevention require.
std::uint32_t server_time(GdkWindow* window);

}  // namespace shell::platform::gtk
