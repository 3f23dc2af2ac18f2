/*
 * Checks that the application's one command table is put together from the rows of its modules and
 * that calls through it reach the right module. The first group of tests has a module register
 * into an empty table of its own, then compares handlers and run modes with the application's
 * table row by row. The second group invokes commands by name with real managers, or with an empty
 * registry, and compares the answers and error texts. A command added to a module with a fixed row
 * count means raising that count here.
 */
#include "service/command_table/command_table.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/command/fake_platform.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/modelling/scene/scene_commands.hpp"
#include "service/record/json_parse.hpp"
#include "service/runs/calibration/calibration_commands.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/sensitivity/sensitivity_commands.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/simulation/run_commands.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_commands.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"

namespace arborix {
namespace {

// The application's table holds the data commands, each once, as tasks
// (the dialogs as blocking work).
TEST(AppCommandTable, HoldsTheDataCommands) {
    const command::CommandTable& table = app_command_table();
    // Two calls must give the same object, so a row pointer taken through one call belongs to the
    // table that other callers see.
    EXPECT_EQ(&table, &app_command_table());
    // The list holds 51 names, the same number as the size asked of the data module's own table
    // below.
    for (std::string_view name : {"dataio_add_input",
                                  "dataio_get_inputs",
                                  "dataio_get_inputs_for_window",
                                  "dataio_get_input",
                                  "dataio_update_input_name",
                                  "dataio_update_input_file",
                                  "dataio_update_input_file_content",
                                  "dataio_update_input_file_exists",
                                  "dataio_update_format_setting",
                                  "dataio_update_time_setting",
                                  "dataio_update_column_title",
                                  "dataio_update_column_unit",
                                  "dataio_update_column_metadata",
                                  "dataio_clear_input_column_titles",
                                  "dataio_clear_input_column_units",
                                  "dataio_update_input_parsed_columns",
                                  "dataio_delete_input",
                                  "dataio_update_object_settings",
                                  "dataio_load_object_inputs",
                                  "dataio_get_object_geometry",
                                  "dataio_get_object_geometry_for_window",
                                  "dataio_get_workspace",
                                  "dataio_load_workspace",
                                  "dataio_reset",
                                  "dataio_add_output",
                                  "dataio_get_outputs",
                                  "dataio_get_output",
                                  "dataio_update_output_name",
                                  "dataio_update_output_type",
                                  "dataio_update_output_file_path",
                                  "dataio_update_output_interval",
                                  "dataio_toggle_output_column",
                                  "dataio_set_output_enabled",
                                  "dataio_update_output_format_setting",
                                  "dataio_update_output_moving_window_setting",
                                  "dataio_update_output_static_calibration_setting",
                                  "dataio_update_output_state_model_component",
                                  "dataio_update_output_local_analysis_setting",
                                  "dataio_update_output_morris_screening_setting",
                                  "dataio_update_output_extended_fast_setting",
                                  "dataio_delete_output",
                                  "select_input_file",
                                  "select_output_file",
                                  "load_input_file_content",
                                  "dataio_stop_file_reads",
                                  "validate_input_file_paths",
                                  "write_output_file",
                                  "parse_csv_input_rust",
                                  "validate_measurement_unit",
                                  "can_convert_units",
                                  "classify_radiation_input_unit"}) {
        const command::Command* row = table.find(name);
        // Ends the test on a missing name, because the row is dereferenced right after.
        ASSERT_NE(row, nullptr) << name;
        EXPECT_NE(row->handler, nullptr) << name;
        // The dialogs wait for the user, the read of a data file for another run
        // writing to its folder: they run on the pool for blocking work.
        const bool blocking =
            name == "select_input_file" || name == "select_output_file" || name == "load_input_file_content";
        // Three names expect Blocking and the other 48 expect Task; a new command that waits on
        // something has to be added to the condition above.
        EXPECT_EQ(row->runs, blocking ? command::Runs::Blocking : command::Runs::Task) << name;
    }
    // Each of them is the data module's own row, not another module's under
    // the same name.
    command::CommandTable data;
    // Registers the data module alone, so this table shows which handlers the module itself
    // supplies.
    data_io::register_commands(data);
    EXPECT_EQ(data.size(), 51u);
    for (std::string_view name : data.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        // Comparing the handlers shows more than finding the name does: a row of another module
        // under the same name would be found but hold a different function.
        EXPECT_EQ(table.find(name)->handler, data.find(name)->handler) << name;
    }
}

// The simulation settings commands are the runs module's own rows.
TEST(AppCommandTable, HoldsTheSimulationSettingsCommands) {
    const command::CommandTable& table = app_command_table();
    command::CommandTable simulation;
    // The table starts empty, so the 36 rows counted next all come from this one call.
    runs::register_commands(simulation);
    EXPECT_EQ(simulation.size(), 36u);
    for (std::string_view name : simulation.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, simulation.find(name)->handler) << name;
        EXPECT_EQ(table.find(name)->runs, command::Runs::Task) << name;
    }
    // These names are looked up in the module's own table, not the application's, so they show
    // which module supplies them.
    for (std::string_view name :
         {"sim_set_parameter_value", "sim_get_workspace", "sim_load_workspace", "sim_reset",
          "sim_update_rk4_adaptive_params", "sim_set_simulation_location_settings"})
        EXPECT_NE(simulation.find(name), nullptr) << name;
}

// The modelling commands are the modelling module's own rows; the support
// probe runs on the pool for blocking work.
TEST(AppCommandTable, HoldsTheModellingCommands) {
    const command::CommandTable& table = app_command_table();
    command::CommandTable modelling_rows;
    // No row count is fixed for this module, so a new modelling command needs no change here
    // unless it runs as something other than a task.
    modelling::register_commands(modelling_rows);
    for (std::string_view name : modelling_rows.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, modelling_rows.find(name)->handler) << name;
        // One name expects Blocking; any other modelling row has to be a task.
        EXPECT_EQ(table.find(name)->runs,
                  name == "check_compiled_model_support" ? command::Runs::Blocking : command::Runs::Task)
            << name;
    }
    // Asked of the application's table directly, so these two checks do not depend on what the
    // loop went over.
    EXPECT_NE(table.find("parse_model_code"), nullptr);
    EXPECT_NE(table.find("check_compiled_model_support"), nullptr);
}

// The scene and run commands are their modules' own rows; the preview and the
// adapter listing run on the pool for blocking work.
TEST(AppCommandTable, HoldsTheSceneAndRunCommands) {
    const command::CommandTable& table = app_command_table();
    command::CommandTable rows;
    // Two modules register into one table. A table refuses a second row under a taken name, so a
    // name used by both could not count twice towards the 11.
    modelling::scene::register_commands(rows);
    runs::register_run_commands(rows);
    EXPECT_EQ(rows.size(), 11u);
    for (std::string_view name : rows.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, rows.find(name)->handler) << name;
        // These two are expected on the blocking pool; the other nine rows, run_simulation among
        // them, are expected as tasks.
        const bool blocking =
            name == "get_initialized_model_snapshot" || name == "sim_get_light_gpu_adapters";
        EXPECT_EQ(table.find(name)->runs, blocking ? command::Runs::Blocking : command::Runs::Task) << name;
    }
    // The first three names belong to the scene and the last three to running, so both
    // registrations are sampled.
    for (std::string_view name :
         {"set_model_scene", "calculate_dashboard_sun", "get_model_scene_module_sources", "run_simulation",
          "stop_simulation", "request_simulation_inspector_components"})
        EXPECT_NE(rows.find(name), nullptr) << name;
}

// The sensitivity and uncertainty commands are their modules' own rows, all
// tasks.
TEST(AppCommandTable, HoldsTheAnalysisCommands) {
    const command::CommandTable& table = app_command_table();
    command::CommandTable analysis_rows;
    // The sensitivity and uncertainty rows share this table, and the 20 below is their sum: moving
    // a command from one module to the other would not change it.
    runs::sensitivity_commands::register_commands(analysis_rows);
    runs::uncertainty_commands::register_commands(analysis_rows);
    EXPECT_EQ(analysis_rows.size(), 20u);
    for (std::string_view name : analysis_rows.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, analysis_rows.find(name)->handler) << name;
        EXPECT_EQ(table.find(name)->runs, command::Runs::Task) << name;
    }
}

// The calibration commands are the runs module's calibration rows.
TEST(AppCommandTable, HoldsTheCalibrationCommands) {
    const command::CommandTable& table = app_command_table();
    command::CommandTable calibration;
    runs::calibration::register_commands(calibration);
    // The count is exact, so a calibration command that is added or dropped shows up here even if
    // the application's table agrees with the module.
    EXPECT_EQ(calibration.size(), 8u);
    for (std::string_view name : calibration.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, calibration.find(name)->handler) << name;
        EXPECT_EQ(table.find(name)->runs, command::Runs::Task) << name;
    }
}

// Invocations through the application's table, as the desktop's router sends
// them: each row answers under its own name, with its own module's state and
// argument texts. The states are those the desktop registers, under its keys.
class AppCommandTableInvoke : public ::testing::Test {
  protected:
    void SetUp() override {
        // The keys come from the modules' constants here, while the test for missing states spells
        // them out as text. A changed constant therefore shows up there and not in this set-up.
        states.add(std::string(modelling::model_manager_key), std::make_shared<modelling::ModelManager>());
        states.add(std::string(data_io::data_io_manager_key), std::make_shared<data_io::DataIOManager>());
        states.add(std::string(runs::simulation_manager_key), std::make_shared<runs::SimulationManager>());
        states.add(std::string(runs::calibration_manager_key), std::make_shared<runs::CalibrationManager>());
        states.add(std::string(runs::sensitivity_manager_key), std::make_shared<runs::SensitivityManager>());
        states.add(std::string(runs::uncertainty_manager_key), std::make_shared<runs::UncertaintyManager>());
    }

    // The registry is a parameter so that the same call can be made with the fixture's managers or
    // with an empty registry. The context is new each time; what lasts between calls is what the
    // managers in the registry hold.
    command::CommandResult invoke(std::string_view name, std::string_view arguments,
                                  const command::StateRegistry& with) {
        command::CommandContext context{"main", with, platform};
        // Goes through the table's own lookup by name, so an unknown name is answered as an error.
        // Argument text that is not JSON throws at value() before any command runs.
        return app_command_table().invoke(name, context, record::parse_json(arguments).value());
    }

    command::StateRegistry states;
    command::FakePlatform platform;
};

// The fields are views and own no text, so the strings behind them must outlive the cases.
// Literals do; built strings need a holder.
struct Invocation {
    std::string_view name;
    std::string_view arguments;
    // The answer (a JSON text) or, when `fails`, the error text.
    std::string_view answer;
    // True by default, so a case with three fields expects an error, and a case that expects an
    // answer writes false as its fourth.
    bool fails = true;
};

// Runs the cases in their order, which lets a later case build on what an earlier one stored. The
// caller passes the invocation as a function and so chooses the registry.
void expect_answers(const std::vector<Invocation>& cases,
                    const std::function<command::CommandResult(const Invocation&)>& invoke) {
    for (const Invocation& c : cases) {
        // Puts the command and its arguments into each failure message, since all cases share the
        // same checks.
        SCOPED_TRACE(std::string(c.name) + " " + std::string(c.arguments));
        const command::CommandResult answer = invoke(c);
        if (c.fails) {
            // An ASSERT leaves this function alone: the remaining cases are skipped, but the
            // calling test goes on. The answer is dereferenced for the message only when the check
            // failed, which is when it holds a value.
            ASSERT_FALSE(answer) << *answer;
            EXPECT_EQ(answer.error(), c.answer);
        } else {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, c.answer);
        }
    }
}

// Names are matched byte for byte: no row answers for a near name.
TEST_F(AppCommandTableInvoke, NamesTheTableLacksAreNotFound) {
    // The answer repeats the asked name unchanged, so a trailing space or a line break stands in
    // the text, and the empty name leaves two spaces in a row.
    expect_answers(
        {
            {"nope", "{}", "Command nope not found"},
            {"", "{}", "Command  not found"},
            {"DATAIO_GET_INPUTS", "{}", "Command DATAIO_GET_INPUTS not found"},
            {"dataio_get_inputs ", "{}", "Command dataio_get_inputs  not found"},
            {"sim_get_workspace\n", "{}", "Command sim_get_workspace\n not found"},
            // The desktop's own rows are not the application table's.
            {"greet", "{}", "Command greet not found"},
        },
        [&](const Invocation& c) { return invoke(c.name, c.arguments, states); });
}

// Without the managed states, each module's command names the state it needs
// and itself: a row bound to another module's handler would name another.
TEST_F(AppCommandTableInvoke, AMissingStateIsNamedWithTheCommand) {
    // Stays empty for the whole test, so every lookup of a manager has to fail.
    const command::StateRegistry none;
    // Builds the expected text; for "simManager" and "sim_get_workspace" it begins "state
    // `simManager` is not registered for command `sim_get_workspace`".
    const auto missing = [](std::string_view key, std::string_view name) {
        return "state `" + std::string(key) + "` is not registered for command `" + std::string(name) +
               "`: register it in the state registry before invoking this command";
    };
    struct Needs {
        std::string_view key;
        std::string_view name;
        std::string_view arguments;
    };
    // The arguments have to decode, because an argument error would come before the state error.
    // That is why stop_simulation gets its windowLabel while the others do with an empty object.
    const Needs needs[] = {
        {"dataioManager", "dataio_get_inputs", "{}"},
        {"dataioManager", "dataio_add_output", "{}"},
        {"simManager", "sim_get_workspace", "{}"},
        {"modelManager", "get_current_model_snapshot", "{}"},
        {"modelManager", "calculate_geometry_metrics", "{}"},
        {"modelManager", "stop_simulation", R"({"windowLabel":"main"})"},  // the stop flags live there
        {"sensManager", "sens_get_workspace", "{}"},
        {"uncManager", "unc_get_workspace", "{}"},
        {"calManager", "cal_get_workspace", "{}"},
    };
    std::vector<std::string> texts;
    // All texts are finished before a case takes a view of one. Filling both vectors in one loop
    // could move the strings while earlier cases still point at them.
    for (const Needs& n : needs) texts.push_back(missing(n.key, n.name));
    std::vector<Invocation> cases;
    // texts and needs run in step, so the same index gives a command and its expected error. The
    // fourth field is left out, which marks each case as a failure.
    for (std::size_t i = 0; i < texts.size(); ++i)
        cases.push_back({needs[i].name, needs[i].arguments, texts[i]});
    expect_answers(cases, [&](const Invocation& c) { return invoke(c.name, c.arguments, none); });
}

// Arguments are decoded by the row's own reader, named with the row's name,
// before any state is looked at.
TEST_F(AppCommandTableInvoke, ArgumentErrorsNameTheArgumentAndTheCommand) {
    const command::StateRegistry none;
    // A required argument that is null counts as a wrong type, not as missing, whereas [] as the
    // whole body counts as missing the key. Where earlier arguments are good, as with
    // parameterName or filePath, the error names the first bad one after them.
    const std::vector<Invocation> cases = {
        {"dataio_get_input", "{}",
         "invalid args `inputId` for command `dataio_get_input`: command dataio_get_input missing required key inputId"},
        {"dataio_get_input", R"({"inputId":5})",
         "invalid args `inputId` for command `dataio_get_input`: invalid type: integer `5`, expected a string"},
        {"sim_set_parameter_value", R"({"parameterName":"k"})",
         "invalid args `value` for command `sim_set_parameter_value`: command sim_set_parameter_value missing "
         "required key value"},
        {"set_model_code", R"({"code":null})",
         "invalid args `code` for command `set_model_code`: invalid type: null, expected a string"},
        {"parse_model_code", "[]",
         "invalid args `code` for command `parse_model_code`: command parse_model_code missing required key code"},
        {"write_output_file", R"({"filePath":"x.csv","content":"1","append":"yes"})",
         "invalid args `append` for command `write_output_file`: invalid type: string \"yes\", expected a boolean"},
    };
    // This pass has every manager in place, so only the arguments can be at fault. The second pass
    // would answer "state ... is not registered" if a row looked up its state before decoding.
    expect_answers(cases, [&](const Invocation& c) { return invoke(c.name, c.arguments, states); });
    // The same arguments without any state: still the argument error first.
    expect_answers(cases, [&](const Invocation& c) { return invoke(c.name, c.arguments, none); });
}

// With the states in place, the rows reach their managers: what one command
// stores, another of the same module reads back through the table.
TEST_F(AppCommandTableInvoke, RowsReachTheirManagers) {
    // The order matters: the period is set here and read back below. The geometry command finds
    // its manager, so its error tells of the missing scene and not of a missing state. The last
    // case sends 12 as a string and is refused, after the good call has already stored the number.
    expect_answers(
        {
            {"dataio_get_inputs", "{}", "[]", false},
            {"calculate_geometry_metrics", "{}", "No 3D model scene is loaded"},
            {"sim_set_simulation_from", R"({"from":2})", "null", false},
            {"sim_set_simulation_till", R"({"till":12})", "null", false},
            {"sim_set_simulation_till", R"({"till":"12"})",
             "invalid args `till` for command `sim_set_simulation_till`: invalid type: string \"12\", expected f64"},
        },
        [&](const Invocation& c) { return invoke(c.name, c.arguments, states); });
    // This is a separate invocation with a context of its own, so the period can reach it only
    // through the manager held in the registry.
    const auto period = invoke("sim_get_workspace", "{}", states);
    ASSERT_TRUE(period) << period.error();
    const record::Json workspace = record::parse_json(*period).value();
    // The value was sent as the integer 2 and is compared as a double.
    EXPECT_EQ(workspace["simulationFrom"], 2.0);
    EXPECT_EQ(workspace["simulationTill"], 12.0);
}

}  // namespace
}  // namespace arborix
