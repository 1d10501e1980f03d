// The application module's entry point, called by the launcher (velko-desktop) once the
// single-instance claim is settled.
#include "src/velko.h"

extern "C" [[gnu::visibility("default")]] int velko_desktop_main(int argc, char** argv) {
    velko::run(shell::platform::create_native_platform(argc, argv));
}
