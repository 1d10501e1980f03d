// The menu and tray facilities: menus, submenus and items that pages build and hold by id, shown
// as popups, as window menu bars and in tray icons of the page's own.
//
// One model, one lock (State::mutex). Commands change the model under the lock and then, with
// the lock released, ask the main thread to show it again wherever it is shown; the main thread
// builds what it shows from the model as it is then, so the latest state always wins. A click
// reaches the platform's sink on the main thread by the entry's token, which is unique in the
// run: a page's ids ("quit", say) never reach the application's own tray handler.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

#include "shell/bridge/bridge.h"
#include "shell/bridge/channel.h"
#include "shell/core/host.h"
#include "shell/core/tray.h"
#include "shell/facilities/arguments.h"
#include "shell/facilities/image.h"
#include "shell/facilities/resources.h"

namespace shell::facilities {
namespace {

using Json = shell::Json;
using platform::MenuItemSpec;

// Nesting deeper than this is refused, and so are more entries alive than max_entries: GTK and
// hosts walk menus recursively, and a page's menus should not be able to exhaust either.
constexpr int max_depth = 16;
constexpr long max_entries = 100000;
// Counts the nodes of all windows together: the Node constructor adds one and the destructor takes
// one away, so an entry held just by its parent menu still counts. Atomic because nodes are made
// and freed without the lock.
std::atomic<long> entries_alive{0};

// A `menu` cannot be put inside another node, a `submenu` is a container that can, and the other
// four hold no items. A node's type is set once, in `create`, which is why commands may read it
// without the lock.
enum class Type { menu, submenu, item, check, icon, predefined };

// The kind names that pages send and receive, read in both directions by `name_of` and
// `type_named`. A new `Type` needs a row here, or its nodes would call themselves MenuItem.
constexpr std::pair<Type, std::string_view> type_names[] = {
    {Type::menu, "Menu"},   {Type::submenu, "Submenu"}, {Type::item, "MenuItem"},
    {Type::check, "Check"}, {Type::icon, "Icon"},       {Type::predefined, "Predefined"},
};

std::string_view name_of(Type type) {
    for (auto [t, name] : type_names)
        if (t == type) return name;
    return "MenuItem";
}

// An exact match: "Submenu" is found, "submenu" gives nullopt, which the callers turn into an
// error that lists the kinds they take.
std::optional<Type> type_named(std::string_view name) {
    for (auto [t, n] : type_names)
        if (n == name) return t;
    return std::nullopt;
}

// The predefined entries a page may name (`{item: "Copy"}`), with the text and the shortcut they
// show unless the page gives its own text. Each acts on its window (platform::MenuItemRole).
struct Predefined {
    // Matched exactly against the page's `item`. "Separator" has no row in the table, as it has no
    // role, text or shortcut; `create` handles it with a flag of its own.
    std::string_view name;
    platform::MenuItemRole role;
    std::string_view text;
    // Empty leaves the node without a shortcut. A page cannot set its own on a predefined entry,
    // as `create` reads `accelerator` for plain, check and icon items alone.
    std::string_view accelerator;
};
constexpr Predefined predefined_items[] = {
    {"Undo", platform::MenuItemRole::undo, "Undo", "Ctrl+Z"},
    {"Redo", platform::MenuItemRole::redo, "Redo", "Ctrl+Shift+Z"},
    {"Cut", platform::MenuItemRole::cut, "Cut", "Ctrl+X"},
    {"Copy", platform::MenuItemRole::copy, "Copy", "Ctrl+C"},
    {"Paste", platform::MenuItemRole::paste, "Paste", "Ctrl+V"},
    {"SelectAll", platform::MenuItemRole::select_all, "Select All", "Ctrl+A"},
    {"Minimize", platform::MenuItemRole::minimize, "Minimize", ""},
    {"CloseWindow", platform::MenuItemRole::close, "Close Window", ""},
};

// The menu a desktop application has by default here: Edit with the editing commands, Window
// with minimise and close, in the options form that `menu|new` takes.
Json default_menu_options() {
    // Each name becomes `{item: name}` without a `kind`, which `entry_node` reads as a predefined
    // entry.
    auto entries = [](std::initializer_list<const char*> names) {
        Json items = Json::array();
        for (const char* name : names) items.push_back(Json{{"item", name}});
        return items;
    };
    // The two submenus carry no `kind` either: having `items` is what makes them submenus. The
    // result is 13 nodes: the root, two submenus, eight entries under Edit and two under Window.
    // The fixed ids let a page find a submenu with `get`, for instance "edit".
    return Json{{"items", Json::array({
                              Json{{"id", "edit"}, {"text", "Edit"},
                                   {"items", entries({"Undo", "Redo", "Separator", "Cut", "Copy", "Paste",
                                                      "Separator", "SelectAll"})}},
                              Json{{"id", "window"}, {"text", "Window"}, {"items", entries({"Minimize", "CloseWindow"})}},
                          })}};
}

// One menu or entry of the tree. A parent owns its children through `items` and a child points
// back weakly, so there is no ownership cycle. `type`, `id`, `role`, `separator`, `token` and
// `action` are settled in `create`; the other fields can change once the node is in use, and that
// happens under State::mutex.
struct Node final : Resource, std::enable_shared_from_this<Node> {
    Type type = Type::item;
    // Need not be unique: `get` answers the first match, and clicks are routed by `token`.
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    bool separator = false;  // a predefined separator
    platform::MenuItemRole role = platform::MenuItemRole::none;  // any other predefined entry
    std::optional<std::string> accelerator;
    std::shared_ptr<const platform::Image> icon;  // shared with the image's id and other entries
    std::vector<std::shared_ptr<Node>> items;  // a menu's or submenu's
    // Empty or expired means the node is free. `attach` refuses a node with a live parent, so a
    // node is in at most one menu.
    std::weak_ptr<Node> parent;
    std::optional<bridge::Channel> action;
    // Real tokens start at 1, so 0 stands for none; the specs of submenus and separators carry 0.
    std::uint64_t token = 0;

    Node() { ++entries_alive; }
    ~Node() override { --entries_alive; }
    std::string_view kind() const override { return name_of(type); }
    bool is_container() const { return type == Type::menu || type == Type::submenu; }
};

struct State;

// A tray icon made by a page. Both the resource table and `State::trays` hold it, and removal can
// start from either side, so `removed` tells whoever still has it that it is gone. Settings change
// under State::mutex and are then copied into a spec on the main thread.
struct Tray final : Resource {
    std::string id;
    // The window whose page made the icon. Set before the icon is published and not changed after,
    // so it can be compared without the lock.
    std::string window_label;
    std::shared_ptr<const platform::Image> icon;
    std::string tooltip;
    std::string title;
    bool visible = true;
    bool menu_on_left_click = true;
    std::shared_ptr<Node> menu;
    std::optional<bridge::Channel> action;
    // Goes from false to true once, in `on_close`, under the lock.
    bool removed = false;
    // Weak because `State::trays` owns the tray: a strong pointer back would make a cycle. Once
    // the state is gone, `on_close` does nothing.
    std::weak_ptr<State> state;

    std::string_view kind() const override { return "TrayIcon"; }
    void on_close(Host& app) override;
};

// The model shared by both facilities and by tasks posted to the main loop. `mutex` guards every
// member and is not recursive: code that holds it must not call a helper that locks it, nor wait
// for the main thread, where `show_changes` and `on_click` take the same lock.
struct State {
    std::mutex mutex;
    std::uint64_t next_token = 1;
    // Weak, so that the click table does not keep dropped nodes alive. A click that arrives late
    // finds an expired entry and is ignored.
    std::map<std::uint64_t, std::weak_ptr<Node>> by_token;
    // Strong, so a menu bar outlives the page's id for it. One menu may stand under several
    // labels, and a change then reaches each of those windows.
    std::map<std::string, std::shared_ptr<Node>, std::less<>> window_menus;  // by window label
    // Kept apart from `window_menus` because `on_window_created` gives it to windows that open
    // later.
    std::shared_ptr<Node> app_menu;                                           // for every window
    // An icon leaves this map when it is removed, which frees its id for a new one.
    std::map<std::string, std::shared_ptr<Tray>, std::less<>> trays;          // the pages' own, by id
    std::uint64_t next_tray = 1;
    // One channel object per page channel, so that messages for several entries sharing a
    // channel carry one sequence of indices, which the page's Channel delivers in order.
    std::map<std::pair<std::string, std::uint32_t>, bridge::Channel> channels;
    // Changes not yet shown, applied once per turn of the main loop (show_changes): menus whose
    // items changed are shown again whole, entries whose own settings changed are changed in place.
    std::set<std::shared_ptr<Node>> changed_menus;
    // Strong pointers, so an entry that is dropped right after a change lives until `show_changes`
    // has looked at it.
    std::set<std::shared_ptr<Node>> changed_entries;
    // True from the first change until `show_changes` takes the sets, so a burst of changes posts
    // one task.
    bool changes_posted = false;

    // Under the lock.
    std::uint64_t new_token(const std::shared_ptr<Node>& node) {
        // Clears expired tokens now and then instead of on each call: when at least 1024 are
        // stored and the next token is a multiple of 1024. With 1500 stored, token 2048 starts a
        // sweep and 2049 does not.
        if (by_token.size() >= 1024 && (next_token & 1023) == 0)
            std::erase_if(by_token, [](auto& entry) { return entry.second.expired(); });
        auto token = next_token++;
        by_token[token] = node;
        return token;
    }
};

// ------------------------------------------------------------------ the model, under the lock

std::shared_ptr<Node> root_of(std::shared_ptr<Node> node) {
    while (auto parent = node->parent.lock()) node = parent;
    // A node without a live parent is its own root, so this also works for entries that are in no
    // menu.
    return node;
}

// Counts live ancestors: in Menu > Submenu > item, the item is at depth 2.
int depth_of(const Node& node) {  // 0 for a root
    int depth = 0;
    for (auto parent = node.parent.lock(); parent; parent = parent->parent.lock()) ++depth;
    return depth;
}

// The longest way down to a leaf: the Menu of Menu > Submenu > item has height 2, and an empty
// submenu has 0 like an item. The recursion stays shallow because `attach` limits nesting.
int height_of(const Node& node) {  // 0 for an item
    int height = 0;
    for (auto& item : node.items) height = std::max(height, 1 + height_of(*item));
    return height;
}

// Copies a node, with what is below it, into the platform's form, so the result can be used after
// the lock is released. The caller holds the lock. Fields that a kind does not use keep the spec's
// defaults.
MenuItemSpec spec_of(const Node& node) {
    MenuItemSpec spec;
    spec.id = node.id;
    spec.text = node.text;
    spec.enabled = node.enabled;
    spec.accelerator = node.accelerator;
    spec.token = node.token;
    switch (node.type) {
        case Type::submenu:
            spec.kind = platform::MenuItemKind::submenu;
            // The submenu's own token is held back: `new_token` does not hand out 0, so a click
            // with it would find nothing. `changed` accordingly has submenus shown again whole,
            // not updated in place.
            spec.token = 0;
            for (auto& item : node.items) spec.items.push_back(spec_of(*item));
            break;
        case Type::check:
            spec.kind = platform::MenuItemKind::check;
            spec.checked = node.checked;
            break;
        case Type::icon:
            spec.icon = node.icon;
            break;
        case Type::predefined:
            spec.role = node.role;
            if (node.separator) {
                spec.kind = platform::MenuItemKind::separator;
                // As with submenus, a separator gets no click target.
                spec.token = 0;
            }
            break;
        default:
            break;
    }
    return spec;
}

// The entries without the menu itself, which is the form that menu bars, popups and tray icons
// take.
std::vector<MenuItemSpec> items_of(const Node& menu) {
    std::vector<MenuItemSpec> specs;
    for (auto& item : menu.items) specs.push_back(spec_of(*item));
    return specs;
}

platform::TraySpec tray_spec(const Tray& tray) {
    platform::TraySpec spec;
    spec.id = tray.id;
    // The spec holds the image by value, so this copies the pixels; without an icon the spec keeps
    // its default.
    if (tray.icon) spec.icon = *tray.icon;
    spec.tooltip = tray.tooltip;
    spec.title = tray.title;
    spec.visible = tray.visible;
    spec.menu_on_left_click = tray.menu_on_left_click;
    // The menu travels inside the tray's spec, so a change to the menu means sending the whole
    // tray again.
    if (tray.menu) spec.menu = items_of(*tray.menu);
    return spec;
}

// ------------------------------------------------------------------ showing it again (main thread)

// Main thread: shows what changed since the last turn, wherever it is shown. An entry's own
// settings change in place in a menu bar (a menu of thousands of entries is not built again for
// one text); where that cannot be, and for tray icons, the menu is shown again whole.
void show_changes(Host& app, State& state) {
    // The three lists are copies filled under the lock and used after it, so that no platform call
    // here is made while the mutex is held.
    std::vector<std::pair<std::string, std::vector<MenuItemSpec>>> bars;  // whole
    std::vector<std::pair<std::string, MenuItemSpec>> entries;            // in place
    std::vector<platform::TraySpec> trays;
    {
        std::lock_guard lock(state.mutex);
        // Taking the sets and clearing the flag in one locked step loses no change: one made
        // before it is in the copies, and one made after it finds the flag false and posts a new
        // task.
        auto menus = std::move(state.changed_menus);
        auto changed = std::move(state.changed_entries);
        // A moved-from set is valid but its content is unspecified, so both are emptied
        // explicitly.
        state.changed_menus.clear();
        state.changed_entries.clear();
        state.changes_posted = false;
        std::map<std::shared_ptr<Node>, std::vector<std::shared_ptr<Node>>> by_root;
        for (auto& entry : changed) {
            // The root is looked up now, not when the change was made, because the entry may have
            // moved to another menu since. An entry whose whole menu is shown again needs no
            // update of its own.
            auto root = root_of(entry);
            if (!menus.count(root)) by_root[root].push_back(entry);
        }
        // A changed menu that no window and no tray icon shows matches nothing and is dropped from
        // the work: its current state is read from the model when it is next shown.
        for (auto& [label, menu] : state.window_menus) {
            if (menus.count(menu)) {
                bars.emplace_back(label, items_of(*menu));
            } else if (auto found = by_root.find(menu); found != by_root.end()) {
                for (auto& entry : found->second) entries.emplace_back(label, spec_of(*entry));
            }
        }
        for (auto& [id, tray] : state.trays)
            if (tray->menu && !tray->removed && (menus.count(tray->menu) || by_root.count(tray->menu)))
                trays.push_back(tray_spec(*tray));
    }
    // A label lands in `bars` or in `entries`, not in both, so this tracks just the fallbacks of
    // the second loop. If a window has five changed entries and the second cannot be changed in
    // place, its bar is built once and the other three are skipped.
    std::set<std::string> rebuilt;
    for (auto& [label, items] : bars)
        if (auto* window = app.platform().find_window(label)) (void)window->set_menu_bar(items);
    for (auto& [label, spec] : entries) {
        auto* window = app.platform().find_window(label);
        if (!window || rebuilt.count(label) || window->update_menu_item(spec)) continue;
        std::vector<MenuItemSpec> items;
        {
            // The whole bar was not copied earlier, so it is read from the model now. The window
            // may have lost its menu in between, and is then left alone.
            std::lock_guard lock(state.mutex);
            auto menu = state.window_menus.find(label);
            if (menu == state.window_menus.end()) continue;
            items = items_of(*menu->second);
        }
        (void)window->set_menu_bar(items);
        rebuilt.insert(label);
    }
    // Failures are dropped here, as the commands that made these changes do not wait for this
    // task.
    for (auto& spec : trays) (void)app.platform().update_tray(spec);
}

// Takes the icon out of the model under the lock, then off the screen on the main thread. It can
// be reached from the resource table, from `remove_by_id` and from a `new_tray` that could not get
// an id; a second call returns early because of `removed`.
void Tray::on_close(Host& app) {
    auto shared = state.lock();
    if (!shared) return;
    std::string tray_id;
    {
        std::lock_guard lock(shared->mutex);
        if (removed) return;
        removed = true;
        auto found = shared->trays.find(id);
        // Compares the object and not just the id, so that another icon registered under the same
        // id stays.
        if (found != shared->trays.end() && found->second.get() == this) shared->trays.erase(found);
        tray_id = id;
    }
    // Done after the lock is released: this waits for the main thread, which may itself be waiting
    // for the mutex in `on_click` or `show_changes`. Capturing `tray_id` by reference relies on
    // that wait.
    app.run_on_main([&] { (void)app.platform().remove_tray(tray_id); });
}

// ------------------------------------------------------------------ reading arguments

Error with_name(std::string_view name, const Error& error) {
    return make_error("argument `" + std::string(name) + "`: " + error.message);
}

// A reference to a node the page holds: an id, or [id, kind] as the page's objects send it.
struct Reference {
    std::uint32_t rid;
    std::optional<std::string> kind;
};
// Takes 7 or [7, "Check"]. A fraction, a number outside 1 to UINT32_MAX or another shape gives
// nullopt, so the cast to 32 bits is exact. This checks the form alone; `find` decides whether the
// id exists and the kind fits.
std::optional<Reference> reference_of(const Json& value) {
    if (value.is_number_integer() && value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= UINT32_MAX)
        return Reference{std::uint32_t(value.get<std::int64_t>()), std::nullopt};
    if (value.is_array() && value.size() == 2 && value[0].is_number_integer() && value[1].is_string() &&
        value[0].get<std::int64_t>() >= 1 && value[0].get<std::int64_t>() <= UINT32_MAX)
        return Reference{std::uint32_t(value[0].get<std::int64_t>()), value[1].get<std::string>()};
    return std::nullopt;
}

// The same pair that `reference_of` reads, such as [7, "Submenu"], so a page can send an answer
// back as a reference.
Json reference_json(std::uint32_t rid, const Node& node) { return Json::array({rid, std::string(node.kind())}); }

// ------------------------------------------------------------------ the facilities

class MenuFacilities {
public:
    MenuFacilities(std::shared_ptr<ResourceTable> table) : table_(std::move(table)), state_(std::make_shared<State>()) {}

    std::shared_ptr<ResourceTable> table_;
    // Held by shared pointer because posted tasks take a share of it and tray icons point to it
    // weakly, so it can outlive this object.
    std::shared_ptr<State> state_;

    // A channel that gets the clicks (of an item) or the events (of a tray icon); absent or null:
    // none.
    Result<std::optional<bridge::Channel>> action_argument(Invocation& call, const Json& options) {
        const auto& value = arguments::member(options, "action");
        if (value.is_null()) return std::optional<bridge::Channel>();
        auto channel = bridge::Channel::from_arg(call.app, call.window_label, value, "action");
        if (!channel) return channel.error();
        std::lock_guard lock(state_->mutex);
        // Keyed by window as well as by id, since two windows may use the same number. The first
        // channel stored for a key is kept and a later one parsed for the same key is dropped, so
        // entries that name the same channel get the stored one.
        auto key = std::pair(call.window_label, channel->id());
        auto known = state_->channels.find(key);
        if (known == state_->channels.end()) known = state_->channels.emplace(key, *channel).first;
        return std::optional<bridge::Channel>(known->second);
    }

    // The node `reference` names, of the caller's window; `expected` checks the page's kind.
    Result<std::shared_ptr<Node>> find(Invocation& call, const Reference& reference) {
        // Looked up under the calling window's label, so a page passes its own ids here, not those
        // of another window.
        auto node = table_->find_as<Node>(call.window_label, reference.rid, "menu or menu item");
        if (!node) return node.error();
        // Catches a reference whose number stands for something else: [7, "Check"] fails when 7 is
        // a Submenu. Without a kind there is nothing to compare.
        if (reference.kind && *reference.kind != (*node)->kind())
            return make_error("the resource " + std::to_string(reference.rid) + " is a " +
                              std::string((*node)->kind()) + ", not a " + *reference.kind);
        return *node;
    }

    // The node of the call's `rid` (and `kind`, when given).
    Result<std::shared_ptr<Node>> target(Invocation& call) {
        auto rid = resource_id(call.args, "rid");
        if (!rid) return rid.error();
        auto kind = arguments::optional_text(call.args, "kind");
        if (!kind) return kind.error();
        return find(call, Reference{*rid, *kind});
    }

    // The node's handle for the page: its id when it has one of the caller's window, else a new one.
    Result<Json> handle_for(Invocation& call, const std::shared_ptr<Node>& node) {
        // An entry can be in a menu without having an id in this window, so one is added when
        // needed; asking again gives the same id.
        auto rid = table_->add_or_find(call.window_label, node);
        if (!rid) return rid.error();
        return reference_json(*rid, *node);
    }

    // A new node from `options`, with its items (for a menu or submenu), each held by id. Not
    // yet in any menu. Called without the lock; takes it for tokens.
    Result<std::shared_ptr<Node>> create(Invocation& call, Type type, const Json& options, int depth,
                                         std::vector<std::uint32_t>& made) {
        // `depth` is where the node will stand, 0 for a root. A failure can leave the ids of
        // finished children in `made`; nothing is undone here, so the caller has to pass that list
        // to `drop`.
        if (!options.is_null() && !options.is_object()) return make_error("the options must be an object");
        // Checked before the items are read, so the recursion through nested options stops at
        // depth 17. An item given by reference brings a height of its own, which `attach` checks.
        if (depth > max_depth) return make_error("menus nest at most " + std::to_string(max_depth) + " deep");
        if (entries_alive.load() >= max_entries)
            return make_error("too many menu entries (at most " + std::to_string(max_entries) + ")");
        auto node = std::make_shared<Node>();
        node->type = type;
        auto id = arguments::optional_text(options, "id");
        if (!id) return id.error();
        auto text = arguments::optional_text(options, "text");
        if (!text) return text.error();
        node->text = text->value_or("");
        auto enabled = arguments::optional_flag(options, "enabled");
        if (!enabled) return enabled.error();
        node->enabled = enabled->value_or(true);
        if (type == Type::check) {
            auto checked = arguments::optional_flag(options, "checked");
            if (!checked) return checked.error();
            node->checked = checked->value_or(false);
        }
        if (type == Type::item || type == Type::check || type == Type::icon) {
            auto accelerator = accelerator_argument(options);
            if (!accelerator) return accelerator.error();
            node->accelerator = *accelerator;
        }
        if (type == Type::icon) {
            auto icon = image_argument(call.app, *table_, call.window_label, arguments::member(options, "icon"), "icon");
            if (!icon) return icon.error();
            node->icon = std::move(*icon);
        }
        if (type == Type::predefined) {
            auto item = arguments::text(options, "item");
            if (!item) return item.error();
            auto known = std::find_if(std::begin(predefined_items), std::end(predefined_items),
                                      [&](const Predefined& p) { return p.name == *item; });
            // Tested before the table, which has no row for it.
            if (*item == "Separator") {
                node->separator = true;
            } else if (known != std::end(predefined_items)) {
                node->role = known->role;
                // The page's text wins even when it is empty: `*text` asks whether one was given,
                // not whether it has characters.
                if (!*text) node->text = known->text;
                if (!known->accelerator.empty()) node->accelerator = std::string(known->accelerator);
            } else {
                return platform::unsupported("the predefined menu item " + *item);
            }
        }
        auto action = action_argument(call, options);
        if (!action) return action.error();
        node->action = std::move(*action);
        {
            // The lock is held for the token alone: `action_argument` above and the children below
            // lock it themselves, and one thread cannot lock a std::mutex twice.
            std::lock_guard lock(state_->mutex);
            node->token = state_->new_token(node);
        }
        // An entry without an id is named after its token, "item-42" for token 42. A click sends
        // this id to the page, so a generated one is visible there.
        node->id = id->value_or("item-" + std::to_string(node->token));
        if (node->is_container()) {
            const auto& items = arguments::member(options, "items");
            if (!items.is_null()) {
                if (!items.is_array()) return arguments::wrong("items", "an array of menu items");
                std::vector<std::shared_ptr<Node>> children;
                // All children are finished before the first is attached. If the third of five
                // fails, the first two are still outside this menu, and those that were already
                // held by the page are as they were before the call.
                for (const auto& entry : items) {
                    auto child = entry_node(call, entry, depth + 1, made);
                    if (!child) return child.error();
                    children.push_back(std::move(*child));
                }
                // The new node has no parent yet, so `attach` counts from depth 0: a child of
                // height 3 gives 0 + 1 + 3 = 4. As trees are joined from the bottom up, the limit
                // is tested again at each level.
                std::lock_guard lock(state_->mutex);
                if (auto attached = attach(node, children, 0); !attached) return attached.error();
            }
        }
        return node;
    }

    static Result<std::optional<std::string>> accelerator_argument(const Json& options) {
        auto accelerator = arguments::optional_text(options, "accelerator");
        if (!accelerator) return accelerator.error();
        if (*accelerator) {
            // A throwaway item, made just to have the shortcut checked; what is stored is the
            // page's own text. Absent or null passes as no shortcut, which is how
            // `set_accelerator` clears one.
            auto checked = shell::MenuItem::create("-", "", true, *accelerator);
            if (!checked) return checked.error();
        }
        return *accelerator;
    }

    // An entry of an `items` list: an existing node by reference, or a new one from its options
    // (the kind from `kind`, else `items` makes a submenu, `checked` a check item, `icon` an icon
    // item, `item` a predefined one).
    Result<std::shared_ptr<Node>> entry_node(Invocation& call, const Json& entry, int depth,
                                             std::vector<std::uint32_t>& made) {
        // Tried first, so an id or an [id, kind] pair means an existing node. It is not added to
        // `made`: a call that fails later must not take away an id the page had before.
        if (auto reference = reference_of(entry)) return find(call, *reference);
        if (!entry.is_object())
            return arguments::wrong("items", "menu items: ids, [id, kind] pairs or options objects");
        // Without a `kind`, the first key found decides, so options with both `items` and `icon`
        // make a submenu. The key's presence counts, not its value: `checked: false` makes a check
        // item that starts unchecked. With none of the keys it stays a plain item.
        Type type = Type::item;
        const auto& kind = arguments::member(entry, "kind");
        if (kind.is_string()) {
            // A Menu is refused before it is built, as `attach` would not take it as an item.
            auto named = type_named(kind.get<std::string>());
            if (!named || *named == Type::menu)
                return make_error("unknown menu item kind \"" + kind.get<std::string>() +
                                  "\": use MenuItem, Submenu, Check, Icon or Predefined");
            type = *named;
        } else if (!kind.is_null()) {
            return arguments::wrong("kind", "a string");
        } else if (entry.contains("items")) {
            type = Type::submenu;
        } else if (entry.contains("checked")) {
            type = Type::check;
        } else if (entry.contains("icon")) {
            type = Type::icon;
        } else if (entry.contains("item")) {
            type = Type::predefined;
        }
        auto node = create(call, type, entry, depth, made);
        if (!node) return node;
        // The children got their ids inside `create`, so `made` runs from the inside out: for a
        // new submenu with two new items it holds item, item, submenu.
        auto rid = table_->add(call.window_label, *node);
        if (!rid) return rid.error();
        made.push_back(*rid);
        return node;
    }

    // Puts `children` into `menu` at `position`, or changes nothing and says why. Under the lock.
    static Status attach(const std::shared_ptr<Node>& menu, const std::vector<std::shared_ptr<Node>>& children,
                         std::size_t position) {
        if (!menu->is_container()) return make_error("a " + std::string(menu->kind()) + " has no items");
        // Parents are set after this loop, so an item given twice in one call would pass the
        // parent test both times. The set catches it.
        std::set<const Node*> seen;
        int depth = depth_of(*menu);
        for (auto& child : children) {
            if (child->type == Type::menu) return make_error("a Menu cannot be an item: use a Submenu");
            if (!seen.insert(child.get()).second) return make_error("the same item is given twice");
            // An expired parent counts as none: an entry whose menu is gone can be put into
            // another.
            if (!child->parent.expired()) return make_error("the item \"" + child->id + "\" is already in a menu");
            // An ancestor with a parent has already failed the test above, so what is left to
            // catch here is the root. Putting submenu A into its own descendant B would make A its
            // own ancestor, and `root_of` would not end.
            for (auto up = menu; up; up = up->parent.lock())
                if (up == child) return make_error("a submenu cannot be put inside itself");
            // This is the depth of the deepest entry after the insertion. With the menu at depth
            // 14 and a child of height 2 it is 14 + 1 + 2 = 17, which is over 16.
            if (depth + 1 + height_of(*child) > max_depth)
                return make_error("menus nest at most " + std::to_string(max_depth) + " deep");
        }
        // Keeps the iterator in range. `add_items` has already refused a larger position, and
        // `create` passes 0.
        position = std::min(position, menu->items.size());
        menu->items.insert(menu->items.begin() + std::ptrdiff_t(position), children.begin(), children.end());
        for (auto& child : children) child->parent = menu;
        return {};
    }

    // A change shows wherever its menu is shown, at the next turn of the main loop together with
    // every other change made meanwhile. `own_settings`: only the entry's own text, state,
    // shortcut or icon changed, not which items a menu has.
    void changed(Host& app, const std::shared_ptr<Node>& node, bool own_settings = false) {
        bool post = false;
        {
            std::lock_guard lock(state_->mutex);
            // Submenus and separators have token 0 in their specs, so there is nothing to address
            // them by in a menu bar. Their changes, like added and removed items, mark the root to
            // be shown again whole.
            if (own_settings && !node->is_container() && !node->separator)
                state_->changed_entries.insert(node);
            else
                state_->changed_menus.insert(root_of(node));
            // `exchange` gives the old flag: false for the first change, which then posts the
            // task, and true for later ones, which that task picks up as well.
            post = !std::exchange(state_->changes_posted, true);
        }
        // Posted with the lock released. The task has its own share of the state, but refers to
        // `app`, which has to outlive it.
        if (post) app.post([&app, state = state_] { show_changes(app, *state); });
    }

    // Forgets ids made for a call that failed part-way.
    void drop(Invocation& call, const std::vector<std::uint32_t>& made) {
        // Gives up the ids, not the nodes as such: a node that a variable or a menu still holds
        // lives until that lets go.
        for (auto rid : made) (void)table_->take(call.window_label, rid);
    }

    // Menu commands, each on what its row of menu_commands names.
    Result<Json> new_menu(Invocation& call, bool default_menu);
    // `end` is resolved to a number late, under the lock that also inserts, because the menu may
    // grow in the meantime.
    enum class Placement { end, start, at_position };
    Result<Json> add_items(Invocation& call, const std::shared_ptr<Node>& self, Placement where);
    Result<Json> remove_item(Invocation& call, const std::shared_ptr<Node>& self);
    Result<Json> remove_at(Invocation& call, const std::shared_ptr<Node>& self);
    Result<Json> items(Invocation& call, const std::shared_ptr<Node>& self);
    Result<Json> get_item(Invocation& call, const std::shared_ptr<Node>& self);
    Result<Json> popup(Invocation& call, const std::shared_ptr<Node>& self);
    Result<Json> set_as_menu_bar(Invocation& call, const std::shared_ptr<Node>& self, bool every_window);
    // After an entry's own setting changed: shown again, and the page's answer.
    Result<Json> setting_changed(Host& app, const std::shared_ptr<Node>& node) {
        // The `true` marks a change of the entry itself, which a menu bar may take in place.
        changed(app, node, true);
        return Json(nullptr);
    }

    // Tray commands.
    Status refuse_application_icon(Host& app, const std::string& id);
    Result<Json> new_tray(Invocation& call);
    Result<std::shared_ptr<Tray>> page_tray_by_id(Invocation& call);
    Result<Json> get_tray_by_id(Invocation& call);
    Result<Json> remove_tray_by_id(Invocation& call);
    // After a tray icon's settings changed: shown again, and the page's answer.
    Result<Json> tray_changed(Host& app, const std::shared_ptr<Tray>& tray);
    Result<std::optional<platform::PhysicalPosition>> popup_position(Invocation& call);
    Result<std::shared_ptr<Node>> tray_menu_argument(Invocation& call, const Json& value);
    Result<std::shared_ptr<Tray>> tray_target(Invocation& call);
    void on_click(Host& app, std::uint64_t token);
    void on_tray_event(Host& app, const std::string& id, const platform::TrayEvent& event);
    void on_window_created(Host& app, platform::NativeWindow& window);
    void on_destroyed(const std::string& label);
};

// What a menu command acts on: nothing, the node of `rid`, a node with items (a Menu or
// Submenu), or an entry's own settings (any node but a Menu).
enum class Acts { alone, on_node, on_container, on_entry };

using NodeRef = const std::shared_ptr<Node>&;
using TrayRef = const std::shared_ptr<Tray>&;

// `run` is a plain function pointer, so the lambdas in the table capture nothing and get what they
// need as arguments. Commands marked `alone` are handed an empty node and must not use it.
struct MenuCommand {
    Acts acts;
    Result<Json> (*run)(MenuFacilities&, Invocation&, NodeRef);
};

// The `acts` of a row decides what `run_menu_command` checks first, so the lambdas do not test for
// a missing node. The setters share one order: read the arguments, change the node under the lock,
// release it, then call `setting_changed`, which takes the lock again.
const std::map<std::string, MenuCommand, std::less<>> menu_commands = {
    {"new", {Acts::alone, [](MenuFacilities& m, Invocation& in, NodeRef) { return m.new_menu(in, false); }}},
    {"create_default", {Acts::alone, [](MenuFacilities& m, Invocation& in, NodeRef) { return m.new_menu(in, true); }}},
    {"set_as_windows_menu_for_nsapp",
     {Acts::alone, [](MenuFacilities&, Invocation&, NodeRef) -> Result<Json> {
          // Listed so that the page is told it is unsupported; a name that is not in the table is
          // answered with nullopt instead.
          return platform::unsupported("a menu of another system's menu bar");
      }}},
    {"set_as_help_menu_for_nsapp",
     {Acts::alone, [](MenuFacilities&, Invocation&, NodeRef) -> Result<Json> {
          return platform::unsupported("a menu of another system's menu bar");
      }}},
    {"append", {Acts::on_container, [](MenuFacilities& m, Invocation& in, NodeRef self) {
                    return m.add_items(in, self, MenuFacilities::Placement::end);
                }}},
    {"prepend", {Acts::on_container, [](MenuFacilities& m, Invocation& in, NodeRef self) {
                     return m.add_items(in, self, MenuFacilities::Placement::start);
                 }}},
    {"insert", {Acts::on_container, [](MenuFacilities& m, Invocation& in, NodeRef self) {
                    return m.add_items(in, self, MenuFacilities::Placement::at_position);
                }}},
    {"remove", {Acts::on_container, [](MenuFacilities& m, Invocation& in, NodeRef self) { return m.remove_item(in, self); }}},
    {"remove_at", {Acts::on_container, [](MenuFacilities& m, Invocation& in, NodeRef self) { return m.remove_at(in, self); }}},
    {"items", {Acts::on_container, [](MenuFacilities& m, Invocation& in, NodeRef self) { return m.items(in, self); }}},
    {"get", {Acts::on_container, [](MenuFacilities& m, Invocation& in, NodeRef self) { return m.get_item(in, self); }}},
    {"popup", {Acts::on_node, [](MenuFacilities& m, Invocation& in, NodeRef self) { return m.popup(in, self); }}},
    {"set_as_window_menu",
     {Acts::on_node, [](MenuFacilities& m, Invocation& in, NodeRef self) { return m.set_as_menu_bar(in, self, false); }}},
    {"set_as_app_menu",
     {Acts::on_node, [](MenuFacilities& m, Invocation& in, NodeRef self) { return m.set_as_menu_bar(in, self, true); }}},
    {"text", {Acts::on_entry, [](MenuFacilities& m, Invocation&, NodeRef self) -> Result<Json> {
                  // Copied under the lock, because a `set_text` on another thread may be replacing
                  // the string.
                  std::lock_guard lock(m.state_->mutex);
                  return Json(self->text);
              }}},
    {"is_enabled", {Acts::on_entry, [](MenuFacilities& m, Invocation&, NodeRef self) -> Result<Json> {
                        std::lock_guard lock(m.state_->mutex);
                        return Json(self->enabled);
                    }}},
    {"is_checked", {Acts::on_entry, [](MenuFacilities& m, Invocation&, NodeRef self) -> Result<Json> {
                        // `type` is fixed at creation and needs no lock. `checked` does:
                        // `on_click` flips it on the main thread.
                        if (self->type != Type::check) return make_error("only a Check item is checked");
                        std::lock_guard lock(m.state_->mutex);
                        return Json(self->checked);
                    }}},
    {"set_text", {Acts::on_entry, [](MenuFacilities& m, Invocation& in, NodeRef self) -> Result<Json> {
                      auto text = arguments::text(in.args, "text");
                      if (!text) return text.error();
                      {
                          std::lock_guard lock(m.state_->mutex);
                          self->text = *text;
                      }
                      return m.setting_changed(in.app, self);
                  }}},
    {"set_enabled", {Acts::on_entry, [](MenuFacilities& m, Invocation& in, NodeRef self) -> Result<Json> {
                         auto enabled = arguments::flag(in.args, "enabled");
                         if (!enabled) return enabled.error();
                         {
                             std::lock_guard lock(m.state_->mutex);
                             self->enabled = *enabled;
                         }
                         return m.setting_changed(in.app, self);
                     }}},
    {"set_checked", {Acts::on_entry, [](MenuFacilities& m, Invocation& in, NodeRef self) -> Result<Json> {
                         if (self->type != Type::check) return make_error("only a Check item is checked");
                         auto checked = arguments::flag(in.args, "checked");
                         if (!checked) return checked.error();
                         {
                             std::lock_guard lock(m.state_->mutex);
                             self->checked = *checked;
                         }
                         return m.setting_changed(in.app, self);
                     }}},
    {"set_accelerator", {Acts::on_entry, [](MenuFacilities& m, Invocation& in, NodeRef self) -> Result<Json> {
                             // Leaves out submenus and predefined entries; the latter keep the
                             // shortcut that the table of predefined entries gives them.
                             if (self->type != Type::item && self->type != Type::check && self->type != Type::icon)
                                 return make_error("a " + std::string(self->kind()) + " has no accelerator");
                             auto accelerator = MenuFacilities::accelerator_argument(in.args);
                             if (!accelerator) return accelerator.error();
                             {
                                 std::lock_guard lock(m.state_->mutex);
                                 self->accelerator = *accelerator;
                             }
                             return m.setting_changed(in.app, self);
                         }}},
    {"set_icon", {Acts::on_entry, [](MenuFacilities& m, Invocation& in, NodeRef self) -> Result<Json> {
                      if (self->type != Type::icon) return make_error("only an Icon item has an icon");
                      // Done before the lock is taken: reading and decoding a file may take long,
                      // and the main thread needs the same lock to handle clicks. A null icon
                      // clears the old one.
                      auto icon = image_argument(in.app, *m.table_, in.window_label, arguments::member(in.args, "icon"), "icon");
                      if (!icon) return icon.error();
                      {
                          std::lock_guard lock(m.state_->mutex);
                          self->icon = std::move(*icon);
                      }
                      return m.setting_changed(in.app, self);
                  }}},
};

// Runs a menu command on what it acts on.
Result<Json> run_menu_command(MenuFacilities& menus, Invocation& call, const MenuCommand& command) {
    if (!call.args.is_object()) return make_error("the arguments must be an object");
    if (command.acts == Acts::alone) return command.run(menus, call, nullptr);
    auto node = menus.target(call);
    if (!node) return node.error();
    const auto& self = *node;
    // This check and the next stop a node of the wrong group before the command runs. The second
    // takes the setting from the command's name: "set_accelerator" gives "accelerator". For "text"
    // there is no underscore, so `find` gives npos, adding 1 wraps to 0, and the whole name is
    // used.
    if (command.acts == Acts::on_container && !self->is_container())
        return make_error("a " + std::string(self->kind()) + " has no items");
    // "a Menu has no text", "... no enabled", "... no accelerator": what follows the verb.
    if (command.acts == Acts::on_entry && self->type == Type::menu)
        return make_error("a Menu has no " + call.command.substr(call.command.find('_') + 1));
    return command.run(menus, call, self);
}

// Commands with `on_tray` false get an empty pointer: they make an icon or look it up by its text
// id.
struct TrayCommand {
    bool on_tray;  // the tray icon of `rid`
    Result<Json> (*run)(MenuFacilities&, Invocation&, TrayRef);
};

// Sets the tray icon's setting under the lock, then shows it again.
template <class Change>
Result<Json> change_tray(MenuFacilities& m, Invocation& in, TrayRef tray, Change change) {
    {
        // `change` runs with the lock held, so it should just assign values that are ready.
        // Locking the mutex again there would hang or worse, and slow work such as decoding
        // belongs before the call.
        std::lock_guard lock(m.state_->mutex);
        change(*tray);
    }
    return m.tray_changed(in.app, tray);
}

// The setters read and check their arguments before calling `change_tray`, so a bad argument
// leaves the icon as it was. Those that take optional text treat an absent or null value as empty.
const std::map<std::string, TrayCommand, std::less<>> tray_commands = {
    {"new", {false, [](MenuFacilities& m, Invocation& in, TrayRef) { return m.new_tray(in); }}},
    {"get_by_id", {false, [](MenuFacilities& m, Invocation& in, TrayRef) { return m.get_tray_by_id(in); }}},
    {"remove_by_id", {false, [](MenuFacilities& m, Invocation& in, TrayRef) { return m.remove_tray_by_id(in); }}},
    {"set_icon", {true, [](MenuFacilities& m, Invocation& in, TrayRef tray) -> Result<Json> {
                      auto icon = image_argument(in.app, *m.table_, in.window_label, arguments::member(in.args, "icon"), "icon");
                      if (!icon) return icon.error();
                      // The icon is moved out of the capture, which works because `change_tray`
                      // calls the lambda once. A null argument leaves an empty pointer, so the
                      // icon has no image.
                      return change_tray(m, in, tray, [&](Tray& t) { t.icon = std::move(*icon); });
                  }}},
    {"set_icon_with_as_template", {true, [](MenuFacilities& m, Invocation& in, TrayRef tray) -> Result<Json> {
                                       auto icon = image_argument(in.app, *m.table_, in.window_label,
                                                                  arguments::member(in.args, "icon"), "icon");
                                       if (!icon) return icon.error();
                                       // The flag is checked for its type and then has no effect.
                                       if (auto as_template = arguments::optional_flag(in.args, "asTemplate"); !as_template)
                                           return as_template.error();
                                       return change_tray(m, in, tray, [&](Tray& t) { t.icon = std::move(*icon); });
                                   }}},
    // A macOS notion: accepted, without effect here.
    {"set_icon_as_template", {true, [](MenuFacilities&, Invocation& in, TrayRef) -> Result<Json> {
                                  auto as_template = arguments::flag(in.args, "asTemplate");
                                  if (!as_template) return as_template.error();
                                  return Json(nullptr);
                              }}},
    // Where other systems write the icon as a file; icons travel as pixels here.
    {"set_temp_dir_path", {true, [](MenuFacilities&, Invocation& in, TrayRef) -> Result<Json> {
                               auto path = arguments::optional_text(in.args, "path");
                               if (!path) return path.error();
                               return Json(nullptr);
                           }}},
    {"set_menu", {true, [](MenuFacilities& m, Invocation& in, TrayRef tray) -> Result<Json> {
                      auto menu = m.tray_menu_argument(in, arguments::member(in.args, "menu"));
                      if (!menu) return menu.error();
                      // A null `menu` takes the menu off the icon. The old menu lives on while a
                      // page's id, a parent or a window still holds it.
                      return change_tray(m, in, tray, [&](Tray& t) { t.menu = *menu; });
                  }}},
    {"set_tooltip", {true, [](MenuFacilities& m, Invocation& in, TrayRef tray) -> Result<Json> {
                         auto text = arguments::optional_text(in.args, "tooltip");
                         if (!text) return text.error();
                         return change_tray(m, in, tray, [&](Tray& t) { t.tooltip = text->value_or(""); });
                     }}},
    {"set_title", {true, [](MenuFacilities& m, Invocation& in, TrayRef tray) -> Result<Json> {
                       auto text = arguments::optional_text(in.args, "title");
                       if (!text) return text.error();
                       return change_tray(m, in, tray, [&](Tray& t) { t.title = text->value_or(""); });
                   }}},
    {"set_visible", {true, [](MenuFacilities& m, Invocation& in, TrayRef tray) -> Result<Json> {
                         auto visible = arguments::flag(in.args, "visible");
                         if (!visible) return visible.error();
                         return change_tray(m, in, tray, [&](Tray& t) { t.visible = *visible; });
                     }}},
    {"set_show_menu_on_left_click", {true, [](MenuFacilities& m, Invocation& in, TrayRef tray) -> Result<Json> {
                                         auto on_left = arguments::flag(in.args, "onLeft");
                                         if (!on_left) return on_left.error();
                                         return change_tray(m, in, tray, [&](Tray& t) { t.menu_on_left_click = *on_left; });
                                     }}},
};

// Runs a tray command on what it acts on.
Result<Json> run_tray_command(MenuFacilities& menus, Invocation& call, const TrayCommand& command) {
    if (!call.args.is_object()) return make_error("the arguments must be an object");
    if (!command.on_tray) return command.run(menus, call, nullptr);
    // `tray_target` also refuses an icon that was removed but still has its id in the table.
    auto tray = menus.tray_target(call);
    if (!tray) return tray.error();
    return command.run(menus, call, *tray);
}

// Runs the page's menu commands and passes the main thread's events on to the shared object.
// Clicks in a tray icon's menu come through here too: TrayFacility takes just the events of the
// icon itself, so a click is handled once.
class MenuFacility final : public Facility {
public:
    explicit MenuFacility(std::shared_ptr<MenuFacilities> shared) : shared_(std::move(shared)) {}
    std::string_view name() const override { return "menu"; }
    std::optional<Result<Json>> handle(Invocation& call) override {
        auto command = menu_commands.find(call.command);
        // nullopt says that there is no such command, as opposed to an error from one that exists.
        if (command == menu_commands.end()) return std::nullopt;
        auto result = run_menu_command(*shared_, call, command->second);
        // Names the command in the error, as in "menu|append: the same item is given twice".
        if (!result) return Result<Json>(make_error("menu|" + call.command + ": " + result.error().message));
        return result;
    }
    void on_menu_item_clicked(Host& app, std::uint64_t token) override { shared_->on_click(app, token); }
    void on_window_created(Host& app, platform::NativeWindow& window) override { shared_->on_window_created(app, window); }
    void on_window_event(Host&, const std::string& label, const WindowEvent& event) override {
        // Handled in this facility alone; `on_destroyed` clears the window's entries for both.
        if (event.kind == WindowEvent::Kind::destroyed) shared_->on_destroyed(label);
    }

private:
    std::shared_ptr<MenuFacilities> shared_;
};

// Shares one MenuFacilities object with MenuFacility. That is how a tray icon can show a menu made
// with `menu|new`, and why a change to that menu also updates the icon.
class TrayFacility final : public Facility {
public:
    explicit TrayFacility(std::shared_ptr<MenuFacilities> shared) : shared_(std::move(shared)) {}
    std::string_view name() const override { return "tray"; }
    std::optional<Result<Json>> handle(Invocation& call) override {
        auto command = tray_commands.find(call.command);
        if (command == tray_commands.end()) return std::nullopt;
        auto result = run_tray_command(*shared_, call, command->second);
        if (!result) return Result<Json>(make_error("tray|" + call.command + ": " + result.error().message));
        return result;
    }
    void on_tray_event(Host& app, const std::string& id, const platform::TrayEvent& event) override {
        shared_->on_tray_event(app, id, event);
    }

private:
    std::shared_ptr<MenuFacilities> shared_;
};

}  // namespace

// ------------------------------------------------------------------ menu commands

Result<Json> MenuFacilities::new_menu(Invocation& call, bool default_menu) {
    Type type = Type::menu;
    Json options = Json::object();
    if (default_menu) {
        options = default_menu_options();
    } else {
        // Other kinds than Menu can be made here too. Such a node is in no menu until `append`,
        // `prepend`, `insert` or an `items` list takes it.
        auto kind = arguments::text(call.args, "kind");
        if (!kind) return kind.error();
        auto named = type_named(*kind);
        if (!named)
            return make_error("unknown kind \"" + *kind + "\": use Menu, MenuItem, Submenu, Check, Icon or Predefined");
        type = *named;
        options = arguments::member(call.args, "options");
    }
    std::vector<std::uint32_t> made;
    auto node = create(call, type, options, 0, made);
    if (!node) {
        // Items made before the failure already have ids that the page was not told of. Without
        // this they would stay in the table and count towards max_entries.
        drop(call, made);
        return node.error();
    }
    auto rid = table_->add(call.window_label, *node);
    if (!rid) {
        drop(call, made);
        return rid.error();
    }
    return Json(*rid);
}

Result<Json> MenuFacilities::add_items(Invocation& call, const std::shared_ptr<Node>& self, Placement where) {
    const auto& given = arguments::member(call.args, "items");
    // A single item may be sent without a list around it. [5, "Check"] is one reference and is
    // wrapped, while [5, 6] is a list of two ids. A missing `items` becomes [null], which
    // `entry_node` refuses.
    Json list = given.is_array() && !reference_of(given) ? given : Json::array({given});
    std::size_t position = 0;
    if (where == Placement::at_position) {
        auto at = arguments::integer(arguments::member(call.args, "position"), "position", 0, INT32_MAX);
        if (!at) return at.error();
        position = std::size_t(*at);
    }
    std::vector<std::uint32_t> made;
    std::vector<std::shared_ptr<Node>> children;
    int depth = 0;
    {
        std::lock_guard lock(state_->mutex);
        // The lock is released again because `entry_node` takes it for tokens. The depth may be
        // out of date afterwards, so it just stops deep options early; `attach` measures again
        // under the lock that inserts.
        depth = depth_of(*self);
    }
    for (const auto& entry : list) {
        auto child = entry_node(call, entry, depth + 1, made);
        if (!child) {
            drop(call, made);
            return child.error();
        }
        children.push_back(std::move(*child));
    }
    {
        std::lock_guard lock(state_->mutex);
        // The size is read under the same lock as the insertion, so the position still fits when
        // it is used. A menu of 3 items takes positions 0 to 3, where 3 means after the last, and
        // refuses 4.
        std::size_t size = self->items.size();
        if (where == Placement::end) position = size;
        if (position > size) {
            drop(call, made);
            return make_error("argument `position` is " + std::to_string(position) + "; the menu has " +
                              std::to_string(size) + " items");
        }
        // `attach` changes nothing when it fails, so dropping the new ids is all there is to undo.
        if (auto attached = attach(self, children, position); !attached) {
            drop(call, made);
            return attached.error();
        }
    }
    // Called after the block above has released the lock, since `changed` takes it.
    changed(call.app, self);
    return Json(nullptr);
}

Result<Json> MenuFacilities::remove_item(Invocation& call, const std::shared_ptr<Node>& self) {
    auto reference = reference_of(arguments::member(call.args, "item"));
    if (!reference) return arguments::wrong("item", "a menu item: an id or an [id, kind] pair");
    auto item = find(call, *reference);
    if (!item) return item.error();
    {
        std::lock_guard lock(state_->mutex);
        // Compares nodes, not ids, and looks at this menu's direct items alone: an item inside a
        // submenu has to be removed from that submenu.
        auto at = std::find(self->items.begin(), self->items.end(), *item);
        if (at == self->items.end()) return make_error("the item is not in this menu");
        // Clearing the parent along with the erase frees the item to be put into another menu. The
        // page's id for it stays valid.
        self->items.erase(at);
        (*item)->parent.reset();
    }
    changed(call.app, self);
    return Json(nullptr);
}

Result<Json> MenuFacilities::remove_at(Invocation& call, const std::shared_ptr<Node>& self) {
    auto position = arguments::integer(arguments::member(call.args, "position"), "position", 0, INT32_MAX);
    if (!position) return position.error();
    std::shared_ptr<Node> removed;
    {
        std::lock_guard lock(state_->mutex);
        // Unlike `insert`, the size itself is not a position here: a menu of 3 items takes 0 to 2,
        // and an empty one takes none.
        if (std::size_t(*position) >= self->items.size())
            return make_error("argument `position` is " + std::to_string(*position) + "; the menu has " +
                              std::to_string(self->items.size()) + " items");
        // Copied before the erase, as the menu may be the last owner of an entry whose id the page
        // gave up.
        removed = self->items[std::size_t(*position)];
        self->items.erase(self->items.begin() + *position);
        removed->parent.reset();
    }
    changed(call.app, self);
    // Gives the page a way to keep using the entry, with a new id if it had none.
    return handle_for(call, removed);
}

Result<Json> MenuFacilities::items(Invocation& call, const std::shared_ptr<Node>& self) {
    std::vector<std::shared_ptr<Node>> found;
    {
        std::lock_guard lock(state_->mutex);
        // Copies the pointers, so the entries stay alive while the ids are looked up or added
        // without the lock. The answer is the list as it was at this moment.
        found = self->items;
    }
    Json list = Json::array();
    for (auto& item : found) {
        auto handle = handle_for(call, item);
        if (!handle) return handle.error();
        list.push_back(std::move(*handle));
    }
    return list;
}

// Depth first, the first item with the id.
Result<Json> MenuFacilities::get_item(Invocation& call, const std::shared_ptr<Node>& self) {
    auto id = arguments::text(call.args, "id");
    if (!id) return id.error();
    std::shared_ptr<Node> item;
    {
        std::lock_guard lock(state_->mutex);
        std::function<std::shared_ptr<Node>(const Node&)> search = [&](const Node& menu) -> std::shared_ptr<Node> {
            // An entry is tested before what is inside it, and its inside before its next
            // neighbour. If "x" is both in the first submenu and further down in the menu itself,
            // the one in the submenu is found.
            for (auto& entry : menu.items) {
                if (entry->id == *id) return entry;
                if (auto inner = search(*entry)) return inner;
            }
            return nullptr;
        };
        item = search(*self);
    }
    // Not finding the id is answered with null, not with an error.
    if (!item) return Json(nullptr);
    return handle_for(call, item);
}

Result<Json> MenuFacilities::popup(Invocation& call, const std::shared_ptr<Node>& self) {
    // Submenus can pop up too: their own entries are shown, without the line that would open them.
    if (!self->is_container()) return make_error("a " + std::string(self->kind()) + " cannot pop up");
    auto position = popup_position(call);
    if (!position) return position.error();
    std::vector<MenuItemSpec> items;
    {
        std::lock_guard lock(state_->mutex);
        // The popup shows this copy. Later changes go to menu bars and tray icons, so an open
        // popup does not follow them.
        items = items_of(*self);
    }
    auto shown = Window(call.app, call.window_label).with_native([&](platform::NativeWindow& window) -> Status {
        return window.popup_menu(items, *position);
    });
    if (!shown) return shown.error();
    return Json(nullptr);
}

Result<Json> MenuFacilities::set_as_menu_bar(Invocation& call, const std::shared_ptr<Node>& self, bool every_window) {
    if (self->type != Type::menu) return make_error("only a Menu can be a menu bar");
    auto& app = call.app;
    // Runs on the main thread, so the list of windows, the model and the native bars are dealt
    // with in one turn there. The lambda captures by reference, which relies on the call waiting
    // for it.
    return app.run_on_main([&]() -> Result<Json> {
        std::vector<std::string> labels;
        if (every_window)
            for (auto* window : app.platform().windows()) labels.push_back(window->label());
        else
            labels.push_back(call.window_label);
        std::vector<MenuItemSpec> items;
        {
            std::lock_guard lock(state_->mutex);
            // Remembered for windows that open later; `on_window_created` gives it to them.
            if (every_window) state_->app_menu = self;
            // Replaces the window's earlier menu, which is freed if nothing else holds it. With
            // the label recorded, `show_changes` knows where to show later changes.
            for (auto& label : labels) state_->window_menus[label] = self;
            items = items_of(*self);
        }
        for (auto& label : labels) {
            auto* window = app.platform().find_window(label);
            if (!window) return make_error("window not found: " + label);
            if (auto set = window->set_menu_bar(items); !set) return set.error();
        }
        return Json(nullptr);
    });
}

// At the pointer (no `at`), or at {x, y} in the web view: logical pixels unless `type` says
// "Physical", as the page's position objects send them.
Result<std::optional<platform::PhysicalPosition>> MenuFacilities::popup_position(Invocation& call) {
    const auto& at = arguments::member(call.args, "at");
    if (at.is_null()) return std::optional<platform::PhysicalPosition>();
    if (!at.is_object()) return arguments::wrong("at", "a position {x, y} or null");
    auto type = arguments::optional_text(at, "type");
    if (!type) return with_name("at", type.error());
    if (*type && **type != "Logical" && **type != "Physical")
        return make_error("argument `at`: `type` must be \"Logical\" or \"Physical\"");
    double scale = 1.0;
    // A missing `type` counts as logical. At a scale of 1.5 a logical x of 101 becomes 151.5 and
    // rounds to 152, while a physical 101 stays 101.
    if (!*type || **type == "Logical") {
        auto factor = Window(call.app, call.window_label).with_native([](platform::NativeWindow& w) { return w.scale_factor(); });
        if (!factor) return factor.error();
        scale = *factor;
    }
    std::int32_t xy[2];
    const char* names[2] = {"x", "y"};
    for (int i = 0; i < 2; ++i) {
        const auto& value = arguments::member(at, names[i]);
        // A value that is not a number becomes -1, which the range test below refuses with the
        // same message as a negative one.
        double number = value.is_number() ? value.get<double>() * scale : -1;
        // The limit applies after scaling, so a logical 600000 at scale 2 is refused. The test is
        // written as "not inside" because comparisons with NaN are false; it also keeps the
        // conversion to 32 bits in range.
        if (!(number >= 0 && number <= 1e6))  // NaN included
            return make_error(std::string("argument `at`: `") + names[i] + "` must be a number from 0 to 1000000");
        xy[i] = std::int32_t(std::lround(number));
    }
    return std::optional<platform::PhysicalPosition>(platform::PhysicalPosition{xy[0], xy[1]});
}

// Handles a click on the main thread in two steps: under the lock it finds the node, flips a check
// item and copies what is needed; after it, it performs the role or tells the page. Platform and
// channel calls are thus made without the mutex.
void MenuFacilities::on_click(Host& app, std::uint64_t token) {
    std::shared_ptr<Node> node, root;
    std::optional<bridge::Channel> action;
    std::string id, role_window;
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->by_token.find(token);
        if (found == state_->by_token.end()) return;
        // The node can be gone although a native menu still showed it; the click is then ignored.
        // Otherwise this share keeps it alive to the end of the method.
        node = found->second.lock();
        if (!node) return;
        // The model has to follow the native item, or the next rebuild would show the old state
        // and `is_checked` would answer it.
        if (node->type == Type::check) node->checked = !node->checked;  // as the native item shows it
        action = node->action;
        id = node->id;
        root = root_of(node);
        // A predefined entry reaches here from a tray menu only (menu bars and popups perform it
        // on their window): it acts on the window of the page that made the tray icon.
        if (node->role != platform::MenuItemRole::none)
            for (auto& [tray_id, tray] : state_->trays)
                if (tray->menu == root && !tray->removed) role_window = tray->window_label;
    }
    if (node->role != platform::MenuItemRole::none) {
        // If no window is found, for instance because it has closed, nothing is performed. Either
        // way the return below means that a channel set on a predefined entry with a role gets no
        // message.
        if (auto* window = app.platform().find_window(role_window)) (void)window->perform_menu_role(node->role);
        return;
    }
    // The place that was clicked shows the new state already, but the same menu may also stand in
    // other windows or in a tray icon.
    if (node->type == Type::check) changed(app, node, true);
    // The page receives its own id for the entry, not the token.
    if (action) action->send(id);
}

void MenuFacilities::on_window_created(Host&, platform::NativeWindow& window) {
    std::vector<MenuItemSpec> items;
    {
        std::lock_guard lock(state_->mutex);
        // Without an application menu the new window is left as it is.
        if (!state_->app_menu) return;
        state_->window_menus[window.label()] = state_->app_menu;
        items = items_of(*state_->app_menu);
    }
    (void)window.set_menu_bar(items);
}

void MenuFacilities::on_destroyed(const std::string& label) {
    std::lock_guard lock(state_->mutex);
    // A later window with the same label must not inherit this menu. The menu itself lives on if
    // it is also the application's or is held elsewhere.
    state_->window_menus.erase(label);
    // Page channel numbers may come up again in a new window of the same label, and its entries
    // would then get the old page's channel.
    std::erase_if(state_->channels, [&](auto& entry) { return entry.first.first == label; });
}

// ------------------------------------------------------------------ tray commands

Result<std::shared_ptr<Node>> MenuFacilities::tray_menu_argument(Invocation& call, const Json& value) {
    // Null is a valid answer here and means no menu; the callers store the empty pointer as it is.
    if (value.is_null()) return std::shared_ptr<Node>();
    auto reference = reference_of(value);
    if (!reference) return arguments::wrong("menu", "a menu: an id, an [id, kind] pair or null");
    auto node = find(call, *reference);
    if (!node) return node.error();
    // Tested after `find`, which accepts nodes of other kinds as well. A submenu will do, and its
    // own entries are then shown.
    if ((*node)->type != Type::menu && (*node)->type != Type::submenu)
        return make_error("argument `menu`: a " + std::string((*node)->kind()) + " is not a menu");
    return *node;
}

Result<std::shared_ptr<Tray>> MenuFacilities::tray_target(Invocation& call) {
    auto rid = resource_id(call.args, "rid");
    if (!rid) return rid.error();
    auto tray = table_->find_as<Tray>(call.window_label, *rid, "tray icon");
    if (!tray) return tray.error();
    std::lock_guard lock(state_->mutex);
    // `remove_by_id` leaves the resource id in the table, so a page can still name an icon that is
    // gone. `removed` is written under the lock and therefore read under it.
    if ((*tray)->removed) return make_error("the tray icon \"" + (*tray)->id + "\" was removed");
    return *tray;
}

// The application's own icons are not the page's to reach.
Status MenuFacilities::refuse_application_icon(Host& app, const std::string& id) {
    // The application's icons are looked up on the main thread, and this waits for the answer, so
    // it must not be called with the mutex held.
    if (app.run_on_main([&] { return app.has_tray(id); }))
        return make_error("the tray icon \"" + id + "\" is the application's own");
    return {};
}

// Reads the options first, so a bad one fails before anything is registered or shown. Then it
// reserves the id and creates the icon on the main thread, and last it gives the page an id. A
// failure in the last two steps undoes the earlier ones.
Result<Json> MenuFacilities::new_tray(Invocation& call) {
    auto& app = call.app;
    const auto& options = arguments::member(call.args, "options");
    if (!options.is_null() && !options.is_object()) return arguments::wrong("options", "an object");
    auto tray = std::make_shared<Tray>();
    tray->window_label = call.window_label;
    tray->state = state_;
    auto id = arguments::optional_text(options, "id");
    if (!id) return id.error();
    // An absent id is fine and gets a generated name, but an empty one is refused.
    if (*id && (*id)->empty()) return make_error("argument `id` must not be empty");
    auto icon = image_argument(app, *table_, call.window_label, arguments::member(options, "icon"), "icon");
    if (!icon) return icon.error();
    tray->icon = std::move(*icon);
    auto tooltip = arguments::optional_text(options, "tooltip");
    if (!tooltip) return tooltip.error();
    tray->tooltip = tooltip->value_or("");
    auto title = arguments::optional_text(options, "title");
    if (!title) return title.error();
    tray->title = title->value_or("");
    auto on_left = arguments::optional_flag(options, "showMenuOnLeftClick");
    if (!on_left) return on_left.error();
    tray->menu_on_left_click = on_left->value_or(true);
    auto visible = arguments::optional_flag(options, "visible");
    if (!visible) return visible.error();
    tray->visible = visible->value_or(true);
    auto menu = tray_menu_argument(call, arguments::member(options, "menu"));
    if (!menu) return menu.error();
    tray->menu = *menu;
    auto action = action_argument(call, options);
    if (!action) return action.error();
    tray->action = std::move(*action);
    if (*id) {
        // Refuses early. The test is made again below, in the same main-thread turn that reserves
        // the id.
        if (auto own = refuse_application_icon(app, **id); !own) return own.error();
    }

    auto created = app.run_on_main([&]() -> Status {
        platform::TraySpec spec;
        {
            std::lock_guard lock(state_->mutex);
            if (*id) {
                tray->id = **id;
            } else {
                // Names run "tray-1", "tray-2" and so on. A page may have chosen such a name
                // itself, so taken ones are skipped: with "tray-1" in use, the first generated
                // name is "tray-2".
                do tray->id = "tray-" + std::to_string(state_->next_tray++);
                while (state_->trays.count(tray->id) || app.has_tray(tray->id));
            }
            // Both tests are meant for an id the page gave; a generated one has passed them in the
            // loop.
            if (state_->trays.count(tray->id)) return make_error("a tray icon with the id \"" + tray->id + "\" exists");
            if (app.has_tray(tray->id)) return make_error("the tray icon \"" + tray->id + "\" is the application's own");
            // The id is reserved before the lock is released, so it stays taken while the platform
            // creates the icon. If that fails, the entry is removed again.
            state_->trays[tray->id] = tray;
            spec = tray_spec(*tray);
        }
        if (auto made = app.platform().create_tray(spec); !made) {
            std::lock_guard lock(state_->mutex);
            state_->trays.erase(tray->id);
            return made;
        }
        return {};
    });
    if (!created) return created.error();
    auto rid = table_->add(call.window_label, tray);
    if (!rid) {
        // The icon is on the screen by now, but the page would have no id for it. `on_close`
        // removes it from the model and the screen, and takes the lock itself.
        tray->on_close(app);
        return rid.error();
    }
    // Both ids: the number for commands on the icon, and the text id, which the page may not know
    // when it was generated.
    return Json::array({*rid, tray->id});
}

// The page's tray icon of the argument `id`, or null when there is none; another window's is refused.
Result<std::shared_ptr<Tray>> MenuFacilities::page_tray_by_id(Invocation& call) {
    auto id = arguments::text(call.args, "id");
    if (!id) return id.error();
    if (auto own = refuse_application_icon(call.app, *id); !own) return own.error();
    std::shared_ptr<Tray> tray;
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->trays.find(*id);
        if (found != state_->trays.end()) tray = found->second;
    }
    // The owner's label is fixed before the icon is published, so this needs no lock.
    if (tray && tray->window_label != call.window_label)
        return make_error("the tray icon \"" + *id + "\" belongs to another window");
    return tray;
}

Result<Json> MenuFacilities::get_tray_by_id(Invocation& call) {
    auto tray = page_tray_by_id(call);
    if (!tray) return tray.error();
    if (!*tray) return Json(nullptr);
    // The page may have given up its number for the icon, or have lost it with a reload, so one is
    // added if there is none.
    auto rid = table_->add_or_find(call.window_label, *tray);
    if (!rid) return rid.error();
    return Json(*rid);
}

Result<Json> MenuFacilities::remove_tray_by_id(Invocation& call) {
    auto tray = page_tray_by_id(call);
    if (!tray) return tray.error();
    // Reading the argument as a string again is sound because `page_tray_by_id` has already
    // refused calls where it is not one.
    if (!*tray) return make_error("no tray icon with the id \"" + call.args["id"].get<std::string>() + "\"");
    (*tray)->on_close(call.app);
    // The number stays in the resource table. Commands that use it are told that the icon was
    // removed, and closing it later returns early.
    return Json(nullptr);
}

Result<Json> MenuFacilities::tray_changed(Host& app, const std::shared_ptr<Tray>& tray) {
    // The spec is built on the main thread, not by the caller. If two threads change the title at
    // once, whichever update runs last reads the newest model, so the screen does not end on an
    // older state.
    return app.run_on_main([&]() -> Result<Json> {
        platform::TraySpec spec;
        {
            std::lock_guard lock(state_->mutex);
            // The icon may have been removed between the change and this turn; updating it would
            // then address an id that is gone or belongs to another icon.
            if (tray->removed) return make_error("the tray icon \"" + tray->id + "\" was removed");
            spec = tray_spec(*tray);
        }
        if (auto updated = app.platform().update_tray(spec); !updated) return updated.error();
        return Json(nullptr);
    });
}

// Sends an icon's event to the channel of the page that made it. The channel is copied under the
// lock, and the message is built and sent after it. The application's own icons are not in
// `trays`, so their events stop at the lookup.
void MenuFacilities::on_tray_event(Host&, const std::string& id, const platform::TrayEvent& event) {
    std::optional<bridge::Channel> action;
    {
        std::lock_guard lock(state_->mutex);
        auto found = state_->trays.find(id);
        if (found == state_->trays.end()) return;
        action = found->second->action;
    }
    if (!action) return;
    // Indexed by the enum's number, so the order of both lists has to match the platform's enums,
    // and a new event kind needs its name here.
    static constexpr const char* kinds[] = {"Click", "DoubleClick", "Enter", "Move", "Leave"};
    static constexpr const char* buttons[] = {"Left", "Right", "Middle"};
    Json message{{"type", kinds[int(event.kind)]},
                 {"id", id},
                 {"position", {{"x", event.position.x}, {"y", event.position.y}}},
                 {"rect",
                  {{"position", {{"x", event.rect_position.x}, {"y", event.rect_position.y}}},
                   {"size", {{"width", event.rect_size.width}, {"height", event.rect_size.height}}}}}};
    if (event.kind == platform::TrayEventKind::click || event.kind == platform::TrayEventKind::double_click)
        message["button"] = buttons[int(event.button)];
    // A double click carries the button but no state, as just a plain click tells pressing from
    // releasing. Events such as Move carry neither.
    if (event.kind == platform::TrayEventKind::click)
        message["buttonState"] = event.state == platform::ButtonState::pressed ? "Down" : "Up";
    action->send(message);
}

std::vector<std::unique_ptr<Facility>> make_menu_and_tray_facilities(std::shared_ptr<ResourceTable> resources) {
    // One object for both facilities, so that menus and tray icons use the same model, lock and
    // tokens. It lives as long as either facility does.
    auto shared = std::make_shared<MenuFacilities>(std::move(resources));
    std::vector<std::unique_ptr<Facility>> facilities;
    facilities.push_back(std::make_unique<MenuFacility>(shared));
    facilities.push_back(std::make_unique<TrayFacility>(shared));
    return facilities;
}

}  // namespace shell::facilities
