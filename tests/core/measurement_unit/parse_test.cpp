/*
 * Checks how unit texts are read and printed back. Parsing keeps two views: the components as
 * written, and base components without prefixes whose scale is gathered in the multiplier. Tables
 * of good and bad texts pin both views and the exact error messages, including exponents at the
 * 32-bit limits. After a failure the components read so far remain, but the bases are empty and
 * the multiplier is 1. Further tests cover reuse of one unit, single components, merging of bases,
 * and the printed forms, which must read back to an equal unit.
 */
#include <gtest/gtest.h>

#include "core/measurement_unit/measurement_unit.hpp"

namespace arborix::measurement_unit {
namespace parse_test {

// Base components written compactly: "m^-2,mol[CO2],s^-1" (exponent 1 left out,
// fractions as n/d, substance in brackets), in list order.
std::string bases_text(const std::vector<MeasurementUnitComponent>& bases) {
    std::string text;
    for (const auto& base : bases) {
        if (!text.empty()) text += ',';
        // A prefix left on a base would count its scale twice, as the multiplier already holds it.
        EXPECT_EQ(base.prefix, Prefix::None);
        text += base.to_string();
    }
    return text;
}

// One good text with what it should give: the form printed by to_string, the bases in list order,
// the factor to those bases, and the number of components as written, before any merging.
struct ValidCase {
    const char* text;
    const char* printed;
    const char* bases;
    double multiplier;
    std::size_t component_count;
};

TEST(MeasurementUnitParse, ReadsValidTexts) {
    // A text with one part keeps its bases in table order and even a zero exponent, so mmHg starts
    // with m^-1 and m^0 stays. With two or more parts the bases are merged, zeros dropped and the
    // rest sorted by bytes: F.V sums to A,s, with 0.001 * 1000 = 1. Fractions are reduced with the
    // sign on the numerator, so 4/-6 becomes -2/3. A known symbol wins over a prefix reading: min
    // is 60 s. The substance may stand before the symbol, before the exponent or after it, and
    // empty brackets mean none.
    const ValidCase cases[] = {
        {"", "", "", 1, 0},
        {"-", "", "", 1, 0},
        {"m", "m", "m", 1, 1},
        {"kg", "kg", "g", 1000, 1},
        {"km.h^-1", "km.h^-1", "m,s^-1", 1000.0 / 3600.0, 2},
        {"m.m", "m.m", "m^2", 1, 2},
        {"m^0", "m^0", "m^0", 1, 1},  // one part: not simplified
        {"m^0.s", "m^0.s", "s", 1, 2},
        {"\u00B5mol[CO2].m^-2.s^-1", "\u00B5mol[CO2].m^-2.s^-1", "m^-2,mol[CO2],s^-1", 1e-6, 3},
        {"g[C].g[N]", "g[C].g[N]", "g[C],g[N]", 1, 2},
        {"m^1/2", "m^1/2", "m^1/2", 1, 1},
        {"m^2/4", "m^1/2", "m^1/2", 1, 1},
        {"m^4/2", "m^2", "m^2", 1, 1},
        {"m^2/2", "m", "m", 1, 1},
        {"m^4/-6", "m^-2/3", "m^-2/3", 1, 1},
        {"m^0/5", "m^0", "m^0", 1, 1},
        {"m^+2", "m^2", "m^2", 1, 1},
        {"m^1", "m", "m", 1, 1},
        {"m^-0", "m^0", "m^0", 1, 1},
        {"\u2030", "permille", "%", 0.1, 1},
        {"\u03BCm", "\u00B5m", "m", 1e-6, 1},
        {"umol", "umol", "mol", 1e-6, 1},
        {"mol[CO2]^2", "mol^2[CO2]", "mol^2[CO2]", 1, 1},
        {"mol^2[CO2]", "mol^2[CO2]", "mol^2[CO2]", 1, 1},
        {"[CO2]mol^2", "mol^2[CO2]", "mol^2[CO2]", 1, 1},
        {"mol[]", "mol", "mol", 1, 1},
        {"min", "min", "s", 60, 1},
        {"mmHg", "mmHg", "m^-1,g,s^-2", 133322, 1},  // table order for one part
        {"mm", "mm", "m", 1e-3, 1},
        {"ms", "ms", "s", 1e-3, 1},
        {"dam", "dam", "m", 10, 1},
        {"hm", "hm", "m", 100, 1},
        {"Tm", "Tm", "m", 1e12, 1},
        {"ha", "ha", "m^2", 10000, 1},
        {"Da", "Da", "g", 1.66053886e-24, 1},
        {"kat", "kat", "mol,s^-1", 1, 1},
        {"\u00B0C", "\u00B0C", "\u00B0C", 1, 1},
        {"N.m", "N.m", "g,m^2,s^-2", 1000, 2},
        {"kg.m^2.s^-2", "kg.m^2.s^-2", "g,m^2,s^-2", 1000, 3},
        {"km^2", "km^2", "m^2", 1e6, 1},
        {"F", "F", "m^-2,g^-1,s^4,A^2", 0.001, 1},
        {"F.V", "F.V", "A,s", 1, 2},  // "A" sorts before "s" in byte order
        {"m^-2147483648", "m^-2147483648", "m^-2147483648", 1, 1},
        {"m^2147483647", "m^2147483647", "m^2147483647", 1, 1},
        {"m^1/2147483647", "m^1/2147483647", "m^1/2147483647", 1, 1},
        {"m^-2147483648/2", "m^-1073741824", "m^-1073741824", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MeasurementUnit unit;
        // The return value, the empty error and is_valid must agree; callers may test whichever is
        // at hand.
        EXPECT_TRUE(unit.parse(c.text));
        EXPECT_EQ(unit.error, "");
        EXPECT_TRUE(unit.is_valid());
        EXPECT_EQ(unit.to_string(), c.printed);
        EXPECT_EQ(bases_text(unit.base_components), c.bases);
        EXPECT_DOUBLE_EQ(unit.multiplier, c.multiplier);
        EXPECT_EQ(unit.components.size(), c.component_count);
    }
}

TEST(MeasurementUnitParse, KeepsComponentsAsWritten) {
    const auto kg = MeasurementUnit::from_text("kg");
    ASSERT_EQ(kg.components.size(), 1u);
    // The prefix is split from the symbol, so kg is g with Kilo. Mass is based on the gram, which
    // is why the multiplier is 1000 and not 1.
    EXPECT_EQ(kg.components[0], (MeasurementUnitComponent{"g", 1, 1, Prefix::Kilo, ""}));
    EXPECT_EQ(kg.base_components, (std::vector<MeasurementUnitComponent>{{"g", 1, 1, Prefix::None, ""}}));
    EXPECT_EQ(kg.multiplier, 1000.0);

    // The bases merge to m^2, but the written components must stay as two entries.
    const auto mm = MeasurementUnit::from_text("m.m");
    ASSERT_EQ(mm.components.size(), 2u);
    EXPECT_EQ(mm.components[0].unit, "m");
    EXPECT_EQ(mm.components[1].unit, "m");

    const auto permille = MeasurementUnit::from_text("\u2030");
    EXPECT_EQ(permille.components[0].unit, "permille");

    // The Greek letter mu is read as the same prefix as the micro sign and printed as that sign.
    // The letter u is a prefix value of its own, so the printed text can keep the spelling.
    const auto micro = MeasurementUnit::from_text("\u03BCmol.umol");
    EXPECT_EQ(micro.components[0].prefix, Prefix::Micro1);
    EXPECT_EQ(micro.components[1].prefix, Prefix::Micro2);
    EXPECT_EQ(micro.to_string(), "\u00B5mol.umol");

    const auto co2 = MeasurementUnit::from_text("\u00B5mol[CO2].m^-2");
    EXPECT_EQ(co2.components[0].substance, "CO2");
    EXPECT_EQ(co2.components[1].substance, "");
}

// One bad text with its exact message and the number of components read before the part that
// failed.
struct InvalidCase {
    const char* text;
    const char* error;
    std::size_t components_kept;
};

TEST(MeasurementUnitParse, RejectsBadTextsWithTheirMessages) {
    // Whitespace is looked for first and over the whole text, including the no-break and
    // ideographic spaces, so m^ 2 gives that message and not one about the exponent. The text is
    // then split at full stops even inside brackets: g[a.b] yields g[a, which lacks a bracket, and
    // m^2.5 yields a good m^2 followed by the unknown 5. An unknown symbol is named after its
    // prefix is removed, x for kx, while Kg is named whole because K is no prefix.
    const InvalidCase cases[] = {
        {" ", "Units with whitespaces are not allowed", 0},
        {"m s", "Units with whitespaces are not allowed", 0},
        {"m\u00A0", "Units with whitespaces are not allowed", 0},
        {"m\u3000.s", "Units with whitespaces are not allowed", 0},
        {"m..s", "Unknown unit symbol: ''", 0},
        {".m", "Unknown unit symbol: ''", 0},
        {"m.", "Unknown unit symbol: ''", 0},
        {"xyz.m", "Unknown unit symbol: 'xyz'", 0},
        {"m.xyz", "Unknown unit symbol: 'xyz'", 1},
        {"m.s.xyz^2", "Unknown unit symbol: 'xyz'", 2},
        {"xyz", "Unknown unit symbol: 'xyz'", 0},
        {"kx", "Unknown unit symbol: 'x'", 0},
        {"kmx", "Unknown unit symbol: 'x'", 0},
        {"k", "Unknown unit symbol: ''", 0},
        {"Kg", "Unknown unit symbol: 'Kg'", 0},
        {"^2", "Unknown unit symbol: ''", 0},
        {"[CO2]", "Unknown unit symbol: ''", 0},
        {"g[a.b]", "Too many or too few substance square brackets", 0},
        {"mol[CO2", "Too many or too few substance square brackets", 0},
        {"mol]CO2[", "Invalid order of the substance square brackets", 0},
        {"mol[a][b]", "Too many or too few substance square brackets", 0},
        {"m^1/0", "Problem with exponent fraction: '1/0'", 0},
        {"m^/2", "Problem with exponent fraction: '/2'", 0},
        {"m^1/", "Problem with exponent fraction: '1/'", 0},
        {"m^1/2/3", "Problem with exponent fraction: '1/2/3'", 0},
        {"m^a/2", "Problem with exponent fraction: 'a/2'", 0},
        {"m^1/2147483648", "Problem with exponent fraction: '1/2147483648'", 0},
        {"m^", "Incomplete exponent: ''", 0},
        {"m^-", "Incomplete exponent: '-'", 0},
        {"m^+", "Problem with exponent: '+'", 0},
        {"m^2.5", "Unknown unit symbol: '5'", 1},  // split at the full stop first
        {"m^x", "Problem with exponent: 'x'", 0},
        {"m^2^3", "Problem with exponent: '2^3'", 0},
        {"m^+-2", "Problem with exponent: '+-2'", 0},
        {"m^2147483648", "Problem with exponent: '2147483648'", 0},
        {"m^-2147483649", "Problem with exponent: '-2147483649'", 0},
        {"m^ 2", "Units with whitespaces are not allowed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MeasurementUnit unit;
        EXPECT_FALSE(unit.parse(c.text));
        EXPECT_EQ(unit.error, c.error);
        EXPECT_FALSE(unit.is_valid());
        // Parsing goes from left to right and stops at the first bad part, so m.s.xyz^2 keeps two
        // components. The bases and multiplier are not left half filled by the parts that
        // succeeded.
        EXPECT_EQ(unit.components.size(), c.components_kept);
        EXPECT_TRUE(unit.base_components.empty());
        EXPECT_EQ(unit.multiplier, 1.0);
    }
}

TEST(MeasurementUnitParse, ExponentsBeyondThirtyTwoBitsFailInsteadOfWrapping) {
    // Three places can overflow. Moving the sign of -2147483648 out of a denominator needs
    // +2147483648, which does not fit. Expanding ha, which is m^2, doubles the exponent: 2 *
    // 1073741824 = 2^31; the message then quotes the exponent as written. Merging bases fails
    // after the parts were read, so both components remain and the message gives the sum, which
    // for the two fractions is 4294967293 over the product of the denominators.
    const InvalidCase cases[] = {
        // A fraction whose sign moves to the numerator.
        {"m^1/-2147483648", "Problem with exponent fraction: '1/-2147483648'", 0},
        // Table exponents times the written exponent.
        {"ha^-2147483648", "Problem with exponent: '-2147483648'", 0},
        {"ha^1073741824", "Problem with exponent: '1073741824'", 0},
        {"F^-1073741824", "Problem with exponent: '-1073741824'", 0},
        {"m.ha^1073741824", "Problem with exponent: '1073741824'", 1},
        // Sums of merged base components.
        {"m^2147483647.m", "Problem with exponent: '2147483648'", 2},
        {"m^-2147483648.m^-1", "Problem with exponent: '-2147483649'", 2},
        {"m^1/2147483647.m^1/2147483646", "Problem with exponent: '4294967293/4611686011984936962'", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MeasurementUnit unit;
        EXPECT_FALSE(unit.parse(c.text));
        EXPECT_EQ(unit.error, c.error);
        EXPECT_EQ(unit.components.size(), c.components_kept);
        EXPECT_TRUE(unit.base_components.empty());
        EXPECT_EQ(unit.multiplier, 1.0);
    }
    // Within range the same arithmetic succeeds.
    const auto ok = MeasurementUnit::from_text("m^2147483646.m");
    // 2147483646 + 1 lands exactly on the 32-bit maximum, the largest sum that may pass.
    EXPECT_TRUE(ok.is_valid());
    EXPECT_EQ(ok.base_components.front().numerator, 2147483647);
}

TEST(MeasurementUnitParse, ParseResetsAnEarlierReading) {
    // One object is used throughout: the component m left by the failed text must not show up next
    // to km, nor may the old error or the factor 1000 outlive the following parse.
    MeasurementUnit unit;
    ASSERT_FALSE(unit.parse("m.xyz"));
    ASSERT_TRUE(unit.parse("km"));
    EXPECT_EQ(unit.error, "");
    EXPECT_EQ(unit.components.size(), 1u);
    EXPECT_EQ(unit.multiplier, 1000.0);
    ASSERT_TRUE(unit.parse(""));
    EXPECT_EQ(unit, MeasurementUnit{});
}

TEST(MeasurementUnitParse, ParseComponentLeavesAllButTheErrorOnFailure) {
    MeasurementUnit unit;
    // This call takes a single part and does not split at full stops, so the whole 2.5 reaches the
    // exponent check. The same text given to parse fails on the symbol 5 instead and keeps m^2.
    EXPECT_FALSE(unit.parse_component("m^2.5"));
    EXPECT_EQ(unit.error, "Problem with exponent: '2.5'");
    EXPECT_TRUE(unit.components.empty());
    EXPECT_EQ(unit.multiplier, 1.0);
}

TEST(MeasurementUnitParse, SimplifyMergesDropsAndSortsBaseComponents) {
    MeasurementUnit unit;
    // The bases are filled by hand, unsorted and with repeats. The two s entries cancel and
    // disappear, the m entries add up to 1/2 + 1/3 = 5/6, and the two g entries stay apart because
    // their substances differ.
    unit.base_components = {{"s", -1, 1, Prefix::None, ""}, {"m", 1, 2, Prefix::None, ""},
                            {"g", 2, 1, Prefix::None, "C"}, {"m", 1, 3, Prefix::None, ""},
                            {"s", 1, 1, Prefix::None, ""},  {"mol", 1, 1, Prefix::None, ""},
                            {"g", 1, 1, Prefix::None, "N"}};
    ASSERT_TRUE(unit.simplify_base_components());
    EXPECT_EQ(bases_text(unit.base_components), "g^2[C],g[N],m^5/6,mol");
}

TEST(MeasurementUnitPrint, PrintsComponentsAndDiagnostics) {
    // The printed order is prefix, symbol, exponent, substance, whatever order the parser
    // accepted.
    EXPECT_EQ((MeasurementUnitComponent{"m", -3, 2, Prefix::Deca, "x"}).to_string(), "dam^-3/2[x]");
    // Just the exponent 1 is left out. Zero has to be printed, or the text would read back as
    // plain m.
    EXPECT_EQ((MeasurementUnitComponent{"m", 0, 1, Prefix::None, ""}).to_string(), "m^0");
    EXPECT_EQ(
        (MeasurementUnitComponent{"g", 1, 1, Prefix::Kilo, ""}).debug_string(),
        "MeasurementUnitComponent { unit: \"g\", numerator: 1, denominator: 1, prefix: Kilo, substance: \"\" }");
    // The debug form shows what to_string hides, such as the bases and the default exponents, and
    // writes a whole multiplier with a decimal part, 1000.0. Tests compare it character for
    // character, so spacing matters.
    EXPECT_EQ(
        MeasurementUnit::from_text("km").debug_string(),
        "MeasurementUnit { components: [MeasurementUnitComponent { unit: \"m\", numerator: 1, denominator: 1, prefix: Kilo, substance: \"\" }], base_components: [MeasurementUnitComponent { unit: \"m\", numerator: 1, denominator: 1, prefix: None, substance: \"\" }], multiplier: 1000.0, error: \"\" }");
    EXPECT_EQ(
        MeasurementUnit::from_text("x").debug_string(),
        "MeasurementUnit { components: [], base_components: [], multiplier: 1.0, error: \"Unknown unit symbol: 'x'\" }");
}

TEST(MeasurementUnitPrint, PrintedTextsReadBackToTheSameUnit) {
    // The texts mix a fraction, a two-letter prefix, the u spelling of micro, a symbol whose
    // printed name differs from the input, a substance with an underscore and the lowest 32-bit
    // exponent.
    const char* texts[] = {"kg.m^2.s^-2", "\u00B5mol[CO2].m^-2.s^-1",
                           "m^-3/2",      "dam",
                           "umol.\u2030", "\u00B0C.d^-1",
                           "mol^2[a_b]",  "m^-2147483648"};
    for (const auto* text : texts) {
        SCOPED_TRACE(text);
        const auto unit = MeasurementUnit::from_text(text);
        ASSERT_TRUE(unit.is_valid());
        // Equality is asked of the units and not of the texts, since the per mille sign prints as
        // permille and still has to give the same unit.
        const auto again = MeasurementUnit::from_text(unit.to_string());
        EXPECT_EQ(again, unit);
    }
}

}  // namespace
}  // namespace arborix::measurement_unit
