/*
 * Opens a window's model for a run: reads its text, prepares a simulation from it and, when asked,
 * obtains the compiled model. One reading of the text serves both steps, so the simulation and the
 * library come from the same source. Compilation comes last because it needs the prepared
 * simulation's model and context.
 */
#include "service/runs/preparation/window_preparation.hpp"

#include <fmt/core.h>

#include <chrono>

#include "core/utils/utf8.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/runs/preparation/run_preparation.hpp"
#include "service/runs/preparation/workspace_loading.hpp"

namespace arborix::runs {

std::expected<std::shared_ptr<const engine::CompiledModel>, std::string> compile_run_model(
    modelling::ModelManager& models, std::string_view window_label, std::string_view model_code,
    engine::Simulation& simulation, std::string_view prefix, std::string_view first_line,
    const ConsoleSink& console, std::function<bool()> stop_requested) {
    // Printed before the cache is asked, so it also appears when a build is reused; after a
    // failure no closing line follows.
    console(first_line);
    const auto compile_started = std::chrono::steady_clock::now();
    engine::ProcessWatch watch;
    watch.stop_requested = std::move(stop_requested);
    auto handout = models.get_compiled_model(window_label, model_code, simulation.model, simulation.context,
                                             compiled_model_cache_name(prefix, window_label), watch);
    if (!handout) return std::unexpected(std::move(handout.error()));
    // The time spans the whole cache call, whether reused or built, in fractional seconds: 1500 ms
    // is passed as 1.5.
    console(fmt::format(fmt::runtime(handout->reused ? kCompiledModelReused : kCompiledModelBuilt),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - compile_started).count()));
    return std::move(handout->compiled);
}

std::expected<PreparedWindowRun, std::string> prepare_window_run(
    modelling::ModelManager& models, const std::string& window_label,
    std::optional<model_scene::ModelScene> model_scene, workspace::SimulationWorkspace simulation_workspace,
    const std::vector<workspace::InputConfig>& inputs, const WindowCompilation& compilation,
    const ConsoleSink& console) {
    auto code = models.get_model_code(window_label);
    if (!code) return std::unexpected(fmt::format(fmt::runtime(kAnalysisFailedToGetModel), code.error()));
    // Trimming serves this test alone; a text of only whitespace stops here, any other goes on
    // untrimmed.
    if (utils::trim(*code).empty()) return std::unexpected(std::string(kNoModelLoaded));

    RunPreparationRequest request;
    request.model_name = "Model_" + window_label;
    request.model_scene = std::move(model_scene);
    // Copied, not moved: the compile step below reads the same text again.
    request.model_code = *code;
    request.workspace = std::move(simulation_workspace);
    request.inputs = inputs;
    auto prepared = prepare_workspace_for_run(std::move(request), console);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // The library pointer starts null and stays so when no compilation is asked for, so callers
    // must check it before use.
    PreparedWindowRun run{std::move(*prepared), nullptr};
    if (compilation.compile) {
        auto handout = compile_run_model(models, window_label, *code, run.simulation, compilation.prefix,
                                         compilation.first_line, console, compilation.stop_requested);
        // A failed or stopped compile discards the prepared simulation too; there is no fallback
        // to running without the library.
        if (!handout) return std::unexpected(std::move(handout.error()));
        run.compiled = std::move(*handout);
    }
    return run;
}

}  // namespace arborix::runs
