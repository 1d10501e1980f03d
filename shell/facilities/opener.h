// opener: hands URLs to the user's default handler and shows files in the file manager.
#pragma once

#include <string>

#include "shell/core/facility.h"

namespace shell::facilities {

class Opener final : public Facility {
public:
    std::string_view name() const override { return "opener"; }
    std::optional<Result<Json>> handle(Invocation& call) override;
    std::string_view page_script() const override;

    // Any thread. No scope check: callers that take URLs from pages check the scope first.
    static Status open_with_default_handler(Host& app, const std::string& url);
    // The scope rule: allowed when an allow entry matches and no deny entry does.
    static bool scope_allows(const Json* scope, const std::string& url, const std::optional<std::string>& with);

private:
    Result<Json> open_url(Invocation& call);
    Result<Json> reveal_item_in_dir(Invocation& call);
};

}  // namespace shell::facilities
