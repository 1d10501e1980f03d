// json-inspect: parses JSON documents from standard input and prints, one line each, either
// `ok <the value written back>` or `error <the parser's message>`.
// Each document is framed as its length in bytes, a newline, then the bytes themselves, so that
// documents may hold newlines and any bytes at all.
#include <iostream>
#include <iterator>
#include <string>

#include "shell/base/json.h"

int main() {
    std::ios::sync_with_stdio(false);
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    while (at < input.size()) {
        const auto newline = input.find('\n', at);
        if (newline == std::string::npos) break;
        const auto length = std::stoull(input.substr(at, newline - at));
        const std::string_view document = std::string_view(input).substr(newline + 1, length);
        at = newline + 1 + length;
        auto parsed = shell::Json::parse(document);
        if (parsed)
            std::cout << "ok " << parsed->dump() << '\n';
        else
            std::cout << "error " << parsed.error().message << '\n';
    }
    std::cout.flush();
    return 0;
}
