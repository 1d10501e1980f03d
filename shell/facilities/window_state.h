// window-state: windows reopen with the size, position and state they had.
#pragma once

#include <cstdint>
#include <string>

#include "shell/core/facility.h"

namespace shell::facilities {

struct WindowStateOptions {
    std::uint32_t flags = 63;
    std::string filename = ".window-state.json";
};

class WindowState final : public Facility {
public:
    explicit WindowState(WindowStateOptions options) : options_(std::move(options)) {}
    std::string_view name() const override { return "window-state"; }
    const WindowStateOptions& options() const { return options_; }

private:
    WindowStateOptions options_;
};

}  // namespace shell::facilities
