/*
 * Picks the light or dark theme from two sources, the settings portal on the session bus and GTK's
 * settings. A name watch starts and stops the portal side: when an owner appears, the code
 * subscribes to its changes and sends one asynchronous Read, and both store their result in the
 * same optional scheme. DesktopTheme::current only looks at that stored value, so it never waits
 * on the bus, and it falls back to GTK while the value is empty. The callbacks hold a raw pointer
 * to the Portal, so its destructor has to stop them before the memory goes.
 */
#include "shell/platform/gtk/desktop_theme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

namespace shell::platform::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme = "color-scheme";

// The value inside any number of variant wrappings: Read answers v, older portals v in v.
GVariant* unwrapped(GVariant* value) {
    // Takes a reference of its own, so the caller releases the result and still owns what it
    // passed in. A doubly wrapped uint32 1 goes round the loop twice; a bare one is returned as it
    // is.
    g_variant_ref(value);
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    return value;
}

std::optional<Theme> scheme_of(GVariant* value) {
    GVariant* scheme = unwrapped(value);
    std::optional<Theme> theme;
    if (scheme && g_variant_is_of_type(scheme, G_VARIANT_TYPE_UINT32))
        theme = DesktopTheme::from_color_scheme(g_variant_get_uint32(scheme));
    if (scheme) g_variant_unref(scheme);
    return theme;
}

// The length check keeps the offset from wrapping below zero. "Adwaita-dark" has 12 characters, so
// the comparison starts at 7 and matches; "Dark" is too short and fails.
bool ends_with_dark(const char* name) {
    std::string text = name ? name : "";
    constexpr std::string_view suffix = "-dark";
    if (text.size() < suffix.size()) return false;
    return g_ascii_strcasecmp(text.c_str() + text.size() - suffix.size(), suffix.data()) == 0;
}

}  // namespace

// Follows the portal while one owns its name: its answer to Read, then every SettingChanged of
// the colour scheme. Nothing waits for it: until it answers, GTK's settings count.
struct DesktopTheme::Portal {
    unsigned watch = 0;
    unsigned subscription = 0;
    GDBusConnection* bus = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    std::optional<Theme> scheme;

    static void appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<Portal*>(data);
        self->forget();
        self->bus = G_DBUS_CONNECTION(g_object_ref(connection));
        // Subscribed before Read is sent, so a change made in between is not missed. The match
        // covers the appearance namespace only, which is why changed still compares the key.
        self->subscription = g_dbus_connection_signal_subscribe(
            connection, owner, settings_interface, "SettingChanged", portal_path, appearance,
            G_DBUS_SIGNAL_FLAGS_NONE, changed, self, nullptr);
        g_dbus_connection_call(connection, portal_name, portal_path, settings_interface, "Read",
                               g_variant_new("(ss)", appearance, color_scheme), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, self->cancellable, answered, self);
    }

    static void vanished(GDBusConnection*, const gchar*, gpointer data) { static_cast<Portal*>(data)->forget(); }

    static void answered(GObject* connection, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
        if (!reply) {  // cancelled (`data` may be gone), or no such setting: no preference
            g_clear_error(&error);
            return;
        }
        GVariant* value = g_variant_get_child_value(reply, 0);
        static_cast<Portal*>(data)->scheme = scheme_of(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }

    static void changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // "&s" borrows the key from the parameters, while "v" hands over a new reference that must
        // be released.
        g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
        if (g_strcmp0(key, color_scheme) == 0) static_cast<Portal*>(data)->scheme = scheme_of(value);
        g_variant_unref(value);
    }

    // Can run repeatedly, since each field is cleared once released. Unsubscribing needs the bus,
    // so it comes before the bus reference is dropped.
    void forget() {
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        if (bus) g_object_unref(bus);
        bus = nullptr;
        scheme.reset();
    }

    ~Portal() {
        if (watch) g_bus_unwatch_name(watch);
        // A Read still under way then finishes with an error, and answered returns before it
        // touches the deleted Portal.
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        forget();
    }
};

DesktopTheme::DesktopTheme() : portal_(new Portal) {
    portal_->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, portal_name, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                      Portal::appeared, Portal::vanished, portal_, nullptr);
}

DesktopTheme::~DesktopTheme() { delete portal_; }

std::optional<Theme> DesktopTheme::from_color_scheme(unsigned value) {
    if (value == 1) return Theme::dark;
    if (value == 2) return Theme::light;
    return std::nullopt;
}

Theme DesktopTheme::current() const {
    if (portal_->scheme) return *portal_->scheme;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return Theme::light;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    // The name is a copy to be freed, and may be null, which ends_with_dark takes as no match.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    bool dark = prefer_dark || ends_with_dark(name);
    g_free(name);
    return dark ? Theme::dark : Theme::light;
}

}  // namespace shell::platform::gtk
