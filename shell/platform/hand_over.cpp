// The hand-over's framing, shared by the backends and apart from their channels so that it can be
// fuzzed, and the launch's ending.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "shell/platform/hand_over.h"

namespace shell::platform::hand_over {
namespace {

// Four characters with no terminating NUL, so sizeof is exactly the number of bytes sent.
constexpr char magic[4] = {'S', 'I', 'H', '1'};

// Most significant byte first: 258 goes out as 0, 0, 1, 2.
void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// Reads four bytes from `at`, which the caller has checked are there. Going through unsigned char
// matters: where char is signed, a byte of 0xFF would widen to 0xFFFFFFFF and swamp the other
// three.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(in[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

// Applies no limits; decode does. A two-byte directory, an empty token and no arguments make 4 + 4
// + 8 + 2 = 18 bytes.
std::string encode(const Message& message) {
    std::vector<const std::string*> strings{&message.hand_over.working_directory, &message.activation_token};
    for (auto& argument : message.hand_over.arguments) strings.push_back(&argument);
    std::string out(magic, sizeof magic);
    put_u32(out, std::uint32_t(strings.size()));
    for (auto* s : strings) put_u32(out, std::uint32_t(s->size()));
    for (auto* s : strings) out += *s;
    return out;
}

Decoded decode(std::string_view bytes, Message& out) {
    // Compares only what has arrived, so a wrong first byte is refused at once, while no bytes at
    // all pass here and count as incomplete.
    std::size_t known = std::min(bytes.size(), sizeof magic);
    if (bytes.substr(0, known) != std::string_view(magic, known)) return Decoded::malformed;
    if (bytes.size() > max_message_bytes) return Decoded::malformed;
    if (bytes.size() < 8) return Decoded::incomplete;
    std::size_t count = get_u32(bytes, 4);
    // The directory and the token are always sent, even when empty, hence at least 2 strings.
    if (count < 2 || count > max_arguments + 2) return Decoded::malformed;
    std::size_t header = 8 + 4 * count;
    if (bytes.size() < header) return Decoded::incomplete;
    std::size_t total = header;
    for (std::size_t i = 0; i < count; ++i) {
        total += get_u32(bytes, 8 + 4 * i);
        // Checked after each length, so a message that announces too much is refused before its
        // strings arrive.
        if (total > max_message_bytes) return Decoded::malformed;
    }
    if (bytes.size() < total) return Decoded::incomplete;
    if (bytes.size() > total) return Decoded::malformed;
    std::vector<std::string> strings;
    std::size_t at = header;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = get_u32(bytes, 8 + 4 * i);
        auto s = bytes.substr(at, length);
        if (s.find('\0') != std::string_view::npos) return Decoded::malformed;
        strings.emplace_back(s);
        at += length;
    }
    // Reached only once each string has passed, so a malformed message leaves `out` untouched.
    out.hand_over.working_directory = std::move(strings[0]);
    out.activation_token = std::move(strings[1]);
    out.hand_over.arguments.assign(std::make_move_iterator(strings.begin() + 2), std::make_move_iterator(strings.end()));
    return Decoded::complete;
}

std::optional<std::string> ending(InstanceRole role) {
    switch (role) {
        case InstanceRole::primary: return std::nullopt;
        case InstanceRole::handed_over: return std::string();
        case InstanceRole::unclaimed: break;
    }
    // The bound is told in whole seconds: 10'000 ms gives "10 s".
    return "another instance is running but did not take this launch within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
           " s: its window was not brought forward";
}

}  // namespace shell::platform::hand_over
