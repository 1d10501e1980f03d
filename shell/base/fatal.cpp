#include "shell/base/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

void fatal(std::string_view message, int status) {
    std::string line(message);
    line += '\n';
    // Standard error is unbuffered; the flush is for a stream someone made buffered, since
    // _Exit skips it.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace shell
