#include "service/command_table/command_table.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "service/data_io/data_io_commands.hpp"
#include "service/runs/simulation_commands.hpp"

namespace arborix {
namespace {

// The application's table holds the data commands, each once, as tasks.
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
                                  "dataio_reset"}) {
        const command::Command* row = table.find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_NE(row->handler, nullptr) << name;
        EXPECT_EQ(row->runs, command::Runs::Task) << name;
    }
    // Each of them is the data module's own row, not another module's under
    // the same name.
    command::CommandTable data;
    data_io::register_commands(data);
    EXPECT_EQ(data.size(), 24u);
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

}  // namespace
}  // namespace arborix
