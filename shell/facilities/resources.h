// Objects that the shell holds for pages by id (images, menus and their items, tray icons): the
// `resources` facility's table, which the image, menu and tray facilities fill, and its `close`.
//
// An id belongs to the window whose page made it: a page of another window finds nothing under
// it. A window's ids go when the window is destroyed. The table has a lock of its own and calls
// nothing while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/json.h"

#include "shell/core/facility.h"
#include "shell/base/result.h"

namespace shell::facilities {

class Resource {
public:
    virtual ~Resource() = default;
    // What it is, as the page names it: "Image", "Menu", "Submenu", "MenuItem", "TrayIcon", ...
    virtual std::string_view kind() const = 0;
    // Its id was closed (a page's `close`, or its window went), on a worker or the main thread,
    // with no lock held.
    virtual void on_close(Host&) {}
};

class ResourceTable {
public:
    // Enough for any menu a page would build, and a bound on what a page can make the shell keep.
    static constexpr std::size_t max_per_window = 16384;

    Result<std::uint32_t> add(const std::string& window_label, std::shared_ptr<Resource> resource);
    // The id the window already holds for `resource`, else a new one: asking again for the same
    // object does not use up ids.
    Result<std::uint32_t> add_or_find(const std::string& window_label, std::shared_ptr<Resource> resource);
    // Null when the id is unknown, closed or another window's.
    std::shared_ptr<Resource> find(const std::string& window_label, std::uint32_t rid) const;
    std::shared_ptr<Resource> take(const std::string& window_label, std::uint32_t rid);
    std::vector<std::shared_ptr<Resource>> take_window(const std::string& window_label);
    std::size_t size() const;

    // `find`, as a T, or the error that the page gets.
    template <class T>
    Result<std::shared_ptr<T>> find_as(const std::string& window_label, std::uint32_t rid, std::string_view what) const {
        auto found = std::dynamic_pointer_cast<T>(find(window_label, rid));
        if (!found) return make_error("no " + std::string(what) + " with the id " + std::to_string(rid));
        return found;
    }

private:
    struct Entry {
        std::string window_label;
        std::shared_ptr<Resource> resource;
    };
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Entry> entries_;
    std::map<std::string, std::size_t, std::less<>> per_window_;
    std::map<std::pair<std::string, const Resource*>, std::uint32_t> ids_;  // the newest id of each
    std::uint32_t next_ = 1;
};

// The argument `name` as a resource id: an integer from 1 to 2^32 - 1.
Result<std::uint32_t> resource_id(const Json& args, std::string_view name);

// The `resources` facility: `close` drops an id (and what only it kept: a tray icon goes).
class Resources final : public Facility {
public:
    explicit Resources(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "resources"; }
    std::optional<Result<Json>> handle(Invocation& call) override;
    void on_window_event(Host& app, const std::string& label, const WindowEvent& event) override;

private:
    std::shared_ptr<ResourceTable> table_;
};

}  // namespace shell::facilities
