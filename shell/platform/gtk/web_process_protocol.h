// What the UI process and the shell's web-process extension (extension/web_extension.cpp) say to
// each other. Both sides include this header; nothing else does. Numbers are in host byte order
// (both ends run on the same machine).
//
// At start-up the extension makes two socket pairs and sends one end of each to the web context
// in the user message `kChannelsMessage` (fd list: the verdict channel, then the call channel).
//
// Navigation verdicts. For every main-frame document request (redirects included), before the
// request leaves, the extension asks over the verdict channel
//     question = u64 serial, u64 page id, u8 flags, u32 length, `length` bytes of URL
// where flags has kStartedElsewhere when a frame of another origin than the main frame's document
// started the navigation (see the extension for how it tells);
//     answer   = u64 serial, u8 verdict (kProceed, kProceedOverHttps, or kRefuse)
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
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "shell/platform/platform.h"

namespace shell::platform::gtk::web_process {

inline constexpr const char* kChannelsMessage = "shell:channels";

// Where a refused main-frame request is sent instead.
inline constexpr const char* kRefusedAddress = "shell-refused:";

// The name of the page function that page calls go through.
inline constexpr const char* kPageFunction = "__desktop_ipc";

// The file the UI process looks for in the extensions folder.
inline constexpr const char* kModuleFileName = "libshell-web-extension.so";

inline constexpr std::size_t kQuestionHeaderSize = 8 + 8 + 1 + 4;
inline constexpr std::uint8_t kStartedElsewhere = 1;
inline constexpr std::size_t kVerdictSize = 8 + 1;
// The verdicts. Over https: the request leaves with the https scheme in place of http, all else
// as it was (the UI process's check decided so).
inline constexpr char kRefuse = 0, kProceed = 1, kProceedOverHttps = 2;
inline constexpr std::size_t kCallHeaderSize = 8 + 8 + 1 + 4 + 4;
inline constexpr std::size_t kAnswerHeaderSize = 8 + 4;

// Longer URLs are refused without asking (browsers stop at about 2 MB).
inline constexpr std::uint32_t kMaxUrlLength = 8u * 1024 * 1024;
// The bridge's limit on a call (shell/bridge/message.h); the UI process reads no longer body.
inline constexpr std::uint32_t kMaxCallLength = 16u * 1024 * 1024;
// Answers may be longer than their call (escapes); a longer one fails its call.
inline constexpr std::uint32_t kMaxAnswerLength = std::uint32_t(max_page_answer_size);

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

// The framing, as pure functions over bytes (what each end reads is outside input to it).
// A parse judges the bytes at the front of a stream: incomplete (wait for more), complete (the
// message and its size are filled in; views point into the bytes), or malformed (a length over
// its limit: the stream makes no sense and is dropped, unread).
enum class Parsed { incomplete, complete, malformed };

struct Question {
    std::uint64_t serial = 0, page_id = 0;
    std::uint8_t flags = 0;
    std::string_view url;
    std::size_t size = 0;
};
struct Call {
    std::uint64_t call_id = 0, page_id = 0;
    bool main_frame = false;
    std::string_view address, body;
    std::size_t size = 0;
};
struct Answer {
    std::uint64_t call_id = 0;
    std::string_view json;
    std::size_t size = 0;
};

namespace detail {
template <typename T>
T read(std::string_view bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}
template <typename T>
void write(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
}  // namespace detail

inline Parsed parse_question(std::string_view bytes, Question& out) {
    if (bytes.size() < kQuestionHeaderSize) return Parsed::incomplete;
    auto length = detail::read<std::uint32_t>(bytes, 17);
    if (length > kMaxUrlLength) return Parsed::malformed;
    if (bytes.size() - kQuestionHeaderSize < length) return Parsed::incomplete;
    out.serial = detail::read<std::uint64_t>(bytes, 0);
    out.page_id = detail::read<std::uint64_t>(bytes, 8);
    out.flags = detail::read<std::uint8_t>(bytes, 16);
    out.url = bytes.substr(kQuestionHeaderSize, length);
    out.size = kQuestionHeaderSize + length;
    return Parsed::complete;
}

// The caller keeps `url` within kMaxUrlLength.
inline std::string encode_question(std::uint64_t serial, std::uint64_t page_id, std::uint8_t flags,
                                   std::string_view url) {
    std::string out;
    out.reserve(kQuestionHeaderSize + url.size());
    detail::write(out, serial);
    detail::write(out, page_id);
    detail::write(out, flags);
    detail::write(out, std::uint32_t(url.size()));
    out.append(url);
    return out;
}

inline Parsed parse_call(std::string_view bytes, Call& out) {
    if (bytes.size() < kCallHeaderSize) return Parsed::incomplete;
    auto address_length = detail::read<std::uint32_t>(bytes, 17);
    auto body_length = detail::read<std::uint32_t>(bytes, 21);
    if (address_length > kMaxUrlLength || body_length > kMaxCallLength) return Parsed::malformed;
    std::size_t size = kCallHeaderSize + std::size_t(address_length) + body_length;
    if (bytes.size() < size) return Parsed::incomplete;
    out.call_id = detail::read<std::uint64_t>(bytes, 0);
    out.page_id = detail::read<std::uint64_t>(bytes, 8);
    out.main_frame = bytes[16] != 0;
    out.address = bytes.substr(kCallHeaderSize, address_length);
    out.body = bytes.substr(kCallHeaderSize + address_length, body_length);
    out.size = size;
    return Parsed::complete;
}

// The header of a call; the address and the body follow it. The caller keeps them within the limits.
inline std::string encode_call_header(std::uint64_t call_id, std::uint64_t page_id, bool main_frame,
                                      std::size_t address_length, std::size_t body_length) {
    std::string out;
    out.reserve(kCallHeaderSize);
    detail::write(out, call_id);
    detail::write(out, page_id);
    out.push_back(main_frame ? 1 : 0);
    detail::write(out, std::uint32_t(address_length));
    detail::write(out, std::uint32_t(body_length));
    return out;
}

inline Parsed parse_answer(std::string_view bytes, Answer& out) {
    if (bytes.size() < kAnswerHeaderSize) return Parsed::incomplete;
    auto length = detail::read<std::uint32_t>(bytes, 8);
    if (length > kMaxAnswerLength) return Parsed::malformed;
    if (bytes.size() - kAnswerHeaderSize < length) return Parsed::incomplete;
    out.call_id = detail::read<std::uint64_t>(bytes, 0);
    out.json = bytes.substr(kAnswerHeaderSize, length);
    out.size = kAnswerHeaderSize + length;
    return Parsed::complete;
}

// The header of an answer; the answer follows it. The caller keeps it within kMaxAnswerLength.
inline std::string encode_answer_header(std::uint64_t call_id, std::size_t length) {
    std::string out;
    out.reserve(kAnswerHeaderSize);
    detail::write(out, call_id);
    detail::write(out, std::uint32_t(length));
    return out;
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
        // Through a buffer that is never cleared: growing the string by `most` bytes to receive
        // into it would zero them all on every call, however few arrive.
        if (scratch_size_ < most) {
            scratch_.reset(new char[most]);
            scratch_size_ = most;
        }
        ssize_t n = ::recv(fd, scratch_.get(), most, MSG_DONTWAIT);
        if (n > 0) append(std::string_view(scratch_.get(), std::size_t(n)));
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
    std::unique_ptr<char[]> scratch_;
    std::size_t scratch_size_ = 0;
};

}  // namespace shell::platform::gtk::web_process
