/*
 * Keeps objects that pages hold by number, each id belonging to one window. Three tables change
 * together under one mutex: the entries by id, the ids by window and object, and a count per
 * window that enforces the limit. An object leaves when its page closes it or its window is
 * destroyed; both paths take it out of the table first and call on_close afterwards, with the lock
 * released.
 */
#include "shell/facilities/resources.h"

namespace shell::facilities {

Result<std::uint32_t> ResourceTable::add(const std::string& window_label, std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    auto& count = per_window_[window_label];
    if (count >= max_per_window)
        return make_error("too many resources held for this window (at most " + std::to_string(max_per_window) +
                          "): close some first");
    // Ids are never reused within a run, so a stale id can never name a newer object.
    if (next_ == 0) return make_error("no resource ids are left");
    auto rid = next_++;
    // Must come before the next line, which moves `resource` away. Adding the same object again
    // makes this point to the newest id, while the older entry stays.
    ids_[{window_label, resource.get()}] = rid;
    entries_.emplace(rid, Entry{window_label, std::move(resource)});
    ++count;
    return rid;
}

// An object the window already holds keeps its id and does not count again, so this succeeds for
// it even at the limit. add locks mutex_ itself, so the search's lock ends with the block.
Result<std::uint32_t> ResourceTable::add_or_find(const std::string& window_label, std::shared_ptr<Resource> resource) {
    {
        std::lock_guard lock(mutex_);
        auto known = ids_.find({window_label, resource.get()});
        if (known != ids_.end()) return known->second;
    }
    return add(window_label, std::move(resource));
}

// Another window's id looks the same as an unknown one. The returned pointer keeps the object
// alive even if it is taken from the table meanwhile.
std::shared_ptr<Resource> ResourceTable::find(const std::string& window_label, std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(rid);
    if (found == entries_.end() || found->second.window_label != window_label) return nullptr;
    return found->second.resource;
}

std::shared_ptr<Resource> ResourceTable::take(const std::string& window_label, std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(rid);
    if (found == entries_.end() || found->second.window_label != window_label) return nullptr;
    auto resource = std::move(found->second.resource);
    // The id must match as well: if an object was added as 4 and then as 5, closing 4 has to leave
    // the record of 5 for add_or_find.
    if (auto id = ids_.find({window_label, resource.get()}); id != ids_.end() && id->second == rid) ids_.erase(id);
    entries_.erase(found);
    if (auto count = per_window_.find(window_label); count != per_window_.end() && --count->second == 0)
        per_window_.erase(count);
    return resource;
}

std::vector<std::shared_ptr<Resource>> ResourceTable::take_window(const std::string& window_label) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Resource>> taken;
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (entry->second.window_label != window_label) {
            ++entry;
            continue;
        }
        // Uses the pointer as part of the key, so it must run before the move below empties it.
        ids_.erase({window_label, entry->second.resource.get()});
        taken.push_back(std::move(entry->second.resource));
        entry = entries_.erase(entry);
    }
    per_window_.erase(window_label);
    return taken;
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

Result<std::uint32_t> resource_id(const Json& args, std::string_view name) {
    auto invalid = make_error("argument `" + std::string(name) + "` must be a resource id");
    auto value = args.find(name);
    if (value == args.end()) return invalid;
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        // The range is tested before narrowing: 4294967296 would otherwise become 0. A fraction or
        // a numeric string is refused, as is 0.
        if (n >= 1 && n <= UINT32_MAX) return std::uint32_t(n);
    } else if (value->is_number_integer()) {
        auto n = value->get<std::int64_t>();
        if (n >= 1 && n <= std::int64_t(UINT32_MAX)) return std::uint32_t(n);
    }
    return invalid;
}

std::optional<Result<Json>> Resources::handle(Invocation& call) {
    if (call.command != "close") return std::nullopt;
    if (!call.args.is_object()) return Result<Json>(make_error("resources|close: the arguments must be an object"));
    auto rid = resource_id(call.args, "rid");
    if (!rid) return Result<Json>(make_error("resources|close: " + rid.error().message));
    auto resource = table_->take(call.window_label, *rid);
    if (!resource) return Result<Json>(make_error("resources|close: no resource with the id " + std::to_string(*rid)));
    // take has already removed the entry, so a second close of the same id finds nothing and
    // on_close is not repeated for it.
    resource->on_close(call.app);
    return Result<Json>(nullptr);
}

void Resources::on_window_event(Host& app, const std::string& label, const WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::destroyed) return;
    for (auto& resource : table_->take_window(label)) resource->on_close(app);
}

}  // namespace shell::facilities
