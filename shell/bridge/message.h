// The wire format between the injected core script and the shell.
//
// A call is one JSON object, sent as text through the transport, that begins with the key:
//     {"key":"<invoke key>","cmd":"plugin:window|show","args":{...}}
// exactly so up to the key's closing quote (no space, the key first), which lets a call without
// the key be refused from its first bytes, before anything in it is parsed or queued. `args` may
// be left out (an empty object). The answer, also JSON text, is exactly one of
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
// What a call must begin with, before the key.
inline constexpr std::string_view key_prefix = "{\"key\":\"";
// Arrays and objects nested deeper than this are refused unread.
inline constexpr int max_message_depth = 128;

struct CallMessage {
    std::string command;
    Json args;  // always an object
};

// Whether `body` begins with `expected_key` in its place (key_prefix, the key, a closing quote),
// compared in constant time. Reads nothing past that: the check for a call from a page without
// the key costs the same whatever the call's size.
bool begins_with_key(std::string_view body, std::string_view expected_key);

// The answer to a call that fails begins_with_key.
inline constexpr std::string_view no_key_error = "the call does not carry this page's invoke key";
inline constexpr std::string_view too_large_error = "the call is too large";

// Decodes a call: the key first (begins_with_key), then its size, nesting and JSON. The error
// texts are the answers the page gets.
Result<CallMessage> decode_call(std::string_view body, std::string_view expected_key,
                                std::size_t max_size = max_message_size);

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
