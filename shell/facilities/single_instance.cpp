#include "shell/facilities/single_instance.h"

#include <cstdio>
#include <cstdlib>

#include "shell/core/host.h"
#include "shell/platform/hand_over.h"

namespace shell::facilities {

Status SingleInstance::initialize(Host& app, const Json&) {
    auto& platform = app.platform();
    platform::HandOver own{platform.working_directory(), platform.arguments()};
    auto role = platform.claim_instance(app.manifest().identifier, own, [&app, this](platform::HandOver hand_over) {
        if (on_second_launch_)
            on_second_launch_(app, std::move(hand_over.arguments), std::move(hand_over.working_directory));
    });
    // A claim that cannot be made at all leaves this launch an ordinary instance. Any other
    // launch that does not hold the claim ends, also when the running one did not take it.
    if (!role) {
        std::fprintf(stderr, "the running-instance claim cannot be made, so this launch runs on its own: %s\n",
                     role.error().message.c_str());
        return {};
    }
    auto ending = platform::hand_over::ending(*role);
    if (!ending) return {};
    platform.release_instance();
    if (!ending->empty()) std::fprintf(stderr, "%s\n", ending->c_str());
    std::fflush(nullptr);
    std::_Exit(0);
}

void SingleInstance::on_exit(Host& app) { app.platform().release_instance(); }

}  // namespace shell::facilities
