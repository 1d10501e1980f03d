#include "shell/facilities/single_instance.h"

#include <cstdio>
#include <cstdlib>

#include "shell/core/host.h"

namespace shell::facilities {

Status SingleInstance::initialize(Host& app, const Json&) {
    auto& platform = app.platform();
    platform::HandOver own{platform.working_directory(), platform.arguments()};
    auto role = platform.claim_instance(app.manifest().identifier, own, [&app, this](platform::HandOver hand_over) {
        if (on_second_launch_)
            on_second_launch_(app, std::move(hand_over.arguments), std::move(hand_over.working_directory));
    });
    // A claim that cannot be made at all leaves this launch an ordinary instance, as does a
    // running instance that cannot be reached or does not acknowledge the hand-over.
    if (role.ok() && *role == platform::InstanceRole::handed_over) {
        platform.release_instance();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return {};
}

void SingleInstance::on_exit(Host& app) { app.platform().release_instance(); }

}  // namespace shell::facilities
