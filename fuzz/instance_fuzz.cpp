// The hand-over's framing, as the running instance reads it from any process of its user: any
// bytes must be judged incomplete, complete or malformed without a crash; a complete message
// must be exactly the encoding of what was decoded, and none of its strict prefixes complete.
// The same bytes, cut into strings, must also encode to a message that decodes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/platform/gtk/instance.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shell::platform::gtk::instance;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    Message message;
    auto decoded = decode(bytes, message);
    if (decoded == Decoded::complete) {
        check(encode(message) == bytes);
        for (std::size_t cut : {std::size_t(0), bytes.size() / 2, bytes.size() - 1}) {
            Message ignored;
            check(decode(bytes.substr(0, cut), ignored) == Decoded::incomplete);
        }
    }

    // Strings separated by NUL (which a string may not hold): directory, token, arguments.
    Message built;
    std::size_t index = 0;
    for (std::size_t start = 0; start <= bytes.size() && index < 2 + 64; ++index) {
        auto end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string part(bytes.substr(start, end - start));
        if (index == 0) built.hand_over.working_directory = part;
        else if (index == 1) built.activation_token = part;
        else built.hand_over.arguments.push_back(part);
        start = end + 1;
    }
    auto encoded = encode(built);
    Message back;
    check(decode(encoded, back) == Decoded::complete);
    check(back.hand_over.working_directory == built.hand_over.working_directory);
    check(back.activation_token == built.activation_token);
    check(back.hand_over.arguments == built.hand_over.arguments);
    return 0;
}
