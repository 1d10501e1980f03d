// Menus that pages build, as GTK menus: a menu bar above the web view (set_menu_bar) and popups
// (popup_menu). An entry with a token reports its activation to the sink by that token, from an
// idle callback: the handler may rebuild the very menu bar whose item is being activated. A
// predefined entry (a role) acts on its window instead. The bar's entries are found again by
// token, so that a change to one entry is made in place (update_menu_item).
#include <gtk/gtk.h>

#include <cmath>
#include <map>
#include <memory>

#include "shell/platform/accelerator.h"
#include "shell/platform/gtk/platform.h"
#include "shell/platform/gtk/window.h"

namespace shell::platform::gtk {
namespace {

// "Ctrl+Shift+Q" as GTK's "<Control><Shift>q" (accelerator.h); false when it is no accelerator
// or GTK cannot read it.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& modifiers) {
    auto accelerator = platform::parse_accelerator(text);
    if (!accelerator) return false;
    std::string gtk_form;
    if (accelerator->control) gtk_form += "<Control>";
    if (accelerator->shift) gtk_form += "<Shift>";
    if (accelerator->alt) gtk_form += "<Alt>";
    if (accelerator->super) gtk_form += "<Super>";
    const std::string& name = accelerator->key;
    gtk_form += name.size() == 1 ? std::string(1, char(g_ascii_tolower(name[0]))) : name;
    gtk_accelerator_parse(gtk_form.c_str(), &key, &modifiers);
    return key != 0;
}

// What an entry's activation does: report its token, or perform its role on the window that
// shows it (by label: the window may be gone by the time the idle callback runs).
struct Click {
    GtkPlatform* platform;
    std::uint64_t token;
    MenuItemRole role;
    std::string window_label;
};

void on_activate(GtkMenuItem*, gpointer data) {
    Click click = *static_cast<Click*>(data);
    click.platform->post([click] {
        if (click.role != MenuItemRole::none) {
            if (auto* window = click.platform->find_window(click.window_label))
                (void)window->perform_menu_role(click.role);
        } else if (auto* sink = click.platform->sink()) {
            sink->on_menu_item_clicked(click.token);
        }
    });
}

// GtkMenuBar opens a submenu on a short click and keeps it open; an entry of the bar itself
// without a submenu is activated by GTK only after a press held past that timeout. A click
// activates it here, as a click on a submenu's entry does.
gboolean on_bar_entry_released(GtkWidget* item, GdkEventButton* event, gpointer) {
    if (event->button != GDK_BUTTON_PRIMARY || !gtk_widget_is_sensitive(item)) return FALSE;
    GtkWidget* bar = gtk_widget_get_parent(item);
    if (GTK_IS_MENU_SHELL(bar)) gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return TRUE;
}

// Menu icons scaled once per image and size: every entry that shows an image, and every rebuild
// of its menu, shares one small pixbuf while the image lives. Main thread.
GdkPixbuf* menu_icon(const std::shared_ptr<const Image>& icon, int size) {
    struct Cached {
        std::weak_ptr<const Image> image;
        GdkPixbuf* pixbuf;
    };
    static std::map<std::pair<const Image*, int>, Cached> cache;
    std::erase_if(cache, [](auto& entry) {
        if (!entry.second.image.expired()) return false;
        g_object_unref(entry.second.pixbuf);
        return true;
    });
    auto key = std::pair(icon.get(), size);
    if (auto found = cache.find(key); found != cache.end()) return found->second.pixbuf;
    GdkPixbuf* full = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                               int(icon->height), int(icon->width) * 4, nullptr, nullptr);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    cache.emplace(key, Cached{icon, scaled});
    return scaled;
}

bool usable_icon(const MenuItemSpec& spec) {
    return spec.icon && spec.icon->width > 0 && spec.icon->height > 0 &&
           spec.icon->rgba.size() == std::size_t(spec.icon->width) * spec.icon->height * 4;
}

GtkWidget* labelled_item(const MenuItemSpec& spec) {
    if (spec.kind == MenuItemKind::check) {
        GtkWidget* item = gtk_check_menu_item_new_with_label(spec.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), spec.checked);
        return item;
    }
    // Every other entry has a box: the icon's place (empty without one) and the label, so that
    // a change of either is made in place.
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* image = usable_icon(spec) ? gtk_image_new_from_pixbuf(menu_icon(spec.icon, 16)) : gtk_image_new();
    GtkWidget* label = gtk_accel_label_new(spec.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    if (!usable_icon(spec)) gtk_widget_set_no_show_all(image, TRUE);
    return item;
}

// The label of an entry made by labelled_item, and its icon's place (null for a check item).
GtkLabel* label_of(GtkWidget* item, GtkImage** image) {
    *image = nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (GTK_IS_LABEL(child)) return GTK_LABEL(child);
    if (!GTK_IS_BOX(child)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    GtkLabel* label = nullptr;
    for (GList* at = children; at; at = at->next) {
        if (GTK_IS_IMAGE(at->data)) *image = GTK_IMAGE(at->data);
        if (GTK_IS_LABEL(at->data)) label = GTK_LABEL(at->data);
    }
    g_list_free(children);
    return label;
}

// The shortcut of an entry: bound in `accels`, or for a predefined entry only shown (the web
// view keeps its own keys: a page's editor handles its own undo).
void set_accelerator(GtkWidget* item, const MenuItemSpec& spec, GtkAccelGroup* accels) {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
    if (!spec.accelerator || spec.kind == MenuItemKind::submenu || !parse_accelerator(*spec.accelerator, key, modifiers))
        return;
    if (spec.role != MenuItemRole::none) {
        GtkImage* image = nullptr;
        if (GtkLabel* label = label_of(item, &image); label && GTK_IS_ACCEL_LABEL(label))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    } else if (accels) {
        gtk_widget_add_accelerator(item, "activate", accels, key, modifiers, GTK_ACCEL_VISIBLE);
    }
}

void fill(GtkPlatform& platform, GtkNativeWindow& window, GtkMenuShell* shell, const std::vector<MenuItemSpec>& specs,
          GtkAccelGroup* accels, std::map<std::uint64_t, GtkWidget*>* by_token) {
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
                fill(platform, window, GTK_MENU_SHELL(submenu), spec.items, accels, by_token);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
            } else if (spec.token || spec.role != MenuItemRole::none) {
                g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                                      new Click{&platform, spec.token, spec.role, window.label()},
                                      [](gpointer data, GClosure*) { delete static_cast<Click*>(data); },
                                      GConnectFlags(0));
                if (GTK_IS_MENU_BAR(shell))
                    g_signal_connect(item, "button-release-event", G_CALLBACK(on_bar_entry_released), nullptr);
            }
            set_accelerator(item, spec, accels);
            if (by_token && spec.token && spec.kind != MenuItemKind::submenu) (*by_token)[spec.token] = item;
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
    menu_entries_.clear();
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
    fill(platform_, *this, GTK_MENU_SHELL(menu_bar_), *items, menu_accels_, &menu_entries_);
    gtk_box_pack_start(GTK_BOX(menu_box_), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show(menu_bar_);
    return {};
}

Status GtkNativeWindow::update_menu_item(const MenuItemSpec& spec) {
    auto found = menu_entries_.find(spec.token);
    if (!window_ || !menu_bar_ || !spec.token || found == menu_entries_.end())
        return make_error("the menu bar has no such entry");
    GtkWidget* item = found->second;
    bool check = GTK_IS_CHECK_MENU_ITEM(item);
    if (check != (spec.kind == MenuItemKind::check)) return make_error("the entry is of another kind");
    GtkImage* image = nullptr;
    GtkLabel* label = label_of(item, &image);
    if (!label || (!check && !image)) return make_error("the entry cannot be changed in place");
    if (g_strcmp0(gtk_label_get_text(label), spec.text.c_str()) != 0) gtk_label_set_text(label, spec.text.c_str());
    gtk_widget_set_sensitive(item, spec.enabled);
    if (check && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != spec.checked) {
        // Turned over by the page, not a click: nothing is reported.
        g_signal_handlers_block_matched(item, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_activate, nullptr);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), spec.checked);
        g_signal_handlers_unblock_matched(item, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_activate, nullptr);
    }
    if (image) {
        if (usable_icon(spec)) {
            gtk_image_set_from_pixbuf(image, menu_icon(spec.icon, 16));
            gtk_widget_show(GTK_WIDGET(image));
        } else {
            gtk_image_clear(image);
            gtk_widget_hide(GTK_WIDGET(image));
        }
    }
    // The shortcut: the old one goes, the new one (if any) is bound.
    GList* old = gtk_widget_list_accel_closures(item);
    for (GList* at = old; at; at = at->next) {
        GtkAccelKey* entry = gtk_accel_group_find(
            menu_accels_, [](GtkAccelKey*, GClosure* closure, gpointer data) { return gboolean(closure == data); },
            at->data);
        if (entry) gtk_widget_remove_accelerator(item, menu_accels_, entry->accel_key, entry->accel_mods);
    }
    g_list_free(old);
    set_accelerator(item, spec, menu_accels_);
    return {};
}

Status GtkNativeWindow::popup_menu(const std::vector<MenuItemSpec>& items, std::optional<PhysicalPosition> position) {
    if (!window_) return make_error("the window is gone");
    if (items.empty()) return make_error("the menu has no items to show");
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    GtkAccelGroup* accels = gtk_accel_group_new();  // shows the shortcuts; the menu holds it
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    fill(platform_, *this, GTK_MENU_SHELL(menu), items, accels, nullptr);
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

Status GtkNativeWindow::perform_menu_role(MenuItemRole role) {
    if (!window_) return make_error("the window is gone");
    const char* command = nullptr;
    switch (role) {
        case MenuItemRole::undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
        case MenuItemRole::redo: command = WEBKIT_EDITING_COMMAND_REDO; break;
        case MenuItemRole::cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
        case MenuItemRole::copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
        case MenuItemRole::paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
        case MenuItemRole::select_all: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
        case MenuItemRole::minimize: gtk_window_iconify(window_); return {};
        case MenuItemRole::close: gtk_window_close(window_); return {};  // as the title bar's button
        case MenuItemRole::none: return {};
    }
    webkit_web_view_execute_editing_command(view_, command);
    return {};
}

}  // namespace shell::platform::gtk
