#include "shell/platform/gtk/launcher/launcher.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/base/fatal.h"
#include "shell/os/startup_trace.h"
#include "shell/platform/gtk/instance_socket.h"
#include "shell/platform/gtk/webkit_environment.h"

namespace shell::platform::gtk {
namespace {

namespace fs = std::filesystem;

std::string current_directory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Beside the executable (the build tree), then where the package installs it.
void* load_module(const Launch& launch) {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    std::vector<fs::path> candidates;
    if (!error) {
        candidates.push_back(executable.parent_path() / launch.module_name);
        candidates.push_back(executable.parent_path() / launch.module_from_bindir / launch.module_name);
    }
    std::string reasons;
    for (const auto& candidate : candidates) {
        if (!fs::exists(candidate, error)) continue;
        if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
        const char* reason = ::dlerror();
        reasons += (reasons.empty() ? "" : "; ") + (reason ? std::string(reason) : candidate.string());
    }
    if (reasons.empty())
        reasons = std::string(launch.module_name) + " is neither beside the executable nor in " + launch.module_from_bindir;
    fatal("cannot load the application: " + reasons);
}

}  // namespace

void launch(int argc, char** argv, const Launch& launch) {
    HandOver own{current_directory(), std::vector<std::string>(argv, argv + argc)};
    instance::Held held;
    auto role = instance::take(launch.app_identifier, own, held);
    startup_trace::step("instance claim settled");
    if (role && *role == InstanceRole::handed_over) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // A claim that cannot be made at all is not passed on: the application meets the error itself.
    if (role) ::setenv(instance::inherited_variable, instance::describe(*role, held).c_str(), 1);

    // Before the module: its libraries start threads as they load.
    webkit_environment::prepare();

    void* module = load_module(launch);
    auto entry = reinterpret_cast<int (*)(int, char**)>(::dlsym(module, launch.entry));
    if (!entry) fatal(std::string("cannot load the application: no entry point ") + launch.entry);
    startup_trace::step("application loaded");
    int status = entry(argc, argv);
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace shell::platform::gtk
