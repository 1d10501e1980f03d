// url-inspect: parses URLs from standard input and prints the URL API's view of each as one
// JSON object per line, or {"failure": true}.
//   url-inspect            each line is `input` or `input<TAB>base` (raw bytes)
//   url-inspect --json     each line is a JSON array ["input"] or ["input", "base"]
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "shell/base/json.h"

#include "shell/url/url.h"

namespace {

shell::Json describe(std::string_view input, const std::optional<std::string>& base_text) {
    const shell::Json failure = {{"failure", true}};
    std::optional<shell::url::Url> base;
    if (base_text) {
        auto parsed_base = shell::url::parse(*base_text);
        if (!parsed_base.ok()) return failure;
        base = std::move(*parsed_base);
    }
    auto url = shell::url::parse(input, base ? &*base : nullptr);
    if (!url.ok()) return failure;
    return {
        {"href", url->href()},         {"protocol", url->protocol()},   {"username", url->username},
        {"password", url->password},   {"host", url->host_and_port()},  {"hostname", url->hostname()},
        {"port", url->port_string()},  {"pathname", url->pathname()},   {"search", url->search()},
        {"hash", url->hash()},         {"origin", url->origin()},
    };
}

}  // namespace

int main(int argc, char** argv) {
    const bool json_mode = argc > 1 && std::strcmp(argv[1], "--json") == 0;
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string input;
        std::optional<std::string> base;
        if (json_mode) {
            auto read = shell::Json::parse(line);
            const shell::Json parsed = read ? std::move(*read) : shell::Json();
            if (!parsed.is_array() || parsed.empty() || parsed.size() > 2 || !parsed[0].is_string() ||
                (parsed.size() == 2 && !parsed[1].is_string() && !parsed[1].is_null())) {
                std::cout << R"({"error":"expected [input] or [input, base]"})" << '\n';
                continue;
            }
            input = parsed[0].get<std::string>();
            if (parsed.size() == 2 && parsed[1].is_string()) base = parsed[1].get<std::string>();
        } else {
            const auto tab = line.find('\t');
            input = line.substr(0, tab);
            if (tab != std::string::npos) base = line.substr(tab + 1);
        }
        std::cout << describe(input, base).dump() << '\n';
    }
    std::cout.flush();
    return 0;
}
