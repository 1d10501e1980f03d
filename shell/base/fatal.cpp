#include "shell/base/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {
namespace {
void (*fatal_cleanup)() = nullptr;
}

void set_fatal_cleanup(void (*cleanup)()) { fatal_cleanup = cleanup; }

void fatal(std::string_view message, int status) {
    if (auto cleanup = fatal_cleanup) {
        fatal_cleanup = nullptr;  // once, should it fail in turn
        cleanup();
    }
    std::string line(message);
    line += '\n';
    // Standard error is unbuffered; the flush is for a stream someone made buffered, since
    // _Exit skips it.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace shell
