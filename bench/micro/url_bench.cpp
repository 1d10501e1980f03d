// URL parsing throughput on the addresses the shell sees: back-office pages, payment and
// database providers, and the mail and telephone links the opener hands out.
// items_per_second of BM_UrlParse is the `url_parse_per_s` figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/url/url.h"

namespace {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. BM_UrlParse and BM_UrlHref both call this before their timed loops, which keeps
// building the strings out of the figures.
const std::vector<std::string>& addresses() {
    static const std::vector<std::string> list = {
        "https://admin.velko.app/admin",
        "https://admin.velko.app/admin/orders?page=2#top",
        "https://admin.velko.app/admin/orders/18734/edit?tab=shipping&return=%2Fadmin%2Forders",
        "https://admin.velko.app/admin/products?q=linen%20shirt&sort=-updated_at&per_page=50",
        "https://admin.velko.app/assets/app-3f9c2a.js",
        "https://checkout.stripe.com/c/pay/cs_live_a1B2c3D4e5F6g7H8i9J0kLmNoPqRsTuVwXyZ#fidkdWxOYHwnPyd1blpxYHZxWjA0",
        "https://dashboard.stripe.com/payments/pi_3OaBcD2eZvKYlo2C1x8yZ9aB",
        "https://abc.supabase.co/rest/v1/orders?select=id,total,customer(name,email)&status=eq.paid&limit=25",
        "https://abc.supabase.co/auth/v1/token?grant_type=refresh_token",
        "wss://abc.supabase.co/realtime/v1/websocket?apikey=eyWuuKaoJkTMEjF1JxO8&vsn=1.0.0",
        "mailto:support@velko.app?subject=Order%2018734&body=Hello",
        "mailto:Jo%C3%ABl.Dupont@example.fr",
        "tel:+33-1-23-45-67-89",
        "https://www.google.com/maps/search/?api=1&query=48.8584,2.2945",
        "https://bücher.example/katalog/übersicht",
        "http://127.0.0.1:1420/",
        "about:blank",
        "velko://open/orders/18734",
    };
    return list;
}

void BM_UrlParse(benchmark::State& state) {
    const auto& list = addresses();
    for (auto _ : state) {
        // One iteration is a pass over all 18 addresses, so the time reported per iteration covers
        // 18 parses, not one.
        for (const auto& address : list) {
            auto url = shell::url::parse(address);
            benchmark::DoNotOptimize(url);
        }
    }
    // Counts single addresses rather than passes: 1000 iterations give 18000 items, which makes
    // items_per_second a rate per URL.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_UrlParse);

// Relative references against the current back-office page, as links in the page resolve.
void BM_UrlParseRelative(benchmark::State& state) {
    auto base = shell::url::parse("https://admin.velko.app/admin/orders/18734?tab=items");
    // The loop dereferences the base, so a failed parse has to leave here; SkipWithError only
    // marks the run as failed and does not return from the function.
    if (!base.ok()) {
        state.SkipWithError("base does not parse");
        return;
    }
    // The references keep different amounts of the base: "../customers/42" resolves to
    // /admin/customers/42, "?tab=shipping" keeps the path, "#notes" keeps path and query, and the
    // "//" form keeps only the scheme.
    const std::vector<std::string> relatives = {"../customers/42", "?tab=shipping", "#notes", "/admin/logout",
                                                "invoice.pdf", "//cdn.velko.app/img/logo.svg"};
    for (auto _ : state) {
        for (const auto& r : relatives) {
            auto url = shell::url::parse(r, &*base);
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * relatives.size()));
}
BENCHMARK(BM_UrlParseRelative);

void BM_UrlHref(benchmark::State& state) {
    std::vector<shell::url::Url> urls;
    for (const auto& address : addresses()) {
        auto url = shell::url::parse(address);
        // Addresses that fail to parse are left out; the item count below uses urls.size(), so it
        // still matches what the loop serialises.
        if (url.ok()) urls.push_back(std::move(*url));
    }
    for (auto _ : state) {
        for (const auto& url : urls) benchmark::DoNotOptimize(url.href());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_UrlHref);

}  // namespace
