// The `arborix` executable: with arguments a console tool, without arguments
// the desktop application, loaded from its module only then
// (cli/desktop_loader.hpp).

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/console.hpp"
#include "cli/desktop_loader.hpp"
#include "cli/entry.hpp"
#include "cli/model_validator.hpp"
#include "cli/run_analysis.hpp"
#include "cli/run_calibration.hpp"
#include "cli/run_simulation.hpp"
#include "cli/validate_model.hpp"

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
        // Loaded while the console is still there, so that a module that
        // cannot be loaded is told as "Error: ..." with exit code 1.
        const auto desktop = load_desktop();
        if (!desktop) return std::unexpected(desktop.error());
        // A line that parses to nothing ("--" alone) keeps the console.
        if (!has_arguments) console::release_standard_streams();
        std::cout.flush();
        (*desktop)();
        return {};  // not reached: the desktop ends the process
    };
    return run_entry(args, handlers, std::cout, std::cerr);
}
