/*
 * Answers a web process's navigation questions from the GLib main loop: bytes gather in received_,
 * each whole question goes to peer_.allow, and the verdict returns on the same socket under the
 * question's serial. End of stream, a hard receive error, a malformed question or a failed send
 * closes the channel through on_closed, which may destroy it.
 */
#include "shell/platform/gtk/verdict_channel.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "shell/platform/gtk/web_process_protocol.h"

namespace shell::platform::gtk {
namespace {

namespace protocol = web_process;


}  // namespace

std::unique_ptr<VerdictChannel> VerdictChannel::open(int fd, Peer peer) {
    std::unique_ptr<VerdictChannel> channel(new VerdictChannel(fd, std::move(peer)));
    // The watch holds a bare pointer, which stays valid when the unique_ptr moves because the
    // object itself does not.
    channel->source_ = g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, channel.get());
    return channel;
}

VerdictChannel::~VerdictChannel() {
    // Zero when on_readable is already ending the watch, so it is not removed twice.
    if (source_) g_source_remove(source_);
    close(fd_);
}

gboolean VerdictChannel::on_readable(gint fd, GIOCondition, gpointer self) {
    auto* channel = static_cast<VerdictChannel*>(self);
    char buffer[16384];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Nothing to read yet keeps the watch; n == 0, the end of the stream, falls through to
    // closing.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) {
        channel->received_.append(buffer, std::size_t(n));
        if (channel->answer_questions()) return G_SOURCE_CONTINUE;
    }
    channel->source_ = 0;  // removed by returning G_SOURCE_REMOVE
    channel->peer_.on_closed(channel);  // the web process has gone; `channel` may be gone too
    return G_SOURCE_REMOVE;
}

// Answers every whole question received so far; false when the stream makes no sense.
bool VerdictChannel::answer_questions() {
    std::size_t used = 0;
    for (;;) {
        protocol::Question question;
        auto parsed = protocol::parse_question(std::string_view(received_).substr(used), question);
        if (parsed == protocol::Parsed::malformed) return false;
        if (parsed == protocol::Parsed::incomplete) break;
        auto serial = question.serial;
        auto page_id = question.page_id;
        bool started_elsewhere = question.flags & protocol::kStartedElsewhere;
        std::string url(question.url);
        used += question.size;
        char verdict[protocol::kVerdictSize];
        std::memcpy(verdict, &serial, 8);
        switch (peer_.allow(page_id, url, started_elsewhere)) {
            case NavigationVerdict::refused: verdict[8] = protocol::kRefuse; break;
            case NavigationVerdict::allowed: verdict[8] = protocol::kProceed; break;
            case NavigationVerdict::allowed_over_https: verdict[8] = protocol::kProceedOverHttps; break;
        }
        // The web process is blocked reading this answer, so the write cannot block for long.
        if (!protocol::send_all(fd_, verdict, sizeof verdict)) return false;
    }
    // With 60 bytes held and a 20-byte URL, the first question takes 21 + 20 = 41; the other 19
    // stay for the next read.
    received_.erase(0, used);
    return true;
}

}  // namespace shell::platform::gtk
