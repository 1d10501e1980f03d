// The page bridge: the scripts injected into pages, the grant, and the dispatch of page calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/manifest.h"
#include "shell/core/result.h"
#include "shell/platform/platform.h"

namespace shell {
class App;
}

namespace shell::bridge {

class Bridge {
public:
    explicit Bridge(App& app);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // During App::build: expands the grant and prepares the page scripts.
    Status configure(const Manifest& manifest);
    // The scripts every main-frame document gets, in order.
    const std::vector<std::string>& init_scripts() const { return init_scripts_; }
    // A page call from the platform; answered exactly once through `reply`.
    void handle_call(const platform::CallSource& source, std::string body, platform::Reply reply);
    // Delivers `event` to every page listener.
    void emit(const std::string& event, const nlohmann::json& payload);

private:
    App& app_;
    std::vector<std::string> init_scripts_;
};

}  // namespace shell::bridge
