// The opening every command-line run performs before its own work: the
// workspace file read and its sections taken, the window and run labels, and
// for the analysis runs (calibration, sensitivity, uncertainty) the private
// Data I/O manager with the inputs loaded, the scene with the 3D object
// meshes and light options, the prepared simulation and, when asked, the
// compiled model.
//
// Ownership: everything answered belongs to the caller and is dropped with
// it; the workspace file is never written. Threads: the caller's. Cost:
// reading the workspace and its data files, one model build, and a compiler
// run when compiling. Failure: the first failing step's error text
// (preparation_messages.hpp and the texts of
// the operations called, unchanged).
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/compiled_model.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/block/while_block.hpp"
#include "core/model_scene/scene.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/files/files.hpp"
#include "service/record/json_writer.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/runs/driver/run_output.hpp"
#include "service/runs/preparation/run_preparation.hpp"
#include "service/runs/preparation/workspace_loading.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

// A stop asked of a command-line run from outside it (the command line's
// signal handlers): the run ends as a stopped run at its next step or
// between two of its phases, puts none of its files in place (their
// temporaries go) and prints nothing about it; the caller tells the user.
struct HeadlessStop {
    // Set to stop the run. A lock-free flag: a signal handler may set it.
    std::shared_ptr<std::atomic<bool>> requested = std::make_shared<std::atomic<bool>>(false);
    // Set by the run when it ended stopped because of `requested`; a run
    // that ended otherwise (done, or failed) leaves it clear, even when
    // `requested` was set after it had decided.
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

    bool is_requested() const { return requested && requested->load(); }
};

// The options of a command-line run.
struct HeadlessRunOptions {
    bool compile_model = false;
    RunVerbosity verbosity = RunVerbosity::normal;
    LightOverrides light;
    std::optional<std::string> light_diagnostics_path;
    HeadlessStop stop;
    // The clock of the simulation run's first progress line
    // (engine::RunContext::progress_clock); tests hand in their own.
    std::function<std::chrono::nanoseconds()> progress_clock = model::steady_monotonic_clock();
    // The clock of a wait for another run's publication in a folder the run
    // reads or writes; tests hand in their own.
    files::WaitClock publication_clock = files::steady_wait_clock();
    // Where a run that ended hands what holds its model (the run's final
    // model, in a simulation's model service) instead of taking it apart: the
    // command line's process exits right after its run, and tearing a large
    // model down takes a few percent of its start-up while none of its
    // destructors writes anything. Empty: taken apart with the run.
    std::function<void(std::shared_ptr<void>)> keep_until_exit;
};

// How a command-line run meets other runs' publications in the folders it
// reads and writes (files::PublicationWait): what it is told goes to
// `console` at every verbosity (a wait, a journal set aside), and a stop
// asked of the run ends a wait at once.
files::PublicationWait headless_publication_wait(const HeadlessRunOptions& options,
                                                 const ConsoleSink& console);

// The end of a command-line run that `stop` stopped before its work began.
RunEnd stopped_before_work(const HeadlessStop& stop, std::string_view window_label);

// "cli-" + the file stem (the name without its last extension); "cli-workspace"
// when the path has no stem or the stem is not valid UTF-8.
std::string headless_window_label(const std::filesystem::path& workspace_path);

// The light diagnostics target of a run label, when a path was given.
std::optional<LightDiagnosticsTarget> light_diagnostics_target(const std::optional<std::string>& path,
                                                               std::string_view run_label);

// "Workspace file '{}' does not exist" (the text as typed) when nothing is at
// the path (a failing look-up counts as nothing), else the path.
std::expected<std::filesystem::path, std::string> existing_workspace_path(std::string_view file);

// An analysis run's own section, read right after "simulation": `read` takes
// the member's value (JSON null included) and keeps what it reads (a run
// that checks its section at once checks it there); its error text e fails
// as `unreadable_text` with e in place of {}.
struct AnalysisSectionReader {
    std::string_view member;
    std::string_view missing_text;
    std::string_view unreadable_text;
    std::function<std::expected<void, std::string>(record::Json)> read;
};

// A section that is checked as it is read: `read` parses the member's value
// (a failure wrapped in `unreadable`), `validate` checks it (its text passed
// on as it is), and the section lands in `section`. The frame formats the
// answer into "{}", so both texts reach the caller unchanged.
template <class Section, class Read, class Validate>
AnalysisSectionReader validated_section_reader(std::string_view member, std::string_view missing,
                                               std::string_view unreadable, Section& section, Read read,
                                               Validate validate) {
    return AnalysisSectionReader{
        .member = member,
        .missing_text = missing,
        .unreadable_text = "{}",
        .read = [&section, unreadable, read,
                 validate](record::Json value) -> std::expected<void, std::string> {
            auto parsed = read(std::move(value));
            if (!parsed) return std::unexpected(fmt::format(fmt::runtime(unreadable), parsed.error()));
            if (auto valid = validate(*parsed); !valid) return std::unexpected(std::move(valid.error()));
            section = std::move(*parsed);
            return {};
        }};
}

// The sections every run takes from the workspace document.
struct HeadlessWorkspace {
    // The --compile-model flag, or "modelling"."useCompiledModel" the JSON true.
    bool compile_model = false;
    std::string model_code;
    std::optional<model_scene::ModelScene> scene;
    workspace::DataIOWorkspace data_io;
    workspace::SimulationWorkspace simulation;
};

// Before anything is read or written: none of the files a command-line run of
// `output_type` writes (its outputs' own files and the light diagnostics file)
// may be the workspace file, an input's file or another of its files
// (check_run_output_files).
std::expected<void, std::string> check_headless_output_files(std::string_view output_type,
                                                             const HeadlessWorkspace& workspace,
                                                             const HeadlessRunOptions& options,
                                                             const std::filesystem::path& workspace_path);

// Reads the file (a regular file within the size limit of every file read,
// so a FIFO or a device fails at once; UTF-8), parses it, makes its data
// paths absolute against
// the file's folder, then takes the compile switch, "modelling"."modelCode",
// "modelling"."modelScene" (optional), "datainouts", "simulation" and, with a
// reader, the analysis section, in this order.
std::expected<HeadlessWorkspace, std::string> read_headless_workspace(
    const std::filesystem::path& path, bool compile_flag, const AnalysisSectionReader* section = nullptr);

// What distinguishes the three analysis runs in the opening.
struct HeadlessAnalysisKind {
    // "calibration", "sensitivity", "uncertainty": the run label's prefix.
    std::string_view run_kind;
    // "cli_cal", "cli_sens", "cli_unc": the compiled model's name prefix.
    std::string_view compile_prefix;
    // Fetch the outputs together with the inputs (sensitivity, uncertainty);
    // the calibration run fetches them itself later.
    bool outputs_with_inputs = false;
    // "Calibration", "Sensitivity", "Uncertainty": the type of the outputs it writes.
    std::string_view output_type;
};

// An analysis run after its opening.
struct HeadlessAnalysisOpening {
    std::string window_label;
    // "{run kind}:{window label}".
    std::string run_label;
    // "Model_{window label}".
    std::string model_name;
    data_io::DataIOManager data_io;
    std::vector<workspace::InputConfig> inputs;
    // Filled only with outputs_with_inputs.
    std::vector<workspace::OutputConfig> outputs;
    std::optional<model_scene::ModelScene> scene;
    engine::Simulation simulation;
    // The loaded library of a compiled model; its build folder goes with it.
    std::shared_ptr<const engine::CompiledModel> compiled;
    // Why inputs were left without data (explain_unparsed_input).
    InputProblems input_problems;
    // The workspace file the run was opened from, which no file of the run
    // may be.
    std::string workspace_file;
    // The run's set of files, holding its light diagnostics when asked for:
    // the analysis stages its own files in it and publishes them together.
    std::shared_ptr<files::StagedFileSet> files;
};

// The analysis runs' opening, in order: read_headless_workspace with the
// section; the window label; a private Data I/O manager holding "datainouts";
// the inputs' data (notes unless quiet); the inputs (and outputs); the object
// meshes and light options into the scene; model name, run label, light
// diagnostics target and prepare_workspace_for_run; then, with the compile
// switch, "Compiling model from workspace...", the model compiled without a
// cache under compiled_model_cache_name(compile_prefix, window label) ("Model
// compilation failed: {}") and "Model compilation successful in {:.3}s" (both
// lines unless quiet).
std::expected<HeadlessAnalysisOpening, std::string> open_headless_analysis(
    const std::filesystem::path& workspace_path, const HeadlessRunOptions& options,
    const HeadlessAnalysisKind& kind, const AnalysisSectionReader& section,
    const ConsoleSink& console = print_stdout_line);

// An analysis opened before its run thread starts: what the opening answered,
// or what it threw, for the run thread to take.
struct EarlyAnalysisOpening {
    std::expected<HeadlessAnalysisOpening, std::string> opened{std::unexpect};
    std::exception_ptr thrown;
};

// open_headless_analysis before the run thread starts (open_before_run_thread).
std::unique_ptr<EarlyAnalysisOpening> open_headless_analysis_early(
    const std::filesystem::path& workspace_path, const HeadlessRunOptions& options,
    const HeadlessAnalysisKind& kind, const AnalysisSectionReader& section, const ConsoleSink& console);

// On the run thread: the opening's answer, or what it threw thrown again
// there, so the run ends as it would have had it opened there.
std::expected<HeadlessAnalysisOpening, std::string> take_early_opening(
    std::unique_ptr<EarlyAnalysisOpening> early);

}  // namespace arborix::runs
