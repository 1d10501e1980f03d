// What the UI process and the shell's web-process extension (extension/web_extension.cpp) say to
// each other. Both sides include this header; nothing else does. Numbers are in host byte order
// (both ends run on the same machine).
//
// At start-up the extension makes two socket pairs and sends one end of each to the web context
// in the user message `kChannelsMessage` (fd list: the verdict channel, then the call channel).
//
// Navigation verdicts. For every main-frame document request (redirects included), before the
// request leaves, the extension asks over the verdict channel
//     question = u64 serial, u64 page id, u32 length, `length` bytes of URL
//     answer   = u64 serial, u8 verdict (1: proceed, 0: refuse)
// and waits for the answer with that serial. It blocks while it waits, which is what keeps a
// refused request from leaving; the UI process answers from its main loop. A refused request is
// not cancelled (WebKit would then commit an empty document in place of the page) but sent to
// `kRefusedAddress`, which no one can load: the load fails before anything is sent, and the UI
// process keeps WebKit from showing an error page for it, so the frame keeps its document.
//
// Page calls. A call of `window.__desktop_ipc(body)` goes over the call channel as
//     call   = u64 call id, u64 page id, u8 main frame, u32 address length, u32 body length,
//              the calling document's address, the body
// and comes back as
//     answer = u64 call id, u32 length, `length` bytes of answer
// Answers may come in any order and from any thread of the UI process: they go straight to the
// web process, not through the UI process's main loop. Bodies and answers are bytes, passed on
// unread.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace shell::platform::gtk::web_process {

inline constexpr const char* kChannelsMessage = "shell:channels";

// Where a refused main-frame request is sent instead.
inline constexpr const char* kRefusedAddress = "shell-refused:";

// The name of the page function that page calls go through.
inline constexpr const char* kPageFunction = "__desktop_ipc";

// The file the UI process looks for in the extensions folder.
inline constexpr const char* kModuleFileName = "libshell-web-extension.so";

inline constexpr std::size_t kQuestionHeaderSize = 8 + 8 + 4;
inline constexpr std::size_t kVerdictSize = 8 + 1;
inline constexpr std::size_t kCallHeaderSize = 8 + 8 + 1 + 4 + 4;
inline constexpr std::size_t kAnswerHeaderSize = 8 + 4;

// Longer URLs are refused without asking (browsers stop at about 2 MB); longer bodies and
// answers fail their call.
inline constexpr std::uint32_t kMaxUrlLength = 8u * 1024 * 1024;
inline constexpr std::uint32_t kMaxMessageLength = 256u * 1024 * 1024;

// How long the web process waits for a verdict before it refuses the request.
inline constexpr int kVerdictTimeoutMs = 20000;

// Sends all of `data` on a blocking socket; false once the peer is gone.
inline bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace shell::platform::gtk::web_process
