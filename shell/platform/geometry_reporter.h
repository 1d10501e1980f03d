// Reports a window's moves and resizes to the sink only when they changed: systems send the same
// geometry again (a configure event for a restack, WM_MOVE and WM_SIZE together), and the shell
// acts on each report (the saved window state, the pages' events).
#pragma once

#include <optional>
#include <string>

#include "shell/platform/platform.h"

namespace shell::platform {

class GeometryReporter {
public:
    void moved(EventSink* sink, const std::string& label, PhysicalPosition position) {
        if (position_ == position) return;
        position_ = position;
        if (sink) sink->on_moved(label, position);
    }
    void resized(EventSink* sink, const std::string& label, PhysicalSize size) {
        if (size_ == size) return;
        size_ = size;
        if (sink) sink->on_resized(label, size);
    }

private:
    std::optional<PhysicalPosition> position_;
    std::optional<PhysicalSize> size_;
};

}  // namespace shell::platform
