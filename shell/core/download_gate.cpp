/*
 * Decides each download from two pieces of state: the times of those recently accepted, oldest
 * first, and the time of the last refusal.
 */
#include "shell/core/download_gate.h"

namespace shell {

platform::DownloadVerdict DownloadGate::decide(bool user_action, bool trusted_document, Clock::time_point now) {
    while (!taken_.empty() && now - taken_.front() >= burst_period) taken_.pop_front();
    if ((user_action || trusted_document) && taken_.size() < burst_limit) {
        taken_.push_back(now);
        return platform::DownloadVerdict::accept;
    }
    bool tell = !last_refusal_ || now - *last_refusal_ >= burst_period;
    // Silent refusals update this too, so each one restarts the quiet period.
    last_refusal_ = now;
    return tell ? platform::DownloadVerdict::refuse_and_tell : platform::DownloadVerdict::refuse;
}

}  // namespace shell
