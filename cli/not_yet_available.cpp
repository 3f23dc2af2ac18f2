/*
 * Builds placeholder handlers that fail with a fixed text, so that the entry reports a subcommand
 * as unavailable.
 */
#include "cli/not_yet_available.hpp"

#include <fmt/core.h>

namespace arborix::cli::not_yet_available {

std::string run_subcommand(std::string_view name) {
    return fmt::format("'{}' is not available yet: headless runs are still being built", name);
}

Handlers handlers() {
    Handlers result;
    result.run_simulation = [](const Simulate&) -> HandlerResult {
        return std::unexpected(run_subcommand("run-simulation"));
    };
    result.run_calibration = [](const Calibrate&) -> HandlerResult {
        return std::unexpected(run_subcommand("run-calibration"));
    };
    // An empty handler is not called: the entry tests it first and answers "this subcommand has no
    // handler".
    return result;
}

}  // namespace arborix::cli::not_yet_available
