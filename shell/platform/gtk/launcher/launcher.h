// The executable a user starts: it settles the running-instance claim before the desktop
// libraries are loaded, so that a second launch hands over in the time it takes to start a
// small program, then loads the application, a module linked against GTK and WebKit, into the
// same process and runs it with the claim still held (instance_socket.h passes it on).
//
// It links the C and C++ libraries only.
#pragma once

namespace shell::platform::gtk {

struct Launch {
    const char* program;             // the executable's name, for --help and --version
    const char* version;             // the application's version, for --version
    const char* app_identifier;      // the manifest's: names the claim's folder
    const char* module_name;         // the application module's file name
    const char* module_from_bindir;  // where it is installed, relative to the executable's folder
    const char* entry;               // its entry point: extern "C" int entry(int argc, char** argv)
};

// Answers --help and --version on standard output (status 0), or settles the claim: a launch
// that does not hold it ends (status 0, hand_over::ending), the holder loads and runs the module
// and ends with its status. A module that cannot be loaded: one line on standard error, status 1,
// and the claim's files removed.
[[noreturn]] void launch(int argc, char** argv, const Launch& launch);

}  // namespace shell::platform::gtk
