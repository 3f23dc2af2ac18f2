// One factor of a measurement unit: symbol, exponent, prefix and substance.
#pragma once

#include <cstdint>
#include <string>

#include "core/measurement_unit/prefix.hpp"

namespace arborix::measurement_unit {

struct MeasurementUnitComponent {
    // Canonical symbol of the unit table entry, without prefix; a base symbol in
    // base components.
    std::string unit;
    // The exponent as a reduced fraction with a positive denominator.
    std::int32_t numerator = 1;
    std::int32_t denominator = 1;
    // Always None in base components.
    Prefix prefix = Prefix::None;
    // What the quantity is of ("CO2" in "mol[CO2]"); empty when none is named.
    std::string substance;

    // Unit text of the factor: prefix symbol, unit, exponent ("^2", "^-1/2";
    // nothing for 1), then "[substance]": "µmol^2[CO2]".
    std::string to_string() const;

    // Diagnostic text naming every field:
    // MeasurementUnitComponent { unit: "g", numerator: 1, denominator: 1, prefix: Kilo, substance: "" }
    std::string debug_string() const;

    friend bool operator==(const MeasurementUnitComponent&, const MeasurementUnitComponent&) = default;
};

}  // namespace arborix::measurement_unit
