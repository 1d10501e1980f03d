#include "shell/platform/gtk/display.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace shell::platform::gtk {

namespace {
bool display_lost = false;
void (*connection_lost)() = nullptr;

#ifdef GDK_WINDOWING_X11
// Xlib calls this with the display locked and ends the process if it returns: `lost` runs only on
// the main thread, whose exit path asks the display nothing more.
int on_x_io_error(Display*) {
    if (connection_lost && g_main_context_is_owner(g_main_context_default())) connection_lost();
    return 0;
}
#endif
}  // namespace

bool display_places_windows() {
    if (display_lost) return true;
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
}

void mark_display_lost() { display_lost = true; }

int display_connection_fd(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) return wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) return ConnectionNumber(gdk_x11_display_get_xdisplay(display));
#endif
    return -1;
}

void on_connection_failure(GdkDisplay* display, void (*lost)()) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        connection_lost = lost;
        XSetIOErrorHandler(on_x_io_error);
    }
#else
    (void)display;
    (void)lost;
#endif
}

std::uint32_t server_time(GdkWindow* window) {
#ifdef GDK_WINDOWING_X11
    if (window && GDK_IS_X11_WINDOW(window)) {
        guint32 now = gdk_x11_get_server_time(window);
        gdk_x11_window_set_user_time(window, now);
        return now;
    }
#endif
    return GDK_CURRENT_TIME;
}

}  // namespace shell::platform::gtk
