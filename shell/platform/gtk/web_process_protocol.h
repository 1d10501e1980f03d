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
// unread. A body over the bridge's limit is refused by the web process before anything is sent;
// a call header announcing more is taken by the UI process for a broken channel, unread. Neither
// side blocks on the call channel: what a socket cannot take at once is sent by the main loop as
// the socket drains, and what is received is parsed in place (ByteQueue), so that a call or an
// answer costs time in proportion to its size.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Longer URLs are refused without asking (browsers stop at about 2 MB).
inline constexpr std::uint32_t kMaxUrlLength = 8u * 1024 * 1024;
// The bridge's limit on a call (shell/bridge/message.h); the UI process reads no longer body.
inline constexpr std::uint32_t kMaxCallLength = 16u * 1024 * 1024;
// Answers may be longer than their call (escapes); a longer one fails its call.
inline constexpr std::uint32_t kMaxAnswerLength = 256u * 1024 * 1024;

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

// Bytes received, or waiting to be sent, taken from the front. Taking moves nothing: the bytes
// taken are dropped only once they make up half of the buffer, so each byte is copied a bounded
// number of times however the stream is cut up.
class ByteQueue {
public:
    std::string_view view() const { return std::string_view(data_).substr(start_); }
    std::size_t size() const { return data_.size() - start_; }
    bool empty() const { return size() == 0; }
    void clear() {
        data_.clear();
        start_ = 0;
    }
    void append(std::string_view bytes) {
        compact();
        data_.append(bytes);
    }
    void consume(std::size_t count) {
        start_ += count;
        if (start_ == data_.size()) clear();
    }
    // Receives at most `most` bytes that `fd` has now: the count, 0 at the end of the stream,
    // -1 with errno set.
    ssize_t receive(int fd, std::size_t most) {
        compact();
        std::size_t had = data_.size();
        data_.resize(had + most);
        ssize_t n = ::recv(fd, data_.data() + had, most, MSG_DONTWAIT);
        data_.resize(had + std::size_t(n > 0 ? n : 0));
        return n;
    }
    // Sends what `fd` takes now and drops it from the queue; false when the socket is unusable.
    bool send_some(int fd) {
        while (!empty()) {
            ssize_t n = ::send(fd, data_.data() + start_, size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            consume(std::size_t(n));
        }
        return true;
    }

private:
    void compact() {
        if (start_ > 0 && start_ >= data_.size() / 2) {
            data_.erase(0, start_);
            start_ = 0;
        }
    }
    std::string data_;
    std::size_t start_ = 0;
};

}  // namespace shell::platform::gtk::web_process
