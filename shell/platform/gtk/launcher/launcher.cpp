#include "shell/platform/gtk/launcher/launcher.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

std::string help_text(const Launch& launch) {
    std::string program = launch.program;
    return "Usage: " + program + " [LINK]\n"
           "Shows the application's window. While it runs, a further launch brings that window\n"
           "forward and ends; LINK, a link of the application's own scheme, is handed to the page\n"
           "at the first launch.\n"
           "\n"
           "  --help     show this help and end\n"
           "  --version  show the version and end\n";
}

// --help and --version, anywhere before "--": answered on standard output before anything is
// claimed or loaded, so that they need no display and leave nothing behind.
std::optional<std::string> answer_to_options(int argc, char** argv, const Launch& launch) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--") break;
        if (argument == "--help") return help_text(launch);
        if (argument == "--version") return std::string(launch.program) + " " + launch.version + "\n";
    }
    return std::nullopt;
}

}  // namespace

void launch(int argc, char** argv, const Launch& launch) {
    if (auto answer = answer_to_options(argc, argv, launch)) {
        std::fwrite(answer->data(), 1, answer->size(), stdout);
        std::_Exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    HandOver own{current_directory(), std::vector<std::string>(argv, argv + argc)};
    static instance::Held held;
    auto role = instance::take(launch.app_identifier, own, held);
    startup_trace::step("instance claim settled");
    if (auto ending = role ? hand_over::ending(*role) : std::nullopt) {
        if (!ending->empty()) std::fprintf(stderr, "%s\n", ending->c_str());
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // A claim that cannot be made at all is not passed on: the application meets the error itself.
    if (role) {
        instance::abandon_on_fatal(&held);  // an application that cannot be loaded leaves nothing behind
        ::setenv(instance::inherited_variable, instance::describe(*role, held).c_str(), 1);
    }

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
