// A facility for tests: a name and the hooks a test wants to watch or steer; a hook left empty
// does what Facility does by default.
#pragma once

#include <functional>
#include <string>

#include "shell/core/facility.h"

namespace support {

class Probe final : public shell::Facility {
public:
    explicit Probe(std::string name) : name_(std::move(name)) {}

    std::function<shell::Status(shell::Host&, const shell::Json& config)> initialized;
    std::function<void(shell::Host&, shell::platform::NativeWindow&)> window_created;
    std::function<void(shell::Host&)> exiting;

    std::string_view name() const override { return name_; }
    shell::Status initialize(shell::Host& host, const shell::Json& config) override {
        return initialized ? initialized(host, config) : shell::Status{};
    }
    void on_window_created(shell::Host& host, shell::platform::NativeWindow& window) override {
        if (window_created) window_created(host, window);
    }
    void on_exit(shell::Host& host) override {
        if (exiting) exiting(host);
    }

private:
    std::string name_;
};

}  // namespace support
