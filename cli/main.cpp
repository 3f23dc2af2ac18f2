#include <fmt/core.h>

#include "core/utils/number_text.hpp"

int main() {
    fmt::print("Arborix {}\n", arborix::utils::format_plain(2.3));
    return 0;
}
