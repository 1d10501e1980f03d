#include "shell/facilities/mail_address.h"

namespace shell::facilities {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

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

// A parameter's name as a mail program would compare it: percent-decoded, without surrounding
// white space, in lower case.
std::string comparable_name(std::string_view parameter) {
    std::string_view name = parameter.substr(0, parameter.find('='));
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        int high = 0, low = 0;
        if (name[i] == '%' && i + 2 < name.size() && (high = hex_value(name[i + 1])) >= 0 &&
            (low = hex_value(name[i + 2])) >= 0) {
            decoded += lower(char(high * 16 + low));
            i += 2;
        } else {
            decoded += lower(name[i]);
        }
    }
    auto first = decoded.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return decoded.substr(first, decoded.find_last_not_of(" \t\r\n") - first + 1);
}

bool names_an_attachment(std::string_view parameter) {
    auto name = comparable_name(parameter);
    return name == "attach" || name == "attachment";
}

}  // namespace

std::string without_attachment_parameters(std::string_view url) {
    auto query = url.find('?');
    if (!starts_with_ignoring_case(url, "mailto:") || query == std::string_view::npos) return std::string(url);
    std::string kept(url.substr(0, query));
    bool any_kept = false;
    for (std::size_t start = query + 1;;) {
        auto end = url.find_first_of("?&;", start);
        auto parameter = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!names_an_attachment(parameter)) {
            kept += any_kept ? url[start - 1] : '?';
            kept += parameter;
            any_kept = true;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return kept;
}

}  // namespace shell::facilities
