// A developer's trace of the start-up path: with SHELL_TRACE_STARTUP set (and not "0"), each
// step writes "startup: <ms since exec> ms <step>" to standard error as it is reached. Unset, a
// step costs one load of a flag.
//
// "Since exec" is since the kernel started the process, as /proc/self/stat gives it (in clock
// ticks, so the figures are late by less than one tick, 10 ms on most kernels); elsewhere it is
// since the first step. Any thread.
#pragma once

#include <string_view>

namespace shell::startup_trace {

inline constexpr const char* kVariable = "SHELL_TRACE_STARTUP";

bool enabled();
void step(std::string_view what);

}  // namespace shell::startup_trace
