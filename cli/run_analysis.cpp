/*
 * Runs the two analyses as stoppable headless runs: the parsed options are converted first, then
 * the service's run is called with the file while the stop signals are handled.
 */
#include "cli/run_analysis.hpp"

#include "cli/run_simulation.hpp"
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"

namespace arborix::cli {

HandlerResult run_sensitivity_command(const Sensitivity& sensitivity) {
    return run_stoppable(headless_run_options(sensitivity), [&](const runs::HeadlessRunOptions& options) {
        // The `runs::` qualifier names the service's function, not this one of the same name.
        return runs::run_sensitivity_command(sensitivity.file, options);
    });
}

HandlerResult run_uncertainty_command(const Uncertainty& uncertainty) {
    return run_stoppable(headless_run_options(uncertainty), [&](const runs::HeadlessRunOptions& options) {
        return runs::run_uncertainty_command(uncertainty.file, options);
    });
}

}  // namespace arborix::cli
