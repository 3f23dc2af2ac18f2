// The simulation settings commands driven as the shell drives them: a name and
// a JSON text of arguments in, a JSON text or an error text out, with the
// SimulationManager behind them.
#include "service/runs/simulation/simulation_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/command/fake_platform.hpp"
#include "service/record/json_parse.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/simulation/simulation_run.hpp"

namespace arborix::runs {
namespace simulation_commands_test {

using command::CommandResult;
using command::Json;

// Drives the simulation settings commands through the command table and compares each answer or
// error text exactly. A command name and JSON arguments go in, the handler reads or changes the
// calling window's workspace in one shared SimulationManager, and JSON text comes out. The window
// label selects the workspace, so tests use several labels to keep cases apart. Some tests call
// the manager directly for what JSON arguments cannot bring about: numbers that are not finite, a
// callback that throws under the lock, and copies held across a change. The last test sets
// parameters from eight threads at once to show that no change is lost.
Json json(std::string_view text) { return record::parse_json(text).value(); }

// The manager answers this text once a callback of update_workspace has thrown. It is compared
// whole, so a change of wording in the manager has to be made here too.
const std::string poisoned = "poisoned lock: another task failed inside";
// One text serves a blank object path, a blank field name and a number that is not finite, so the
// caller cannot tell from it which of the three was wrong.
const std::string invalid_geometry = "Invalid geometry initial value";

// The workspace of a window that has none, as sim_get_workspace writes it.
const std::string default_solver_parameters_text =
    R"({"Algebraic":{"stepSize":1.0},"Euler":{"stepSize":1.0},"RK4Fixed":{"stepSize":1.0},)"
    R"("RK4Adaptive":{"maxStepSize":1.0,"accuracy":1e-6},"Bdf":{"rtol":1e-6,"atol":1e-10},)"
    R"("Dae":{"rtol":1e-6,"atol":1e-10}})";
// Serves both as the expected answer of a fresh window and as the argument of sim_load_workspace.
// It is compared as text, so key order and number format (0.0, not 0) count. It is built from the
// solver text above and used by valid_arguments below. Constants of one file are initialised from
// top to bottom, so this order must stay.
const std::string default_workspace_text =
    R"({"userParameterValues":{},"userDerivedInitialValues":{},"userImplicitInitialValues":{},)"
    R"("userGeometryInitialValues":{},"inputVariableAssignments":{},"simulationFrom":0.0,)"
    R"("simulationTill":100.0,"timeSettings":{"zeroTimestamp":null,"timezone":"UTC"},)"
    R"("locationSettings":{"latitude":null,"longitude":null,"altitude":null},"solver":"Algebraic",)"
    R"("solverSettings":)" +
    default_solver_parameters_text + "}";

// A valid argument object for every command of the module.
const std::map<std::string, std::string, std::less<>> valid_arguments = {
    {"sim_set_parameter_value", R"({"parameterName":"k","value":1})"},
    {"sim_get_parameter_value", R"({"parameterName":"k"})"},
    {"sim_get_all_parameter_values", "{}"},
    {"sim_clear_parameter_value", R"({"parameterName":"k"})"},
    {"sim_set_derived_initial_value", R"({"variableName":"x","value":1})"},
    {"sim_get_derived_initial_value", R"({"variableName":"x"})"},
    {"sim_get_all_derived_initial_values", "{}"},
    {"sim_clear_derived_initial_value", R"({"variableName":"x"})"},
    {"sim_set_implicit_initial_value", R"({"variableName":"z","value":1})"},
    {"sim_get_implicit_initial_value", R"({"variableName":"z"})"},
    {"sim_get_all_implicit_initial_values", "{}"},
    {"sim_clear_implicit_initial_value", R"({"variableName":"z"})"},
    {"sim_set_geometry_initial_value", R"({"objectPath":"tree","fieldName":"height","value":2})"},
    {"sim_get_all_geometry_initial_values", "{}"},
    {"sim_clear_geometry_initial_value", R"({"objectPath":"tree","fieldName":"height"})"},
    {"sim_set_input_assignment",
     R"({"variableName":"T","assignment":{"inputId":"input-1","columnIndex":1,"variableName":"T"}})"},
    {"sim_get_input_assignment", R"({"variableName":"T"})"},
    {"sim_get_all_input_assignments", "{}"},
    {"sim_clear_input_assignment", R"({"variableName":"T"})"},
    {"sim_set_solver", R"({"solver":"Euler"})"},
    {"sim_get_solver", "{}"},
    {"sim_get_solver_parameters", "{}"},
    {"sim_update_algebraic_params", R"({"stepSize":0.5})"},
    {"sim_update_euler_params", R"({"stepSize":0.5})"},
    {"sim_update_rk4_fixed_params", R"({"stepSize":0.5})"},
    {"sim_update_rk4_adaptive_params", R"({"maxStepSize":0.5,"accuracy":1e-4})"},
    {"sim_update_bdf_params", R"({"rtol":1e-4,"atol":1e-8})"},
    {"sim_update_dae_params", R"({"rtol":1e-4,"atol":1e-8})"},
    {"sim_set_simulation_from", R"({"from":5})"},
    {"sim_set_simulation_till", R"({"till":50})"},
    {"sim_get_simulation_time_range", "{}"},
    {"sim_set_simulation_time_settings", R"({"timeSettings":{"zeroTimestamp":0,"timezone":"UTC"}})"},
    {"sim_set_simulation_location_settings", R"({"locationSettings":{"latitude":52.0}})"},
    {"sim_get_workspace", "{}"},
    {"sim_load_workspace", R"({"workspace":)" + default_workspace_text + "}"},
    {"sim_reset", "{}"},
};

// GoogleTest builds a new fixture for each test, so every test starts with an empty manager and a
// lock that has not been poisoned. That matters because one test poisons the lock and the others
// could not run after it on the same manager.
class SimulationCommands : public ::testing::Test {
  protected:
    // The members are initialised before this body runs, so the manager exists here although it is
    // declared last. The registry gets the same shared pointer that the fixture keeps, which lets
    // a test look into or disturb the manager that the commands work on.
    SimulationCommands() {
        register_commands(table);
        states.add(std::string(simulation_manager_key), manager);
    }

    // Makes a new context for each call, so two calls share only the registry, the manager behind
    // it and the platform. The arguments must be valid JSON text: they are parsed before the table
    // sees them, and a parse failure would not come back as a CommandResult.
    CommandResult invoke(std::string_view name, std::string_view arguments, std::string window = "main") {
        command::CommandContext context{std::move(window), states, platform};
        return table.invoke(name, context, json(arguments));
    }
    // The answer text of a command that must succeed.
    std::string call(std::string_view name, std::string_view arguments = "{}", std::string window = "main") {
        // A failed command is recorded without ending the test, and the empty string returned then
        // also fails the caller's comparison. Setup steps that ignore the returned text are still
        // checked by the expectation in here.
        const CommandResult answer = invoke(name, arguments, std::move(window));
        EXPECT_TRUE(answer) << name << " " << arguments << ": " << (answer ? std::string() : answer.error());
        return answer.value_or("");
    }
    // The error text of a command that must fail.
    std::string fail(std::string_view name, std::string_view arguments = "{}", std::string window = "main") {
        // The mirror of call: if the command succeeds against expectation, the test is marked as
        // failed and an empty string is returned, because there is no error text to read.
        const CommandResult answer = invoke(name, arguments, std::move(window));
        EXPECT_FALSE(answer) << name << " " << arguments << " answered " << answer.value_or("");
        return answer ? std::string() : answer.error();
    }
    // Lists the labels of windows that have an entry in the manager. The tests use it to tell an
    // answer made from defaults from a stored workspace with default contents, which look the same
    // through sim_get_workspace. It needs a lock that is not poisoned, since it takes the value
    // without a check.
    std::vector<std::string> stored() const { return manager->stored_windows().value(); }

    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;
    std::shared_ptr<SimulationManager> manager = std::make_shared<SimulationManager>();
};

// Ties the command table to valid_arguments: a command added to the module fails here until it has
// a row there, and that row then also puts it through the poisoned lock test.
TEST_F(SimulationCommands, TheModuleHasOneRowPerCommandAllRunAsTasks) {
    std::vector<std::string_view> expected;
    // The map yields its keys in byte order, so the comparison also requires the table to list its
    // names sorted. The views point into a constant that outlives the test.
    for (const auto& [name, arguments] : valid_arguments) expected.push_back(name);
    EXPECT_EQ(table.names(), expected);
    for (std::string_view name : table.names())
        EXPECT_EQ(table.find(name)->runs, command::Runs::Task) << name;
}

// Reading must not create an entry. All getters run on the same window first, and the one check at
// the end would fail if any of them had stored the defaults it answered.
TEST_F(SimulationCommands, ANewWindowAnswersTheDefaultsAndStoresNothing) {
    const struct {
        const char* command;
        const char* arguments;
        std::string answer;
    } cases[] = {
        {"sim_get_parameter_value", R"({"parameterName":"k"})", "null"},
        {"sim_get_all_parameter_values", "{}", "{}"},
        {"sim_get_derived_initial_value", R"({"variableName":"x"})", "null"},
        {"sim_get_all_derived_initial_values", "{}", "{}"},
        {"sim_get_implicit_initial_value", R"({"variableName":"z"})", "null"},
        {"sim_get_all_implicit_initial_values", "{}", "{}"},
        {"sim_get_all_geometry_initial_values", "{}", "{}"},
        {"sim_get_input_assignment", R"({"variableName":"T"})", "null"},
        {"sim_get_all_input_assignments", "{}", "{}"},
        {"sim_get_solver", "{}", R"("Algebraic")"},
        {"sim_get_simulation_time_range", "{}", "[0.0,100.0]"},
        {"sim_get_solver_parameters", "{}", default_solver_parameters_text},
        {"sim_get_workspace", "{}", default_workspace_text},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.arguments), c.answer) << c.command;
    EXPECT_TRUE(stored().empty());
}

// A clear is a write even when there is nothing to remove: the window gets an entry with default
// contents. A getter, by contrast, leaves no entry behind.
TEST_F(SimulationCommands, ClearingANameNeverSetSucceedsAndStoresTheWorkspaceItRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"sim_clear_parameter_value", R"({"parameterName":"never"})"},
        {"sim_clear_derived_initial_value", R"({"variableName":"never"})"},
        {"sim_clear_implicit_initial_value", R"({"variableName":"never"})"},
        {"sim_clear_geometry_initial_value", R"({"objectPath":"never","fieldName":"height"})"},
        {"sim_clear_input_assignment", R"({"variableName":"never"})"},
    };
    int window = 0;
    for (const auto& [command, arguments] : cases) {
        // Each command gets its own window, w0 to w4, so each label in the final list proves the
        // write of one command. With a shared window the first clear would hide the others.
        const std::string label = "w" + std::to_string(window++);
        EXPECT_EQ(call(command, arguments, label), "null") << command;
        EXPECT_EQ(call("sim_get_workspace", "{}", label), default_workspace_text) << command;
    }
    EXPECT_EQ(stored(), (std::vector<std::string>{"w0", "w1", "w2", "w3", "w4"}));
}

// The three kinds of named values behave alike: the second value of a name
// replaces the first; names differing in case or white space are separate.
TEST_F(SimulationCommands, NamedValuesAreKeptByExactNameInByteOrder) {
    const struct {
        const char* set;
        const char* get;
        const char* get_all;
        const char* clear;
        const char* key;
    } kinds[] = {
        {"sim_set_parameter_value", "sim_get_parameter_value", "sim_get_all_parameter_values",
         "sim_clear_parameter_value", "parameterName"},
        {"sim_set_derived_initial_value", "sim_get_derived_initial_value",
         "sim_get_all_derived_initial_values", "sim_clear_derived_initial_value", "variableName"},
        {"sim_set_implicit_initial_value", "sim_get_implicit_initial_value",
         "sim_get_all_implicit_initial_values", "sim_clear_implicit_initial_value", "variableName"},
    };
    for (const auto& kind : kinds) {
        // The label is the name of the kind's set command, so each kind works in a separate
        // window. The check after the loop uses the label of the derived kind to look for
        // parameters there.
        const std::string window = kind.set;
        // The name is passed with its JSON quotes, so it can carry escapes: the name written as
        // k\t reaches the command as k followed by a tab. Doubled braces in the format text stand
        // for single ones.
        auto set = [&](const std::string& name, const std::string& value) {
            return call(kind.set, fmt::format(R"({{"{}":{},"value":{}}})", kind.key, name, value), window);
        };
        auto get = [&](const std::string& name) {
            return call(kind.get, fmt::format(R"({{"{}":{}}})", kind.key, name), window);
        };
        EXPECT_EQ(set(R"("k")", "1"), "null");
        EXPECT_EQ(set(R"("k")", "7.5"), "null");
        EXPECT_EQ(set(R"("K")", "2"), "null");
        EXPECT_EQ(set(R"(" k")", "3"), "null");
        EXPECT_EQ(set(R"("k\t")", "4"), "null");
        EXPECT_EQ(get(R"("k")"), "7.5");
        EXPECT_EQ(get(R"("K")"), "2.0");
        // The name with a trailing space was never set. Null shows that a lookup does not trim its
        // argument, or it would have found the 7.5 stored under k.
        EXPECT_EQ(get(R"("k ")"), "null");
        // Byte order puts the space (0x20) before K (0x4B) and k (0x6B), and k before k with a tab
        // because a prefix sorts first. The value 1 is gone, since the second set of k replaced it
        // by 7.5.
        EXPECT_EQ(call(kind.get_all, "{}", window), R"({" k":3.0,"K":2.0,"k":7.5,"k\t":4.0})");
        EXPECT_EQ(call(kind.clear, fmt::format(R"({{"{}":"k"}})", kind.key), window), "null");
        EXPECT_EQ(call(kind.get_all, "{}", window), R"({" k":3.0,"K":2.0,"k\t":4.0})");
    }
    // Each kind went to its own map only.
    EXPECT_EQ(call("sim_get_all_parameter_values", "{}", "sim_set_derived_initial_value"), "{}");
}

// Numbers: an integer is stored as a float, every double comes back as it
// went in, and only a JSON number is taken.
TEST_F(SimulationCommands, NumberArgumentsTakeAnyJsonNumberAndNothingElse) {
    // The last pair is the edge case: 18446744073709551615 is 2^64 - 1, which a double cannot
    // hold, so it is rounded to 2^64 and answered as 1.8446744073709552e19.
    const std::pair<const char*, const char*> stored_values[] = {
        {"3", "3.0"},       {"-12", "-12.0"},       {"0.1", "0.1"},
        {"1e300", "1e300"}, {"-2.5e-8", "-2.5e-8"}, {"18446744073709551615", "1.8446744073709552e19"},
    };
    for (const auto& [sent, answered] : stored_values) {
        EXPECT_EQ(call("sim_set_parameter_value", fmt::format(R"({{"parameterName":"p","value":{}}})", sent)),
                  "null");
        const std::string answer = call("sim_get_parameter_value", R"({"parameterName":"p"})");
        EXPECT_EQ(answer, answered) << sent;
        // The text check above fixes the format, and this one the value: reading the answer back
        // must give the same double as reading the number sent, so writing has lost no digits.
        EXPECT_EQ(json(answer).get<double>(), json(sent).get<double>()) << sent;
    }

    // These cases use the name q, while the accepted ones use p. The last check of the test
    // therefore shows both that no refused call stored q and that each accepted value replaced the
    // one before. A null value and an absent key are refused with different texts.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"parameterName":"q","value":"1"})", R"(invalid type: string "1", expected f64)"},
        {R"({"parameterName":"q","value":null})", "invalid type: null, expected f64"},
        {R"({"parameterName":"q","value":true})", "invalid type: boolean `true`, expected f64"},
        {R"({"parameterName":"q","value":[1]})", "invalid type: sequence, expected f64"},
        {R"({"parameterName":"q"})", "command sim_set_parameter_value missing required key value"},
    };
    for (const auto& [arguments, message] : refused)
        EXPECT_EQ(fail("sim_set_parameter_value", arguments),
                  std::string("invalid args `value` for command `sim_set_parameter_value`: ") + message);
    EXPECT_EQ(fail("sim_set_parameter_value", R"({"parameterName":4,"value":1})"),
              "invalid args `parameterName` for command `sim_set_parameter_value`: "
              "invalid type: integer `4`, expected a string");
    EXPECT_EQ(call("sim_get_all_parameter_values"), R"({"p":1.8446744073709552e19})");
}

// Some cases carry one usable value, such as maxStepSize 0.5 without accuracy. Nothing may be
// stored from them, not even an entry with defaults, so all arguments have to be read before the
// manager is asked to change anything.
TEST_F(SimulationCommands, RefusedArgumentsLeaveTheWindowWithoutEntry) {
    const std::pair<const char*, const char*> cases[] = {
        {"sim_set_parameter_value", R"({"parameterName":"k","value":"2"})"},
        {"sim_set_geometry_initial_value", R"({"objectPath":"tree","fieldName":"h"})"},
        {"sim_update_rk4_adaptive_params", R"({"maxStepSize":0.5})"},
        {"sim_update_bdf_params", R"({"atol":1e-3})"},
        {"sim_set_input_assignment", R"({"variableName":"T","assignment":{"variableName":"T"}})"},
        {"sim_set_simulation_time_settings", R"({"timeSettings":{"zeroTimestamp":1.5}})"},
        {"sim_set_simulation_location_settings", R"({"locationSettings":7})"},
        {"sim_set_solver", R"({"solver":null})"},
        {"sim_load_workspace", R"({"workspace":{"solver":"Euler"}})"},
    };
    for (const auto& [command, arguments] : cases) {
        const std::string error = fail(command, arguments);
        EXPECT_TRUE(error.starts_with("invalid args `")) << command << ": " << error;
    }
    EXPECT_TRUE(stored().empty());
}

// Two wordings exist for something left out. An absent argument of the command says that the
// command is missing a required key, while an absent member inside an argument record says missing
// field. Both name the argument in front.
TEST_F(SimulationCommands, ArgumentFailuresNameTheArgumentAndTheRecord) {
    EXPECT_EQ(fail("sim_update_rk4_adaptive_params", R"({"maxStepSize":0.5})"),
              "invalid args `accuracy` for command `sim_update_rk4_adaptive_params`: "
              "command sim_update_rk4_adaptive_params missing required key accuracy");
    EXPECT_EQ(fail("sim_set_input_assignment", R"({"variableName":"T","assignment":{"variableName":"T"}})"),
              "invalid args `assignment` for command `sim_set_input_assignment`: missing field `inputId`");
    EXPECT_EQ(fail("sim_set_simulation_time_settings", R"({"timeSettings":"UTC"})"),
              "invalid args `timeSettings` for command `sim_set_simulation_time_settings`: "
              R"(invalid type: string "UTC", expected struct SimulationTimeSettings)");
    EXPECT_EQ(fail("sim_set_simulation_location_settings", R"({"locationSettings":7})"),
              "invalid args `locationSettings` for command `sim_set_simulation_location_settings`: "
              "invalid type: integer `7`, expected struct SimulationLocationSettings");
    std::string workspace = json(default_workspace_text).dump();
    // The text replaced is 14 characters long, and only its first occurrence changes, so a single
    // step size becomes a string. If the dump wrote the number in another form, find would return
    // npos and replace would throw. The error names the argument workspace but not the member
    // inside it.
    workspace.replace(workspace.find(R"("stepSize":1.0)"), 14, R"("stepSize":"1")");
    EXPECT_EQ(fail("sim_load_workspace", R"({"workspace":)" + workspace + "}"),
              "invalid args `workspace` for command `sim_load_workspace`: "
              R"(invalid type: string "1", expected f64)");
}

TEST_F(SimulationCommands, GeometryValuesAreRefusedWhenBlankAndKeptUntrimmed) {
    const std::string spaces_only = R"({"objectPath":"   ","fieldName":"height","value":1})";
    // The escapes are decoded by the JSON parser, not by C++, because the literals are raw.
    // U+3000, U+2029, U+00A0 and U+0085 are white space in Unicode but not in ASCII, so a check
    // for ASCII blanks alone would let these names through.
    const char* refused[] = {
        R"({"objectPath":"   ","fieldName":"height","value":1})",
        R"({"objectPath":"","fieldName":"height","value":1})",
        R"({"objectPath":"\u3000\t\n\u2029","fieldName":"height","value":1})",
        R"({"objectPath":"tree","fieldName":"","value":1})",
        R"({"objectPath":"tree","fieldName":"\u00a0\u0085","value":1})",
    };
    for (const char* arguments : refused)
        EXPECT_EQ(fail("sim_set_geometry_initial_value", arguments), invalid_geometry) << arguments;
    EXPECT_TRUE(stored().empty());

    // Trimming decides only whether a name is blank. The stored path and field keep their spaces,
    // so " length" is a field of its own and sorts before width. The third call replaces the width
    // 2 by 4.
    EXPECT_EQ(call("sim_set_geometry_initial_value",
                   R"({"objectPath":" tree/leaf ","fieldName":"width","value":2})"),
              "null");
    EXPECT_EQ(call("sim_set_geometry_initial_value",
                   R"({"objectPath":" tree/leaf ","fieldName":" length","value":3})"),
              "null");
    EXPECT_EQ(call("sim_set_geometry_initial_value",
                   R"({"objectPath":" tree/leaf ","fieldName":"width","value":4})"),
              "null");
    EXPECT_EQ(call("sim_get_all_geometry_initial_values"), R"({" tree/leaf ":{" length":3.0,"width":4.0}})");
}

// At the operation a value that is not finite is refused too (JSON has no
// text for it), before the lock is even looked at.
TEST(SimulationManager, GeometryValuesThatAreNotFiniteAreRefusedBeforeTheLock) {
    SimulationManager manager;
    for (double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(manager.set_geometry_initial_value("w", "tree", "height", value).error(), invalid_geometry);
    EXPECT_TRUE(manager.stored_windows().value().empty());

    // The exception has to reach the caller unchanged, and it leaves the lock poisoned for the two
    // calls that follow.
    EXPECT_THROW(
        (void)manager.update_workspace(
            "w", [](workspace::SimulationWorkspace&) { throw std::runtime_error("failure inside"); }),
        std::runtime_error);
    // Together these two calls fix the order of the checks. A blank path still gets the geometry
    // text on a poisoned manager, and only a valid value gets as far as the lock and its text.
    EXPECT_EQ(manager.set_geometry_initial_value("w", " ", "height", 1.0).error(), invalid_geometry);
    EXPECT_EQ(manager.set_geometry_initial_value("w", "tree", "height", 1.0).error(), poisoned);
}

// An object path lives as long as it has a field. Clearing x from a leaves y in place, and
// clearing y then removes a itself, while b is untouched throughout.
TEST_F(SimulationCommands, ClearingGeometryDropsEveryObjectPathLeftWithoutFields) {
    // Two fields of one object: clearing both drops the object path.
    call("sim_set_geometry_initial_value", R"({"objectPath":"a","fieldName":"x","value":1})");
    call("sim_set_geometry_initial_value", R"({"objectPath":"a","fieldName":"y","value":2})");
    call("sim_set_geometry_initial_value", R"({"objectPath":"b","fieldName":"x","value":3})");
    EXPECT_EQ(call("sim_clear_geometry_initial_value", R"({"objectPath":"a","fieldName":"x"})"), "null");
    EXPECT_EQ(call("sim_get_all_geometry_initial_values"), R"({"a":{"y":2.0},"b":{"x":3.0}})");
    EXPECT_EQ(call("sim_clear_geometry_initial_value", R"({"objectPath":"a","fieldName":"y"})"), "null");
    EXPECT_EQ(call("sim_get_all_geometry_initial_values"), R"({"b":{"x":3.0}})");

    // A loaded workspace may bring empty field maps; a clear anywhere else,
    // even of a path that is not there, drops them.
    std::string workspace = default_workspace_text;
    // The 30 characters replaced are the key with its quotes, the colon and the empty braces.
    // Splicing the text is needed because sim_set_geometry_initial_value takes one field at a time
    // and so cannot create an object path without fields.
    workspace.replace(workspace.find(R"("userGeometryInitialValues":{})"), 30,
                      R"("userGeometryInitialValues":{"empty":{},"kept":{"h":1.5},"other":{}})");
    EXPECT_EQ(call("sim_load_workspace", R"({"workspace":)" + workspace + "}", "loaded"), "null");
    // Loading keeps the empty field maps as they came. Dropping them belongs to the clear, which
    // the next call shows.
    EXPECT_EQ(call("sim_get_all_geometry_initial_values", "{}", "loaded"),
              R"({"empty":{},"kept":{"h":1.5},"other":{}})");
    EXPECT_EQ(
        call("sim_clear_geometry_initial_value", R"({"objectPath":"missing","fieldName":"h"})", "loaded"),
        "null");
    EXPECT_EQ(call("sim_get_all_geometry_initial_values", "{}", "loaded"), R"({"kept":{"h":1.5}})");
    // A field that the object lacks removes nothing else.
    EXPECT_EQ(call("sim_clear_geometry_initial_value", R"({"objectPath":"kept","fieldName":"w"})", "loaded"),
              "null");
    EXPECT_EQ(call("sim_get_all_geometry_initial_values", "{}", "loaded"), R"({"kept":{"h":1.5}})");
}

TEST_F(SimulationCommands, InputAssignmentsAreStoredUnderTheArgumentNameAsTheyCame) {
    const struct {
        const char* argument_name;
        const char* assignment;
        const char* answer;
    } cases[] = {
        // No columnIndex: none; no interpolation: "linear".
        {"Tair", R"({"inputId":"input-1","variableName":"Tair"})",
         R"({"inputId":"input-1","columnIndex":null,"variableName":"Tair","interpolation":"linear"})"},
        // The member variableName differs from the argument: both kept as given.
        {"Tair2",
         R"({"inputId":"input-9","columnIndex":3,"variableName":"airTemp","interpolation":"holdLast"})",
         R"({"inputId":"input-9","columnIndex":3,"variableName":"airTemp","interpolation":"holdLast"})"},
        // The positional form, read by the record rules.
        {"rain", R"(["input-2",null,"rain"])",
         R"({"inputId":"input-2","columnIndex":null,"variableName":"rain","interpolation":"linear"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("sim_set_input_assignment", fmt::format(R"({{"variableName":"{}","assignment":{}}})",
                                                               c.argument_name, c.assignment)),
                  "null");
        EXPECT_EQ(
            call("sim_get_input_assignment", fmt::format(R"({{"variableName":"{}"}})", c.argument_name)),
            c.answer);
    }
    // The assignment stored under Tair2 has airTemp as its member variableName. Null here shows
    // that lookups go by the argument name and that the member is not a second key.
    EXPECT_EQ(call("sim_get_input_assignment", R"({"variableName":"airTemp"})"), "null");
    // Byte order again: capital T sorts before small r, so both Tair entries come before rain, and
    // Tair comes before Tair2 as its prefix.
    EXPECT_EQ(call("sim_get_all_input_assignments"),
              fmt::format(R"({{"Tair":{},"Tair2":{},"rain":{}}})", cases[0].answer, cases[1].answer,
                          cases[2].answer));
    EXPECT_EQ(call("sim_clear_input_assignment", R"({"variableName":"Tair2"})"), "null");
    EXPECT_EQ(call("sim_get_all_input_assignments"),
              fmt::format(R"({{"Tair":{},"rain":{}}})", cases[0].answer, cases[2].answer));
}

// The setters accept an unknown solver name, a step size of 0 and one of -1. A caller that reads
// these settings cannot assume that they have been checked at this point.
TEST_F(SimulationCommands, SolverAndParameterBlocksAreStoredUnchecked) {
    EXPECT_EQ(call("sim_set_solver", R"({"solver":"Foo"})"), "null");
    EXPECT_EQ(call("sim_get_solver"), R"("Foo")");
    EXPECT_EQ(call("sim_set_solver", R"({"solver":"say \"hi\"\n"})"), "null");
    EXPECT_EQ(call("sim_get_solver"), R"("say \"hi\"\n")");

    // Each update changes its own block only, both values of a pair at once.
    const struct {
        const char* command;
        const char* arguments;
        const char* block;
        const char* written;
    } updates[] = {
        {"sim_update_algebraic_params", R"({"stepSize":0.25})", "Algebraic", R"({"stepSize":0.25})"},
        {"sim_update_euler_params", R"({"stepSize":0})", "Euler", R"({"stepSize":0.0})"},
        {"sim_update_rk4_fixed_params", R"({"stepSize":-1})", "RK4Fixed", R"({"stepSize":-1.0})"},
        {"sim_update_rk4_adaptive_params", R"({"accuracy":1e-9,"maxStepSize":2})", "RK4Adaptive",
         R"({"maxStepSize":2.0,"accuracy":1e-9})"},
        {"sim_update_bdf_params", R"({"rtol":0.001,"atol":0})", "Bdf", R"({"rtol":0.001,"atol":0.0})"},
        {"sim_update_dae_params", R"({"atol":1e-12,"rtol":1e-3})", "Dae", R"({"rtol":0.001,"atol":1e-12})"},
    };
    // Starts from the defaults and takes over one block per step, so each comparison also shows
    // that the blocks not named by the update, including those changed earlier, kept their values.
    Json expected = json(default_solver_parameters_text);
    for (const auto& update : updates) {
        EXPECT_EQ(call(update.command, update.arguments), "null") << update.command;
        expected[update.block] = json(update.written);
        EXPECT_EQ(json(call("sim_get_solver_parameters")), expected) << update.command;
    }
    // The blocks keep their fixed order, not the byte order of their names.
    EXPECT_EQ(call("sim_get_solver_parameters"),
              R"({"Algebraic":{"stepSize":0.25},"Euler":{"stepSize":0.0},"RK4Fixed":{"stepSize":-1.0},)"
              R"("RK4Adaptive":{"maxStepSize":2.0,"accuracy":1e-9},"Bdf":{"rtol":0.001,"atol":0.0},)"
              R"("Dae":{"rtol":0.001,"atol":1e-12}})");
    // The solver name set before the six updates is still there: updating the parameters of a
    // solver does not select that solver.
    EXPECT_EQ(call("sim_get_solver"), R"("say \"hi\"\n")");
}

TEST_F(SimulationCommands, PeriodClockAndSiteAreStoredAsGiven) {
    EXPECT_EQ(call("sim_set_simulation_till", R"({"till":100})"), "null");
    EXPECT_EQ(call("sim_set_simulation_from", R"({"from":200})"), "null");
    // The range is answered as start, then end. A start of 200 after an end of 100 is stored
    // without complaint, and so is the negative end below. Refusing it would also make the order
    // of the two set calls matter.
    EXPECT_EQ(call("sim_get_simulation_time_range"), "[200.0,100.0]");
    EXPECT_EQ(call("sim_set_simulation_till", R"({"till":-0.5})"), "null");
    EXPECT_EQ(call("sim_get_simulation_time_range"), "[200.0,-0.5]");

    // The rows run on one window, so each also tests replacement. The second sends only a
    // timezone, and its zeroTimestamp comes back as null, not as the 1700000000 of the first row:
    // the record is replaced, not merged. A zone name such as No/Zone is not looked up.
    const std::pair<const char*, const char*> clocks[] = {
        {R"({"zeroTimestamp":1700000000})", R"({"zeroTimestamp":1700000000,"timezone":"UTC"})"},
        {R"({"timezone":"Europe/Amsterdam"})", R"({"zeroTimestamp":null,"timezone":"Europe/Amsterdam"})"},
        {R"({"zeroTimestamp":-86400,"timezone":"No/Zone"})",
         R"({"zeroTimestamp":-86400,"timezone":"No/Zone"})"},
        {"{}", R"({"zeroTimestamp":null,"timezone":"UTC"})"},
    };
    for (const auto& [sent, kept] : clocks) {
        EXPECT_EQ(call("sim_set_simulation_time_settings", fmt::format(R"({{"timeSettings":{}}})", sent)),
                  "null");
        EXPECT_EQ(json(call("sim_get_workspace"))["timeSettings"], json(kept)) << sent;
    }

    // A latitude of 123 lies outside the range of -90 to 90 and is kept all the same. The second
    // row also loses the longitude and altitude of the first. The last row sends the record as an
    // array, read by position: latitude, longitude, altitude.
    const std::pair<const char*, const char*> sites[] = {
        {R"({"latitude":52.0,"longitude":5,"altitude":-3.5})",
         R"({"latitude":52.0,"longitude":5.0,"altitude":-3.5})"},
        {R"({"latitude":123})", R"({"latitude":123.0,"longitude":null,"altitude":null})"},
        {"[null,null,10]", R"({"latitude":null,"longitude":null,"altitude":10.0})"},
    };
    for (const auto& [sent, kept] : sites) {
        EXPECT_EQ(
            call("sim_set_simulation_location_settings", fmt::format(R"({{"locationSettings":{}}})", sent)),
            "null");
        EXPECT_EQ(json(call("sim_get_workspace"))["locationSettings"], json(kept)) << sent;
    }
}

// Sets at least one value in every section of the workspace first, so that a section forgotten
// when writing or loading would show up as a difference in the text.
TEST_F(SimulationCommands, AWorkspaceAnsweredLoadsBackToTheSameTextAndResetRestoresTheDefault) {
    call("sim_set_parameter_value", R"({"parameterName":"k","value":0.1})");
    call("sim_set_parameter_value", R"({"parameterName":"big","value":1e300})");
    call("sim_set_derived_initial_value", R"({"variableName":"x","value":-2})");
    call("sim_set_implicit_initial_value", R"({"variableName":"z","value":3.25})");
    call("sim_set_geometry_initial_value", R"({"objectPath":"tree/leaf","fieldName":"w","value":0.02})");
    call("sim_set_input_assignment",
         R"({"variableName":"T","assignment":{"inputId":"input-1","columnIndex":2,"variableName":"T"}})");
    call("sim_set_simulation_from", R"({"from":1.5})");
    call("sim_set_simulation_time_settings",
         R"({"timeSettings":{"zeroTimestamp":1700000000,"timezone":"CET"}})");
    call("sim_set_simulation_location_settings", R"({"locationSettings":{"latitude":51.97}})");
    call("sim_set_solver", R"({"solver":"RK4Adaptive"})");
    call("sim_update_rk4_adaptive_params", R"({"maxStepSize":0.1,"accuracy":1e-8})");

    const std::string first = call("sim_get_workspace");
    EXPECT_EQ(call("sim_load_workspace", R"({"workspace":)" + first + "}"), "null");
    EXPECT_EQ(call("sim_get_workspace"), first);
    // Into another window, and then that window's answer loads back alike.
    EXPECT_EQ(call("sim_load_workspace", R"({"workspace":)" + first + "}", "other"), "null");
    EXPECT_EQ(call("sim_get_workspace", "{}", "other"), first);
    EXPECT_EQ(json(first)["userParameterValues"], json(R"({"big":1e300,"k":0.1})"));

    // Loading replaces the whole section: nothing of before stays.
    EXPECT_EQ(call("sim_load_workspace", R"({"workspace":)" + default_workspace_text + "}", "other"), "null");
    EXPECT_EQ(call("sim_get_workspace", "{}", "other"), default_workspace_text);

    EXPECT_EQ(call("sim_reset"), "null");
    EXPECT_EQ(call("sim_get_workspace"), default_workspace_text);
    // A reset keeps the window's entry and puts defaults into it, so main is still listed. The
    // getter called just before cannot have added it, since reads store nothing.
    EXPECT_EQ(stored(), (std::vector<std::string>{"main", "other"}));
}

// The text leaves out the implicit and geometry values, the clock, the site and the Bdf and Dae
// blocks. The two blocks are filled in with rtol 1e-6 and atol 1e-10, although the text itself
// selects Bdf. Not every key may be left out: a workspace with only a solver is refused in an
// earlier test.
TEST_F(SimulationCommands, AWorkspaceLoadsFromOlderTextsWithTheirDefaults) {
    // "solverParameters" in place of "solverSettings"; the keys that older
    // workspaces leave out take their defaults.
    const std::string older =
        R"({"userParameterValues":{"k":2},"userDerivedInitialValues":{},"inputVariableAssignments":{},)"
        R"("simulationFrom":0,"simulationTill":10,"solver":"Bdf","solverParameters":{"Algebraic":{"stepSize":2},)"
        R"("Euler":{"stepSize":0.5},"RK4Fixed":{"stepSize":0.25},"RK4Adaptive":{"maxStepSize":1,"accuracy":0.01}}})";
    EXPECT_EQ(call("sim_load_workspace", R"({"workspace":)" + older + "}"), "null");
    EXPECT_EQ(call("sim_get_solver_parameters"),
              R"({"Algebraic":{"stepSize":2.0},"Euler":{"stepSize":0.5},"RK4Fixed":{"stepSize":0.25},)"
              R"("RK4Adaptive":{"maxStepSize":1.0,"accuracy":0.01},"Bdf":{"rtol":1e-6,"atol":1e-10},)"
              R"("Dae":{"rtol":1e-6,"atol":1e-10}})");
    EXPECT_EQ(call("sim_get_solver"), R"("Bdf")");
    EXPECT_EQ(call("sim_get_simulation_time_range"), "[0.0,10.0]");
    EXPECT_EQ(call("sim_get_parameter_value", R"({"parameterName":"k"})"), "2.0");
    EXPECT_EQ(json(call("sim_get_workspace"))["timeSettings"],
              json(R"({"zeroTimestamp":null,"timezone":"UTC"})"));
}

TEST_F(SimulationCommands, APoisonedLockAnswersEveryCommandWithItsText) {
    call("sim_set_parameter_value", R"({"parameterName":"k","value":1})");
    EXPECT_THROW((void)manager->update_workspace("main",
                                                 [](workspace::SimulationWorkspace& settings) {
                                                     // The map is emptied before the throw, so the
                                                     // workspace is left half changed. Refusing every
                                                     // later access keeps this state from being read as
                                                     // if it were valid.
                                                     settings.user_parameter_values.clear();
                                                     throw std::runtime_error("failure inside");
                                                 }),
                 std::runtime_error);
    // Each command gets arguments that are known to be accepted, so the failure can only come from
    // the lock. The second call uses a window that was never touched and fails alike, because one
    // lock covers the workspaces of all windows.
    for (std::string_view name : table.names()) {
        const auto arguments = valid_arguments.find(name);
        ASSERT_NE(arguments, valid_arguments.end()) << name;
        EXPECT_EQ(fail(name, arguments->second), poisoned) << name;
        EXPECT_EQ(fail(name, arguments->second, "another-window"), poisoned) << name;
    }
    // Argument failures still come first, and so does the geometry check.
    EXPECT_TRUE(fail("sim_set_parameter_value", R"({"value":1})").starts_with("invalid args"));
    EXPECT_EQ(fail("sim_set_geometry_initial_value", R"({"objectPath":" ","fieldName":"h","value":1})"),
              invalid_geometry);
    EXPECT_EQ(manager->get_workspace("main").error(), poisoned);
    // A run of the window cannot read its settings: refused with the text,
    // and its running mark given back.
    modelling::ModelManager models([](std::string_view) {});
    data_io::DataIOManager data_io;
    // No model has been set for this window either, yet the answer is the lock's text, so the
    // failed reading of the settings is what the caller gets to see. The error comes back from the
    // start call itself.
    auto started = start_simulation_run(SimulationEventEmitter::new_headless("main", RunVerbosity::quiet), models,
                                        *manager, data_io, workspace::ChartConfig{}, false, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), poisoned);
    // If the mark stayed set, the window would count as busy for good and later runs would be
    // refused as already running. The question can still be answered here although the workspace
    // lock is poisoned.
    EXPECT_FALSE(manager->is_running("main"));
}

// Uses the fixture's table with a registry that holds nothing. The command answers an error text
// with the key and its own name, so a forgotten registration can be traced from the message alone.
TEST_F(SimulationCommands, WithoutTheManagerRegisteredCommandsNameItsKey) {
    command::StateRegistry empty;
    command::CommandContext context{"main", empty, platform};
    const CommandResult answer = table.invoke("sim_get_solver", context, json("{}"));
    EXPECT_EQ(answer.error(),
              "state `simManager` is not registered for command `sim_get_solver`: register it in the state "
              "registry before invoking this command");
}

// A run works on the copy it took at its start.
TEST(SimulationManager, ACopyTakenBeforeAChangeKeepsTheOldValues) {
    SimulationManager manager;
    ASSERT_TRUE(manager.set_parameter_value("w", "k", 1.0));
    // Takes the workspace by value. The checks below look at a map entry and at a plain member, so
    // a copy that still shared its maps with the manager would be noticed.
    const auto run_copy = manager.get_workspace("w").value();
    ASSERT_TRUE(manager.set_parameter_value("w", "k", 2.0));
    ASSERT_TRUE(manager.set_solver("w", "Euler"));
    EXPECT_EQ(run_copy.user_parameter_values.at("k"), 1.0);
    EXPECT_EQ(run_copy.solver, "Algebraic");
    EXPECT_EQ(manager.get_workspace("w").value().user_parameter_values.at("k"), 2.0);
    // Copies of the handle share the one map.
    SimulationManager shared = manager;
    EXPECT_EQ(shared.get_solver("w").value(), "Euler");
    // A window without an entry gets the defaults here as a normal value and not as an error.
    EXPECT_EQ(manager.workspace_or_default("none").value(), default_simulation_workspace());
}

// Each set changes one name in a map shared by the whole window. If reading the workspace,
// changing it and storing it were not one step under the lock, two tasks could start from the same
// state and the later store would wipe out the name added by the other.
TEST(SimulationManagerConcurrency, EightTasksSettingParametersOfOneWindowLoseNone) {
    command::CommandTable table;
    register_commands(table);
    command::StateRegistry states;
    auto manager = std::make_shared<SimulationManager>();
    states.add(std::string(simulation_manager_key), manager);
    command::FakePlatform platform;

    constexpr int threads = 8;
    constexpr int per_thread = 1000;
    // Holds the threads back until all eight exist. Without it the first could be finished before
    // the last is created, and the calls would hardly overlap.
    std::atomic<bool> go = false;
    // The threads only count failures here, and the main thread checks the count after joining
    // them.
    std::atomic<int> failures = 0;
    std::vector<std::thread> tasks;
    for (int t = 0; t < threads; ++t)
        tasks.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < per_thread; ++i) {
                command::CommandContext context{"document-1", states, platform};
                const auto answer =
                    table.invoke("sim_set_parameter_value", context,
                                 json(fmt::format(R"({{"parameterName":"p{}_{}","value":{}}})", t, i,
                                                  t * per_thread + i)));
                // Every value is unique: thread 3 at step 42 sets p3_42 to 3042. The check at the
                // end can therefore tell a lost name from a value stored under the wrong one.
                if (answer != "null") ++failures;
                // Other changes and reads of the same window in between.
                if (i % 100 == 0) {
                    // Runs at steps 0, 100 and so on up to 900, ten times per thread. All threads
                    // write the same end time 7, so the final value does not depend on which of
                    // them comes last.
                    command::CommandContext other{"document-1", states, platform};
                    if (!table.invoke("sim_set_simulation_till", other, json(R"({"till":7})"))) ++failures;
                    if (!table.invoke("sim_get_workspace", other, json("{}"))) ++failures;
                }
            }
        });
    go = true;
    for (auto& task : tasks) task.join();
    EXPECT_EQ(failures.load(), 0);

    const ValueMap values = manager->get_all_parameter_values("document-1").value();
    // Expects 8 * 1000 = 8000 names. The test stops here if some are lost, before the loop below
    // asks for each name with at, which would throw for an absent one.
    ASSERT_EQ(values.size(), std::size_t{threads * per_thread});
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < per_thread; ++i)
            EXPECT_EQ(values.at(fmt::format("p{}_{}", t, i)), double(t * per_thread + i));
    // The start was never set and keeps its default 0, and the end is the 7 written in between.
    // The changes to the period and to the parameters have not overwritten each other.
    EXPECT_EQ(manager->get_simulation_time_range("document-1").value(), (SimulationTimeRange{0.0, 7.0}));
}

}  // namespace
}  // namespace arborix::runs
