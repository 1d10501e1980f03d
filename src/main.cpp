#include "src/velko.h"

int main(int argc, char** argv) { velko::run(shell::platform::create_native_platform(argc, argv)); }
