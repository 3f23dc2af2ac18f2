/*
 * Checks conversion between unit texts: the factor, the conversion of value lists, the error
 * record, and the comparison of base components that decides whether two units are compatible.
 * Both conversion functions take the texts, so parse errors surface through them, wrapped with the
 * side they came from. The failure table runs each pair through both functions and requires equal
 * errors. The last test ties the base comparison to the existence of a factor, so a change to one
 * rule shows up against the other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/measurement_unit/measurement_unit.hpp"

namespace arborix::measurement_unit {
namespace conversion_test {

TEST(UnitConversion, FactorsAgreeWithSi) {
    struct Case {
        const char* source;
        const char* target;
        double factor;
    };
    // A factor is the source multiplier over the target multiplier: km.h^-1 to m.s^-1 is 1000 /
    // 3600 = 1 / 3.6, and m^1/2 to cm^1/2 is the root of 100, thus 10. Both spellings of micro
    // give the same scale. An empty text converts to and from m with factor 1; the failure table
    // below shows that a dash does not, nor does an empty text convert to a percent or ppm.
    const Case cases[] = {
        {"km", "m", 1000},
        {"min", "s", 60},
        {"h", "min", 60},
        {"d", "h", 24},
        {"ppm", "%", 1e-4},
        {"ppb", "ppm", 1e-3},
        {"\u2030", "%", 0.1},
        {"km.h^-1", "m.s^-1", 1 / 3.6},
        {"m.s^-1", "km.h^-1", 3.6},
        {"\u00B5mol.m^-2.s^-1", "mol.m^-2.s^-1", 1e-6},
        {"umol.m^-2.s^-1", "\u00B5mol.m^-2.s^-1", 1},
        {"N", "kg.m.s^-2", 1},
        {"Pa", "N.m^-2", 1},
        {"kPa", "Pa", 1000},
        {"bar", "Pa", 1e5},
        {"mmHg", "Pa", 133.322},
        {"J", "N.m", 1},
        {"kW.h", "J", 3.6e6},
        {"eV", "J", 1.60217653e-19},
        {"Da", "kg", 1.66053886e-27},
        {"g", "kg", 1e-3},
        {"t", "kg", 1000},
        {"ha", "m^2", 1e4},
        {"l", "m^3", 1e-3},
        {"ml", "cm^3", 1},
        {"\u00B0", "rad", 0.017453292519943295},
        {"W.m^-2", "J.m^-2.s^-1", 1},
        {"mol[CO2]", "mmol[CO2]", 1000},
        {"m^1/2", "cm^1/2", 10},
        {"", "m", 1},
        {"m", "", 1},
        {"", "", 1},
        {"-", "", 1},
        {"", "-", 1},
        {"-", "-", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        const auto factor = unit_conversion_factor(c.source, c.target);
        // Fatal, because the factor is dereferenced next; a failed row ends the test and its
        // message is printed.
        ASSERT_TRUE(factor.has_value()) << factor.error().message();
        EXPECT_DOUBLE_EQ(*factor, c.factor);
    }
}

TEST(UnitConversion, FailuresCarryTheirMessages) {
    struct Case {
        const char* source;
        const char* target;
        UnitConversionError::Kind kind;
        const char* message;
    };
    using Kind = UnitConversionError::Kind;
    // The source is checked before the target, so xyz to m^ reports the source although both are
    // bad. Parsing comes before the compatibility check, and a bad target is reported even when
    // the source is empty. Messages quote the texts as the caller wrote them: the per mille sign
    // is not replaced by its printed name.
    const Case cases[] = {
        {"\u00B0C", "K", Kind::IncompatibleUnits, "Cannot convert units from '\u00B0C' to 'K'"},
        {"mol[CO2]", "mol", Kind::IncompatibleUnits, "Cannot convert units from 'mol[CO2]' to 'mol'"},
        {"m", "s", Kind::IncompatibleUnits, "Cannot convert units from 'm' to 's'"},
        {"m", "m^2", Kind::IncompatibleUnits, "Cannot convert units from 'm' to 'm^2'"},
        {"", "%", Kind::IncompatibleUnits, "Cannot convert units from '' to '%'"},
        {"", "ppm", Kind::IncompatibleUnits, "Cannot convert units from '' to 'ppm'"},
        {"\u2030", "", Kind::IncompatibleUnits, "Cannot convert units from '\u2030' to ''"},
        {"-", "m", Kind::IncompatibleUnits, "Cannot convert units from '-' to 'm'"},
        {"xyz", "m", Kind::InvalidSourceUnit, "Invalid source unit 'xyz': Unknown unit symbol: 'xyz'"},
        {"xyz", "m^", Kind::InvalidSourceUnit, "Invalid source unit 'xyz': Unknown unit symbol: 'xyz'"},
        {"m", "m^", Kind::InvalidTargetUnit, "Invalid target unit 'm^': Incomplete exponent: ''"},
        {"", "k g", Kind::InvalidTargetUnit,
         "Invalid target unit 'k g': Units with whitespaces are not allowed"},
        {"m^9999999999", "m", Kind::InvalidSourceUnit,
         "Invalid source unit 'm^9999999999': Problem with exponent: '9999999999'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        const auto factor = unit_conversion_factor(c.source, c.target);
        ASSERT_FALSE(factor.has_value());
        EXPECT_EQ(factor.error().kind, c.kind);
        EXPECT_EQ(factor.error().message(), c.message);
        // A value list must fail with the very error that the factor gives, not a variant of its
        // own.
        const std::vector<double> values{1.0};
        const auto converted = convert_unit_values(values, c.source, c.target);
        ASSERT_FALSE(converted.has_value());
        EXPECT_EQ(converted.error(), factor.error());
    }
}

TEST(UnitConversion, ErrorRecordNamesItsKind) {
    // Arguments are the unit text first and the parser's message second; the fields are read back
    // to catch a swap.
    const auto error = UnitConversionError::invalid_target("m^", "Incomplete exponent: ''");
    EXPECT_EQ(error.kind_name(), "InvalidTargetUnit");
    EXPECT_EQ(error.unit, "m^");
    EXPECT_EQ(error.detail, "Incomplete exponent: ''");
    EXPECT_EQ(UnitConversionError::invalid_source("a", "b").kind_name(), "InvalidSourceUnit");
    EXPECT_EQ(UnitConversionError::incompatible("a", "b").kind_name(), "IncompatibleUnits");
}

TEST(UnitConversion, ConvertsValuesInOrder) {
    // Zero, a negative and fractions are included. The products with 1000 are exact in binary, so
    // the list is compared without a tolerance.
    const std::vector<double> values{0.0, 1.5, -2.0, 3.25};
    const auto km = convert_unit_values(values, "km", "m");
    ASSERT_TRUE(km.has_value());
    EXPECT_EQ(*km, (std::vector<double>{0.0, 1500.0, -2000.0, 3250.0}));

    const auto same = convert_unit_values(values, "m", "m");
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, values);

    // No values is a success with an empty result, not an error.
    const auto empty = convert_unit_values({}, "km", "m");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // The factor 1 / 3.6 has no exact binary form, so 36 and 72 km/h are compared with 10 and 20
    // m/s within rounding.
    const auto speeds = convert_unit_values(std::vector<double>{36.0, 72.0}, "km.h^-1", "m.s^-1");
    ASSERT_TRUE(speeds.has_value());
    EXPECT_DOUBLE_EQ((*speeds)[0], 10.0);
    EXPECT_DOUBLE_EQ((*speeds)[1], 20.0);
}

TEST(SameBaseComponents, ComparesDimensionsNotPrefixesOrMultipliers) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Only symbol, exponent and substance of the bases count. W.m^-2 matches kg.s^-3 because the
    // m^2 inside W cancels, and h matches s although the multipliers differ by 3600.
    const Case cases[] = {
        {"\u00B5mol.m^-2.s^-1", "mol.m^-2.s^-1", true},   // prefix and multiplier ignored
        {"s^-1.m^-2.mmol", "\u00B5mol.m^-2.s^-1", true},  // order ignored
        {"W.m^-2", "J.m^-2.s^-1", true},                  // derived units expand to the same base
        {"W.m^-2", "kg.s^-3", true},
        {"h", "s", true},
        {"mol[CO2].m^-2.s^-1", "mol.m^-2.s^-1", false},  // substance compared
        {"mol.m^-2.s^-1", "mol.m^-2", false},            // component count
        {"m^2", "m^3", false},                           // exponent
        {"m^1/2", "m", false},
        {"W.m^-2", "\u00B5mol.m^-2.s^-1", false},
        {"-", "", true},  // both without base components
    };
    for (const auto& c : cases) {
        const auto a = MeasurementUnit::from_text(c.a);
        const auto b = MeasurementUnit::from_text(c.b);
        // Invalid units have no base components and would compare as equal to each other, so both
        // texts must be valid before the comparison means anything.
        ASSERT_TRUE(a.is_valid() && b.is_valid()) << c.a << " " << c.b;
        EXPECT_EQ(same_base_components(a, b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_base_components(b, a), c.same) << c.b << " vs " << c.a;
        // Conversion between the two texts exists exactly when they match.
        EXPECT_EQ(unit_conversion_factor(c.a, c.b).has_value(), c.same || std::string(c.b).empty()) << c.a;
    }
}

}  // namespace
}  // namespace arborix::measurement_unit
