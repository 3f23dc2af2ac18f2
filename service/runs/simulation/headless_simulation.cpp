#include "service/runs/simulation/headless_simulation.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/runs/outputs/output_paths.hpp"
#include "service/runs/preparation/run_preparation.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/simulation/simulation_run.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

namespace {

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// The console of the build folder's removal warning: none in a quiet run.
ConsoleSink removal_console(bool quiet, const ConsoleSink& console) {
    if (quiet) return [](std::string_view) {};
    return console;
}

// A run's private state holders (nothing of it is shared with another) and
// what its opening found. The model service prints its parse-error line at
// every verbosity.
struct HeadlessOpening {
    explicit HeadlessOpening(const ConsoleSink& console) : models(console) {}
    modelling::ModelManager models;
    data_io::DataIOManager data_io;
    SimulationManager simulations;
    std::optional<HeadlessWorkspace> sections;
    InputProblems input_problems;
    // The failure that ends the run before it gathers anything, or what the
    // opening threw.
    std::optional<std::string> failure;
    std::exception_ptr thrown;
};

// The workspace into the window's state, its model built into the model
// service: the failure that ends the run, or none.
std::optional<std::string> open_workspace(HeadlessOpening& opening,
                                          const std::filesystem::path& workspace_path,
                                          const std::string& window, const HeadlessRunOptions& options,
                                          const ConsoleSink& console, const files::PublicationWait& wait) {
    auto read = read_headless_workspace(workspace_path, options.compile_model);
    if (!read) return std::move(read.error());
    HeadlessWorkspace& sections = opening.sections.emplace(std::move(*read));
    const bool quiet = options.verbosity == RunVerbosity::quiet;
    if (auto checked = check_headless_output_files("Simulation", sections, options, workspace_path); !checked)
        return std::move(checked.error());

    modelling::ModelManager& models = opening.models;
    data_io::DataIOManager& data_io = opening.data_io;
    if (auto loaded = data_io.load_workspace(window, std::move(sections.data_io)); !loaded)
        return std::move(loaded.error());
    const auto geometry_values = sections.simulation.user_geometry_initial_values;
    if (auto loaded = opening.simulations.load_workspace(window, std::move(sections.simulation)); !loaded)
        return std::move(loaded.error());
    if (auto loaded = load_workspace_inputs(window, data_io, !quiet, console, &opening.input_problems, wait);
        !loaded)
        return std::move(loaded.error());
    if (sections.scene) {
        if (auto applied = apply_object_geometries_to_scene(*sections.scene, data_io, window, options.light);
            !applied)
            return std::move(applied.error());
        if (auto stored = models.set_model_scene(window, *sections.scene); !stored)
            return std::move(stored.error());
    }
    // The text is built once, into the model the run will take: over the
    // scene as the preparation makes it of the user's geometry values. When
    // those values do not fit the scene the preparation refuses them
    // before it would build; the model is then built over the stored scene,
    // for its messages and the queries before the preparation.
    const std::string model_name = "Model_" + window;
    auto built = build_run_model(model_name, sections.scene, geometry_values, sections.model_code);
    if (!built) built = build_run_model(model_name, std::move(sections.scene), {}, sections.model_code);
    if (!built) return std::move(built.error());
    auto errors = models.set_built_model(window, sections.model_code, std::move(*built));
    if (!errors) return std::move(errors.error());
    if (!errors->empty()) return join_lines(modelling::format_parse_errors(std::move(*errors)));
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> run_simulation_command(std::string_view file,
                                                        const HeadlessRunOptions& options,
                                                        const ConsoleSink& console) {
    auto path = existing_workspace_path(file);
    if (!path) return std::unexpected(std::move(path.error()));
    return run_headless_simulation(*path, options, console);
}

std::expected<void, std::string> run_headless_simulation(const std::filesystem::path& workspace_path,
                                                         const HeadlessRunOptions& options,
                                                         const ConsoleSink& console) {
    const std::string window = headless_window_label(workspace_path);
    const bool quiet = options.verbosity == RunVerbosity::quiet;
    const files::PublicationWait wait = headless_publication_wait(options, console);

    // The workspace is read and its model built before the run thread
    // starts. What fails or throws here ends the run on its thread, as it
    // would have there; what this holds goes with the run's body.
    auto opening = std::make_unique<HeadlessOpening>(console);
    opening->thrown = open_before_run_thread(
        [&] { opening->failure = open_workspace(*opening, workspace_path, window, options, console, wait); });

    return run_to_end(simulation_run_kind, window, [&, opening = std::move(opening)]() mutable -> RunEnd {
        if (opening->thrown) std::rethrow_exception(opening->thrown);
        if (opening->failure) return RunEnd::failure(window, std::move(*opening->failure));
        auto failed = [&](std::string text) { return RunEnd::failure(window, std::move(text)); };
        modelling::ModelManager& models = opening->models;
        if (options.stop.is_requested()) return stopped_before_work(options.stop, window);

        auto emitter = SimulationEventEmitter::new_headless(window, options.verbosity, console);
        auto target = light_diagnostics_target(options.light_diagnostics_path, "simulation:" + window);
        auto job = gather_simulation_run(std::move(emitter), models, opening->simulations, opening->data_io,
                                         workspace::ChartConfig{}, opening->sections->compile_model,
                                         std::move(target), std::nullopt, wait);
        if (!job) return failed(std::move(job.error()));
        // The model goes with the run, which stores its final model back.
        auto lent = models.take_model(window);
        if (!lent) return failed(std::move(lent.error()));
        job->built_model = std::move(*lent);
        job->interrupt = options.stop.requested;
        job->progress_clock = options.progress_clock;
        RunEnd end = simulation_thread(std::move(*job));
        if (end.ending == RunEnding::stopped) options.stop.stopped->store(true);
        if (end.ending == RunEnding::failed)
            end.error = explain_unparsed_input(std::move(end.error), opening->input_problems);
        // The model service ends with this run: its compiled-model build
        // folder goes with it (no window is closed to remove it).
        if (auto entry = models.compiled_model_entry(window); entry && *entry)
            modelling::remove_compiled_model_dir((*entry)->build_dir, removal_console(quiet, console));
        if (options.keep_until_exit)
            options.keep_until_exit(std::make_shared<modelling::ModelManager>(models));
        return end;
    });
}

}  // namespace arborix::runs
