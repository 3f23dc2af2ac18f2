// Writing records: declared key order, main keys, nulls, omit rules, number
// and string texts, unions, embedded records and the indented layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service/record/json_writer.hpp"
#include "record_test_support.hpp"
#include "test_records.hpp"

namespace arborix::record::test {
namespace record_write_test {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(RecordWrite, KeysInDeclaredOrderUnderTheirMainTextWithNulls) {
    // The input leans on the reader's leniency. Its keys are out of order, "solverParameters" is
    // an alias, and [[1]] is positional twice over: the inner list is Euler with stepSize 1, and
    // Bdf, having no second entry, takes its defaults.
    const auto section = must_read<SimulationWorkspace>(
        R"({"solverParameters": [[1]], "solver": "Euler", "simulationTill": 10, "simulationFrom": 0,
            "inputVariableAssignments": {"u": {"inputId": "input-1", "variableName": "u"}},
            "userDerivedInitialValues": {}, "userParameterValues": {"b": 2.5, "a": 1}})");
    // Everything left out of the input appears at its default, with null for absent optionals such
    // as columnIndex. The user values come out as a, b because std::map sorts them, and the
    // integers 0 and 10 gain ".0" because their members are floating point.
    EXPECT_EQ(write_json(section),
              R"({"userParameterValues":{"a":1.0,"b":2.5},"userDerivedInitialValues":{},)"
              R"("userImplicitInitialValues":{},"userGeometryInitialValues":{},)"
              R"("inputVariableAssignments":{"u":{"inputId":"input-1","columnIndex":null,"variableName":"u",)"
              R"("interpolation":"linear"}},"simulationFrom":0.0,"simulationTill":10.0,)"
              R"("timeSettings":{"zeroTimestamp":null,"timezone":"UTC"},)"
              R"("locationSettings":{"latitude":null,"longitude":null,"altitude":null},"solver":"Euler",)"
              R"("solverSettings":{"Euler":{"stepSize":1.0},"Bdf":{"rtol":1e-6,"atol":1e-10}}})");

    // Three column keys are given by their aliases here, and the output must carry the main keys
    // ending in "Index".
    const auto time_settings = must_read<TimeSettings>(
        R"({"independentVariableColumn": 0, "dateColumnEnabled": true, "dateColumn": 1, "dateFormat": "%Y",
            "timeColumnEnabled": false, "timeColumn": 2, "timeFormat": "%H", "decimalTime": 5,
            "decimalTimeUnit": "days"})");
    EXPECT_EQ(write_json(time_settings),
              R"({"independentVariableColumnIndex":0,"dateColumnEnabled":true,"dateColumnIndex":1,)"
              R"("dateFormat":"%Y","timeColumnEnabled":false,"timeColumnIndex":2,"timeFormat":"%H",)"
              R"("decimalTime":5.0,"decimalTimeUnit":"days"})");
}

TEST(RecordWrite, FloatsInShortestFormAndNonFiniteAsNull) {
    // The pairs pin down where the writer uses an exponent: 2.5e-5 is spelled out as 0.000025 and
    // 100 as 100.0, while 1e-7 and 1e16 keep theirs.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},  {100.0, "100.0"}, {1e16, "1e16"},       {1e-7, "1e-7"},
        {0.1, "0.1"},  {-0.0, "-0.0"},   {2.5e-5, "0.000025"}, {1e300, "1e300"},
        {nan, "null"}, {inf, "null"},    {-inf, "null"},
    };
    for (const auto& [value, text] : cases) {
        // EulerParams serves as a wrapper around one double. It has no null_as_nan(), which shows
        // that writing null for a non-finite number does not depend on that rule.
        EXPECT_EQ(write_json(EulerParams{value}), std::string(R"({"stepSize":)") + text + "}") << text;
    }
    CameraState camera;
    // The float 0.1f must be shortened as a float. Widened to double first, it would come out as
    // 0.10000000149011612.
    camera.position = {0.1f, std::numeric_limits<float>::quiet_NaN(), 16777216.0f};
    EXPECT_EQ(write_json(camera), R"({"position":[0.1,null,16777216.0],"target":[0.0,0.0,0.75]})");

    LightSimulationSettings light;
    // 2^64 - 1 fits neither a signed 64-bit integer nor a double exactly, so a detour through
    // either would change the digits.
    light.random_seed = 18446744073709551615ull;
    light.gpu_preference = "";
    EXPECT_EQ(write_json(light),
              R"({"solver":"gpu","cpuFallback":true,"gpuPreference":"",)"
              R"("randomSeed":18446744073709551615,"globalRayCount":50000,"updateInterval":0.1})");
    SimulationTimeSettings clock;
    clock.zero_timestamp = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(write_json(clock), R"({"zeroTimestamp":-9223372036854775808,"timezone":"UTC"})");
}

TEST(RecordWrite, TextsWithJsonEscapes) {
    OutputFormatSettings format{std::string("q\"b\\s/n\nt\tc\x01\x1f\x7f\xC3\xA9\xF0\x9F\x8C\xB1")};
    EXPECT_EQ(write_json(format),
              "{\"delimiter\":\"q\\\"b\\\\s/n\\nt\\tc\\u0001\\u001f\x7f\xC3\xA9\xF0\x9F\x8C\xB1\"}");
    // Bytes that are not UTF-8 never reach the output: they become U+FFFD.
    EXPECT_EQ(write_json(OutputFormatSettings{"a\xFF"
                                              "b"}),
              "{\"delimiter\":\"a\xEF\xBF\xBD"
              "b\"}");
    // The explicit length is needed, since a string built from the bare literal would end at the
    // NUL and be empty.
    EXPECT_EQ(write_json(OutputFormatSettings{std::string("\0", 1)}), R"({"delimiter":"\u0000"})");
}

// The length worked out beforehand is the length the writer writes.
TEST(RecordWrite, StringLengthIsTheWrittenLength) {
    for (std::string_view text : {std::string_view(""), std::string_view("plain"),
                                  std::string_view("q\"b\\s/n\nt\tc\b\f\r\x01\x1f\x7f\xC3\xA9"),
                                  std::string_view("\0\0", 2)}) {
        std::string written;
        // Appends to an empty string, so written.size() is the length of this one text.
        append_json_string(written, text);
        EXPECT_EQ(json_string_length(text), written.size()) << text;
    }
}

TEST(RecordWrite, OmitRulesLeaveOutEmptyAndAbsentValues) {
    CalibrationWorkspace calibration;
    calibration.optimiser = "Simplex";
    // The empty objectiveVariables is written as [] while the empty stateModelComponents is left
    // out, because only the latter has omit_when_empty().
    EXPECT_EQ(
        write_json(calibration),
        R"({"method":"Static calibration","movingWindowSettings":{"start":0.0,"period":0.0,"windowSize":0.0,)"
        R"("calculateConfidenceInformation":false,"optimiserVariableInitialisation":"bestValues"},)"
        R"("optimiser":"Simplex","objectiveVariables":[]})");
    calibration.state_model_components["leaf"] = true;
    // Compares just the tail of the text, from objectiveVariables on, as the earlier keys are
    // checked above.
    EXPECT_EQ(write_json(calibration).substr(write_json(calibration).find("\"objectiveVariables\"")),
              R"("objectiveVariables":[],"stateModelComponents":{"leaf":true}})");

    InputConfig input{"input-1", std::nullopt, std::nullopt, {"s", "m"}, std::nullopt};
    // Both filePath and fileName are none, yet one is written as null and the other is left out:
    // the omit rule belongs to the field, not to the type.
    EXPECT_EQ(write_json(input), R"({"id":"input-1","filePath":null,"columnUnits":["s","m"]})");
    input.file_name = "data.csv";
    // The rows differ in length, and the NaN becomes a null inside its row.
    input.parsed_columns = std::vector<std::vector<double>>{{0.0, 1.5}, {nan}};
    EXPECT_EQ(write_json(input),
              R"({"id":"input-1","filePath":null,"fileName":"data.csv","columnUnits":["s","m"],)"
              R"("parsedColumns":[[0.0,1.5],[null]]})");
}

TEST(RecordWrite, UnionsAndEmbeddedRecords) {
    SceneObject object;
    object.shape = Cuboid{};
    object.parent_path = "crop";
    // An alternative without contents is written as its bare name, and the two below, which carry
    // a payload, as an object with that name as its single key.
    EXPECT_EQ(write_json(object),
              R"({"active":true,"shape":"cuboid","parentPath":"crop","color":[0.35,0.65,0.25]})");
    object.shape = MeshShape{{{0.0f, 1.0f, 0.5f}}, {0, 0, 0}};
    EXPECT_EQ(write_json(object.shape), R"({"mesh":{"vertices":[[0.0,1.0,0.5]],"indices":[0,0,0]}})");
    object.shape = CustomShape{"input-3"};
    EXPECT_EQ(write_json(object.shape), R"({"custom":{"inputId":"input-3"}})");

    EnvironmentalLightDriver driver =
        DataIoDriver{{"weather", 2, InterpolationMethod::HoldLast, std::nullopt}};
    // This union puts its tag inside the object, ahead of the alternative's own keys. The unset
    // quantity leaves no key behind.
    EXPECT_EQ(write_json(driver),
              R"({"mode":"dataIo","binding":{"inputId":"weather","columnIndex":2,)"
              R"("interpolation":"holdLast"},"solarPositionProfile":"solarPositionSpaV1"})");
    EXPECT_EQ(write_json(EnvironmentalLightDriver{DisabledDriver{}}), R"({"mode":"disabled"})");
    std::get<DataIoDriver>(driver).binding.quantity = RadiationQuantity::GlobalPpfd;
    // The closing brace in the searched text makes sure that quantity is the last key of the
    // binding.
    EXPECT_NE(write_json(driver).find(R"("interpolation":"holdLast","quantity":"globalPpfd"})"),
              std::string::npos);

    // Both blocks are embedded, so their keys stand between id and formatSettings with no object
    // around them. The empty selectedColumns is omitted, but outputInterval is still written.
    OutputConfig output{"o", OutputSimulationConfig{}, OutputCalibrationConfig{}, {","}, true};
    EXPECT_EQ(
        write_json(output),
        R"({"id":"o","outputInterval":0.0,"movingWindowCalibrationSettings":{"entirePeriodStateEnabled":false,)"
        R"("perWindowStateEnabled":false,"perWindowEvaluationsEnabled":false,)"
        R"("confidenceInformationEnabled":false},"stateModelComponents":{},"formatSettings":{"delimiter":","},)"
        R"("enabled":true})");
    output.simulation_config->selected_columns["x"] = true;
    output.simulation_config->output_interval = nan;
    output.calibration_config.reset();
    EXPECT_EQ(write_json(output), R"({"id":"o","selectedColumns":{"x":true},"outputInterval":null,)"
                                  R"("formatSettings":{"delimiter":","},"enabled":true})");
    // Written and read back, the non-finite interval stays with its block.
    const auto again = must_read<OutputConfig>(write_json(output));
    ASSERT_TRUE(again.simulation_config);
    EXPECT_TRUE(std::isnan(again.simulation_config->output_interval));
    // An absent block writes no keys, and no keys read as a block at its defaults.
    EXPECT_EQ(again.calibration_config, OutputCalibrationConfig{});
}

TEST(RecordWrite, IndentedLayoutAndValuesInByteOrder) {
    InputConfig input{"i", "p", std::nullopt, {}, std::vector<std::vector<double>>{{1.0, 2.0}}};
    EXPECT_EQ(write_json(input, JsonLayout::Indented),
              "{\n  \"id\": \"i\",\n  \"filePath\": \"p\",\n  \"columnUnits\": [],\n  \"parsedColumns\": [\n"
              "    [\n      1.0,\n      2.0\n    ]\n  ]\n}");
    // Through a JSON value, keys come out in byte order.
    const Json value = to_json_value(SimulationTimeSettings{12, "UTC"});
    // A JSON value keeps its keys in a sorted map, so the declared order of zeroTimestamp and
    // timezone is lost on this route.
    EXPECT_EQ(json_text(value), R"({"timezone":"UTC","zeroTimestamp":12})");
    // Byte order places "C" (0x43) before "a" (0x61). An empty object stays on one line even in
    // the indented layout.
    EXPECT_EQ(json_text(Json::parse(R"({"b": [1, 2.0, -3, null], "a": {}, "C": "x"})"), JsonLayout::Indented),
              "{\n  \"C\": \"x\",\n  \"a\": {},\n  \"b\": [\n    1,\n    2.0,\n    -3,\n    null\n  ]\n}");
    EXPECT_EQ(json_text(Json::parse("[]")), "[]");
}

}  // namespace
}  // namespace arborix::record::test
