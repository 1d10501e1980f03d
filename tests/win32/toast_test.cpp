// Toasts: the sender against a runtime of the test's own (the toast classes as Windows documents
// them, recording what they are asked), and the fallback to balloons where Windows has no toasts,
// as under Wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/platform/win32/text.h"
#include "shell/platform/win32/toast.h"
#include "shell/platform/win32/toast_xml.h"
#include "tests/win32/support.h"

namespace shell::platform::win32::testing {
namespace {

using Microsoft::WRL::ComPtr;

// COM objects are destroyed by their own Release, never through a base pointer: the interfaces'
// missing virtual destructors do not matter.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

std::wstring text_of(HSTRING text) {
    // A null HSTRING is WinRT's empty string and gives length 0. Building from pointer and length
    // keeps embedded nulls, and the copy stays valid after the caller deletes its string.
    UINT32 length = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
    return std::wstring(raw, length);
}

// The fakes live as long as the test and are not counted; the handlers they are given are.
#define FAKE_INSPECTABLE                                                                              \
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }                                          \
    ULONG STDMETHODCALLTYPE Release() override { return 1; }                                         \
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }                  \
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }           \
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

// Stands in for the XML document. The sender receives it as IXmlDocumentIO, loads the text, and
// asks for IXmlDocument to pass on to the toast factory; the text is kept so that the toast can
// take it over.
struct FakeDocument final : abi::IXmlDocumentIO, abi::IXmlDocument {
    std::wstring xml;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // The object has two interface bases, so IUnknown has to be answered through one fixed
        // base. COM requires the same IUnknown pointer on each request.
        if (IsEqualIID(iid, abi::iid_xml_document_io) || IsEqualIID(iid, IID_IUnknown))
            *object = static_cast<abi::IXmlDocumentIO*>(this);
        else if (IsEqualIID(iid, abi::iid_xml_document))
            *object = static_cast<abi::IXmlDocument*>(this);
        else
            return *object = nullptr, E_NOINTERFACE;
        return S_OK;
    }
    // One set of methods overrides those of both bases, so a call through either interface pointer
    // ends up here.
    FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE LoadXml(HSTRING text) override {
        xml = text_of(text);
        return S_OK;
    }
};

// Stands in for a shown toast. It stores the handlers the sender subscribes, and the tests call
// them to play the user's part. Removing a handler by its token drops the reference held here.
struct FakeToast final : abi::IToastNotification {
    std::wstring xml;
    std::map<std::int64_t, ComPtr<abi::IToastActivatedHandler>> activated;
    std::map<std::int64_t, ComPtr<abi::IToastDismissedHandler>> dismissed;
    std::map<std::int64_t, ComPtr<abi::IToastFailedHandler>> failed;
    // One counter serves all three maps, so a token is unique within the toast: three
    // subscriptions get 1, 2 and 3 whatever their events. Zero is not handed out.
    std::int64_t next_token = 1;

    // The comma expression clears the out pointer before the error is returned, as COM requires of
    // a failed QueryInterface.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override { return *object = nullptr, E_NOINTERFACE; }
    FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Content(abi::IXmlDocument**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable**) override { return E_NOTIMPL; }
    template <class Map, class Handler>
    HRESULT add(Map& map, Handler* handler, EventRegistrationToken* token) {
        token->value = next_token++;
        // Assigning the raw pointer to a ComPtr takes a reference, so the handler outlives the
        // sender's own.
        map[token->value] = handler;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_Dismissed(abi::IToastDismissedHandler* h, EventRegistrationToken* t) override {
        return add(dismissed, h, t);
    }
    // A token that is not in the map erases nothing and still succeeds.
    HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken t) override { return dismissed.erase(t.value), S_OK; }
    HRESULT STDMETHODCALLTYPE add_Activated(abi::IToastActivatedHandler* h, EventRegistrationToken* t) override {
        return add(activated, h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken t) override { return activated.erase(t.value), S_OK; }
    HRESULT STDMETHODCALLTYPE add_Failed(abi::IToastFailedHandler* h, EventRegistrationToken* t) override {
        return add(failed, h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken t) override { return failed.erase(t.value), S_OK; }
    // True while at least one handler of any kind is subscribed. The tests use it to see that the
    // sender has let go of a toast completely.
    bool followed() const { return !activated.empty() || !dismissed.empty() || !failed.empty(); }
};

struct FakeArguments final : abi::IToastActivatedEventArgs {
    std::wstring arguments;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // Only this one interface is answered, not even IUnknown, so a handler must ask for
        // exactly it to reach the arguments.
        if (!IsEqualIID(iid, abi::iid_toast_activated_event_args)) return *object = nullptr, E_NOINTERFACE;
        *object = static_cast<abi::IToastActivatedEventArgs*>(this);
        return S_OK;
    }
    FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* out) override {
        // Each call makes a new string, which the caller owns and has to delete.
        return WindowsCreateString(arguments.c_str(), UINT32(arguments.size()), out);
    }
};

// The runtime: the manager's statics, the notifier and the toasts' factory in one object.
struct FakeRuntime final : abi::IToastNotificationManagerStatics, abi::IToastNotifier, abi::IToastNotificationFactory {
    // When false, the factory lookup answers as Windows does for a class that is not registered.
    bool present = true;
    HRESULT show_result = S_OK;
    int factory_requests = 0;
    // The start value differs from the empty string that CreateToastNotifier leaves, so "no
    // notifier made" and "notifier without an id" can be told apart.
    std::wstring notifier_id = L"(none)";
    // A deque does not move its elements when it grows at the end. The pointers handed out to the
    // sender and kept in `shown` therefore stay valid, which they would not in a vector.
    std::deque<FakeDocument> documents;
    std::deque<FakeToast> toasts;
    std::vector<FakeToast*> shown;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override { return *object = nullptr, E_NOINTERFACE; }
    FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE CreateToastNotifier(abi::IToastNotifier** out) override {
        notifier_id.clear();
        return *out = this, S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, abi::IToastNotifier** out) override {
        notifier_id = text_of(id);
        return *out = this, S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(abi::IToastNotification* toast) override {
        // The downcast holds because the toasts come from CreateToastNotification below. The toast
        // is recorded before the result is returned, so a refused one can be inspected too.
        shown.push_back(static_cast<FakeToast*>(toast));
        return show_result;
    }
    HRESULT STDMETHODCALLTYPE CreateToastNotification(abi::IXmlDocument* content, abi::IToastNotification** out) override {
        // The text is copied at creation, so LoadXml must have run before this call. The cast
        // relies on the document having come from this runtime's activation.
        toasts.emplace_back().xml = static_cast<FakeDocument*>(content)->xml;
        return *out = &toasts.back(), S_OK;
    }

    // Gives the sender the two ways into WinRT: the first function finds a class's factory, the
    // second creates an instance. Both capture this object, so it has to outlive whatever uses
    // them.
    WinRtActivation activation() {
        return {[this](HSTRING name, REFIID iid, void** out) -> HRESULT {
                    // Counted before `present` is looked at, so failed attempts are included.
                    ++factory_requests;
                    *out = nullptr;
                    if (!present) return REGDB_E_CLASSNOTREG;
                    std::wstring which = text_of(name);
                    if (which == abi::toast_manager_class && IsEqualIID(iid, abi::iid_toast_manager_statics))
                        *out = static_cast<abi::IToastNotificationManagerStatics*>(this);
                    else if (which == abi::toast_notification_class &&
                             IsEqualIID(iid, abi::iid_toast_notification_factory))
                        *out = static_cast<abi::IToastNotificationFactory*>(this);
                    // An unknown class, or a known one asked for with another interface, leaves
                    // the pointer null and is refused.
                    return *out ? S_OK : E_NOINTERFACE;
                },
                [this](HSTRING name, IInspectable** out) -> HRESULT {
                    if (text_of(name) != abi::xml_document_class) return *out = nullptr, REGDB_E_CLASSNOTREG;
                    *out = static_cast<abi::IXmlDocumentIO*>(&documents.emplace_back());
                    return S_OK;
                }};
    }
};

// Sets a sender against the fake runtime and replaces the main thread's loop with a queue the test
// empties by hand. Members are destroyed in reverse order, so `toasts`, declared last, goes first
// and can still reach the queue, the sink and the runtime while it shuts down.
struct ToastTest : ::testing::Test {
    RecordingSink sink;
    FakeRuntime runtime;
    std::mutex posted_mutex;
    std::vector<std::function<void()>> posted;
    std::unique_ptr<Toasts> toasts = std::make_unique<Toasts>(
        [this](std::function<void()> task) {
            // Tasks are posted from the threads that call the handlers as well as from the test's
            // own.
            std::lock_guard lock(posted_mutex);
            posted.push_back(std::move(task));
        },
        [this] { return static_cast<EventSink*>(&sink); }, runtime.activation());

    // What the main thread's loop would run.
    void run_posted() {
        // The batch is taken under the lock but run without it, since a task that posts again
        // would otherwise lock the same mutex twice. What such a task adds waits for the next
        // run_posted.
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(posted_mutex);
            batch.swap(posted);
        }
        for (auto& task : batch) task();
    }

    // Two actions, so 0 and 1 are the valid button indices and 2 is the first invalid one.
    NotificationSpec spec(bool report_clicks) {
        NotificationSpec out;
        out.title = "Title";
        out.body = "Body";
        out.report_clicks = report_clicks;
        out.actions = {{"first", "First"}, {"second", "Second"}};
        return out;
    }

    // The toast's handlers, called from a thread of their own as WinRT does.
    static void activate(FakeToast& toast, std::wstring arguments) {
        // The sender unsubscribes when a toast ends, which empties the map. This reference keeps
        // the handler alive through the call. The toast must still be followed, or begin() has
        // nothing to give.
        ComPtr<abi::IToastActivatedHandler> handler = toast.activated.begin()->second;
        FakeArguments args;
        args.arguments = std::move(arguments);
        // Joining at once means that whatever the handler posts is in the queue when this returns,
        // and makes it sound to capture locals by reference.
        std::thread([&] { handler->Invoke(&toast, static_cast<abi::IToastActivatedEventArgs*>(&args)); }).join();
    }
    static void dismiss(FakeToast& toast) {
        ComPtr<abi::IToastDismissedHandler> handler = toast.dismissed.begin()->second;
        std::thread([&] { handler->Invoke(&toast, nullptr); }).join();
    }
    static void fail(FakeToast& toast) {
        ComPtr<abi::IToastFailedHandler> handler = toast.failed.begin()->second;
        std::thread([&] { handler->Invoke(&toast, nullptr); }).join();
    }
};

using Action = std::pair<std::uint64_t, std::optional<std::string>>;

TEST_F(ToastTest, AButtonsClickReachesTheSinkOnTheMainThreadOnce) {
    // The local variable hides the method of the same name, hence the explicit this.
    auto spec = this->spec(true);
    auto id = toasts->show(spec, "app.test.identity");
    // The outer optional is empty when there are no toasts at all; the inner result holds the id
    // or an error. That is why the id is read with two stars below.
    ASSERT_TRUE(id && *id);
    EXPECT_EQ(toasts->available(), std::optional<bool>(true));
    EXPECT_EQ(runtime.notifier_id, L"app.test.identity");
    ASSERT_EQ(runtime.shown.size(), 1u);
    FakeToast& toast = *runtime.shown[0];
    // The expected text comes from toast_xml itself. This checks that the sender passes it on
    // whole and with the right id; toast_xml_test checks the layout.
    EXPECT_EQ(toast.xml, widen(toast_xml(**id, spec)));

    // Taken before the click, because afterwards the sender has removed it from the toast's map.
    ComPtr<abi::IToastDismissedHandler> late = toast.dismissed.begin()->second;
    // Index 1 is the second button, and the sink must receive that action's id, "second", rather
    // than the index.
    activate(toast, widen(toast_arguments({**id, 1})));
    EXPECT_TRUE(sink.notification_actions.empty());  // not on WinRT's thread
    run_posted();
    EXPECT_EQ(sink.notification_actions, std::vector<Action>{Action(**id, "second")});
    EXPECT_EQ(sink.notifications_closed, std::vector<std::uint64_t>{**id});
    EXPECT_FALSE(toast.followed());
    EXPECT_EQ(toasts->pending(), 0u);

    // A dismissal raised while the click was on its way counts for nothing.
    std::thread([&] { late->Invoke(&toast, nullptr); }).join();
    run_posted();
    EXPECT_EQ(sink.notifications_closed.size(), 1u);
}

TEST_F(ToastTest, EachEndReportsWhatItShould) {
    struct Case {
        const char* what;
        bool report_clicks;
        std::function<void(FakeToast&, std::uint64_t)> end;
        // Whether a click on the toast's body is to be reported, as an action without an id. The
        // toast is closed in each of these cases, click or not.
        bool clicked_body;
    } cases[] = {
        {"a click on the toast", true, [](FakeToast& t, std::uint64_t id) { activate(t, widen(toast_arguments({id, {}}))); }, true},
        {"dismissed", true, [](FakeToast& t, std::uint64_t) { dismiss(t); }, false},
        {"failed", true, [](FakeToast& t, std::uint64_t) { fail(t); }, false},
        {"a click without report_clicks", false,
         [](FakeToast& t, std::uint64_t id) { activate(t, widen(toast_arguments({id, {}}))); }, false},
        {"another toast's arguments", true,
         [](FakeToast& t, std::uint64_t id) { activate(t, widen(toast_arguments({id + 1, 0}))); }, false},
        {"a button that is not there", true,
         [](FakeToast& t, std::uint64_t id) { activate(t, widen(toast_arguments({id, 2}))); }, false},
        {"arguments of no form", true, [](FakeToast& t, std::uint64_t) { activate(t, L"action=0"); }, false},
    };
    // One sender serves all cases, so the sink is cleared each time and the toast is taken from
    // the back of `shown`.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.notification_actions.clear();
        sink.notifications_closed.clear();
        auto id = toasts->show(spec(c.report_clicks), "");
        ASSERT_TRUE(id && *id);
        FakeToast& toast = *runtime.shown.back();
        c.end(toast, **id);
        run_posted();
        // Wrong arguments must end the toast without an action: the id plus one belongs to another
        // toast, and index 2 lies past the two buttons.
        auto expected = c.clicked_body ? std::vector<Action>{Action(**id, std::nullopt)} : std::vector<Action>{};
        EXPECT_EQ(sink.notification_actions, expected);
        EXPECT_EQ(sink.notifications_closed, std::vector<std::uint64_t>{**id});
        EXPECT_FALSE(toast.followed());
    }
    // The empty identity selects CreateToastNotifier, which clears the recorded id. "(none)" here
    // would mean that no notifier had been made.
    EXPECT_EQ(runtime.notifier_id, L"");  // the process's own identity
}

TEST_F(ToastTest, ARefusedToastIsClosedWithoutAnError) {
    // Show still records the toast and only then returns this error, so creating and subscribing
    // went through before the refusal.
    runtime.show_result = E_ACCESSDENIED;
    auto id = toasts->show(spec(true), "app.test");
    ASSERT_TRUE(id && *id);
    EXPECT_TRUE(sink.notifications_closed.empty());  // reported after the id is handed out
    run_posted();
    EXPECT_EQ(sink.notifications_closed, std::vector<std::uint64_t>{**id});
    EXPECT_FALSE(runtime.shown[0]->followed());
}

TEST_F(ToastTest, TheSenderGoneTheToastsAreLetGo) {
    auto id = toasts->show(spec(true), "app.test");
    ASSERT_TRUE(id && *id);
    FakeToast& toast = *runtime.shown[0];
    // Stands for a call WinRT already has under way: the handler object lives on although the
    // sender is about to go.
    ComPtr<abi::IToastActivatedHandler> handler = toast.activated.begin()->second;
    // Destroying the sender must unsubscribe from toasts that are still on screen.
    toasts.reset();
    EXPECT_FALSE(toast.followed());
    FakeArguments args;
    args.arguments = widen(toast_arguments({**id, std::nullopt}));
    // The handler now runs without its sender, so it must notice that and not reach into the
    // destroyed object.
    std::thread([&] { handler->Invoke(&toast, &args); }).join();
    run_posted();
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(sink.notification_actions.empty());
    EXPECT_TRUE(sink.notifications_closed.empty());
}

TEST_F(ToastTest, WithoutTheRuntimeTheAnswerIsKept) {
    // Setting this after the sender was constructed still works, because the runtime is first
    // asked when a toast is shown.
    runtime.present = false;
    EXPECT_EQ(toasts->show(spec(true), "app.test"), std::nullopt);
    EXPECT_EQ(toasts->show(spec(true), "app.test"), std::nullopt);
    EXPECT_EQ(toasts->available(), std::optional<bool>(false));
    // Two shows and one call to available() cost a single request: the first refusal is
    // remembered.
    EXPECT_EQ(runtime.factory_requests, 1);
}

// Wine has no Windows.UI.Notifications: the platform takes the balloon, with its click.
TEST(ToastFallback, WithoutToastsANotificationIsABalloon) {
    // Declared before the platform, so the sink is still there while the platform is being
    // destroyed.
    RecordingSink sink;
    Win32Platform platform{{"test.exe"}, ""};
    platform.set_event_sink(&sink);
    platform.set_identity({"app.test.toasts", "Toasts", std::nullopt, {}});
    NotificationSpec spec;
    spec.title = "Title";
    spec.report_clicks = true;
    auto id = platform.show_notification(spec);
    ASSERT_TRUE(id);
    EXPECT_EQ(platform.toasts().available(), std::optional<bool>(false));
    HWND owner = FindWindowW(L"ShellPlatformMessages", nullptr);
    // SendMessageW returns once the window has handled the message, so the click can be checked
    // without pumping.
    SendMessageW(owner, Trays::callback_message, Trays::balloon_icon_number, NIN_BALLOONUSERCLICK);
    // The balloon's click is reported like one on a toast's body, without an action id.
    EXPECT_EQ(sink.notification_actions, std::vector<Action>{Action(*id, std::nullopt)});
}

}  // namespace
}  // namespace shell::platform::win32::testing
