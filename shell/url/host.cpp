// Host parsing: domains (through domain to ASCII), IPv4 in all its number forms, IPv6, and
// opaque hosts of non-special URLs.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/url/url.h"
#include "shell/url/url_internal.h"

namespace shell::url {
namespace {

using detail::hex_value;
using detail::is_ascii_digit;
using detail::is_ascii_hex;

// For domains this check runs on the ASCII form, after percent-decoding, so a%2Fb is refused
// because it has become a/b. The list leaves out '%', which lets an opaque host keep its escapes;
// domains add it in the function below.
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// parse_host has already decoded the input once when this runs, so a '%' still present came from
// text such as a%25b or from a malformed escape, and it makes the domain invalid.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Parses one dot-separated IPv4 part; nullopt on failure. Values past 2^32 saturate, which is
// enough since any such value makes the address invalid anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is a failure, which is how parse_ipv4 refuses 1..2.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // The prefix is removed before the digits are read, so a bare 0x has none left and yields 0
    // instead of failing. A lone 0 is too short for either prefix and is read as decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16) {
            if (!is_ascii_hex(c)) return std::nullopt;
            digit = static_cast<unsigned>(hex_value(c));
        } else {
            if (!is_ascii_digit(c)) return std::nullopt;
            digit = c - '0';
            // 8 and 9 pass the digit test but are not octal, so 09 fails here rather than being
            // read as 9.
            if (digit >= radix) return std::nullopt;
        }
        value = value * radix + digit;
        // Clamping after each digit means the next step works on at most 2^40, and 2^40 * 16 + 15
        // cannot wrap 64 bits however long the part is. The clamped value is still above the
        // largest limit in parse_ipv4, 2^32, so it is refused there.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// A true result commits parse_host to IPv4: foo.0x1 ends in a number, so it goes to parse_ipv4 and
// fails on foo instead of being kept as a domain. One trailing dot is ignored; with two, the last
// part is empty and the answer is false.
bool ends_in_a_number(std::string_view input) {
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty()) return false;  // the input was a single "."
    }
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, the last of which fills the bytes the others leave free. For
// 192.168.257 the last part covers two bytes, so the sum is 192 * 2^24 + 168 * 2^16 + 257 and the
// host serializes as 192.168.1.1.
Result<Host> parse_ipv4(std::string_view input) {
    std::uint64_t numbers[4];
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part =
            input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The count is tested before the store below, so a fifth part fails instead of writing
        // past the end of numbers.
        if (count == 4) return make_error("invalid IPv4 address");
        const auto n = parse_ipv4_number(part);
        if (!n) return make_error("invalid IPv4 address");
        numbers[count++] = *n;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return make_error("invalid IPv4 address");
    // The limit is 256 to the power of the bytes left over: 2^32 for a single part, 65536 for the
    // third of three, 256 for the fourth of four.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return make_error("invalid IPv4 address");
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    Host host;
    host.type = HostType::ipv4;
    host.ipv4 = static_cast<std::uint32_t>(ipv4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        host.serialized += std::to_string((host.ipv4 >> shift) & 0xFF);
        if (shift > 0) host.serialized.push_back('.');
    }
    return host;
}

// Expects the text between the brackets. piece is the index of the next 16-bit group to fill, and
// compress is the index just after the zero group that "::" stands for, or -1 while none has been
// seen. The groups are first stored side by side and moved to their final places once the count is
// known.
Result<Host> parse_ipv6(std::string_view input) {
    std::uint16_t address[8] = {};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
    const auto fail = [] { return make_error("invalid IPv6 address"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
        // The "::" itself uses up one group, which stays zero, so it stands for at least one zero
        // group.
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return fail();
        if (at(p) == ':') {
            // A second "::" would leave the split of the zeros between the two ambiguous.
            if (compress != -1) return fail();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Stops after four digits, so the value fits 16 bits. A fifth digit is then neither ':'
        // nor the end and fails below.
        while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail();
            // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them
            // again as decimal. The tail fills two groups, hence the limit of 6 on piece.
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return fail();
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return fail();
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return fail();
                while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
                    const int number = at(p) - '0';
                    // A number that starts with 0 may have no further digit, so 0 passes and 01
                    // fails.
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return fail();
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return fail();
                    ++p;
                }
                // Two decimal numbers share a group: for 1.2 it holds 1 and then 1 * 0x100 + 2 =
                // 0x0102. piece moves on after the second and fourth numbers.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail();
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single ':' at the end promises a group that is not there. In "1::" the next
            // character is another ':', so this passes and the loop handles the compression.
            if (at(p) == -1) return fail();
        } else if (at(p) != -1) {
            return fail();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail();
    }

    Host host;
    host.type = HostType::ipv6;
    std::copy(std::begin(address), std::end(address), host.ipv6);
    // The first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        // The strict comparison keeps the earlier of two equal runs, and starting best_len at 1
        // leaves a lone zero group written as 0.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string& out = host.serialized;
    out.reserve(41);
    out.push_back('[');
    static constexpr char kHexLower[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // Past the first group, the previous one has already written a ':', so one more
            // completes the "::".
            out.append(i == 0 ? "::" : ":");
            i += best_len - 1;
            continue;
        }
        const unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 0xF;
            // Skips leading zeros but keeps the last digit, so 0x00a0 gives a0 and 0 gives 0.
            if (d != 0 || started || shift == 0) {
                out.push_back(kHexLower[d]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return host;
}

Result<Host> parse_opaque_host(std::string_view input) {
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return make_error("invalid host");
    Host host;
    host.type = input.empty() ? HostType::empty : HostType::opaque;
    percent_encode_append(host.serialized, input, EncodeSet::c0_control);
    return host;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    try {
        bool ascii = true;
        for (char c : domain) ascii &= static_cast<unsigned char>(c) < 0x80;
        if (ascii && !be_strict) {
            // ToASCII leaves an ASCII domain as it is apart from lower-casing.
            std::string out(domain);
            for (char& c : out) c = detail::ascii_lower(c);
            if (out.empty()) return make_error("invalid domain: empty");
            return out;
        }
        auto result = detail::idna_to_ascii(domain, be_strict);
        // A non-empty domain can still come back as an empty string, so the result is tested
        // rather than the input.
        if (result.ok() && result->empty()) return make_error("invalid domain: empty");
        return result;
    } catch (const std::exception&) {
        return make_error("invalid domain: out of memory");
    }
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
    try {
        // Brackets are looked at before is_opaque, so special and non-special URLs share the IPv6
        // parser.
        if (!input.empty() && input.front() == '[') {
            if (input.size() < 2 || input.back() != ']') return make_error("invalid IPv6 address");
            return parse_ipv6(input.substr(1, input.size() - 2));
        }
        if (is_opaque) return parse_opaque_host(input);
        if (input.empty()) return make_error("empty host");
        const bool has_escape = input.find('%') != std::string_view::npos;
        // The decoded string is a temporary that lives until the end of this full expression, long
        // enough for the call that views it. Storing the view in a variable first would leave it
        // dangling.
        auto ascii = domain_to_ascii(has_escape ? std::string_view(percent_decode(input)) : input, false);
        if (!ascii.ok()) return ascii.error();
        for (char c : *ascii)
            if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return make_error("invalid host");
        if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
        Host host;
        host.type = HostType::domain;
        host.serialized = std::move(*ascii);
        return host;
    } catch (const std::exception&) {
        return make_error("invalid host: out of memory");
    }
}

// The port state compares against this to drop a port that says nothing new. file is special yet
// has no default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

}  // namespace shell::url
