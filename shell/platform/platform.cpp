// The rules of the interface that hold for every backend: one window per label, one tray icon per
// id, each refused with one text.
#include "shell/platform/platform.h"

namespace shell::platform {

Result<NativeWindow*> Platform::create_window(const WindowOptions& options) {
    if (find_window(options.label)) return make_error("a window labelled \"" + options.label + "\" exists");
    return open_window(options);
}

Status Platform::create_tray(const TraySpec& spec) {
    if (tray_ids_.contains(spec.id)) return make_error("a tray icon with the id \"" + spec.id + "\" exists");
    if (auto added = add_tray(spec); !added) return added;
    tray_ids_.insert(spec.id);
    return {};
}

Status Platform::remove_tray(const std::string& id) {
    if (!tray_ids_.contains(id)) return make_error("no tray icon with the id \"" + id + "\"");
    if (auto dropped = drop_tray(id); !dropped) return dropped;
    tray_ids_.erase(id);
    return {};
}

Status Platform::update_tray(const TraySpec& spec) {
    if (!tray_ids_.contains(spec.id)) return make_error("no tray icon with the id \"" + spec.id + "\"");
    return change_tray(spec);
}

}  // namespace shell::platform
