/*
 * Pins down how the sensitivity section of a workspace is stored as JSON: the exact text it is
 * written as, the object and array forms it is read from, the message of a failing read, and the
 * distribution a source component yields. The fixed cases pass literal texts through must_read or
 * error_reading and compare whole records or exact strings, so a renamed key, a changed key order
 * or a different default shows up as a mismatch. The last test builds random sections from a
 * seeded Draw and hands them to expect_round_trip. The tests share no mutable state; each builds
 * its own sections.
 */
#include "service/workspace/sensitivity_section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis_sections_test_support.hpp"

namespace arborix::workspace::test {
namespace sensitivity_section_test {

using types::DataType;

// The adjacent raw literals join into one line without spaces, which must match the compact writer
// byte for byte. It serves both as expected output and as input, so a change to a default value, a
// key name or the key order has to be made here too.
const char* const default_section_text =
    R"({"method":"Local analysis","morrisScreeningSettings":{"sampleSize":10,"resolution":4,)"
    R"("calculateInteractions":true},"extendedFASTSettings":{"repetitionNumber":1,"frequency":16,)"
    R"("interferenceFactor":4},"sourceComponents":[],"targetComponents":[]})";

// An empty object, an empty array and the fully written text must all give the default section: at
// this level no key is required, and the positional form may stop before its first value.
TEST(SensitivitySection, DefaultSectionWritesEveryKeyAndReadsBack) {
    EXPECT_EQ(serialize_sensitivity_workspace(SensitivityWorkspace{}), default_section_text);
    for (const char* empty : {"{}", "[]", default_section_text})
        EXPECT_EQ(must_read<SensitivityWorkspace>(empty), SensitivityWorkspace{}) << empty;
    // Takes the entry point for an already parsed document instead of text, which has to agree
    // with the text path.
    auto document = sensitivity_workspace_from_json(*record::parse_json(default_section_text));
    // Stops the test on a failed read, before the next line dereferences the result.
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(*document, SensitivityWorkspace{});
}

// Nearly every setting differs from its default here, so a value written under a wrong key, or
// dropped, changes the text. The counts differ from each other as well: 20 and 6, then 3, 32 and
// 8.
TEST(SensitivitySection, FullSectionGoldenText) {
    SensitivityWorkspace section;
    section.method = "Extended FAST";
    section.morris_screening_settings = {20, 6, false};
    section.extended_fast_settings = {3, 32, 8};
    SensitivitySourceComponent source;
    source.variable_name = "k";
    source.enabled = false;
    source.distribution_type = "Triangular";
    // Only three of the seven distribution parameters are set. The other four must still be
    // written, each as 1.0, which shows that the writer does not leave out defaults.
    source.uniform_minimum = 0.5;
    source.triangular_mode = 2.0;
    source.normal_std_dev = 0.25;
    section.source_components = {source};
    SensitivityTargetComponent target;
    target.variable_name = "leaf.mass";
    target.interval_type = "Data I/O column";
    target.interval = 0.5;
    target.input_id = "input-2";
    target.column_index = 2;
    target.local_analysis_settings = {"Fixed value", 3.0};
    // The second target has only a name, so it shows how an unset column is written: as
    // "columnIndex":null, with the key kept. The pair also fixes that the list is written in the
    // order it was filled.
    SensitivityTargetComponent plain;
    plain.variable_name = "stem";
    section.target_components = {target, plain};
    const std::string text = serialize_sensitivity_workspace(section);
    // Doubles keep a fraction even when whole (3.0, 1.0), while counts are written bare (20, 2).
    // The reader depends on that difference: it takes an integer for a float but refuses 16.0 for
    // a count.
    EXPECT_EQ(
        text,
        R"({"method":"Extended FAST","morrisScreeningSettings":{"sampleSize":20,"resolution":6,)"
        R"("calculateInteractions":false},"extendedFASTSettings":{"repetitionNumber":3,"frequency":32,)"
        R"("interferenceFactor":8},"sourceComponents":[{"variableName":"k","enabled":false,)"
        R"("distributionType":"Triangular","uniformMinimum":0.5,"uniformMaximum":1.0,)"
        R"("triangularMinimum":1.0,"triangularMode":2.0,"triangularMaximum":1.0,"normalMean":1.0,)"
        R"("normalStdDev":0.25}],"targetComponents":[{"variableName":"leaf.mass","enabled":true,)"
        R"("intervalType":"Data I/O column","interval":0.5,"inputId":"input-2","columnIndex":2,)"
        R"("localAnalysisSettings":{"scalingType":"Fixed value","fixedValue":3.0}},)"
        R"({"variableName":"stem","enabled":true,"intervalType":"Fixed value","interval":1.0,"inputId":"",)"
        R"("columnIndex":null,"localAnalysisSettings":{"scalingType":"Component value","fixedValue":1.0}}]})");
    EXPECT_EQ(must_read<SensitivityWorkspace>(text), section);
}

// The variable name is the only value a component must give. Short objects and short arrays are
// filled up from the defaults, and an unknown key such as "other" is skipped whatever it holds.
TEST(SensitivitySection, ComponentsGivenOnlyTheirNameTakeTheDefaults) {
    SensitivitySourceComponent source;
    source.variable_name = "k";
    for (const char* text : {R"({"variableName":"k"})", R"(["k"])", R"({"variableName":"k","other":[null]})"})
        EXPECT_EQ(must_read<SensitivitySourceComponent>(text), source) << text;
    EXPECT_EQ(source.uniform_minimum, 1.0);  // every parameter 1.0, minima included
    EXPECT_EQ(source.normal_std_dev, 1.0);

    SensitivityTargetComponent target;
    target.variable_name = "t";
    // The third text spells out two defaults by position, and the last gives the column as null;
    // both must equal the target that was given nothing but its name.
    for (const char* text : {R"({"variableName":"t"})", R"(["t"])", R"(["t", true, "Fixed value"])",
                             R"({"variableName":"t","columnIndex":null})"})
        EXPECT_EQ(must_read<SensitivityTargetComponent>(text), target) << text;
    // No column is a state of its own, distinct from column 0, so it is checked as an empty
    // optional.
    EXPECT_FALSE(target.column_index.has_value());
    EXPECT_EQ(target.local_analysis_settings, (SensitivityLocalAnalysisSettings{"Component value", 1.0}));

    // Positions follow the written key order: name, enabled, interval type, interval, input id,
    // column, local settings. The nested array is short as well, so its missing second value falls
    // back to 1.0.
    const auto given =
        must_read<SensitivityTargetComponent>(R"(["t", false, "x", 2, "input-1", 3, ["Fixed value"]])");
    EXPECT_EQ(given.interval, 2.0);  // an integer for a float
    EXPECT_EQ(given.column_index, 3u);
    EXPECT_EQ(given.local_analysis_settings, (SensitivityLocalAnalysisSettings{"Fixed value", 1.0}));
}

// A short array replaces values from the front and leaves the rest at their defaults: [2] turns 1,
// 16, 4 into 2, 16, 4. Reading does no range check on the counts, so a sample size of 0 is
// accepted as given.
TEST(SensitivitySection, SettingsRecordsReadFromShortArrays) {
    EXPECT_EQ(must_read<SensitivityExtendedFastSettings>("[]"), (SensitivityExtendedFastSettings{1, 16, 4}));
    EXPECT_EQ(must_read<SensitivityExtendedFastSettings>("[2]"), (SensitivityExtendedFastSettings{2, 16, 4}));
    EXPECT_EQ(must_read<SensitivityMorrisScreeningSettings>("[0]"),
              (SensitivityMorrisScreeningSettings{0, 4, true}));
    // Short arrays nest: [5, 3] leaves the third Morris value at true, and the section array ends
    // before the FAST settings, which therefore keep all their defaults.
    const auto section = must_read<SensitivityWorkspace>(R"(["Morris screening", [5, 3]])");
    EXPECT_EQ(section.method, "Morris screening");
    EXPECT_EQ(section.morris_screening_settings, (SensitivityMorrisScreeningSettings{5, 3, true}));
    EXPECT_EQ(section.extended_fast_settings, SensitivityExtendedFastSettings{});
    // A list may mix both forms; its order is kept.
    const auto mixed = must_read<SensitivityWorkspace>(
        R"({"sourceComponents":[["b"], {"variableName":"a","distributionType":"normal"}]})");
    // Ends the test on a wrong size, since the lines below index the list directly.
    ASSERT_EQ(mixed.source_components.size(), 2u);
    EXPECT_EQ(mixed.source_components[0].variable_name, "b");
    EXPECT_EQ(mixed.source_components[1].distribution_type, "normal");  // kept as read
}

// Each text is read as a whole section and the message is compared in full. Messages carry no path
// to the failing place, so a source and a target without a name give the same words.
TEST(SensitivitySection, ReadingFailures) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The cases follow a few rules. An array may be too short but not too long, and the message
    // counts the values given: the section has five, so six fail with length 6. For a count, -1 is
    // an invalid value, but 16.0 is an invalid type although it is whole. Null is refused for
    // texts, lists and nested records. An empty array for a component fails by length, an empty
    // object by its missing field.
    const Case cases[] = {
        {"null", "invalid type: null, expected struct SensitivityWorkspace"},
        {"3.5", "invalid type: floating point `3.5`, expected struct SensitivityWorkspace"},
        {R"(["m", [], [], [], [], 6])", "invalid length 6, expected fewer elements in array"},
        {R"({"method":null})", "invalid type: null, expected a string"},
        {R"({"morrisScreeningSettings":null})",
         "invalid type: null, expected struct SensitivityMorrisScreeningSettings"},
        {R"({"extendedFASTSettings":null})",
         "invalid type: null, expected struct SensitivityExtendedFastSettings"},
        {R"({"extendedFASTSettings":[2, 8, 4, 1]})", "invalid length 4, expected fewer elements in array"},
        {R"({"extendedFASTSettings":{"frequency":-1}})", "invalid value: integer `-1`, expected usize"},
        {R"({"extendedFASTSettings":{"frequency":16.0}})",
         "invalid type: floating point `16.0`, expected usize"},
        {R"({"morrisScreeningSettings":{"sampleSize":10.0}})",
         "invalid type: floating point `10.0`, expected usize"},
        {R"({"morrisScreeningSettings":[1, 2, true, 4]})",
         "invalid length 4, expected fewer elements in array"},
        {R"({"sourceComponents":null})", "invalid type: null, expected a sequence"},
        {R"({"sourceComponents":{}})", "invalid type: map, expected a sequence"},
        {R"({"sourceComponents":[{}]})", "missing field `variableName`"},
        {R"({"sourceComponents":[[]]})",
         "invalid length 0, expected struct SensitivitySourceComponent with 10 elements"},
        {R"({"sourceComponents":[["a",true,"Uniform",1,1,1,1,1,1,1,1]]})",
         "invalid length 11, expected fewer elements in array"},
        {R"({"sourceComponents":["a"]})",
         "invalid type: string \"a\", expected struct SensitivitySourceComponent"},
        {R"({"sourceComponents":[{"variableName":"a","uniformMinimum":"0"}]})",
         "invalid type: string \"0\", expected f64"},
        // The first failing element fails the list.
        {R"({"sourceComponents":[["a"], {"variableName":1}, {}]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"targetComponents":[{}]})", "missing field `variableName`"},
        {R"({"targetComponents":[[]]})",
         "invalid length 0, expected struct SensitivityTargetComponent with 7 elements"},
        {R"({"targetComponents":[["t",true,"x",1,"",null,[],8]]})",
         "invalid length 8, expected fewer elements in array"},
        {R"({"targetComponents":[{"variableName":"t","columnIndex":2.0}]})",
         "invalid type: floating point `2.0`, expected usize"},
        {R"({"targetComponents":[{"variableName":"t","columnIndex":-1}]})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"targetComponents":[{"variableName":"t","inputId":null}]})",
         "invalid type: null, expected a string"},
        {R"({"targetComponents":[{"variableName":"t","localAnalysisSettings":null}]})",
         "invalid type: null, expected struct SensitivityLocalAnalysisSettings"},
        {R"({"targetComponents":[{"variableName":"t","localAnalysisSettings":[1]}]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"targetComponents":[{"variableName":"t","localAnalysisSettings":["a", 1, 2]}]})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"targetComponents":5})", "invalid type: integer `5`, expected a sequence"},
        // Keys are compared exactly: a key in another case is skipped, the required one is then missing.
        {R"({"sourceComponents":[{"VariableName":"a"}]})", "missing field `variableName`"},
        // A bad value is reported before a missing key.
        {R"({"targetComponents":[{"enabled":"yes"}]})", "invalid type: string \"yes\", expected a boolean"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_reading<SensitivityWorkspace>(c.text), c.message) << c.text;
}

// Only the exact texts "Normal" and "Triangular" choose those distributions; any other text tried
// here falls back to Uniform instead of failing. The seven parameters have different values, so a
// distribution built from another one's parameters, or from its own in the wrong order, would not
// match.
TEST(SensitivitySection, SourceDistributionFollowsTheTypeText) {
    SensitivitySourceComponent source;
    source.variable_name = "k";
    source.uniform_minimum = 0.1;
    source.uniform_maximum = 0.9;
    source.triangular_minimum = 1.0;
    source.triangular_mode = 2.0;
    source.triangular_maximum = 4.0;
    source.normal_mean = 5.0;
    source.normal_std_dev = 0.5;
    struct Case {
        const char* type;
        DataType expected;
    };
    const Case cases[] = {
        {"Normal", DataType::Normal{5.0, 0.5}},
        {"Triangular", DataType::Triangular{1.0, 2.0, 4.0}},
        {"Uniform", DataType::Uniform{0.1, 0.9}},
        {"normal", DataType::Uniform{0.1, 0.9}},  // compared exactly
        {"Lognormal", DataType::Uniform{0.1, 0.9}},
        {"", DataType::Uniform{0.1, 0.9}},
    };
    for (const Case& c : cases) {
        // The same source is reused and only its type text changes, so parameters of the
        // distributions not chosen stay set and must not leak into the result.
        source.distribution_type = c.type;
        EXPECT_EQ(source.distribution(), c.expected) << c.type;
    }
}

// JSON has no infinity or NaN, so the writer puts null, and the reader turns null in this field
// into NaN. The round trip therefore loses which non-finite value it was: infinity goes in and NaN
// comes out.
TEST(SensitivitySection, NonFiniteNumbersAreWrittenAsNullAndReadBackAsNaN) {
    SensitivitySourceComponent source;
    source.variable_name = "k";
    source.normal_mean = std::numeric_limits<double>::infinity();
    const std::string text = record::write_json(source);
    // The comma in the searched text ties the null to a complete value; normalMean is followed by
    // normalStdDev, so one is there.
    EXPECT_NE(text.find(R"("normalMean":null,)"), std::string::npos) << text;
    const auto back = must_read<SensitivitySourceComponent>(text);
    EXPECT_TRUE(std::isnan(back.normal_mean));
    // NaN is unequal to itself, so the result is checked through its text: the second writing must
    // give the same null again.
    EXPECT_EQ(record::write_json(back), text);
}

// Any text may stand as interval type or scaling type, because reading keeps unknown words
// unchanged.
SensitivityTargetComponent random_target(Draw& draw) {
    SensitivityTargetComponent target;
    target.variable_name = draw.text();
    target.enabled = draw.flag();
    target.interval_type = draw.text();
    target.interval = draw.number();
    target.input_id = draw.text();
    target.column_index = draw.maybe_count();
    // Values in a braced list are evaluated from left to right, so the text is drawn before the
    // number and the sequence of draws stays fixed.
    target.local_analysis_settings = {draw.text(), draw.number()};
    return target;
}

TEST(SensitivitySection, RandomSectionsRoundTrip) {
    // One Draw with a fixed seed runs through all 200 rounds. A failure repeats on the next run,
    // but adding or removing a draw changes every value that comes after it.
    Draw draw(7);
    for (int round = 0; round < 200; ++round) {
        SensitivityWorkspace section;
        section.method = draw.text();
        section.morris_screening_settings = {draw.count(), draw.count(), draw.flag()};
        section.extended_fast_settings = {draw.count(), draw.count(), draw.count()};
        // The length is drawn once, in the loop's initialiser; counting down avoids drawing it
        // again on each pass.
        for (std::size_t i = draw.length(3); i > 0; --i) {
            SensitivitySourceComponent source;
            source.variable_name = draw.text();
            source.enabled = draw.flag();
            source.distribution_type = draw.text();
            // The seven parameters are listed by hand. One added to the record but not here would
            // stay at its default, and its round trip would go untested.
            for (double* p : {&source.uniform_minimum, &source.uniform_maximum, &source.triangular_minimum,
                              &source.triangular_mode, &source.triangular_maximum, &source.normal_mean,
                              &source.normal_std_dev})
                *p = draw.number();
            section.source_components.push_back(source);
        }
        for (std::size_t i = draw.length(3); i > 0; --i)
            section.target_components.push_back(random_target(draw));
        expect_round_trip(section);
        // A fatal assertion inside a helper leaves only that helper, so the test looks for one
        // itself and stops rather than going on with further rounds.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace arborix::workspace::test
