#include "service/runs/driver/run_console.hpp"

#include <cstdio>

namespace arborix::runs {

namespace {

void print_line(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void print_stdout_line(std::string_view line) { print_line(stdout, line); }
void print_stderr_line(std::string_view line) { print_line(stderr, line); }

}  // namespace arborix::runs
