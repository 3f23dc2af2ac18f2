/*
 * Hands each line unchanged to the shared printer, with separate calls for output and errors.
 */
#include "service/runs/driver/run_console.hpp"

#include "core/utils/console_lines.hpp"

namespace arborix::runs {

void print_stdout_line(std::string_view line) { utils::print_line(line); }
void print_stderr_line(std::string_view line) { utils::print_error_line(line); }

}  // namespace arborix::runs
