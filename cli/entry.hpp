// The program's entry: parses the command line, runs the chosen subcommand
// and turns its outcome into an exit code.
#pragma once

#include <expected>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"

namespace arborix::cli {

// Success, or the error text the entry prints as "Error: {msg}".
using HandlerResult = std::expected<void, std::string>;

struct Handlers {
    std::function<HandlerResult(const Simulate&)> run_simulation;
    std::function<HandlerResult(const Calibrate&)> run_calibration;
    std::function<HandlerResult(const Sensitivity&)> run_sensitivity;
    std::function<HandlerResult(const Uncertainty&)> run_uncertainty;
    std::function<HandlerResult(const ValidateModel&)> validate_model;
    // Starts the desktop application and returns when it ends. `has_arguments`
    // is false for a start without arguments, which releases the console
    // (console::release_standard_streams) before any window opens; a line
    // that parses to nothing (such as "--" alone) keeps the console.
    std::function<HandlerResult(bool has_arguments)> start_desktop;
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitHandlerError = 1;
inline constexpr int kExitParseFailure = 2;

// `args` holds the process arguments, program name first. Help goes to `out`
// with 0, parse failures to `err` with 2, "-v"/"--version" prints the version
// line with 0 whatever else is on the line, a handler's error prints
// "Error: {msg}" on `err` with 1.
int run_entry(const std::vector<std::string>& args, const Handlers& handlers, std::ostream& out,
              std::ostream& err);

}  // namespace arborix::cli
