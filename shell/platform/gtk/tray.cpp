// Each tray icon is a StatusNotifierItem (org.kde.StatusNotifierItem) exported on the session bus
// under a name of its own, org.kde.StatusNotifierItem-<pid>-<n>, and registered by that name with
// the StatusNotifierWatcher whenever one is on the bus. An icon that goes releases its name, which
// every watcher sees (NameOwnerChanged) and so drops the icon. A name stands for the item at the
// path hosts assume, /StatusNotifierItem: the icons share that one object on the process's
// connection, and each call is answered for the icon whose name it was sent to. Its menu is a
// com.canonical.dbusmenu object exported by libdbusmenu-glib, at a path of its own; the tray host
// shows it on a right click.
//
// What hosts send, and what the event sink hears:
//   Activate(x, y)           a left click: click/left/pressed, then click/left/released
//   SecondaryActivate(x, y)  a middle click: click/middle/pressed, then released
//   ContextMenu(x, y)        a right click: click/right/pressed, then released; the host itself
//                            opens the menu from the exported dbusmenu
//   Scroll                   ignored
//   a menu item's "clicked"  on_menu_item_clicked(token), for an entry that has a token
// The protocol has no double click, enter, move or leave: a host turns a double click into two
// Activate calls, which arrive as two left clicks. ItemIsMenu mirrors menu_on_left_click: when
// true, hosts open the menu on a left click themselves, and an Activate that a host sends anyway
// is still delivered as a left click.
//
// Without a session bus there is no tray host to show an icon: the icon is kept but not shown, as
// where no host runs, and the window comes back by a second launch.
//
// Whether a host shows icons is the watcher's IsStatusNotifierHostRegistered, read when asked
// rather than tracked through StatusNotifierHostRegistered/Unregistered: the answer is then the
// watcher's state at that moment, with no window in which a host that has just left still counts.
#include "shell/platform/gtk/tray.h"

#include "shell/platform/accelerator.h"

#include "shell/platform/gtk/instance.h"

#include <unistd.h>

#include <map>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace shell::platform::gtk {
namespace {

constexpr char item_interface[] = "org.kde.StatusNotifierItem";
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char default_item_path[] = "/StatusNotifierItem";

constexpr char introspection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return node->interfaces[0];
}

// The icon as the protocol wants it: ARGB32 in network byte order, from RGBA.
GVariant* pixmaps(const Image& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    std::size_t pixels = std::size_t(icon.width) * icon.height;
    if (pixels > 0 && icon.rgba.size() == pixels * 4) {
        std::vector<std::uint8_t> argb(pixels * 4);
        for (std::size_t i = 0; i < pixels; ++i) {
            argb[4 * i] = icon.rgba[4 * i + 3];
            argb[4 * i + 1] = icon.rgba[4 * i];
            argb[4 * i + 2] = icon.rgba[4 * i + 1];
            argb[4 * i + 3] = icon.rgba[4 * i + 2];
        }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", gint32(icon.width), gint32(icon.height), bytes);
    }
    return g_variant_builder_end(&list);
}

// An icon as PNG bytes, as dbusmenu's icon-data wants it; empty when it cannot be made.
std::vector<std::uint8_t> png_bytes(const Image& icon) {
    std::size_t pixels = std::size_t(icon.width) * icon.height;
    if (pixels == 0 || icon.rgba.size() != pixels * 4) return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                 int(icon.height), int(icon.width) * 4, nullptr, nullptr);
    if (!pixbuf) return {};
    gchar* buffer = nullptr;
    gsize size = 0;
    std::vector<std::uint8_t> png;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) png.assign(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

// dbusmenu labels read '_' as a mnemonic mark; a literal one is doubled.
std::string menu_label(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '_') out.push_back('_');
    }
    return out;
}

// "Ctrl+Shift+Q" as a dbusmenu shortcut: [["Control", "Shift", "Q"]] (accelerator.h); null for
// text that is no accelerator.
GVariant* menu_shortcut(const std::string& text) {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return nullptr;
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    if (accelerator->control) g_variant_builder_add(&keys, "s", "Control");
    if (accelerator->alt) g_variant_builder_add(&keys, "s", "Alt");
    if (accelerator->shift) g_variant_builder_add(&keys, "s", "Shift");
    if (accelerator->super) g_variant_builder_add(&keys, "s", "Super");
    g_variant_builder_add(&keys, "s", accelerator->key.c_str());
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&shortcuts, g_variant_builder_end(&keys));
    return g_variant_builder_end(&shortcuts);
}

}  // namespace

struct TrayHost::Impl {
    struct Item {
        Impl* host = nullptr;
        TraySpec spec;
        GDBusConnection* connection = nullptr;
        std::string bus_name;
        std::string menu_path;
        unsigned number = 0;  // in the order made
        guint watch = 0;
        DbusmenuServer* menu = nullptr;

        ~Item() {
            if (watch) g_bus_unwatch_name(watch);
            if (menu) g_object_unref(menu);  // unexports the menu
            if (connection) {
                if (!bus_name.empty())
                    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", bus_name.c_str()),
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
                g_object_unref(connection);
            }
        }
    };

    std::function<EventSink*()> sink;
    std::map<std::string, std::unique_ptr<Item>, std::less<>> items;
    unsigned created = 0;
    // The one item object, on the session bus connection every item shares.
    GDBusConnection* connection = nullptr;
    guint registration = 0;

    ~Impl() {
        for (auto& [source, event] : pending) g_source_remove(source);
        items.clear();
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        if (connection) g_object_unref(connection);
    }

    Status create(const TraySpec& spec) {
        auto item = std::make_unique<Item>();
        item->host = this;
        item->spec = spec;
        GError* error = nullptr;
        item->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!item->connection) {
            g_clear_error(&error);  // no session bus, so no tray host: the icon is not shown
            items.emplace(spec.id, std::move(item));
            return {};
        }
        unsigned n = ++created;
        item->number = n;
        item->menu_path = n == 1 ? std::string(default_item_path) + "/menu"
                                 : std::string(default_item_path) + "/" + std::to_string(n) + "/menu";
        item->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(n);

        if (auto exported = export_item(*item); !exported) return exported;
        export_menu(*item);
        item->watch = g_bus_watch_name_on_connection(item->connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     &Impl::on_watcher_appeared, nullptr, item.get(), nullptr);
        items.emplace(spec.id, std::move(item));
        return {};
    }

    // The platform has checked the id (Platform::remove_tray, update_tray).
    Status remove(const std::string& id) {
        items.erase(id);
        return {};
    }

    Status update(const TraySpec& spec) {
        auto found = items.find(spec.id);
        if (found == items.end()) return {};
        Item& item = *found->second;
        TraySpec old = std::move(item.spec);
        item.spec = spec;
        if (!item.connection) return {};
        auto signal = [&](const char* name, GVariant* parameters = nullptr) {
            g_dbus_connection_emit_signal(item.connection, nullptr, default_item_path, item_interface, name, parameters,
                                          nullptr);
        };
        if (old.title != spec.title || old.tooltip != spec.tooltip) signal("NewTitle");
        if (old.tooltip != spec.tooltip) signal("NewToolTip");
        if (old.icon.width != spec.icon.width || old.icon.height != spec.icon.height || old.icon.rgba != spec.icon.rgba)
            signal("NewIcon");
        if (old.visible != spec.visible) signal("NewStatus", g_variant_new("(s)", spec.visible ? "Active" : "Passive"));
        export_menu(item);
        return {};
    }

    Status export_item(Item& item) {
        // Without a get_property handler, property reads come to on_method_call too, where the
        // name a call was sent to tells the icons apart.
        static const GDBusInterfaceVTable vtable{&Impl::on_method_call, nullptr, nullptr, {}};
        GError* error = nullptr;
        if (!registration) {
            registration = g_dbus_connection_register_object(item.connection, default_item_path, item_interface_info(),
                                                             &vtable, this, nullptr, &error);
            if (!registration) {
                std::string message = error ? error->message : "unknown error";
                g_clear_error(&error);
                return make_error("cannot export the tray icon: " + message);
            }
            connection = G_DBUS_CONNECTION(g_object_ref(item.connection));
        }
        // The name is what hosts show and watch; owned at once so the registration can name it.
        GVariant* reply = g_dbus_connection_call_sync(
            item.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", item.bus_name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            std::string message = error ? error->message : "unknown error";
            g_clear_error(&error);
            item.bus_name.clear();
            return make_error("cannot name the tray icon on the session bus: " + message);
        }
        g_variant_unref(reply);
        return {};
    }

    static void export_menu(Item& item) {
        if (!item.menu) item.menu = dbusmenu_server_new(item.menu_path.c_str());
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        add_entries(item, root, item.spec.menu);
        dbusmenu_server_set_root(item.menu, root);  // a new layout: hosts hear LayoutUpdated
        g_object_unref(root);
    }

    static void add_entries(Item& item, DbusmenuMenuitem* parent, const std::vector<MenuItemSpec>& specs) {
        for (auto& spec : specs) {
            DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
            dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
            if (spec.kind == MenuItemKind::separator) {
                dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
                dbusmenu_menuitem_child_append(parent, entry);
                g_object_unref(entry);
                continue;
            }
            dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(spec.text).c_str());
            dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, spec.enabled);
            if (GVariant* shortcut = spec.accelerator ? menu_shortcut(*spec.accelerator) : nullptr)
                dbusmenu_menuitem_property_set_variant(entry, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut);
            if (spec.kind == MenuItemKind::check) {
                dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
                dbusmenu_menuitem_property_set_int(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                                   spec.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                                : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
            }
            if (spec.icon) {
                if (auto png = png_bytes(*spec.icon); !png.empty())
                    dbusmenu_menuitem_property_set_byte_array(entry, DBUSMENU_MENUITEM_PROP_ICON_DATA, png.data(),
                                                              png.size());
            }
            if (spec.kind == MenuItemKind::submenu) {
                dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                               DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
                add_entries(item, entry, spec.items);
            } else {
                g_object_set_data_full(G_OBJECT(entry), "shell-item-token", new std::uint64_t(spec.token),
                                       [](gpointer token) { delete static_cast<std::uint64_t*>(token); });
                g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Impl::on_menu_item), &item);
            }
            dbusmenu_menuitem_child_append(parent, entry);
            g_object_unref(entry);
        }
    }

    static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
        auto* item = static_cast<Item*>(data);
        if (item->bus_name.empty()) return;
        g_dbus_connection_call(connection, owner, "/StatusNotifierWatcher", watcher_name, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", item->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
    }

    // The icon a call was sent to: by its name; a call to the connection's unique name reaches
    // the first icon made that is still there.
    Item* item_for(GDBusMethodInvocation* invocation) {
        const char* destination = g_dbus_message_get_destination(g_dbus_method_invocation_get_message(invocation));
        Item* first = nullptr;
        for (auto& [id, item] : items) {
            if (item->bus_name.empty()) continue;
            if (destination && item->bus_name == destination) return item.get();
            if (!first || item->number < first->number) first = item.get();
        }
        return first;
    }

    // The menu's answer to the host goes out before the handler runs: "quit" ends the process
    // at once, and a host should not see its call dropped.
    struct PendingMenuEvent {
        Impl* host;
        std::string tray_id;
        std::uint64_t token = 0;
        guint source = 0;
    };
    std::map<guint, std::unique_ptr<PendingMenuEvent>> pending;

    static void on_menu_item(DbusmenuMenuitem* entry, guint, gpointer data) {
        auto* item = static_cast<Item*>(data);
        auto* token = static_cast<std::uint64_t*>(g_object_get_data(G_OBJECT(entry), "shell-item-token"));
        if (!token || !*token) return;
        auto event = std::make_unique<PendingMenuEvent>(PendingMenuEvent{item->host, item->spec.id, *token});
        event->source = g_idle_add(&Impl::deliver_menu_event, event.get());
        item->host->pending[event->source] = std::move(event);
    }

    static gboolean deliver_menu_event(gpointer data) {
        auto* event = static_cast<PendingMenuEvent*>(data);
        Impl* host = event->host;
        auto node = host->pending.extract(event->source);  // owns `event` until we return
        auto item = host->items.find(event->tray_id);
        if (item == host->items.end()) return G_SOURCE_REMOVE;
        g_dbus_connection_flush_sync(item->second->connection, nullptr, nullptr);
        auto* events = host->sink();
        if (!events) return G_SOURCE_REMOVE;
        events->on_menu_item_clicked(event->token);
        return G_SOURCE_REMOVE;
    }

    static GVariant* property_of(const Item& item, std::string_view property) {
        const auto& spec = item.spec;
        if (property == "Category") return g_variant_new_string("ApplicationStatus");
        if (property == "Id") return g_variant_new_string(spec.id.c_str());
        if (property == "Title")
            return g_variant_new_string(!spec.title.empty() ? spec.title.c_str()
                                        : spec.tooltip.empty() ? spec.id.c_str()
                                                               : spec.tooltip.c_str());
        if (property == "Status") return g_variant_new_string(spec.visible ? "Active" : "Passive");
        if (property == "WindowId") return g_variant_new_int32(0);
        if (property == "IconPixmap") return pixmaps(spec.icon);
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return pixmaps({});
        if (property == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), spec.tooltip.c_str(), "");
        if (property == "ItemIsMenu") return g_variant_new_boolean(spec.menu_on_left_click);
        if (property == "Menu") return g_variant_new_object_path(item.menu_path.c_str());
        return g_variant_new_string("");  // the icon, overlay and attention names and theme path
    }

    static bool is_property(std::string_view name) {
        for (GDBusPropertyInfo** property = item_interface_info()->properties; property && *property; ++property)
            if (name == (*property)->name) return true;
        return false;
    }

    // org.freedesktop.DBus.Properties: Get and GetAll; every property is read-only.
    static void answer_properties(const Item& item, std::string_view method, GVariant* parameters,
                                  GDBusMethodInvocation* invocation) {
        const gchar* interface = nullptr;
        const gchar* name = nullptr;
        if (method == "Get") g_variant_get(parameters, "(&s&s)", &interface, &name);
        if (method == "GetAll") g_variant_get(parameters, "(&s)", &interface);
        if (!interface || std::string_view(interface) != item_interface || method == "Set") {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                  "the tray icon's properties can only be read");
            return;
        }
        if (method == "Get") {
            if (!is_property(name)) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "no property %s", name);
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", property_of(item, name)));
            return;
        }
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
        for (GDBusPropertyInfo** property = item_interface_info()->properties; property && *property; ++property)
            g_variant_builder_add(&all, "{sv}", (*property)->name, property_of(item, (*property)->name));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
    }

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer data) {
        Item* found = static_cast<Impl*>(data)->item_for(invocation);
        if (!found) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                                  "no tray icon here");
            return;
        }
        auto& item = *found;
        std::string_view name = method;
        if (std::string_view(interface) == "org.freedesktop.DBus.Properties")
            return answer_properties(item, name, parameters, invocation);
        if (name == "ProvideXdgActivationToken") {
            const gchar* token = nullptr;
            g_variant_get(parameters, "(&s)", &token);
            pass_activation_token(token ? token : "");  // before the Activate it precedes
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        std::optional<MouseButton> button;
        if (name == "Activate") button = MouseButton::left;
        if (name == "SecondaryActivate") button = MouseButton::middle;
        if (name == "ContextMenu") button = MouseButton::right;
        TrayEvent event;
        if (button) {
            gint32 x = 0, y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            event.button = *button;
            event.position = {x, y};
        }
        // Answered before the handlers run: a handler may remove this very icon, or end the
        // process.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (!button) return;  // Scroll
        g_dbus_connection_flush_sync(item.connection, nullptr, nullptr);
        std::string id = item.spec.id;
        auto sink = item.host->sink;
        for (auto state : {ButtonState::pressed, ButtonState::released}) {
            event.state = state;
            if (auto* events = sink()) events->on_tray_event(id, event);
        }
    }
};

bool TrayHost::host_registered() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, watcher_name, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

TrayHost::TrayHost(std::function<EventSink*()> sink) : impl_(std::make_unique<Impl>()) { impl_->sink = std::move(sink); }
TrayHost::~TrayHost() = default;
Status TrayHost::create(const TraySpec& spec) { return impl_->create(spec); }
Status TrayHost::remove(const std::string& id) { return impl_->remove(id); }
Status TrayHost::update(const TraySpec& spec) { return impl_->update(spec); }

}  // namespace shell::platform::gtk
