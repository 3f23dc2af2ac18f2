// The application's lines on the console: status lines on standard output,
// warnings and failures on standard error. Every layer prints through these
// two functions, so that whatever the output is (a terminal, a pipe, a file)
// each line reaches it whole, at once and in the order the lines were
// printed: a line is written with its line feed in one write and flushed
// before the call returns. A line left in a buffer would reach a pipe or a
// file only at the next flush (seconds or minutes later, after lines that
// other streams or processes wrote since) or never, when the process ends
// without flushing (std::_Exit, a crash).
//
// Ownership: nothing is kept; the lines go to the process's stdout and stderr.
// Threads: any thread; a line is written and flushed under its stream's lock,
// so lines of several threads never mix and one printed before another
// started reaches the output first. Cost: one write system call per line.
// Failure: a line that cannot be written (a closed pipe, a full disk) is
// dropped; printing never fails and never stops the caller.
#pragma once

#include <string_view>

namespace arborix::utils {

// Writes `line` and a line feed on standard output.
void print_line(std::string_view line);

// Writes `line` and a line feed on standard error.
void print_error_line(std::string_view line);

}  // namespace arborix::utils
