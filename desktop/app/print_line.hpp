// The status lines of the desktop on standard output: each written whole and
// flushed at once, so that a log file or pipe holds every line in the order
// the application reached it even when the process ends abruptly. Without a
// terminal or redirection the lines go to /dev/null (the console layer); a
// write that fails is dropped and never stops the application.
#pragma once

#include <string_view>

namespace arborix::app {

// Writes `line` and a line feed on standard output.
void print_line(std::string_view line);

}  // namespace arborix::app
