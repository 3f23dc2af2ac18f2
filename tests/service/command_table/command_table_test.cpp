#include "service/command_table/command_table.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "service/data_io/data_io_commands.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/modelling/scene/scene_commands.hpp"
#include "service/runs/calibration/calibration_commands.hpp"
#include "service/runs/simulation/run_commands.hpp"
#include "service/runs/sensitivity/sensitivity_commands.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/uncertainty/uncertainty_commands.hpp"

namespace arborix {
namespace {

// The application's table holds the data commands, each once, as tasks
// (the dialogs as blocking work).
TEST(AppCommandTable, HoldsTheDataCommands) {
    const command::CommandTable& table = app_command_table();
    EXPECT_EQ(&table, &app_command_table());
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
                                  "validate_input_file_paths",
                                  "write_output_file",
                                  "parse_csv_input_rust",
                                  "validate_measurement_unit",
                                  "can_convert_units",
                                  "classify_radiation_input_unit"}) {
        const command::Command* row = table.find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_NE(row->handler, nullptr) << name;
        // The dialogs wait for the user: they run on the pool for blocking work.
        const bool dialog = name == "select_input_file" || name == "select_output_file";
        EXPECT_EQ(row->runs, dialog ? command::Runs::Blocking : command::Runs::Task) << name;
    }
    // Each of them is the data module's own row, not another module's under
    // the same name.
    command::CommandTable data;
    data_io::register_commands(data);
    EXPECT_EQ(data.size(), 50u);
    for (std::string_view name : data.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, data.find(name)->handler) << name;
    }
}

// The simulation settings commands are the runs module's own rows.
TEST(AppCommandTable, HoldsTheSimulationSettingsCommands) {
    const command::CommandTable& table = app_command_table();
    command::CommandTable simulation;
    runs::register_commands(simulation);
    EXPECT_EQ(simulation.size(), 36u);
    for (std::string_view name : simulation.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, simulation.find(name)->handler) << name;
        EXPECT_EQ(table.find(name)->runs, command::Runs::Task) << name;
    }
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
    modelling::register_commands(modelling_rows);
    for (std::string_view name : modelling_rows.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, modelling_rows.find(name)->handler) << name;
        EXPECT_EQ(table.find(name)->runs,
                  name == "check_compiled_model_support" ? command::Runs::Blocking : command::Runs::Task)
            << name;
    }
    EXPECT_NE(table.find("parse_model_code"), nullptr);
    EXPECT_NE(table.find("check_compiled_model_support"), nullptr);
}

// The scene and run commands are their modules' own rows; the preview and the
// adapter listing run on the pool for blocking work.
TEST(AppCommandTable, HoldsTheSceneAndRunCommands) {
    const command::CommandTable& table = app_command_table();
    command::CommandTable rows;
    modelling::scene::register_commands(rows);
    runs::register_run_commands(rows);
    EXPECT_EQ(rows.size(), 11u);
    for (std::string_view name : rows.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, rows.find(name)->handler) << name;
        const bool blocking =
            name == "get_initialized_model_snapshot" || name == "sim_get_light_gpu_adapters";
        EXPECT_EQ(table.find(name)->runs, blocking ? command::Runs::Blocking : command::Runs::Task) << name;
    }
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
    EXPECT_EQ(calibration.size(), 8u);
    for (std::string_view name : calibration.names()) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->handler, calibration.find(name)->handler) << name;
        EXPECT_EQ(table.find(name)->runs, command::Runs::Task) << name;
    }
}

}  // namespace
}  // namespace arborix
