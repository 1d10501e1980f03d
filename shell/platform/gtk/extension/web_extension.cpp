// The shell's web-process extension, loaded into every web process of the shell's web views.
//
// It does the two things that WebKitGTK's UI-process API cannot:
//  - Main-frame navigation checks. The UI process's decide-policy cannot tell the main frame from
//    a subframe; here the frame of a request is known (from its fetch destination, or from the
//    page's active address), so every main-frame document request, redirects included, is put to
//    the UI process before it leaves, and refused requests never leave; those it allows over
//    HTTPS leave with that scheme. Subframe requests are never asked about.
//  - The page-call transport. Every frame's main world gets `window.__desktop_ipc(body)`, which
//    returns a promise; the call travels to the UI process with the calling frame's document
//    address as WebKit knows it, and the answer, sent back from whichever thread made it, settles
//    the promise.
//
// The protocol is in ../web_process_protocol.h. Everything here runs on the web process's main
// thread.
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/platform/gtk/web_process_protocol.h"

namespace {

namespace protocol = shell::platform::gtk::web_process;

// ------------------------------------------------------------------ navigation checks

int verdict_socket = -1;
std::uint64_t last_serial = 0;


bool read_verdict(int fd, char (&answer)[protocol::kVerdictSize], int timeout_ms) {
    std::size_t got = 0;
    while (got < sizeof answer) {
        pollfd ready{fd, POLLIN, 0};
        int polled = poll(&ready, 1, timeout_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += std::size_t(n);
    }
    return true;
}

// Asks the UI process whether the main frame of `page` may load `url`. Anything that goes wrong
// (no channel, a closed channel, no verdict in time, a verdict it does not know) refuses: a
// request that was not allowed does not leave.
char ask_verdict(std::uint64_t page_id, std::uint8_t flags, std::string_view url) {
    if (verdict_socket < 0 || url.size() > protocol::kMaxUrlLength) return protocol::kRefuse;
    std::uint64_t serial = ++last_serial;
    auto question = protocol::encode_question(serial, page_id, flags, url);
    if (!protocol::send_all(verdict_socket, question.data(), question.size())) return protocol::kRefuse;
    for (;;) {  // an answer to an earlier question that timed out may still be on its way
        char answer[protocol::kVerdictSize];
        if (!read_verdict(verdict_socket, answer, protocol::kVerdictTimeoutMs)) return protocol::kRefuse;
        std::uint64_t answered;
        std::memcpy(&answered, answer, 8);
        if (answered != serial) continue;
        bool known = answer[8] == protocol::kProceed || answer[8] == protocol::kProceedOverHttps;
        return known ? answer[8] : protocol::kRefuse;
    }
}

std::string_view without_fragment(const char* address) {
    std::string_view text = address ? address : "";
    return text.substr(0, text.find('#'));
}

// Whether a request is the main frame's document. A fetch destination, where WebKit sets one
// (secure origins), says it outright: "document" is the main frame, "iframe" or "frame" a subframe.
// Elsewhere the main frame's document request is the one for the page's active address, which the
// page takes on as its provisional load starts, and a redirect of it carries that address as its
// redirect response. A subframe can only be taken for the main frame when it loads the very
// address that the main frame shows, which the main frame was allowed to load.
bool is_main_frame_document(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect) {
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        if (const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest"))
            return std::strcmp(destination, "document") == 0;
    }
    const char* requested = redirect ? webkit_uri_response_get_uri(redirect) : webkit_uri_request_get_uri(request);
    return without_fragment(requested) == without_fragment(webkit_web_page_get_uri(page));
}

// The UI process decides which requests leave over HTTPS; this only changes the scheme. WebKit
// hands requests over with their URL serialised, scheme in lower case and no default port.
void upgrade_to_https(WebKitURIRequest* request) {
    const char* url = webkit_uri_request_get_uri(request);
    if (!url || std::strncmp(url, "http:", 5) != 0) return;
    webkit_uri_request_set_uri(request, (std::string("https:") + (url + 5)).c_str());
}

// The address of each page's main-frame document, as it commits (window-object-cleared): while
// the next one is requested, the page's own address is already the new one.
std::unordered_map<std::uint64_t, std::string> main_documents;

// How a request's initiator stands to its target, as Sec-Fetch-Site says it: 0 same origin,
// 1 same site, 2 cross site.
int relation(GUri* from, GUri* to) {
    const char *from_host = g_uri_get_host(from), *to_host = g_uri_get_host(to);
    if (!from_host || !to_host || g_strcmp0(g_uri_get_scheme(from), g_uri_get_scheme(to)) != 0) return 2;
    if (g_ascii_strcasecmp(from_host, to_host) == 0 && g_uri_get_port(from) == g_uri_get_port(to)) return 0;
    const char* from_site = soup_tld_get_base_domain(from_host, nullptr);
    const char* to_site = soup_tld_get_base_domain(to_host, nullptr);
    return from_site && to_site && g_ascii_strcasecmp(from_site, to_site) == 0 ? 1 : 2;
}

// Whether a frame of another origin than the main frame's document started this main-frame
// request. WebKit says how the request's initiator stands to its target (Sec-Fetch-Site, sent to
// secure targets); had the main frame's document started it, that would be how the document
// stands to the target. Where the two differ, someone else did. (Where they agree, another
// origin of the same standing may have: that is not told, and such a navigation goes ahead.)
bool started_elsewhere(WebKitWebPage* page, WebKitURIRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* site = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Site") : nullptr;
    if (!site || std::strcmp(site, "none") == 0) return false;  // no initiator: the user or the application
    int said = std::strcmp(site, "same-origin") == 0 ? 0 : std::strcmp(site, "same-site") == 0 ? 1 : 2;
    auto document = main_documents.find(webkit_web_page_get_id(page));
    if (document == main_documents.end()) return false;
    GUri* from = g_uri_parse(document->second.c_str(), G_URI_FLAGS_NONE, nullptr);
    GUri* to = g_uri_parse(webkit_uri_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    bool elsewhere = from && to && g_uri_get_host(from) && relation(from, to) != said;
    if (from) g_uri_unref(from);
    if (to) g_uri_unref(to);
    return elsewhere;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect, gpointer) {
    if (!is_main_frame_document(page, request, redirect)) return FALSE;
    const char* url = webkit_uri_request_get_uri(request);
    // A redirect belongs to the navigation that was judged already.
    std::uint8_t flags = !redirect && started_elsewhere(page, request) ? protocol::kStartedElsewhere : 0;
    char verdict = ask_verdict(webkit_web_page_get_id(page), flags, url ? url : "");
    if (verdict == protocol::kProceedOverHttps)
        upgrade_to_https(request);
    else if (verdict == protocol::kRefuse)
        webkit_uri_request_set_uri(request, protocol::kRefusedAddress);  // see the protocol header
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

// ------------------------------------------------------------------ page calls

constexpr const char* kTooLarge = "the call is too large";

int call_socket = -1;
std::uint64_t last_call_id = 0;
protocol::ByteQueue received_answers;  // bytes of answers not yet whole
protocol::ByteQueue unsent_calls;      // calls the socket had no room for yet
guint unsent_source = 0;               // sends them as the socket drains
guint answers_source = 0;              // reads answers

struct PendingCall {
    JSCValue* resolve;
    JSCValue* reject;
};
std::unordered_map<std::uint64_t, PendingCall> pending_calls;

// What a frame's page function knows about its frame. Freed when the function is collected.
struct FrameBinding {
    GWeakRef page;
    GWeakRef frame;
};

FrameBinding* new_binding(WebKitWebPage* page, WebKitFrame* frame) {
    auto* binding = new FrameBinding;
    g_weak_ref_init(&binding->page, page);
    g_weak_ref_init(&binding->frame, frame);
    return binding;
}

void free_binding(gpointer data) {
    auto* binding = static_cast<FrameBinding*>(data);
    g_weak_ref_clear(&binding->page);
    g_weak_ref_clear(&binding->frame);
    delete binding;
}

void settle(JSCValue* callback, JSCValue* argument) {
    g_object_unref(jsc_value_function_call(callback, JSC_TYPE_VALUE, argument, G_TYPE_NONE));
}

void reject_with(JSCValue* reject, const char* reason) {
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(reject), reason);
    settle(reject, text);
    g_object_unref(text);
}

void release(PendingCall& call) {
    g_object_unref(call.resolve);
    g_object_unref(call.reject);
}

// Settling runs page code, which may make further calls: the call is out of the table first.
void answer_call(std::uint64_t id, std::string_view answer) {
    auto found = pending_calls.find(id);
    if (found == pending_calls.end()) return;
    PendingCall call = found->second;
    pending_calls.erase(found);
    GBytes* bytes = g_bytes_new(answer.data(), answer.size());
    JSCValue* text = jsc_value_new_string_from_bytes(jsc_value_get_context(call.resolve), bytes);
    settle(call.resolve, text);
    g_object_unref(text);
    g_bytes_unref(bytes);
    release(call);
}

// The UI process has gone: every call waiting for it fails.
void lose_call_channel() {
    if (call_socket < 0) return;
    if (unsent_source) g_source_remove(unsent_source);
    unsent_source = 0;
    if (answers_source) g_source_remove(answers_source);
    answers_source = 0;
    unsent_calls.clear();
    received_answers.clear();
    close(call_socket);
    call_socket = -1;
    auto waiting = std::move(pending_calls);
    pending_calls.clear();
    for (auto& [id, call] : waiting) {
        reject_with(call.reject, "the desktop has gone");
        release(call);
    }
}

gboolean on_answers(gint fd, GIOCondition, gpointer) {
    ssize_t n = received_answers.receive(fd, 256 * 1024);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n <= 0) {
        answers_source = 0;  // removed by returning G_SOURCE_REMOVE
        lose_call_channel();
        return G_SOURCE_REMOVE;
    }
    for (;;) {
        protocol::Answer answer;
        auto parsed = protocol::parse_answer(received_answers.view(), answer);
        if (parsed == protocol::Parsed::malformed) {
            answers_source = 0;
            lose_call_channel();
            return G_SOURCE_REMOVE;
        }
        if (parsed == protocol::Parsed::incomplete) break;
        // Settling runs page code, which may call again; that touches the outgoing queue only.
        answer_call(answer.call_id, answer.json);
        if (call_socket < 0) return G_SOURCE_REMOVE;  // lost meanwhile, and this source with it
        received_answers.consume(answer.size);
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_calls_writable(gint fd, GIOCondition, gpointer) {
    if (!unsent_calls.send_some(fd)) {
        unsent_source = 0;  // removed by returning G_SOURCE_REMOVE
        lose_call_channel();
        return G_SOURCE_REMOVE;
    }
    if (!unsent_calls.empty()) return G_SOURCE_CONTINUE;
    unsent_source = 0;
    return G_SOURCE_REMOVE;
}

// Sends a call without waiting: what the socket cannot take now, the main loop sends as it
// drains. False when the UI process cannot be reached.
bool send_call(std::uint64_t id, std::uint64_t page_id, bool main_frame, std::string_view address,
               std::string_view body) {
    if (call_socket < 0) return false;
    auto header = protocol::encode_call_header(id, page_id, main_frame, address.size(), body.size());
    bool queued = !unsent_calls.empty();
    unsent_calls.append(header);
    unsent_calls.append(address);
    unsent_calls.append(body);
    if (queued) return true;
    if (!unsent_calls.send_some(call_socket)) {
        unsent_calls.clear();
        return false;
    }
    if (!unsent_calls.empty()) unsent_source = g_unix_fd_add(call_socket, G_IO_OUT, on_calls_writable, nullptr);
    return true;
}

// The calling document must still be its frame's document: a page function kept by another
// document after its own was replaced would otherwise speak for the replacement.
bool is_current_document(WebKitFrame* frame, JSCValue* callback) {
    JSCContext* now = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    bool current = now == jsc_value_get_context(callback);
    g_object_unref(now);
    return current;
}

void call_from(WebKitWebPage* page, WebKitFrame* frame, JSCValue* body, JSCValue* resolve, JSCValue* reject) {
    if (!is_current_document(frame, resolve)) return reject_with(reject, "the calling document is gone");
    if (!jsc_value_is_string(body)) return reject_with(reject, "a desktop call takes a string");
    // Over the bridge's limit: refused here, before anything is sent (the page function already
    // refused strings that are longer in UTF-16 units, without converting them).
    GBytes* text = jsc_value_to_string_as_bytes(body);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(text, &size));
    if (size > protocol::kMaxCallLength) {
        g_bytes_unref(text);
        return reject_with(reject, kTooLarge);
    }
    const char* address = webkit_frame_get_uri(frame);
    if (address && std::strlen(address) > protocol::kMaxUrlLength) {
        g_bytes_unref(text);
        return reject_with(reject, "the calling document's address is too long");
    }
    std::uint64_t id = ++last_call_id;
    pending_calls.emplace(id, PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))});
    bool sent = send_call(id, webkit_web_page_get_id(page), webkit_frame_is_main_frame(frame), address ? address : "",
                          std::string_view(data ? data : "", size));
    g_bytes_unref(text);
    if (sent) return;
    auto unsent = pending_calls.find(id);
    if (unsent == pending_calls.end()) return;  // the channel was lost meanwhile, and the call failed with it
    PendingCall call = unsent->second;
    pending_calls.erase(unsent);
    reject_with(call.reject, "the desktop cannot be reached");
    release(call);
}

void on_page_call(JSCValue* body, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* binding = static_cast<FrameBinding*>(data);
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
    if (page && frame)
        call_from(page, frame, body, resolve, reject);
    else
        reject_with(reject, "the calling document is gone");
    if (page) g_object_unref(page);
    if (frame) g_object_unref(frame);
}

// The page function wraps the native sender in a promise. It holds the Promise constructor of the
// moment it was made, before any of the page's scripts ran. A string with more UTF-16 units than
// the limit has bytes, whose UTF-8 form is at least as long, is refused before it is converted.
const std::string kPageFunctionSource =
    std::string("(function (send) {"
                "  var P = Promise;"
                "  return function (body) {"
                "    if (typeof body === 'string' && body.length > ") +
    std::to_string(protocol::kMaxCallLength) + ") return P.reject('" + kTooLarge + "');"
    "    return new P(function (resolve, reject) { send(body, resolve, reject); });"
    "  };"
    "})";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (webkit_frame_is_main_frame(frame)) {
        const char* address = webkit_frame_get_uri(frame);
        main_documents[webkit_web_page_get_id(page)] = address ? address : "";
    }
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(on_page_call), new_binding(page, frame),
                                            free_binding, G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                            JSC_TYPE_VALUE);
    JSCValue* make = jsc_context_evaluate(context, kPageFunctionSource.c_str(), -1);
    JSCValue* function = jsc_value_function_call(make, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    JSCValue* global = jsc_context_get_global_object(context);
    // Read-only and permanent: scripts that look it up later find the shell's function.
    jsc_value_object_define_property_data(global, protocol::kPageFunction, JSCValuePropertyFlags(0), function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(make);
    g_object_unref(send);
    g_object_unref(context);
}

// ------------------------------------------------------------------ channels

// Makes both channels and hands the UI process its ends. Without them nothing is asked: every
// main-frame request is refused and every call fails.
void open_channels(WebKitWebExtension* extension) {
    int verdicts[2], calls[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, verdicts) != 0) return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, calls) != 0) {
        close(verdicts[0]);
        close(verdicts[1]);
        return;
    }
    GUnixFDList* fds = g_unix_fd_list_new();
    bool handed = g_unix_fd_list_append(fds, verdicts[1], nullptr) >= 0 &&
                  g_unix_fd_list_append(fds, calls[1], nullptr) >= 0;
    close(verdicts[1]);  // the list holds its own duplicates
    close(calls[1]);
    if (!handed) {
        close(verdicts[0]);
        close(calls[0]);
        g_object_unref(fds);
        return;
    }
    verdict_socket = verdicts[0];
    call_socket = calls[0];
    answers_source = g_unix_fd_add(call_socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_answers, nullptr);
    auto* message = webkit_user_message_new_with_fd_list(protocol::kChannelsMessage, nullptr, fds);
    g_object_unref(fds);
    webkit_web_extension_send_message_to_context(extension, message, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant*) {
    open_channels(extension);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
