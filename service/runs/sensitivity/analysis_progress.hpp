// What the sensitivity and uncertainty runs share besides their settings: the
// number of model runs a sensitivity section asks for, the console progress
// lines of both analyses, the 10 % steps that thin out the lines of the
// global methods, the sources that the model calculates itself (which a run
// disables before the analysis), the overview lines of a detailed
// command-line run and the payloads of a window run's end events.
//
// Ownership: pure functions over the caller's values; the lines go to the
// given sink. Threads: any. Cost: linear in the names. Failure: none.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/sensitivity_records.hpp"
#include "core/model/model.hpp"
#include "service/files/files.hpp"
#include "service/record/json_writer.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/runs/driver/run_driver.hpp"
#include "service/workspace/sensitivity_section.hpp"

namespace arborix::runs {

using ProgressClock = std::chrono::steady_clock;

// The names of the enabled entries, trimmed of white space, blank ones left
// out, in order (the sources or targets a run announces).
template <class Component>
std::vector<std::string> enabled_component_names(std::span<const Component> components);

// The model runs of a section, with n the enabled sources with a non-blank
// name, by the exact method text: "Local analysis" 2n + 1; "Morris
// screening" r(n + 1), or with interactions r·n² (plus r when n is odd),
// r = max(sample size, 2); "Extended FAST" n·max(repetitions, 1)·(2·max(
// interference factor, 4)·max(frequency, 8) + 1); any other text 100. Every
// product and sum saturates at the largest 64-bit value.
std::uint64_t total_sensitivity_simulations(const workspace::SensitivityWorkspace& section);

// "Progress: {p}% ({s:.3}s)", p = completed·100/total truncated and capped at
// 100 (0 for total 0), s the seconds since `start`; then, while completed <
// total, for the exact method "Local analysis" " - " and the step the next
// run does ("Performing reference simulation" at 0, then the forward and the
// backward simulation of names[(completed − 1)/2], "<unknown>" past the
// list's end); and from completed ≥ total on " - Sensitivity simulations
// completed", whatever the method.
void print_sensitivity_progress(std::string_view method, ProgressClock::time_point start,
                                std::uint64_t completed, std::uint64_t total,
                                std::span<const std::string> names,
                                const ConsoleSink& console = print_stdout_line);

// "Progress: {p}% ({s:.3}s) - {completed} of {total} simulations", p =
// min(completed, total)/total·100 rounded to the nearest integer (halves away
// from zero), 0 for total 0.
void print_uncertainty_progress(ProgressClock::time_point start, std::uint64_t completed, std::uint64_t total,
                                const ConsoleSink& console = print_stdout_line);

// The 10 % step of a global sensitivity method's progress: 0 for total 0,
// else completed·100/total truncated, 100 from 100 on, else rounded down to a
// multiple of 10.
std::uint64_t sensitivity_progress_step(std::uint64_t completed, std::uint64_t total);

// The 10 % bucket of an uncertainty run's progress: 0 for total 0, else the
// rounded percent of print_uncertainty_progress, 100 from 100 on, else
// rounded down to a multiple of 10.
std::uint64_t uncertainty_progress_bucket(std::uint64_t completed, std::uint64_t total);

// The names, as written, of the enabled sources that the model calculates
// itself (is_model_calculated_component), in source order.
std::vector<std::string> model_calculated_source_names(std::span<const sensitivity::AnalysisSource> sources,
                                                       const model::Model& model);

// Clears the enabled flag of every source whose name is exactly one of `names`.
void disable_sources(std::span<sensitivity::AnalysisSource> sources, std::span<const std::string> names);

// Finds the enabled sources the model calculates itself, prints them under
// "Source components disabled because the model calculates them:" on
// `console` and clears their enabled flags (for this run only).
void announce_and_disable_model_sources(std::span<sensitivity::AnalysisSource> sources, const model::Model& model,
                                        const ConsoleSink& console);

// The overview lines both analyses share: the counts of the enabled names,
// then the names joined by ", " when there are any.
void print_enabled_names(std::span<const std::string> sources, std::span<const std::string> targets,
                         const ConsoleSink& console);

// Seconds since `start`.
double seconds_since(ProgressClock::time_point start);

// The stop check of a command-line analysis that can be stopped from outside
// (HeadlessStop): true once `interrupt` is set, which it notes in `seen`.
sensitivity::AnalysisStopCheck analysis_interrupt_check(std::shared_ptr<const std::atomic<bool>> interrupt,
                                                        std::shared_ptr<std::atomic<bool>> seen);
// Whether such an analysis ended because of that stop: a model run saw it,
// or it was set by the time the analysis returned (before any file is
// written, so a stop at that point still keeps every earlier file).
bool interrupted(const std::shared_ptr<const std::atomic<bool>>& interrupt, const std::atomic<bool>& seen);
// The end of a run so stopped: its staged files dropped, nothing printed.
RunEnd interrupted_end(files::StagedFileSet* files, std::string_view window_label);

// A window run's end after its analysis: {"<ending>": true, "windowLabel",
// "durationSeconds"} (null when not finite).
record::Json analysis_end_payload(std::string_view ending, std::string_view window_label, double duration);
// {"failed": true, "message", "windowLabel", "durationSeconds"}.
record::Json analysis_failed_payload(std::string_view window_label, std::string_view message, double duration);

}  // namespace arborix::runs

#include "service/runs/sensitivity/analysis_progress.inl"
