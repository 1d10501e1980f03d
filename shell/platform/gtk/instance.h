// The running-instance claim on Linux: flock(2) on a lock file in a private per-user folder, a
// Unix socket beside it that the main loop watches, and a length-framed hand-over
// (instance_socket.h). A claim the launcher took before loading the application is adopted.
//
// The folder is $XDG_RUNTIME_DIR/<app identifier>, or <temporary directory>/<app identifier>-<uid>
// when XDG_RUNTIME_DIR is unset or unusable; it must be a real directory owned by this user with
// no group or world access, and where the name is taken by anything else the next of the same
// name with "-1", "-2"... is taken (instance_socket.h). In it, "instance.lock" decides who runs
// (the kernel frees the lock with its process) and "instance.sock" receives hand-overs from later
// launches of the same user. A start that fails (shell::fatal) while it holds the claim removes
// both, and the folder.
//
// Threads: claim() and release() on the main thread; the hand-over callback runs on the main
// thread, from the default GLib main context, between other events of the loop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/platform/gtk/instance_socket.h"
#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class InstanceClaim {
public:
    InstanceClaim();
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    // primary: this process holds the claim and listens. handed_over: a running instance
    // acknowledged `own`. unclaimed: a live instance holds the claim but could not be reached, or
    // did not acknowledge within the bound. Errors: the folder or the lock cannot be used.
    Result<InstanceRole> claim(const std::string& app_identifier, const HandOver& own,
                               std::function<void(HandOver)> on_hand_over);
    // Closes and removes the receiver, then gives up the lock. Safe to call more than once.
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Gives a launcher's activation token (an XDG activation token or a startup notification id) to
// every toplevel window, so that the next show or focus may bring it to the front.
void pass_activation_token(const std::string& token);


}  // namespace shell::platform::gtk
