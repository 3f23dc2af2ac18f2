// The sensitivity module's shared state: per window label the sensitivity
// section the window last handed over, the stop flag of its run, and the
// results of the last completed analysis of each method (local, Morris
// screening, extended FAST) as the interface draws them; and which windows
// have a run going on.
//
// A window without a section reads as the default section; reading never
// makes an entry; a window's entries go when the window closes
// (remove_window, once its runs have ended).
//
// Ownership: a shared handle; copies (the managed state, the copy in a run
// thread) see the same maps. A stop flag is shared with the run that reads
// it, so removing its entry never frees a flag a running thread still holds.
// Threads: any. Each map has its own Guarded lock, held for one lookup,
// insertion, removal or copy, never two at a time. Result records are built
// from the analysis outside the lock and inserted whole, so a query sees no
// record or a complete one. Flags are atomics read and written without a lock.
// Cost: a query copies the series it answers; a store is linear in the
// analysis' result series.
// Failure: "poisoned lock: another task failed inside" from an operation on a
// poisoned map (a record handed in is discarded); the validation text of
// load_workspace.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/sensitivity_records.hpp"
#include "service/locks/guarded.hpp"
#include "service/runs/driver/running_marks.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/analysis_payloads.hpp"
#include "service/workspace/sensitivity_section.hpp"

namespace arborix::runs {

// The key of the SensitivityManager among the managed states.
inline constexpr std::string_view sensitivity_manager_key = "sensManager";

// A window's stop flag, shared by the manager and the run that reads it.
using AnalysisStopFlag = std::shared_ptr<std::atomic<bool>>;

// A map by trimmed, non-empty name; iterated in byte order.
template <class V>
using NameMap = std::map<std::string, V, std::less<>>;

// The target in the reference run and in the runs with the source raised and
// lowered, at the target's times; four lists of one length, at least 1.
struct LocalSimulationSeries {
    std::vector<double> independent_values;
    std::vector<double> reference_values;
    std::vector<double> forward_values;
    std::vector<double> backward_values;
    bool operator==(const LocalSimulationSeries&) const = default;
};

// One series over the target's times; two lists of one length, at least 1.
struct SensitivitySeries {
    std::vector<double> independent_values;
    std::vector<double> values;
    bool operator==(const SensitivitySeries&) const = default;
};

// One examined subset of sources: at least one name, both indices finite.
struct IdentifiabilityRow {
    std::vector<std::string> subset;
    double collinearity_index = 0.0;
    double sensitivity_index = 0.0;
    bool operator==(const IdentifiabilityRow&) const = default;
};

// A local analysis: by target, then by source.
struct SensitivityLocalResults {
    std::vector<IdentifiabilityRow> identifiability;
    NameMap<NameMap<LocalSimulationSeries>> simulations;
    NameMap<NameMap<SensitivitySeries>> absolute;
    NameMap<NameMap<SensitivitySeries>> relative;
    bool operator==(const SensitivityLocalResults&) const = default;
};

// The Morris statistics of one source for one target: mean elementary effect,
// mean of the absolute effects ("Mean*"), standard deviation.
struct MorrisElementarySeries {
    std::vector<double> independent_values;
    std::vector<double> mean_values;
    std::vector<double> mean_star_values;
    std::vector<double> std_dev_values;
    bool operator==(const MorrisElementarySeries&) const = default;
};

// A Morris screening: elementary effects by target and source; interactions by
// target, source and other source, every pair stored both ways.
struct SensitivityMorrisResults {
    NameMap<NameMap<MorrisElementarySeries>> elementary;
    NameMap<NameMap<NameMap<SensitivitySeries>>> interactions;
    bool operator==(const SensitivityMorrisResults&) const = default;
};

struct FastEffectsSeries {
    std::vector<double> independent_values;
    std::vector<double> first_order_values;
    std::vector<double> total_values;
    bool operator==(const FastEffectsSeries&) const = default;
};

// An extended FAST analysis: first-order and total effects by target, source.
struct SensitivityFastResults {
    NameMap<NameMap<FastEffectsSeries>> effects;
    bool operator==(const SensitivityFastResults&) const = default;
};

// The records the interface reads, built from a finished analysis. Names are
// trimmed of white space and blank ones skipped; every series is cut to the
// shortest of the lists it is paired with (nothing is stored for length 0);
// empty inner maps are dropped; a later entry of the same trimmed name
// replaces an earlier one. Local targets are paired with their results by
// position; identifiability rows with a non-finite index or no name left are
// dropped. Morris interactions pairing a source with itself are skipped and
// the others stored both ways (a later record of the pair replaces both).
SensitivityLocalResults local_results_from_analysis(const sensitivity::SensitivityAnalysis& analysis);
SensitivityMorrisResults morris_results_from_analysis(const sensitivity::SensitivityAnalysis& analysis);
SensitivityFastResults fast_results_from_analysis(const sensitivity::SensitivityAnalysis& analysis);

// The rows as the interface's subsets, in the same order; whether a subset is
// identifiable is the payload's one rule (collinearity index strictly below
// 15, NaN not).
std::vector<workspace::IdentifiabilitySubset> identifiability_subsets_from_rows(
    const std::vector<IdentifiabilityRow>& rows);

// The section of a window that never stored one: "Local analysis", no
// sources or targets, Morris 10 / 4 / interactions, extended FAST 1 / 16 / 4.
workspace::SensitivityWorkspace default_sensitivity_workspace();

class SensitivityManager {
  public:
    using Done = std::expected<void, std::string>;
    template <class T>
    using Answer = std::expected<T, std::string>;

    // Empty maps.
    SensitivityManager();

    // A copy of the window's section, the default one when it has none
    // (nothing is stored).
    Answer<workspace::SensitivityWorkspace> get_workspace(std::string_view window) const;
    Done set_workspace(std::string_view window, workspace::SensitivityWorkspace section);
    // Validates before any lock; an invalid section answers the validation
    // text and the stored one stays.
    Done load_workspace(std::string_view window, workspace::SensitivityWorkspace section);
    // Default section, no stop flag, no local, Morris and FAST results, in
    // this order; the first failure ends it, the steps before stay done.
    Done reset(std::string_view window);

    // The window's flag, made (false) when it has none.
    Answer<AnalysisStopFlag> stop_flag(std::string_view window) const;
    // Stores `stop` in the window's flag (made when absent), after releasing
    // the lock; true prints "Stop flag set for sensitivity in window '{}'".
    Done request_stop(std::string_view window, bool stop, const ConsoleSink& console = print_stdout_line);
    Done remove_stop_flag(std::string_view window);

    // Forgets a window whose window has closed: every entry of it goes, so
    // what it held is freed. Its runs must have ended.
    Done remove_window(std::string_view window);
    // The windows that hold anything here, in byte order.
    Answer<std::vector<std::string>> stored_windows() const;

    Done clear_local_results(std::string_view window);
    Done clear_morris_results(std::string_view window);
    Done clear_fast_results(std::string_view window);

    // Build the method's record from the analysis (outside the lock) and put
    // it under the window, replacing the earlier one.
    Done store_local_results(std::string_view window, const sensitivity::SensitivityAnalysis& analysis);
    Done store_morris_results(std::string_view window, const sensitivity::SensitivityAnalysis& analysis);
    Done store_fast_results(std::string_view window, const sensitivity::SensitivityAnalysis& analysis);

    // The queries trim their names; none when the window has no record, a
    // name is found at no level, or (identifiability) the list is empty.
    Answer<std::optional<LocalSimulationSeries>> get_local_simulation_data(std::string_view window,
                                                                          std::string_view target,
                                                                          std::string_view source) const;
    Answer<std::optional<SensitivitySeries>> get_local_absolute_data(std::string_view window,
                                                                     std::string_view target,
                                                                     std::string_view source) const;
    // By source name.
    Answer<std::optional<NameMap<SensitivitySeries>>> get_relative_curves_for_target(
        std::string_view window, std::string_view target) const;
    // By target name: every target that has a relative series of the source.
    Answer<std::optional<NameMap<SensitivitySeries>>> get_relative_curves_for_source(
        std::string_view window, std::string_view source) const;
    Answer<std::optional<std::vector<IdentifiabilityRow>>> get_identifiability_data(std::string_view window) const;
    Answer<std::optional<NameMap<MorrisElementarySeries>>> get_morris_elementary_data(
        std::string_view window, std::string_view target) const;
    // By other source name.
    Answer<std::optional<NameMap<SensitivitySeries>>> get_morris_interaction_data(std::string_view window,
                                                                                  std::string_view target,
                                                                                  std::string_view source) const;
    Answer<std::optional<NameMap<FastEffectsSeries>>> get_fast_effects_data(std::string_view window,
                                                                            std::string_view target) const;

    // Which windows have a sensitivity analysis run going on: taken and cleared by the
    // run driver only, so two runs never share a stop flag, a result store or
    // output files.
    const RunningMarks& running() const { return running_; }
    bool is_running(std::string_view window) const { return running_.is_running(window); }

  private:
    template <class V>
    using ByWindow = std::map<std::string, V, std::less<>>;

    struct Maps {
        locks::Guarded<ByWindow<workspace::SensitivityWorkspace>> workspaces;
        locks::Guarded<ByWindow<AnalysisStopFlag>> stop_flags;
        locks::Guarded<ByWindow<SensitivityLocalResults>> local_results;
        locks::Guarded<ByWindow<SensitivityMorrisResults>> morris_results;
        locks::Guarded<ByWindow<SensitivityFastResults>> fast_results;
    };
    std::shared_ptr<Maps> maps_;
    RunningMarks running_;
};

}  // namespace arborix::runs
