#include "cli/run_analysis.hpp"

#include "cli/run_simulation.hpp"
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"

namespace arborix::cli {

HandlerResult run_sensitivity_command(const Sensitivity& sensitivity) {
    return runs::run_sensitivity_command(sensitivity.file, headless_run_options(sensitivity));
}

HandlerResult run_uncertainty_command(const Uncertainty& uncertainty) {
    return runs::run_uncertainty_command(uncertainty.file, headless_run_options(uncertainty));
}

}  // namespace arborix::cli
