/*
 * Takes an analysis, sensitivity or uncertainty, from a workspace file to its written outputs.
 * Opening the workspace fills the section through a validating reader; the section is then turned
 * into an analysis object, which is prepared, run and handed to the writer. Each step needs the
 * one before it, and the first failure ends the run with its text, so a failed analysis never
 * reaches the writer. Progress comes back through a handler whose shared state remembers the last
 * step printed, and the verbosity decides what is printed, not what is computed.
 */
#include "service/runs/headless_analysis.hpp"

#include <fmt/core.h>
#include <fmt/format.h>

#include <memory>
#include <span>
#include <utility>

#include "core/analysis/sensitivity_analysis.hpp"
#include "service/runs/analysis_run_messages.hpp"
#include "service/runs/analysis_series.hpp"
#include "service/runs/analysis_settings.hpp"
#include "service/runs/headless_analysis_messages.hpp"
#include "service/runs/sensitivity_output.hpp"
#include "service/runs/uncertainty_output.hpp"
#include "service/workspace/sensitivity_section.hpp"
#include "service/workspace/uncertainty_section.hpp"

namespace arborix::runs {

namespace {

using Result = std::expected<void, std::string>;

// Keeps the fraction: 1500 milliseconds give 1.5.
double seconds_since(ProgressClock::time_point start) {
    return std::chrono::duration<double>(ProgressClock::now() - start).count();
}

// The section's own reader: a reading failure wrapped in `unreadable`, a
// validation failure passed on as it is. The frame formats the answer into
// "{}", so both reach the caller unchanged.
template <class Section, class Read, class Validate>
AnalysisSectionReader validated_section_reader(std::string_view member, std::string_view missing,
                                               std::string_view unreadable, Section& section, Read read,
                                               Validate validate) {
    // The reader holds a reference to `section` and a view of `unreadable`, not copies, so both
    // must outlive it. The callers declare the section before the reader for that reason.
    return AnalysisSectionReader{
        .member = member,
        .missing_text = missing,
        .unreadable_text = "{}",
        .read = [&section, unreadable, read, validate](record::Json value) -> Result {
            auto parsed = read(std::move(value));
            if (!parsed) return std::unexpected(fmt::format(fmt::runtime(unreadable), parsed.error()));
            if (auto valid = validate(*parsed); !valid) return std::unexpected(std::move(valid.error()));
            // Assigned only once validation has passed, so a refused section leaves the caller's
            // object as it was.
            section = std::move(*parsed);
            return {};
        }};
}

// The overview lines both runs share: the counts of the enabled names, then
// the names joined by ", " when there are any.
void print_enabled_names(std::span<const std::string> sources, std::span<const std::string> targets,
                         const ConsoleSink& console) {
    console(fmt::format(fmt::runtime(kOverviewEnabledSources), sources.size()));
    console(fmt::format(fmt::runtime(kOverviewEnabledTargets), targets.size()));
    if (!sources.empty())
        console(fmt::format(fmt::runtime(kOverviewSourceComponents), fmt::join(sources, ", ")));
    if (!targets.empty())
        console(fmt::format(fmt::runtime(kOverviewTargetComponents), fmt::join(targets, ", ")));
}

// Lists and disables the enabled sources the model calculates itself.
void disable_model_calculated_sources(std::vector<sensitivity::AnalysisSource>& sources,
                                      const model::Model& model, bool quiet, const ConsoleSink& console) {
    // The names are collected before anything is disabled, because the same list serves the
    // printed lines and the disabling. With none found, the sources stay untouched and no heading
    // is printed.
    const std::vector<std::string> calculated = model_calculated_source_names(sources, model);
    if (calculated.empty()) return;
    // Quiet hides only the listing. The sources are disabled all the same, so a quiet run analyses
    // the same sources as a loud one.
    if (!quiet) {
        console(kSourcesDisabled);
        for (const auto& name : calculated) console(fmt::format(fmt::runtime(kDisabledSourceLine), name));
    }
    disable_sources(sources, calculated);
}

}  // namespace

void headless_sensitivity_progress(HeadlessSensitivityProgress& state, std::uint64_t completed,
                                   std::uint64_t total) {
    // Only these two methods are thinned out by step; for any other method each call goes straight
    // on to the printing below.
    if (state.method == workspace::morris_screening_method ||
        state.method == workspace::extended_fast_method) {
        const std::uint64_t step = sensitivity_progress_step(completed, total);
        // The comparison and the store share one lock, so when two calls arrive with the same step
        // only one of them prints. With 3 stored, a call that works out 3 or 2 is dropped, while 4
        // is stored and goes on to print.
        const auto advanced = state.step.with([step](std::uint64_t& stored) {
            if (step <= stored) return false;
            stored = step;
            return true;
        });
        // A poisoned step lock prints nothing further.
        if (!advanced || !*advanced) return;
    }
    // By now the step's lock has been released, so a slow console does not hold up other calls
    // that only want to compare their step.
    print_sensitivity_progress(state.method, state.started, completed, total, state.source_names,
                               state.console);
}

void headless_uncertainty_progress(HeadlessUncertaintyProgress& state,
                                   const uncertainty::UncertaintyProgress& progress) {
    // Worked out before the lock, since it depends only on this call's own numbers.
    const std::uint64_t bucket = uncertainty_progress_bucket(progress.completed, progress.total);
    (void)state.bucket.with([&](std::uint64_t& stored) {
        // Unlike the sensitivity progress, the line is printed while the lock is held, so lines
        // come out in rising order of bucket. With 5 stored, a late call for 4 prints nothing. A
        // poisoned lock prints nothing either, and the run goes on.
        if (bucket <= stored) return;
        stored = bucket;
        print_uncertainty_progress(state.started, progress.completed, progress.total, state.console);
    });
}

std::expected<void, std::string> run_sensitivity_command(std::string_view file,
                                                         const HeadlessRunOptions& options,
                                                         const ConsoleSink& console) {
    // A path that is refused ends the command here with its own text, before the run prints its
    // starting line or opens the workspace.
    auto path = existing_workspace_path(file);
    if (!path) return std::unexpected(std::move(path.error()));
    return run_headless_sensitivity(*path, options, console);
}

std::expected<void, std::string> run_uncertainty_command(std::string_view file,
                                                         const HeadlessRunOptions& options,
                                                         const ConsoleSink& console) {
    auto path = existing_workspace_path(file);
    if (!path) return std::unexpected(std::move(path.error()));
    return run_headless_uncertainty(*path, options, console);
}

std::expected<void, std::string> run_headless_sensitivity(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console) {
    // Holds only defaults until the opening below has run the reader; code that uses its values
    // must come after the opening's check.
    workspace::SensitivityWorkspace section;
    const AnalysisSectionReader reader = validated_section_reader(
        "sensitivity", kMissingSensitivitySection, kFailedToParseSensitivity, section,
        [](record::Json value) { return workspace::sensitivity_workspace_from_json(std::move(value)); },
        [](const workspace::SensitivityWorkspace& read) { return validate_sensitivity_workspace(read); });
    const HeadlessAnalysisKind kind{
        .run_kind = "sensitivity", .compile_prefix = "cli_sens", .outputs_with_inputs = true};
    auto opening = open_headless_analysis(workspace_path, options, kind, reader, console);
    if (!opening) return std::unexpected(std::move(opening.error()));
    // Normal verbosity is neither flag: it prints the starting, progress and completion lines, and
    // detailed adds the overview to them.
    const bool quiet = options.verbosity == RunVerbosity::quiet;
    const bool detailed = options.verbosity == RunVerbosity::detailed;

    // Names and total are taken from the section as the workspace gives it, before the sources
    // that the model calculates are disabled further down.
    const std::vector<std::string> source_names = enabled_component_names(
        std::span<const workspace::SensitivitySourceComponent>(section.source_components));
    const std::vector<std::string> target_names = enabled_component_names(
        std::span<const workspace::SensitivityTargetComponent>(section.target_components));
    const std::uint64_t total = total_sensitivity_simulations(section);

    if (!quiet) console(fmt::format(fmt::runtime(kStartingSensitivity), section.method));
    if (detailed) {
        console(kSensitivityOverview);
        console(fmt::format(fmt::runtime(kOverviewMethod), section.method));
        print_enabled_names(source_names, target_names, console);
        // Each of the two methods prints its own settings; any other method gets the overview
        // without a settings line.
        if (section.method == workspace::morris_screening_method) {
            const auto& morris = section.morris_screening_settings;
            console(fmt::format(fmt::runtime(kOverviewMorris), morris.sample_size, morris.resolution,
                                morris.calculate_interactions));
        } else if (section.method == workspace::extended_fast_method) {
            const auto& fast = section.extended_fast_settings;
            console(fmt::format(fmt::runtime(kOverviewFast), fast.repetition_number, fast.frequency,
                                fast.interference_factor));
        }
    }

    // The clock starts after the workspace has been opened, so the seconds in the completion line
    // leave out the opening but include preparing the targets and writing the outputs.
    const auto started = ProgressClock::now();
    // The line for zero is printed here directly, so the user sees progress begin before the
    // analysis makes its first call to the handler.
    if (!quiet) print_sensitivity_progress(section.method, started, 0, total, source_names, console);

    // From here on the work is done on `analysis`, not on the section: the next steps change it,
    // the run takes it and the writer reads it. A later change to the section would have no effect
    // on the run.
    sensitivity::SensitivityAnalysis analysis = sensitivity_workspace_settings(section);
    // A reference into the opening, which must therefore stay alive until the outputs are written.
    engine::Simulation& simulation = opening->simulation;
    // Needs the opened inputs and model, and must come before the run that uses the targets. Its
    // error text is answered as it is, whereas errors of the run and the writer are put into texts
    // of their own.
    if (auto resolved = resolve_sensitivity_target_timelines(analysis, opening->inputs, simulation.model);
        !resolved)
        return std::unexpected(std::move(resolved.error()));
    // Has to come before the run, which would otherwise still receive these sources as enabled.
    disable_model_calculated_sources(analysis.sources, simulation.model, quiet, console);

    // Stays empty in a quiet run, which then makes no progress state at all.
    sensitivity::AnalysisProgressHandler handler;
    if (!quiet) {
        // Shared with the handler, because the handler is moved into the run and outlives this
        // block. The state lives as long as the last copy of the handler, and all copies compare
        // against the same stored step.
        auto state = std::make_shared<HeadlessSensitivityProgress>();
        state->method = section.method;
        state->source_names = source_names;
        state->started = started;
        state->console = console;
        handler = [state](std::uint64_t completed, std::uint64_t all) {
            headless_sensitivity_progress(*state, completed, all);
        };
    }
    if (auto ran = sensitivity::run_sensitivity_analysis(analysis, simulation, {}, std::move(handler)); !ran)
        return std::unexpected(fmt::format(fmt::runtime(kSensitivityFailed), ran.error().message()));
    // Reached only when the whole run has succeeded. A write that fails also ends the command as a
    // failure, without the completion line.
    if (auto written = write_sensitivity_outputs(opening->outputs, simulation.model, analysis); !written)
        return std::unexpected(fmt::format(fmt::runtime(kSensitivityWriteFailed), written.error()));
    if (!quiet) console(fmt::format(fmt::runtime(kSensitivityCompleted), seconds_since(started)));
    return {};
}

std::expected<void, std::string> run_headless_uncertainty(const std::filesystem::path& workspace_path,
                                                          const HeadlessRunOptions& options,
                                                          const ConsoleSink& console) {
    // Filled by the reader during the opening, as in the sensitivity run, and not to be read
    // before the opening has succeeded.
    workspace::UncertaintyWorkspace section;
    const AnalysisSectionReader reader = validated_section_reader(
        "uncertainty", kMissingUncertaintySection, kFailedToParseUncertainty, section,
        [](record::Json value) { return workspace::uncertainty_workspace_from_json(std::move(value)); },
        [](const workspace::UncertaintyWorkspace& read) { return validate_uncertainty_workspace(read); });
    const HeadlessAnalysisKind kind{
        .run_kind = "uncertainty", .compile_prefix = "cli_unc", .outputs_with_inputs = true};
    auto opening = open_headless_analysis(workspace_path, options, kind, reader, console);
    if (!opening) return std::unexpected(std::move(opening.error()));
    const bool quiet = options.verbosity == RunVerbosity::quiet;
    const bool detailed = options.verbosity == RunVerbosity::detailed;

    // Validation has refused 0 already; 1 keeps the progress lines defined.
    const std::uint64_t total = section.simulation_number == 0 ? 1 : section.simulation_number;
    const std::vector<std::string> source_names = enabled_component_names(
        std::span<const workspace::UncertaintySourceComponent>(section.source_components));
    const std::vector<std::string> target_names = enabled_component_names(
        std::span<const workspace::UncertaintyTargetComponent>(section.target_components));

    // This total serves the lines printed here, up to the one for zero; with a simulation number
    // of 500 they all say 500. Later progress lines use the total that the analysis itself
    // reports.
    if (!quiet) console(fmt::format(fmt::runtime(kStartingUncertainty), total));
    if (detailed) {
        console(kUncertaintyOverview);
        console(fmt::format(fmt::runtime(kOverviewSimulationCount), total));
        print_enabled_names(source_names, target_names, console);
    }

    const auto started = ProgressClock::now();
    if (!quiet) print_uncertainty_progress(started, 0, total, console);

    uncertainty::UncertaintyAnalysis analysis = uncertainty_workspace_settings(section);
    engine::Simulation& simulation = opening->simulation;
    // Same order as in the sensitivity run: targets resolved, calculated sources disabled, then
    // the run, since both steps change the object that the run takes.
    if (auto resolved = resolve_uncertainty_target_timelines(analysis, opening->inputs, simulation.model);
        !resolved)
        return std::unexpected(std::move(resolved.error()));
    disable_model_calculated_sources(analysis.sources, simulation.model, quiet, console);

    uncertainty::UncertaintyProgressHandler handler;
    if (!quiet) {
        // The handler keeps this state alive after the block ends, and with it the lock that
        // orders the progress lines.
        auto state = std::make_shared<HeadlessUncertaintyProgress>();
        state->started = started;
        state->console = console;
        handler = [state](uncertainty::UncertaintyProgress progress) {
            headless_uncertainty_progress(*state, progress);
        };
    }
    if (auto ran = uncertainty::run_uncertainty_analysis(analysis, simulation, {}, std::move(handler)); !ran)
        return std::unexpected(fmt::format(fmt::runtime(kUncertaintyFailed), ran.error().message()));
    // Takes the model before the outputs, the reverse of the sensitivity writer's order.
    if (auto written = write_uncertainty_outputs(simulation.model, opening->outputs, analysis); !written)
        return std::unexpected(fmt::format(fmt::runtime(kUncertaintyWriteFailed), written.error()));
    if (!quiet) console(fmt::format(fmt::runtime(kUncertaintyCompleted), seconds_since(started)));
    return {};
}

}  // namespace arborix::runs
