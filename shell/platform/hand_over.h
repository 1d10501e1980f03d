// What a second launch hands over to the running instance, framed the same way by every backend:
// "SIH1", u32 string count, u32 length of each string, then the strings; integers big-endian.
// The strings: working directory, activation token, then the arguments. And what a launch does
// once its claim is settled, which every backend's launch path asks here.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/platform.h"

namespace shell::platform::hand_over {

// A second launch has this long, end to end, to hand over; a receiver gives a sender as long.
inline constexpr std::chrono::milliseconds bound{10'000};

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

// Whether a launch ends once the claim is settled. Only the holder of the claim runs: every other
// launch ends with status 0, also when the running instance did not take the hand-over within the
// bound, so that no second instance ever runs beside a live one (a dead instance holds no claim:
// the system frees it with its process). nullopt: the launch runs. Otherwise what the launch says
// on standard error before it ends; empty: nothing, the running instance took it.
std::optional<std::string> ending(InstanceRole role);

}  // namespace shell::platform::hand_over
