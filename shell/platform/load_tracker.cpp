/*
 * Tracks a view's page load through its request, start, commit and end, using started_ to tell a
 * substitute page's events from those of a real load.
 */
#include "shell/platform/load_tracker.h"

namespace shell::platform {

void LoadTracker::load_requested() {
    loading_ = true;
    scripts_wanted_ = true;
    requested_.reset();
}

void LoadTracker::substitute_requested(const SubstitutePage& page) {
    scripts_wanted_ = false;
    stands_in_for_ = page.in_place_of;
    requested_ = page;
    substitute_in_report_ = true;
}

bool LoadTracker::load_started(std::optional<std::string_view> address) {
    if (starts_substitute(address)) {
        started_ = std::move(requested_);
        // A moved-from optional still holds a value, so without this the request would stay
        // pending.
        requested_.reset();
        return true;
    }
    started_.reset();
    loading_ = true;
    scripts_wanted_ = true;
    return false;
}

void LoadTracker::load_committed() {
    // Waits for the commit because a load cancelled before it leaves the substitute showing.
    if (!started_) stands_in_for_.reset();
}

void LoadTracker::load_finished() {
    if (!started_) loading_ = false;
}

void LoadTracker::load_failed() {
    loading_ = false;
    // Cleared before the failure is reported, so failure_reported() finds it true only if
    // substitute_requested() ran in between.
    substitute_in_report_ = false;
}

bool LoadTracker::failure_reported(LoadFailureKind kind) {
    if (substitute_in_report_) return true;
    if (kind != LoadFailureKind::cancelled) stands_in_for_.reset();  // the error page replaces it
    return false;
}

std::optional<std::string> LoadTracker::substituted_url() const { return stands_in_for_; }

}  // namespace shell::platform
