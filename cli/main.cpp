// The `arborix` executable: with arguments a console tool, without arguments
// the desktop application.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/console.hpp"
#include "cli/entry.hpp"
#include "cli/model_validator.hpp"
#include "cli/run_analysis.hpp"
#include "cli/run_calibration.hpp"
#include "cli/run_simulation.hpp"
#include "cli/validate_model.hpp"
#include "desktop/app/run.hpp"

int main(int argc, char** argv) {
    using namespace arborix::cli;

    console::prepare();
    const std::vector<std::string> args(argv, argv + argc);

    Handlers handlers;
    handlers.run_simulation = run_simulation_command;
    handlers.run_calibration = run_calibration_command;
    handlers.run_sensitivity = run_sensitivity_command;
    handlers.run_uncertainty = run_uncertainty_command;
    handlers.validate_model = [](const ValidateModel& validate) {
        return validate_model_command(validate, model_build_validator(), STDIN_FILENO, std::cout,
                                      model_build_scene_validator());
    };
    handlers.start_desktop = [](bool has_arguments) -> HandlerResult {
        // A line that parses to nothing ("--" alone) keeps the console.
        if (!has_arguments) console::release_standard_streams();
        std::cout.flush();
        arborix::app::run();
    };
    return run_entry(args, handlers, std::cout, std::cerr);
}
