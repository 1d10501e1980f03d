// The running-instance claim on Linux: flock(2) on a lock file in a private per-user folder, a
// Unix socket beside it that the main loop watches, and a length-framed hand-over.
//
// The folder is $XDG_RUNTIME_DIR/<app identifier>, or <temporary directory>/<app identifier>-<uid>
// when XDG_RUNTIME_DIR is unset or unusable; it must be a real directory owned by this user with
// no group or world access. In it, "instance.lock" decides who runs (the kernel frees the lock
// with its process) and "instance.sock" receives hand-overs from later launches of the same user.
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

#include "shell/platform/hand_over.h"
#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class InstanceClaim {
public:
    InstanceClaim();
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    // primary: this process holds the claim and listens. handed_over: a running instance
    // acknowledged `own`. unclaimed: an instance holds the claim but could not be reached, or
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

// The pieces of the claim, exposed for tests.
namespace instance {

// A second launch has this long, end to end, to hand over; a receiver gives a sender as long.
inline constexpr std::chrono::milliseconds hand_over_bound{10'000};
// Connecting is retried this long while the claim's holder is still setting up its receiver.
inline constexpr std::chrono::milliseconds connect_bound{5'000};
// The framing is the backends' shared one (shell/platform/hand_over.h).
using hand_over::max_arguments;
using hand_over::max_message_bytes;
using hand_over::Message;
using hand_over::encode;
using hand_over::Decoded;
using hand_over::decode;

// The private folder for `app_identifier`, created when missing, and checked.
Result<std::filesystem::path> folder_for(const std::string& app_identifier);

// Whether a folder may hold the claim: a directory (not a symlink), owned by `uid`, without
// group or world access.
Status check_private_folder(const std::filesystem::path& folder, uid_t uid);

// Whether the process at the other end of a connected Unix socket runs as `uid`.
bool peer_is(int socket_fd, uid_t uid);

}  // namespace instance

}  // namespace shell::platform::gtk
