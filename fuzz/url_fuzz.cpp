// Fuzzes the URL parser: any byte string must parse or fail without crashing, and a parsed URL's
// serialisation must parse back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "shell/url/url.h"

namespace {

void check_fixed_point(const shell::url::Url& url) {
    const std::string href = url.href();
    auto again = shell::url::parse(href);
    if (!again.ok()) {
        std::fprintf(stderr, "href %s does not parse: %s\n", href.c_str(), again.error().message.c_str());
        std::abort();
    }
    if (again->href() != href) {
        std::fprintf(stderr, "href %s parses to %s\n", href.c_str(), again->href().c_str());
        std::abort();
    }
    // Exercise every getter.
    (void)url.protocol(), (void)url.host_and_port(), (void)url.hostname(), (void)url.port_string();
    (void)url.pathname(), (void)url.search(), (void)url.hash(), (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    auto url = shell::url::parse(input);
    if (url.ok()) check_fixed_point(*url);

    // The same bytes as a relative reference against fixed bases, and split into input and base.
    static const auto https_base = shell::url::parse("https://user:pw@admin.velko.app:8443/admin/orders/1?page=2#top");
    static const auto file_base = shell::url::parse("file:///C:/dir/file.txt");
    static const auto opaque_base = shell::url::parse("mailto:ops@velko.app");
    for (const auto* base : {&https_base, &file_base, &opaque_base}) {
        auto relative = shell::url::parse(input, &base->value());
        if (relative.ok()) check_fixed_point(*relative);
    }
    if (const auto split = input.find('\n'); split != std::string_view::npos) {
        auto base = shell::url::parse(input.substr(split + 1));
        if (base.ok()) {
            auto relative = shell::url::parse(input.substr(0, split), &*base);
            if (relative.ok()) check_fixed_point(*relative);
        }
    }

    auto host = shell::url::parse_host(input, false);
    auto opaque_host = shell::url::parse_host(input, true);
    (void)host;
    (void)opaque_host;
    return 0;
}
