#include "shell/platform/gtk/page_call.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "shell/platform/gtk/web_process_protocol.h"

namespace shell::platform::gtk {
namespace {

namespace protocol = web_process;

constexpr std::string_view kNoAnswer = R"({"error":"no answer"})";
constexpr std::string_view kNoWindow = R"({"error":"the calling page has no window"})";

// The one answer of one call: the first answer goes out, later ones are dropped, and none at all
// (every copy of the Reply gone) answers kNoAnswer.
class PendingAnswer {
public:
    PendingAnswer(std::shared_ptr<PageCallChannel> channel, std::uint64_t call_id)
        : channel_(std::move(channel)), call_id_(call_id) {}
    ~PendingAnswer() { answer(kNoAnswer); }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    void answer(std::string_view json) {
        if (!answered_.exchange(true)) channel_->answer(call_id_, json);
    }

private:
    std::shared_ptr<PageCallChannel> channel_;
    std::uint64_t call_id_;
    std::atomic<bool> answered_{false};
};

// Sends what the socket takes now; the rest stays in `data`. False when the socket is unusable.
bool send_some(int fd, std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    data.erase(0, sent);
    return true;
}

}  // namespace

std::shared_ptr<PageCallChannel> PageCallChannel::open(int fd, Peer peer) {
    std::shared_ptr<PageCallChannel> channel(new PageCallChannel(fd, std::move(peer)));
    channel->read_source_ =
        g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, channel.get());
    return channel;
}

PageCallChannel::~PageCallChannel() {
    // Closed on the main thread before the owner lets go; only the descriptor is left, and the
    // last Reply may be on any thread.
    ::close(fd_);
}

void PageCallChannel::close() {
    {
        std::lock_guard lock(write_mutex_);
        if (closed_) return;
        closed_ = true;
        if (write_source_) g_source_remove(write_source_);
        write_source_ = 0;
        unsent_.clear();
        shutdown(fd_, SHUT_RDWR);
    }
    if (read_source_) g_source_remove(read_source_);
    read_source_ = 0;
    if (peer_.on_closed) peer_.on_closed(this);
}

void PageCallChannel::answer(std::uint64_t call_id, std::string_view json) {
    std::string frame(protocol::kAnswerHeaderSize, '\0');
    auto length = std::uint32_t(std::min<std::size_t>(json.size(), protocol::kMaxMessageLength));
    std::memcpy(frame.data(), &call_id, 8);
    std::memcpy(frame.data() + 8, &length, 4);
    frame.append(json.substr(0, length));

    std::lock_guard lock(write_mutex_);
    if (closed_) return;
    if (unsent_.empty()) {
        if (!send_some(fd_, frame)) return;  // the web process has gone; the read side will see it
        if (frame.empty()) return;
    }
    unsent_.append(frame);
    // The main loop sends the rest as the socket drains; no thread ever blocks on a web process.
    if (!write_source_) write_source_ = g_unix_fd_add(fd_, G_IO_OUT, on_writable, this);
}

gboolean PageCallChannel::on_writable(gint, GIOCondition, gpointer self) {
    auto* channel = static_cast<PageCallChannel*>(self);
    std::lock_guard lock(channel->write_mutex_);
    if (send_some(channel->fd_, channel->unsent_) && !channel->unsent_.empty()) return G_SOURCE_CONTINUE;
    channel->unsent_.clear();
    channel->write_source_ = 0;
    return G_SOURCE_REMOVE;
}

gboolean PageCallChannel::on_readable(gint fd, GIOCondition, gpointer self) {
    auto channel = static_cast<PageCallChannel*>(self)->shared_from_this();  // closing drops the owner's
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) {
        channel->received_.append(buffer, std::size_t(n));
        if (channel->take_calls()) return G_SOURCE_CONTINUE;
    }
    channel->read_source_ = 0;  // removed by returning G_SOURCE_REMOVE
    channel->close();
    return G_SOURCE_REMOVE;
}

// Delivers every whole call received so far; false when the stream makes no sense.
bool PageCallChannel::take_calls() {
    std::string whole;
    whole.swap(received_);
    std::size_t used = 0;
    while (whole.size() - used >= protocol::kCallHeaderSize) {
        const char* header = whole.data() + used;
        std::uint64_t call_id, page_id;
        std::uint32_t address_length, body_length;
        std::memcpy(&call_id, header, 8);
        std::memcpy(&page_id, header + 8, 8);
        std::memcpy(&address_length, header + 17, 4);
        std::memcpy(&body_length, header + 21, 4);
        if (address_length > protocol::kMaxUrlLength || body_length > protocol::kMaxMessageLength) return false;
        std::size_t size = protocol::kCallHeaderSize + address_length + body_length;
        if (whole.size() - used < size) break;
        std::string address(header + protocol::kCallHeaderSize, address_length);
        std::string body(header + protocol::kCallHeaderSize + address_length, body_length);
        used += size;
        deliver(call_id, page_id, header[16] != 0, std::move(address), std::move(body));
    }
    received_ = whole.substr(used);
    return true;
}

void PageCallChannel::deliver(std::uint64_t call_id, std::uint64_t page_id, bool main_frame, std::string address,
                              std::string body) {
    EventSink* sink = peer_.sink();
    std::optional<std::string> label = peer_.window_of_page(page_id);
    if (!sink || !label) return answer(call_id, sink ? kNoWindow : kNoAnswer);
    auto pending = std::make_shared<PendingAnswer>(shared_from_this(), call_id);
    sink->on_page_call(CallSource{*label, *label, std::move(address), main_frame}, std::move(body),
                       [pending](std::string json) { pending->answer(json); });
}

}  // namespace shell::platform::gtk
