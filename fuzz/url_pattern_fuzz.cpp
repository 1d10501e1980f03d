// The URL Pattern constructor string (the grant's remote URLs come as such strings): any string,
// with or without a base URL, must build a pattern or give an error, never a crash or a hang
// (matching is bounded), and a built pattern must match URLs without a crash.
//
// Input layout: byte 0 holds the options (bit 0: ignoreCase, bit 1: a base URL follows the
// pattern after a '\n'); then the pattern, then the base URL; the last line is also a URL to test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/url/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using shell::url::UrlPattern;
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    shell::url::UrlPatternOptions options{(data[0] & 1) != 0};
    std::string_view pattern = input;
    std::optional<std::string_view> base;
    if (auto newline = input.find('\n'); (data[0] & 2) && newline != std::string_view::npos) {
        pattern = input.substr(0, newline);
        base = input.substr(newline + 1);
    }
    auto built = UrlPattern::parse(pattern, base, options);
    if (!built) {
        if (built.error().message.empty()) std::abort();
        return 0;
    }
    auto last = input.substr(input.rfind('\n') == std::string_view::npos ? 0 : input.rfind('\n') + 1);
    for (std::string_view url : {std::string_view("https://admin.velko.app/orders/1?x=2#top"),
                                 std::string_view("app://app.localhost/index.html"), last, pattern}) {
        (void)built->test(url);
        (void)built->exec(url);
    }
    // The normalised components build a pattern again.
    shell::url::UrlPatternInit init{built->protocol(), built->username(), built->password(), built->hostname(),
                                    built->port(),     built->pathname(), built->search(),   built->hash(), {}};
    auto again = UrlPattern::from_init(init, options);
    (void)again;
    return 0;
}
