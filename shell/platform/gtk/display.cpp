#include "shell/platform/gtk/display.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace shell::platform::gtk {

bool display_places_windows() {
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
    return false;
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
