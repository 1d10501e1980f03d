// Whether the user prefers light or dark applications. The settings portal's colour scheme
// (org.freedesktop.appearance color-scheme) where a portal runs on the session bus and has a
// preference; otherwise GTK's own settings: gtk-application-prefer-dark-theme, or a theme whose
// name ends in "-dark".
#pragma once

#include <optional>

#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class DesktopTheme {
public:
    // Main thread, with GTK initialised: starts following the portal, answering at once.
    DesktopTheme();
    ~DesktopTheme();
    DesktopTheme(const DesktopTheme&) = delete;
    DesktopTheme& operator=(const DesktopTheme&) = delete;

    Theme current() const;

    // The portal's colour scheme: 1 dark, 2 light, anything else no preference.
    static std::optional<Theme> from_color_scheme(unsigned value);

private:
    struct Portal;
    Portal* portal_;
};

}  // namespace shell::platform::gtk
