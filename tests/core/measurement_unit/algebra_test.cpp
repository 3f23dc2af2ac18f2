/*
 * Checks arithmetic on units: merging, multiplying, dividing, roots, real powers and equivalence.
 * Table rows are read by unit_of, pushed through one operation and compared as printed components,
 * as base components joined by bases_text, and as the multiplier to those bases. The three are
 * checked apart because they can disagree: kg.g^-1 keeps both components while its bases cancel
 * and leave a multiplier of 1000. Overflow is expected as a message in the unit's error field.
 * Tests that need a state the parser does not produce fill the unit's fields by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/measurement_unit/measurement_unit.hpp"

namespace arborix::measurement_unit {
namespace algebra_test {

// The validity check is not fatal, so a text that fails to parse is reported with its error and
// the broken unit still goes back to the caller; expect follow-on failures in the same row.
MeasurementUnit unit_of(const char* text) {
    auto unit = MeasurementUnit::from_text(text);
    EXPECT_TRUE(unit.is_valid()) << text << ": " << unit.error;
    return unit;
}

// Joins in list order without sorting, so an expected string also pins the order of the base list.
// A unit whose bases cancelled gives an empty string.
std::string bases_text(const MeasurementUnit& unit) {
    std::string text;
    for (const auto& base : unit.base_components) {
        if (!text.empty()) text += ',';
        text += base.to_string();
    }
    return text;
}

TEST(MeasurementUnitAlgebra, NormalizeMergesEqualComponents) {
    struct Case {
        const char* text;
        const char* printed;
        const char* bases;
        double multiplier;
    };
    // Components merge only when symbol, prefix and substance agree: kg and g stay apart, while km
    // and km^-1 cancel around the m between them. Exponents add as fractions, 1/2 + 1/3 = 5/6, and
    // a sum of zero removes the component. Bases merge without regard to the written prefix. The
    // per mille sign and the word are one symbol, so they merge and the multiplier becomes 0.1 *
    // 0.1 = 0.01.
    const Case cases[] = {
        {"m.m", "m^2", "m^2", 1},
        {"kg.g^-1", "kg.g^-1", "", 1000},
        {"s.s^-1", "", "", 1},
        {"m^0", "", "", 1},
        {"m^1/2.m^1/3.s", "m^5/6.s", "m^5/6,s", 1},
        {"mol[CO2].mol.mol[CO2]", "mol^2[CO2].mol", "mol^2[CO2],mol", 1},
        {"km.m.km^-1", "m", "m", 1},
        {"\u2030.permille", "permille^2", "%^2", 0.01},
        {"N.m^-2", "N.m^-2", "g,m^-1,s^-2", 1000},
        {"km^2", "km^2", "m^2", 1e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto unit = unit_of(c.text);
        unit.normalize();
        EXPECT_TRUE(unit.is_valid());
        EXPECT_EQ(unit.to_string(), c.printed);
        EXPECT_EQ(bases_text(unit), c.bases);
        EXPECT_DOUBLE_EQ(unit.multiplier, c.multiplier);
    }
}

TEST(MeasurementUnitAlgebra, NormalizeIgnoresSymbolsOutsideTheTable) {
    MeasurementUnit unit;
    // Written straight into the list because parsing rejects an unknown symbol. Normalizing keeps
    // furlong as a component but takes neither a base nor a factor from it, so s^-1 is the sole
    // base and the multiplier stays 1.
    unit.components = {{"furlong", 1, 1, Prefix::None, ""}, {"s", -1, 1, Prefix::None, ""}};
    unit.normalize();
    EXPECT_EQ(unit.components.size(), 2u);
    EXPECT_EQ(bases_text(unit), "s^-1");
    EXPECT_EQ(unit.multiplier, 1.0);
}

TEST(MeasurementUnitAlgebra, MultiplyAndDivideReadTheJoinedTexts) {
    struct Case {
        const char* a;
        const char* b;
        const char* product;
        const char* quotient;
    };
    // A quotient negates each exponent of the second operand before merging, so m over s^-2.kg
    // becomes m.s^2.kg^-1. Exponents that differ only in size merge, as 1 + 1/2 = 3/2 for
    // mol[CO2], but kg and g remain two components.
    const Case cases[] = {
        {"", "", "", ""},
        {"m", "m^-1", "", "m^2"},
        {"m", "s^-2.kg", "m.s^-2.kg", "m.s^2.kg^-1"},
        {"", "s", "s", "s^-1"},
        {"m", "", "m", "m"},
        {"mol[CO2]", "mol[CO2]^1/2", "mol^3/2[CO2]", "mol^1/2[CO2]"},
        {"kg", "g", "kg.g", "kg.g^-1"},
        {"m.s^-1", "s", "m", "m.s^-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        const auto a = unit_of(c.a);
        const auto b = unit_of(c.b);
        const auto product = MeasurementUnit::multiply(a, b);
        const auto quotient = MeasurementUnit::divide(a, b);
        EXPECT_TRUE(product.is_valid());
        EXPECT_TRUE(quotient.is_valid());
        EXPECT_EQ(product.to_string(), c.product);
        EXPECT_EQ(quotient.to_string(), c.quotient);
        // The operands are untouched.
        EXPECT_EQ(a, unit_of(c.a));
        EXPECT_EQ(b, unit_of(c.b));
    }
    // Default units have no components at all; the result must equal a default unit, error text
    // included.
    const auto empty = MeasurementUnit::multiply(MeasurementUnit{}, MeasurementUnit{});
    EXPECT_EQ(empty, MeasurementUnit{});
    EXPECT_TRUE(MeasurementUnit::multiply(unit_of("m"), unit_of("m^-1")).components.empty());
    // The bases g and g^-1 cancel here, yet the factor between the prefixes must survive in the
    // multiplier.
    EXPECT_EQ(MeasurementUnit::divide(unit_of("kg"), unit_of("g")).multiplier, 1000.0);
}

TEST(MeasurementUnitAlgebra, ExponentOverflowInTheAlgebraIsReported) {
    // -(-2^31) has no 32-bit form: the quotient's text reads an exponent out of range.
    const auto quotient = MeasurementUnit::divide(unit_of("s"), unit_of("m^-2147483648"));
    EXPECT_EQ(quotient.error, "Problem with exponent: '2147483648'");

    // 2147483647 + 1 is one past the 32-bit maximum. The message carries the true sum, so the
    // addition must not wrap before the range check.
    const auto product = MeasurementUnit::multiply(unit_of("m^2147483647"), unit_of("m"));
    EXPECT_EQ(product.error, "Problem with exponent: '2147483648'");

    // Merging components in place: the unit keeps what it held, with the message.
    MeasurementUnit merged;
    // Both entries share symbol and prefix, so normalizing tries to merge them. The copy taken
    // before the call shows that a failed merge does not leave a half-changed list.
    merged.components = {{"m", 2147483647, 1, Prefix::Kilo, ""}, {"m", 1, 1, Prefix::Kilo, ""}};
    const auto before = merged;
    merged.normalize();
    EXPECT_EQ(merged.error, "Problem with exponent: '2147483648'");
    EXPECT_EQ(merged.components, before.components);

    MeasurementUnit scaled;  // base exponent 2 (ha = m^2) times 2^30
    scaled.components = {{"ha", 1073741824, 1, Prefix::None, ""}};
    scaled.normalize();
    EXPECT_EQ(scaled.error, "Problem with exponent: '2147483648'");

    // Half of 1/2147483647 is 1/4294967294, whose denominator does not fit in 32 bits. The
    // component must keep its old denominator after the failure.
    auto root = unit_of("m^1/2147483647");
    root.sqrt();
    EXPECT_EQ(root.error, "Problem with exponent: '1/4294967294'");
    EXPECT_EQ(root.components.front().denominator, 2147483647);
}

TEST(MeasurementUnitAlgebra, SqrtHalvesEveryExponent) {
    struct Case {
        const char* text;
        const char* printed;
        const char* bases;
        double multiplier;
    };
    // The multiplier takes the root along with the exponents: ha is m^2 with 10000, so its root
    // has base m with 100. Odd numerators turn into fractions, m^-3 to m^-3/2, and m.m is merged
    // before it prints as m.
    const Case cases[] = {
        {"m^2", "m", "m", 1},
        {"km^2", "km", "m", 1000},
        {"m", "m^1/2", "m^1/2", 1},
        {"m^-3", "m^-3/2", "m^-3/2", 1},
        {"m.m", "m", "m", 1},
        {"ha", "ha^1/2", "m", 100},
        {"", "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto unit = unit_of(c.text);
        unit.sqrt();
        EXPECT_TRUE(unit.is_valid());
        EXPECT_EQ(unit.to_string(), c.printed);
        EXPECT_EQ(bases_text(unit), c.bases);
        EXPECT_DOUBLE_EQ(unit.multiplier, c.multiplier);
    }
    auto km2 = unit_of("km^2");
    km2.sqrt();
    ASSERT_EQ(km2.components.size(), 1u);
    // The prefix stays on the component; only the exponent is halved, since the root of (km)^2 is
    // km.
    EXPECT_EQ(km2.components[0], (MeasurementUnitComponent{"m", 1, 1, Prefix::Kilo, ""}));
}

TEST(MeasurementUnitAlgebra, PowfTruncatesNumerators) {
    struct Case {
        const char* text;
        double power;
        const char* printed;
        const char* bases;
        double multiplier;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The power multiplies the numerator, the product is cut toward zero, and the fraction is then
    // reduced: 2 * 0.4 = 0.8 gives 0, and 2/3 to the power 3 gives 6/3 = 2. A zero exponent stays
    // visible as m^0 instead of being dropped. Products beyond 32 bits clamp to the nearest limit,
    // unlike the overflow errors of multiply and sqrt, and NaN gives a numerator of 0.
    const Case cases[] = {
        {"m^2", 2, "m^4", "m^4", 1},
        {"km", 2, "km^2", "m^2", 1e6},
        {"m^2", 0.5, "m", "m", 1},
        {"m^3", 0.5, "m", "m", 1},  // 1.5 truncated
        {"m^2", 0.4, "m^0", "m^0", 1},
        {"m^-3", 0.5, "m^-1", "m^-1", 1},  // toward zero
        {"m^3/2", 2, "m^3", "m^3", 1},
        {"m^2/3", 3, "m^2", "m^2", 1},  // 6/3 reduced
        {"m.s", 0, "m^0.s^0", "m^0,s^0", 1},
        {"m", 1e10, "m^2147483647", "m^2147483647", 1},
        {"m", -1e10, "m^-2147483648", "m^-2147483648", 1},
        {"m", nan, "m^0", "m^0", 1},  // pow(1, NaN) is 1
        {"km", nan, "km^0", "m^0", nan},
        {"km.s^-1", -1, "km^-1.s", "m^-1,s", 1e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ^ " + std::to_string(c.power));
        auto unit = unit_of(c.text);
        unit.powf(c.power);
        EXPECT_EQ(unit.to_string(), c.printed);
        EXPECT_EQ(bases_text(unit), c.bases);
        // NaN compares unequal to itself, so the numeric comparison would fail on the row that
        // expects it.
        if (std::isnan(c.multiplier))
            EXPECT_TRUE(std::isnan(unit.multiplier));
        else
            EXPECT_DOUBLE_EQ(unit.multiplier, c.multiplier);
    }
}

TEST(MeasurementUnitAlgebra, EquivalenceComparesBasesAndMultipliers) {
    struct Case {
        const char* a;
        const char* b;
        bool equivalent;
    };
    // Equal bases are not enough: J and eV share them but differ in multiplier. The degree Celsius
    // is a base of its own, so it does not match K, and a substance separates mol[CO2] from mol.
    const Case cases[] = {
        {"kg", "g", false},      {"N", "kg.m.s^-2", true},   {"Pa", "N.m^-2", true},
        {"J", "eV", false},      {"J", "N.m", true},         {"W", "J.s^-1", true},
        {"V", "W.A^-1", true},   {"Ohm", "V.A^-1", true},    {"S", "Ohm^-1", true},
        {"F", "C.V^-1", true},   {"Wb", "V.s", true},        {"T", "Wb.m^-2", true},
        {"H", "Wb.A^-1", true},  {"Hz", "Bq", true},         {"Gy", "Sv", true},
        {"lx", "lm.m^-2", true}, {"kat", "mol.s^-1", true},  {"C", "A.s", true},
        {"m.s", "s.m", true},    {"mol[CO2]", "mol", false}, {"mol[CO2]", "mol[CO2]", true},
        {"K", "\u00B0C", false}, {"ha", "hm^2", true},       {"l", "dm^3", true},
        {"t", "Mg", true},       {"m", "m^1/2", false},      {"", "-", true},
        {"", "m", false},        {"ppm", "%", false},        {"\u2030", "permille", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
        // Both directions are tested, as the relation has to be symmetric.
        EXPECT_EQ(MeasurementUnit::is_equivalent(unit_of(c.a), unit_of(c.b)), c.equivalent);
        EXPECT_EQ(MeasurementUnit::is_equivalent(unit_of(c.b), unit_of(c.a)), c.equivalent);
    }
}

TEST(MeasurementUnitAlgebra, EquivalenceToleranceDependsOnMagnitude) {
    struct Case {
        double a;
        double b;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The tolerance is relative and itself depends on the size of the multiplier: about 2.22e-13
    // at 100 and 2.22e-9 at 1e6, but 1e-9 at 2e6. The same relative gap of 2e-9 therefore passes
    // at 1e6 and fails at 2e6. Zero matches only zero, however small the other value, and NaN
    // matches nothing.
    const Case cases[] = {
        {1, 1 + 1e-15, true},
        {1, 1 + 1e-14, false},
        {2e6, 2e6 * (1 + 5e-10), true},
        {1e6, 1e6 * (1 - 2e-9), true},   // tolerance 2.220446049250313e-9
        {2e6, 2e6 * (1 - 2e-9), false},  // tolerance 1e-9
        {100, 100 * (1 + 2e-13), true},  // tolerance 2.22e-13
        {100, 100 * (1 + 3e-13), false},
        {0, 0, true},
        {0, 1e-300, false},
        {1e-300, 0, false},
        {nan, 1, false},
        {1, nan, false},
        {nan, nan, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " ~ " + std::to_string(c.b));
        // Both units get the same bases and then a multiplier set by hand, so the multiplier
        // comparison alone decides the result.
        MeasurementUnit a = unit_of("m");
        MeasurementUnit b = unit_of("m");
        a.multiplier = c.a;
        b.multiplier = c.b;
        EXPECT_EQ(MeasurementUnit::is_equivalent(a, b), c.equal);
    }
}

TEST(MeasurementUnitAlgebra, EquivalenceIgnoresValidity) {
    MeasurementUnit broken;
    // The failed parse keeps the component m but leaves no bases and a multiplier of 1, which is
    // what an empty unit has. Callers that care about errors have to test is_valid themselves.
    broken.parse("m.xyz");
    EXPECT_TRUE(MeasurementUnit::is_equivalent(broken, MeasurementUnit{}));
}

}  // namespace
}  // namespace arborix::measurement_unit
