/*
 * Prints timed start-up steps, deciding once per process whether to: the first call of enabled()
 * reads the environment, and later changes to the variable have no effect.
 */
#include "shell/os/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/os/os.h"

namespace shell::startup_trace {
namespace {

bool read_enabled() {
    const char* value = std::getenv(kVariable);
    return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

bool enabled() {
    static const bool on = read_enabled();
    return on;
}

void step(std::string_view what) {
    if (!enabled()) return;
    // Set by the first traced step, which therefore shows about 0 ms when the process's start time
    // is unknown.
    static const auto first = std::chrono::steady_clock::now();
    double ms = os::ms_since_process_start().value_or(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count());
    std::fprintf(stderr, "startup: %8.1f ms %.*s\n", ms, int(what.size()), what.data());
    std::fflush(stderr);
}

}  // namespace shell::startup_trace
