#include "shell/bridge/bridge.h"

#include "shell/core/app.h"

namespace shell::bridge {

Bridge::Bridge(App& app) : app_(app) {}
Bridge::~Bridge() = default;

Status Bridge::configure(const Manifest&) { return {}; }

void Bridge::handle_call(const platform::CallSource&, std::string, platform::Reply reply) {
    reply(R"({"error":"the page bridge is not available"})");
}

void Bridge::emit(const std::string&, const nlohmann::json&) {}

}  // namespace shell::bridge
