/*
 * Carries calls from pages to facilities and events from the application back to page callbacks.
 * configure has to succeed first: it builds the grant, the routes and the scripts that the other
 * methods read. A call then passes the checks in handle_call, waits in its document's lane, and is
 * decoded and dispatched on a worker. Events go the other way: emit looks up the listeners and
 * deliver posts a script to the main thread for each one. Listeners and pending-call counts each
 * have their own mutex, since several threads touch them.
 */
#include "shell/bridge/bridge.h"

#include <algorithm>
#include <memory>

#include "shell/bridge/scripts.h"

namespace shell::bridge {

namespace {

// Where the core script expects this run's invoke key and its window's label, as string literals.
constexpr std::string_view key_placeholder = "\"@@INVOKE_KEY@@\"";
// The quotes belong to the placeholder, so the literal put in its place replaces them too.
constexpr std::string_view label_placeholder = "\"@@WINDOW_LABEL@@\"";

// Replaces the one occurrence of `placeholder`; false when there is not exactly one.
bool fill(std::string& script, std::string_view placeholder, std::string_view value) {
    // The second search starts one character further on; a repeated placeholder leaves the script
    // untouched.
    auto at = script.find(placeholder);
    if (at == std::string::npos || script.find(placeholder, at + 1) != std::string::npos) return false;
    script.replace(at, placeholder.size(), script_string_literal(value));
    return true;
}

std::string not_found(std::string_view name) { return encode_error("Command " + std::string(name) + " not found"); }
std::string not_allowed(std::string_view name) {
    return encode_error("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace

// Registering also tidies up: touch records the document as recently used and returns those that
// dropped out of the window's list, whose listeners are then removed before the new one is added.
std::uint32_t EventListeners::add(const std::string& event, const std::string& window_label, std::uint32_t callback,
                                  const std::string& document) {
    std::lock_guard lock(mutex_);
    auto gone = documents_.touch(window_label, document);
    if (!gone.empty()) {
        for (auto list = listeners_.begin(); list != listeners_.end();) {
            std::erase_if(list->second, [&](const Target& l) {
                // The window is compared as well, because the document ids in `gone` concern this
                // window only and another window may use the same text.
                return l.window_label == window_label && std::find(gone.begin(), gone.end(), l.document) != gone.end();
            });
            // Events left without listeners lose their entry; erase returns the next iterator, so
            // the loop advances either way.
            list = list->second.empty() ? listeners_.erase(list) : std::next(list);
        }
    }
    // One counter serves all events and windows, so an id does not depend on the event it was
    // registered for.
    auto id = next_id_++;
    listeners_[event].push_back(Target{window_label, callback, id, document});
    return id;
}

bool EventListeners::remove(const std::string& event, std::uint32_t id, const std::string& window_label) {
    std::lock_guard lock(mutex_);
    auto list = listeners_.find(event);
    if (list == listeners_.end()) return false;
    // Both the id and the window must match; a foreign window's id removes nothing and yields
    // false.
    auto gone = std::erase_if(list->second, [&](const Target& l) { return l.id == id && l.window_label == window_label; });
    if (list->second.empty()) listeners_.erase(list);
    return gone > 0;
}

void EventListeners::remove_window(const std::string& window_label) {
    std::lock_guard lock(mutex_);
    // The document history goes together with the listeners, under one lock, so a later window
    // with the same label starts afresh.
    documents_.forget_window(window_label);
    for (auto list = listeners_.begin(); list != listeners_.end();) {
        std::erase_if(list->second, [&](const Target& l) { return l.window_label == window_label; });
        list = list->second.empty() ? listeners_.erase(list) : std::next(list);
    }
}

std::size_t EventListeners::count() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (auto& [name, list] : listeners_) count += list.size();
    return count;
}

// Returns copies, so the caller can work through them after the lock is released, while other
// threads add or remove listeners.
std::vector<EventListeners::Target> EventListeners::targets(const std::string& event,
                                                            const std::optional<std::string>& window_label) const {
    std::vector<Target> targets;
    std::lock_guard lock(mutex_);
    auto list = listeners_.find(event);
    if (list == listeners_.end()) return targets;
    for (auto& listener : list->second)
        if (!window_label || listener.window_label == *window_label) targets.push_back(listener);
    return targets;
}

Bridge::Bridge(Host& host, WorkerPool& workers, std::string key)
    : host_(host), workers_(workers), key_(std::move(key)) {}
Bridge::~Bridge() = default;

// Prepares everything a call needs, in order: the grant, a route for each of its rows, then the
// scripts. An error from either check returns before configured_ is set, so on a first run calls
// stay refused.
Status Bridge::configure(const Manifest& manifest, const std::vector<std::unique_ptr<Facility>>& facilities) {
    auto find = [&](std::string_view name) -> Facility* {
        for (auto& facility : facilities)
            if (facility->name() == name) return facility.get();
        return nullptr;
    };
    auto grant = Grant::build(manifest.capabilities);
    if (!grant) return grant.error();
    // Moved into the member before its rows are read: routes_ is keyed by row addresses, and
    // dispatch looks up rows that come from this same grant_.
    grant_.emplace(std::move(*grant));
    // Old routes point at rows of the replaced grant. A row naming an unregistered facility still
    // gets a route, with a null facility, which dispatch answers as not found.
    routes_.clear();
    for (auto* row : grant_->rows())
        routes_[row] = Route{find(row->facility), grant_->facility_scope(row->facility)};

    core_script_ = std::string(scripts::core());
    // The key is the same for the whole run and goes in once; the label differs by window, so here
    // its placeholder is only checked for and init_scripts fills it.
    if (!fill(core_script_, key_placeholder, key_) || core_script_.find(label_placeholder) == std::string::npos)
        return make_error("the core page script lacks its placeholders");
    facility_scripts_.clear();
    for (auto& facility : facilities)
        if (auto script = facility->page_script(); !script.empty()) facility_scripts_.emplace_back(script);
    configured_ = true;
    return {};
}

std::vector<std::string> Bridge::init_scripts(std::string_view window_label) const {
    if (core_script_.empty()) return {};
    std::vector<std::string> scripts{core_script_};
    // Works on the copy in `scripts`; core_script_ keeps its placeholder for the next window.
    fill(scripts.front(), label_placeholder, window_label);
    scripts.insert(scripts.end(), facility_scripts_.begin(), facility_scripts_.end());
    return scripts;
}

// Decides whether dispatch presents the call to the grant and to the facility as local or remote.
bool Bridge::is_local(const url::Url& document) const {
    const auto& local = host_.local_origin();
    return document.scheme == local.scheme && document.hostname() == local.host;
}

namespace {
// A call's document: its window, its frame's kind and its address.
std::string document_of(const platform::CallSource& source) {
    // The result serves as both quota key and worker lane, so a subframe showing the same address
    // as the main frame is counted and queued apart from it.
    return source.window_label + '\n' + (source.main_frame ? "main\n" : "frame\n") + source.document_url;
}
}  // namespace

// Tests both bounds before changing either count. With 1023 calls pending one more fits; with 1024
// the next is refused.
bool Bridge::admit(const std::string& document, std::size_t size) {
    std::lock_guard lock(pending_mutex_);
    auto& pending = pending_[document];
    if (pending.calls + 1 > max_pending_calls_per_document || pending.bytes + size > max_pending_bytes_per_document) {
        // The lookup above creates an entry for a new document; a refusal must not leave an empty
        // one behind.
        if (pending.calls == 0) pending_.erase(document);
        return false;
    }
    ++pending.calls;
    pending.bytes += size;
    return true;
}

// Undoes one admit and needs the same size. The entry goes with its last call, so the map holds
// only documents with calls pending.
void Bridge::release(const std::string& document, std::size_t size) {
    std::lock_guard lock(pending_mutex_);
    auto pending = pending_.find(document);
    if (pending == pending_.end()) return;
    --pending->second.calls;
    pending->second.bytes -= size;
    if (pending->second.calls == 0) pending_.erase(pending);
}

// Runs the cheap refusals first and then hands the call to a worker. Once admit has succeeded,
// each path has to release the quota once and reply once: the job does so when it runs, and the
// last block does when the pool refuses it.
void Bridge::handle_call(const platform::CallSource& source, std::string body, platform::Reply reply) {
    // Here, on the main thread, a call that cannot run costs a comparison of its first bytes: a
    // frame without the key, however much it sends, never reaches a worker or holds memory.
    if (!configured_) return reply(encode_error("the page bridge is not configured"));  // no key matches yet
    if (!begins_with_key(body, key_)) return reply(encode_error(no_key_error));
    if (body.size() > max_message_size) return reply(encode_error(too_large_error));
    std::string document = document_of(source);
    if (!admit(document, body.size())) return reply(encode_error(document_quota_error));

    struct Job {
        platform::CallSource source;
        std::string document;
        std::string body;
        platform::Reply reply;
    };
    // Remembered separately because the body is moved away here and emptied by the job before
    // release needs its size.
    std::size_t size = body.size();
    // Shared with the lambda so that the reply is still reachable here if the pool does not take
    // the job.
    auto job = std::make_shared<Job>(Job{source, document, std::move(body), std::move(reply)});
    bool queued = workers_.submit(document, [this, job, size] {
        std::string answer;
        // dispatch turns a facility's standard exceptions into answers itself; this catches
        // whatever else is thrown, so the quota is still released and the page still gets an
        // answer.
        try {
            answer = process_call(job->source, job->body);
        } catch (...) {
            answer = encode_error("the call could not be completed");  // out of memory, at worst
        }
        // Frees the body before its bytes are given back to the quota, so memory held matches what
        // is counted.
        job->body = std::string();
        release(job->document, size);  // before the answer: the page may send the next call at once
        job->reply(std::move(answer));
    });
    if (!queued) {
        release(document, size);
        job->reply(encode_error("the application is shutting down"));
    }
}

// Checks configured_ itself because it can also be called directly, without handle_call's checks.
std::string Bridge::process_call(const platform::CallSource& source, std::string_view body) {
    if (!configured_) return encode_error("the page bridge is not configured");  // no key matches yet
    auto call = decode_call(body, key_);
    if (!call) return encode_error(call.error().message);
    return dispatch(source, *call);
}

// Goes from name to grant to route to facility, stopping at the first that fails. A name without
// the prefix and a command that no facility handles get the same "not found" answer, while a
// missing grant gives "not allowed".
std::string Bridge::dispatch(const platform::CallSource& source, CallMessage& call) {
    const std::string& name = call.command;
    // The application has no commands of its own: every other name is unknown.
    if (!name.starts_with(plugin_prefix)) return not_found(name);
    if (!grant_) return not_allowed(name);

    // The grant first: nothing else is looked up for a refused call.
    auto parsed = url::parse(source.document_url);
    // An address that does not parse counts as remote, and the grant receives a null URL for it.
    bool local = parsed && is_local(*parsed);
    auto resolution =
        grant_->resolve(name, source.window_label, source.webview_label, Origin{local, parsed ? &*parsed : nullptr});
    if (!resolution) return not_allowed(name);

    const GrantRow& row = *resolution->row;
    // Found by the row's address, not its content; this works because configure took its keys from
    // the same grant_.
    auto route = routes_.find(&row);
    if (route == routes_.end() || !route->second.facility) return not_found(name);

    Invocation invocation{host_,
                          row.facility,
                          row.command,
                          call.args,
                          source.window_label,
                          source.webview_label,
                          CallOrigin{local ? CallOrigin::Kind::local : CallOrigin::Kind::remote, source.document_url},
                          route->second.scope};
    try {
        // The result has two layers: an empty outer one means the facility does not know the
        // command, an inner error is the command's own failure, and otherwise the value is
        // encoded.
        auto result = route->second.facility->handle(invocation);
        if (!result) return not_found(name);
        if (!*result) return encode_error(result->error().message);
        return encode_value(result->value());
    } catch (const std::exception& e) {
        // A facility that trips over its arguments (a JSON type error, say) fails the call only.
        return encode_error(name + ": " + e.what());
    }
}

// Works from the snapshot that targets returns, so no listener lock is held while posting. A
// listener removed after the snapshot can still get this event.
void Bridge::emit(const std::string& event, const Json& payload,
                  const std::optional<std::string>& window_label) {
    for (auto& listener : listeners_.targets(event, window_label))
        deliver(listener.window_label, listener.callback,
                Json{{"event", event}, {"id", listener.id}, {"payload", payload}});
}

void Bridge::deliver(const std::string& window_label, std::uint32_t callback_id, const Json& payload) {
    // The script is built on the calling thread, so the task owns its text and does not refer to
    // `payload`. The window is looked up by label only when the task runs, since it may have
    // closed in the meantime.
    host_.post([this, window_label, script = delivery_script(callback_id, payload)] {
        if (auto* window = host_.platform().find_window(window_label)) (void)window->evaluate_script(script);
    });
}

}  // namespace shell::bridge
