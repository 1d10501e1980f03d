// Start-up failures end the process at once: one line on standard error, no unwinding, no
// exit notices.
#pragma once

#include <string_view>

namespace shell {

[[noreturn]] void fatal(std::string_view message, int status = 1);

// A function fatal() calls before the process ends, so that a start that fails leaves nothing of
// what it made behind. One at a time; nullptr: none. Main thread.
void set_fatal_cleanup(void (*cleanup)());

}  // namespace shell
