/*
 * Hosts a WebView2 browser in a native window and passes its navigations, failures, page calls and
 * resource requests to the platform's event sink. The loader is loaded at run time, one shared
 * environment is made asynchronously, then each view asks for a controller and wires its events
 * once that arrives. Until then addresses, scripts and substitute pages are kept and replayed by
 * the attach step. WebView2 talks back through small reference-counted COM objects that wrap
 * lambdas. Handlers that use the view first test a weak pointer, because they can run after it is
 * destroyed. A load tracker shared by the handlers and the public methods decides when init
 * scripts are installed.
 */
#include "shell/platform/win32/web_view.h"

#include <shlwapi.h>

#include "WebView2.h"

#include <atomic>
#include <cwchar>

#include "shell/platform/local_origin.h"
#include "shell/platform/win32/platform.h"
#include "shell/platform/win32/text.h"
#include "shell/platform/win32/window.h"

namespace shell::platform::win32 {

// The first call in a document takes id 1 and posts "1:<body>"; an answer "1:<json>" resolves its
// promise with the text after the first colon. The entry is removed before settling, so a second
// answer with that id finds nothing. The Map methods, Reflect.apply and the bound webview
// functions are captured up front, so a page that later replaces them does not change the
// transport. The property is defined without writable or configurable, so page code cannot
// reassign it, and a second run of the script returns early.
const char page_transport_script[] = R"js((function () {
  'use strict';
  if (window.top !== window) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview || Object.prototype.hasOwnProperty.call(window, '__desktop_ipc')) return;
  const post = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  const pending = new Map();
  const get = Map.prototype.get, set = Map.prototype.set, remove = Map.prototype.delete;
  const apply = Reflect.apply;
  let next = 0;
  listen('message', function (event) {
    const data = event.data;
    if (typeof data !== 'string') return;
    const colon = data.indexOf(':');
    const id = Number(data.slice(0, colon));
    const settle = apply(get, pending, [id]);
    if (!settle) return;
    apply(remove, pending, [id]);
    settle(data.slice(colon + 1));
  });
  Object.defineProperty(window, '__desktop_ipc', {
    value: function (body) {
      return new Promise(function (resolve) {
        const id = ++next;
        apply(set, pending, [id, resolve]);
        post(id + ':' + body);
      });
    },
  });
})();
)js";

// The newline before the closing brace matters: a script that ends in a line comment would
// otherwise swallow the brace. Because the script now sits in a block, its top-level let and const
// names stay local to it.
std::string main_frame_only(const std::string& script) { return "if (window.top === window) {\n" + script + "\n}\n"; }

// Splits at the first colon, so the body may hold colons itself: "12:a:b" gives id 12 and body
// "a:b", and "7:" gives id 7 with an empty body.
std::optional<std::pair<std::uint64_t, std::string>> split_call(const std::string& message) {
    auto colon = message.find(':');
    // At most 19 digits are accepted. The largest such id, 9999999999999999999, is below the
    // 64-bit limit of 18446744073709551615, so the sum below cannot overflow.
    if (colon == 0 || colon == std::string::npos || colon > 19) return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        // Only plain digits count, so a sign, a space or a decimal point makes the whole message
        // malformed.
        if (message[i] < '0' || message[i] > '9') return std::nullopt;
        id = id * 10 + std::uint64_t(message[i] - '0');
    }
    return std::pair{id, message.substr(colon + 1)};
}

namespace {

// COM objects are destroyed by their own Release, never through a base pointer: the interfaces'
// missing virtual destructors do not matter.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A COM object calling a function for one WebView2 handler interface.
template <class Interface, class... Args>
class Callback final : public Interface {
public:
    // The IID is kept by reference, so it must outlive the object; callers here pass the SDK's IID
    // constants, not temporaries.
    Callback(const IID& iid, std::function<HRESULT(Args...)> call) : iid_(iid), call_(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // Only IUnknown and the one handler interface are answered. A request for another
        // interface gets a null pointer and E_NOINTERFACE.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object may be gone by the time it is
        // returned.
        ULONG left = --references_;
        if (!left) delete this;
        return left;
    }
    // The wrapped function's result goes straight back to WebView2. The lambdas in this code
    // return S_OK even after a failure, since they report it by their own route.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

private:
    const IID& iid_;
    std::function<HRESULT(Args...)> call_;
    // The count starts at one for the creator. Handler takes over that reference and gives it up
    // in its destructor.
    std::atomic<ULONG> references_{1};
};

// A new handler, released when this goes: whoever keeps the handler holds a reference of its own.
template <class Interface>
class Handler {
public:
    // Takes over the creator's reference without adding one, so the pointer must not be null and
    // must not be released elsewhere on the creator's behalf.
    explicit Handler(Interface* handler) : handler_(handler) {}
    ~Handler() { handler_->Release(); }
    // A copy would release the same reference a second time.
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    // Lets a temporary be passed directly where WebView2 expects an interface pointer. The
    // temporary lives until the end of the full call expression, so the callee can take its own
    // reference before this one is dropped.
    operator Interface*() const { return handler_; }

private:
    Interface* handler_;
};

// The interface and its Invoke argument types are named by the caller, and only the callable's
// type is deduced. The argument list must match the interface's Invoke exactly, or the override
// does not compile.
template <class Interface, class... Args, class F>
Handler<Interface> callback(const IID& iid, F&& call) {
    return Handler<Interface>(new Callback<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::forward<F>(call))));
}

// Takes a string that WebView2 allocated.
std::string take(LPWSTR text) {
    // Callers start with a null pointer and often ignore the getter's result, so a getter that
    // leaves it null ends up as an empty string here.
    if (!text) return {};
    std::string out = narrow(text);
    CoTaskMemFree(text);
    return out;
}

// The copy belongs to the caller, who frees it with CoTaskMemFree. Space for the terminator is
// included: "abc" takes 4 wide characters, 8 bytes on Windows. A failed allocation gives null,
// which the getters turn into E_OUTOFMEMORY.
LPWSTR copy_for_caller(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The local origin's scheme, registered with the environment so that its addresses have an origin
// of their own and are served by WebResourceRequested.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
public:
    explicit SchemeRegistration(std::wstring scheme) : scheme_(std::move(scheme)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2CustomSchemeRegistration)) {
            *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        *name = copy_for_caller(scheme_);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        *secure = TRUE;
        return S_OK;
    }
    // The setters of this class accept a value and drop it, so what the getters report stays fixed
    // for the object's lifetime.
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        *count = 0;
        *origins = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
        *has = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

private:
    std::wstring scheme_;
    std::atomic<ULONG> references_{1};
};

// The environment's options: the SDK's target version and the local origin's scheme.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
public:
    // Without a scheme no registration object is made, and GetCustomSchemeRegistrations then
    // reports an empty list with success.
    explicit EnvironmentOptions(std::optional<std::wstring> scheme) {
        if (scheme) scheme_ = new SchemeRegistration(std::move(*scheme));
    }
    // Drops only this object's own reference; a registration already handed out lives on through
    // the reference added for its receiver.
    ~EnvironmentOptions() {
        if (scheme_) scheme_->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Both bases derive from IUnknown, so a bare conversion would be ambiguous. IUnknown is
        // answered through the first base each time, which keeps the object's COM identity stable,
        // and the casts adjust the pointer to the matching base.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions))
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4))
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give(L"", value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return give(L"131.0.2903.40", value);  // the SDK's CORE_WEBVIEW_TARGET_PRODUCT_VERSION
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                           ICoreWebView2CustomSchemeRegistration*** list) override {
        *count = 0;
        *list = nullptr;
        // The outputs are already zero and null at this point, so they are well defined both here
        // and when the allocation below fails.
        if (!scheme_) return S_OK;
        *list = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
        if (!*list) return E_OUTOFMEMORY;
        // The receiver owns the array and one reference to its element. Without this extra
        // reference its Release would take away the one held by this object.
        scheme_->AddRef();
        (*list)[0] = scheme_;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
        // Unlike the other setters, this one reports that it does nothing, so a caller cannot
        // assume its list was taken.
        return E_NOTIMPL;
    }

private:
    static HRESULT give(const wchar_t* text, LPWSTR* value) {
        *value = copy_for_caller(text);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    SchemeRegistration* scheme_ = nullptr;
    std::atomic<ULONG> references_{1};
};

// How WebView2 names a failed navigation, in the interface's three kinds.
LoadFailureKind classify(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    // Certificate failures are grouped with the network ones here; certificate_error tells them
    // apart for the separate flag on the failure.
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
        // A page that needs credentials counts as cancelled, not as a network failure.
        case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
            return LoadFailureKind::cancelled;
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
            return LoadFailureKind::network;
        // Takes in the unknown status too, which is also the value attach starts from when the
        // real one cannot be read.
        default:
            return LoadFailureKind::other;
    }
}

// Names the same five certificate statuses that classify treats as network failures. A new one has
// to be added in both places for kind and flag to agree.
bool certificate_error(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    return status == COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT ||
           status == COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED ||
           status == COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS ||
           status == COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED ||
           status == COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
}

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

}  // namespace

// ------------------------------------------------------------------ environment

WebViewEnvironment::WebViewEnvironment(Win32Platform& platform) : platform_(platform) {}

WebViewEnvironment::~WebViewEnvironment() {
    // Gives back the reference that the completion handler in start took before calling finish.
    if (environment_) environment_->Release();
    // The loader stays loaded: the runtime's threads may still call into it.
}

// Once the outcome is known, ready runs inside this call; before that it is queued. Callers must
// cope with both, as the WebView constructor does by posting its failure.
void WebViewEnvironment::when_ready(std::function<void(ICoreWebView2Environment*, const std::string&)> ready) {
    if (environment_ || error_) {
        ready(environment_, error_.value_or(""));
        return;
    }
    waiting_.push_back(std::move(ready));
    // The callback is queued first because start can finish at once, for instance when the loader
    // is missing, and finish only answers those already waiting.
    if (!started_) start();
}

// Takes over one reference to the environment. Afterwards exactly one of environment_ and error_
// is set, which is how when_ready knows the matter is settled.
void WebViewEnvironment::finish(ICoreWebView2Environment* environment, std::string error) {
    environment_ = environment;
    if (!environment) error_ = std::move(error);
    // The outcome is stored and the list moved out before the calls, so a callback that calls
    // when_ready again is answered directly and does not disturb the loop.
    auto waiting = std::move(waiting_);
    for (auto& ready : waiting) ready(environment_, error_.value_or(""));
}

void WebViewEnvironment::start() {
    // Set before anything can fail, so creation is tried once. A failure is remembered and given
    // to later callers as well.
    started_ = true;
    loader_ = LoadLibraryW(L"WebView2Loader.dll");
    auto create = loader_ ? reinterpret_cast<CreateEnvironment>(
                                reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")))
                          : nullptr;
    if (!create) return finish(nullptr, missing_runtime);
    // The web view's profile lives with the application's local data, not beside the executable
    // (which a per-user install may not let it write).
    std::wstring data_folder;
    // If the folder is unknown or the application has no identifier, data_folder stays empty and
    // null is passed below, leaving the location to WebView2.
    if (auto local = known_folder("LocalAppData"); local && !platform_.identifier().empty())
        data_folder = (*local / widen(platform_.identifier()) / L"WebView2").wstring();
    std::optional<std::wstring> scheme;
    if (platform_.local_origin()) scheme = widen(platform_.local_origin()->scheme);
    auto* options = new EnvironmentOptions(scheme);
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(result) || !environment) {
                finish(nullptr, hresult_error(missing_runtime, result).message);
                return S_OK;
            }
            // The argument is only lent for the duration of the callback, so a reference is needed
            // to keep it in environment_.
            environment->AddRef();
            finish(environment, {});
            return S_OK;
        });
    HRESULT result = create(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), options, done);
    // Drops the creator's reference; the options survive beyond this point only if WebView2 has
    // taken one of its own.
    options->Release();
    // The handler may already have run inside the create call. Checking both fields keeps waiting
    // callers from being told twice.
    if (FAILED(result) && !environment_ && !error_) finish(nullptr, hresult_error(missing_runtime, result).message);
}

// ------------------------------------------------------------------ one web view

// The event registrations, removed when the view goes.
struct WebView::Events {
    // The handlers' removal lambdas capture nothing, so plain function pointers are enough. Each
    // is paired with its token, because WebView2 has a different remove method for each event.
    std::vector<std::pair<void (*)(ICoreWebView2*, EventRegistrationToken), EventRegistrationToken>> tokens;
};

// Construction only begins the work: the environment comes first, then the controller, then
// attach. Until attach has run, view_ is null and the public methods either record what was asked
// or do nothing.
WebView::WebView(Win32Platform& platform, Win32Window& window, const WindowOptions& options)
    : platform_(platform), window_(window), label_(options.label), alive_(std::make_shared<bool>(true)),
      events_(std::make_unique<Events>()), init_scripts_(options.init_scripts), requested_url_(options.url) {
    std::weak_ptr<bool> alive = alive_;
    HWND parent = window.handle();
    platform_.web_views().when_ready([this, alive, parent](ICoreWebView2Environment* environment, const std::string& error) {
        if (alive.expired()) return;
        // An environment that failed before answers at once, while the window is still being
        // made: the failure is reported from the loop, once the window is whole.
        if (!environment) return platform_.post([this, alive, error] {
            if (!alive.expired()) fail(error);
        });
        auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this, alive](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                // The window may have been closed while the controller was being made; nothing of
                // this object may be touched then.
                if (alive.expired()) return S_OK;
                if (FAILED(result) || !controller) {
                    fail(hresult_error("the web view cannot be made", result).message);
                    return S_OK;
                }
                attach(controller);
                return S_OK;
            });
        HRESULT result = environment->CreateCoreWebView2Controller(parent, done);
        // Covers a creation call that is refused immediately; a failure that comes later arrives
        // in the handler above.
        if (FAILED(result)) fail(hresult_error("the web view cannot be made", result).message);
    });
}

WebView::~WebView() {
    *alive_ = false;
    // The callbacks test whether their weak pointer has expired, so dropping this owner is what
    // stops them. It comes before the teardown below, which might itself cause events.
    alive_.reset();
    // The registrations are removed while the view is still open and referenced, since each
    // removal is a call on it.
    if (view_)
        for (auto& [remove, token] : events_->tokens) remove(view_, token);
    // Close shuts the browser down, and the references are given back only afterwards.
    if (controller_) controller_->Close();
    if (view_) view_->Release();
    if (controller_) controller_->Release();
}

// Without a web view the window stays empty; the failure is reported as a failed load of the
// first address, with the reason.
void WebView::fail(const std::string& reason) {
    // The sink is told between the tracker's two calls, the same order as for a failed navigation.
    // If the sink asks for a substitute page from inside on_load_failed, the tracker hears of that
    // request before failure_reported.
    load_.load_failed();
    LoadFailure failure{requested_url_, LoadFailureKind::other, reason, false};
    if (EventSink* sink = platform_.sink()) sink->on_load_failed(label_, failure);
    (void)load_.failure_reported(failure.kind);
}

void WebView::attach(ICoreWebView2Controller* controller) {
    // The controller is lent by the completion handler; this reference is released in the
    // destructor, as is the one that get_CoreWebView2 returns below.
    controller->AddRef();
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(&view_)) || !view_) return fail("the web view cannot be made");
    // The window may have been resized while there was no controller, and resize ignores such
    // calls, so the current size is read here.
    RECT client{};
    GetClientRect(window_.handle(), &client);
    controller_->put_Bounds(client);

    std::weak_ptr<bool> alive = alive_;
    // Reused for each registration: an add call overwrites it, and its value is copied into
    // events_ right after.
    EventRegistrationToken token{};

    // Main-frame navigations, redirects included; frames have an event of their own that is not
    // handled, so they load whatever they load.
    view_->add_NavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                if (alive.expired()) return S_OK;
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                std::string address = take(uri);
                // Tested before the sink is asked, so a substitute page cannot be refused or
                // redirected by it.
                if (load_.starts_substitute(address)) {
                    load_.load_started(address);
                    return S_OK;  // the shell's own page: nothing judges it
                }
                EventSink* sink = platform_.sink();
                // With no sink there is nobody to judge, and the navigation goes ahead.
                auto verdict = sink ? sink->on_navigation(label_, address) : NavigationVerdict::allowed;
                if (verdict == NavigationVerdict::refused) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
                if (verdict == NavigationVerdict::allowed_over_https) {
                    // Never over plain http: this one is cancelled and the https address loaded in
                    // its place, from the loop (not from inside the event).
                    args->put_Cancel(TRUE);
                    // The https address is computed now and carried by the task. Loading it raises
                    // this event again, so the new address is judged in its turn.
                    platform_.post([this, alive, secure = over_https(address)] {
                        if (!alive.expired()) (void)load_url(secure);
                    });
                    return S_OK;
                }
                // The tracker learns of the load first, because apply_init_scripts then asks it
                // whether the scripts are wanted for this document.
                load_.load_started(address);
                apply_init_scripts();
                return S_OK;
            }),
        &token);
    events_->tokens.emplace_back([](ICoreWebView2* v, EventRegistrationToken t) { v->remove_NavigationStarting(t); }, token);

    view_->add_NavigationCompleted(
        callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [this, alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                if (alive.expired()) return S_OK;
                BOOL success = TRUE;
                args->get_IsSuccess(&success);
                // A substitute page counts as loaded whatever the result says, so its own failure
                // does not raise another report. If the result cannot be read, success keeps its
                // starting value of TRUE.
                if (success || load_.substitute_loading()) {
                    load_.load_committed();
                    load_.load_finished();
                    return S_OK;
                }
                load_.load_failed();
                COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                args->get_WebErrorStatus(&status);
                LoadFailure failure;
                failure.url = requested_url_;
                // The view's own address is preferred, since the user may have followed links away
                // from the last one requested; that one remains the fallback.
                if (LPWSTR source = nullptr; SUCCEEDED(view_->get_Source(&source))) failure.url = take(source);
                failure.kind = classify(status);
                // An expired certificate, for example, gives kind network with certificate set,
                // while a timeout gives kind network without it.
                failure.certificate = certificate_error(status);
                failure.reason = "the page could not be loaded (web error status " + std::to_string(int(status)) + ")";
                if (EventSink* sink = platform_.sink()) sink->on_load_failed(label_, failure);
                (void)load_.failure_reported(failure.kind);
                return S_OK;
            }),
        &token);
    events_->tokens.emplace_back([](ICoreWebView2* v, EventRegistrationToken t) { v->remove_NavigationCompleted(t); }, token);

    // Page calls: the document address is the view's, never a value the page sends.
    view_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                if (alive.expired()) return S_OK;
                LPWSTR source = nullptr, text = nullptr;
                args->get_Source(&source);
                std::string document = take(source);
                // Messages that are not strings are ignored; the transport script posts strings
                // only.
                if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
                auto call = split_call(take(text));
                EventSink* sink = platform_.sink();
                if (!call || !sink) return S_OK;
                CallSource from{label_, label_, document, true};
                // The answer may arrive after this WebView is gone, so the lambda captures these
                // values and not the object. The added reference keeps the COM view alive until
                // the posted task releases it.
                Win32Platform* platform = &platform_;
                ICoreWebView2* view = view_;
                view->AddRef();
                auto id = call->first;
                // Copies of the answer function share this flag, and the exchange lets just the
                // first answer through, even if two come from different threads. A second one
                // would otherwise release the view twice.
                auto answered = std::make_shared<std::atomic<bool>>(false);
                std::weak_ptr<bool> still = alive;
                sink->on_page_call(from, std::move(call->second), [platform, view, id, answered, still](std::string json) {
                    if (answered->exchange(true)) return;
                    // An oversized answer is replaced, not dropped, so the page's promise still
                    // settles.
                    if (json.size() > max_page_answer_size) json = R"({"error":"the answer is too large"})";
                    // WebView2 must be called on its own thread, so the answer goes through the
                    // loop. A call that came in as "7:<body>" is answered as "7:<json>".
                    platform->post([view, id, json = std::move(json), still] {
                        if (!still.expired())
                            view->PostWebMessageAsString(widen(std::to_string(id) + ":" + json).c_str());
                        // Runs even when the WebView has gone, since the reference was taken for
                        // this task and not for the object.
                        view->Release();
                    });
                });
                return S_OK;
            }),
        &token);
    events_->tokens.emplace_back([](ICoreWebView2* v, EventRegistrationToken t) { v->remove_WebMessageReceived(t); }, token);

    // The local origin and the substitute page, answered from the sink and from memory.
    if (const auto& origin = platform_.local_origin())
        view_->AddWebResourceRequestedFilter(widen(origin->scheme + "://" + origin->host + "/*").c_str(),
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // Handles both kinds of filtered address. The local origin's filter is added just above, while
    // a substitute page's filter is added right before it is navigated to.
    view_->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                if (alive.expired()) return S_OK;
                ICoreWebView2WebResourceRequest* request = nullptr;
                if (FAILED(args->get_Request(&request)) || !request) return S_OK;
                LPWSTR uri = nullptr;
                request->get_Uri(&uri);
                request->Release();
                std::string address = take(uri);
                std::optional<LocalAsset> asset;
                // The substitute is looked at first, so its address wins even if it lies within
                // the local origin.
                if (const auto* substitute = load_.substitute_loading(); substitute && address == substitute->document_url) {
                    asset = LocalAsset{"text/html", substitute->html};
                } else if (const auto& origin = platform_.local_origin()) {
                    // An address that yields no path, or a path the sink has nothing for, leaves
                    // asset empty and is answered with 404.
                    auto path = local_request_path(*origin, address);
                    if (path && platform_.sink()) asset = platform_.sink()->on_local_request(*path);
                }
                ICoreWebView2Environment* environment = nullptr;
                ICoreWebView2_2* view2 = nullptr;
                // The environment is reached through the later ICoreWebView2_2 interface. Without
                // it the request is left with no response set here.
                if (FAILED(view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(&view2)))) return S_OK;
                view2->get_Environment(&environment);
                view2->Release();
                if (!environment) return S_OK;
                ICoreWebView2WebResourceResponse* response = nullptr;
                // The stream gets its own copy of the bytes, so the asset may be destroyed when
                // the handler returns. A missing asset has no stream, and the 404 goes out without
                // a body.
                IStream* body = asset ? SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->body.data()),
                                                          UINT(asset->body.size()))
                                      : nullptr;
                std::wstring headers = asset ? L"Content-Type: " + widen(asset->mime_type) : L"";
                environment->CreateWebResourceResponse(body, asset ? 200 : 404, asset ? L"OK" : L"Not Found",
                                                       headers.c_str(), &response);
                if (response) {
                    // The event arguments keep what they need, so the local reference is released
                    // straight away.
                    args->put_Response(response);
                    response->Release();
                }
                if (body) body->Release();
                environment->Release();
                return S_OK;
            }),
        &token);
    events_->tokens.emplace_back([](ICoreWebView2* v, EventRegistrationToken t) { v->remove_WebResourceRequested(t); }, token);

    // Pages get none of the web view's own permissions.
    view_->add_PermissionRequested(
        callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>(
            IID_ICoreWebView2PermissionRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                // Uses nothing of the WebView, which is why this handler needs no liveness test.
                args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                return S_OK;
            }),
        &token);
    events_->tokens.emplace_back([](ICoreWebView2* v, EventRegistrationToken t) { v->remove_PermissionRequested(t); }, token);

    // Added ahead of the init scripts so that they can already call the transport. No id is kept
    // for it, so it stays installed when apply_init_scripts removes the others.
    view_->AddScriptToExecuteOnDocumentCreated(widen(page_transport_script).c_str(), nullptr);
    apply_init_scripts();
    // view_ is set by now, so these calls go straight to the view and do not append to the list
    // being walked.
    for (auto& script : pending_scripts_) (void)evaluate_script(script);
    pending_scripts_.clear();
    // A substitute requested before the view existed was only recorded. Its filter has to be in
    // place before the navigation, or its document would not be served from memory.
    if (const auto* substitute = load_.substitute_waiting()) {
        view_->AddWebResourceRequestedFilter(widen(substitute->document_url).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
        navigate(substitute->document_url);
    } else {
        // Reads the current value, so a load_url made while the view was still being created
        // replaces the address given at construction.
        navigate(requested_url_);
    }
}

void WebView::apply_init_scripts() {
    bool wanted = load_.init_scripts_wanted();
    // Does nothing when the scripts are already as wanted, so it can be called before each load
    // without adding them twice. With no view the flag stays untouched, and attach calls again
    // later.
    if (!view_ || wanted == init_scripts_installed_) return;
    init_scripts_installed_ = wanted;
    if (!wanted) {
        // WebView2 removes such scripts by the ids it gave out, which the completion handler below
        // collects.
        for (const auto& id : init_script_ids_) view_->RemoveScriptToExecuteOnDocumentCreated(id.c_str());
        init_script_ids_.clear();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    for (const auto& source : init_scripts_) {
        auto added = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [this, alive](HRESULT result, LPCWSTR id) -> HRESULT {
                if (!alive.expired() && SUCCEEDED(result) && id) init_script_ids_.emplace_back(id);
                return S_OK;
            });
        view_->AddScriptToExecuteOnDocumentCreated(widen(main_frame_only(source)).c_str(), added);
    }
}

void WebView::navigate(const std::string& url) {
    // Does nothing without a view; attach navigates once there is one.
    if (view_) view_->Navigate(widen(url).c_str());
}

void WebView::resize(const RECT& client) {
    if (controller_) controller_->put_Bounds(client);
}

void WebView::focus() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

Result<std::string> WebView::url() {
    // While a substitute page stands in, the address it replaces is reported and not the page's
    // own. Otherwise the view's address comes next, and the last requested one serves when there
    // is no view to ask.
    if (auto in_place_of = load_.substituted_url()) return *in_place_of;
    LPWSTR source = nullptr;
    if (view_ && SUCCEEDED(view_->get_Source(&source)) && source) return take(source);
    return requested_url_;
}

Status WebView::evaluate_script(std::string_view script) {
    if (!view_) {
        // Copied because the caller's text may be gone by the time attach runs it. Success here
        // means the script was accepted, not that it has run.
        pending_scripts_.emplace_back(script);
        return {};
    }
    // No completion handler is passed, so a success status says only that the script was handed
    // over; its value and any exception it throws are not reported.
    HRESULT result = view_->ExecuteScript(widen(script).c_str(), nullptr);
    if (FAILED(result)) return hresult_error("the script cannot be run", result);
    return {};
}

Status WebView::load_url(std::string_view url) {
    requested_url_ = std::string(url);
    // The tracker is told first and the scripts adjusted next, both before navigating, so that the
    // new document starts with the right set.
    load_.load_requested();
    apply_init_scripts();
    navigate(requested_url_);
    return {};
}

// Served at its own address from memory; no init script runs in it, and no check judges it.
Status WebView::show_substitute(const SubstitutePage& page) {
    load_.substitute_requested(page);
    apply_init_scripts();
    // Without a view the tracker's record is enough: attach finds the waiting substitute and shows
    // it in place of the requested address.
    if (view_) {
        // The filter covers just the document request at this address, and without it the
        // navigation would not reach the handler that supplies the HTML.
        view_->AddWebResourceRequestedFilter(widen(page.document_url).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
        HRESULT result = view_->Navigate(widen(page.document_url).c_str());
        if (FAILED(result)) return hresult_error("the page cannot be shown", result);
    }
    return {};
}

}  // namespace shell::platform::win32
