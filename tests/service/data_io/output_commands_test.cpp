// The output definition commands through the command table: decoding, the
// order of their checks, and what each leaves in the window's outputs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_test_support.hpp"

namespace arborix::data_io {
namespace output_commands_test {

using command::Json;

// One command of a case: its name, its arguments, and the error text it must
// answer (none: it must succeed).
struct Step {
    // The view owns no characters: it points at literals or at `add`, both alive for the whole
    // run. A temporary string put here would leave it dangling.
    std::string_view command;
    // JSON text sent exactly as written, so a step can also pass a wrong type, a null or an object
    // with a key left out.
    std::string arguments;
    // The default lets a two-part initialiser mean "must succeed". When set, the whole text is
    // compared, not just its beginning.
    std::optional<std::string> error = std::nullopt;
};

// A case runs its steps in a fresh window, then reads `pointer` of a view of
// the window's outputs (outputs_view) and compares it with `expected`.
struct OutputCase {
    std::string_view name;
    std::vector<Step> steps;
    // A JSON pointer such as "/outputs/0/type", the type of the first output. The lookup throws
    // when the path does not exist, so a mistyped pointer fails the case instead of matching null.
    std::string pointer;
    // JSON text too, parsed before the comparison. A string therefore carries its own quotes
    // inside the raw literal, as in R"("Simulation")", and spacing does not matter.
    std::string expected;
};

// Defined at namespace scope above the table, because the steps keep only a view of it.
const std::string add = "dataio_add_output";

// The default id is the one the first added output gets in a fresh window. Doubled braces are
// fmt's escape for a single one: type_args("Sensitivity") gives
// {"outputId":"output-1","outputType":"Sensitivity"}. Nothing is escaped, so a quote inside an
// argument would break the JSON.
std::string type_args(std::string_view type, std::string_view id = "output-1") {
    return fmt::format(R"({{"outputId":"{}","outputType":"{}"}})", id, type);
}
// `value` goes in without quotes and must itself be JSON: true stays a boolean, 44 a number, and a
// string brings its own quotes, as R"("Tab")" does. This is how the delimiter case sends a number
// where a string is required.
std::string setting_args(std::string_view setting, std::string_view value) {
    return fmt::format(R"({{"outputId":"output-1","setting":"{}","value":{}}})", setting, value);
}

// The "calibration" entry of outputs_view for an output whose calibration has just been reset:
// flags off and no components. The last key is derived by the view, so this text is not what a
// command answers.
const std::string fresh_calibration =
    R"({"movingWindowCalibrationSettings":{"entirePeriodStateEnabled":false,"perWindowStateEnabled":false,)"
    R"("perWindowEvaluationsEnabled":false,"confidenceInformationEnabled":false},)"
    R"("staticCalibrationSettings":{"bestFitStateEnabled":false,"confidenceInformationEnabled":false},)"
    R"("stateModelComponents":{},)"
    R"("confidence":[false,false]})";

// Each case starts by adding an output, since a fresh window has none. Refused steps may stand
// between accepted ones; later steps then run on the state the refusal left. In the first case two
// adds give output-1 and output-2, the second is deleted, and the next add gives output-3: the
// number is not reused, and the default name follows it.
const std::vector<OutputCase>& output_cases() {
    static const std::vector<OutputCase> cases = {
        {"DeletedIdsAreNotGivenOutAgain",
         {{add, "{}"}, {add, "{}"}, {"dataio_delete_output", R"({"outputId":"output-2"})"}, {add, "{}"}},
         "/ids",
         R"([["output-1","Output 1"],["output-3","Output 3"]])"},
        {"LowerCaseTypeRefusedAndTypeKept",
         {{add, "{}"},
          {"dataio_update_output_type", type_args("simulation"), "Unknown output type"},
          {"dataio_update_output_type", type_args("simulation", "output-9"), "Output not found: output-9"}},
         "/outputs/0/type",
         R"("Simulation")"},
        {"SimulationAgainKeepsColumnsAndInterval",
         {{add, "{}"},
          {"dataio_toggle_output_column", R"({"outputId":"output-1","columnName":"a","selected":true})"},
          {"dataio_update_output_interval", R"({"outputId":"output-1","interval":5})"},
          {"dataio_update_output_type", type_args("Simulation")}},
         "/outputs/0/selectedColumns",
         R"({"a":true})"},
        {"SensitivityAndBackClearsSimulationBlock",
         {{add, "{}"},
          {"dataio_toggle_output_column", R"({"outputId":"output-1","columnName":"a","selected":true})"},
          {"dataio_update_output_interval", R"({"outputId":"output-1","interval":5})"},
          {"dataio_update_output_type", type_args("Sensitivity")},
          {"dataio_update_output_type", type_args("Simulation")}},
         "/outputs/0/outputInterval",
         "0.0"},
        {"CalibrationTwiceClearsTheCalibrationBlock",
         {{add, "{}"},
          {"dataio_update_output_type", type_args("Calibration")},
          {"dataio_update_output_moving_window_setting", setting_args("perWindowStateEnabled", "true")},
          {"dataio_update_output_static_calibration_setting", setting_args("bestFitStateEnabled", "true")},
          {"dataio_update_output_state_model_component",
           R"({"outputId":"output-1","componentName":"leaf","selected":true})"},
          {"dataio_update_output_type", type_args("Calibration")}},
         "/outputs/0/calibration",
         fresh_calibration},
        {"IntervalNeedsASimulationOutput",
         {{add, "{}"},
          {"dataio_update_output_type", type_args("Calibration")},
          {"dataio_update_output_interval", R"({"outputId":"output-1","interval":2.5})",
           "Output is not a Simulation output"},
          {"dataio_toggle_output_column", R"({"outputId":"output-1","columnName":"a","selected":true})",
           "Output is not a Simulation output"}},
         "/outputs/0/outputInterval",
         "null"},
        {"IntervalTakesAnyNumber",
         {{add, "{}"},
          {"dataio_update_output_interval", R"({"outputId":"output-1","interval":0})"},
          {"dataio_update_output_interval", R"({"outputId":"output-1","interval":-3.5})"},
          {"dataio_update_output_interval", R"({"outputId":"output-1","interval":7})"},
          // A number only: null is no interval the user gave.
          {"dataio_update_output_interval", R"({"outputId":"output-1","interval":null})",
           "invalid args `interval` for command `dataio_update_output_interval`: invalid type: null, expected f64"}},
         "/outputs/0/outputInterval",
         "7.0"},
        {"DeselectingAnUnknownColumnAddsIt",
         {{add, "{}"},
          {"dataio_toggle_output_column", R"({"outputId":"output-1","columnName":"b","selected":false})"}},
         "/outputs/0/selectedColumns",
         R"({"b":false})"},
        {"DelimiterMustBeAString",
         {{add, "{}"},
          {"dataio_update_output_format_setting", setting_args("delimiter", "44"),
           "Delimiter must be a string"},
          {"dataio_update_output_format_setting", setting_args("Delimiter", R"("Tab")"),
           "Unknown output format setting: Delimiter"},
          {"dataio_update_output_format_setting", setting_args("delimiter", R"("no such delimiter")")}},
         "/outputs/0/formatSettings/delimiter",
         R"("no such delimiter")"},
        {"TypeIsCheckedBeforeTheSettingName",
         {{add, "{}"},
          {"dataio_update_output_type", type_args("Uncertainty")},
          {"dataio_update_output_local_analysis_setting", setting_args("noSuchSetting", "true"),
           "Output is not a Sensitivity output"},
          {"dataio_update_output_morris_screening_setting", setting_args("rankingEnabled", "false"),
           "Output is not a Sensitivity output"},
          {"dataio_update_output_extended_fast_setting", setting_args("effectsEnabled", "false"),
           "Output is not a Sensitivity output"},
          {"dataio_update_output_moving_window_setting", setting_args("noSuchSetting", "true"),
           "Output is not a Calibration output"},
          {"dataio_update_output_type", type_args("Sensitivity")},
          {"dataio_update_output_local_analysis_setting", setting_args("noSuchSetting", "true"),
           "Unknown local analysis setting: noSuchSetting"},
          {"dataio_update_output_morris_screening_setting", setting_args("RankingEnabled", "true"),
           "Unknown Morris screening setting: RankingEnabled"},
          {"dataio_update_output_extended_fast_setting", setting_args("samplesEnabled", "true")}},
         "/outputs/0/extendedFASTSettings",
         R"({"effectsEnabled":true,"samplesEnabled":true})"},
        {"MovingWindowConfidenceLeavesTheStaticFlag",
         {{add, "{}"},
          {"dataio_update_output_type", type_args("Calibration")},
          {"dataio_update_output_moving_window_setting",
           setting_args("confidenceInformationEnabled", "true")},
          {"dataio_update_output_static_calibration_setting", setting_args("noSuch", "true"),
           "Unknown static calibration setting: noSuch"},
          {"dataio_update_output_moving_window_setting", setting_args("noSuch", "true"),
           "Unknown moving window setting: noSuch"}},
         "/outputs/0/calibration/confidence",
         "[true,false]"},
        {"EnabledAcceptsOnlyBooleans",
         {{add, "{}"},
          {"dataio_set_output_enabled", R"({"outputId":"output-1","enabled":1})",
           "invalid args `enabled` for command `dataio_set_output_enabled`: invalid type: integer `1`, expected a boolean"},
          {"dataio_set_output_enabled", R"({"outputId":"output-1"})",
           "invalid args `enabled` for command `dataio_set_output_enabled`: command dataio_set_output_enabled missing required key enabled"}},
         "/outputs/0/enabled",
         "true"},
        {"NameAndPathStoredUnchanged",
         {{add, "{}"},
          {"dataio_update_output_name", R"({"outputId":"output-1","name":""})"},
          {"dataio_update_output_file_path", R"({"outputId":"output-1","filePath":" out/a b.csv "})"},
          {"dataio_set_output_enabled", R"({"outputId":"output-1","enabled":false})"}},
         "/outputs/0/summary",
         R"(["", " out/a b.csv ", false])"},
    };
    return cases;
}

// The window's outputs under "outputs", each with the derived entries
// "calibration" (its calibration keys, and "confidence": the moving-window and
// static confidence flags), "summary" (name, file path, enabled) and
// "outputInterval" null when absent; under "ids" the [id, name] pairs.
Json outputs_view(const Json& outputs) {
    // Works on a copy, so the untouched answer can still be printed when a comparison fails.
    Json view = outputs;
    Json ids = Json::array();
    // By reference, because the derived entries are written into the view itself.
    for (auto& output : view) {
        ids.push_back(Json::array({output["id"], output["name"]}));
        Json calibration = Json::object();
        // These keys lie directly in the output's object. Absent ones are skipped, so an output
        // without calibration ends up with an empty object.
        for (const char* key :
             {"movingWindowCalibrationSettings", "staticCalibrationSettings", "stateModelComponents"})
            if (output.contains(key)) calibration[key] = output[key];
        // Without this check, operator[] would create the missing blocks and an output without
        // calibration would no longer show {}. If only some of the three keys are present, a
        // missing flag shows as null instead of a boolean.
        if (!calibration.empty()) {
            // Moving window first, static second: [true,false] means that only the moving-window
            // flag is set.
            calibration["confidence"] =
                Json::array({calibration["movingWindowCalibrationSettings"]["confidenceInformationEnabled"],
                             calibration["staticCalibrationSettings"]["confidenceInformationEnabled"]});
        }
        output["calibration"] = calibration;
        // Gathers three fields so that one pointer can compare them together.
        output["summary"] = Json::array({output["name"], output["filePath"], output["enabled"]});
        // Makes absence testable: a pointer to a missing key would throw, while a case can expect
        // null.
        if (!output.contains("outputInterval")) output["outputInterval"] = nullptr;
    }
    return Json{{"outputs", view}, {"ids", ids}};
}

// Holds no state of its own; the harness is created inside the test body, so cases cannot affect
// each other.
class OutputCommandCases : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputCommandCases, LeavesTheExpectedOutputs) {
    const OutputCase& c = GetParam();
    test::CommandHarness harness;
    for (const Step& step : c.steps) {
        // Taken anew before each step, because the steps before it may have changed the state.
        // Only a refused step compares against it.
        const auto before = harness.manager->get_window_state("main").value();
        const auto answer = harness.invoke(step.command, step.arguments);
        if (step.error) {
            // Fatal, so error() is read only once the step is known to have failed, and no later
            // step runs on an unexpected state.
            ASSERT_FALSE(answer) << step.command << " " << step.arguments;
            EXPECT_EQ(answer.error(), *step.error) << step.command << " " << step.arguments;
            // Compares the state of the whole window, so a refused command may not touch another
            // output or setting either.
            EXPECT_EQ(harness.manager->get_window_state("main").value(), before)
                << "a failure changed the state";
        } else {
            // The message is evaluated only when the assertion fails, so error() is not read from
            // a successful answer.
            ASSERT_TRUE(answer) << step.command << " " << step.arguments << ": " << answer.error();
        }
    }
    // Read back through a command instead of the manager, so the written JSON form is under test
    // as well.
    const Json outputs = harness.call("dataio_get_outputs");
    const Json view = outputs_view(outputs);
    // Compares JSON values, not text: key order is irrelevant and 7 would equal 7.0.
    EXPECT_EQ(view.at(Json::json_pointer(c.pointer)), test::CommandHarness::json(c.expected))
        << outputs.dump();
}

// The case name becomes part of the test's name. GoogleTest requires such names to be unique and
// made of letters, digits or underscores, so a new case must not use spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(EdgeCases, OutputCommandCases, ::testing::ValuesIn(output_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputCommands, NewOutputAnswersTheDefaults) {
    test::CommandHarness harness;
    const Json first = harness.call("dataio_add_output");
    // The last piece uses the delimiter j because "Comma (,)" contains a parenthesis followed by a
    // quote, which would end a plain raw string. Objects must match key for key, so the missing
    // keys count too: a new output shows neither selected columns nor calibration blocks.
    const Json expected = test::CommandHarness::json(
        R"({"id":"output-1","name":"Output 1","type":"Simulation","filePath":"","outputInterval":0.0,)"
        R"("localAnalysisSettings":{"simulationsEnabled":false,"absoluteEnabled":true,"relativeEnabled":true,)"
        R"("rankingEnabled":false,"identifiabilityEnabled":false},)"
        R"("morrisScreeningSettings":{"samplesEnabled":false,"rankingEnabled":true,"effectEnabled":true},)"
        R"("extendedFASTSettings":{"effectsEnabled":true,"samplesEnabled":false},)"
        R"("uncertaintySettings":{"summaryOutput":true,"targetComponentUncertaintyOutput":true},)"
        R"j("formatSettings":{"delimiter":"Comma (,)"},"enabled":true})j");
    EXPECT_EQ(first, expected);
    // Reading the output by id must give the same record that adding it answered.
    EXPECT_EQ(harness.call("dataio_get_output", R"({"outputId":"output-1"})"), expected);
    EXPECT_EQ(harness.call("dataio_add_output")["id"], "output-2");
}

TEST(OutputCommands, WindowWithoutStateReadsAsEmpty) {
    test::CommandHarness harness;
    // The third argument names the window. Nothing has run in this one yet, and reading it gives
    // an empty array, not an error.
    EXPECT_EQ(harness.call("dataio_get_outputs", "{}", "document-x"), Json::array());
    // A window without state gives the same error as a missing output.
    EXPECT_EQ(harness.fail("dataio_get_output", R"({"outputId":"output-1"})", "document-x"),
              "Output not found: output-1");
    // The id is repeated in the error exactly as sent, capital letter included.
    EXPECT_EQ(harness.fail("dataio_delete_output", R"({"outputId":"Output-1"})", "document-x"),
              "Output not found: Output-1");
    // Windows are kept apart.
    harness.call("dataio_add_output", "{}", "document-y");
    // Asked again now that another window holds an output, which must not show up here.
    EXPECT_EQ(harness.call("dataio_get_outputs", "{}", "document-x"), Json::array());
}

}  // namespace
}  // namespace arborix::data_io
