// The grant's per-call checks: the two remote URL patterns against the calling page's parsed
// URL, and the window-label glob.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/url/glob.h"
#include "shell/url/url.h"
#include "shell/url/url_pattern.h"

namespace {

using shell::url::UrlPattern;

constexpr const char* kBackOfficeUrl = "https://admin.velko.app/orders/2024/05?tab=open&sort=date#summary";

// Unwraps a set-up result, or prints its message and aborts, which ends the entire benchmark
// program and not just one benchmark. The Result is taken by value so that its content can be
// moved out.
template <class T>
T must(shell::Result<T> r) {
    if (!r) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", r.error().message.c_str());
        std::abort();
    }
    return std::move(r).value();
}

// Both parses happen before the loop, so the time is that of test() plus the comparison with the
// expected answer.
void run_pattern(benchmark::State& state, const char* pattern, const char* url_text, bool expected) {
    const UrlPattern p = must(UrlPattern::parse(pattern));
    const shell::url::Url url = must(shell::url::parse(url_text));
    for (auto _ : state) {
        bool matched = p.test(url);
        benchmark::DoNotOptimize(matched);
        if (matched != expected) state.SkipWithError("unexpected match result");
    }
}

void BM_UrlPatternBackOfficeHost(benchmark::State& state) {
    run_pattern(state, "https://admin.velko.app/*", kBackOfficeUrl, true);
}
BENCHMARK(BM_UrlPatternBackOfficeHost);

void BM_UrlPatternAnySubdomain(benchmark::State& state) {
    run_pattern(state, "https://*.velko.app/*", kBackOfficeUrl, true);
}
BENCHMARK(BM_UrlPatternAnySubdomain);

void BM_UrlPatternRefusedForeignPage(benchmark::State& state) {
    // Scheme and path fit the pattern, so the refusal rests on the host, which does not end in
    // .velko.app.
    run_pattern(state, "https://*.velko.app/*", "https://checkout.stripe.com/pay/cs_test_a1b2c3", false);
}
BENCHMARK(BM_UrlPatternRefusedForeignPage);

// A pattern that needs the backtracking matcher (named segments), for comparison.
void BM_UrlPatternNamedSegments(benchmark::State& state) {
    // Here :sub takes "admin", :section takes "orders", and the final "*" the remaining "2024/05".
    run_pattern(state, "https://:sub.velko.app/:section/*", kBackOfficeUrl, true);
}
BENCHMARK(BM_UrlPatternNamedSegments);

// The address goes to test() as text, so turning it into a URL is timed on each iteration, while
// the pattern is parsed once beforehand.
void BM_UrlPatternParseAndTestString(benchmark::State& state) {
    const UrlPattern p = must(UrlPattern::parse("https://admin.velko.app/*"));
    for (auto _ : state) benchmark::DoNotOptimize(p.test(kBackOfficeUrl));
}
BENCHMARK(BM_UrlPatternParseAndTestString);

void BM_GlobWindowLabel(benchmark::State& state) {
    // The glob has no wildcard, so this times a literal match; the label string is made once,
    // outside the loop.
    const auto glob = must(shell::url::Glob::parse("main"));
    const std::string label = "main";
    for (auto _ : state) benchmark::DoNotOptimize(glob.matches(label));
}
BENCHMARK(BM_GlobWindowLabel);

}  // namespace
