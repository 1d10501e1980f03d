#include "shell/url/glob.h"

#include <array>
#include <cstring>

#include "shell/os/os.h"

namespace shell::url {

Result<Glob> Glob::parse(std::string_view pattern) {
    if (pattern.find('\0') != std::string_view::npos) return make_error("invalid label glob: it contains a NUL byte");
    Glob g;
    g.pattern_ = std::string(pattern);
    g.is_literal_ = true;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (++i == pattern.size())
                return make_error("invalid label glob '" + g.pattern_ + "': it ends with a lone backslash");
            g.literal_.push_back(pattern[i]);
        } else if (c == '*' || c == '?' || c == '[') {
            g.is_literal_ = false;
        } else {
            g.literal_.push_back(c);
        }
    }
    if (!g.is_literal_) g.literal_.clear();
    return g;
}

bool Glob::matches(std::string_view label) const {
    if (is_literal_) return label == literal_;
    // The matcher wants a C string; labels are short, so copy onto the stack when they fit.
    if (label.find('\0') != std::string_view::npos) return false;
    std::array<char, 256> buffer;
    if (label.size() < buffer.size()) {
        std::memcpy(buffer.data(), label.data(), label.size());
        buffer[label.size()] = '\0';
        return os::glob_match(pattern_.c_str(), buffer.data());
    }
    return os::glob_match(pattern_.c_str(), std::string(label).c_str());
}

}  // namespace shell::url
