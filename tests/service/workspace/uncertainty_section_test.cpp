/*
 * Checks how an uncertainty section, a run count with lists of source and target components, is
 * read from JSON and written back. Fixed texts pin down the defaults, the complete saved form and
 * the error messages, in both the keyed and the positional array form. The final test then sends
 * generated sections through the shared expect_round_trip helper, to cover combinations that the
 * fixed texts do not.
 */
#include "service/workspace/uncertainty_section.hpp"

#include <gtest/gtest.h>

#include <string>

#include "analysis_sections_test_support.hpp"

namespace arborix::workspace::test {
namespace uncertainty_section_test {

// Unlike the components, the section itself has no required field, so an empty object, an empty
// array and the full default text give the same value.
TEST(UncertaintySection, DefaultSectionWritesEveryKeyAndReadsBack) {
    const char* const text = R"({"simulationNumber":1000,"sourceComponents":[],"targetComponents":[]})";
    EXPECT_EQ(serialize_uncertainty_workspace(UncertaintyWorkspace{}), text);
    for (const char* empty : {"{}", "[]", text})
        EXPECT_EQ(must_read<UncertaintyWorkspace>(empty), UncertaintyWorkspace{}) << empty;
    // In `[500]` the one element is the run count, and both component lists fall back to empty.
    // The text is parsed first because this entry point takes parsed JSON instead of a string.
    auto document = uncertainty_workspace_from_json(*record::parse_json("[500]"));
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->simulation_number, 500u);
    EXPECT_TRUE(document->source_components.empty());
    // Reading sets no lower limit on the run count: 0 is kept and not replaced by the default
    // 1000.
    EXPECT_EQ(must_read<UncertaintyWorkspace>(R"({"simulationNumber":0})").simulation_number, 0u);
}

// The source sets just three fields, so the text also shows its defaults: enabled is true and the
// other distribution numbers are 1.0. Parameters of the distributions that were not chosen are
// written too.
TEST(UncertaintySection, FullSectionGoldenText) {
    UncertaintyWorkspace section;
    section.simulation_number = 250;
    UncertaintySourceComponent source;
    source.variable_name = "k";
    source.distribution_type = "Normal";
    source.normal_mean = 2.5;
    section.source_components = {source};
    // The values follow the declared order: name, enabled, interval type, interval, input id,
    // column index. The second target sets only its name, so the two cover a set column and a null
    // one.
    UncertaintyTargetComponent with_column{"leaf.mass", false, "Data I/O column", 0.5, "input-3", 4};
    UncertaintyTargetComponent plain;
    plain.variable_name = "stem";
    section.target_components = {with_column, plain};
    const std::string text = serialize_uncertainty_workspace(section);
    EXPECT_EQ(
        text,
        R"({"simulationNumber":250,"sourceComponents":[{"variableName":"k","enabled":true,)"
        R"("distributionType":"Normal","uniformMinimum":1.0,"uniformMaximum":1.0,"triangularMinimum":1.0,)"
        R"("triangularMode":1.0,"triangularMaximum":1.0,"normalMean":2.5,"normalStdDev":1.0}],)"
        R"("targetComponents":[{"variableName":"leaf.mass","enabled":false,"intervalType":"Data I/O column",)"
        R"("interval":0.5,"inputId":"input-3","columnIndex":4},{"variableName":"stem","enabled":true,)"
        R"("intervalType":"Fixed value","interval":1.0,"inputId":"","columnIndex":null}]})");
    EXPECT_EQ(must_read<UncertaintyWorkspace>(text), section);
}

// The name is the one field a target must have. The texts give it by key, by position, with a null
// column and with an unknown key, and each must equal the same default target.
TEST(UncertaintySection, TargetsGivenOnlyTheirNameTakeTheDefaults) {
    UncertaintyTargetComponent target;
    target.variable_name = "t";
    for (const char* text :
         {R"({"variableName":"t"})", R"(["t"])", R"({"variableName":"t","columnIndex":null})",
          // a sensitivity target's key is skipped and not written back
          R"({"variableName":"t","localAnalysisSettings":{"scalingType":"Fixed value"}})"})
        EXPECT_EQ(must_read<UncertaintyTargetComponent>(text), target) << text;
    EXPECT_EQ(
        record::write_json(target),
        R"({"variableName":"t","enabled":true,"intervalType":"Fixed value","interval":1.0,"inputId":"",)"
        R"("columnIndex":null})");
    // Sources and targets may mix both forms.
    const auto mixed = must_read<UncertaintyWorkspace>(
        R"({"sourceComponents":[["a", false], {"variableName":"b"}],"targetComponents":[["x", true, "y", 3]]})");
    // The sizes are asserted before indexing, so a wrong count ends the test instead of reading
    // past the end of the list.
    ASSERT_EQ(mixed.source_components.size(), 2u);
    EXPECT_FALSE(mixed.source_components[0].enabled);
    EXPECT_EQ(mixed.source_components[1].variable_name, "b");
    ASSERT_EQ(mixed.target_components.size(), 1u);
    // The interval is the fourth element of `["x", true, "y", 3]`, and the integer 3 is accepted
    // for a double.
    EXPECT_EQ(mixed.target_components[0].interval, 3.0);
}

TEST(UncertaintySection, ReadingFailures) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The run count may be absent but not null, and 1000.0 is refused although its value is whole.
    // Errors inside a component come back without the list name or index, so an empty object in
    // either list gives the same message. A target has six fields, so seven elements are too many.
    const Case cases[] = {
        {"true", "invalid type: boolean `true`, expected struct UncertaintyWorkspace"},
        {"[1, [], [], 4]", "invalid length 4, expected fewer elements in array"},
        {R"({"simulationNumber":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"simulationNumber":1000.0})", "invalid type: floating point `1000.0`, expected usize"},
        {R"({"simulationNumber":null})", "invalid type: null, expected usize"},
        {R"({"sourceComponents":null})", "invalid type: null, expected a sequence"},
        {R"({"sourceComponents":[[]]})",
         "invalid length 0, expected struct UncertaintySourceComponent with 10 elements"},
        {R"({"sourceComponents":[{}]})", "missing field `variableName`"},
        {R"({"sourceComponents":[null]})", "invalid type: null, expected struct UncertaintySourceComponent"},
        {R"({"targetComponents":[{}]})", "missing field `variableName`"},
        {R"({"targetComponents":[[]]})",
         "invalid length 0, expected struct UncertaintyTargetComponent with 6 elements"},
        {R"({"targetComponents":[["t", true, "x", 1, "", null, {}]]})",
         "invalid length 7, expected fewer elements in array"},
        {R"({"targetComponents":["t"]})",
         "invalid type: string \"t\", expected struct UncertaintyTargetComponent"},
        {R"({"targetComponents":[{"variableName":"t","columnIndex":1.5}]})",
         "invalid type: floating point `1.5`, expected usize"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_reading<UncertaintyWorkspace>(c.text), c.message) << c.text;
}

TEST(UncertaintySection, RandomSectionsRoundTrip) {
    // One generator serves all 200 rounds. Created inside the loop, it would start from the same
    // argument each time.
    Draw draw(99);
    for (int round = 0; round < 200; ++round) {
        UncertaintyWorkspace section;
        section.simulation_number = draw.count();
        // The length is drawn once, in the loop's initialiser, and counted down. As a loop
        // condition it would be drawn again on each pass.
        for (std::size_t i = draw.length(3); i > 0; --i) {
            UncertaintySourceComponent source;
            source.variable_name = draw.text();
            source.enabled = draw.flag();
            source.distribution_type = draw.text();
            // The pointers let one loop fill the source's seven numeric fields. A numeric field
            // added to the type needs an entry here, or it keeps its default in these rounds.
            for (double* p : {&source.uniform_minimum, &source.uniform_maximum, &source.triangular_minimum,
                              &source.triangular_mode, &source.triangular_maximum, &source.normal_mean,
                              &source.normal_std_dev})
                *p = draw.number();
            section.source_components.push_back(source);
        }
        // Values in a braced list are evaluated from left to right, so the order of the draws is
        // fixed. Arguments of an ordinary function call have no such guarantee.
        for (std::size_t i = draw.length(3); i > 0; --i)
            section.target_components.push_back(
                {draw.text(), draw.flag(), draw.text(), draw.number(), draw.text(), draw.maybe_count()});
        expect_round_trip(section);
        // A fatal assertion inside a helper function returns from that helper only, so the loop
        // has to check for it here to stop at the first section that fails that way.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace arborix::workspace::test
