// The core demonstration of `make run`: a few unit conversions.
#include <fmt/core.h>

#include <string_view>

#include "core/measurement_unit/measurement_unit.hpp"
#include "core/utils/number_text.hpp"

// Prints each example as its value times the factor between the two units: 36 km.h^-1 is divided
// by 3.6 and gives 10 m.s^-1. A pair without a factor prints the error's message instead, and the
// loop goes on; the exit code is 0 in either case.
int main() {
    using arborix::measurement_unit::unit_conversion_factor;
    using arborix::utils::format_plain;

    struct Example {
        double value;
        std::string_view source;
        std::string_view target;
    };
    const Example examples[] = {
        {36, "km.h^-1", "m.s^-1"}, {1500, "\u00B5mol.m^-2.s^-1", "mol.m^-2.s^-1"},
        {2.5, "kW.h", "J"},        {400, "ppm", "%"},
        {20, "\u00B0C", "K"},
    };
    fmt::print("Arborix unit conversions\n");
    for (const auto& e : examples) {
        const auto factor = unit_conversion_factor(e.source, e.target);
        if (factor)
            fmt::print("  {} {} = {} {}\n", format_plain(e.value), e.source, format_plain(e.value * *factor),
                       e.target);
        else
            fmt::print("  {} {}: {}\n", format_plain(e.value), e.source, factor.error().message());
    }
    return 0;
}
