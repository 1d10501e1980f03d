// The running-instance claim's POSIX half, without GLib: the private folder, the lock, the
// listening socket, and a later launch's hand-over. The GTK backend (instance.h) watches the
// socket in its main loop; the launcher (launcher/) takes the claim before GTK is loaded and
// passes what it holds on to the application in the same process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/platform/hand_over.h"
#include "shell/platform/platform.h"

namespace shell::platform::gtk::instance {

// A second launch has this long, end to end, to hand over; a receiver gives a sender as long.
inline constexpr std::chrono::milliseconds hand_over_bound = hand_over::bound;
// Connecting is retried this long while the claim's holder is still setting up its receiver.
inline constexpr std::chrono::milliseconds connect_bound{5'000};
// The framing is the backends' shared one (shell/platform/hand_over.h).
using hand_over::max_arguments;
using hand_over::max_message_bytes;
using hand_over::Message;
using hand_over::encode;
using hand_over::Decoded;
using hand_over::decode;

inline constexpr char lock_name[] = "instance.lock";
inline constexpr char socket_name[] = "instance.sock";
inline constexpr char ack = 0x06;

// Further names tried after the first, "<name>-1" to "<name>-<max_folder_suffix>".
inline constexpr int max_folder_suffix = 32;

// The private folder for `app_identifier`, created when missing, and checked: under
// $XDG_RUNTIME_DIR when that is private to this user, else under the temporary folder (TMPDIR or
// /tmp) as "<identifier>-<uid>". Where the name is taken by what is not a private directory of
// this user (another user's folder made first, a symlink, a folder open to others), the same name
// with "-1", "-2"... is tried: every launch of the user walks the same names and stops at the
// same folder, and no other user can make it hold a claim of theirs.
Result<std::filesystem::path> folder_for(const std::string& app_identifier);

// Whether a folder may hold the claim: a directory (not a symlink), owned by `uid`, without
// group or world access.
Status check_private_folder(const std::filesystem::path& folder, uid_t uid);

// Whether the process at the other end of a connected Unix socket runs as `uid`.
bool peer_is(int socket_fd, uid_t uid);

// The launcher's activation token (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), as it was
// when the process started: GDK takes DESKTOP_STARTUP_ID out of the environment when it opens
// the display, and a second launch needs it to hand it over.
const std::string& launch_activation_token();

// What a primary holds: the open folder, the locked lock file, the listening socket.
struct Held {
    std::string app_identifier;
    std::string folder;
    int folder_fd = -1;
    int lock_fd = -1;
    int listen_fd = -1;
    std::string socket_path;
};

// Takes the claim and listens (primary, `held` filled), or hands `own` over to the holder
// (handed_over), or gives up after the bounds (unclaimed). Errors: the folder or the lock cannot
// be used; nothing is held then.
Result<InstanceRole> take(const std::string& app_identifier, const HandOver& own, Held& held);

// Closes and removes the socket (while the lock is still held), then unlocks and closes.
void release(Held& held);

// For a start that fails: removes the socket, the lock file and the folder (when nothing else is
// in it) while the lock is still held, then unlocks and closes, so that nothing is left behind.
// A launch waiting on the old lock file finds it gone once it gets the lock, and starts over.
void abandon(Held& held);
// Makes shell::fatal() abandon `held` (nullptr: nothing) before the process ends.
void abandon_on_fatal(Held* held);

// The launcher takes the claim and then loads the application into the same process; it passes
// the outcome in this environment variable, which the application reads (and removes) while it
// is loaded, before any thread starts:
//   "primary <folder fd> <lock fd> <listen fd> <identifier length>:<identifier><folder length>:<folder><socket path>"
//   "unclaimed <identifier length>:<identifier>"
// An error is not passed: the application then tries the claim itself and meets it.
inline constexpr const char* inherited_variable = "SHELL_INSTANCE_CLAIM";

struct Inherited {
    InstanceRole role = InstanceRole::unclaimed;  // primary or unclaimed
    Held held;                                    // primary: what is held
};

std::string describe(InstanceRole role, const Held& held);
// The passed outcome when the text is well formed and, for a primary, the descriptors are what
// the text says: the folder that the path names, its lock file (locked by this process), a
// listening socket.
// Anything else: nullopt, and no descriptor is touched.
std::optional<Inherited> adopt(const std::string& text);

}  // namespace shell::platform::gtk::instance
