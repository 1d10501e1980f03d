/*
 * Simulates a desktop in memory: windows, trays, notifications and the single-instance claim are
 * plain records that can be inspected and made to fail. A window operation first goes through
 * record_call, which logs its name and may turn it into an error, and only then changes the
 * WindowRecord; moves and sizes are also reported to the sink through the window's geometry
 * reporter. The simulate_ methods play the other side, the user, the web view and the system, and
 * pass their events to the sink. Deferred work goes into the platform's task queue and happens
 * only while run, run_pending or run_until drains it.
 */
#include "shell/platform/headless/headless.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "shell/platform/monitors.h"

namespace shell::platform::headless {
namespace {

// Who holds an identifier, and what to call with the launches that come after it. The holder is
// not owned; the platform's destructor releases its claim, so that the pointer does not outlive
// it.
struct Claim {
    HeadlessPlatform* holder;
    std::function<void(HandOver)> on_hand_over;
};

// Guards `claims`; taken by claiming, releasing and resetting.
std::mutex claims_mutex;
// By application identifier, and shared by the platforms of this process, so that two
// HeadlessPlatform objects can act as a first and a second launch.
std::map<std::string, Claim> claims;

}  // namespace

// ---------------------------------------------------------------- windows

HeadlessWindow::HeadlessWindow(HeadlessPlatform& platform, WindowRecord record)
    : platform_(platform), record_(std::move(record)) {}

// The name is logged before the outcome is decided, so a call that fails still shows in `calls`. A
// name in both sets fails as an ordinary error, because `failing` is looked at first.
Status HeadlessWindow::record_call(const std::string& name) {
    record_.calls.push_back(name);
    if (record_.failing.count(name)) return make_error(name + " failed");
    if (record_.unsupported.count(name)) return unsupported(name);
    return {};
}

// Logs a read like any other call and returns the value the caller took from the record, or the
// error chosen for that name.
template <class T>
Result<T> HeadlessWindow::query(const std::string& name, T value) {
    if (auto ok = record_call(name); !ok) return ok.error();
    return value;
}

// The record changes before the report, so a sink that looks at the window while handling the move
// finds the new position. resize_to keeps the same order.
void HeadlessWindow::move_to(PhysicalPosition p) {
    record_.outer = p;
    geometry_.moved(platform_.sink(), label(), p);
}

void HeadlessWindow::resize_to(PhysicalSize s) {
    record_.inner = s;
    geometry_.resized(platform_.sink(), label(), s);
}

Status HeadlessWindow::show() {
    if (auto ok = record_call("show"); !ok) return ok;
    record_.visible = true;
    return {};
}

// A hidden window also loses the focus; show does not give it back.
Status HeadlessWindow::hide() {
    if (auto ok = record_call("hide"); !ok) return ok;
    record_.visible = false;
    record_.focused = false;
    return {};
}

Status HeadlessWindow::unminimize() {
    if (auto ok = record_call("unminimize"); !ok) return ok;
    record_.minimized = false;
    return {};
}

Status HeadlessWindow::maximize() {
    if (auto ok = record_call("maximize"); !ok) return ok;
    // A second maximize must stop here: going on would save the work area as the restored
    // rectangle, and unmaximize could no longer return to the old one.
    if (record_.maximized) return {};
    record_.restored_inner = record_.inner;
    record_.restored_outer = record_.outer;
    record_.maximized = true;
    auto monitor = platform_.primary_monitor();
    // Without a monitor the window still counts as maximized but keeps its position and size.
    if (monitor) {
        move_to(monitor->work_area_position);
        resize_to(monitor->work_area_size);
    }
    return {};
}

Status HeadlessWindow::unmaximize() {
    if (auto ok = record_call("unmaximize"); !ok) return ok;
    // The restored rectangle means something only after a maximize, so a window that is not
    // maximized stays where it is.
    if (!record_.maximized) return {};
    record_.maximized = false;
    move_to(record_.restored_outer);
    resize_to(record_.restored_inner);
    return {};
}

Status HeadlessWindow::set_focus() {
    if (auto ok = record_call("set_focus"); !ok) return ok;
    // At most one window has the focus, so it is taken from the others, and from this one too,
    // before it is set here.
    for (auto* other : platform_.windows())
        static_cast<HeadlessWindow*>(other)->record_.focused = false;
    record_.focused = true;
    return {};
}

Status HeadlessWindow::set_title(std::string_view title) {
    if (auto ok = record_call("set_title"); !ok) return ok;
    record_.title = std::string(title);
    return {};
}

Status HeadlessWindow::set_decorations(bool decorated) {
    if (auto ok = record_call("set_decorations"); !ok) return ok;
    record_.decorated = decorated;
    return {};
}

Status HeadlessWindow::set_fullscreen(bool fullscreen) {
    if (auto ok = record_call("set_fullscreen"); !ok) return ok;
    // Asking for the present state changes nothing; entering twice would otherwise save the
    // monitor's rectangle as the one to return to.
    if (fullscreen == record_.fullscreen) return {};
    record_.fullscreen = fullscreen;
    if (fullscreen) {
        // A maximized window already saved its rectangle when it was maximized. Saving again would
        // replace that with the work area.
        if (!record_.maximized) {
            record_.restored_inner = record_.inner;
            record_.restored_outer = record_.outer;
        }
        // Fullscreen covers the whole monitor, while maximize fills only its work area.
        if (auto monitor = platform_.primary_monitor()) {
            move_to(monitor->position);
            resize_to(monitor->size);
        }
    } else {
        move_to(record_.restored_outer);
        resize_to(record_.restored_inner);
    }
    return {};
}

Status HeadlessWindow::set_outer_position(PhysicalPosition position) {
    if (auto ok = record_call("set_outer_position"); !ok) return ok;
    move_to(position);
    return {};
}

Status HeadlessWindow::set_inner_size(PhysicalSize size) {
    if (auto ok = record_call("set_inner_size"); !ok) return ok;
    // Each side is raised to its minimum on its own: with a minimum of 400 x 300, a request for
    // 200 x 500 gives 400 x 500. Only this call clamps; maximize, fullscreen and simulate_resize
    // do not.
    size.width = std::max(size.width, record_.min_inner.width);
    size.height = std::max(size.height, record_.min_inner.height);
    resize_to(size);
    return {};
}

Result<bool> HeadlessWindow::is_visible() { return query("is_visible", record_.visible); }
Result<bool> HeadlessWindow::is_minimized() { return query("is_minimized", record_.minimized); }
Result<bool> HeadlessWindow::is_maximized() { return query("is_maximized", record_.maximized); }
Result<bool> HeadlessWindow::is_fullscreen() { return query("is_fullscreen", record_.fullscreen); }
Result<bool> HeadlessWindow::is_decorated() { return query("is_decorated", record_.decorated); }
Result<bool> HeadlessWindow::is_focused() { return query("is_focused", record_.focused); }
Result<bool> HeadlessWindow::is_resizable() { return query("is_resizable", record_.resizable); }
Result<std::string> HeadlessWindow::title() { return query("title", record_.title); }
Result<double> HeadlessWindow::scale_factor() { return query("scale_factor", record_.scale); }
Result<PhysicalSize> HeadlessWindow::inner_size() { return query("inner_size", record_.inner); }
// The simulated window has no frame, decorated or not, so its outer size is the inner size and,
// below, its inner position is the outer one.
Result<PhysicalSize> HeadlessWindow::outer_size() { return query("outer_size", record_.inner); }
Result<PhysicalPosition> HeadlessWindow::inner_position() { return query("inner_position", record_.outer); }
Result<PhysicalPosition> HeadlessWindow::outer_position() { return query("outer_position", record_.outer); }
Result<std::optional<Monitor>> HeadlessWindow::current_monitor() {
    if (auto ok = record_call("current_monitor"); !ok) return ok.error();
    auto monitors = platform_.monitors();
    // The result points into the local list, so the monitor is copied out before the list goes. No
    // match gives an empty optional, not an error.
    auto* found = monitor_with_most_of(monitors, record_.outer, record_.inner);
    return found ? std::optional<Monitor>(*found) : std::nullopt;
}

// The script is kept for inspection and not run.
Status HeadlessWindow::evaluate_script(std::string_view script) {
    if (auto ok = record_call("evaluate_script"); !ok) return ok;
    record_.scripts.emplace_back(script);
    return {};
}

Status HeadlessWindow::load_url(std::string_view url) {
    if (auto ok = record_call("load_url"); !ok) return ok;
    std::string address(url);
    record_.loads_requested.push_back(address);
    // The simulated view starts the load at once; its init scripts are back for it.
    load_.load_requested();
    // The load counts as started before the sink is asked about the address, so a refusal is a
    // load that began and then failed.
    load_.load_started();
    apply_init_scripts();
    // Judged like any navigation; a refused one fails as cancelled, later, as the web view does.
    auto* sink = platform_.sink();
    // With no sink there is nobody to judge, and the navigation is allowed.
    auto verdict = sink ? sink->on_navigation(label(), address) : NavigationVerdict::allowed;
    if (verdict == NavigationVerdict::refused) {
        // Posted, so the failure arrives after load_url has returned success. The task carries
        // copies of the label and the address, not the window, which may be closed by then;
        // simulate_load_failed looks it up again and does nothing if it is gone.
        platform_.post([&platform = platform_, label = label(), address] {
            platform.simulate_load_failed(label, LoadFailure{address, LoadFailureKind::cancelled, "refused", false});
        });
        // The record's url and load count stay as they were, though the address remains in
        // loads_requested.
        return {};
    }
    // loads_requested keeps the address as it was asked for; url holds the one loaded, which may
    // be its https form.
    record_.url = verdict == NavigationVerdict::allowed_over_https ? over_https(address) : address;
    ++record_.loads;
    return {};
}

Status HeadlessWindow::show_substitute(const SubstitutePage& page) {
    if (auto ok = record_call("show_substitute"); !ok) return ok;
    // The simulated view shows it at once: its load starts and commits.
    load_.substitute_requested(page);
    load_.load_started();
    load_.load_committed();
    apply_init_scripts();
    record_.substitute = page;
    // The window reports the address the substitute stands for, not one of the substitute's own.
    record_.url = page.in_place_of;
    record_.error_page = false;
    return {};
}

// The page's load state is read without a record in `calls`, which lists what the window was asked.
Result<std::optional<std::string>> HeadlessWindow::substituted_url() { return load_.substituted_url(); }

Result<bool> HeadlessWindow::is_loading() { return load_.loading(); }

Status HeadlessWindow::set_menu_bar(const std::optional<std::vector<MenuItemSpec>>& items) {
    if (auto ok = record_call("set_menu_bar"); !ok) return ok;
    record_.menu_bar = items;
    ++record_.menu_bars_set;
    return {};
}

Status HeadlessWindow::update_menu_item(const MenuItemSpec& spec) {
    if (auto ok = record_call("update_menu_item"); !ok) return ok;
    // A std::function, because the search calls itself for submenus. It goes depth first; a
    // submenu never matches by its own token, but the entries inside it are searched.
    std::function<MenuItemSpec*(std::vector<MenuItemSpec>&)> find = [&](std::vector<MenuItemSpec>& items) -> MenuItemSpec* {
        for (auto& item : items) {
            if (item.token == spec.token && item.kind != MenuItemKind::submenu) return &item;
            if (auto* inner = find(item.items)) return inner;
        }
        return nullptr;
    };
    // Token 0 identifies no entry, so it is not looked up; neither is anything when no bar is set.
    MenuItemSpec* shown = record_.menu_bar && spec.token ? find(*record_.menu_bar) : nullptr;
    // An update may change an entry's content but not its kind, since the whole spec is replaced
    // below.
    if (!shown || shown->kind != spec.kind) return make_error("the menu bar has no such entry");
    *shown = spec;
    return {};
}

Status HeadlessWindow::perform_menu_role(MenuItemRole role) {
    if (auto ok = record_call("perform_menu_role"); !ok) return ok;
    record_.roles_performed.push_back(role);
    return {};
}

Status HeadlessWindow::popup_menu(const std::vector<MenuItemSpec>& items, std::optional<PhysicalPosition> position) {
    if (auto ok = record_call("popup_menu"); !ok) return ok;
    record_.popups.push_back({items, position});
    return {};
}

// ---------------------------------------------------------------- platform

HeadlessPlatform::HeadlessPlatform() : main_thread_(std::this_thread::get_id()) {}

// Frees the claim, so that a later platform can become primary and no claim keeps a pointer to
// this one.
HeadlessPlatform::~HeadlessPlatform() { release_instance(); }

HeadlessWindow* HeadlessPlatform::window(std::string_view label) {
    return static_cast<HeadlessWindow*>(find_window(label));
}

Status HeadlessPlatform::fail_if(const std::string& operation) const {
    if (failing_operations.count(operation)) return make_error(operation + " failed");
    return {};
}

// Waits for nothing. Tasks posted by the tasks it runs are run as well, so one that keeps posting
// itself would keep this from returning.
void HeadlessPlatform::run_pending() {
    while (tasks_.run_one(std::chrono::milliseconds(0))) {
    }
}

// The condition is tested before the time, so one that already holds gives true even with a
// timeout of 0, and no task is run.
bool HeadlessPlatform::run_until(const std::function<bool()>& done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Waits at most 50 ms at a time, so a condition that changes without a task is still
        // noticed. With a 120 ms timeout and an empty queue the waits are about 50, 50 and 20 ms.
        tasks_.run_one(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

void HeadlessPlatform::run(std::function<void()> on_started) {
    // If the queue does not let the run begin, this returns without calling on_started.
    if (!tasks_.begin_run()) return;
    if (on_started) on_started();
    while (!tasks_.stopping()) tasks_.run_one(std::chrono::milliseconds(100));
    tasks_.end_run();
}

void HeadlessPlatform::quit() {
    quit_requested = true;
    tasks_.quit();
}

void HeadlessPlatform::post(std::function<void()> task) { tasks_.push(std::move(task)); }

// The first platform to claim an identifier becomes primary and its callback is kept. Later
// claims, even by the same platform, hand their launch to the holder, or end unclaimed if the
// holder is set not to receive.
Result<InstanceRole> HeadlessPlatform::claim_instance(const std::string& app_identifier, const HandOver& own,
                                                      std::function<void(HandOver)> on_hand_over) {
    if (auto ok = fail_if("claim_instance"); !ok) return ok.error();
    std::lock_guard lock(claims_mutex);
    auto held = claims.find(app_identifier);
    if (held == claims.end()) {
        claims[app_identifier] = Claim{this, std::move(on_hand_over)};
        claimed_identifier_ = app_identifier;
        return InstanceRole::primary;
    }
    // The failure is looked up in the holder, not in the claiming platform: it is the running
    // instance that does not take the launch.
    if (held->second.holder->failing_operations.count("receive_hand_over")) return InstanceRole::unclaimed;
    // The callback is copied, so the posted task still works if the claim is released before it
    // runs. It runs from the holder's own queue and not under claims_mutex, so it may itself claim
    // or release without a deadlock.
    auto deliver = held->second.on_hand_over;
    held->second.holder->post([deliver, own] { deliver(own); });
    return InstanceRole::handed_over;
}

void HeadlessPlatform::release_instance() {
    std::lock_guard lock(claims_mutex);
    if (!claimed_identifier_) return;
    auto held = claims.find(*claimed_identifier_);
    // The holder is compared because, after reset_instance_claims, another platform may have
    // claimed the same identifier, and its claim must stay. Releasing twice does nothing the
    // second time.
    if (held != claims.end() && held->second.holder == this) claims.erase(held);
    claimed_identifier_.reset();
}

// Empties the table for the whole process. The platforms still remember their identifiers, which
// release_instance allows for.
void HeadlessPlatform::reset_instance_claims() {
    std::lock_guard lock(claims_mutex);
    claims.clear();
}

Result<NativeWindow*> HeadlessPlatform::open_window(const WindowOptions& options) {
    if (auto ok = fail_if("create_window"); !ok) return ok.error();
    WindowRecord record;
    record.options = options;
    record.title = options.title;
    record.url = options.url;
    record.visible = options.visible;
    // The scale must be set before the sizes are converted, because the lambda below reads it from
    // the record. Without a monitor it is 1.
    auto monitor = primary_monitor();
    record.scale = monitor ? monitor->scale_factor : 1.0;
    // Logical to physical, rounded to the nearest pixel: 800 x 600 at a scale of 1.5 becomes 1200
    // x 900.
    auto physical = [&](LogicalSize s) {
        return PhysicalSize{std::uint32_t(std::lround(s.width * record.scale)),
                            std::uint32_t(std::lround(s.height * record.scale))};
    };
    record.inner = physical(options.inner_size);
    if (options.min_inner_size) record.min_inner = physical(*options.min_inner_size);
    // Comes after the inner size, which centring needs. Without a monitor the position keeps its
    // default.
    if (options.center && monitor) record.outer = centred_on(*monitor, record.inner);
    return static_cast<NativeWindow*>(windows_.add(std::make_unique<HeadlessWindow>(*this, std::move(record))));
}

NativeWindow* HeadlessPlatform::find_window(std::string_view label) { return windows_.find(label); }

std::vector<NativeWindow*> HeadlessPlatform::windows() { return windows_.all(); }

void HeadlessPlatform::destroy_window(const std::string& label) {
    windows_.remove(label, sink_, [this](std::function<void()> task) { post(std::move(task)); });
}

std::optional<Monitor> HeadlessPlatform::primary_monitor() { return primary_or_first(monitor_layout, std::nullopt); }

Status HeadlessPlatform::add_tray(const TraySpec& spec) {
    if (auto ok = fail_if("create_tray"); !ok) return ok;
    trays[spec.id] = TrayRecord{spec};
    return {};
}

Status HeadlessPlatform::drop_tray(const std::string& id) {
    trays.erase(id);
    return {};
}

Status HeadlessPlatform::change_tray(const TraySpec& spec) {
    if (auto ok = fail_if("update_tray"); !ok) return ok;
    trays[spec.id].spec = spec;
    return {};
}

// Decodes nothing: the exact bytes are the key to an image registered beforehand, and bytes that
// were not registered fail like a broken image.
Result<Image> HeadlessPlatform::decode_image(std::span<const std::uint8_t> bytes) {
    auto found = decodable_images.find(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (found == decodable_images.end()) return make_error("the bytes are not a PNG, JPEG or ICO image");
    return found->second;
}

// Depth first, an entry before those inside it, so the first of two equal ids wins. The pointer
// leads into `items` and is good only while that list is unchanged.
const MenuItemSpec* HeadlessPlatform::find_menu_item(const std::vector<MenuItemSpec>& items, std::string_view id) {
    for (auto& item : items) {
        if (item.id == id) return &item;
        if (auto* inner = find_menu_item(item.items, id)) return inner;
    }
    return nullptr;
}

Result<std::uint64_t> HeadlessPlatform::show_notification(const NotificationSpec& spec) {
    if (auto ok = fail_if("show_notification"); !ok) return ok.error();
    // Stored under the same id that is returned; the counter moves on only afterwards, and a
    // failed call uses up no id.
    notifications.push_back({next_notification_, spec});
    return next_notification_++;
}

Status HeadlessPlatform::open_with_default_handler(const std::string& url) {
    // Recorded before the failure check, so an attempt that is made to fail can still be seen in
    // opened_urls.
    opened_urls.push_back(url);
    return fail_if("open_with_default_handler");
}

Status HeadlessPlatform::show_items_in_folder(const std::filesystem::path& folder,
                                              const std::vector<std::filesystem::path>& items) {
    if (auto ok = fail_if("show_items_in_folder"); !ok) return ok;
    // The folder and the items are all checked before anything is recorded: with three items of
    // which the last cannot be resolved, folder_shows gains nothing.
    auto unresolvable = [&](const std::filesystem::path& path) { return unresolvable_paths.count(path) != 0; };
    if (unresolvable(folder)) return make_error("the path " + folder.string() + " cannot be resolved");
    for (const auto& item : items)
        if (unresolvable(item)) return make_error("the path " + item.string() + " cannot be resolved");
    folder_shows.push_back({folder, items});
    return {};
}

// ---------------------------------------------------------------- simulations

bool HeadlessPlatform::simulate_close_request(const std::string& label) {
    if (!find_window(label)) return false;
    // Returns true when the sink kept the window open. With no sink nothing refuses, and the
    // window is destroyed.
    bool refused = sink_ && sink_->on_close_requested(label);
    if (!refused) destroy_window(label);
    return refused;
}

// A move by the user: it changes the record and reports it without going through record_call, so
// `calls` lists only what the program asked for. simulate_resize and simulate_minimize do the
// same.
void HeadlessPlatform::simulate_move(const std::string& label, PhysicalPosition p) {
    if (auto* w = window(label)) {
        w->record().outer = p;
        w->geometry().moved(sink_, label, p);
    }
}

void HeadlessPlatform::simulate_resize(const std::string& label, PhysicalSize s) {
    if (auto* w = window(label)) {
        w->record().inner = s;
        w->geometry().resized(sink_, label, s);
    }
}

void HeadlessPlatform::simulate_minimize(const std::string& label) {
    if (auto* w = window(label)) {
        w->record().minimized = true;
        w->record().focused = false;
    }
}

// An unknown window gets no download; a known one without a sink does.
bool HeadlessPlatform::simulate_download_request(const std::string& label, const std::string& url) {
    return window(label) && (!sink_ || sink_->on_download_request(label, url));
}

DownloadVerdict HeadlessPlatform::simulate_download_started(const std::string& label, const DownloadStart& start) {
    if (!window(label)) return DownloadVerdict::refuse;
    return sink_ ? sink_->on_download_started(label, start) : DownloadVerdict::accept;
}

// Unlike load_url, this asks the sink first and touches the load state only if the navigation
// proceeds, so a refused one leaves the page, its address and the load count as they were.
bool HeadlessPlatform::simulate_navigation(const std::string& label, const std::string& url) {
    auto* w = window(label);
    if (!w) return false;
    auto verdict = sink_ ? sink_->on_navigation(label, url) : NavigationVerdict::allowed;
    bool proceed = verdict != NavigationVerdict::refused;
    if (proceed) {
        w->record().url = verdict == NavigationVerdict::allowed_over_https ? over_https(url) : url;
        ++w->record().loads;
        w->load().load_requested();
        w->load().load_started();
        w->apply_init_scripts();
    }
    return proceed;
}

void HeadlessPlatform::simulate_load_finished(const std::string& label) {
    auto* w = window(label);
    // Only a load in progress can finish; otherwise the call would wipe a substitute or an error
    // page that is still shown.
    if (!w || !w->load().loading()) return;
    w->load().load_committed();
    w->load().load_finished();
    auto& record = w->record();
    // The page that finished has replaced whatever stood in its place.
    record.substitute.reset();
    record.error_page = false;
}

void HeadlessPlatform::simulate_load_failed(const std::string& label, LoadFailure failure) {
    auto* w = window(label);
    if (!w) return;
    // An empty address means the one the window has now. It is filled in before the sink hears of
    // the failure.
    if (failure.url.empty()) failure.url = w->record().url;
    // The tracker learns of the failure before the sink does, since the sink may answer by
    // starting another load or showing a substitute. failure_reported comes after the sink, and
    // when it returns true the record is left alone.
    w->load().load_failed();
    if (sink_) sink_->on_load_failed(label, failure);
    w = window(label);  // the sink may have closed it
    if (!w || w->load().failure_reported(failure.kind)) return;
    // A load that failed never replaced the page shown, a substitute included; a cancelled one
    // leaves it, any other one gets the web view's error page.
    if (w->record().substitute) w->record().url = w->record().substitute->in_place_of;
    if (failure.kind == LoadFailureKind::cancelled) return;
    w->record().substitute.reset();
    w->record().error_page = true;
    w->record().url = failure.url;
}

void HeadlessPlatform::simulate_end_request() {
    if (sink_) sink_->on_end_requested();
}

void HeadlessPlatform::simulate_network_available() {
    if (sink_) sink_->on_network_available();
}

// Without a sink the call is dropped and the reply is not called from here.
void HeadlessPlatform::simulate_page_call(const CallSource& source, std::string body, Reply reply) {
    if (sink_) sink_->on_page_call(source, std::move(body), std::move(reply));
}

std::optional<LocalAsset> HeadlessPlatform::simulate_local_request(const std::string& path) {
    if (!sink_) return std::nullopt;
    return sink_->on_local_request(path);
}

void HeadlessPlatform::simulate_tray_event(const std::string& tray_id, const TrayEvent& event) {
    // Only a tray that exists now can send events; one that was dropped stays silent.
    if (sink_ && trays.count(tray_id)) sink_->on_tray_event(tray_id, event);
}

// The token goes to the sink unchecked, so the click need not belong to the bar now set.
void HeadlessPlatform::simulate_menu_item_click(std::uint64_t token) {
    if (sink_) sink_->on_menu_item_clicked(token);
}

// The id is not looked up in `notifications`, and neither this nor the closing below removes an
// entry there: that list is a record of what was shown.
void HeadlessPlatform::simulate_notification_action(std::uint64_t id, const std::optional<std::string>& action_id) {
    if (sink_) sink_->on_notification_action(id, action_id);
}

void HeadlessPlatform::simulate_notification_closed(std::uint64_t id) {
    if (sink_) sink_->on_notification_closed(id);
}

}  // namespace shell::platform::headless
