// The uncertainty module's shared state: per window label the uncertainty
// section the window last handed over, the stop flag of its run and the
// results of its latest run, which grow while the run goes on; and which
// windows have a run going on.
//
// A window without a section reads as the default one (1000 simulations, no
// sources, no targets); reading never makes an entry; a window's entries go
// when the window closes (remove_window), and its results when its next run
// starts.
//
// The results are kept in a compact store per window (result_store.hpp):
// each evaluation's values copied into a few large blocks that never move,
// so a run keeps no heap record per simulation and its results go back to
// the system whole. A merge appends one record under the results lock; a
// query takes a view of the filled blocks under the lock and computes its
// answer outside it, reading the values in place. So neither a long
// statistic nor a large store holds up the running analysis, and a query
// never sees a partly merged record.
//
// Ownership: a shared handle; copies (the managed state, the copy in a run
// thread) see the same maps; a stop flag is shared with the run that reads
// it. Threads: any; each map has its own Guarded lock, never two held at
// once. Cost: a merge copies its record's values, allocating only when a
// block fills; a query takes the view under the lock (the names and one
// handle per block), then an index of the value lists it reads outside it;
// without a run going, it then gives the freed memory back to the system
// (return_free_memory: one walk over the allocator's free blocks).
// Failure: "poisoned lock: another task failed inside" from an operation on a
// poisoned map; the validation text of load_workspace.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/uncertainty/result_store.hpp"
#include "core/analysis/uncertainty/uncertainty_results.hpp"
#include "service/locks/guarded.hpp"
#include "service/runs/driver/running_marks.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/workspace/uncertainty_section.hpp"

namespace arborix::runs {

// The key of the UncertaintyManager among the managed states.
inline constexpr std::string_view uncertainty_manager_key = "uncManager";

workspace::UncertaintyWorkspace default_uncertainty_workspace();

class UncertaintyManager {
  public:
    using Done = std::expected<void, std::string>;
    template <class T>
    using Answer = std::expected<T, std::string>;

    // Empty maps.
    UncertaintyManager();

    // A copy of the window's section, the default when it has none (not stored).
    Answer<workspace::UncertaintyWorkspace> get_workspace(std::string_view window) const;
    Done set_workspace(std::string_view window, workspace::UncertaintyWorkspace section);
    // Validates before any lock; an invalid section answers the validation
    // text and the stored one stays.
    Done load_workspace(std::string_view window, workspace::UncertaintyWorkspace section);
    // Default section, no stop flag, no results, in this order; the first
    // failure ends it.
    Done reset(std::string_view window);

    // The window's flag, made (false) when it has none.
    Answer<AnalysisStopFlag> stop_flag(std::string_view window) const;
    // Stores `stop` in the window's flag (made when absent); prints nothing.
    Done set_stop_flag(std::string_view window, bool stop);
    Done remove_stop_flag(std::string_view window);

    // Forgets a window whose window has closed: every entry of it goes, so
    // what it held is freed. Its runs must have ended.
    Done remove_window(std::string_view window);
    // The windows that hold anything here, in byte order.
    Answer<std::vector<std::string>> stored_windows() const;

    // What the window's results hold: the progress records and the numbers
    // in them (source values, target times and values, planned samples).
    struct HeldResults {
        std::size_t records = 0;
        std::size_t numbers = 0;
        bool operator==(const HeldResults&) const = default;
    };
    Answer<HeldResults> held_results(std::string_view window) const;

    Done clear_results(std::string_view window);
    // Merges one progress record into the window's results (made when absent).
    Done update_results(std::string_view window, uncertainty::UncertaintyProgress progress);

    // None when the window has no results or the target is not among them.
    Answer<std::optional<uncertainty::TargetDistribution>> get_target_distribution_data(
        std::string_view window, std::string_view target) const;
    // None when the window has no results; two empty series for a name that
    // is not among the targets.
    Answer<std::optional<uncertainty::AverageVarianceSeries>> get_target_average_variance_data(
        std::string_view window, std::string_view target) const;
    // None when the window has no results or the source is not among them.
    Answer<std::optional<uncertainty::SourceDistribution>> get_source_distribution_data(
        std::string_view window, std::string_view source) const;

    // Which windows have a uncertainty analysis run going on: taken and cleared by the
    // run driver only, so two runs never share a stop flag, a result store or
    // output files.
    const RunningMarks& running() const { return running_; }
    bool is_running(std::string_view window) const { return running_.is_running(window); }

  private:
    template <class V>
    using ByWindow = std::map<std::string, V, std::less<>>;

    // What `read` answers of a view of the window's results (none when the
    // window has none); then the memory the query freed goes back to the
    // system unless a run of the window is going.
    using ResultsView = uncertainty::UncertaintyResultStore::View;
    template <class T, class Read>
    Answer<std::optional<T>> query(std::string_view window, Read&& read) const;

    struct Maps {
        locks::Guarded<ByWindow<workspace::UncertaintyWorkspace>> workspaces;
        locks::Guarded<ByWindow<AnalysisStopFlag>> stop_flags;
        locks::Guarded<ByWindow<uncertainty::UncertaintyResultStore>> results;
    };
    std::shared_ptr<Maps> maps_;
    RunningMarks running_;
};

}  // namespace arborix::runs
