/*
 * Forwards window operations through with_native, whose template body lives in host.h, so a failed
 * lookup and the native call's own error reach the caller through the same return value.
 */
#include "shell/core/window.h"

#include "shell/core/host.h"

namespace shell {

Status Window::show() const { return with_native([](platform::NativeWindow& w) { return w.show(); }); }
Status Window::hide() const { return with_native([](platform::NativeWindow& w) { return w.hide(); }); }
Status Window::unminimize() const { return with_native([](platform::NativeWindow& w) { return w.unminimize(); }); }
Status Window::set_focus() const { return with_native([](platform::NativeWindow& w) { return w.set_focus(); }); }

Status Window::load_url(const std::string& url) const {
    // Capturing by reference works because with_native returns only after the lambda has run.
    return with_native([&](platform::NativeWindow& w) { return w.load_url(url); });
}

Status Window::show_local_page(const std::string& path, const std::string& in_place_of) const {
    auto asset = app_->local_asset(path);
    if (!asset) return make_error("no embedded file at " + path);
    // A prefix match, so "text/html; charset=utf-8" passes too.
    if (asset->mime_type.rfind("text/html", 0) != 0) return make_error("the embedded file at " + path + " is not a page");
    const auto& origin = app_->local_origin();
    // `path` is appended directly after the host, so it must start with "/", as "/index.html"
    // does.
    platform::SubstitutePage page{std::move(asset->body), origin.scheme + "://" + origin.host + path, in_place_of};
    return with_native([&](platform::NativeWindow& w) { return w.show_substitute(page); });
}

// An error means the lookup or query failed; a successful nullopt means no substitute is shown.
Result<std::optional<std::string>> Window::substituted_url() const {
    return with_native([](platform::NativeWindow& w) { return w.substituted_url(); });
}

Result<bool> Window::is_loading() const {
    return with_native([](platform::NativeWindow& w) { return w.is_loading(); });
}

}  // namespace shell
