// Reading records: forms, defaults, kinds and every failure message, each on
// a small record shaped like the real one it applies to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record_test_support.hpp"
#include "test_records.hpp"

// A record owned by another module, declared here through the trait.
namespace elsewhere {
// The two members differ on purpose in the record below: x has to be given, y may be left out. The
// equality operator is there for the comparisons in the tests.
struct Point2 {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point2&) const = default;
};
enum class Side { Left, Right };
}  // namespace elsewhere

// The specialization must come before the first use of the trait for this type, because a template
// may not be specialized after it has been instantiated.
template <>
struct arborix::record::JsonFormat<elsewhere::Point2> {
    // The description is a function-local static: it is built on the first call and then lives
    // until the program ends, so callers may keep the reference.
    static const Record<elsewhere::Point2>& get() {
        static const Record<elsewhere::Point2> record{
            "Point2", {field("x", &elsewhere::Point2::x), field("y", &elsewhere::Point2::y).defaulted()}};
        return record;
    }
};
template <>
struct arborix::record::JsonFormat<elsewhere::Side> {
    static const Enumeration<elsewhere::Side>& get() {
        // Each pair ties a text to an enumerator and serves both directions: "right" is read as
        // Side::Right and written back from it.
        static const Enumeration<elsewhere::Side> format{
            "Side", {{"left", elsewhere::Side::Left}, {"right", elsewhere::Side::Right}}};
        return format;
    }
};

namespace arborix::record::test {
namespace record_read_test {

// One row of a message table: a JSON text and the outcome expected when it is read as the type
// under test.
struct Case {
    const char* json;
    const char* message;  // "(read)" for a read that succeeds
};

// T has to be named by the caller, since the rows don't carry it. A mismatch doesn't stop the
// loop, and the trace shows the text of the failing row.
template <class T>
void expect_messages(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_reading<T>(c.json), c.message);
    }
}

// Holds the keys that have no default and nothing else; inside solverSettings, Bdf is left out
// too. It must begin with the opening brace, because several tests insert further members at
// position 1, straight after it.
constexpr const char* minimal_section =
    R"({"userParameterValues": {}, "userDerivedInitialValues": {}, "inputVariableAssignments": {},
        "simulationFrom": 0, "simulationTill": 10, "solver": "AnySolver",
        "solverSettings": {"Euler": {"stepSize": 1}}})";

TEST(RecordRead, ObjectFormTakesDefaultsForMissingKeysOnly) {
    // With the four optional groups and Bdf missing, the checks below compare their fields with
    // the declared defaults, while the values that were given must come through unchanged.
    const auto section = must_read<SimulationWorkspace>(minimal_section);
    EXPECT_TRUE(section.user_implicit_initial_values.empty());
    EXPECT_TRUE(section.user_geometry_initial_values.empty());
    EXPECT_EQ(section.simulation_till, 10.0);
    EXPECT_EQ(section.solver, "AnySolver");
    EXPECT_EQ(section.time_settings, SimulationTimeSettings{});
    EXPECT_EQ(section.time_settings.timezone, "UTC");
    EXPECT_FALSE(section.location_settings.latitude || section.location_settings.longitude ||
                 section.location_settings.altitude);
    // The default belongs to the Bdf record as a whole. A Bdf that is present but incomplete is
    // not topped up from it: a later row with rtol alone fails for want of atol.
    EXPECT_EQ(section.solver_settings.bdf.rtol, 1e-6);
    EXPECT_EQ(section.solver_settings.bdf.atol, 1e-10);
    EXPECT_EQ(section.solver_settings.euler.step_size, 1.0);

    // Two orders are at work. Values are read in the byte order of their keys, and the first bad
    // one ends the reading; after that the missing keys are looked for, in declared order. So
    // simulationFrom fails before userParameterValues, as "s" sorts before "u", although the
    // record declares them the other way round.
    expect_messages<SimulationWorkspace>({
        {"{}", "missing field `userParameterValues`"},
        // Two required keys missing: the first in declared order is named.
        {R"({"userDerivedInitialValues": {}})", "missing field `userParameterValues`"},
        // A bad value is reported before any missing key.
        {R"({"simulationTill": "ten"})", "invalid type: string \"ten\", expected f64"},
        // Of two bad values, the one whose key comes first in byte order.
        {R"({"userParameterValues": 1, "simulationFrom": "a"})", "invalid type: string \"a\", expected f64"},
        // null is not absence for a defaulted key.
        {R"({"timeSettings": null})", "invalid type: null, expected struct SimulationTimeSettings"},
        {R"({"locationSettings": null})", "invalid type: null, expected struct SimulationLocationSettings"},
        {R"({"userImplicitInitialValues": null})", "invalid type: null, expected a map"},
        {R"({"userParameterValues": [1]})", "invalid type: sequence, expected a map"},
        {R"({"userParameterValues": {"a": "1"}})", "invalid type: string \"1\", expected f64"},
        {R"({"userGeometryInitialValues": {"crop/leaf": {"length": true}}})",
         "invalid type: boolean `true`, expected f64"},
        {"null", "invalid type: null, expected struct SimulationWorkspace"},
        {"\"section\"", "invalid type: string \"section\", expected struct SimulationWorkspace"},
        {"12", "invalid type: integer `12`, expected struct SimulationWorkspace"},
        {"-1.5", "invalid type: floating point `-1.5`, expected struct SimulationWorkspace"},
        {"true", "invalid type: boolean `true`, expected struct SimulationWorkspace"},
    });
}

// Skipping unknown keys is this record's choice; other records below refuse them.
TEST(RecordRead, KeysAreMatchedExactlyAndUnknownOnesSkipped) {
    std::string text = minimal_section;
    // The inserted members hold mixed kinds and a name close to a real one, solver2. Equality with
    // the plain section shows that they neither fail nor leak into a field.
    text.insert(1, R"("unknown": {"deep": [1, "bad", null]}, "solver2": 5, )");
    EXPECT_EQ(must_read<SimulationWorkspace>(text), must_read<SimulationWorkspace>(minimal_section));

    std::string capital = minimal_section;
    // 14 is the length of "solverSettings". With a capital letter the key is merely unknown and
    // gets skipped, so what is reported is the required key that is now absent.
    capital.replace(capital.find("solverSettings"), 14, "SolverSettings");
    EXPECT_EQ(error_reading<SimulationWorkspace>(capital), "missing field `solverSettings`");

    // Upper-case letters sort before lower-case ones.
    expect_messages<SolverParameters>({
        {R"({"Euler": 1, "Bdf": 1})", "invalid type: integer `1`, expected struct BdfParams"},
        {R"({"Euler": {"stepSize": 1}, "Bdf": {"rtol": 1}})", "missing field `atol`"},
        {R"({"Bdf": {"rtol": 1, "atol": 2}})", "missing field `Euler`"},
        {R"({"Euler": [2], "Bdf": [1, 2]})", "(read)"},
    });
}

// An alias is a second name for one field, not a second field, and messages use the main name.
TEST(RecordRead, AnAliasFillsItsFieldAndBothTogetherFail) {
    std::string aliased = minimal_section;
    // Changes the name of the key and leaves its value alone, so both texts must give equal
    // records.
    aliased.replace(aliased.find("solverSettings"), 14, "solverParameters");
    EXPECT_EQ(must_read<SimulationWorkspace>(aliased), must_read<SimulationWorkspace>(minimal_section));

    std::string both = minimal_section;
    // "solverParameters" sorts before "solverSettings", so the alias fills the field first and the
    // main key then finds it taken. The text order of the two plays no part.
    both.insert(1, R"("solverParameters": {"Euler": {"stepSize": 1}}, )");
    EXPECT_EQ(error_reading<SimulationWorkspace>(both), "duplicate field `solverSettings`");
    // The alias sorts first: its own failure is reported rather than the duplicate.
    std::string bad_alias = minimal_section;
    bad_alias.insert(1, R"("solverParameters": 5, )");
    EXPECT_EQ(error_reading<SimulationWorkspace>(bad_alias),
              "invalid type: integer `5`, expected struct SolverParameters");

    // The two texts differ in three keys, the column indices, written once under their main names
    // and once under their aliases. Comparing whole records would show an alias that filled the
    // wrong field.
    const auto main_keys = must_read<TimeSettings>(
        R"({"independentVariableColumnIndex": 0, "dateColumnEnabled": true, "dateColumnIndex": 1,
            "dateFormat": "%Y", "timeColumnEnabled": false, "timeColumnIndex": 2, "timeFormat": "%H",
            "decimalTime": 5, "decimalTimeUnit": "days"})");
    const auto aliases = must_read<TimeSettings>(
        R"({"independentVariableColumn": 0, "dateColumnEnabled": true, "dateColumn": 1,
            "dateFormat": "%Y", "timeColumnEnabled": false, "timeColumn": 2, "timeFormat": "%H",
            "decimalTime": 5, "decimalTimeUnit": "days"})");
    EXPECT_EQ(main_keys, aliases);
    // The text says 5, an integer, and the field takes it as a floating point number.
    EXPECT_EQ(aliases.decimal_time, 5.0);
    // The duplicate is reported although other required keys are missing as well, since those are
    // looked for after the keys present. In the array form the eight elements stop at index 8, the
    // unit, which has no default.
    expect_messages<TimeSettings>({
        {R"({"timeColumn": 1, "timeColumnIndex": 1})", "duplicate field `timeColumnIndex`"},
        {R"({"dateColumnIndex": 1.0})", "invalid type: floating point `1.0`, expected usize"},
        {R"({"timeColumnIndex": -1})", "invalid value: integer `-1`, expected usize"},
        {R"([0, true, 1, "%Y", false, 2, "%H", 5.5])",
         "invalid length 8, expected struct TimeSettings with 9 elements"},
        {R"([0, true, 1, "%Y", false, 2, "%H", 5.5, "s"])", "(read)"},
    });
}

TEST(RecordRead, LastOfARepeatedKeyInTheTextIsRead) {
    // A Json object holds a key once, so the repeat is settled while parsing and the record reader
    // has nothing to object to. A main key and its alias are different keys and both arrive, which
    // is why that pair fails.
    const auto settings =
        must_read<SimulationTimeSettings>(R"({"timezone": "UTC", "timezone": "Europe/Paris"})");
    EXPECT_EQ(settings.timezone, "Europe/Paris");
}

// In the array form an element belongs to a field by its place in declared order, so a field can
// be left out only at the end.
TEST(RecordRead, PositionalFormTakesDefaultsUntilTheFirstFieldWithout) {
    // The three elements cover the fields up to the variable name; the fourth, the interpolation,
    // has a default and becomes Linear.
    const auto assignment = must_read<InputAssignment>(R"(["input-1", 2, "x"])");
    EXPECT_EQ(assignment, (InputAssignment{"input-1", 2, "x", InterpolationMethod::Linear}));
    // null fills the place of the optional index, so the elements after it keep their positions.
    EXPECT_EQ(must_read<InputAssignment>(R"(["input-1", null, "x", "holdLast"])").column_index, std::nullopt);

    // The length in a "too short" message is the index of the first field that is missing and has
    // no default. In a "too long" message it is the real length of the array. Both forms report a
    // bad value the same way.
    expect_messages<InputAssignment>({
        {"[]", "invalid length 0, expected struct InputAssignment with 4 elements"},
        {R"(["input-1"])", "invalid length 1, expected struct InputAssignment with 4 elements"},
        // columnIndex is optional without default: its element must be there.
        {R"(["input-1", 2])", "invalid length 2, expected struct InputAssignment with 4 elements"},
        {R"(["input-1", 2, "x", "linear", 1])", "invalid length 5, expected fewer elements in array"},
        // Too long is found after every field was read.
        {R"(["input-1", -2, "x", "linear", 1])", "invalid value: integer `-2`, expected usize"},
        {R"({"variableName": "x"})", "missing field `inputId`"},
        {R"({"inputId": "a", "variableName": "x", "columnIndex": 2.0})",
         "invalid type: floating point `2.0`, expected usize"},
        {R"({"inputId": "a", "variableName": "x", "columnIndex": -1})",
         "invalid value: integer `-1`, expected usize"},
    });
    // Optional without default: absent and null alike give none in the object form.
    EXPECT_EQ(must_read<InputAssignment>(R"({"inputId": "a", "variableName": "x"})"),
              must_read<InputAssignment>(R"({"inputId": "a", "variableName": "x", "columnIndex": null})"));

    // The smallest record with a required field: it fixes the singular "1 element" in the message.
    expect_messages<EulerParams>({{"[]", "invalid length 0, expected struct EulerParams with 1 element"},
                                  {"[0.5]", "(read)"},
                                  {"[0.5, 1]", "invalid length 2, expected fewer elements in array"}});
    // With three elements the index 3 field falls back to its default, and index 4 is the first
    // that can't. The message therefore says length 4 though the array holds 3.
    expect_messages<MovingWindowSettings>({
        {"[0.0, 10.0, 5.0]", "invalid length 4, expected struct MovingWindowSettings with 5 elements"},
        {R"([0.0, 10.0, 5.0, true, "fixedValues"])", "(read)"},
        {R"({"start": 0, "period": 1, "windowSize": 2})", "missing field `optimiserVariableInitialisation`"},
    });
    // Leading defaulted fields: the position named is that of the first field without default.
    expect_messages<CalibrationWorkspace>({
        {"[]", "invalid length 2, expected struct CalibrationWorkspace with 5 elements"},
        {R"(["Static calibration"])",
         "invalid length 2, expected struct CalibrationWorkspace with 5 elements"},
        {R"(["m", [0, 1, 2, false, "bestValues"], "Simplex"])",
         "invalid length 3, expected struct CalibrationWorkspace with 5 elements"},
        {R"(["m", [0, 1, 2, false, "b"], "Simplex", [], {}, 1])",
         "invalid length 6, expected fewer elements in array"},
        {R"({"optimiser": "Simplex", "objectiveVariables": [], "movingWindowSettings": {}})",
         "missing field `start`"},
        {R"({"optimiser": "Simplex", "objectiveVariables": null})",
         "invalid type: null, expected a sequence"},
        {R"({"optimiser": "Simplex", "objectiveVariables": [], "stateModelComponents": {"a": 1}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"optimiser": "Simplex", "objectiveVariables": [], "stateModelComponents": null})",
         "invalid type: null, expected a map"},
        {R"({"optimiser": "Simplex", "objectiveVariables": [], "method": null})",
         "invalid type: null, expected a string"},
    });
    // The counterpart to the failures above: the two keys without default are enough, and the
    // nested window settings arrive as a whole default record, including the members that a
    // written {} would have to supply.
    const auto calibration =
        must_read<CalibrationWorkspace>(R"({"optimiser": "Simplex", "objectiveVariables": []})");
    EXPECT_EQ(calibration.method, "Static calibration");
    EXPECT_EQ(calibration.moving_window_settings, MovingWindowSettings{});
}

// With no required field, an empty object, an empty array and a default-constructed value must all
// come to the same record.
TEST(RecordRead, RecordsWithEveryFieldDefaultedReadFromEmptyForms) {
    EXPECT_EQ(must_read<SimulationTimeSettings>("{}"), SimulationTimeSettings{});
    EXPECT_EQ(must_read<SimulationTimeSettings>("[]"), SimulationTimeSettings{});
    // One element fills the timestamp and the timezone keeps its default.
    EXPECT_EQ(must_read<SimulationTimeSettings>("[-12]").zero_timestamp, -12);
    // An empty string is a given value and must not be swapped for the default "UTC", just as null
    // here means no timestamp rather than a missing element.
    EXPECT_EQ(must_read<SimulationTimeSettings>(R"([null, ""])").timezone, "");
    EXPECT_EQ(must_read<SimulationLocationSettings>("[]"), SimulationLocationSettings{});
    // The array ends before the altitude, which stays empty because that field has a default.
    const auto location = must_read<SimulationLocationSettings>("[51.5, -0.1]");
    EXPECT_EQ(location.latitude, 51.5);
    EXPECT_EQ(location.longitude, -0.1);
    EXPECT_EQ(location.altitude, std::nullopt);
    EXPECT_EQ(must_read<LightSimulationSettings>("{}"), LightSimulationSettings{});
    EXPECT_EQ(must_read<LightSimulationSettings>("[]"), LightSimulationSettings{});
    // Two of six elements are given. The second differs from what a missing one would leave, and
    // the ray count shows that the fields after the end get their declared defaults.
    const auto light = must_read<LightSimulationSettings>(R"(["cpu", false])");
    EXPECT_EQ(light.solver, LightSolverPreference::Cpu);
    EXPECT_FALSE(light.cpu_fallback);
    EXPECT_EQ(light.global_ray_count, 50000u);

    // 9223372036854775808 is one more than a signed 64-bit integer can hold, so it is an integer
    // with a bad value. 12.5 and 1.2e3 are of the wrong type, the latter too although it is whole;
    // it is shown as 1200.0, so the message makes clear that it was floating point.
    expect_messages<SimulationTimeSettings>({
        {R"([null, "UTC", 1])", "invalid length 3, expected fewer elements in array"},
        {R"({"zeroTimestamp": 12.5})", "invalid type: floating point `12.5`, expected i64"},
        {R"({"zeroTimestamp": 1.2e3})", "invalid type: floating point `1200.0`, expected i64"},
        {R"({"zeroTimestamp": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"timezone": null})", "invalid type: null, expected a string"},
    });
    expect_messages<SimulationLocationSettings>({
        {"[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array"},
        {R"({"latitude": "north"})", "invalid type: string \"north\", expected f64"},
    });
    // A record without fields that also refuses unknown keys. Its message can't list names and
    // says so.
    expect_messages<Empty>({{"{}", "(read)"},
                            {"[]", "(read)"},
                            {R"({"a": 1})", "unknown field `a`, there are no fields"},
                            {"[1]", "invalid length 1, expected fewer elements in array"}});
}

// A floating point field accepts integers, but an integer field accepts no floating point number,
// whatever its value.
TEST(RecordRead, NumbersFollowTheirKinds) {
    EXPECT_EQ(must_read<EulerParams>(R"({"stepSize": 5})").step_size, 5.0);
    EXPECT_EQ(must_read<EulerParams>(R"({"stepSize": -5})").step_size, -5.0);
    // The largest unsigned integer has no exact double. Both the conversion in the reader and the
    // literal here round to 2 to the power of 64, so they agree.
    EXPECT_EQ(must_read<EulerParams>(R"({"stepSize": 18446744073709551615})").step_size,
              18446744073709551615.0);
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"updateInterval": 1})").update_interval, 1.0);
    // The largest value that fits 32 bits; the first row of the table below is one higher and
    // fails.
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"globalRayCount": 4294967295})").global_ray_count,
              4294967295u);
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"randomSeed": 18446744073709551615})").random_seed,
              18446744073709551615ull);
    // The wording separates two faults: "invalid value" is an integer outside the range, "invalid
    // type" is another kind altogether. 18446744073709551616 counts as the second, because parsing
    // has already turned it into a double, and it is shown in exponent form. Booleans and numbers
    // aren't converted into each other, and a string of digits isn't a number.
    expect_messages<LightSimulationSettings>({
        {R"({"globalRayCount": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"globalRayCount": 50000.0})", "invalid type: floating point `50000.0`, expected u32"},
        {R"({"globalRayCount": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"randomSeed": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"randomSeed": 1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {R"({"randomSeed": 18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"updateInterval": null})", "invalid type: null, expected f64"},
        {R"({"updateInterval": "0.1"})", "invalid type: string \"0.1\", expected f64"},
        {R"({"cpuFallback": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"cpuFallback": null})", "invalid type: null, expected a boolean"},
        {R"({"gpuPreference": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"gpuPreference": 1e300})", "invalid type: floating point `1e300`, expected a string"},
        {R"({"gpuPreference": 0.000015})", "invalid type: floating point `0.000015`, expected a string"},
        {R"({"gpuPreference": {}})", "invalid type: map, expected a string"},
        {R"({"gpuPreference": []})", "invalid type: sequence, expected a string"},
        {R"({"gpuPreference": false})", "invalid type: boolean `false`, expected a string"},
    });
    // For an optional text, "" is a value and null is none; the two must not be merged.
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"gpuPreference": ""})").gpu_preference, "");
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"gpuPreference": null})").gpu_preference, std::nullopt);

    // One table of kind names for every message.
    const auto message = [](auto kind, const char* json) {
        auto result = read_json<decltype(kind)>(Json::parse(json));
        return result ? std::string("(read)") : result.error();
    };
    // The integer checks go to the edges: 255 and 256 for 8 bits, 65536 for 16, and both ends of
    // the signed 32-bit range. A limit that is off by one would show here.
    EXPECT_EQ(message(std::uint8_t{}, "255"), "(read)");
    EXPECT_EQ(message(std::uint8_t{}, "256"), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(message(std::uint16_t{}, "65536"), "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(message(std::uint16_t{}, "1.5"), "invalid type: floating point `1.5`, expected u16");
    EXPECT_EQ(message(std::int32_t{}, "-2147483648"), "(read)");
    EXPECT_EQ(message(std::int32_t{}, "-2147483649"), "invalid value: integer `-2147483649`, expected i32");
    EXPECT_EQ(message(std::int32_t{}, "2147483648"), "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(message(std::int64_t{}, "-9223372036854775808"), "(read)");
    EXPECT_EQ(message(std::int64_t{}, "true"), "invalid type: boolean `true`, expected i64");
    // The name here is usize, while the randomSeed rows above say u64. Both are 64-bit unsigned,
    // so the width alone doesn't settle the name.
    EXPECT_EQ(message(std::uint64_t{}, "-1"), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(message(float{}, "\"1\""), "invalid type: string \"1\", expected f32");
    EXPECT_EQ(message(double{}, "{}"), "invalid type: map, expected f64");
    EXPECT_EQ(message(std::vector<double>{}, "{}"), "invalid type: map, expected a sequence");
    EXPECT_EQ(message(std::map<std::string, double>{}, "[]"), "invalid type: sequence, expected a map");
    // The ways to list names: one stands alone, two are joined by "or", and an empty list gets its
    // own wording. Longer lists begin with "one of", as the messages of larger records show.
    const std::string_view one[] = {"color"};
    const std::string_view two[] = {"interaction", "bands"};
    EXPECT_EQ(unknown_field("size", one), "unknown field `size`, expected `color`");
    EXPECT_EQ(unknown_field("size", two), "unknown field `size`, expected `interaction` or `bands`");
    EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");

    // 32-bit floats: the nearest value; beyond the range an infinity.
    const auto camera =
        must_read<CameraState>(R"({"position": [0.1, 1e39, -1e39], "target": [16777217, -0, 3]})");
    // 0.1 has no exact binary form; the stored value must equal the compiler's own 0.1f. 1e39 is
    // above the largest float, about 3.4e38, and becomes infinite instead of failing the read.
    EXPECT_EQ(camera.position[0], 0.1f);
    EXPECT_EQ(camera.position[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(camera.position[2], -std::numeric_limits<float>::infinity());
    // 16777217 is 2 to the power of 24 plus 1, halfway between the floats 16777216 and 16777218.
    // The tie goes to the even one, the lower.
    EXPECT_EQ(camera.target[0], 16777216.0f);
    // The sign survives because -0 is parsed as a floating point number; an integer zero would
    // have lost it before the reader saw it.
    EXPECT_TRUE(std::signbit(camera.target[1]));
    // Round to nearest, ties to even: just below the midpoint between the largest
    // float and 2^128 is the largest float, the midpoint itself is infinite.
    const auto edge =
        must_read<CameraState>("[[3.4028235677973362e38, 3.4028235677973366e38, -3.4028235e38]]");
    EXPECT_EQ(edge.position[0], std::numeric_limits<float>::max());
    EXPECT_EQ(edge.position[1], std::numeric_limits<float>::infinity());
    // The short decimal lies a little beyond the largest float but well below the midpoint, so it
    // rounds back to that float and not to infinity.
    EXPECT_EQ(edge.position[2], -std::numeric_limits<float>::max());
}

TEST(RecordRead, FoundTextsQuoteAndEscapeStrings) {
    expect_messages<EulerParams>({
        {R"({"stepSize": "a\"b\\c\nd\te\r\u0001\u007f\u0000é"})",
         "invalid type: string \"a\\\"b\\\\c\\nd\\te\\r\\u{1}\\u{7f}\\0é\", expected f64"},
        {R"({"stepSize": ""})", "invalid type: string \"\", expected f64"},
    });
}

// A variant without payload can be written as its name or as an object with that name as its
// single key and null as the value.
TEST(RecordRead, EnumerationsFromTextsAndSingleKeyObjects) {
    // The checks run in a fixed order: first the kind, then the number of keys, then the name,
    // then the value. So {"cubic": 1} is an unknown variant, whereas {"linear": 1} gets as far as
    // its value. An empty object and one with two keys fail alike.
    expect_messages<InputAssignment>({
        {R"({"inputId": "a", "variableName": "x", "interpolation": "holdLast"})", "(read)"},
        {R"({"inputId": "a", "variableName": "x", "interpolation": {"holdLast": null}})", "(read)"},
        {R"({"inputId": "a", "variableName": "x", "interpolation": "HoldLast"})",
         "unknown variant `HoldLast`, expected `holdLast` or `linear`"},
        {R"({"inputId": "a", "variableName": "x", "interpolation": {"linear": 1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"inputId": "a", "variableName": "x", "interpolation": {"linear": {}}})",
         "invalid type: map, expected unit"},
        // The name is matched before its value is looked at.
        {R"({"inputId": "a", "variableName": "x", "interpolation": {"cubic": 1}})",
         "unknown variant `cubic`, expected `holdLast` or `linear`"},
        {R"({"inputId": "a", "variableName": "x", "interpolation": {}})",
         "invalid value: map, expected map with a single key"},
        {R"({"inputId": "a", "variableName": "x", "interpolation": {"holdLast": null, "linear": null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"inputId": "a", "variableName": "x", "interpolation": 1})",
         "invalid type: integer `1`, expected string or map"},
        {R"({"inputId": "a", "variableName": "x", "interpolation": ["linear"]})",
         "invalid type: sequence, expected string or map"},
        {R"({"inputId": "a", "variableName": "x", "interpolation": null})",
         "invalid type: null, expected string or map"},
    });
    // The object form works in the same way as an element of a positional record.
    EXPECT_EQ(must_read<InputAssignment>(R"(["a", 1, "x", {"holdLast": null}])").interpolation,
              InterpolationMethod::HoldLast);

    // An alias reads as its variant everywhere and is listed in messages.
    for (const char* text :
         {R"({"solver": "auto"})", R"({"solver": {"auto": null}})", R"(["auto"])", R"({"solver": "gpu"})"})
        EXPECT_EQ(must_read<LightSimulationSettings>(text).solver, LightSolverPreference::Gpu) << text;
    // The list includes the alias, here in front of the name it stands for, and so has three
    // entries and the "one of" wording. Names are case-sensitive.
    expect_messages<LightSimulationSettings>({
        {R"({"solver": "CPU"})", "unknown variant `CPU`, expected one of `cpu`, `auto`, `gpu`"},
        {R"({"solver": 1})", "invalid type: integer `1`, expected string or map"},
    });
    // An enumeration with a single name lists it alone. haurwitzProfile sorts first and is read
    // without trouble, so the failure comes from the second key.
    expect_messages<ClearSkyDriver>({{R"({"solarPositionProfile": "spa", "haurwitzProfile": "haurwitzV1"})",
                                      "unknown variant `spa`, expected `solarPositionSpaV1`"}});
}

// Refusing unknown keys is set per record: these records do it, the workspace section above skips
// them.
TEST(RecordRead, UnknownKeysRejectedWhereTheRecordSaysSo) {
    // The array of seven is too long as well, but its first element is no solver and fails first.
    // With good elements, the next row, the length is what gets reported.
    expect_messages<LightSimulationSettings>({
        {R"({"seed": 1})",
         "unknown field `seed`, expected one of `solver`, `cpuFallback`, `gpuPreference`, `randomSeed`, `globalRayCount`, `updateInterval`"},
        {"[1, 2, 3, 4, 5, 6, 7]", "invalid type: integer `1`, expected string or map"},
        {R"(["cpu", true, null, 0, 1, 0.5, 7])", "invalid length 7, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct LightSimulationSettings"},
    });
    // In the array form [] and [true] give the same length, 1: active has a default, so shape at
    // index 1 is the first field that can't be left out. Messages carry the name given in the
    // record's description, LegacySceneObject, which is not the C++ type name.
    expect_messages<SceneObject>({
        {"{}", "missing field `shape`"},
        {R"({"shape": "cuboid", "scale": [1, 1, 1]})",
         "unknown field `scale`, expected one of `active`, `shape`, `parentPath`, `color`"},
        // Keys in byte order: the bad shape comes before a key sorting after it ...
        {R"({"shape": 5, "zoom": 1})", "invalid type: integer `5`, expected string or map"},
        // ... and after a capitalised one.
        {R"({"shape": 5, "Zoom": 1})",
         "unknown field `Zoom`, expected one of `active`, `shape`, `parentPath`, `color`"},
        {"[]", "invalid length 1, expected struct LegacySceneObject with 4 elements"},
        {"[true]", "invalid length 1, expected struct LegacySceneObject with 4 elements"},
        {R"([true, "cuboid"])", "(read)"},
        {R"([true, "cuboid", null, [1, 0, 0], 1])", "invalid length 5, expected fewer elements in array"},
        {R"({"shape": "cuboid", "active": null})", "invalid type: null, expected a boolean"},
        {R"({"shape": "cuboid", "color": [null, 0, 0]})", "invalid type: null, expected f32"},
        {R"({"shape": "cuboid", "color": [1, 0]})", "invalid length 2, expected an array of length 3"},
        {R"({"shape": "cuboid", "color": "red"})",
         "invalid type: string \"red\", expected an array of length 3"},
        {R"({"shape": "cuboid", "parentPath": ""})", "(read)"},
    });
    // Shape is the one key without default, so the other members show theirs.
    const auto object = must_read<SceneObject>(R"({"shape": "cuboid"})");
    EXPECT_TRUE(object.active);
    EXPECT_EQ(object.parent_path, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<Cuboid>(object.shape));
    EXPECT_EQ(object.color, (std::array<float, 3>{0.35f, 0.65f, 0.25f}));
}

// A field may carry a check of its own, here on the schema version. It runs as soon as that value
// is read, so what is reported depends on where the key falls in the reading order.
TEST(RecordRead, ValueChecksRunWhenTheirKeyIsMet) {
    // A valid driver that the accepted text needs; the rows below write out their own.
    const char* driver = R"("environmentalDriver": {"mode": "disabled"})";
    const auto scene = must_read<ModelScene>(std::string("{\"schemaVersion\": 9, ") + driver + "}");
    EXPECT_EQ(scene.camera, CameraState{});
    EXPECT_TRUE(scene.nodes.empty());
    // Objects are read in byte order, so Camera, camera and nodes come before schemaVersion, and
    // their faults hide a bad version. The version has to be a 32-bit unsigned integer before its
    // value is compared. In the array form it is the first element, so [8, ...] fails at once. [9]
    // reports length 3, because camera and nodes have defaults and the driver at index 3 does not.
    expect_messages<ModelScene>({
        {R"({"schemaVersion": 8, "environmentalDriver": {"mode": "disabled"}})",
         "Unsupported 3D scene schema version 8 (expected 9)"},
        {R"({"schemaVersion": 9.0})", "invalid type: floating point `9.0`, expected u32"},
        {R"({"schemaVersion": "9"})", "invalid type: string \"9\", expected u32"},
        {R"({"schemaVersion": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"environmentalDriver": {"mode": "disabled"}})", "missing field `schemaVersion`"},
        {R"({"schemaVersion": 8, "Camera": {}})",
         "unknown field `Camera`, expected one of `schemaVersion`, `camera`, `nodes`, `environmentalDriver`"},
        {R"({"schemaVersion": 8, "camera": 1})", "invalid type: integer `1`, expected struct CameraState"},
        {R"({"schemaVersion": 9, "camera": null})", "invalid type: null, expected struct CameraState"},
        {R"({"schemaVersion": 9, "nodes": []})", "invalid type: sequence, expected a map"},
        {R"({"schemaVersion": 9, "nodes": {"a": {}}})", "missing field `shape`"},
        {R"([9])", "invalid length 3, expected struct ModelScene with 4 elements"},
        {R"([9, [], {}, ["disabled"], 1])", "invalid length 5, expected fewer elements in array"},
        {R"([8, [], {}, ["disabled"]])", "Unsupported 3D scene schema version 8 (expected 9)"},
    });
    // The camera skips unknown keys although the scene that holds it refuses them: the setting
    // isn't passed down. Fixed-length arrays use two wordings, "an array of length 3" when short
    // and "fewer elements" when long.
    expect_messages<CameraState>({
        {R"({"position": [1, 2, 3], "zoom": "x"})", "(read)"},
        {R"({"position": [1, 2]})", "invalid length 2, expected an array of length 3"},
        {R"({"position": [1, 2, 3, 4]})", "invalid length 4, expected fewer elements in array"},
        {R"({"position": [1, "a", 3]})", "invalid type: string \"a\", expected f32"},
        {R"([[1, 2, 3], [4, 5, 6], [7, 8, 9]])", "invalid length 3, expected fewer elements in array"},
    });
    const auto camera = must_read<CameraState>(R"({"position": [1, 2, 3], "zoom": "x"})");
    EXPECT_EQ(camera.position, (std::array<float, 3>{1, 2, 3}));
    // A camera given without a target takes the target of a default-constructed one; giving the
    // position doesn't reset it to zeros.
    EXPECT_EQ(camera.target, CameraState{}.target);
}

// Variants that carry data take an object with the variant's name as its single key and the
// payload as the value.
TEST(RecordRead, VariantsWithPayloads) {
    const auto text_form = must_read<SceneObject>(R"({"shape": "cuboid"})");
    // Without a payload the two ways of writing a variant must give equal objects.
    EXPECT_EQ(text_form, must_read<SceneObject>(R"({"shape": {"cuboid": null}})"));
    // The normals are unknown to the payload and are skipped in spite of their kind. The index
    // 4294967295 is the largest 32-bit value.
    const auto mesh = must_read<SceneObject>(R"({"shape": {"mesh": {"vertices": [[0, 0, 0], [1, 0, 0.5]],
                                                  "indices": [0, 1, 4294967295], "normals": "skipped"}}})");
    // ASSERT rather than EXPECT: std::get throws when another alternative is held, so the lines
    // below may run only after this holds.
    ASSERT_TRUE(std::holds_alternative<MeshShape>(mesh.shape));
    EXPECT_EQ(std::get<MeshShape>(mesh.shape).indices, (std::vector<std::uint32_t>{0, 1, 4294967295u}));
    EXPECT_EQ(std::get<MeshShape>(mesh.shape).vertices[1][2], 0.5f);
    // Aliases work for the fields of a payload too; the last rows of the table below give both
    // names and get the duplicate message.
    EXPECT_EQ(must_read<SceneObject>(R"({"shape": {"custom": {"input_id": "in"}}})"),
              must_read<SceneObject>(R"({"shape": {"custom": {"inputId": "in"}}})"));

    // Wraps a shape in the smallest object that is otherwise valid, so the shape alone decides the
    // outcome.
    const auto shape = [](const char* json) { return std::string(R"({"shape": )") + json + "}"; };
    // The rows cover both mismatches: a payload for a variant without one, and a missing payload
    // for one that needs it, as text or as null. The payload of mesh must be an object, so the
    // array form that records accept is refused here. Once inside, faults are reported as for a
    // plain record, down to the elements of nested lists.
    const std::pair<std::string, const char*> cases[] = {
        {shape(R"({"cuboid": {}})"), "invalid type: map, expected unit"},
        {shape(R"({"cuboid": null, "mesh": null})"), "invalid value: map, expected map with a single key"},
        {shape("{}"), "invalid value: map, expected map with a single key"},
        {shape(R"("Cuboid")"),
         "unknown variant `Cuboid`, expected one of `none`, `cuboid`, `mesh`, `custom`"},
        {shape(R"({"sphere": null})"),
         "unknown variant `sphere`, expected one of `none`, `cuboid`, `mesh`, `custom`"},
        {shape(R"("mesh")"), "invalid type: unit variant, expected struct variant"},
        {shape(R"({"mesh": []})"), "invalid type: sequence, expected struct variant"},
        {shape(R"({"mesh": null})"), "invalid type: null, expected struct variant"},
        {shape(R"({"mesh": {}})"), "missing field `vertices`"},
        {shape(R"({"mesh": {"vertices": []}})"), "missing field `indices`"},
        {shape(R"({"mesh": {"vertices": [[0, 0, 0]], "indices": [0.0]}})"),
         "invalid type: floating point `0.0`, expected u32"},
        {shape(R"({"mesh": {"vertices": [], "indices": [-1]}})"),
         "invalid value: integer `-1`, expected u32"},
        {shape(R"({"mesh": {"vertices": [[0, 0]], "indices": []}})"),
         "invalid length 2, expected an array of length 3"},
        {shape(R"({"mesh": {"vertices": 1, "indices": []}})"),
         "invalid type: integer `1`, expected a sequence"},
        {shape(R"({"custom": {"inputId": "a", "input_id": "b"}})"), "duplicate field `inputId`"},
        {shape("5"), "invalid type: integer `5`, expected string or map"},
        {shape("null"), "invalid type: null, expected string or map"},
    };
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(error_reading<SceneObject>(json), message);
    }
}

// The variant is named by a member next to its fields, "mode", instead of by a key around them. In
// the array form the name is the first element.
TEST(RecordRead, InternallyTaggedRecords) {
    using Driver = EnvironmentalLightDriver;
    EXPECT_TRUE(std::holds_alternative<DisabledDriver>(must_read<Driver>(R"({"mode": "disabled"})")));
    EXPECT_TRUE(std::holds_alternative<DisabledDriver>(must_read<Driver>(R"(["disabled"])")));
    // The two texts differ only in where the mode stands. Json keeps keys sorted, so in both cases
    // haurwitzProfile comes before mode. The reader must therefore look up the mode before it
    // reads the other keys, since the mode decides which fields there are.
    const char* clear_sky_first = R"({"mode": "clearSky", "solarPositionProfile": "solarPositionSpaV1",
                                      "haurwitzProfile": "haurwitzV1"})";
    const char* clear_sky_last =
        R"({"solarPositionProfile": "solarPositionSpaV1", "haurwitzProfile": "haurwitzV1",
                                     "mode": "clearSky"})";
    EXPECT_TRUE(std::holds_alternative<ClearSkyDriver>(must_read<Driver>(clear_sky_first)));
    EXPECT_EQ(must_read<Driver>(clear_sky_first), must_read<Driver>(clear_sky_last));
    // Inside the tagged record a variant without payload also takes {} as its value.
    EXPECT_EQ(must_read<Driver>(R"({"mode": "clearSky", "solarPositionProfile": {"solarPositionSpaV1": {}},
                                    "haurwitzProfile": {"haurwitzV1": null}})"),
              must_read<Driver>(clear_sky_first));
    // After the name, the remaining elements follow the declared order of the variant's fields.
    EXPECT_EQ(must_read<Driver>(R"(["clearSky", "solarPositionSpaV1", "haurwitzV1"])"),
              must_read<Driver>(clear_sky_first));
    const auto data = must_read<Driver>(R"({"mode": "dataIo", "solarPositionProfile": "solarPositionSpaV1",
        "binding": {"inputId": "weather", "columnIndex": 2, "interpolation": "linear",
                    "provenance": {"source": "import"}, "quantity": null}})");
    ASSERT_TRUE(std::holds_alternative<DataIoDriver>(data));
    // The result equals a binding built without content for the provenance, so the object given
    // there is accepted but makes no difference. The null quantity stands for none.
    EXPECT_EQ(std::get<DataIoDriver>(data).binding,
              (SerializedBinding{"weather", 2, InterpolationMethod::Linear, {}}));

    // Builds a dataIo driver around one binding; the remaining members are valid, so a failure
    // comes from the binding.
    const auto data_io = [](const char* binding) {
        return std::string(
                   R"({"mode": "dataIo", "solarPositionProfile": "solarPositionSpaV1", "binding": )") +
               binding + "}";
    };
    // Lengths in the array form leave out the mode: ["disabled", 1] has length 1, and ["clearSky",
    // "solarPositionSpaV1"] has length 1 of 2. Too many elements are reported as "N elements in
    // sequence", where records outside a tagged one say "fewer elements in array"; this also holds
    // for the binding nested inside. The mode has to be a plain string, so the object form of a
    // variant is refused for it, and names are case-sensitive.
    const std::pair<std::string, const char*> cases[] = {
        {"{}", "missing field `mode`"},
        {"[]", "missing field `mode`"},
        {R"({"mode": "disabled", "binding": {}})", "unknown field `binding`, there are no fields"},
        {R"(["disabled", 1])", "invalid length 1, expected 0 elements in sequence"},
        {R"("disabled")",
         "invalid type: string \"disabled\", expected internally tagged enum EnvironmentalLightDriver"},
        {"null", "invalid type: null, expected internally tagged enum EnvironmentalLightDriver"},
        {R"({"mode": {"dataIo": null}})", "invalid type: map, expected variant identifier"},
        {R"({"mode": 1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"mode": "DataIo"})",
         "unknown variant `DataIo`, expected one of `disabled`, `dataIo`, `clearSky`"},
        {R"([1])", "invalid type: integer `1`, expected variant identifier"},
        {R"({"mode": "clearSky"})", "missing field `solarPositionProfile`"},
        {R"({"mode": "clearSky", "solarPositionProfile": "solarPositionSpaV1"})",
         "missing field `haurwitzProfile`"},
        {R"({"mode": "clearSky", "solarPositionProfile": "solarPositionSpaV1", "haurwitzProfile": {"haurwitzV1": 1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"mode": "clearSky", "sky": 1})",
         "unknown field `sky`, expected `solarPositionProfile` or `haurwitzProfile`"},
        {R"(["clearSky", "solarPositionSpaV1"])",
         "invalid length 1, expected struct variant EnvironmentalLightDriver::ClearSky with 2 elements"},
        {R"(["clearSky", "solarPositionSpaV1", "haurwitzV1", 3])",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"mode": "dataIo", "solarPositionProfile": "solarPositionSpaV1"})", "missing field `binding`"},
        {data_io("null"), "invalid type: null, expected struct SerializedBinding"},
        {data_io(R"({"inputId": "w", "columnIndex": 2})"), "missing field `interpolation`"},
        {data_io(R"({"inputId": "w", "columnIndex": 2.0, "interpolation": "linear"})"),
         "invalid type: floating point `2.0`, expected usize"},
        {data_io(R"({"InputId": "w"})"),
         "unknown field `InputId`, expected one of `inputId`, `columnIndex`, `interpolation`, `provenance`, `quantity`"},
        {data_io(R"({"inputId": "w", "columnIndex": 2, "interpolation": "linear", "quantity": "lux"})"),
         "unknown variant `lux`, expected `globalPpfd` or `globalHorizontalIrradiance`"},
        {data_io(R"(["weather", 2, "linear"])"), "(read)"},
        {data_io(R"(["weather", 2, "linear", [1, {}], "globalPpfd"])"), "(read)"},
        {data_io(R"(["weather", 2])"), "invalid length 2, expected struct SerializedBinding with 5 elements"},
        {data_io(R"(["weather", 2, "linear", null, null, 6])"),
         "invalid length 6, expected 5 elements in sequence"},
    };
    // Rows are independent of each other, so a mismatch leaves the others to run.
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(error_reading<Driver>(json), message);
    }
    // Outside a tagged record {} is no value for a variant without payload.
    EXPECT_EQ(error_reading<InputAssignment>(R"(["a", 1, "x", {"linear": {}}])"),
              "invalid type: map, expected unit");
}

// The simulation and calibration blocks have no key of their own: their members lie among the keys
// of the output itself. When one can't be read it is left empty and the output is still accepted.
TEST(RecordRead, EmbeddedRecordsReadFromTheOuterKeysAndFailSilently) {
    const auto plain =
        must_read<OutputConfig>(R"({"id": "o", "formatSettings": {"delimiter": "Tab"}, "enabled": true})");
    // Stops the test before the dereferences below. Without any of their keys both blocks are
    // present and hold defaults, so an empty block means a failed read and not an absent one.
    ASSERT_TRUE(plain.simulation_config && plain.calibration_config);
    EXPECT_EQ(*plain.simulation_config, OutputSimulationConfig{});
    EXPECT_EQ(*plain.calibration_config, OutputCalibrationConfig{});

    // Each block picks its own keys out of the same object. The key that belongs to neither is
    // skipped by both and by the output.
    const auto with_blocks = must_read<OutputConfig>(
        R"({"id": "o", "formatSettings": ["Tab"], "enabled": true, "selectedColumns": {"a": true},
            "outputInterval": 2, "movingWindowCalibrationSettings": [true], "stateModelComponents": {"x": false},
            "unrelated": [1, 2]})");
    ASSERT_TRUE(with_blocks.simulation_config && with_blocks.calibration_config);
    EXPECT_EQ(with_blocks.simulation_config->selected_columns, (std::map<std::string, bool>{{"a", true}}));
    EXPECT_EQ(with_blocks.simulation_config->output_interval, 2.0);
    EXPECT_TRUE(
        with_blocks.calibration_config->moving_window_calibration_settings.entire_period_state_enabled);
    // The settings were given as [true], which fills the first flag; the second keeps its default,
    // false.
    EXPECT_FALSE(with_blocks.calibration_config->moving_window_calibration_settings.per_window_state_enabled);

    // A string where a number belongs costs the whole simulation block, including the valid column
    // selection. The calibration block, read separately, isn't affected.
    const auto bad_interval = must_read<OutputConfig>(
        R"({"id": "o", "formatSettings": {"delimiter": ","}, "enabled": true, "outputInterval": "10",
            "selectedColumns": {"a": true}})");
    EXPECT_FALSE(bad_interval.simulation_config);
    EXPECT_TRUE(bad_interval.calibration_config);
    // The mirror case: an empty list is no map, so the calibration block is dropped and the
    // simulation block stays.
    const auto bad_components = must_read<OutputConfig>(
        R"({"id": "o", "formatSettings": {"delimiter": ","}, "enabled": true, "stateModelComponents": [],
            "movingWindowCalibrationSettings": {"perWindowStateEnabled": true}})");
    EXPECT_FALSE(bad_components.calibration_config);
    EXPECT_TRUE(bad_components.simulation_config);
    // Surplus elements in a nested array also count as a failed block and raise no error for the
    // output.
    EXPECT_FALSE(must_read<OutputConfig>(R"({"id": "o", "formatSettings": [","], "enabled": true,
                                             "movingWindowCalibrationSettings": [true, true, true, true, true]})")
                     .calibration_config);

    // Only the embedded blocks fail silently; faults in the output's own fields are reported. The
    // array form is refused outright, whatever its elements. With several keys missing the first
    // in declared order is named, id and then formatSettings.
    expect_messages<OutputConfig>({
        {R"(["o", [","], true])", "invalid type: sequence, expected struct OutputConfig"},
        {R"({"formatSettings": [","]})", "missing field `id`"},
        {R"({"id": "o"})", "missing field `formatSettings`"},
        {R"({"id": "o", "formatSettings": []})",
         "invalid length 0, expected struct OutputFormatSettings with 1 element"},
        {R"({"id": "o", "formatSettings": ["Tab", "Space"]})",
         "invalid length 2, expected fewer elements in array"},
        {R"({"id": "o", "formatSettings": [","], "enabled": "yes"})",
         "invalid type: string \"yes\", expected a boolean"},
    });
}

TEST(RecordRead, NullIsRefusedForFloatsExceptWhereTheFieldReadsItAsNaN) {
    // A float refuses null like any other value of the wrong kind, in both forms,
    // a defaulted one too (its default is for a missing key only).
    expect_messages<SimulationWorkspace>({
        {R"({"userParameterValues": {}, "userDerivedInitialValues": {}, "inputVariableAssignments": {},
             "simulationFrom": null, "simulationTill": 10, "solver": "Euler", "solverSettings": [[1], [1]]})",
         "invalid type: null, expected f64"},
        {R"([{}, {}, {}, {}, {}, 0, 10, {}, {}, "Euler", [[1], [null]]])", "invalid type: null, expected f64"},
    });
    // The same holds for these records when they are read on their own; in the mesh the null sits
    // two lists deep.
    expect_messages<BdfParams>({{R"({"rtol": 1e-6, "atol": null})", "invalid type: null, expected f64"}});
    expect_messages<LightSimulationSettings>({{R"({"updateInterval": null})", "invalid type: null, expected f64"}});
    expect_messages<MeshShape>({{R"({"vertices": [[0, null, 0]], "indices": []})", "invalid type: null, expected f32"}});

    // A field marked to read null as NaN takes it for its own floats, inside its maps and lists too.
    const auto section = must_read<SimulationWorkspace>(
        R"({"userParameterValues": {"a": null, "b": 2}, "userDerivedInitialValues": {"y": null},
            "userGeometryInitialValues": {"plant/stem": {"length": null}}, "inputVariableAssignments": {},
            "simulationFrom": 0, "simulationTill": 10, "solver": "Euler", "solverSettings": [[1], [1e-6, 1e-10]]})");
    // NaN is unequal to itself, so EXPECT_EQ can't be used for these values. The neighbour "b"
    // shows that null affects its own entry and no other.
    EXPECT_TRUE(std::isnan(section.user_parameter_values.at("a")));
    EXPECT_EQ(section.user_parameter_values.at("b"), 2.0);
    EXPECT_TRUE(std::isnan(section.user_derived_initial_values.at("y")));
    EXPECT_TRUE(std::isnan(section.user_geometry_initial_values.at("plant/stem").at("length")));
    const auto output = must_read<OutputConfig>(
        R"({"id": "o", "formatSettings": [","], "enabled": true, "outputInterval": null})");
    // A null interval must not count as a failure of the embedded block, unlike the string "10" in
    // the test above. If it did, the block would be empty and the next line would have nothing to
    // read.
    ASSERT_TRUE(output.simulation_config);
    EXPECT_TRUE(std::isnan(output.simulation_config->output_interval));
    // A record marked as a whole takes it for every float field.
    EXPECT_TRUE(std::isnan(must_read<MovingWindowSettings>(R"([null, 1, 2, false, "best"])").start));

    // An optional float takes null as none, marked or not.
    EXPECT_EQ(must_read<SimulationLocationSettings>("[null]").latitude, std::nullopt);
}

// The member total is filled from a list under the key "parts", so reading and writing it go
// through functions belonging to the field.
TEST(RecordRead, CustomFieldsUseTheirOwnFunctions) {
    // 1 + 2.5 = 3.5: the list is added up, and the member keeps the sum without the parts.
    EXPECT_EQ(must_read<Summed>(R"({"parts": [1, 2.5]})").total, 3.5);
    // The field's own function also serves the array form, where the inner list is the first
    // element: total 4, scale 2.
    EXPECT_EQ(must_read<Summed>("[[4], 2]"), (Summed{4.0, 2.0}));
    // The function's own message, "negative part", comes through unchanged. The general rules
    // still apply around it: a missing key is reported as usual, and null is refused for a number
    // in the list.
    expect_messages<Summed>({
        {R"({"parts": [1, -2]})", "negative part"},
        {R"({"parts": {}})", "invalid type: map, expected a sequence"},
        {R"({"scale": 2})", "missing field `parts`"},
        {R"({"parts": [], "scale": null})", "invalid type: null, expected f64"},
        {R"({"parts": [null]})", "invalid type: null, expected f64"},
    });
    // The single parts are gone after reading, so the sum is written as a list with one element.
    // Reading that text again gives the same total.
    EXPECT_EQ(write_json(Summed{3.5, 2.0}), R"({"parts":[3.5],"scale":2.0})");
}

// Reading, writing and use inside containers must work with nothing more than the two trait
// specializations at the top.
TEST(RecordRead, TypesOfOtherModulesAreDeclaredThroughTheTrait) {
    EXPECT_EQ(must_read<elsewhere::Point2>("[1.5]"), (elsewhere::Point2{1.5, 0.0}));
    EXPECT_EQ(error_reading<elsewhere::Point2>("{}"), "missing field `x`");
    // The vector looks up the trait for its elements, so both ways of writing a variant work there
    // as well.
    EXPECT_EQ(must_read<std::vector<elsewhere::Side>>(R"(["right", {"left": null}])"),
              (std::vector<elsewhere::Side>{elsewhere::Side::Right, elsewhere::Side::Left}));
    // Whole doubles are written with a fraction, 1.0 and not 1, so they are floating point numbers
    // again when the text is parsed.
    EXPECT_EQ(write_json(elsewhere::Point2{1, 2}), R"({"x":1.0,"y":2.0})");
    EXPECT_EQ(write_json(elsewhere::Side::Right), R"("right")");
}

TEST(RecordRead, CommandArgumentsAreWrappedInTheCommandLayersMessage) {
    // One set of arguments serves the whole test: a key with an incomplete record, one of the
    // wrong kind, one that is null, and some that are not asked for and must not disturb the
    // reads.
    const Json arguments = Json::parse(R"({"variableName": "x", "assignment": {"variableName": "x"},
                                           "bad": 1, "none": null, "chartConfig": 3})");
    // The key asked for, assignmentX, is not among the arguments. The message names the command
    // and the key twice, once in the general wrapper and once in the reason.
    const auto missing = read_argument<InputAssignment>(arguments, "sim_set_input_assignment", "assignmentX");
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(),
        "invalid args `assignmentX` for command `sim_set_input_assignment`: command sim_set_input_assignment missing required key assignmentX");
    // This key is present, but the record under it lacks inputId. The record's own message is kept
    // word for word after the wrapper.
    const auto bad = read_argument<InputAssignment>(arguments, "sim_set_input_assignment", "assignment");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `assignment` for command `sim_set_input_assignment`: missing field `inputId`");
    EXPECT_EQ(read_argument<std::string>(arguments, "sim_get_input_assignment", "variableName"), "x");
    // Command and key in the message come from the call, so the short name "c" appears as it was
    // passed.
    EXPECT_EQ(read_argument<std::string>(arguments, "c", "bad").error(),
              "invalid args `bad` for command `c`: invalid type: integer `1`, expected a string");
    // For an optional argument, a null value and a key that isn't there both give none. The same
    // absence is an error for a type that isn't optional, as with assignmentX above.
    for (const char* key : {"none", "absent"}) {
        const auto optional = read_argument<std::optional<std::string>>(arguments, "c", key);
        ASSERT_TRUE(optional);
        EXPECT_EQ(*optional, std::nullopt);
    }
    // Being optional doesn't excuse a wrong kind: the value is there, so it must be a boolean and
    // is not turned into none.
    EXPECT_EQ(read_argument<std::optional<bool>>(arguments, "c", "bad").error(),
              "invalid args `bad` for command `c`: invalid type: integer `1`, expected a boolean");
}

// Values that callers build in code hold non-negative C++ ints as signed
// integers, where parsed text holds them as unsigned ones: both must read alike.
TEST(RecordRead, ValuesBuiltInCodeReadLikeParsedText) {
    // An initializer list of pairs whose first parts are strings becomes an object. The literal 2
    // is an int and is therefore stored as a signed integer.
    const Json built = {{"inputId", "weather"}, {"columnIndex", 2}, {"variableName", "x"}};
    // Guards the premise of the test. If the library stored the 2 as unsigned, the reads below
    // would pass without touching the signed path.
    ASSERT_EQ(built["columnIndex"].type(), Json::value_t::number_integer);
    const auto assignment = read_json<InputAssignment>(built);
    ASSERT_TRUE(assignment) << assignment.error();
    EXPECT_EQ(assignment->column_index, 2u);

    // The same for 32-bit and 64-bit unsigned fields and for a floating point one. Zero is
    // included as the smallest value that an unsigned field may take from a signed integer.
    const Json settings = {{"globalRayCount", 7}, {"randomSeed", 0}, {"updateInterval", 1}};
    const auto light = read_json<LightSimulationSettings>(settings);
    ASSERT_TRUE(light) << light.error();
    EXPECT_EQ(light->global_ray_count, 7u);
    EXPECT_EQ(light->random_seed, 0u);
    EXPECT_EQ(light->update_interval, 1.0);

    // Takes a Json that is already built instead of a text, because parsing would turn the
    // non-negative numbers into unsigned ones. The first argument again supplies the type alone.
    const auto kind = [](auto out, Json value) {
        auto result = read_json<decltype(out)>(value);
        return result ? std::string("(read)") : result.error();
    };
    // The range checks have to hold for signed storage too: 255 fits and 256 doesn't, with the
    // same message as for parsed text.
    EXPECT_EQ(kind(std::uint8_t{}, Json(255)), "(read)");
    EXPECT_EQ(kind(std::uint8_t{}, Json(256)), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(kind(std::uint32_t{}, Json(-1)), "invalid value: integer `-1`, expected u32");
    // 2147483648 is one more than a signed 32-bit integer can hold. The shift is done on a 64-bit
    // value, as the result wouldn't fit a 32-bit int.
    EXPECT_EQ(kind(std::int32_t{}, Json(std::int64_t{1} << 31)),
              "invalid value: integer `2147483648`, expected i32");
}

}  // namespace
}  // namespace arborix::record::test
