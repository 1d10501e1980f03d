/*
 * Picks a monitor from a list by index, point or overlap area, and centres a window on one. The
 * point and overlap tests add edges in 64 bits, so they cannot wrap. Returned pointers lead into
 * the caller's vector and hold only while it is unchanged.
 */
#include "shell/platform/monitors.h"

#include <algorithm>

namespace shell::platform {

std::optional<Monitor> primary_or_first(const std::vector<Monitor>& monitors, std::optional<std::size_t> primary) {
    if (primary && *primary < monitors.size()) return monitors[*primary];
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
}

PhysicalPosition centred_on(const Monitor& monitor, PhysicalSize inner) {
    // Signed sizes let a window larger than the monitor start before its edge: (1920 - 2000) / 2
    // is -40.
    return {monitor.position.x + (std::int32_t(monitor.size.width) - std::int32_t(inner.width)) / 2,
            monitor.position.y + (std::int32_t(monitor.size.height) - std::int32_t(inner.height)) / 2};
}

bool contains(const Monitor& m, std::int64_t x, std::int64_t y) {
    // The far edges are excluded, so a point on a shared border belongs to one monitor.
    return x >= m.position.x && x < std::int64_t(m.position.x) + m.size.width && y >= m.position.y &&
           y < std::int64_t(m.position.y) + m.size.height;
}

const Monitor* monitor_at(const std::vector<Monitor>& monitors, std::int64_t x, std::int64_t y) {
    for (auto& m : monitors)
        if (contains(m, x, y)) return &m;
    return nullptr;
}

namespace {

std::int64_t overlap(const Monitor& m, PhysicalPosition p, PhysicalSize s) {
    auto span = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
        // Without the clamp to 0, two negative spans would multiply into a positive area.
        return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
    };
    return span(p.x, std::int64_t(p.x) + s.width, m.position.x, std::int64_t(m.position.x) + m.size.width) *
           span(p.y, std::int64_t(p.y) + s.height, m.position.y, std::int64_t(m.position.y) + m.size.height);
}

}  // namespace

const Monitor* monitor_with_most_of(const std::vector<Monitor>& monitors, PhysicalPosition position, PhysicalSize size) {
    const Monitor* best = nullptr;
    std::int64_t best_area = 0;
    for (auto& m : monitors) {
        auto area = overlap(m, position, size);
        // A tie keeps the earlier monitor; no overlap leaves null.
        if (area > best_area) best = &m, best_area = area;
    }
    return best;
}

}  // namespace shell::platform
