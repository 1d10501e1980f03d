// The page bridge's per-call decisions.
//   BM_AclResolve          one resolve against Velko's grant, over a mix of calls: the back
//                          office, a subdomain, the local page, and refusals (a foreign site,
//                          an ungranted command). Its median real_time is `acl_resolve_ns`.
//   BM_NavigationDecision  velko::NavigationPolicy on a parsed URL, over the hosts the window
//                          keeps. Its median real_time is `nav_decision_ns`.
//   BM_DecodeCall          a typical call message decoded, key checked (for reference).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/bridge/bridge.h"
#include "shell/bridge/grant.h"
#include "shell/bridge/message.h"
#include "shell/app/app.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"

namespace {

struct ResolveCall {
    std::string command;
    std::string window;
    bool local;
    shell::url::Url document;
};

void BM_AclResolve(benchmark::State& state) {
    auto grant = shell::bridge::Grant::build({velko::page_capability()});
    if (!grant) {
        state.SkipWithError(grant.error().message.c_str());
        return;
    }
    auto url = [](const char* text) { return *shell::url::parse(text); };
    const std::vector<ResolveCall> calls = {
        {"plugin:app|version", "main", false, url("https://admin.velko.app/admin/orders?page=2")},
        {"plugin:notification|notify", "main", false, url("https://admin.velko.app/admin")},
        {"plugin:window|show", "main", false, url("https://x.velko.app/")},
        {"plugin:opener|open_url", "main", true, url("app://app.localhost/index.html")},
        {"plugin:window|show", "main", false, url("https://checkout.stripe.com/c/pay")},
        {"plugin:window|hide", "main", false, url("https://admin.velko.app/admin")},
    };
    std::size_t i = 0, allowed = 0;
    for (auto _ : state) {
        const auto& call = calls[i];
        auto resolution =
            grant->resolve(call.command, call.window, call.window, shell::bridge::Origin{call.local, &call.document});
        allowed += resolution.has_value();
        benchmark::DoNotOptimize(resolution);
        if (++i == calls.size()) i = 0;
    }
    state.counters["allowed_share"] = double(allowed) / double(state.iterations());
}
BENCHMARK(BM_AclResolve);

void BM_NavigationDecision(benchmark::State& state) {
    shell::App app(std::make_unique<shell::platform::headless::HeadlessPlatform>());
    auto manifest = velko::build_manifest();
    velko::NavigationPolicy policy(app, *manifest);
    std::vector<shell::url::Url> urls;
    for (const char* text : {"https://admin.velko.app/admin/orders?page=2", "https://x.velko.app/",
                             "https://checkout.stripe.com/c/pay/cs_live_a1B2c3", "https://abc.supabase.co/auth/v1/token",
                             "https://velko.app/"})
        urls.push_back(*shell::url::parse(text));
    std::size_t i = 0;
    for (auto _ : state) {
        bool proceeds = policy(urls[i]);
        benchmark::DoNotOptimize(proceeds);
        if (++i == urls.size()) i = 0;
    }
}
BENCHMARK(BM_NavigationDecision);

void BM_DecodeCall(benchmark::State& state) {
    const std::string key = "0123456789abcdefABCD";
    const std::string body = R"({"key":")" + key + R"(","cmd":"plugin:notification|notify","args":{"options":)"
                             R"({"title":"Order 18734 paid","body":"Linen shirt x2, 89.00 EUR"}}})";
    for (auto _ : state) {
        auto call = shell::bridge::decode_call(body, key);
        benchmark::DoNotOptimize(call);
    }
}
BENCHMARK(BM_DecodeCall);

}  // namespace

namespace {

// A whole granted call on the calling thread, as a worker runs it: decode, key, grant, the
// facility, the answer.
void BM_BridgeCall(benchmark::State& state) {
    auto owned = std::make_unique<shell::platform::headless::HeadlessPlatform>();
    shell::App app(std::move(owned));
    auto manifest = velko::build_manifest();
    if (auto built = app.build(velko::shell_manifest(*manifest)); !built) {
        state.SkipWithError(built.error().message.c_str());
        return;
    }
    const shell::platform::CallSource source{"main", "main", "https://admin.velko.app/admin/orders?page=2", true};
    const std::string body = R"({"key":")" + app.invoke_key() + R"(","cmd":"plugin:app|version","args":{}})";
    for (auto _ : state) {
        auto answer = app.bridge().process_call(source, body);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_BridgeCall);

}  // namespace
