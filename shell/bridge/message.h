// The wire format between the injected core script and the shell.
//
// A call is one JSON object, sent as text through the transport:
//     {"key": "<invoke key>", "cmd": "plugin:window|show", "args": {...}}
// `args` may be left out (an empty object). The answer, also JSON text, is exactly one of
//     {"value": <any JSON>}        the command's result
//     {"error": "<text>"}          the call failed or was refused
// The page parses the answer with JSON.parse, so nothing in it is ever run as script.
//
// Callbacks by id (events, channels) are delivered by a script evaluated in the page's main
// frame, `window.__desktop_deliver(<id>, "<JSON text as a string literal>")`; see
// script_string_literal for why the payload travels as a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/base/json.h"

#include "shell/base/result.h"

namespace shell::bridge {

// A call message larger than this is refused unread.
inline constexpr std::size_t max_message_size = 16 * 1024 * 1024;
// Arrays and objects nested deeper than this are refused unread.
inline constexpr int max_message_depth = 128;

struct CallMessage {
    std::string command;
    Json args;  // always an object
};

// Decodes a call and checks its key (in constant time) before looking at anything else in it.
// The error texts are the answers the page gets.
Result<CallMessage> decode_call(std::string_view body, std::string_view expected_key);

// The two answers. Strings that are not valid UTF-8 are repaired, never a reason to fail.
std::string encode_value(const Json& value);
std::string encode_error(std::string_view message);

// `text` as a JavaScript string literal that is safe inside any script text: ASCII only (so
// U+2028 and U+2029 are escaped) and without '<' (so no "</script>" or "<!--" can appear).
std::string script_string_literal(std::string_view text);

// The script that hands `payload` to the page callback `id`.
std::string delivery_script(std::uint32_t id, const Json& payload);

// Compares two keys without stopping at the first difference.
bool keys_equal(std::string_view a, std::string_view b);

}  // namespace shell::bridge
