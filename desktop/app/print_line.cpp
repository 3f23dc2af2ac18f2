/*
 * Joins the line and its line feed in one buffer, so a single fwrite carries both.
 */
#include "desktop/app/print_line.hpp"

#include <cstdio>
#include <string>

namespace arborix::app {

void print_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace arborix::app
