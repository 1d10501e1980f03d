// notification: the page's notification API shown as desktop notifications.
#pragma once

#include "shell/bridge/scripts.h"
#include "shell/core/facility.h"

namespace shell::facilities {

class Notification final : public Facility {
public:
    std::string_view name() const override { return "notification"; }
    std::string_view page_script() const override { return scripts::notification(); }
};

}  // namespace shell::facilities
