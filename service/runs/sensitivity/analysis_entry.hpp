// The two ways a sensitivity or an uncertainty analysis is started, written
// once for both: from a window's command (the managers looked up from the
// command's states, the run detached) and from the command line (the
// workspace's section read and checked, the run opened and driven to its end).
//
// Threads: the window entry runs on the command's thread and returns once the
// run has started; the command-line entry runs the analysis on the caller's
// thread. Failure: a window run that cannot start is sent to the window as its
// "…-failed" event and answered as the command's error; a command-line run
// answers its error text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "service/command/command.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/runs/driver/run_output.hpp"
#include "service/runs/preparation/headless_frame.hpp"
#include "service/runs/simulation/run_commands.hpp"

namespace arborix::runs {

// The "compileModel" argument taken, the model, simulation and Data I/O
// managers and the analysis's own `Manager` (under `manager_key`) looked up,
// then `start(output, models, simulations, data_io, manager, compile,
// workspace_file)` called, with the file the window shows.
// A run that does not start sends `failed_event` to the window.
template <class Manager, class Start>
command::CommandResult start_window_analysis(command::CommandContext& c, command::Json arguments,
                                             std::string_view manager_key, std::string_view failed_event,
                                             std::string_view started_message, Start start) {
    auto values = command::take_arguments<bool>(c, arguments, {"compileModel"});
    if (!values) return std::unexpected(std::move(values.error()));
    auto port = c.platform.window_event_port(c.window_label);
    auto started = [&]() -> std::expected<RunHandle, std::string> {
        auto states = window_run_states(c);
        if (!states) return std::unexpected(std::move(states.error()));
        auto manager = c.state<Manager>(manager_key);
        if (!manager) return std::unexpected(std::move(manager.error()));
        return start(RunOutput::window(port, c.window_label), states->models, states->simulations,
                     states->data_io, **manager, std::get<0>(*values), std::move(states->workspace_file));
    }();
    if (!started) {
        if (port) port->send(failed_event, RunEnd::failure(c.window_label, started.error()).payload);
        return std::unexpected(std::move(started.error()));
    }
    started->detach();
    return serialize_run_start_response({.success = true, .message = std::string(started_message)});
}

// What tells the command-line runs of the two analyses apart.
template <class Section>
struct HeadlessAnalysisEntry {
    const RunKind& run_kind;
    // The analysis's section member, its missing and unreadable texts.
    std::string_view member;
    std::string_view missing_text;
    std::string_view unreadable_text;
    // The compiled model's name prefix ("cli_sens", "cli_unc").
    std::string_view compile_prefix;
    // The type of the outputs it writes ("Sensitivity", "Uncertainty").
    std::string_view output_type;
};

// The workspace at `workspace_path` read with its `Section` (parsed by
// `parse`, checked by `validate`), the analysis opened, then
// `run(opening, section, output)` driven to its end; a stop asked from
// outside (options.stop) before the analysis ends the run there, stopped.
template <class Section, class Parse, class Validate, class Run>
std::expected<void, std::string> run_headless_analysis(const std::filesystem::path& workspace_path,
                                                       const HeadlessRunOptions& options,
                                                       const ConsoleSink& console,
                                                       const HeadlessAnalysisEntry<Section>& entry,
                                                       Parse parse, Validate validate, Run run) {
    const std::string label = headless_window_label(workspace_path);
    Section section;
    const AnalysisSectionReader reader = validated_section_reader(
        entry.member, entry.missing_text, entry.unreadable_text, section, parse, validate);
    const HeadlessAnalysisKind kind{.run_kind = entry.member,
                                    .compile_prefix = entry.compile_prefix,
                                    .outputs_with_inputs = true,
                                    .output_type = entry.output_type};
    // What fails or throws here ends the run on its thread.
    auto early = open_headless_analysis_early(workspace_path, options, kind, reader, console);
    return run_to_end(entry.run_kind, label, [&, early = std::move(early)]() mutable -> RunEnd {
        auto opening = take_early_opening(std::move(early));
        if (!opening) return RunEnd::failure(label, std::move(opening.error()));
        if (options.stop.is_requested()) {
            opening->files->discard();
            return stopped_before_work(options.stop, label);
        }
        // The opening keeps a compiled model loaded until the run is done.
        RunEnd end =
            run(*opening, std::move(section), RunOutput::command_line(label, options.verbosity, console));
        if (end.ending == RunEnding::failed)
            end.error = explain_unparsed_input(std::move(end.error), opening->input_problems);
        if (end.ending == RunEnding::stopped) options.stop.stopped->store(true);
        return end;
    });
}

}  // namespace arborix::runs
