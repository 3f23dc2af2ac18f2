#include "cli/run_calibration.hpp"

#include "cli/run_simulation.hpp"
#include "service/runs/calibration/calibration_launch.hpp"

namespace arborix::cli {

HandlerResult run_calibration_command(const Calibrate& calibrate) {
    return runs::run_calibration_command(calibrate.file, headless_run_options(calibrate));
}

}  // namespace arborix::cli
