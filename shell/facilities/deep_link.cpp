#include "shell/facilities/deep_link.h"

#include <algorithm>

#include "shell/bridge/scripts.h"
#include "shell/core/host.h"
#include "shell/url/url.h"

namespace shell::facilities {

Status DeepLink::initialize(Host& app, const Json& config) {
    // {"desktop": {"schemes": [...]}}; the desktop part may also be a list of such objects, and
    // a configuration without one (null, or mobile settings only) declares no scheme.
    if (!config.is_null() && !config.is_object()) return make_error("invalid configuration: expected an object");
    if (config.is_object() && config.contains("desktop")) {
        const auto& desktop = config.at("desktop");
        auto parts = desktop.is_array() ? desktop : Json::array({desktop});
        for (auto& part : parts) {
            if (!part.is_object() || !part.contains("schemes") || !part.at("schemes").is_array())
                return make_error("invalid configuration: expected {\"desktop\": {\"schemes\": [...]}}");
            for (auto& scheme : part.at("schemes")) {
                if (!scheme.is_string()) return make_error("invalid configuration: a scheme is not a string");
                schemes_.push_back(scheme.get<std::string>());
            }
        }
    }

    // Only the process's own command line counts, and only when it is exactly one URL.
    auto arguments = app.platform().arguments();
    if (arguments.size() != 2) return {};
    auto parsed = url::parse(arguments[1]);
    if (!parsed) return {};
    if (std::find(schemes_.begin(), schemes_.end(), parsed->scheme) == schemes_.end()) return {};
    {
        std::lock_guard lock(mutex_);
        current_ = parsed->href();
    }
    app.emit("deep-link://new-url", current());
    return {};
}

Json DeepLink::current() const {
    std::lock_guard lock(mutex_);
    if (!current_) return nullptr;
    return Json::array({*current_});
}

std::optional<Result<Json>> DeepLink::handle(Invocation& call) {
    if (call.command == "get_current") return Result<Json>(current());
    return std::nullopt;
}

std::string_view DeepLink::page_script() const { return scripts::deep_link(); }

}  // namespace shell::facilities
