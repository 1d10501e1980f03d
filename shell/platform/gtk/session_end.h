// The end of a session, as the system announces it: a termination signal (SIGTERM from the
// session or service manager, SIGINT from a terminal, SIGHUP when the terminal or the session
// goes), and the loss of the display connection. Each is reported to the sink, which ends the
// application through its own exit path.
#pragma once

#include <functional>

#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class SessionEnd {
public:
    // Listens from now on: before the first window exists, so that no signal finds the default
    // action (death, with nothing saved) once there is anything to save.
    explicit SessionEnd(std::function<EventSink*()> sink);
    ~SessionEnd();
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    // After the display is open: watches its connection.
    void watch_display();

private:
    static int on_signal(void* self);
    static int on_display_hung_up(int fd, unsigned condition, void* self);
    static void on_display_closed(void* display, int is_error, void* self);
    void stop_signals();
    void display_lost();

    std::function<EventSink*()> sink_;
    unsigned signal_sources_[3] = {};
    unsigned display_watch_ = 0;
    unsigned long closed_handler_ = 0;
};

}  // namespace shell::platform::gtk
