#include "shell/core/fatal.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace shell {

void fatal(std::string_view message, int status) {
    std::string line(message);
    line += '\n';
    // write(2) rather than stdio: nothing may be left in a buffer when _Exit skips the flush.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= std::size_t(n);
    }
    std::_Exit(status);
}

}  // namespace shell
