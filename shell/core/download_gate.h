// Which downloads a window's page may start: the rule every backend asks through
// EventSink::on_download_started, so that it is the same on each.
//
// A download is taken when the user started it (a click, a key, a context menu's "download
// linked file") or when the document that started it is one the window's download handler
// trusts (for the main window, a document the navigation policy keeps in the window). Either
// way, at most `burst_limit` downloads start in any `burst_period`: a page that starts more at
// once, even from one click, has the rest refused. The first refusal after a quiet period asks
// for the user to be told (DownloadVerdict::refuse_and_tell); the refusals that follow it, until
// the page has been quiet for a period, are silent, so a page cannot flood the desktop with the
// news either.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "shell/platform/platform.h"

namespace shell {

class DownloadGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t burst_limit = 5;
    static constexpr Clock::duration burst_period = std::chrono::seconds(10);

    platform::DownloadVerdict decide(bool user_action, bool trusted_document, Clock::time_point now);

private:
    std::deque<Clock::time_point> taken_;  // the downloads taken within the last period
    std::optional<Clock::time_point> last_refusal_;
};

}  // namespace shell
