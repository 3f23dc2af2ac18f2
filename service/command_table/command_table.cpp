/*
 * Gathers the command rows of the data, modelling and run modules into one table on the first call
 * and returns that same table afterwards.
 */
#include "service/command_table/command_table.hpp"

#include "service/data_io/data_io_commands.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/modelling/scene/scene_commands.hpp"
#include "service/runs/calibration/calibration_commands.hpp"
#include "service/runs/simulation/run_commands.hpp"
#include "service/runs/sensitivity/sensitivity_commands.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/uncertainty/uncertainty_commands.hpp"

namespace arborix {

const command::CommandTable& app_command_table() {
    static const command::CommandTable table = [] {
        // Rows are added to a local table that becomes the const static one when the lambda
        // returns, so callers see it after every module has registered, not half filled.
        command::CommandTable rows;
        data_io::register_commands(rows);
        runs::register_commands(rows);
        modelling::register_commands(rows);
        modelling::scene::register_commands(rows);
        runs::register_run_commands(rows);
        runs::sensitivity_commands::register_commands(rows);
        runs::uncertainty_commands::register_commands(rows);
        runs::calibration::register_commands(rows);
        return rows;
    }();
    return table;
}

}  // namespace arborix
