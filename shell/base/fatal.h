// Start-up failures end the process at once: one line on standard error, no unwinding, no
// exit notices.
#pragma once

#include <string_view>

namespace shell {

[[noreturn]] void fatal(std::string_view message, int status = 1);

}  // namespace shell
