/*
 * Rewrites a mailto URL so that its query holds only known mail fields, and returns any other URL
 * unchanged. The query is split at '&'; each name is percent-decoded, lowered and looked up in a
 * fixed list, then written back in its plain spelling. Values stay encoded as they came, except
 * that '?' and ';' are escaped too.
 */
#include "shell/facilities/mail_address.h"

#include <array>
#include <optional>

namespace shell::facilities {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `prefix` must already be in lower case, as only `text` is lowered.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The field's name percent-decoded once and in lower case; nullopt when a '%' starts no escape.
std::optional<std::string> decoded_name(std::string_view name) {
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            decoded += lower(name[i]);
            continue;
        }
        // Both digits must lie inside the name. "%53ubject" gives 5 * 16 + 3 = 83, 'S', and so
        // "subject".
        int high = i + 2 < name.size() ? hex_value(name[i + 1]) : -1;
        int low = high >= 0 ? hex_value(name[i + 2]) : -1;
        if (low < 0) return std::nullopt;
        decoded += lower(char(high * 16 + low));
        i += 2;
    }
    return decoded;
}

constexpr std::array<std::string_view, 6> mail_fields = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};

// The view returned points into mail_fields, not into the local decoded copy, so it stays valid.
std::optional<std::string_view> mail_field(std::string_view name) {
    auto decoded = decoded_name(name);
    if (!decoded) return std::nullopt;
    for (auto field : mail_fields)
        if (*decoded == field) return field;
    return std::nullopt;
}

// `value` with the characters where some mail programs split fields percent-encoded.
std::string unsplittable(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '?') out += "%3F";
        else if (c == ';') out += "%3B";
        else out += c;
    }
    return out;
}

}  // namespace

std::string with_mail_fields_only(std::string_view url) {
    if (!starts_with_ignoring_case(url, "mailto:")) return std::string(url);
    // The fragment goes first, so a '?' after '#' is not taken for the start of the query.
    url = url.substr(0, url.find('#'));
    auto query = url.find('?');
    if (query == std::string_view::npos) return std::string(url);
    std::string kept(url.substr(0, query));
    // Changes to '&' only once a field is kept: "mailto:a?x=1&Subject=Hi" becomes
    // "mailto:a?subject=Hi", and with no field kept there is no '?' at all.
    char separator = '?';
    for (std::size_t start = query + 1; start <= url.size();) {
        auto end = url.find('&', start);
        if (end == std::string_view::npos) end = url.size();
        auto field = url.substr(start, end - start);
        auto equals = field.find('=');
        // Without a '=', the whole field is the name and is kept without a value.
        if (auto name = mail_field(field.substr(0, equals))) {
            kept += separator;
            kept += *name;
            if (equals != std::string_view::npos) kept += "=" + unsplittable(field.substr(equals + 1));
            separator = '&';
        }
        start = end + 1;
    }
    return kept;
}

}  // namespace shell::facilities
