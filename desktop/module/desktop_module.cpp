// The desktop module's one exported function, found by its unmangled name with
// dlsym by the executable (cli/desktop_loader.cpp) after it opened the module.
//
// arborix_desktop_run: the desktop application, arborix::app::run(). Called
// once, on the process's main thread, before anything touched GTK and after
// the console was let go of; it never returns and ends the process when the
// application exits. Failure: as run().
#include "desktop/app/run.hpp"

extern "C" [[noreturn]] void arborix_desktop_run();

extern "C" void arborix_desktop_run() { arborix::app::run(); }
