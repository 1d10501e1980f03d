#include "shell/app/app.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if SHELL_HAS_BROTLI
#include <brotli/decode.h>
#endif

#include "shell/bridge/bridge.h"
#include "shell/base/fatal.h"
#include "shell/base/z85.h"
#include "shell/os/startup_trace.h"
#include "shell/os/os.h"
#include "shell/facilities/builtin.h"

namespace shell {

// Reports from the platform, turned into calls of facilities and application handlers.
class App::Events final : public platform::EventSink {
public:
    explicit Events(App& app) : app_(app) {}

    bool on_close_requested(const std::string& label) override {
        bool refused = false;
        dispatch(label, WindowEvent::close_requested(refused));
        return refused;
    }
    void on_moved(const std::string& label, platform::PhysicalPosition p) override {
        dispatch(label, WindowEvent::moved(p));
    }
    void on_resized(const std::string& label, platform::PhysicalSize s) override {
        dispatch(label, WindowEvent::resized(s));
    }
    void on_focus_changed(const std::string& label, bool focused) override {
        dispatch(label, WindowEvent::focus_changed(focused));
    }
    void on_destroyed(const std::string& label) override {
        dispatch(label, WindowEvent::destroyed());
        app_.navigation_handlers_.erase(label);
        app_.load_failed_handlers_.erase(label);
        app_.download_handlers_.erase(label);
        app_.download_gates_.erase(label);
    }

    // An allowed main-frame document never loads over plain HTTP, as with HSTS: a window has no
    // address bar, so a page that someone on the network path put in its place could not be told
    // from the real one. Every backend loads it over https instead.
    platform::NavigationVerdict on_navigation(const std::string& label, const std::string& address) override {
        using platform::NavigationVerdict;
        auto parsed = url::parse(address);
        auto handler = app_.navigation_handlers_.find(label);
        if (handler != app_.navigation_handlers_.end() && handler->second) {
            // An address the parser refuses cannot be judged, so it does not load: what the
            // window shows is decided on what the policy saw, never around it.
            if (!parsed || !handler->second(*parsed)) return NavigationVerdict::refused;
        }
        return parsed && parsed->scheme == "http" ? NavigationVerdict::allowed_over_https : NavigationVerdict::allowed;
    }

    bool on_download_request(const std::string& label, const std::string& address) override {
        auto handler = app_.download_handlers_.find(label);
        if (handler == app_.download_handlers_.end() || !handler->second) return true;
        auto parsed = url::parse(address);
        return parsed && handler->second(*parsed);  // an address the parser refuses is not offered
    }

    platform::DownloadVerdict on_download_started(const std::string& label,
                                                  const platform::DownloadStart& start) override {
        // The document that started it: a blob's address names its creator; anything else tells
        // only through the referrer, and a document that hides it is not trusted.
        std::string initiator = start.initiator;
        if (initiator.empty() && start.url.starts_with("blob:")) initiator = start.url.substr(5);
        bool trusted = true;  // without a handler, every document of the window
        auto handler = app_.download_handlers_.find(label);
        if (handler != app_.download_handlers_.end() && handler->second) {
            auto parsed = url::parse(initiator);
            trusted = parsed && handler->second(*parsed);
        }
        return app_.download_gates_[label].decide(start.user_action, trusted, DownloadGate::Clock::now());
    }

    void on_page_call(const platform::CallSource& source, std::string body, platform::Reply reply) override {
        app_.bridge_->handle_call(source, std::move(body), std::move(reply));
    }

    std::optional<platform::LocalAsset> on_local_request(const std::string& path) override {
        return app_.local_asset(path);
    }

    void on_tray_event(const std::string& tray_id, const platform::TrayEvent& event) override {
        auto tray = app_.trays_.find(tray_id);
        if (tray == app_.trays_.end()) {
            for (auto& facility : app_.facilities_) facility->on_tray_event(app_, tray_id, event);
            return;
        }
        if (tray->second.on_tray_event) tray->second.on_tray_event(TrayIcon{app_, tray_id}, event);
    }

    // An entry of an icon the application made goes to that icon's handler, by the entry's id;
    // any other token is a facility's.
    void on_menu_item_clicked(std::uint64_t token) override {
        auto entry = app_.tray_entries_.find(token);
        if (entry == app_.tray_entries_.end()) {
            for (auto& facility : app_.facilities_) facility->on_menu_item_clicked(app_, token);
            return;
        }
        auto [tray_id, item_id] = entry->second;
        auto tray = app_.trays_.find(tray_id);
        if (tray != app_.trays_.end() && tray->second.on_menu_event) tray->second.on_menu_event(app_, item_id);
    }

    void on_notification_action(std::uint64_t id, const std::optional<std::string>& action_id) override {
        for (auto& facility : app_.facilities_) facility->on_notification_action(app_, id, action_id);
    }
    void on_notification_closed(std::uint64_t id) override {
        for (auto& facility : app_.facilities_) facility->on_notification_closed(app_, id);
    }

    void on_load_failed(const std::string& label, const platform::LoadFailure& failure) override {
        auto handler = app_.load_failed_handlers_.find(label);
        if (handler == app_.load_failed_handlers_.end() || !handler->second) return;
        handler->second(Window(app_, label), failure);
    }

    void on_network_available() override {
        if (app_.network_available_) app_.network_available_(app_);
    }

    // The end of a session ends the application as its own exit request does (the tray's quit):
    // the facilities hear of it, so that the window state is written, and the status is 0.
    void on_end_requested() override { app_.exit(0); }
    void on_end_now() override { app_.exit_now(0); }

    static std::optional<std::string> decompress(std::string_view compressed) {
#if !SHELL_HAS_BROTLI
        (void)compressed;
        return std::nullopt;  // this build stores its assets plain
#else
        auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (!state) return std::nullopt;
        std::string out;
        auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
        std::size_t available_in = compressed.size();
        BrotliDecoderResult result;
        do {
            std::uint8_t buffer[16384];
            std::uint8_t* next_out = buffer;
            std::size_t available_out = sizeof buffer;
            result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        BrotliDecoderDestroyInstance(state);
        if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
        return out;
#endif
    }

private:
    void dispatch(const std::string& label, const WindowEvent& event) {
        for (auto& facility : app_.facilities_) facility->on_window_event(app_, label, event);
        Window window(app_, label);
        for (auto& handler : app_.window_event_handlers_) handler(window, event);
    }

    App& app_;
};

std::string draw_invoke_key() {
    auto bytes = os::random_bytes(16);
    if (!bytes) fatal("unable to draw the invoke key from the system's random generator");
    return *z85_encode(*bytes);
}

App::App(std::unique_ptr<platform::Platform> platform)
    : platform_(std::move(platform)),
      invoke_key_(draw_invoke_key()),
      workers_(std::max(4u, std::thread::hardware_concurrency())),
      bridge_(std::make_unique<bridge::Bridge>(*this, workers_, invoke_key_)),
      events_(std::make_unique<Events>(*this)) {
    platform_->set_event_sink(events_.get());
    for (auto& builtin : facilities::builtin_facilities(*bridge_)) facilities_.push_back(std::move(builtin));
}

App::~App() {
    workers_.stop();
    platform_->set_event_sink(nullptr);
}

void App::register_facility(std::unique_ptr<Facility> facility) { facilities_.push_back(std::move(facility)); }
void App::set_setup(SetupHook hook) { setup_ = std::move(hook); }
void App::add_window_event_handler(WindowEventHandler handler) {
    window_event_handlers_.push_back(std::move(handler));
}
void App::set_network_available_handler(NetworkAvailableHandler handler) { network_available_ = std::move(handler); }

Facility* App::facility(std::string_view name) {
    for (auto& f : facilities_)
        if (f->name() == name) return f.get();
    return nullptr;
}

Status App::build(Manifest manifest) {
    manifest_ = std::move(manifest);
    platform_->set_local_origin(local_origin_);
    if (auto own = platform_->program_icon()) manifest_.default_window_icon = std::move(own);
    platform_->set_identity(
        {manifest_.identifier, manifest_.product_name, manifest_.default_window_icon, manifest_.window_icon_pngs});
    if (auto configured = bridge_->configure(manifest_, facilities_); !configured) return configured;
    startup_trace::step("grant built");
    for (auto& facility : facilities_) {
        static const Json null_config;
        auto entry = manifest_.facility_config.find(std::string(facility->name()));
        const Json& config = entry == manifest_.facility_config.end() ? null_config : entry->second;
        if (auto initialised = facility->initialize(*this, config); !initialised)
            return make_error(std::string(facility->name()) + ": " + initialised.error().message);
        if (startup_trace::enabled()) startup_trace::step(std::string(facility->name()) + " initialised");
    }
    return {};
}

void App::run() {
    platform_->run([this] {
        startup_trace::step("main loop running");
        if (!setup_) return;
        if (auto done = setup_(*this); !done) fatal("Failed to setup app: " + done.error().message);
        startup_trace::step("set-up hook done");
    });
    finish_exit();
}

void App::exit(int status) {
    post([this, status] {
        if (notify_exit(status)) platform_->quit();
    });
}

void App::exit_now(int status) {
    notify_exit(status);
    finish_exit();
}

bool App::notify_exit(int status) {
    if (exiting_.exchange(true)) return false;
    exit_status_ = status;
    for (auto& facility : facilities_) facility->on_exit(*this);
    return true;
}

[[noreturn]] void App::finish_exit() {
    platform_->before_process_end();
    std::fflush(nullptr);
    // Workers may be waiting on the main thread, which runs no more: end without joining them.
    std::_Exit(exit_status_);
}

Result<Window> App::create_window(WindowBuilder builder) {
    auto& options = builder.options;
    if (manifest_.inject_global_bridge) {
        auto scripts = bridge_->init_scripts(options.label);
        options.init_scripts.insert(options.init_scripts.begin(), scripts.begin(), scripts.end());
    }
    // Created hidden, so that what the facilities apply (a saved size, then a maximise) reaches
    // the window manager before the window is mapped, not racing with it. The platform refuses a
    // label in use; the handlers are the new window's once it exists (a backend reports nothing
    // of a window from inside its creation).
    bool visible = options.visible;
    options.visible = false;
    auto created = platform_->create_window(options);
    if (!created) return created.error();
    navigation_handlers_[options.label] = std::move(builder.on_navigation);
    load_failed_handlers_[options.label] = std::move(builder.on_load_failed);
    download_handlers_[options.label] = std::move(builder.on_download);
    for (auto& facility : facilities_) facility->on_window_created(*this, **created);
    if (visible) {
        auto* native = platform_->find_window(options.label);
        if (!native) return make_error("window not found: " + options.label);
        if (auto shown = native->show(); !shown) return shown.error();
    }
    return Window(*this, options.label);
}

std::optional<Window> App::find_window(const std::string& label) {
    bool exists = run_on_main([&] { return platform_->find_window(label) != nullptr; });
    if (!exists) return std::nullopt;
    return Window(*this, label);
}

std::optional<platform::LocalAsset> App::local_asset(const std::string& path) const {
    auto asset = manifest_.assets.find(path);
    if (asset == manifest_.assets.end()) return std::nullopt;
    if (asset->second.storage == EmbeddedAsset::Storage::plain)
        return platform::LocalAsset{asset->second.mime_type, std::string(asset->second.bytes)};
    auto body = Events::decompress(asset->second.bytes);
    if (!body) return std::nullopt;
    return platform::LocalAsset{asset->second.mime_type, std::move(*body)};
}

Status App::create_tray(TrayIconOptions options) {
    platform::TraySpec spec;
    spec.id = options.id;
    spec.icon = options.icon;
    spec.tooltip = options.tooltip;
    spec.menu_on_left_click = options.menu_on_left_click;
    for (auto& item : options.menu.items) {
        platform::MenuItemSpec entry;
        entry.id = item.id;
        entry.text = item.text;
        entry.enabled = item.enabled;
        entry.accelerator = item.accelerator;
        entry.token = next_tray_token_ - spec.menu.size();
        spec.menu.push_back(std::move(entry));
    }
    if (auto created = platform_->create_tray(spec); !created) return created;
    next_tray_token_ -= spec.menu.size();
    for (const auto& entry : spec.menu) tray_entries_[entry.token] = {options.id, entry.id};
    trays_.emplace(options.id, std::move(options));
    return {};
}

void App::emit(const std::string& event, const Json& payload) { bridge_->emit(event, payload); }

void App::deliver(const std::string& window_label, std::uint32_t callback_id, const Json& payload) {
    bridge_->deliver(window_label, callback_id, payload);
}

}  // namespace shell
