/*
 * Shows notifications as WinRT toasts and brings their events back to the main thread. show()
 * looks up the runtime's classes on first use, builds a toast from XML, hooks three handlers to it
 * and keeps it in shown_ under its id. A handler may run on another thread, so it only passes its
 * outcome to deliver(), which posts a call of ended(); that drops the entry, unhooks the handlers
 * and tells the sink. Handlers share the Channel instead of pointing at Toasts, so an event after
 * the sender's end finds a null owner and is dropped.
 */
#include "shell/platform/win32/toast.h"

#include <objidl.h>
#include <roapi.h>

#include <atomic>
#include <mutex>

#include "shell/platform/win32/text.h"
#include "shell/platform/win32/toast_xml.h"

namespace shell::platform::win32 {

using Microsoft::WRL::ComPtr;

// What the toasts' handlers hold: the way back to the main thread, and the sender while it lives.
// `owner` is written on the main thread only, under the lock.
struct Toasts::Channel {
    std::mutex mutex;
    Toasts* owner = nullptr;
    Post post;
};

// COM objects are destroyed by their own Release, never through a base pointer: the interfaces'
// missing virtual destructors do not matter.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

// Owns one HSTRING for a scope. Creation copies the text; a failure leaves a null handle, which
// WinRT reads as the empty string.
class HString {
public:
    explicit HString(std::wstring_view text) {
        if (FAILED(WindowsCreateString(text.data(), UINT32(text.size()), &value_))) value_ = nullptr;
    }
    ~HString() {
        if (value_) WindowsDeleteString(value_);
    }
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    HSTRING get() const { return value_; }

private:
    HSTRING value_ = nullptr;
};

// Releases what the pointer held before giving out its address, so a reused pointer does not leak
// its old interface.
template <class Interface>
void** out(ComPtr<Interface>& pointer) {
    return reinterpret_cast<void**>(pointer.ReleaseAndGetAddressOf());
}

// From a thread of WinRT's: the event goes to the main thread, unless the sender is gone.
void deliver(const std::shared_ptr<Toasts::Channel>& channel, std::uint64_t id, Toasts::Outcome outcome,
             std::string arguments) {
    // Held through post(): the destructor clears owner under the same lock, so once it has, no
    // handler's thread can still reach post().
    std::lock_guard lock(channel->mutex);
    if (!channel->owner) return;
    channel->post([channel, id, outcome, arguments = std::move(arguments)] {
        // Checked again, since the sender may go between posting and running. No lock here: owner
        // changes on the main thread only, where this task runs.
        if (Toasts* owner = channel->owner) owner->ended(id, outcome, arguments);
    });
}

// One of the toast's event handlers: a delegate that any thread may call (IAgileObject, so WinRT
// calls it where the event happens instead of marshalling it to the main thread's apartment).
template <class Interface, class Args>
class Handler final : public Interface, public IAgileObject {
public:
    Handler(const IID& iid, std::shared_ptr<Toasts::Channel> channel, std::uint64_t id, Toasts::Outcome outcome)
        : iid_(iid), channel_(std::move(channel)), id_(id), outcome_(outcome) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // Both bases carry an IUnknown. COM tells objects apart by that pointer, so IID_IUnknown
        // must give the same one each time: the Interface side.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_))
            *object = static_cast<Interface*>(this);
        else if (IsEqualIID(iid, IID_IAgileObject))
            *object = static_cast<IAgileObject*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local, because references_ is gone after the delete.
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // May run on several threads, so it uses only members fixed at construction. Arguments that
    // are absent or unreadable stay empty, and the toast's end is still delivered.
    HRESULT STDMETHODCALLTYPE Invoke(abi::IToastNotification*, Args* args) override {
        std::string arguments;
        ComPtr<abi::IToastActivatedEventArgs> activated;
        if (outcome_ == Toasts::Outcome::activated && args &&
            SUCCEEDED(args->QueryInterface(abi::iid_toast_activated_event_args, out(activated)))) {
            // The caller owns the string get_Arguments returns. A null HSTRING is empty text, for
            // which the raw buffer's length is 0.
            HSTRING text = nullptr;
            if (SUCCEEDED(activated->get_Arguments(&text))) {
                UINT32 length = 0;
                const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
                arguments = narrow(std::wstring_view(raw, length));
                WindowsDeleteString(text);
            }
        }
        deliver(channel_, id_, outcome_, std::move(arguments));
        return S_OK;
    }

private:
    ~Handler() = default;
    IID iid_;
    std::shared_ptr<Toasts::Channel> channel_;
    std::uint64_t id_;
    Toasts::Outcome outcome_;
    std::atomic<ULONG> references_{1};
};

template <class Interface, class Args>
ComPtr<Interface> make_handler(const IID& iid, const std::shared_ptr<Toasts::Channel>& channel, std::uint64_t id,
                               Toasts::Outcome outcome) {
    ComPtr<Interface> handler;
    // Attach takes over the reference counted at construction; plain assignment would add a second
    // one and the handler would never be freed.
    handler.Attach(new Handler<Interface, Args>(iid, channel, id, outcome));
    return handler;
}

}  // namespace

WinRtActivation system_activation() {
    return {[](HSTRING name, REFIID iid, void** factory) { return RoGetActivationFactory(name, iid, factory); },
            [](HSTRING name, IInspectable** instance) { return RoActivateInstance(name, instance); }};
}

Toasts::Toasts(Post post, std::function<EventSink*()> sink, WinRtActivation activation)
    : sink_(std::move(sink)), activation_(std::move(activation)), channel_(std::make_shared<Channel>()) {
    channel_->owner = this;
    channel_->post = std::move(post);
}

Toasts::~Toasts() {
    {
        // Waits for a deliver() in progress on another thread. Events after this stop at the null
        // owner, and tasks already queued find it null too.
        std::lock_guard lock(channel_->mutex);
        channel_->owner = nullptr;
    }
    // The toasts stay on screen and in the notification centre; their clicks go nowhere now.
    for (auto& [id, shown] : shown_) forget(shown);
}

// The runtime's classes and the notifier of the application; any of them missing means no toasts.
bool Toasts::start(const std::string& app_identifier) {
    ComPtr<abi::IToastNotificationManagerStatics> manager;
    HString manager_class(abi::toast_manager_class);
    if (FAILED(activation_.factory(manager_class.get(), abi::iid_toast_manager_statics, out(manager))) || !manager)
        return false;
    HRESULT hr;
    if (app_identifier.empty()) {
        hr = manager->CreateToastNotifier(notifier_.ReleaseAndGetAddressOf());
    } else {
        HString id(widen(app_identifier));
        hr = manager->CreateToastNotifierWithId(id.get(), notifier_.ReleaseAndGetAddressOf());
    }
    if (FAILED(hr) || !notifier_) return false;
    HString toast_class(abi::toast_notification_class);
    // notifier_ may be set although this fails, so show() goes by the returned value and not by
    // the members.
    return SUCCEEDED(activation_.factory(toast_class.get(), abi::iid_toast_notification_factory, out(factory_))) &&
           factory_;
}

// One document object is used through two interfaces: IXmlDocumentIO loads the text, IXmlDocument
// is what the toast factory takes.
Result<ComPtr<abi::IToastNotification>> Toasts::make_toast(const std::string& xml) {
    HString document_class(abi::xml_document_class);
    ComPtr<IInspectable> instance;
    HRESULT hr = activation_.instance(document_class.get(), instance.ReleaseAndGetAddressOf());
    ComPtr<abi::IXmlDocumentIO> loader;
    // Skipped when activation failed, as instance is then null; hr keeps the first failure for the
    // report below.
    if (SUCCEEDED(hr)) hr = instance->QueryInterface(abi::iid_xml_document_io, out(loader));
    if (FAILED(hr)) return hresult_error("the toast's XML document cannot be made", hr);
    HString text(widen(xml));
    if (FAILED(hr = loader->LoadXml(text.get()))) return hresult_error("the toast's XML is refused", hr);
    ComPtr<abi::IXmlDocument> document;
    ComPtr<abi::IToastNotification> toast;
    hr = instance->QueryInterface(abi::iid_xml_document, out(document));
    if (SUCCEEDED(hr)) hr = factory_->CreateToastNotification(document.Get(), toast.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hresult_error("the toast cannot be made", hr);
    return toast;
}

// No value means there are no toasts here and the caller may use another way; an error means this
// one toast could not be made or followed.
std::optional<Result<std::uint64_t>> Toasts::show(const NotificationSpec& spec, const std::string& app_identifier) {
    // Tried once and remembered, failure included: a different app_identifier in a later call has
    // no effect.
    if (!available_) available_ = start(app_identifier);
    if (!*available_) return std::nullopt;

    // Used up even if the toast then fails, so no two toasts share an id.
    std::uint64_t id = next_id_++;
    auto toast = make_toast(toast_xml(id, spec));
    if (!toast) return Result<std::uint64_t>(toast.error());
    Shown shown;
    shown.toast = *toast;
    shown.report_clicks = spec.report_clicks;
    // Position matters: a click names its button by index into this list, which ends at
    // max_toast_buttons.
    for (std::size_t i = 0; i < spec.actions.size() && i < max_toast_buttons; ++i)
        shown.action_ids.push_back(spec.actions[i].id);

    auto activated = make_handler<abi::IToastActivatedHandler, IInspectable>(abi::iid_toast_activated_handler,
                                                                              channel_, id, Outcome::activated);
    auto dismissed = make_handler<abi::IToastDismissedHandler, abi::IToastDismissedEventArgs>(
        abi::iid_toast_dismissed_handler, channel_, id, Outcome::dismissed);
    auto failed = make_handler<abi::IToastFailedHandler, abi::IToastFailedEventArgs>(abi::iid_toast_failed_handler,
                                                                                      channel_, id, Outcome::failed);
    // Each failed registration undoes those before it, so a toast that cannot be followed keeps no
    // handlers and is not shown.
    HRESULT hr = shown.toast->add_Activated(activated.Get(), &shown.activated);
    if (SUCCEEDED(hr)) {
        hr = shown.toast->add_Dismissed(dismissed.Get(), &shown.dismissed);
        if (FAILED(hr)) shown.toast->remove_Activated(shown.activated);
    }
    if (SUCCEEDED(hr)) {
        hr = shown.toast->add_Failed(failed.Get(), &shown.failed);
        if (FAILED(hr)) {
            shown.toast->remove_Activated(shown.activated);
            shown.toast->remove_Dismissed(shown.dismissed);
        }
    }
    if (FAILED(hr)) return Result<std::uint64_t>(hresult_error("the toast's events cannot be followed", hr));

    // Shown only once all three handlers are in place, so that no event is missed. One that fires
    // before the next line still finds its entry, as ended() runs from a posted task.
    hr = notifier_->Show(shown.toast.Get());
    shown_.emplace(id, std::move(shown));
    // Refused: lost without an error, as a notification the service refuses; the sink learns it is closed.
    if (FAILED(hr)) deliver(channel_, id, Outcome::failed, {});
    return Result<std::uint64_t>(id);
}

// Needs all three tokens valid, which holds for every entry of shown_: show() stores one only
// after the three registrations succeeded.
void Toasts::forget(Shown& shown) {
    shown.toast->remove_Activated(shown.activated);
    shown.toast->remove_Dismissed(shown.dismissed);
    shown.toast->remove_Failed(shown.failed);
    shown.toast.Reset();
}

// On the main thread. A toast ends once: the first of its events counts.
void Toasts::ended(std::uint64_t id, Outcome outcome, const std::string& arguments) {
    // A click may be followed by a dismissal; the second event finds no entry, so the closing is
    // reported once.
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    // Taken out of the map before the sink is called, so the sink's code may show further toasts
    // without disturbing this one.
    Shown shown = std::move(it->second);
    shown_.erase(it);
    forget(shown);
    EventSink* sink = sink_();
    // Only the arguments this toast was given count as a click on it.
    if (auto click = parse_toast_arguments(arguments);
        sink && outcome == Outcome::activated && shown.report_clicks && click && click->notification == id) {
        // No index means the toast's body was clicked. With two action ids, index 1 reports the
        // second; index 2 fails the check and reports only the closing.
        if (!click->action)
            sink->on_notification_action(id, std::nullopt);
        else if (*click->action < shown.action_ids.size())
            sink->on_notification_action(id, shown.action_ids[*click->action]);
    }
    // Asked for again because the action's handler may have changed the sink. The closing follows
    // the action and is reported for each outcome.
    if ((sink = sink_())) sink->on_notification_closed(id);
}

}  // namespace shell::platform::win32
