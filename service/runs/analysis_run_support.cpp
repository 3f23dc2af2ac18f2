/*
 * Carries a window's analysis run from its stored model text to a simulation that is ready to run,
 * and builds the event payloads that report how it ended. prepare_analysis_run reads the text,
 * prepares the workspace and, when asked, calls compile_run_model on the result. Errors travel
 * back as text in std::expected, while progress goes line by line to the console sink.
 */
#include "service/runs/analysis_run_support.hpp"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "core/utils/utf8.hpp"
#include "service/runs/analysis_progress.hpp"
#include "service/runs/window_analysis_messages.hpp"
#include "service/runs/simulation_run_messages.hpp"
#include "service/runs/run_preparation.hpp"
#include "service/runs/workspace_loading.hpp"

namespace arborix::runs {

namespace {

// JSON has no spelling for NaN or infinity, so a duration that is not finite is stored as an
// explicit null and the key stays present.
record::Json duration_value(double duration) {
    if (!std::isfinite(duration)) return record::Json(nullptr);
    return record::Json(duration);
}

}  // namespace

std::shared_ptr<WindowEventPort> window_event_port(command::CommandContext& context) {
    return context.platform.window_event_port(context.window_label);
}

void send_event(const std::shared_ptr<WindowEventPort>& window, std::string_view event, const record::Json& payload) {
    if (window) window->send(event, payload);
}

record::Json failed_payload(std::string_view window_label, std::string_view message, std::optional<double> duration) {
    record::Json payload{{"failed", true}, {"message", std::string(message)}, {"windowLabel", std::string(window_label)}};
    // Without a duration the key is left out altogether, which a receiver can tell apart from a
    // null for one that is not finite.
    if (duration) payload["durationSeconds"] = duration_value(*duration);
    return payload;
}

record::Json ended_payload(std::string_view ending, std::string_view window_label, double duration) {
    return record::Json{{std::string(ending), true},
                        {"windowLabel", std::string(window_label)},
                        {"durationSeconds", duration_value(duration)}};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::expected<std::shared_ptr<const engine::CompiledModel>, std::string> compile_run_model(
    modelling::ModelManager& models, std::string_view window_label, std::string_view model_code,
    engine::Simulation& simulation, std::string_view prefix, const ConsoleSink& console) {
    console(kStartingCompilation);
    // The clock covers the whole request to the model manager, so the reuse line reports a time as
    // well. On failure the starting line has been printed but no closing line follows.
    const auto compile_started = std::chrono::steady_clock::now();
    auto handout = models.get_compiled_model(window_label, model_code, simulation.model,
                                             compiled_model_cache_name(prefix, window_label));
    if (!handout) return std::unexpected(std::move(handout.error()));
    console(fmt::format(fmt::runtime(handout->reused ? kCompiledModelReused : kCompiledModelBuilt),
                        seconds_since(compile_started)));
    return std::move(handout->compiled);
}

void announce_and_disable_model_sources(std::span<sensitivity::AnalysisSource> sources, const model::Model& model,
                                        const ConsoleSink& console) {
    // The names are collected while the flags are still untouched, then printed, and only then
    // used to clear the flags. With no names nothing is printed and the sources stay as they are.
    const std::vector<std::string> names = model_calculated_source_names(sources, model);
    if (names.empty()) return;
    console(kSourcesDisabled);
    for (const std::string& name : names) console(fmt::format(fmt::runtime(kSourceDisabledLine), name));
    disable_sources(sources, names);
}

std::expected<PreparedAnalysisRun, std::string> prepare_analysis_run(
    modelling::ModelManager& models, const std::string& window_label,
    std::optional<model_scene::ModelScene> model_scene, workspace::SimulationWorkspace simulation_workspace,
    const std::vector<workspace::InputConfig>& inputs, bool compile_model, std::string_view prefix,
    const ConsoleSink& console) {
    auto code = models.get_model_code(window_label);
    if (!code) return std::unexpected(fmt::format(fmt::runtime(kAnalysisFailedToGetModel), code.error()));
    if (utils::trim(*code).empty()) return std::unexpected(std::string(kNoModelLoaded));

    RunPreparationRequest request;
    request.model_name = "Model_" + window_label;
    request.model_scene = std::move(model_scene);
    // Copied, not moved, because the same text is needed again for the compilation below.
    request.model_code = *code;
    request.workspace = std::move(simulation_workspace);
    request.inputs = inputs;
    auto prepared = prepare_workspace_for_run(std::move(request), console);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // The library pointer starts out null and stays null when no compilation was asked for, so
    // callers must expect an empty one.
    PreparedAnalysisRun run{std::move(*prepared), nullptr};
    if (compile_model) {
        // Compiles against the simulation already moved into run, the one the caller receives, so
        // the library matches the model that will be run.
        auto handout = compile_run_model(models, window_label, *code, run.simulation, prefix, console);
        if (!handout) return std::unexpected(std::move(handout.error()));
        run.compiled = std::move(*handout);
    }
    return run;
}

}  // namespace arborix::runs
