// The model text of a plant whose leaves are one array of a small template,
// sized by its last line (`model(plant.leaf[N])`; each leaf three components):
// the model both the build and the modelling commands' listings are measured on.
#pragma once

#include <fmt/format.h>

#include <string>

namespace arborix::bench {

inline std::string plant_text(long leaves) {
    return fmt::format(
        "indepvar(t, d)\n"
        "model(Leaf, 'A leaf') {{\n"
        "  param(rate, 0.25_d^-1)\n"
        "  dervar(area, 2_cm^2)\n"
        "  algvar(growth, cm^2.d^-1)\n"
        "  growth = rate * area\n"
        "  deriv(area) = growth\n"
        "}}\n"
        "model(Plant) {{\n"
        "  model(leaf[?], Leaf)\n"
        "}}\n"
        "model(plant, Plant)\n"
        "model(plant.leaf[{}])\n",
        leaves);
}

}  // namespace arborix::bench
