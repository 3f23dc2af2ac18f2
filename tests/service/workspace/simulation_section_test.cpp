/*
 * Checks how a simulation section and its nested settings are read from JSON and written back,
 * down to the exact text of each output and error. Most tests start from a smallest valid section
 * put together as text, then leave one key out or add keys after it. Accepted text goes through
 * must_read and is compared as a value, refused text goes through error_reading and is compared as
 * a message, and write_json gives the saved form. The nested types are also read on their own, in
 * both the keyed form and the positional array form. The last test reads values as command
 * arguments, where the reader's message gets a prefix.
 */
#include "service/workspace/simulation_section.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "tests/service/record/record_test_support.hpp"

namespace arborix::workspace {
namespace simulation_section_test {

using record::write_json;
using record::test::error_reading;
using record::test::must_read;

// The seven required keys with empty maps and the four required solver blocks.
const std::pair<const char*, const char*> minimal_keys[] = {
    {"userParameterValues", "{}"},
    {"userDerivedInitialValues", "{}"},
    {"inputVariableAssignments", "{}"},
    {"simulationFrom", "0"},
    {"simulationTill", "10"},
    {"solver", "\"anything\""},
    {"solverSettings",
     R"({"Algebraic": {"stepSize": 1}, "Euler": {"stepSize": 0.5}, "RK4Fixed": {"stepSize": 0.25},)"
     R"( "RK4Adaptive": {"maxStepSize": 2, "accuracy": 0.001}})"},
};

// The minimal section without `left_out`, with `extra` (keys and values) after its own keys.
std::string section_text(std::string_view left_out = {}, std::string_view extra = {}) {
    // The text grows from the opening brace, so a size above 1 means that a key has already been
    // written and a comma is due. The keys go out in table order, which puts simulationFrom before
    // simulationTill.
    std::string text = "{";
    for (const auto& [key, value] : minimal_keys) {
        // The comparison is by content, as left_out is a string_view. The default left_out matches
        // none of the seven names, so a call without arguments keeps them all.
        if (key == left_out) continue;
        if (text.size() > 1) text += ", ";
        text += fmt::format("\"{}\": {}", key, value);
    }
    // The extra text goes in unescaped and must already be valid `"key": value` JSON, with its own
    // commas if it holds several pairs. A key that repeats one of the seven is not filtered out
    // here, and with_key relies on that.
    if (!extra.empty()) text += fmt::format("{}{}", text.size() > 1 ? ", " : "", extra);
    return text + "}";
}

// Built during static initialisation from minimal_keys, which has to stay above it in this source.
// It is const, so a test that wants a variant edits a copy.
const std::string minimal_section = section_text();

// Four of the section's eleven keys are absent from the minimal text: the implicit and geometry
// initial values, the time settings and the location settings. Inside the solver settings, Bdf and
// Dae are absent too. The solver name "anything" shows that reading accepts a string that matches
// no solver block.
TEST(SimulationSection, ReadsTheRequiredKeysAndGivesTheOthersTheirDefaults) {
    const auto section = must_read<SimulationWorkspace>(minimal_section);
    EXPECT_TRUE(section.user_implicit_initial_values.empty());
    EXPECT_TRUE(section.user_geometry_initial_values.empty());
    EXPECT_EQ(section.simulation_from, 0.0);
    EXPECT_EQ(section.simulation_till, 10.0);
    EXPECT_EQ(section.solver, "anything");
    EXPECT_EQ(section.time_settings, (SimulationTimeSettings{std::nullopt, "UTC"}));
    EXPECT_EQ(section.location_settings, SimulationLocationSettings{});
    EXPECT_EQ(section.solver_settings.euler.step_size, 0.5);
    // The braces follow the declared order, maxStepSize and then accuracy, so the 2 and the 0.001
    // of the minimal text must not be swapped.
    EXPECT_EQ(section.solver_settings.rk4_adaptive, (RK4AdaptiveParams{2.0, 0.001}));
    // Both blocks fall back to a relative tolerance of 1e-6 and an absolute tolerance of 1e-10, in
    // that order.
    EXPECT_EQ(section.solver_settings.bdf, (BdfParams{0.000001, 0.0000000001}));
    EXPECT_EQ(section.solver_settings.dae, (DaeParams{0.000001, 0.0000000001}));
}

TEST(SimulationSection, OlderSolverParametersKeyReadsTheSameAndIsWrittenAsSolverSettings) {
    std::string older = minimal_section;
    // 14 is the length of "solverSettings". The search cannot stop at the earlier "solver" key,
    // because a quote follows that name where "Settings" would have to come. Only the key changes,
    // so the blocks under it stay the same.
    older.replace(older.find("solverSettings"), 14, "solverParameters");
    const auto read = must_read<SimulationWorkspace>(older);
    EXPECT_EQ(read, must_read<SimulationWorkspace>(minimal_section));
    const std::string written = write_json(read);
    // The pattern includes the quotes and the colon, so it matches the key itself and not some
    // other text that contains the name.
    EXPECT_NE(written.find("\"solverSettings\":"), std::string::npos);
    EXPECT_EQ(written.find("solverParameters"), std::string::npos);
}

TEST(SimulationSection, WritesTheDefaultSectionInDeclaredOrderAndReadsItBack) {
    // The literal fixes the saved format byte for byte: no spaces, whole doubles with a trailing
    // .0, small ones with an exponent such as 1e-6, and empty optionals as null instead of being
    // dropped. Renaming, reordering or adding a field changes this text.
    const std::string expected =
        R"({"userParameterValues":{},"userDerivedInitialValues":{},"userImplicitInitialValues":{},)"
        R"("userGeometryInitialValues":{},"inputVariableAssignments":{},"simulationFrom":0.0,)"
        R"("simulationTill":100.0,"timeSettings":{"zeroTimestamp":null,"timezone":"UTC"},)"
        R"("locationSettings":{"latitude":null,"longitude":null,"altitude":null},"solver":"Algebraic",)"
        R"("solverSettings":{"Algebraic":{"stepSize":1.0},"Euler":{"stepSize":1.0},"RK4Fixed":{"stepSize":1.0},)"
        R"("RK4Adaptive":{"maxStepSize":1.0,"accuracy":1e-6},"Bdf":{"rtol":1e-6,"atol":1e-10},)"
        R"("Dae":{"rtol":1e-6,"atol":1e-10}}})";
    // The defaults differ from the minimal section: the period ends at 100 instead of 10, the
    // solver is "Algebraic", and each step size is 1.
    EXPECT_EQ(write_json(default_simulation_workspace()), expected);
    EXPECT_EQ(must_read<SimulationWorkspace>(expected), default_simulation_workspace());
}

// A user value that is not finite is saved as null and must reopen (as NaN); a
// non-finite optional coordinate reopens as none.
TEST(SimulationSection, NonFiniteUserValuesAreWrittenAsNullAndReadBackAsNaN) {
    // Each of the four maps of user numbers gets one non-finite entry, with both signs of infinity
    // among them. The geometry map is nested, organ-like key first and value name second, so its
    // null sits one level deeper.
    SimulationWorkspace section;
    section.user_parameter_values["k"] = std::numeric_limits<double>::quiet_NaN();
    section.user_derived_initial_values["x"] = -std::numeric_limits<double>::infinity();
    section.user_implicit_initial_values["z"] = std::numeric_limits<double>::quiet_NaN();
    section.user_geometry_initial_values["stem"]["length"] = std::numeric_limits<double>::infinity();
    section.location_settings.altitude = std::numeric_limits<double>::quiet_NaN();
    const std::string written = write_json(section);
    EXPECT_NE(written.find(R"("userParameterValues":{"k":null})"), std::string::npos) << written;

    const auto back = must_read<SimulationWorkspace>(written);
    // NaN is unequal to itself, so comparing the whole sections with == would fail even after a
    // correct read. Each entry is tested with isnan instead. The infinities come back as NaN as
    // well, since null keeps neither the kind nor the sign.
    EXPECT_TRUE(std::isnan(back.user_parameter_values.at("k")));
    EXPECT_TRUE(std::isnan(back.user_derived_initial_values.at("x")));
    EXPECT_TRUE(std::isnan(back.user_implicit_initial_values.at("z")));
    EXPECT_TRUE(std::isnan(back.user_geometry_initial_values.at("stem").at("length")));
    // The same null gives a different result here because the coordinate is optional: it becomes
    // no value instead of NaN.
    EXPECT_EQ(back.location_settings.altitude, std::nullopt);
    // Saving again must change nothing. The NaN entries and the empty altitude both become null,
    // so the text settles after the first save even though the values in memory did not survive
    // exactly.
    EXPECT_EQ(write_json(back), written);
}

// The period and the solver settings must be numbers: their commands take
// numbers only, so a null there is no value the system saved, and is refused.
TEST(SimulationSection, ANullPeriodOrSolverSettingIsRefused) {
    // Writing does not fail on the infinite end time. It produces a null, and the refusal comes
    // when that text is read. The written text is checked first, to show that the reader was
    // really given a null.
    SimulationWorkspace till;
    till.simulation_till = std::numeric_limits<double>::infinity();
    const std::string till_written = write_json(till);
    EXPECT_NE(till_written.find(R"("simulationTill":null)"), std::string::npos) << till_written;
    EXPECT_EQ(error_reading<SimulationWorkspace>(till_written), "invalid type: null, expected f64");

    SimulationWorkspace atol;
    // The bad number now sits two levels down, in the Bdf block of the solver settings. The
    // expected message is the same as for the end time, because it names the type and not the key
    // or path.
    atol.solver_settings.bdf.atol = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(error_reading<SimulationWorkspace>(write_json(atol)), "invalid type: null, expected f64");
}

// A repeated key keeps its last value, so keys given after the section's own replace them.
std::string with_key(std::string_view key_and_value) { return section_text({}, key_and_value); }

// Each case fixes which of several possible complaints wins. Keys are taken in byte order, so
// solverParameters comes before solverSettings: a 5 under it is reported as a wrong type, while
// valid blocks under it make the later solverSettings a duplicate. Likewise locationSettings is
// read before timeSettings, so the bad latitude is reported and not the timestamp 1.5.
TEST(SimulationSection, FailuresGiveTheReadersMessages) {
    // The blocks use the positional form, one number for a block with only a step size and two for
    // RK4Adaptive. Bdf and Dae may be left out.
    const std::string valid_blocks =
        R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": [1], "RK4Adaptive": [1, 1]})";
    // For arrays that are too short, the length in the message is the index of the first required
    // element that is absent, not the number given. `[{}, {}, {}]` has three elements, but index 3
    // (the geometry values) has a default, so reading goes on and stops at index 4, the input
    // assignments: "invalid length 4". With seven elements, indexes 7 and 8 take defaults and the
    // solver at index 9 is reported. In the last case the 7 at index 9 fails before the empty
    // solver settings at index 10 are reached.
    const std::pair<std::string, const char*> cases[] = {
        {with_key(R"("solverParameters": )" + valid_blocks), "duplicate field `solverSettings`"},
        {with_key(R"("solverParameters": 5)"), "invalid type: integer `5`, expected struct SolverParameters"},
        {with_key(R"("timeSettings": null)"), "invalid type: null, expected struct SimulationTimeSettings"},
        {with_key(R"("locationSettings": null)"),
         "invalid type: null, expected struct SimulationLocationSettings"},
        {with_key(R"("locationSettings": [1, 2, 3, 4])"),
         "invalid length 4, expected fewer elements in array"},
        {with_key(R"("simulationTill": "10")"), "invalid type: string \"10\", expected f64"},
        {with_key(R"("solver": null)"), "invalid type: null, expected a string"},
        {with_key(R"("userImplicitInitialValues": [])"), "invalid type: sequence, expected a map"},
        {with_key(R"("userGeometryInitialValues": {"stem": {"length": "1"}})"),
         "invalid type: string \"1\", expected f64"},
        {with_key(R"("userImplicitInitialValues": {"a": true})"),
         "invalid type: boolean `true`, expected f64"},
        {with_key(R"("timeSettings": {"zeroTimestamp": 1.5}, "locationSettings": {"latitude": "N"})"),
         "invalid type: string \"N\", expected f64"},
        {"\"section\"", "invalid type: string \"section\", expected struct SimulationWorkspace"},
        {"{}", "missing field `userParameterValues`"},
        {section_text("userParameterValues"), "missing field `userParameterValues`"},
        {section_text("userDerivedInitialValues"), "missing field `userDerivedInitialValues`"},
        {section_text("inputVariableAssignments"), "missing field `inputVariableAssignments`"},
        {section_text("simulationFrom"), "missing field `simulationFrom`"},
        {section_text("simulationTill"), "missing field `simulationTill`"},
        {section_text("solver"), "missing field `solver`"},
        {section_text("solverSettings"), "missing field `solverSettings`"},
        {R"({"SolverSettings": {}})", "missing field `userParameterValues`"},
        {"[]", "invalid length 0, expected struct SimulationWorkspace with 11 elements"},
        {"[{}]", "invalid length 1, expected struct SimulationWorkspace with 11 elements"},
        {"[{}, {}, {}]", "invalid length 4, expected struct SimulationWorkspace with 11 elements"},
        {"[{}, {}, {}, {}, {}, 0, 1]",
         "invalid length 9, expected struct SimulationWorkspace with 11 elements"},
        {"[{}, {}, {}, {}, {}, 0, 1, {}]",
         "invalid length 9, expected struct SimulationWorkspace with 11 elements"},
        {"[{}, {}, {}, {}, {}, 0, 1, {}, {}, \"Euler\"]",
         "invalid length 10, expected struct SimulationWorkspace with 11 elements"},
        {"[{}, {}, {}, {}, {}, 0, 1, {}, {}, \"Euler\", " + valid_blocks + ", 1]",
         "invalid length 12, expected fewer elements in array"},
        {"[{}, {}, {}, {}, {}, 0, 1, {}, {}, 7, {}]", "invalid type: integer `7`, expected a string"},
    };
    for (const auto& [text, message] : cases) {
        // Adds the input text to a failure report, since one assertion serves the whole table.
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<SimulationWorkspace>(text), message);
    }
    // A positional section of exactly eleven elements reads.
    const auto positional = must_read<SimulationWorkspace>(
        "[{\"a\": 1}, {}, {}, {}, {}, 0, 1, [], [], \"Euler\", " + valid_blocks + "]");
    // The integer 1 is accepted where a double is expected. The two `[]` elements at indexes 7 and
    // 8 are the time and location settings, which can be read from empty arrays.
    EXPECT_EQ(positional.user_parameter_values.at("a"), 1.0);
    EXPECT_EQ(positional.solver, "Euler");
}

// In the first text simulationTill comes first, yet the message quotes "a", the value of
// simulationFrom, because F sorts before T. A bad value is also reported ahead of the required
// keys that both texts lack. In the second text "Solver" sorts first but is an unknown key, so its
// 2 is passed over and simulationFrom is read before solver.
TEST(SimulationSection, TwoBadValuesReportTheKeyFirstInByteOrder) {
    EXPECT_EQ(error_reading<SimulationWorkspace>(R"({"simulationTill": "b", "simulationFrom": "a"})"),
              "invalid type: string \"a\", expected f64");
    // Upper-case letters sort first.
    EXPECT_EQ(error_reading<SimulationWorkspace>(R"({"solver": 1, "Solver": 2, "simulationFrom": "a"})"),
              "invalid type: string \"a\", expected f64");
}

// Absent blocks are reported in declared order, Algebraic, Euler, RK4Fixed, RK4Adaptive. An error
// inside a block comes before that, which is why an empty Algebraic block gives "missing field
// `stepSize`" although RK4Fixed is absent too. The defaults of Bdf and Dae stand in for a whole
// absent block: one that is present must be complete, so a Bdf with only rtol fails on atol, and a
// null Dae is refused.
TEST(SolverParameters, BlocksAreRequiredExceptBdfAndDae) {
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "missing field `Algebraic`"},
        {R"({"Algebraic": [1]})", "missing field `Euler`"},
        {R"({"Algebraic": [1], "Euler": [1]})", "missing field `RK4Fixed`"},
        {R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": [1]})", "missing field `RK4Adaptive`"},
        {"[]", "invalid length 0, expected struct SolverParameters with 6 elements"},
        {"[[1], [1], [1]]", "invalid length 3, expected struct SolverParameters with 6 elements"},
        {"[[1], [1], [1], [1, 1], [1, 1], [1, 1], [1, 1]]",
         "invalid length 7, expected fewer elements in array"},
        {R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": [1], "RK4Adaptive": [1, 1], "Bdf": {"rtol": 1}})",
         "missing field `atol`"},
        {R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": [1], "RK4Adaptive": [1, 1], "Dae": null})",
         "invalid type: null, expected struct DaeParams"},
        {R"({"Algebraic": {}, "Euler": [1]})", "missing field `stepSize`"},
        {R"({"Algebraic": [], "Euler": [1]})",
         "invalid length 0, expected struct AlgebraicParams with 1 element"},
        {R"({"Algebraic": [1], "Euler": []})",
         "invalid length 0, expected struct EulerParams with 1 element"},
        {R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": [1, 2]})",
         "invalid length 2, expected fewer elements in array"},
        {R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": "x"})",
         "invalid type: string \"x\", expected struct RK4FixedParams"},
        {R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": [1], "RK4Adaptive": {"accuracy": 1}})",
         "missing field `maxStepSize`"},
        {R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": [1], "RK4Adaptive": {}})",
         "missing field `maxStepSize`"},
        {R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": [1], "RK4Adaptive": [1]})",
         "invalid length 1, expected struct RK4AdaptiveParams with 2 elements"},
        {R"({"Algebraic": [1], "Euler": [1], "RK4Fixed": [1], "RK4Adaptive": [1, 1], "Bdf": []})",
         "invalid length 0, expected struct BdfParams with 2 elements"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<SolverParameters>(text), message);
    }
    // Different numbers in each place show that each value lands in its own block. Four elements
    // are enough because the last two, Bdf and Dae, have defaults.
    const auto four = must_read<SolverParameters>("[[1], [2], [3], [4, 5]]");
    EXPECT_EQ(four.rk4_fixed.step_size, 3.0);
    EXPECT_EQ(four.rk4_adaptive, (RK4AdaptiveParams{4.0, 5.0}));
    EXPECT_EQ(four.bdf, BdfParams{});
    // The fifth element is Bdf, given here as an object inside the array. Its keys are in reverse
    // order, so the expected {6, 7} shows that they are matched by name.
    const auto five = must_read<SolverParameters>("[[1], [2], [3], [4, 5], {\"atol\": 7, \"rtol\": 6}]");
    EXPECT_EQ(five.bdf, (BdfParams{6.0, 7.0}));
    EXPECT_EQ(five.dae, DaeParams{});
}

// With no required coordinate, an empty object and an empty array both read, and a short array
// leaves the rest unset: `[52, 5.5]` gives latitude and longitude but no altitude. Too many
// elements are still an error.
TEST(SimulationLocationSettings, EveryCoordinateMayBeLeftOut) {
    EXPECT_EQ(must_read<SimulationLocationSettings>("{}"), SimulationLocationSettings{});
    EXPECT_EQ(must_read<SimulationLocationSettings>("[]"), SimulationLocationSettings{});
    EXPECT_EQ(must_read<SimulationLocationSettings>("[52, 5.5]"),
              (SimulationLocationSettings{52.0, 5.5, std::nullopt}));
    // A null coordinate and an absent one give the same result, here for latitude and longitude.
    EXPECT_EQ(must_read<SimulationLocationSettings>(R"({"altitude": 3, "latitude": null})"),
              (SimulationLocationSettings{std::nullopt, std::nullopt, 3.0}));
    EXPECT_EQ(error_reading<SimulationLocationSettings>("[1, 2, 3, 4]"),
              "invalid length 4, expected fewer elements in array");
    // An unset coordinate is written as null and keeps its place, so the output has three keys
    // whatever is set.
    EXPECT_EQ(write_json(SimulationLocationSettings{52.0, std::nullopt, -0.5}),
              R"({"latitude":52.0,"longitude":null,"altitude":-0.5})");
}

TEST(SimulationTimeSettings, ReadsTheClockWithItsDefaults) {
    EXPECT_EQ(must_read<SimulationTimeSettings>("{}"), (SimulationTimeSettings{std::nullopt, "UTC"}));
    EXPECT_EQ(must_read<SimulationTimeSettings>("[]"), (SimulationTimeSettings{std::nullopt, "UTC"}));
    // The timestamp is signed, and a one-element array sets it while the timezone keeps its
    // default.
    EXPECT_EQ(must_read<SimulationTimeSettings>("[-12]"), (SimulationTimeSettings{-12, "UTC"}));
    EXPECT_EQ(must_read<SimulationTimeSettings>(R"({"zeroTimestamp": null, "timezone": "Europe/Paris"})"),
              (SimulationTimeSettings{std::nullopt, "Europe/Paris"}));
    EXPECT_EQ(must_read<SimulationTimeSettings>(R"([null, ""])"), (SimulationTimeSettings{std::nullopt, ""}));
    // The last of a repeated key counts.
    EXPECT_EQ(must_read<SimulationTimeSettings>(R"({"timezone": "Europe/Paris", "timezone": "Asia/Tokyo"})")
                  .timezone,
              "Asia/Tokyo");
    // Whole numbers are recognised by how they are written, not by their value: 12.0 and 1.2e3 are
    // refused as floating point, the latter shown as 1200.0. The integer 9223372036854775808 is
    // one above the largest i64, so it has the right type but is reported as an invalid value. The
    // timezone may be left out but not null.
    const std::pair<const char*, const char*> failures[] = {
        {R"({"zeroTimestamp": 12.5})", "invalid type: floating point `12.5`, expected i64"},
        {R"({"zeroTimestamp": 12.0})", "invalid type: floating point `12.0`, expected i64"},
        {R"({"zeroTimestamp": 1.2e3})", "invalid type: floating point `1200.0`, expected i64"},
        {R"({"zeroTimestamp": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"timezone": null})", "invalid type: null, expected a string"},
        {R"([1, "UTC", 3])", "invalid length 3, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct SimulationTimeSettings"},
    };
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<SimulationTimeSettings>(text), message);
    }
    EXPECT_EQ(write_json(SimulationTimeSettings{}), R"({"zeroTimestamp":null,"timezone":"UTC"})");
    // The smallest i64 is written as a subtraction because C++ applies the minus sign after
    // reading the literal, and 9223372036854775808 does not fit the signed type.
    EXPECT_EQ(write_json(SimulationTimeSettings{-9223372036854775807 - 1, "Europe/Paris"}),
              R"({"zeroTimestamp":-9223372036854775808,"timezone":"Europe/Paris"})");
}

// An assignment has four elements in the order input id, column, variable name, interpolation. The
// first text gives its keys in another order, and the output returns to the declared one.
TEST(InputAssignment, ReadsBindingsWithOptionalColumnAndDefaultInterpolation) {
    const auto bare = must_read<InputAssignment>(R"({"variableName": "T", "inputId": "input-1"})");
    EXPECT_EQ(bare, (InputAssignment{"input-1", std::nullopt, "T", InterpolationMethod::Linear}));
    EXPECT_EQ(write_json(bare),
              R"({"inputId":"input-1","columnIndex":null,"variableName":"T","interpolation":"linear"})");
    EXPECT_EQ(must_read<InputAssignment>(R"(["input-1", 2, "T"])"),
              (InputAssignment{"input-1", 2, "T", InterpolationMethod::Linear}));
    // An interpolation method can be given as a plain name or as an object with that name as its
    // one key and null as the value. Both forms read to the same enumerator, and writing uses the
    // plain name.
    EXPECT_EQ(must_read<InputAssignment>(R"(["input-1", null, "T", {"holdLast": null}])"),
              (InputAssignment{"input-1", std::nullopt, "T", InterpolationMethod::Hold}));
    EXPECT_EQ(
        must_read<InputAssignment>(R"({"inputId": "a", "variableName": "b", "interpolation": "holdLast"})")
            .interpolation,
        InterpolationMethod::Hold);
    EXPECT_EQ(must_read<InputAssignment>(
                  R"({"inputId": "a", "variableName": "b", "interpolation": {"linear": null}})")
                  .interpolation,
              InterpolationMethod::Linear);
    // Column 0 is a real column, so it must be written as 0 and not treated like an unset column,
    // which is written as null.
    EXPECT_EQ(write_json(InputAssignment{"input-3", 0, "rad", InterpolationMethod::Hold}),
              R"({"inputId":"input-3","columnIndex":0,"variableName":"rad","interpolation":"holdLast"})");

    // The column may be left out of an object but not of an array: `["a"]` stops at length 1,
    // although a null in that place is accepted. Interpolation may be left out of both forms.
    // Method names must match in case, and the object form needs exactly one key, with null under
    // it. A column of -1 is an integer outside the range, hence "invalid value", while 2.0 is the
    // wrong type.
    const std::pair<const char*, const char*> failures[] = {
        {R"({"variableName": "T"})", "missing field `inputId`"},
        {"{}", "missing field `inputId`"},
        {R"({"inputId": "a"})", "missing field `variableName`"},
        {"[]", "invalid length 0, expected struct InputAssignment with 4 elements"},
        {R"(["a"])", "invalid length 1, expected struct InputAssignment with 4 elements"},
        {R"(["a", 2])", "invalid length 2, expected struct InputAssignment with 4 elements"},
        {R"(["a", 2, "T", "linear", 5])", "invalid length 5, expected fewer elements in array"},
        {R"({"inputId": "a", "variableName": "b", "columnIndex": -1})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"inputId": "a", "variableName": "b", "columnIndex": 2.0})",
         "invalid type: floating point `2.0`, expected usize"},
        {R"({"inputId": "a", "variableName": "b", "interpolation": "HoldLast"})",
         "unknown variant `HoldLast`, expected `holdLast` or `linear`"},
        {R"({"inputId": "a", "variableName": "b", "interpolation": "Linear"})",
         "unknown variant `Linear`, expected `holdLast` or `linear`"},
        {R"({"inputId": "a", "variableName": "b", "interpolation": {"linear": 1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"inputId": "a", "variableName": "b", "interpolation": {}})",
         "invalid value: map, expected map with a single key"},
        {R"({"inputId": "a", "variableName": "b", "interpolation": {"linear": null, "holdLast": null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"inputId": "a", "variableName": "b", "interpolation": null})",
         "invalid type: null, expected string or map"},
    };
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_reading<InputAssignment>(text), message);
    }
}

// The prefix names the argument and the command, and the reader's own message follows it
// unchanged.
TEST(SimulationSection, CommandArgumentsAreWrappedInTheCommandLayersMessage) {
    const auto arguments = record::Json::parse(R"({"assignment": {"inputId": "a"}})");
    const auto assignment =
        record::read_argument<InputAssignment>(arguments, "sim_set_input_assignment", "assignment");
    // Stops the test if a value came back, since there would then be no error text to compare.
    ASSERT_FALSE(assignment);
    EXPECT_EQ(
        assignment.error(),
        "invalid args `assignment` for command `sim_set_input_assignment`: missing field `variableName`");
    // The same arguments hold no timeSettings key. The type itself reads from an empty object, but
    // an absent argument is not replaced by defaults: it is an error that names the command and
    // the key.
    const auto missing = record::read_argument<SimulationTimeSettings>(
        arguments, "sim_set_simulation_time_settings", "timeSettings");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `timeSettings` for command `sim_set_simulation_time_settings`: "
              "command sim_set_simulation_time_settings missing required key timeSettings");
}

}  // namespace
}  // namespace arborix::workspace
