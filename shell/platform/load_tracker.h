// A window's load state, the one rule for every backend with a web view.
//
// The backend feeds it what its web view reports (a load requested, started, committed, finished,
// failed; a substitute asked for) and asks it what the shared code asks: whether a load of the
// main frame is under way, which address the substitute shown stands in for, and whether the
// documents loaded from now on get the init scripts. It talks to no system.
//
// The rules: a load is under way from its request until it finishes or fails; the substitute's
// own load is not one. A substitute stands in from show_substitute until another document
// replaces it: a load that commits, or the web view's error page after a failure that was not a
// cancellation and that the report did not answer with a new substitute. The init scripts leave
// while a substitute is shown and come back with the next load that starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/platform.h"

namespace shell::platform {

class LoadTracker {
public:
    // The view is asked to load an address (the first one, load_url).
    void load_requested();
    // show_substitute: its own load comes next.
    void substitute_requested(const SubstitutePage& page);
    // The view starts a load of the main frame, at `address` where the backend knows it (else the
    // next load to start after show_substitute is the substitute's). True: it is the substitute's
    // own load, which nothing judges.
    bool load_started(std::optional<std::string_view> address = std::nullopt);
    // Whether a load that starts at `address` is the substitute's (load_started's answer, asked
    // before it, by a backend that judges the other loads first).
    bool starts_substitute(std::optional<std::string_view> address = std::nullopt) const {
        return requested_ && (!address || *address == requested_->document_url);
    }
    // The document of the load that started last replaced the page shown.
    void load_committed();
    // The load that started last ended (after its commit).
    void load_finished();
    // A load failed: call before reporting it to the sink ...
    void load_failed();
    // ... and after: true when the report showed a substitute, which takes the place of the web
    // view's error page (the backend keeps the error page from showing).
    bool failure_reported(LoadFailureKind kind);

    bool loading() const { return loading_; }
    std::optional<std::string> substituted_url() const;
    bool init_scripts_wanted() const { return scripts_wanted_; }
    // The substitute whose load started last, until a load of another document starts: what a
    // backend that serves it from memory answers at its document address. Null when none.
    const SubstitutePage* substitute_loading() const { return started_ ? &*started_ : nullptr; }
    // The substitute asked for whose load has not started: what a backend whose view did not
    // exist yet loads first. Null when none.
    const SubstitutePage* substitute_waiting() const { return requested_ ? &*requested_ : nullptr; }

private:
    bool loading_ = true;  // a window starts by loading its first address
    bool scripts_wanted_ = true;
    std::optional<SubstitutePage> requested_;  // asked for; its load has not started yet
    std::optional<SubstitutePage> started_;    // its load was the last to start
    std::optional<std::string> stands_in_for_;
    bool substitute_in_report_ = false;  // show_substitute came during a failure's report
};

}  // namespace shell::platform
