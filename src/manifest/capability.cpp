/*
 * Builds the grant that says which commands the content of the "main" window may call, and from
 * which origins. A table of facilities and command names is flattened into qualified command
 * strings, and the opener facility gets an extra scope limiting the addresses it accepts. The
 * result is returned by value and no state is kept, so each call builds an equal record.
 */
#include "src/manifest/manifest.h"

namespace velko {

shell::Capability page_capability() {
    shell::Capability c;
    c.identifier = "main";
    // Has to match the label given to the window when it is created, which is also "main".
    c.window_patterns = {"main"};
    c.local = true;
    // Both patterns name https, so neither covers a page loaded over plain http.
    c.remote_urls = {"https://admin.velko.app/*", "https://*.velko.app/*"};

    // Facility by facility: each facility's default set, plus window show, set_focus and set_title.
    const std::pair<const char*, std::vector<const char*>> granted[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "version", "shell_version"}},
        {"deep-link", {"get_current"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
          "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
          "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
          "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_focus", "set_title", "show",
          "theme", "title"}},
        {"window-state", {"filename", "restore_state", "save_window_state"}},
    };
    // Each pair becomes one string, so "window" with "set_title" gives "plugin:window|set_title".
    // Facility names go in unchanged, hyphens included, so a spelling slip in the table yields a
    // different command name instead of a build error.
    for (auto& [facility, commands] : granted)
        for (auto* command : commands) c.commands.push_back(std::string("plugin:") + facility + "|" + command);

    // The commands above say what may be called, and this says with which addresses. Mail,
    // telephone, http and https links are listed; a scheme such as "file:" appears in neither
    // list. The deny list is written as an explicit empty array, so the key is present with an
    // array value.
    c.scopes["opener"] = {
        {"allow", {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}},
        {"deny", shell::Json::array()},
    };
    return c;
}

}  // namespace velko
