#include "src/velko.h"

#if defined(_WIN32)
// The program itself: the Windows backend settles the single-instance claim.
int main(int argc, char** argv) { velko::run(shell::platform::create_native_platform(argc, argv)); }
#else
// The application module's entry point, called by the launcher (velko-desktop) once the
// single-instance claim is settled.
extern "C" [[gnu::visibility("default")]] int velko_desktop_main(int argc, char** argv) {
    velko::run(shell::platform::create_native_platform(argc, argv));
}
#endif
