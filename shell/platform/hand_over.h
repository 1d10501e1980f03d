// What a second launch hands over to the running instance, framed the same way by every backend:
// "SIH1", u32 string count, u32 length of each string, then the strings; integers big-endian.
// The strings: working directory, activation token, then the arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/platform/platform.h"

namespace shell::platform::hand_over {

inline constexpr std::size_t max_message_bytes = 1 << 20;
inline constexpr std::size_t max_arguments = 4096;

struct Message {
    HandOver hand_over;
    std::string activation_token;  // a launcher's token that lets the window take focus; empty: none
};

std::string encode(const Message& message);

enum class Decoded { incomplete, complete, malformed };
// Judges the bytes received so far; `out` is filled when complete. Too many arguments, more than
// max_message_bytes, bytes after the end, or a NUL inside a string: malformed.
Decoded decode(std::string_view bytes, Message& out);

}  // namespace shell::platform::hand_over
