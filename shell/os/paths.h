// Paths and UTF-8 text, alike on every system: std::filesystem reads and writes narrow strings
// in the system's code page on Windows, not as UTF-8, and the shell's text is UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace shell::os {

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace shell::os
