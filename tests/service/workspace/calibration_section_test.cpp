/*
 * Fixes how a calibration section is written to JSON and read back, including the exact text of
 * reading errors. Sections are built in memory or from small texts, written with
 * serialize_calibration_workspace, and read through must_read, error_reading or the parse
 * functions called directly. Records can be read from an object with keys or from an array by
 * position, and much of the file concerns which parts may be left out in each form. Random
 * sections then go through a full write and read, and a last test reads a section as a command
 * argument.
 */
#include "service/workspace/calibration_section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis_sections_test_support.hpp"

namespace arborix::workspace::test {
namespace calibration_section_test {

// The four keys a section must name, around which the cases below vary one key.
std::string section_with(const std::string& extra) {
    // The raw text leaves the object open so that more keys can follow. `extra` is either empty or
    // starts with its own comma, as in `,"method":null`; the closing brace is added here.
    return R"({"optimiser":"Simplex","optimiserParameters":{},"objectiveVariables":[],"optimiserVariables":[])" +
           extra + "}";
}

// The two accuracies show how small numbers are written: 1e-6 takes an exponent, while 0.00001 is
// spelled out. A change of number formatting would show here first.
const char* const default_section_text =
    R"({"method":"Static calibration","staticSettings":{"calculateConfidenceInformation":false},)"
    R"("movingWindowSettings":{"start":0.0,"period":0.0,"windowSize":0.0,"calculateConfidenceInformation":false,)"
    R"("optimiserVariableInitialisation":"bestValues"},"optimiser":"Simplex",)"
    R"("optimiserParameters":{"Simplex":{"accuracy":1e-6,"maxEvaluations":1000},)"
    R"("ShuffledComplexEvolution":{"accuracy":0.00001,"maxEvaluations":1000,"complexes":2}},)"
    R"("objectiveVariables":[],"optimiserVariables":[]})";

// The section has eight fields but writes seven keys, because an empty stateModelComponents is
// left out. Reading must then give an empty map again, not an error.
TEST(CalibrationSection, DefaultSectionWritesSevenKeysAndReadsBack) {
    const CalibrationWorkspace defaults;
    EXPECT_EQ(serialize_calibration_workspace(defaults), default_section_text);
    auto back = calibration_workspace_from_json(*record::parse_json(default_section_text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, defaults);
    EXPECT_TRUE(back->state_model_components.empty());
}

// Every field is moved off its default, so one the writer or the reader dropped would fall back to
// the default and fail the comparison.
TEST(CalibrationSection, FullSectionGoldenText) {
    CalibrationWorkspace section;
    section.method = "Moving window calibration";
    section.static_settings.calculate_confidence_information = true;
    // Filled by position: start, period, window size, confidence flag, initialisation. Reordering
    // the struct's members would silently change what this line means, since the first three are
    // all numbers.
    section.moving_window_settings = {1.5, 10.0, 20.0, true, "fixedValues"};
    section.optimiser = "ShuffledComplexEvolution";
    section.optimiser_parameters.simplex = {0.001, 500};
    section.optimiser_parameters.shuffled_complex_evolution = {1e-7, 20000, 5};
    section.objective_variables = {{"leaf.mass", "input-1", 2, 0.25, false}};
    section.optimiser_variables = {{"k", 1.0, 0.0, 2.0, true}};
    section.state_model_components = {{"leaf.area", true}};
    const std::string text = serialize_calibration_workspace(section);
    EXPECT_EQ(
        text,
        R"({"method":"Moving window calibration","staticSettings":{"calculateConfidenceInformation":true},)"
        R"("movingWindowSettings":{"start":1.5,"period":10.0,"windowSize":20.0,)"
        R"("calculateConfidenceInformation":true,"optimiserVariableInitialisation":"fixedValues"},)"
        R"("optimiser":"ShuffledComplexEvolution","optimiserParameters":{"Simplex":{"accuracy":0.001,)"
        R"("maxEvaluations":500},"ShuffledComplexEvolution":{"accuracy":1e-7,"maxEvaluations":20000,)"
        R"("complexes":5}},"objectiveVariables":[{"variableName":"leaf.mass","inputId":"input-1",)"
        R"("columnIndex":2,"standardDeviation":0.25,"enabled":false}],)"
        R"("optimiserVariables":[{"variableName":"k","initialValue":1.0,"minimumValue":0.0,)"
        R"("maximumValue":2.0,"enabled":true}],"stateModelComponents":{"leaf.area":true}})");
    // The reverse direction from the same text, so the writer and the reader are held to one
    // spelling of each key.
    EXPECT_EQ(must_read<CalibrationWorkspace>(text), section);
}

// Two levels of absence: whole keys of the section, then single fields inside its nested records.
TEST(CalibrationSection, MissingKeysTakeTheirDefaults) {
    const auto section = must_read<CalibrationWorkspace>(section_with(""));
    EXPECT_EQ(section, CalibrationWorkspace{});  // the four given keys hold the defaults too

    // Mixes the forms on purpose. The optimiser variable is an array of four, so its fifth
    // element, enabled, takes its default of true; the objective variable is an object without
    // that key. Its standardDeviation is the integer 1, which is accepted for a floating-point
    // field.
    const auto variables = must_read<CalibrationWorkspace>(
        R"({"optimiser":"simplex","optimiserParameters":{"Simplex":{"accuracy":0.001,"maxEvaluations":500}},)"
        R"("objectiveVariables":[{"variableName":"a","inputId":"input-1","columnIndex":0,"standardDeviation":1}],)"
        R"("optimiserVariables":[["k",1,0,2]],"stateModelComponents":{"x":true,"y":false}})");
    EXPECT_EQ(variables.optimiser, "simplex");  // kept as read, whatever its case
    EXPECT_EQ(variables.optimiser_parameters.simplex, (SimplexParams{0.001, 500}));
    // Giving only Simplex leaves the other optimiser's parameters at their defaults; neither block
    // requires the other.
    EXPECT_EQ(variables.optimiser_parameters.shuffled_complex_evolution, ShuffledComplexEvolutionParams{});
    ASSERT_EQ(variables.objective_variables.size(), 1u);
    EXPECT_TRUE(variables.objective_variables[0].enabled);
    EXPECT_EQ(variables.objective_variables[0].standard_deviation, 1.0);
    ASSERT_EQ(variables.optimiser_variables.size(), 1u);
    EXPECT_EQ(variables.optimiser_variables[0],
              (CalibrationOptimiserVariableAssignment{"k", 1.0, 0.0, 2.0, true}));
    EXPECT_EQ(variables.state_model_components, (std::map<std::string, bool>{{"x", true}, {"y", false}}));
}

// Each settings record is accepted as an object or as an array in field order, and both must give
// the same result.
TEST(CalibrationSection, SettingsRecordsInBothForms) {
    struct Case {
        std::string moving_window;
        MovingWindowSettings expected;
    };
    // The object without calculateConfidenceInformation reads it as false. The last case has a
    // negative start and period, a zero window and an unknown initialisation word, and is still
    // read: the reader checks types, not whether the values make sense.
    const Case cases[] = {
        {R"({"start":0,"period":10,"windowSize":20,"optimiserVariableInitialisation":"bestValues"})",
         {0.0, 10.0, 20.0, false, "bestValues"}},
        {R"([0.0, 10.0, 5.0, true, "fixedValues"])", {0.0, 10.0, 5.0, true, "fixedValues"}},
        {R"([-3, -1, 0, false, "anything"])", {-3.0, -1.0, 0.0, false, "anything"}},
    };
    for (const Case& c : cases) {
        const auto section =
            must_read<CalibrationWorkspace>(section_with(R"(,"movingWindowSettings":)" + c.moving_window));
        EXPECT_EQ(section.moving_window_settings, c.expected) << c.moving_window;
    }
    // An empty array is enough where each field has a default.
    EXPECT_EQ(must_read<StaticSettings>("[]"), StaticSettings{});
    EXPECT_EQ(must_read<StaticSettings>("[true]"), StaticSettings{true});
    EXPECT_EQ(must_read<OptimiserParameters>("[]"), OptimiserParameters{});
    // Positions apply at both levels: the outer array's first element is Simplex, and the inner
    // one gives accuracy 0.5 and 7 evaluations.
    EXPECT_EQ(must_read<OptimiserParameters>(R"([[0.5, 7]])").simplex, (SimplexParams{0.5, 7}));
    // Key names are matched with their case. "simplex" is an unknown key and is skipped, so its
    // block raises no error although maxEvaluations is missing from it.
    EXPECT_EQ(must_read<OptimiserParameters>(R"({"simplex":{"accuracy":0.5}})"), OptimiserParameters{});
    EXPECT_EQ(must_read<OptimiserParameters>(R"({"ShuffledComplexEvolution":[0.1, 3, 4]})")
                  .shuffled_complex_evolution,
              (ShuffledComplexEvolutionParams{0.1, 3, 4}));
}

TEST(CalibrationSection, ReadingFailures) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The length in a "with N elements" message is the index of the first missing element that has
    // no default, not the number given. For the section, elements 0 to 2 have defaults, so both []
    // and a one-element array report 3. For the moving window, [0.0, 10.0, 5.0] reports 4, since
    // element 3, the flag, has a default and element 4 has none. With too many elements the
    // message gives the real count, such as 9 for a section of 8.
    const Case cases[] = {
        // Required keys of the section, in declared order, after every present key was read.
        {"{}", "missing field `optimiser`"},
        {R"({"optimiser":"Simplex"})", "missing field `optimiserParameters`"},
        {R"({"optimiser":"Simplex","optimiserParameters":{}})", "missing field `objectiveVariables`"},
        {R"({"optimiser":"Simplex","optimiserParameters":{},"objectiveVariables":[]})",
         "missing field `optimiserVariables`"},
        {R"({"method":1})", "invalid type: integer `1`, expected a string"},
        // Positional form: three leading defaults, then the first element without one.
        {"[]", "invalid length 3, expected struct CalibrationWorkspace with 8 elements"},
        {R"(["Static calibration"])",
         "invalid length 3, expected struct CalibrationWorkspace with 8 elements"},
        {R"(["m", {}, [0, 1, 2, false, "bestValues"]])",
         "invalid length 3, expected struct CalibrationWorkspace with 8 elements"},
        {R"(["m", [], [0, 1, 2, false, "bestValues"], "Simplex"])",
         "invalid length 4, expected struct CalibrationWorkspace with 8 elements"},
        {R"(["m", [], [0, 1, 2, false, "bestValues"], "Simplex", [], [], [], {}, 9])",
         "invalid length 9, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct CalibrationWorkspace"},
        {"\"Simplex\"", "invalid type: string \"Simplex\", expected struct CalibrationWorkspace"},
        // A defaulted key given null is not absent.
        {section_with(R"(,"staticSettings":null)"), "invalid type: null, expected struct StaticSettings"},
        {section_with(R"(,"method":null)"), "invalid type: null, expected a string"},
        {section_with(R"(,"stateModelComponents":null)"), "invalid type: null, expected a map"},
        {section_with(R"(,"stateModelComponents":{"a":1})"), "invalid type: integer `1`, expected a boolean"},
        {section_with(R"(,"staticSettings":[true, false])"),
         "invalid length 2, expected fewer elements in array"},
        {section_with(R"(,"staticSettings":"yes")"),
         "invalid type: string \"yes\", expected struct StaticSettings"},
        // The moving-window block must be whole when it is given.
        {section_with(R"(,"movingWindowSettings":{"start":0,"period":10,"windowSize":20})"),
         "missing field `optimiserVariableInitialisation`"},
        {section_with(
             R"(,"movingWindowSettings":{"period":10,"windowSize":20,"optimiserVariableInitialisation":""})"),
         "missing field `start`"},
        {section_with(R"(,"movingWindowSettings":[0.0, 10.0, 5.0])"),
         "invalid length 4, expected struct MovingWindowSettings with 5 elements"},
        {section_with(R"(,"movingWindowSettings":[0.0])"),
         "invalid length 1, expected struct MovingWindowSettings with 5 elements"},
        {section_with(R"(,"movingWindowSettings":[0, 1, 2, true, "x", 5])"),
         "invalid length 6, expected fewer elements in array"},
        {section_with(R"(,"movingWindowSettings":{"start":"0"})"),
         "invalid type: string \"0\", expected f64"},
        {section_with(R"(,"movingWindowSettings":7)"),
         "invalid type: integer `7`, expected struct MovingWindowSettings"},
        // Optimiser parameters.
        {R"({"optimiser":"Simplex","optimiserParameters":null,"objectiveVariables":[],"optimiserVariables":[]})",
         "invalid type: null, expected struct OptimiserParameters"},
        {R"({"optimiser":"Simplex","optimiserParameters":{"Simplex":{"accuracy":0.001}},"objectiveVariables":[],)"
         R"("optimiserVariables":[]})",
         "missing field `maxEvaluations`"},
        {R"({"optimiser":"S","optimiserParameters":{"Simplex":{"accuracy":0.1,"maxEvaluations":1000.0}}})",
         "invalid type: floating point `1000.0`, expected usize"},
        {R"({"optimiser":"S","optimiserParameters":{"Simplex":{"accuracy":0.1,"maxEvaluations":-5}}})",
         "invalid value: integer `-5`, expected usize"},
        {R"({"optimiser":"S","optimiserParameters":{"Simplex":true}})",
         "invalid type: boolean `true`, expected struct SimplexParams"},
        {R"({"optimiser":"S","optimiserParameters":{"ShuffledComplexEvolution":[0.1, 2]}})",
         "invalid length 2, expected struct ShuffledComplexEvolutionParams with 3 elements"},
        {R"({"optimiser":"S","optimiserParameters":{"ShuffledComplexEvolution":null}})",
         "invalid type: null, expected struct ShuffledComplexEvolutionParams"},
        {R"({"optimiser":"S","optimiserParameters":[[0.1, 1], [0.1, 1, 2], {}]})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"optimiser":"S","optimiserParameters":[[0.1]]})",
         "invalid length 1, expected struct SimplexParams with 2 elements"},
        // Variables.
        {section_with(R"(,"objectiveVariables":[{"variableName":"a","inputId":"i","columnIndex":0,)"
                      R"("standardDeviation":1,"enabled":null}])"),
         "invalid type: null, expected a boolean"},
        {R"({"optimiser":"S","optimiserParameters":{},"objectiveVariables":[{"inputId":"i"}]})",
         "missing field `variableName`"},
        {R"({"optimiser":"S","optimiserParameters":{},"objectiveVariables":[["a", "i"]]})",
         "invalid length 2, expected struct CalibrationObjectiveVariableAssignment with 5 elements"},
        {R"({"optimiser":"S","optimiserParameters":{},"objectiveVariables":{}})",
         "invalid type: map, expected a sequence"},
        {R"({"optimiser":"S","optimiserParameters":{},"objectiveVariables":[],"optimiserVariables":[["k", 1, 0]]})",
         "invalid length 3, expected struct CalibrationOptimiserVariableAssignment with 5 elements"},
        {R"({"optimiser":"S","optimiserParameters":{},"objectiveVariables":[],"optimiserVariables":[3]})",
         "invalid type: integer `3`, expected struct CalibrationOptimiserVariableAssignment"},
        // A bad value is reported before a missing key, whatever the order in the text.
        {R"({"objectiveVariables":[],"method":false})", "invalid type: boolean `false`, expected a string"},
    };
    // Messages are compared whole, so rewording one in the reader means changing it here too. Many
    // texts above also lack later required keys; they still report the bad value, because that
    // stops the reading before missing keys are looked for.
    for (const Case& c : cases) EXPECT_EQ(error_reading<CalibrationWorkspace>(c.text), c.message) << c.text;
}

// An absent key and an empty map mean the same to the reader, so the writer leaves the key out
// when there is nothing to say.
TEST(CalibrationSection, StateModelComponentsWrittenOnlyWhenSelected) {
    CalibrationWorkspace section;
    const std::string without = serialize_calibration_workspace(section);
    EXPECT_EQ(without.find("stateModelComponents"), std::string::npos);
    // Counting the parsed keys also catches an extra key under some other name, which the search
    // above would miss.
    EXPECT_EQ(record::parse_json(without)->size(), 7u);

    // Given as b, then a, but the map is sorted by key, so the text has a before b. A component
    // set to false is written as well; only an empty map drops the key.
    section.state_model_components = {{"b", false}, {"a", true}};
    const std::string with = serialize_calibration_workspace(section);
    EXPECT_EQ(record::parse_json(with)->size(), 8u);
    // The fragment ends with the brace that closes the section, which proves the key comes last.
    const std::string last = R"(,"stateModelComponents":{"a":true,"b":false}})";
    // Without this check a text shorter than the fragment would make the subtraction below wrap
    // around, and substr would throw instead of giving a clear failure.
    ASSERT_GE(with.size(), last.size());
    EXPECT_EQ(with.substr(with.size() - last.size()), last);
}

// JSON has no spelling for NaN or infinity, so all of them share null. The way back is therefore
// lossy: infinity returns as NaN and its sign is gone.
TEST(CalibrationSection, NonFiniteNumbersAreWrittenAsNullAndReadBackAsNaN) {
    CalibrationWorkspace section;
    section.moving_window_settings.start = std::numeric_limits<double>::infinity();
    section.optimiser_variables = {{"k", std::nan(""), -std::numeric_limits<double>::infinity(), 2.0, true}};
    const std::string text = serialize_calibration_workspace(section);
    EXPECT_NE(text.find(R"("movingWindowSettings":{"start":null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"variableName":"k","initialValue":null,"minimumValue":null,)"), std::string::npos)
        << text;
    // null is accepted here because the field is a number; for a block such as staticSettings it
    // is an error.
    const auto back = must_read<CalibrationWorkspace>(text);
    EXPECT_TRUE(std::isnan(back.moving_window_settings.start));
    EXPECT_TRUE(std::isnan(back.optimiser_variables.at(0).minimum_value));
    // The sections cannot be compared with ==, as NaN is unequal to itself. Writing once more and
    // getting the same text shows that nothing changes after the first pass.
    EXPECT_EQ(serialize_calibration_workspace(back), text);
}

// Covers combinations the fixed texts do not: control characters and non-ASCII letters in strings,
// counts up to the largest 64-bit value, and numbers from the smallest subnormal to the largest
// double. The numbers are finite, which the comparison by == inside expect_round_trip depends on.
TEST(CalibrationSection, RandomSectionsRoundTrip) {
    // The seed is fixed, so a failing round can be repeated. Adding, removing or moving a draw
    // below changes all the values drawn after it.
    Draw draw(20240611);
    for (int round = 0; round < 200; ++round) {
        CalibrationWorkspace section;
        section.method = draw.text();
        section.static_settings.calculate_confidence_information = draw.flag();
        // Draws inside braces happen from left to right. As function arguments their order would
        // be up to the compiler, and the same seed could give different sections.
        section.moving_window_settings = {draw.number(), draw.number(), draw.number(), draw.flag(),
                                          draw.text()};
        section.optimiser = draw.text();
        section.optimiser_parameters.simplex = {draw.number(), draw.count()};
        section.optimiser_parameters.shuffled_complex_evolution = {draw.number(), draw.count(), draw.count()};
        // The length is drawn once, when the loop starts, giving 0 to 3 entries; the countdown
        // avoids drawing it again in the condition.
        for (std::size_t i = draw.length(3); i > 0; --i)
            section.objective_variables.push_back(
                {draw.text(), draw.text(), draw.count(), draw.number(), draw.flag()});
        for (std::size_t i = draw.length(3); i > 0; --i)
            section.optimiser_variables.push_back(
                {draw.text(), draw.number(), draw.number(), draw.number(), draw.flag()});
        // Texts may repeat or be empty, so the map can end up with fewer entries than turns, and
        // an empty key is tried now and then.
        for (std::size_t i = draw.length(3); i > 0; --i)
            section.state_model_components[draw.text()] = draw.flag();
        expect_round_trip(section);
        // A fatal assertion inside expect_round_trip leaves only that function, so the loop has to
        // stop itself. Plain EXPECT failures do not end it.
        if (HasFatalFailure()) return;
    }
}

// A section can also arrive as a named argument of a command. It must follow the same rules there,
// with only the error text gaining a prefix.
TEST(CalibrationSection, ArgumentPathReadsLikeTheDocumentPath) {
    const auto arguments = record::parse_json(R"({"workspace":)" + section_with("") + "}");
    // The command name serves the error message; the last name picks the key of the arguments
    // object that holds the section.
    auto section = record::read_argument<CalibrationWorkspace>(*arguments, "cal_load_workspace", "workspace");
    ASSERT_TRUE(section) << section.error();
    EXPECT_EQ(*section, CalibrationWorkspace{});
    auto failed = record::read_argument<CalibrationWorkspace>(*record::parse_json(R"({"workspace":[]})"),
                                                              "cal_load_workspace", "workspace");
    ASSERT_FALSE(failed);
    // The part after the second colon is the very message that the text [] gives in
    // ReadingFailures, so a change to one needs a change to the other.
    EXPECT_EQ(failed.error(),
              "invalid args `workspace` for command `cal_load_workspace`: invalid length 3, expected struct "
              "CalibrationWorkspace with 8 elements");
}

}  // namespace
}  // namespace arborix::workspace::test
