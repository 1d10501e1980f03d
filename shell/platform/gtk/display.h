// What differs between display servers, in one place. Xlib's headers (which define `Status` and
// other short macros) are included only by display.cpp.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>

namespace shell::platform::gtk {

// A Wayland compositor places windows itself and tells clients nothing of where they are; and
// once the display connection is gone (mark_display_lost), nothing can be asked of it either.
bool display_places_windows();

// The connection to the display server has been lost: what would ask the server is not asked.
void mark_display_lost();

// The descriptor of the connection to the display server; -1 when unknown.
int display_connection_fd(GdkDisplay* display);

// Calls `lost` when a call of the display library on the main thread finds the connection gone
// (X11: Xlib's I/O error, on which GDK would end the process with status 1). `lost` does not
// return; where it is not called (another thread), the display library ends the process.
void on_connection_failure(GdkDisplay* display, void (*lost)());

// The X server's current time for `window` (0 when unknown or not X11). A focus request with it
// is newer than any user action, which window managers with focus-stealing prevention require.
std::uint32_t server_time(GdkWindow* window);

}  // namespace shell::platform::gtk
