// The local origin's one request rule, for every backend that serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/platform.h"

namespace shell::platform {

// The path that a request for `address` asks of the local origin (EventSink::on_local_request),
// as the URL parser gives it: percent-encoded, without query or fragment, "/" for the origin
// itself. Nullopt for an address that is not of the origin: another scheme or host (the host
// compared whole, never as a prefix), a port, credentials, or no address at all.
std::optional<std::string> local_request_path(const LocalOrigin& origin, std::string_view address);

}  // namespace shell::platform
