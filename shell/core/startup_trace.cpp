#include "shell/core/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <time.h>
#include <unistd.h>
#endif

namespace shell::startup_trace {
namespace {

// Milliseconds from the process's start to now, or -1 where the start cannot be read.
double since_exec_ms() {
#if defined(__linux__)
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto after_name = text.rfind(')');
    if (after_name == std::string::npos) return -1;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    // Field 22 of the line, the 20th after the name: start time in ticks since boot (boot time
    // clock, which counts suspended time too).
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    if (!fields) return -1;
    long ticks_per_s = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks_per_s <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    double started_ms = std::strtod(field.c_str(), nullptr) * 1000.0 / double(ticks_per_s);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6 - started_ms;
#else
    return -1;
#endif
}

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
    static const auto first = std::chrono::steady_clock::now();
    double ms = since_exec_ms();
    if (ms < 0) ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
    std::fprintf(stderr, "startup: %8.1f ms %.*s\n", ms, int(what.size()), what.data());
    std::fflush(stderr);
}

}  // namespace shell::startup_trace
