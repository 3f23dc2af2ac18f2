/*
 * Runs one simulation of a workspace from the command line, from the file on disk to the ended
 * run. The workspace text is read, parsed and split into sections, which are then moved into
 * model, data and simulation managers that live only for this call. All three are keyed by one
 * label made from the file name, so the loading steps and the run find the same entries. Loading
 * must be complete before the run starts, and the call blocks until the run ends. The first
 * failing step ends the call with its error text.
 */
#include "service/runs/headless_simulation.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/utils/utf8.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"
#include "service/runs/simulation_manager.hpp"
#include "service/runs/simulation_run.hpp"
#include "service/runs/simulation_run_messages.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/scene_document.hpp"
#include "service/workspace/simulation_section.hpp"
#include "service/workspace/workspace_paths.hpp"

namespace arborix::runs {

namespace {

// Reads the whole file in binary mode, in chunks of 64 KiB, and returns it only if it is valid
// UTF-8. Open, read and encoding failures share one message format that names the path; an empty
// file yields an empty string, which is left to the JSON parser to judge.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    auto fail = [&](int error) {
        return std::unexpected(
            fmt::format(fmt::runtime(kFailedToReadWorkspace), path.string(), std::strerror(error)));
    };
    // The handle owns the file, so each return below closes it.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return fail(errno);
    std::string text;
    char buffer[1 << 16];
    while (true) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        // A short count means end of file or an error, and only ferror tells them apart. A file of
        // exactly 65536 bytes fills the first read and needs a second one, which returns 0, to end
        // the loop.
        if (got < sizeof buffer) {
            // errno is read as the argument, before the handle closes the file on return and could
            // change it.
            if (std::ferror(file.get())) return fail(errno);
            break;
        }
    }
    if (!utils::is_valid_utf8(text))
        return std::unexpected(fmt::format(fmt::runtime(kFailedToReadWorkspace), path.string(),
                                           "stream did not contain valid UTF-8"));
    return text;
}

// The sections a simulation run takes from the workspace document.
struct WorkspaceSections {
    bool compile_model = false;
    std::string model_code;
    // Empty when the modelling section has no "modelScene" member; the run then skips the geometry
    // and scene steps.
    std::optional<model_scene::ModelScene> scene;
    workspace::DataIOWorkspace data_io;
    workspace::SimulationWorkspace simulation;
};

// Checks the sections in a fixed order: model code, scene, data, simulation. A workspace with
// several faults therefore reports only the first. Scene, data and simulation are moved out of the
// document, so each can be read from it only once.
std::expected<WorkspaceSections, std::string> read_sections(const std::filesystem::path& path,
                                                            bool compile_flag) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = record::parse_json(*text);
    if (!parsed) return std::unexpected(fmt::format(fmt::runtime(kFailedToParseWorkspace), parsed.error()));
    // Done on the whole document before any section is taken, because the sections below are read
    // from the result.
    record::Json document = workspace::make_workspace_paths_absolute(std::move(*parsed), path.string());

    WorkspaceSections sections;
    // A document that is not an object, a missing modelling section and a missing or non-string
    // "modelCode" all give the same error.
    if (!document.is_object()) return std::unexpected(std::string(kNoModelCodeMember));
    auto modelling = document.find("modelling");
    if (modelling == document.end() || !modelling->is_object())
        return std::unexpected(std::string(kNoModelCodeMember));
    // The flag can only switch compilation on: with the flag set, a workspace value of false still
    // compiles. Without it, a missing or non-boolean member counts as false.
    auto use_compiled = modelling->find("useCompiledModel");
    sections.compile_model = compile_flag || (use_compiled != modelling->end() &&
                                              use_compiled->is_boolean() && use_compiled->get<bool>());
    auto code = modelling->find("modelCode");
    if (code == modelling->end() || !code->is_string())
        return std::unexpected(std::string(kNoModelCodeMember));
    sections.model_code = code->get<std::string>();

    // Only absence skips the scene; a member that is present, even as null, goes to the reader and
    // may fail there.
    if (auto scene = modelling->find("modelScene"); scene != modelling->end()) {
        auto read = workspace::model_scene_from_json(std::move(*scene));
        if (!read) return std::unexpected(fmt::format(fmt::runtime(kFailedToParseScene), read.error()));
        sections.scene = std::move(*read);
    }
    auto data_io = document.find("datainouts");
    if (data_io == document.end()) return std::unexpected(std::string(kMissingDataIO));
    auto data = record::read_json<workspace::DataIOWorkspace>(std::move(*data_io));
    if (!data) return std::unexpected(fmt::format(fmt::runtime(kFailedToParseDataIO), data.error()));
    sections.data_io = std::move(*data);
    auto simulation = document.find("simulation");
    if (simulation == document.end()) return std::unexpected(std::string(kMissingSimulation));
    auto settings = record::read_json<workspace::SimulationWorkspace>(std::move(*simulation));
    if (!settings)
        return std::unexpected(fmt::format(fmt::runtime(kFailedToParseSimulation), settings.error()));
    sections.simulation = std::move(*settings);
    return sections;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace

// Builds the key from the file name without its last extension: "/data/river.json" gives
// "cli-river" and "a.b.json" gives "cli-a.b". A stem that is empty or not valid UTF-8 becomes
// "workspace", so the label is always valid text.
std::string headless_window_label(const std::filesystem::path& workspace_path) {
    std::string stem = workspace_path.stem().string();
    if (stem.empty() || !utils::is_valid_utf8(stem)) stem = "workspace";
    return "cli-" + stem;
}

// Without a path there is no target, and the label is dropped.
std::optional<LightDiagnosticsTarget> light_diagnostics_target(const std::optional<std::string>& path,
                                                               std::string_view run_label) {
    if (!path) return std::nullopt;
    return LightDiagnosticsTarget{*path, std::string(run_label)};
}

// Looks at the path itself without following a symbolic link, so a dangling link passes here and
// fails later when the file is opened. A status error other than absence is also reported as a
// missing workspace.
std::expected<void, std::string> run_simulation_command(std::string_view file,
                                                        const HeadlessRunOptions& options,
                                                        const ConsoleSink& console) {
    const std::filesystem::path path{std::string(file)};
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status))
        return std::unexpected(fmt::format(fmt::runtime(kWorkspaceMissing), file));
    return run_headless_simulation(path, options, console);
}

std::expected<void, std::string> run_headless_simulation(const std::filesystem::path& workspace_path,
                                                         const HeadlessRunOptions& options,
                                                         const ConsoleSink& console) {
    auto sections = read_sections(workspace_path, options.compile_model);
    if (!sections) return std::unexpected(std::move(sections.error()));
    const std::string window = headless_window_label(workspace_path);
    const bool quiet = options.verbosity == RunVerbosity::quiet;

    // Private state holders: nothing of this run is shared with another.
    modelling::ModelManager models(console);
    data_io::DataIOManager data_io;
    SimulationManager simulations;

    if (auto loaded = data_io.load_workspace(window, std::move(sections->data_io)); !loaded)
        return std::unexpected(std::move(loaded.error()));
    if (auto loaded = simulations.load_workspace(window, std::move(sections->simulation)); !loaded)
        return std::unexpected(std::move(loaded.error()));
    if (auto loaded = load_workspace_inputs(window, data_io, !quiet, console); !loaded)
        return std::unexpected(std::move(loaded.error()));
    // The geometries must be applied after the inputs are loaded and before the scene is moved
    // into the model manager, since the local copy is given up there.
    if (sections->scene) {
        if (auto applied = apply_object_geometries_to_scene(*sections->scene, data_io, window, options.light);
            !applied)
            return std::unexpected(std::move(applied.error()));
        if (auto stored = models.set_model_scene(window, std::move(*sections->scene)); !stored)
            return std::unexpected(std::move(stored.error()));
    }
    // Two kinds of failure: an error from the call itself, or a returned list of parse errors,
    // joined one per line. Only an empty list lets the run go on.
    auto errors = models.set_model_code(window, sections->model_code);
    if (!errors) return std::unexpected(std::move(errors.error()));
    if (!errors->empty())
        return std::unexpected(join_lines(modelling::format_parse_errors(std::move(*errors))));

    auto emitter = SimulationEventEmitter::new_headless(window, options.verbosity, console);
    // For "river.json" the run label is "simulation:cli-river".
    auto target = light_diagnostics_target(options.light_diagnostics_path, "simulation:" + window);
    auto run = start_simulation_run(std::move(emitter), models, simulations, data_io,
                                    workspace::ChartConfig{}, sections->compile_model, std::move(target));
    if (!run) return std::unexpected(std::move(run.error()));
    // The outcome is held rather than returned at once, so the build folder below is removed after
    // a failed run as well.
    auto ended = run->wait();
    // The model service ends with this run: its compiled-model build folder
    // goes with it (no window is closed to remove it).
    if (auto entry = models.compiled_model_entry(window); entry && *entry)
        modelling::remove_compiled_model_dir((*entry)->build_dir, console);
    return ended;
}

}  // namespace arborix::runs
