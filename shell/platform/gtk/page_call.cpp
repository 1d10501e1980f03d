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
    if (json.size() > protocol::kMaxAnswerLength) json = R"({"error":"the answer is too large"})";
    auto header = protocol::encode_answer_header(call_id, json.size());

    std::lock_guard lock(write_mutex_);
    if (closed_) return;
    bool queued = !unsent_.empty();
    unsent_.append(header);
    unsent_.append(json);
    if (!queued && !unsent_.send_some(fd_)) {
        unsent_.clear();  // the web process has gone; the read side will see it
        return;
    }
    if (unsent_.empty()) return;
    // The main loop sends the rest as the socket drains; no thread ever blocks on a web process.
    if (!write_source_) write_source_ = g_unix_fd_add(fd_, G_IO_OUT, on_writable, this);
}

gboolean PageCallChannel::on_writable(gint, GIOCondition, gpointer self) {
    auto* channel = static_cast<PageCallChannel*>(self);
    std::lock_guard lock(channel->write_mutex_);
    if (channel->unsent_.send_some(channel->fd_) && !channel->unsent_.empty()) return G_SOURCE_CONTINUE;
    channel->unsent_.clear();
    channel->write_source_ = 0;
    return G_SOURCE_REMOVE;
}

gboolean PageCallChannel::on_readable(gint fd, GIOCondition, gpointer self) {
    auto channel = static_cast<PageCallChannel*>(self)->shared_from_this();  // closing drops the owner's
    ssize_t n = channel->received_.receive(fd, 256 * 1024);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0 && channel->take_calls()) return G_SOURCE_CONTINUE;
    channel->read_source_ = 0;  // removed by returning G_SOURCE_REMOVE
    channel->close();
    return G_SOURCE_REMOVE;
}

// Delivers every whole call received so far; false when the stream makes no sense. A header
// announcing a body over the limit is refused before its body is read: the web process refuses
// such calls itself, so only a broken one sends them.
bool PageCallChannel::take_calls() {
    for (;;) {
        protocol::Call call;
        auto parsed = protocol::parse_call(received_.view(), call);
        if (parsed == protocol::Parsed::malformed) return false;
        if (parsed == protocol::Parsed::incomplete) return true;
        std::string address(call.address);
        std::string body(call.body);
        auto call_id = call.call_id, page_id = call.page_id;
        bool main_frame = call.main_frame;
        received_.consume(call.size);
        deliver(call_id, page_id, main_frame, std::move(address), std::move(body));
    }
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
