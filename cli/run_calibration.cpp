/*
 * Runs a calibration through the same option conversion and signal handling as a simulation,
 * passing the file on separately from the options.
 */
#include "cli/run_calibration.hpp"

#include "cli/run_simulation.hpp"
#include "service/runs/calibration/calibration_launch.hpp"

namespace arborix::cli {

HandlerResult run_calibration_command(const Calibrate& calibrate) {
    return run_stoppable(headless_run_options(calibrate), [&](const runs::HeadlessRunOptions& options) {
        return runs::run_calibration_command(calibrate.file, options);
    });
}

}  // namespace arborix::cli
