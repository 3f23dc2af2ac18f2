/*
 * Converts parsed arguments into headless run options and runs a command so that a signal can stop
 * it. The stop flags inside the options link the two halves: the signal handler sets `requested`,
 * and `stopped` tells afterwards whether the run ended because of it.
 */
#include "cli/run_simulation.hpp"

#include <iostream>

#include "cli/kept_until_exit.hpp"
#include "cli/stop_signals.hpp"

namespace arborix::cli {

runs::HeadlessRunOptions headless_run_options(const RunArgs& args) {
    runs::HeadlessRunOptions options;
    options.compile_model = args.compile_model;
    switch (args.verbosity) {
        case Verbosity::quiet:
            options.verbosity = runs::RunVerbosity::quiet;
            break;
        case Verbosity::normal:
            options.verbosity = runs::RunVerbosity::normal;
            break;
        case Verbosity::detailed:
            options.verbosity = runs::RunVerbosity::detailed;
            break;
    }
    const LightCliArgs& light = args.light;
    // Without a solver on the command line, the default in the options stands.
    if (light.light_solver)
        options.light.solver = *light.light_solver == LightSolverChoice::cpu
                                   ? model_scene::LightSolverPreference::Cpu
                                   : model_scene::LightSolverPreference::Gpu;
    options.light.gpu_preference = light.gpu_preference;
    options.light.random_seed = light.light_seed;
    options.light.global_ray_count = light.light_global_ray_count;
    options.light.update_interval = light.geometry_light_update_interval;
    if (light.light_diagnostics_jsonl)
        options.light_diagnostics_path = light.light_diagnostics_jsonl->string();
    options.keep_until_exit = keep_until_exit;
    return options;
}

HandlerResult run_stoppable(const runs::HeadlessRunOptions& options,
                            const std::function<HandlerResult(const runs::HeadlessRunOptions&)>& run) {
    // Made before the run starts, so that a signal during the run's preparation already sets the
    // flag.
    StopSignals signals(options.stop.requested);
    HandlerResult result = run(options);
    // finish() may end the process by a signal, which flushes no streams, so the buffered output
    // has to go out first.
    std::cout.flush();
    // Read only after the run has returned. If SIGINT comes when the work is already done,
    // `stopped` is still false, finish() returns and the run's own result is answered.
    signals.finish(options.stop.stopped->load(), std::cerr);
    return result;
}

HandlerResult run_simulation_command(const Simulate& simulate) {
    return run_stoppable(headless_run_options(simulate), [&](const runs::HeadlessRunOptions& options) {
        return runs::run_simulation_command(simulate.file, options);
    });
}

}  // namespace arborix::cli
