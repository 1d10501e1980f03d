// Monitor geometry that every backend and the facilities share, in physical pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "shell/platform/platform.h"

namespace shell::platform {

// The primary monitor: the one at `primary` when the system names one, else the first (an X
// server need not name any); nullopt without monitors.
std::optional<Monitor> primary_or_first(const std::vector<Monitor>& monitors, std::optional<std::size_t> primary);

// Where a window's client area of `inner` goes to be centred on `monitor`'s whole area.
PhysicalPosition centred_on(const Monitor& monitor, PhysicalSize inner);

// Whether the point lies on the monitor's whole area.
bool contains(const Monitor& monitor, std::int64_t x, std::int64_t y);
// The first monitor holding the point; null when none does.
const Monitor* monitor_at(const std::vector<Monitor>& monitors, std::int64_t x, std::int64_t y);
// The monitor that holds most of the rectangle; null when it lies on none.
const Monitor* monitor_with_most_of(const std::vector<Monitor>& monitors, PhysicalPosition position, PhysicalSize size);

}  // namespace shell::platform
