#include "desktop/app/window_runs.hpp"

#include <vector>

#include "service/modelling/model_manager.hpp"
#include "service/runs/calibration/calibration_commands.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/runs/driver/running_marks.hpp"
#include "service/runs/sensitivity/sensitivity_commands.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/simulation/run_commands.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_commands.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"

namespace arborix::app {

namespace {

// Asks each run of the window that is going to stop; answers the marks of
// those asked. Each run is given up before its stop is asked, so that it
// ends without putting its results in place: the part a stopped run
// computed never replaces the window's earlier results.
std::vector<const runs::RunningMarks*> ask_to_stop(const WindowRuns& managers, std::string_view label) {
    std::vector<const runs::RunningMarks*> stopping;
    const auto stop = [&](const runs::RunningMarks& marks, const auto& request) {
        if (marks.abandon(label) && request()) stopping.push_back(&marks);
    };
    if (const auto& models = managers.models; models && managers.simulations)
        stop(managers.simulations->running(), [&] { return runs::request_simulation_stop(*models, label); });
    if (const auto& calibrations = managers.calibrations)
        stop(calibrations->running(),
             [&] { return runs::calibration::request_calibration_stop(*calibrations, label); });
    if (const auto& sensitivities = managers.sensitivities)
        stop(sensitivities->running(),
             [&] { return runs::sensitivity_commands::request_sensitivity_stop(*sensitivities, label); });
    if (const auto& uncertainties = managers.uncertainties)
        stop(uncertainties->running(),
             [&] { return runs::uncertainty_commands::request_uncertainty_stop(*uncertainties, label); });
    return stopping;
}

}  // namespace

void request_window_runs_stop(const WindowRuns& managers, std::string_view label) {
    (void)ask_to_stop(managers, label);
}

void stop_window_runs(const WindowRuns& managers, std::string_view label) {
    // Every stop is asked first, so that the runs wind down together; then
    // each is waited for.
    for (const runs::RunningMarks* marks : ask_to_stop(managers, label)) marks->wait_until_clear(label);
}

void forget_window_runs(const WindowRuns& managers, std::string_view label) {
    // A failure (a poisoned lock) keeps that manager's entries; the others go.
    if (managers.simulations) (void)managers.simulations->remove_window(label);
    if (managers.calibrations) (void)managers.calibrations->remove_window(label);
    if (managers.sensitivities) (void)managers.sensitivities->remove_window(label);
    if (managers.uncertainties) (void)managers.uncertainties->remove_window(label);
    runs::return_free_memory();
}

}  // namespace arborix::app
