// A stand-in for the desktop module in the binary test: its entry says that
// it was started and ends the process, as the real desktop's does when its
// last window closes. Built without the entry (ARBORIX_FAKE_WITHOUT_ENTRY) it
// is a shared object that the executable can open but not start.
#include <unistd.h>

#include <cstdlib>

#ifdef ARBORIX_FAKE_WITHOUT_ENTRY
extern "C" int arborix_some_other_function() { return 0; }
#else
extern "C" [[noreturn]] void arborix_desktop_run() {
    constexpr char kLine[] = "fake desktop started\n";
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
    std::_Exit(0);
}
#endif
