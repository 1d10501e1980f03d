// single-instance: the first process of a user holds the running-instance claim; a later launch
// hands its working directory and arguments over to it and ends with status 0, as it does when
// the running instance does not take them in time (it says so on standard error).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/core/facility.h"

namespace shell::facilities {

class SingleInstance final : public Facility {
public:
    // Called on the main thread of the running instance for each later launch.
    using SecondLaunch = std::function<void(Host&, std::vector<std::string> arguments, std::string working_directory)>;

    explicit SingleInstance(SecondLaunch on_second_launch) : on_second_launch_(std::move(on_second_launch)) {}

    std::string_view name() const override { return "single-instance"; }
    Status initialize(Host& app, const Json& config) override;
    void on_exit(Host& app) override;

private:
    SecondLaunch on_second_launch_;
};

}  // namespace shell::facilities
