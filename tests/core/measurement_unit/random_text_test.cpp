// Unit texts come from files: random texts over the unit alphabet must never
// crash or overflow (the sanitizers watch), and every valid unit prints a text
// that reads back to the same unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/measurement_unit/measurement_unit.hpp"
#include "core/utils/random.hpp"

namespace arborix::measurement_unit {
namespace random_text_test {

std::string random_text() {
    static const std::vector<std::string> fragments = {
        "m", "k",          "g",          "s",          "mol",         "h",          "d", "a", "Pa", "ha",
        "F", "\u00B5",     "\u03BC",     "\u2030",     "%",           "^",          "^", "-", "+",  "/",
        "/", ".",          ".",          "[",          "]",           "CO2",        "0", "1", "2",  "3",
        "7", "1073741824", "2147483647", "2147483648", "-2147483648", "4294967296", "9", " ", "x"};
    std::string text;
    const auto length = utils::uniform_index(8);
    for (std::uint64_t i = 0; i < length; ++i) text += fragments[utils::uniform_index(fragments.size())];
    return text;
}

TEST(MeasurementUnitRandomTexts, NeverCrashAndReadBackWhatTheyPrint) {
    utils::seed_thread_rng(12345);
    int valid = 0;
    MeasurementUnit previous;
    for (int i = 0; i < 20000; ++i) {
        const auto text = random_text();
        SCOPED_TRACE(text);
        MeasurementUnit unit;
        const bool ok = unit.parse(text);
        ASSERT_EQ(ok, unit.error.empty());
        if (!ok) {
            EXPECT_TRUE(unit.base_components.empty());
            EXPECT_EQ(unit.multiplier, 1.0);
            continue;
        }
        ++valid;
        EXPECT_EQ(MeasurementUnit::from_text(unit.to_string()), unit);

        // The algebra on arbitrary valid units stays defined.
        auto product = MeasurementUnit::multiply(unit, previous);
        auto quotient = MeasurementUnit::divide(unit, previous);
        product.normalize();
        quotient.sqrt();
        auto power = unit;
        power.powf(static_cast<double>(utils::uniform_index(7)) - 3.0);
        MeasurementUnit::is_equivalent(product, quotient);
        (void)unit_conversion_factor(text, previous.to_string());
        previous = unit;
    }
    EXPECT_GT(valid, 1000);
}

}  // namespace
}  // namespace arborix::measurement_unit
