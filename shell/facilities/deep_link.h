// deep-link: a first launch whose only argument is a URL of a configured scheme records it as the
// current deep link, which pages can ask for.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/facility.h"

namespace shell::facilities {

class DeepLink final : public Facility {
public:
    std::string_view name() const override { return "deep-link"; }
    // `config`: {"desktop": {"schemes": ["myapp"]}} or null.
    Status initialize(Host& app, const Json& config) override;
    std::optional<Result<Json>> handle(Invocation& call) override;
    std::string_view page_script() const override;

    // Null, or a list holding the one URL.
    Json current() const;
    const std::vector<std::string>& schemes() const { return schemes_; }

private:
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::string> current_;
};

}  // namespace shell::facilities
