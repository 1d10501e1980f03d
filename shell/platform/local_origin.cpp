/*
 * Parses an address, turns it down when a part differs from the origin's, and otherwise hands back
 * its path.
 */
#include "shell/platform/local_origin.h"

#include "shell/url/url.h"

namespace shell::platform {

std::optional<std::string> local_request_path(const LocalOrigin& origin, std::string_view address) {
    auto parsed = url::parse(address);
    // A missing host is ruled out before hostname() is compared.
    if (!parsed || parsed->scheme != origin.scheme || !parsed->host || parsed->hostname() != origin.host ||
        parsed->port || parsed->has_credentials() || parsed->has_opaque_path)
        return std::nullopt;
    std::string path = parsed->pathname();
    return path.empty() ? "/" : path;
}

}  // namespace shell::platform
