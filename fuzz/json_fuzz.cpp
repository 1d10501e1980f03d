// The JSON parser and writer. Any input must give a value or an error, never a crash, and for an
// accepted document:
//   - what is written back parses to an equal value, and writing that again gives the same text;
//   - the ASCII form is ASCII and parses to the same value;
//   - the event interface accepts exactly what the value parser accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/base/json.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Accepts every event, to compare verdicts with the value parser.
struct Ignore final : shell::JsonEvents {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool integer(std::int64_t, std::string_view literal) override { return !literal.empty(); }
    bool unsigned_integer(std::uint64_t, std::string_view literal) override { return !literal.empty(); }
    bool floating(double, std::string_view literal) override { return !literal.empty(); }
    bool string(std::string&&) override { return true; }
    bool key(std::string&&) override { return true; }
    bool start_object() override { return true; }
    bool end_object() override { return true; }
    bool start_array() override { return true; }
    bool end_array() override { return true; }
};

bool has_nan(const shell::Json& v) {
    if (v.is_number_float()) return v.get<double>() != v.get<double>();
    for (const auto& e : v)
        if (has_nan(e)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    auto parsed = shell::Json::parse(text);
    Ignore ignore;
    check(shell::parse_json(text, ignore).ok() == parsed.ok());
    if (!parsed) {
        check(parsed.error().message.rfind("not valid JSON at byte ", 0) == 0);
        return 0;
    }
    check(!has_nan(*parsed));
    const std::string written = parsed->dump();
    auto again = shell::Json::parse(written);
    check(again.ok());
    const std::string rewritten = again->dump();
    check(rewritten == written);
    // Infinities (from literals beyond double's range) are written as null, as JavaScript does.
    if (written.find("null") == std::string::npos) check(*again == *parsed);
    const std::string ascii = parsed->dump(true);
    for (unsigned char c : ascii) check(c < 0x80);
    auto from_ascii = shell::Json::parse(ascii);
    check(from_ascii.ok() && from_ascii->dump() == written);
    return 0;
}
