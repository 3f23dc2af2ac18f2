// Console lines of runs: progress, status and notes go to standard output,
// warnings (skipped geometry components, the light forcing) to standard
// error. Every run and every service that prints takes a ConsoleSink, so a
// caller (a test, a quiet command-line run) can pass its own instead.
//
// A sink is called on the thread of the operation that prints; the default
// sinks are the application's printer (core/utils/console_lines.hpp).
#pragma once

#include <functional>
#include <string_view>

namespace arborix::runs {

using ConsoleSink = std::function<void(std::string_view line)>;

void print_stdout_line(std::string_view line);
void print_stderr_line(std::string_view line);

}  // namespace arborix::runs
