// The platform contract on the in-memory backend, where the test stands for the user and the
// system (the simulate_* members).
#include "tests/contract/platform_contract.h"

#include "shell/platform/headless/headless.h"

namespace contract {
namespace {

using shell::platform::headless::HeadlessPlatform;

struct Headless {
    static constexpr const char* name = "headless";
    static constexpr Capabilities capabilities{};

    std::unique_ptr<Platform> make() { return std::make_unique<HeadlessPlatform>(); }
    bool pump_until(Platform& platform, const std::function<bool()>& done, std::chrono::milliseconds bound) {
        return static_cast<HeadlessPlatform&>(platform).run_until(done, int(bound.count()));
    }
    void request_close(Platform& platform, NativeWindow& window) {
        static_cast<HeadlessPlatform&>(platform).simulate_close_request(window.label());
    }
    void end_load(Platform& platform, NativeWindow& window, bool ok) {
        auto& headless = static_cast<HeadlessPlatform&>(platform);
        if (ok)
            headless.simulate_load_finished(window.label());
        else
            headless.simulate_load_failed(window.label(), LoadFailure{"", LoadFailureKind::other, "not found", false});
    }
    // Another process's platform: claims are shared across the in-memory platforms of a process.
    InstanceRole second_launch(Platform&, const std::string& identifier, const HandOver& own) {
        HeadlessPlatform second;
        auto role = second.claim_instance(identifier, own, [](HandOver) {});
        return role ? *role : InstanceRole::unclaimed;
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Headless, PlatformContract, Headless);

}  // namespace
}  // namespace contract
