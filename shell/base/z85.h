// Z85 (ZeroMQ RFC 32): 4 bytes become 5 printable characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// `data.size()` must be a multiple of 4; nullopt otherwise.
std::optional<std::string> z85_encode(std::string_view data);
// `text.size()` must be a multiple of 5 and hold only Z85 characters; nullopt otherwise.
std::optional<std::string> z85_decode(std::string_view text);

}  // namespace shell
