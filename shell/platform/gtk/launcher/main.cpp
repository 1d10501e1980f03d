// The launcher's main: what it loads is named by the build (SHELL_LAUNCH_*).
#include "shell/platform/gtk/launcher/launcher.h"

int main(int argc, char** argv) {
    shell::platform::gtk::launch(argc, argv,
                                 {SHELL_LAUNCH_PROGRAM, SHELL_LAUNCH_VERSION, SHELL_LAUNCH_APP_IDENTIFIER,
                                  SHELL_LAUNCH_MODULE, SHELL_LAUNCH_MODULE_FROM_BINDIR, SHELL_LAUNCH_ENTRY});
}
