// Menus that pages build, as GTK menus: a menu bar above the web view (set_menu_bar) and popups
// (popup_menu). An entry with a token reports its activation to the sink by that token, from an
// idle callback: the handler may rebuild the very menu bar whose item is being activated.
#include <gtk/gtk.h>

#include <cmath>

#include "shell/platform/gtk/platform.h"
#include "shell/platform/gtk/window.h"

namespace shell::platform::gtk {
namespace {

// "Ctrl+Shift+Q" as GTK's "<Control><Shift>q"; false when GTK cannot read it.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& modifiers) {
    std::string gtk_form;
    std::size_t start = 0;
    for (;;) {
        auto plus = text.find('+', start);
        std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (plus == std::string::npos) {
            gtk_form += part.size() == 1 ? std::string(1, char(g_ascii_tolower(part[0]))) : part;
            break;
        }
        gchar* folded = g_ascii_strdown(part.c_str(), -1);
        std::string lower = folded;
        g_free(folded);
        if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" || lower == "commandorcontrol" ||
            lower == "cmd" || lower == "command")
            gtk_form += "<Control>";
        else if (lower == "shift")
            gtk_form += "<Shift>";
        else if (lower == "alt" || lower == "option")
            gtk_form += "<Alt>";
        else
            gtk_form += "<Super>";
        start = plus + 1;
    }
    gtk_accelerator_parse(gtk_form.c_str(), &key, &modifiers);
    return key != 0;
}

struct Click {
    GtkPlatform* platform;
    std::uint64_t token;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* click = static_cast<Click*>(data);
    std::uint64_t token = click->token;
    GtkPlatform* platform = click->platform;
    platform->post([platform, token] {
        if (auto* sink = platform->sink()) sink->on_menu_item_clicked(token);
    });
}

GtkWidget* labelled_item(const MenuItemSpec& spec) {
    if (spec.kind == MenuItemKind::check) {
        GtkWidget* item = gtk_check_menu_item_new_with_label(spec.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), spec.checked);
        return item;
    }
    if (!spec.icon || spec.icon->width == 0 || spec.icon->height == 0 ||
        spec.icon->rgba.size() != std::size_t(spec.icon->width) * spec.icon->height * 4)
        return gtk_menu_item_new_with_label(spec.text.c_str());
    // An icon before the label, at menu icon size.
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GdkPixbuf* full = gdk_pixbuf_new_from_data(spec.icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               int(spec.icon->width), int(spec.icon->height),
                                               int(spec.icon->width) * 4, nullptr, nullptr);
    int size = 16;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
    g_object_unref(scaled);
    GtkWidget* label = gtk_accel_label_new(spec.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

void fill(GtkPlatform& platform, GtkMenuShell* shell, const std::vector<MenuItemSpec>& specs, GtkAccelGroup* accels) {
    for (auto& spec : specs) {
        GtkWidget* item;
        if (spec.kind == MenuItemKind::separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = labelled_item(spec);
            gtk_widget_set_sensitive(item, spec.enabled);
            gtk_widget_set_name(item, spec.id.c_str());
            if (spec.kind == MenuItemKind::submenu) {
                GtkWidget* submenu = gtk_menu_new();
                if (accels) gtk_menu_set_accel_group(GTK_MENU(submenu), accels);
                fill(platform, GTK_MENU_SHELL(submenu), spec.items, accels);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
            } else if (spec.token) {
                g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Click{&platform, spec.token},
                                      [](gpointer data, GClosure*) { delete static_cast<Click*>(data); },
                                      GConnectFlags(0));
            }
            guint key = 0;
            GdkModifierType modifiers = GdkModifierType(0);
            if (spec.accelerator && accels && spec.kind != MenuItemKind::submenu &&
                parse_accelerator(*spec.accelerator, key, modifiers))
                gtk_widget_add_accelerator(item, "activate", accels, key, modifiers, GTK_ACCEL_VISIBLE);
        }
        gtk_widget_show_all(item);
        gtk_menu_shell_append(shell, item);
    }
}

// A popup is dropped once it has closed and the click it closed for has been handled.
gboolean destroy_later(gpointer menu) {
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);
    return G_SOURCE_REMOVE;
}

void on_popup_closed(GtkMenuShell* menu, gpointer) { g_idle_add(destroy_later, menu); }

}  // namespace

Status GtkNativeWindow::set_menu_bar(const std::optional<std::vector<MenuItemSpec>>& items) {
    if (!window_) return make_error("the window is gone");
    if (menu_bar_) {
        gtk_widget_destroy(menu_bar_);
        menu_bar_ = nullptr;
    }
    if (menu_accels_) {
        gtk_window_remove_accel_group(window_, menu_accels_);
        menu_accels_ = nullptr;
    }
    if (!items) return {};
    if (!menu_box_) {
        // The window's content (the web view) moves into a box below the bar and keeps the rest.
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(window_));
        menu_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        if (content) {
            g_object_ref(content);
            gtk_container_remove(GTK_CONTAINER(window_), content);
            gtk_box_pack_end(GTK_BOX(menu_box_), content, TRUE, TRUE, 0);
            g_object_unref(content);
        }
        gtk_container_add(GTK_CONTAINER(window_), menu_box_);
        gtk_widget_show(menu_box_);
    }
    menu_accels_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, menu_accels_);
    g_object_unref(menu_accels_);  // the window holds it
    menu_bar_ = gtk_menu_bar_new();
    fill(platform_, GTK_MENU_SHELL(menu_bar_), *items, menu_accels_);
    gtk_box_pack_start(GTK_BOX(menu_box_), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show(menu_bar_);
    return {};
}

Status GtkNativeWindow::popup_menu(const std::vector<MenuItemSpec>& items, std::optional<PhysicalPosition> position) {
    if (!window_) return make_error("the window is gone");
    if (items.empty()) return make_error("the menu has no items to show");
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    GtkAccelGroup* accels = gtk_accel_group_new();  // shows the shortcuts; the menu holds it
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    fill(platform_, GTK_MENU_SHELL(menu), items, accels);
    g_object_unref(accels);
    GtkWidget* anchor = GTK_WIDGET(view_);
    GdkWindow* surface = gtk_widget_get_window(anchor);
    if (!surface || !gtk_widget_get_mapped(anchor)) {
        g_idle_add(destroy_later, menu);
        return make_error("the window is not shown");
    }
    gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
    g_signal_connect(menu, "deactivate", G_CALLBACK(on_popup_closed), nullptr);
    GdkRectangle at{0, 0, 1, 1};
    if (position) {
        at.x = int(std::lround(double(position->x) / scale()));
        at.y = int(std::lround(double(position->y) / scale()));
        // From the web view's top-left corner, in the window GTK places it by.
        if (!gtk_widget_get_has_window(anchor)) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(anchor, &allocation);
            at.x += allocation.x;
            at.y += allocation.y;
        }
    } else {
        // At the pointer: a call from a page comes with no input event for GTK to take it from.
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(anchor));
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_window_get_device_position(surface, pointer, &at.x, &at.y, nullptr);
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    if (!gtk_widget_get_visible(menu)) {
        // No grab could be had (another popup holds it, say): nothing shows, and nothing will close it.
        g_idle_add(destroy_later, menu);
        return make_error("the menu could not be shown");
    }
    return {};
}

}  // namespace shell::platform::gtk
