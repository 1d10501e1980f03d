#include "shell/platform/gtk/session_end.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdlib>
#include <utility>

#include "shell/platform/gtk/display.h"

namespace shell::platform::gtk {
namespace {

constexpr int end_signals[] = {SIGTERM, SIGINT, SIGHUP};

SessionEnd* watching = nullptr;  // the one whose display is watched

}  // namespace

SessionEnd::SessionEnd(std::function<EventSink*()> sink) : sink_(std::move(sink)) {
    for (std::size_t i = 0; i < std::size(end_signals); ++i)
        signal_sources_[i] = g_unix_signal_add(end_signals[i], reinterpret_cast<GSourceFunc>(on_signal), this);
}

SessionEnd::~SessionEnd() {
    if (watching == this) watching = nullptr;
    stop_signals();
    if (display_watch_) g_source_remove(display_watch_);
    if (closed_handler_) g_signal_handler_disconnect(gdk_display_get_default(), closed_handler_);
}

// A Wayland compositor or X server that goes away hangs up the connection. GDK would end the
// process (status 1) as soon as it next reads from it; this watch, of higher priority than
// GDK's event source, is dispatched first when the loop was waiting, and the exit it starts
// never returns to the loop. A read before the loop waits again (Xlib reads ahead for GDK
// between two waits) meets the failure first: that read starts the same exit.
void SessionEnd::watch_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    watching = this;
    on_connection_failure(display, [] {
        if (watching) watching->display_lost();
    });
    closed_handler_ = g_signal_connect(display, "closed", G_CALLBACK(on_display_closed), this);
    int fd = display_connection_fd(display);
    if (fd < 0) return;
    display_watch_ = g_unix_fd_add_full(G_PRIORITY_HIGH, fd, GIOCondition(G_IO_HUP | G_IO_ERR),
                                        reinterpret_cast<GUnixFDSourceFunc>(on_display_hung_up), this, nullptr);
}

// The first signal starts the exit; from then on each of them has its default action again, so
// that a second one ends the process at once, whatever the exit is waiting for.
int SessionEnd::on_signal(void* data) {
    auto* self = static_cast<SessionEnd*>(data);
    self->stop_signals();
    EventSink* sink = self->sink_();
    if (!sink) std::_Exit(0);  // no application yet: nothing to save
    sink->on_end_requested();
    return G_SOURCE_REMOVE;
}

void SessionEnd::stop_signals() {
    // Removing the last source of a signal gives the signal back its default action.
    for (auto& source : signal_sources_)
        if (source) g_source_remove(std::exchange(source, 0u));
}

int SessionEnd::on_display_hung_up(int, unsigned, void* data) {
    auto* self = static_cast<SessionEnd*>(data);
    self->display_watch_ = 0;
    self->display_lost();
    return G_SOURCE_REMOVE;
}

void SessionEnd::on_display_closed(void*, int, void* self) { static_cast<SessionEnd*>(self)->display_lost(); }

void SessionEnd::display_lost() {
    mark_display_lost();  // from here on nothing asks the display server anything
    stop_signals();
    if (EventSink* sink = sink_()) sink->on_end_now();
}

}  // namespace shell::platform::gtk
