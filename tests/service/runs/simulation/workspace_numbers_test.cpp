// The numbers of a workspace given as null, as a number or left out, through
// both ways a workspace is loaded: the command line's reading of a workspace
// file and the desktop's load commands (sim_load_workspace,
// dataio_load_workspace). Null is refused where a number is required, with the
// record engine's text, the same on both ways; the few values that may
// legitimately be NaN (saved as null) read it back as NaN.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <expected>
#include <limits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "service/command/command.hpp"
#include "service/command/fake_platform.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/record/json_parse.hpp"
#include "service/runs/preparation/headless_frame.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/simulation/simulation_manager.hpp"

namespace arborix::runs {
namespace workspace_numbers_test {

using record::Json;

// A valid workspace holding one of every number of the two sections.
Json base_workspace() {
    // The raw string carries the delimiter json because the text itself holds a closing bracket
    // followed by a quote, as in "Comma (,)", which would end a plain raw string early. The \n in
    // modelCode stays two characters here and becomes a line break when the JSON is parsed.
    return record::parse_json(R"json({
      "modelling": {"modelCode": "indepvar(t, d)\nparam(k, -, 1)"},
      "datainouts": {
        "inputs": [{
          "id": "input-1", "name": "Weather", "filePath": "weather.csv",
          "formatSettings": {"headerRows": 1, "delimiter": "Comma (,)", "decimalSeparator": "Point (.)",
                             "extractTitles": true, "extractTitlesRow": 1, "extractUnits": false,
                             "extractUnitsRow": 2},
          "timeSettings": {"independentVariableColumnIndex": 0, "dateColumnEnabled": false,
                           "dateColumnIndex": 1, "dateFormat": "dd/MM/yyyy", "timeColumnEnabled": false,
                           "timeColumnIndex": 1, "timeFormat": "HH:mm:ss", "decimalTime": 3.0,
                           "decimalTimeUnit": "s"},
          "columnUnits": ["d", "-"], "columnTitles": ["day", "rain"],
          "objectSettings": {"basePoint": [0.5, 0, 0]},
          "parsedColumns": [[0, 1], [4, 5]]
        }],
        "outputs": [{"id": "output-1", "name": "Output 1", "type": "Simulation", "filePath": "out.csv",
                     "outputInterval": 2.0, "formatSettings": {"delimiter": "Tab"}, "enabled": true}]
      },
      "simulation": {
        "userParameterValues": {"k": 1.0}, "userDerivedInitialValues": {"y": 1.0},
        "userImplicitInitialValues": {"z": 1.0}, "userGeometryInitialValues": {"stem": {"length": 1.0}},
        "inputVariableAssignments": {}, "simulationFrom": 0.0, "simulationTill": 10.0,
        "locationSettings": {"latitude": 52.0, "longitude": 5.0, "altitude": 10.0}, "solver": "Euler",
        "solverSettings": {"Algebraic": {"stepSize": 1.0}, "Euler": {"stepSize": 1.0}, "RK4Fixed": {"stepSize": 1.0},
                           "RK4Adaptive": {"maxStepSize": 1.0, "accuracy": 1e-6},
                           "Bdf": {"rtol": 1e-6, "atol": 1e-10}, "Dae": {"rtol": 1e-6, "atol": 1e-10}}
      }
    })json")
        .value();
}

// What the loaded workspace holds.
struct Loaded {
    // Both sections are kept together so that a row's getter can reach into either one, whichever
    // way the workspace was loaded.
    workspace::SimulationWorkspace simulation;
    workspace::DataIOWorkspace data_io;
};

// How a load ends: refused with the record engine's text, or read, the field
// then holding a number, NaN or nothing.
struct Refused {
    // The bare text, without the prefix that the file reading or the command puts in front;
    // expect_outcome adds that through its wrap argument.
    std::string text;
};
// The load succeeds but the field or entry holds nothing. This is a different outcome from NaN,
// where the entry exists.
struct Absent {};
// NaN is unequal to itself, so an expected value of NaN has to be checked with isnan and not with
// ==.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
using Outcome = std::variant<Refused, double, Absent>;

// Returns a reference into the loaded workspace, so it must not outlive it. An empty input list
// makes at(0) throw.
const workspace::InputConfig& input(const Loaded& l) { return l.data_io.inputs.at(0); }

// One number of the workspace and what becomes of it when it is null or left out. The outcome for
// a plain number is the same in all rows, so it is not stored here.
struct Row {
    std::string section;  // "simulation" or "datainouts"
    // A JSON pointer that starts with a slash. Digits pick array elements:
    // "/inputs/0/parsedColumns/1/0" is the 4 in the base workspace's second column.
    std::string pointer;  // the number's place inside the section
    Outcome null;
    Outcome missing;
    // Called after a successful load, since it reads straight from the loaded structures. No value
    // means the number is absent.
    std::function<std::optional<double>(const Loaded&)> value;
};

// Looks a key up without inserting it, so a key that was never loaded gives no value while a key
// loaded as NaN gives NaN.
template <class Map>
std::optional<double> entry(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional<double>(found->second);
}

// Must stay above rows: namespace variables of one file are initialised in the order they are
// written, and rows copies this one.
const Refused null_refused{"invalid type: null, expected f64"};
// Takes the bare key and not the pointer: a missing "/solverSettings/Euler/stepSize" is reported
// as "missing field `stepSize`".
Refused missing_key(const char* key) { return {std::string("missing field `") + key + "`"}; }

// The columns are section, pointer, outcome for null, outcome for missing, getter. A new row also
// needs its number in base_workspace, because with_value changes a place that already exists.
const Row rows[] = {
    // Values that may be NaN: saved as null, read back as NaN.
    {"simulation", "/userParameterValues/k", nan_value, Absent{},
     [](const Loaded& l) { return entry(l.simulation.user_parameter_values, "k"); }},
    {"simulation", "/userDerivedInitialValues/y", nan_value, Absent{},
     [](const Loaded& l) { return entry(l.simulation.user_derived_initial_values, "y"); }},
    {"simulation", "/userImplicitInitialValues/z", nan_value, Absent{},
     [](const Loaded& l) { return entry(l.simulation.user_implicit_initial_values, "z"); }},
    {"simulation", "/userGeometryInitialValues/stem/length", nan_value, Absent{},
     [](const Loaded& l) { return entry(l.simulation.user_geometry_initial_values.at("stem"), "length"); }},
    {"datainouts", "/outputs/0/outputInterval", nan_value, 0.0,
     [](const Loaded& l) -> std::optional<double> {
         // The interval is a plain double and has a default, so leaving it out gives 0.0 and not
         // an absent value, while null still gives NaN.
         return l.data_io.outputs.at(0).simulation_config->output_interval;
     }},
    {"datainouts", "/inputs/0/parsedColumns/1/0", nan_value, Absent{},
     [](const Loaded& l) -> std::optional<double> {
         // Taking element 0 out of [4, 5] leaves [5], so column[0] would then be 5 and look like a
         // loaded number. The size check turns the shortened column into an absent value.
         const auto& column = input(l).parsed_columns->get().at(1);
         return column.size() == 2 ? std::optional<double>(column[0]) : std::nullopt;
     }},
    {"datainouts", "/inputs/0/objectSettings/basePoint/0", nan_value, Refused{"invalid length 2, expected an array of length 3"},
     [](const Loaded& l) -> std::optional<double> { return (*input(l).object_settings->base_point)[0]; }},
    // Optional numbers: null and a missing key are both none.
    {"simulation", "/locationSettings/latitude", Absent{}, Absent{},
     [](const Loaded& l) { return l.simulation.location_settings.latitude; }},
    {"simulation", "/locationSettings/altitude", Absent{}, Absent{},
     [](const Loaded& l) { return l.simulation.location_settings.altitude; }},
    // Numbers that are required, or take their default only when left out.
    {"simulation", "/simulationFrom", null_refused, missing_key("simulationFrom"),
     [](const Loaded& l) -> std::optional<double> { return l.simulation.simulation_from; }},
    {"simulation", "/simulationTill", null_refused, missing_key("simulationTill"),
     [](const Loaded& l) -> std::optional<double> { return l.simulation.simulation_till; }},
    {"simulation", "/solverSettings/Euler/stepSize", null_refused, missing_key("stepSize"),
     [](const Loaded& l) -> std::optional<double> { return l.simulation.solver_settings.euler.step_size; }},
    {"simulation", "/solverSettings/RK4Adaptive/maxStepSize", null_refused, missing_key("maxStepSize"),
     [](const Loaded& l) -> std::optional<double> {
         return l.simulation.solver_settings.rk4_adaptive.max_step_size;
     }},
    {"simulation", "/solverSettings/RK4Adaptive/accuracy", null_refused, missing_key("accuracy"),
     [](const Loaded& l) -> std::optional<double> { return l.simulation.solver_settings.rk4_adaptive.accuracy; }},
    {"simulation", "/solverSettings/Bdf/atol", null_refused, missing_key("atol"),
     [](const Loaded& l) -> std::optional<double> { return l.simulation.solver_settings.bdf.atol; }},
    {"simulation", "/solverSettings/Dae/rtol", null_refused, missing_key("rtol"),
     [](const Loaded& l) -> std::optional<double> { return l.simulation.solver_settings.dae.rtol; }},
    {"datainouts", "/inputs/0/timeSettings/decimalTime", null_refused, missing_key("decimalTime"),
     [](const Loaded& l) -> std::optional<double> { return input(l).time_settings.decimal_time; }},
};

// The workspace with the number at the row's place set to `value`, or its key
// (or element) taken out when `value` is none.
Json with_value(const Row& row, const std::optional<Json>& value) {
    // Built anew for each call, so a change made for one row cannot reach the next.
    Json document = base_workspace();
    // Joins section and pointer into a path from the root, such as "/simulation/simulationFrom".
    const Json::json_pointer place("/" + row.section + row.pointer);
    if (value) {
        // at() throws when the last key does not exist, so a misspelt pointer in a row stops the
        // test and does not quietly add a new key.
        document.at(place) = *value;
    } else {
        // Has to be a reference, as the erase must change the document and not a copy of the
        // parent.
        Json& parent = document.at(place.parent_pointer());
        // Arrays are erased by index and objects by key. Erasing from an array moves the later
        // elements down: basePoint [0.5, 0, 0] becomes [0, 0], which is where the expected
        // "invalid length 2" comes from.
        if (parent.is_array())
            parent.erase(std::stoul(place.back()));
        else
            parent.erase(place.back());
    }
    return document;
}

// The command line's way: the workspace written to a file and read as a run reads it.
std::expected<Loaded, std::string> load_from_file(const Json& document) {
    // The process id keeps test processes that run side by side out of each other's folder. Calls
    // within one process reuse the same name, which works because they follow one another and each
    // removes the folder again.
    const auto folder =
        std::filesystem::temp_directory_path() / ("arborix-workspace-numbers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "numbers.arbx";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << document.dump();
    auto read = read_headless_workspace(path, false);
    // Removed before the result is looked at, so a refused workspace leaves no folder behind
    // either.
    std::filesystem::remove_all(folder);
    if (!read) return std::unexpected(read.error());
    return Loaded{std::move(read->simulation), std::move(read->data_io)};
}

// The desktop's way: each section given to its load command, as the page does on opening.
std::expected<Loaded, std::string> load_by_commands(const Json& document) {
    // Table, registry and managers are new on each call. A shared manager could still hold the
    // workspace of an earlier row and hide a load that stored nothing.
    command::CommandTable table;
    register_commands(table);
    data_io::register_commands(table);
    command::StateRegistry states;
    // The managers are held here as well as in the registry, so the stored workspaces can be read
    // from them directly once the commands have run.
    auto simulation = std::make_shared<SimulationManager>();
    auto data = std::make_shared<data_io::DataIOManager>();
    states.add(std::string(simulation_manager_key), simulation);
    states.add(std::string(data_io::data_io_manager_key), data);
    command::FakePlatform platform;
    // The window label must be the one given to get_workspace at the end, as workspaces are kept
    // per window.
    command::CommandContext context{"main", states, platform};
    // The first failing command ends the load. A row changes one section and leaves the other
    // valid, so the error that comes back belongs to the changed section.
    for (const char* command : {"dataio_load_workspace", "sim_load_workspace"}) {
        // The name is turned into a std::string because == on two const char pointers would
        // compare addresses and not text.
        const std::string section = std::string(command) == "sim_load_workspace" ? "simulation" : "datainouts";
        Json arguments = Json::object();
        // The section goes under the argument name "workspace", the name command_failure expects
        // in the error text.
        arguments["workspace"] = document.at(section);
        if (auto answer = table.invoke(command, context, std::move(arguments)); !answer)
            return std::unexpected(answer.error());
    }
    return Loaded{simulation->get_workspace("main").value(), data->get_workspace("main").value()};
}

// The text each way wraps a section's reading failure in.
std::string file_failure(const Row& row, const std::string& text) {
    // The brackets around the choice are needed: + binds tighter than ?:, so without them the text
    // would be joined to the data I/O prefix alone.
    return (row.section == "simulation" ? "Failed to parse simulation workspace: "
                                        : "Failed to parse data I/O workspace: ") +
           text;
}
// For a missing simulationTill this gives "invalid args `workspace` for command
// `sim_load_workspace`: missing field `simulationTill`".
std::string command_failure(const Row& row, const std::string& text) {
    const char* command = row.section == "simulation" ? "sim_load_workspace" : "dataio_load_workspace";
    return "invalid args `workspace` for command `" + std::string(command) + "`: " + text;
}

// Returns void because the ASSERT macros leave the function with a plain return. They leave just
// this function, so after a failure the caller goes on with the next case.
void expect_outcome(const Row& row, const std::expected<Loaded, std::string>& loaded, const Outcome& expected,
                    const std::function<std::string(const Row&, const std::string&)>& wrap) {
    // The whole error is compared, prefix and text, so both ways are held to the same inner text
    // and differ in the wrapping alone.
    if (const auto* refused = std::get_if<Refused>(&expected)) {
        ASSERT_FALSE(loaded) << "read although it must be refused";
        EXPECT_EQ(loaded.error(), wrap(row, refused->text));
        return;
    }
    ASSERT_TRUE(loaded) << loaded.error();
    // Must come after the assertion above, as a refused load has no workspace for the getter to
    // read.
    const std::optional<double> value = row.value(*loaded);
    if (std::holds_alternative<Absent>(expected)) {
        EXPECT_EQ(value, std::nullopt);
        return;
    }
    ASSERT_TRUE(value.has_value());
    // Refused and Absent have returned by now, so the double is the one alternative left and get
    // cannot throw.
    const double number = std::get<double>(expected);
    if (std::isnan(number))
        EXPECT_TRUE(std::isnan(*value)) << *value;
    else
        EXPECT_EQ(*value, number);
}

// Runs 17 rows through 2 ways with 3 forms of the number each, 102 loads in all. The traces name
// the way, the place and the form in a failure message.
TEST(WorkspaceNumbers, NullNumberOrMissingReadTheSameFromAFileAndThroughTheLoadCommands) {
    using Load = std::function<std::expected<Loaded, std::string>(const Json&)>;
    // Pairs each way of loading with the prefix it puts on errors, so the loop below needs no
    // special cases.
    const struct {
        const char* way;
        Load load;
        std::function<std::string(const Row&, const std::string&)> wrap;
    } ways[] = {
        {"file", load_from_file, file_failure},
        {"commands", load_by_commands, command_failure},
    };
    for (const auto& way : ways) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(way.way) + " " + row.section + row.pointer);
            {
                SCOPED_TRACE("number");
                // 2.5 differs from the base workspace's number at all the rows' places, so a
                // getter that reads the wrong field or a load that ignores the change is noticed.
                // It is exact in binary, so comparing with == is sound.
                expect_outcome(row, way.load(with_value(row, Json(2.5))), 2.5, way.wrap);
            }
            {
                SCOPED_TRACE("null");
                // Json(nullptr) is a present value that happens to be null; with_value writes it
                // in place. An empty optional would erase the key instead.
                expect_outcome(row, way.load(with_value(row, Json(nullptr))), row.null, way.wrap);
            }
            {
                SCOPED_TRACE("missing");
                expect_outcome(row, way.load(with_value(row, std::nullopt)), row.missing, way.wrap);
            }
        }
    }
}

// The settings commands take numbers only, like the load refuses null for the
// same settings.
TEST(WorkspaceNumbers, TheSettingsCommandsRefuseNullWhereTheLoadDoes) {
    command::CommandTable table;
    register_commands(table);
    command::StateRegistry states;
    // The manager is not kept in a variable, since this test looks at the answers and never at the
    // stored settings.
    states.add(std::string(simulation_manager_key), std::make_shared<SimulationManager>());
    command::FakePlatform platform;
    command::CommandContext context{"main", states, platform};
    const struct {
        const char* command;
        const char* arguments;
        // The argument expected to be blamed. Where a command takes two, the other holds a valid
        // number, so the error has to name the null one: with maxStepSize 1 and accuracy null it
        // names accuracy.
        const char* key;
    } cases[] = {
        {"sim_set_simulation_from", R"({"from": null})", "from"},
        {"sim_set_simulation_till", R"({"till": null})", "till"},
        {"sim_update_euler_params", R"({"stepSize": null})", "stepSize"},
        {"sim_update_rk4_adaptive_params", R"({"maxStepSize": 1, "accuracy": null})", "accuracy"},
        {"sim_update_bdf_params", R"({"rtol": null, "atol": 1e-8})", "rtol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto answer = table.invoke(c.command, context, record::parse_json(c.arguments).value());
        ASSERT_FALSE(answer);
        // Compares the start of the error only, which fixes the argument and the command but
        // leaves the reason after them open.
        EXPECT_TRUE(answer.error().starts_with(std::string("invalid args `") + c.key + "` for command `" +
                                               c.command + "`"))
            << answer.error();
    }
}

}  // namespace
}  // namespace arborix::runs
