// The start-up trace's steps that only the web view sees (shell/core/startup_trace.h).
#pragma once

struct _WebKitWebView;

namespace shell::platform::gtk {

// With the trace on, the process's first committed load and the web view's first draw after it
// are traced, once each. Main thread.
void trace_first_load(struct _WebKitWebView* view);

}  // namespace shell::platform::gtk
