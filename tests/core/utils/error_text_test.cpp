#include "core/utils/error_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace arborix::utils {
namespace error_text_test {

TEST(ErrorTexts, LongQuotedValuesAreCutWithAnEllipsis) {
    const std::string long_name(10'000'000, 'x');
    const std::string cut = std::string(max_quoted_value_bytes, 'x') + "\u2026";
    // Two-byte letters after one byte: the 200th byte would split a letter,
    // so the cut keeps 199 bytes (the byte and 99 whole letters).
    std::string accented = "x";
    for (int i = 0; i < 150; ++i) accented += "\u00e9";
    const std::string accented_cut = accented.substr(0, max_quoted_value_bytes - 1) + "\u2026";
    const std::string exactly(max_quoted_value_bytes, 'y');
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"Unknown solver type '" + long_name + "'", "Unknown solver type '" + cut + "'"},
        {"missing field `" + long_name + "` in \"" + long_name + "\"",
         "missing field `" + cut + "` in \"" + cut + "\""},
        {"Unknown '" + accented + "' here", "Unknown '" + accented_cut + "' here"},
        // Short values, values of exactly the limit and texts without quotes stay.
        {"Unknown solver type 'Bogus'", "Unknown solver type 'Bogus'"},
        {"File '" + exactly + "': gone", "File '" + exactly + "': gone"},
        {"no quotes at all", "no quotes at all"},
        // An apostrophe inside a word opens nothing; an unclosed quote cuts nothing.
        {"the run's numbers at '" + long_name + "'", "the run's numbers at '" + cut + "'"},
        {"open '" + exactly + exactly, "open '" + exactly + exactly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.substr(0, 40));
        EXPECT_EQ(shorten_quoted_values(c.text), c.shown);
    }
}

// A value shown without quotes is cut exactly as a quoted one.
TEST(ErrorTexts, SingleValuesAreCutAsQuotedOnes) {
    std::string accented = "x";
    for (int i = 0; i < 150; ++i) accented += "\u00e9";
    const std::string values[] = {std::string(10'000'000, 'x'),
                                  accented,
                                  std::string(max_quoted_value_bytes, 'y'),
                                  std::string(max_quoted_value_bytes + 1, '!'),
                                  "",
                                  "name"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value.substr(0, 40));
        const std::string quoted = shorten_quoted_values("'" + value + "'");
        EXPECT_EQ(shorten_value(value), quoted.substr(1, quoted.size() - 2));
    }
}

}  // namespace
}  // namespace arborix::utils
