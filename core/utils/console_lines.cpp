#include "core/utils/console_lines.hpp"

#include <cstdio>
#include <string>

namespace arborix::utils {

namespace {

void write_line(std::FILE* stream, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    // Held across the write and the flush: another thread's line enters the
    // buffer only after this one has left it.
    ::flockfile(stream);
    (void)::fwrite_unlocked(text.data(), 1, text.size(), stream);
    (void)::fflush_unlocked(stream);
    ::funlockfile(stream);
}

}  // namespace

void print_line(std::string_view line) { write_line(stdout, line); }

void print_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace arborix::utils
