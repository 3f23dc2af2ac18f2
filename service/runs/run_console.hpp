// Console lines of run preparation: notes about skipped entries go to
// standard output, warnings of the light forcing to standard error. Callers
// and tests may pass their own sink instead.
//
// A sink is called on the thread of the operation that prints; the default
// sinks write one line and a line feed and flush it.
#pragma once

#include <functional>
#include <string_view>

namespace arborix::runs {

using ConsoleSink = std::function<void(std::string_view line)>;

void print_stdout_line(std::string_view line);
void print_stderr_line(std::string_view line);

}  // namespace arborix::runs
