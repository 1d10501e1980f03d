// A backend's open windows by label, owned, with the deletion that both backends need: a window
// may be destroyed from inside one of its own calls (close()), so it leaves the list at once but
// is freed by a task posted to the main thread, once that call is over.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform/platform.h"

namespace shell::platform {

template <class W>
class WindowList {
public:
    W* add(std::unique_ptr<W> window) {
        windows_.push_back(std::move(window));
        return windows_.back().get();
    }

    W* find(std::string_view label) const {
        for (auto& window : windows_)
            if (window->label() == label) return window.get();
        return nullptr;
    }

    std::vector<NativeWindow*> all() const {
        std::vector<NativeWindow*> out;
        for (auto& window : windows_) out.push_back(window.get());
        return out;
    }

    // Takes the window out of the list, reports it to `sink` (when there is one) and hands its
    // deletion to `post`. Nothing happens for a label not in the list.
    void remove(const std::string& label, EventSink* sink, const std::function<void(std::function<void()>)>& post) {
        auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w->label() == label; });
        if (it == windows_.end()) return;
        auto doomed = std::shared_ptr<W>(std::move(*it));
        windows_.erase(it);
        if (sink) sink->on_destroyed(label);
        post([doomed] {});
    }

    void clear() { windows_.clear(); }
    auto begin() const { return windows_.begin(); }
    auto end() const { return windows_.end(); }

private:
    std::vector<std::unique_ptr<W>> windows_;
};

}  // namespace shell::platform
