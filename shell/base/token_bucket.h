// A rate limit: up to `burst` events at once, then `per_second` on average. Not synchronised: its
// owner guards it.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace shell {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double burst, double per_second) : burst_(burst), per_second_(per_second), tokens_(burst) {}

    // Takes one event's token at `now`: false, and nothing taken, when the limit is reached.
    bool take(Clock::time_point now) {
        if (last_ && now > *last_) {
            std::chrono::duration<double> passed = now - *last_;
            tokens_ = std::min(burst_, tokens_ + passed.count() * per_second_);
        }
        if (!last_ || now > *last_) last_ = now;
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }

private:
    double burst_;
    double per_second_;
    double tokens_;
    std::optional<Clock::time_point> last_;
};

}  // namespace shell
