// Compiled into every test program: the environment every test runs in,
// whether started by ctest or by hand.  Headless unless a test says otherwise;
// programs and libraries of the build are found through VASLAB_BUILD_DIR;
// temporary files in a scratch folder of the program's own (TMPDIR), which
// goes with every process the program started when it ends.
#include <cstdlib>

#include "testsupport/private_cups.h"
#include "testsupport/test_processes.h"

namespace {

struct TestEnvironment {
  TestEnvironment() {
    // First, while the program has one thread: what the tests start ends
    // with the program, and their temporary folders go with it.
    testsupport::keep_test_processes();
    ::setenv("SDL_VIDEODRIVER", "dummy", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    ::setenv("VASLAB_BUILD_DIR", VASLAB_BUILD_DIR, 0);
    ::setenv("VASLAB_SOURCE_DIR", VASLAB_SOURCE_DIR, 0);
    // No test reaches the machine's printers: without a private server of
    // its own a test finds no printer at all.
    ::setenv("CUPS_SERVER", testsupport::no_cups_server().c_str(), 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
  }
};

const TestEnvironment g_environment;

}  // namespace
