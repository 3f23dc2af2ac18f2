/*
 * Turns a workspace path given on the command line into a simulation that is ready to run. Reading
 * comes first: the text is parsed to JSON and its sections are moved out one by one into a
 * HeadlessWorkspace. The analysis opening then checks the output files, loads the inputs under the
 * window label, prepares the simulation and, if asked, swaps in the compiled model. Steps hand
 * over by moving, so their order matters: each value is used for the last time where it is moved
 * away. Expected failures travel as error texts, and the early opening also carries an exception
 * over to the run thread.
 */
#include "service/runs/preparation/headless_frame.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/utils/utf8.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"
#include "service/runs/outputs/output_paths.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/workspace/scene_document.hpp"
#include "service/workspace/workspace_model_code.hpp"
#include "service/workspace/workspace_paths.hpp"

namespace arborix::runs {

namespace {

// The workspace file's text; only a regular file of a bounded size is read,
// so a FIFO or a device named as the workspace fails at once. Text that is
// not UTF-8 is refused with the line of its first bad byte.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    // Both failure causes below, an unreadable file and text that is not UTF-8, go through this
    // one pattern, so the message names the path either way.
    const auto fail = [&](std::string_view reason) {
        return std::unexpected(fmt::format(fmt::runtime(kFailedToReadWorkspace), path.string(), reason));
    };
    auto text = files::read_regular_file(path.string());
    if (!text) return fail(text.error());
    if (auto failure = files::utf8_failure(*text)) return fail(*failure);
    return text;
}

}  // namespace

// Only the last extension goes: "/data/case.v2.json" gives "cli-case.v2". The folder plays no
// part, so "a/run.json" and "b/run.json" both give "cli-run".
std::string headless_window_label(const std::filesystem::path& workspace_path) {
    std::string stem = workspace_path.stem().string();
    if (stem.empty() || !utils::is_valid_utf8(stem)) stem = "workspace";
    return "cli-" + stem;
}

std::optional<LightDiagnosticsTarget> light_diagnostics_target(const std::optional<std::string>& path,
                                                               std::string_view run_label) {
    // No path means no target at all, rather than a target with an empty path. The label is
    // copied, so the target does not depend on the caller's string.
    if (!path) return std::nullopt;
    return LightDiagnosticsTarget{*path, std::string(run_label)};
}

std::expected<std::filesystem::path, std::string> existing_workspace_path(std::string_view file) {
    std::filesystem::path path{std::string(file)};
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // here and fails only when the file is read.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status))
        return std::unexpected(fmt::format(fmt::runtime(kWorkspaceMissing), file));
    return path;
}

std::expected<HeadlessWorkspace, std::string> read_headless_workspace(const std::filesystem::path& path,
                                                                      bool compile_flag,
                                                                      const AnalysisSectionReader* section) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = record::parse_json(*text);
    if (!parsed) return std::unexpected(fmt::format(fmt::runtime(kFailedToParseWorkspace), parsed.error()));
    // The check sees the document as parsed, before its paths are rewritten, and a refusal ends
    // the read before any section is taken.
    if (auto refusal = workspace::refuse_workspace_model_code(*parsed))
        return std::unexpected(std::move(*refusal));
    record::Json document = workspace::make_workspace_paths_absolute(std::move(*parsed), path.string());

    HeadlessWorkspace sections;
    // A root that is not an object, such as [], has no members to look up, so it ends with the
    // same text as a missing "modelCode".
    if (!document.is_object()) return std::unexpected(std::string(kNoModelCodeMember));
    auto modelling = document.find("modelling");
    if (modelling == document.end() || !modelling->is_object())
        return std::unexpected(std::string(kNoModelCodeMember));
    auto use_compiled = modelling->find("useCompiledModel");
    // The flag can switch compiling on but not off: with the flag false, a JSON true in the file
    // still compiles. The string "true" or the number 1 does not count as true.
    sections.compile_model = compile_flag || (use_compiled != modelling->end() &&
                                              use_compiled->is_boolean() && use_compiled->get<bool>());
    auto code = modelling->find("modelCode");
    if (code == modelling->end() || !code->is_string())
        return std::unexpected(std::string(kNoModelCodeMember));
    sections.model_code = code->get<std::string>();

    // The scene is optional only by absence. A member that is present, even as null, goes to the
    // scene reader, and its failure ends the read.
    if (auto scene = modelling->find("modelScene"); scene != modelling->end()) {
        auto read = workspace::model_scene_from_json(std::move(*scene));
        if (!read) return std::unexpected(fmt::format(fmt::runtime(kFailedToParseScene), read.error()));
        sections.scene = std::move(*read);
    }
    auto data_io = document.find("datainouts");
    if (data_io == document.end()) return std::unexpected(std::string(kMissingDataIO));
    // The member is moved out of the document, which is local and not asked for "datainouts"
    // again. An absent member and an unreadable one give different texts.
    auto data = record::read_json<workspace::DataIOWorkspace>(std::move(*data_io));
    if (!data) return std::unexpected(fmt::format(fmt::runtime(kFailedToParseDataIO), data.error()));
    sections.data_io = std::move(*data);
    auto simulation = document.find("simulation");
    if (simulation == document.end()) return std::unexpected(std::string(kMissingSimulation));
    auto settings = record::read_json<workspace::SimulationWorkspace>(std::move(*simulation));
    if (!settings)
        return std::unexpected(fmt::format(fmt::runtime(kFailedToParseSimulation), settings.error()));
    sections.simulation = std::move(*settings);

    // This comes last, so a fault in the common sections is reported before one in the analysis
    // section. A null `section` skips the step.
    if (section != nullptr) {
        auto own = document.find(std::string(section->member));
        if (own == document.end()) return std::unexpected(std::string(section->missing_text));
        // The reader returns no value, so nothing of this section ends up in `sections`; the
        // caller gets it through whatever `read` captured. `unreadable_text` is used as a format
        // pattern, and fmt throws on a malformed one.
        if (auto read = section->read(std::move(*own)); !read)
            return std::unexpected(fmt::format(fmt::runtime(section->unreadable_text), read.error()));
    }
    return sections;
}

std::expected<void, std::string> check_headless_output_files(std::string_view output_type,
                                                             const HeadlessWorkspace& workspace,
                                                             const HeadlessRunOptions& options,
                                                             const std::filesystem::path& workspace_path) {
    std::vector<std::string> files = run_output_file_paths(output_type, workspace.data_io.outputs);
    // The diagnostics file is not among the configured outputs, so it is added by hand to be held
    // to the same check.
    if (options.light_diagnostics_path) files.push_back(*options.light_diagnostics_path);
    return check_run_output_files(files, workspace.data_io.inputs, workspace_path.string());
}

std::expected<HeadlessAnalysisOpening, std::string> open_headless_analysis(
    const std::filesystem::path& workspace_path, const HeadlessRunOptions& options,
    const HeadlessAnalysisKind& kind, const AnalysisSectionReader& section, const ConsoleSink& console) {
    auto sections = read_headless_workspace(workspace_path, options.compile_model, &section);
    if (!sections) return std::unexpected(std::move(sections.error()));
    const bool quiet = options.verbosity == RunVerbosity::quiet;
    // This must come before load_workspace below, which moves `data_io` out of `sections`: the
    // check needs its inputs and outputs.
    if (auto checked = check_headless_output_files(kind.output_type, *sections, options, workspace_path); !checked)
        return std::unexpected(std::move(checked.error()));

    std::string window = headless_window_label(workspace_path);
    // Private to this run: nothing is shared with another.
    data_io::DataIOManager data_io;
    if (auto loaded = data_io.load_workspace(window, std::move(sections->data_io)); !loaded)
        return std::unexpected(std::move(loaded.error()));
    // Filled while the inputs load and read again if preparation fails, so that the error can be
    // explained by what went wrong with an input.
    InputProblems input_problems;
    // The same wait serves the loading of the inputs here and the run's own file set further down.
    const files::PublicationWait wait = headless_publication_wait(options, console);
    if (auto loaded = load_workspace_inputs(window, data_io, !quiet, console, &input_problems, wait); !loaded)
        return std::unexpected(std::move(loaded.error()));
    auto inputs = data_io.get_inputs(window);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    std::vector<workspace::OutputConfig> outputs;
    if (kind.outputs_with_inputs) {
        auto fetched = data_io.get_outputs(window);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        outputs = std::move(*fetched);
    }
    // The scene is changed in place before it is copied into the request, so the prepared model
    // and the scene handed back to the caller both carry the meshes and light options.
    if (sections->scene) {
        if (auto applied = apply_object_geometries_to_scene(*sections->scene, data_io, window, options.light);
            !applied)
            return std::unexpected(std::move(applied.error()));
    }

    std::string model_name = "Model_" + window;
    std::string run_label = fmt::format("{}:{}", kind.run_kind, window);
    RunPreparationRequest request;
    request.model_name = model_name;
    request.light_diagnostics = light_diagnostics_target(options.light_diagnostics_path, run_label);
    request.model_scene = sections->scene;
    request.model_code = std::move(sections->model_code);
    request.workspace = std::move(sections->simulation);
    // Copied, not moved, because the opening returned at the end hands the inputs to the caller as
    // well.
    request.inputs = *inputs;
    // The pointer is taken before the request is moved away, so the set that preparation works
    // with is the one the caller gets. Its wait is set first, so it already applies during
    // preparation.
    std::shared_ptr<files::StagedFileSet> run_files = request.files;
    run_files->set_wait(wait);
    auto prepared = prepare_workspace_for_run(std::move(request), console);
    if (!prepared) return std::unexpected(explain_unparsed_input(std::move(prepared.error()), input_problems));
    engine::Simulation simulation = std::move(*prepared);

    // The model leaves the simulation while it is compiled and comes back
    // (compiled or not) in its place.
    model::Model model = std::exchange(simulation.model, model::Model(std::string(kCompilationPlaceholder)));
    // Stays null when the run does not compile, which tells the caller that the model is the
    // prepared one.
    std::shared_ptr<const engine::CompiledModel> compiled;
    if (sections->compile_model) {
        if (!quiet) console(kCompilingFromWorkspace);
        const auto started = std::chrono::steady_clock::now();
        // Each command-line run compiles afresh: no cache outlives the process.
        auto built = engine::compile_model(model, compiled_model_cache_name(kind.compile_prefix, window));
        // Returning here drops the simulation while it still holds the placeholder model, which is
        // harmless as nothing outside this function has seen it.
        if (!built)
            return std::unexpected(fmt::format(fmt::runtime(kCompilationFailed), built.error().message()));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!quiet) console(fmt::format(fmt::runtime(kCompilationSuccessful), seconds));
        compiled = std::move(built->compiled);
        model = std::move(built->model);
        // The library runs through the hooks of the context it was built with, and the
        // copied model has no blocks to say what history functions read: both go to
        // the simulation's own context, whose storage settings stay as prepared.
        simulation.context.initialize_hook = std::move(built->context.initialize_hook);
        simulation.context.compute_hook = std::move(built->context.compute_hook);
        simulation.context.history_references = std::move(built->context.history_references);
    }
    // Runs on both paths, since the placeholder was put in whether or not the model is compiled.
    simulation.model = std::move(model);

    return HeadlessAnalysisOpening{.window_label = std::move(window),
                                   .run_label = std::move(run_label),
                                   .model_name = std::move(model_name),
                                   .data_io = std::move(data_io),
                                   .inputs = std::move(*inputs),
                                   .outputs = std::move(outputs),
                                   .scene = std::move(sections->scene),
                                   .simulation = std::move(simulation),
                                   .compiled = std::move(compiled),
                                   .input_problems = std::move(input_problems),
                                   .workspace_file = workspace_path.string(),
                                   .files = std::move(run_files)};
}

files::PublicationWait headless_publication_wait(const HeadlessRunOptions& options,
                                                 const ConsoleSink& console) {
    // The stop callback captures a copy of HeadlessStop, whose flags are shared pointers. It
    // therefore sees a later request and stays usable after `options` is gone.
    return files::PublicationWait{.notice = console,
                                  .stop_requested = [stop = options.stop] { return stop.is_requested(); },
                                  .clock = options.publication_clock};
}

RunEnd stopped_before_work(const HeadlessStop& stop, std::string_view window_label) {
    // The flag is set without looking at `requested`, so call this only once a stop has been seen.
    // `stopped` must not be null.
    stop.stopped->store(true);
    return RunEnd::stop(window_label);
}

std::unique_ptr<EarlyAnalysisOpening> open_headless_analysis_early(
    const std::filesystem::path& workspace_path, const HeadlessRunOptions& options,
    const HeadlessAnalysisKind& kind, const AnalysisSectionReader& section, const ConsoleSink& console) {
    auto early = std::make_unique<EarlyAnalysisOpening>();
    // `opened` starts as an error with an empty text and is assigned only if the opening returns.
    // After an exception it still holds that empty error, and `thrown` is what counts.
    early->thrown = open_before_run_thread(
        [&] { early->opened = open_headless_analysis(workspace_path, options, kind, section, console); });
    return early;
}

std::expected<HeadlessAnalysisOpening, std::string> take_early_opening(
    std::unique_ptr<EarlyAnalysisOpening> early) {
    // Checked first, because `opened` says nothing useful after an exception. The holder is taken
    // by value, so it is destroyed on either way out and can be taken only once.
    if (early->thrown) std::rethrow_exception(early->thrown);
    return std::move(early->opened);
}

}  // namespace arborix::runs
