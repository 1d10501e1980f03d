/*
 * Converts between binary data and Z85 text, block by block, treating 4 bytes as one big-endian
 * number written as 5 base-85 digits. Both directions share one alphabet, from which the decoding
 * table is computed at compile time. Input of the wrong length is refused before any work.
 */
#include "shell/base/z85.h"

#include <array>
#include <cstdint>

namespace shell {
namespace {

constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Characters outside the alphabet keep -1, which z85_decode takes as a refusal.
constexpr std::array<int, 256> make_decoder() {
    std::array<int, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = int(i);
    return table;
}
constexpr auto decoder = make_decoder();

}  // namespace

std::optional<std::string> z85_encode(std::string_view data) {
    if (data.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(data.size() / 4 * 5);
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < 4; ++j) value = value * 256 + static_cast<unsigned char>(data[i + j]);
        char block[5];
        // Division yields the lowest digit first, so the block is filled from its end.
        for (int j = 4; j >= 0; --j) {
            block[j] = alphabet[value % 85];
            value /= 85;
        }
        out.append(block, 5);
    }
    return out;
}

std::optional<std::string> z85_decode(std::string_view text) {
    if (text.size() % 5 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 5 * 4);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        // 64 bits wide because five digits can reach 85^5 - 1 = 4437053124, more than 32 bits
        // hold; such blocks are refused below.
        std::uint64_t value = 0;
        for (std::size_t j = 0; j < 5; ++j) {
            int digit = decoder[static_cast<unsigned char>(text[i + j])];
            if (digit < 0) return std::nullopt;
            value = value * 85 + std::uint64_t(digit);
        }
        if (value > 0xFFFFFFFFull) return std::nullopt;
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((value >> shift) & 0xFF));
    }
    return out;
}

}  // namespace shell
