// The records of a sensitivity analysis: its settings (the method, the sources
// and targets, the method parameters), its results, and the records and
// callbacks the methods share with the uncertainty analysis (`AnalysisSource`,
// `SourceKind`, `TargetIntervalType`, `LocalScalingType`, `AnalysisStopCheck`,
// `AnalysisProgressHandler`).
//
// Plain values owned by the caller, who fills the settings (and the timelines
// of data-column targets), runs the analysis on one thread and then reads the
// results. The callbacks are called only on the thread that runs the analysis
// and may be moved to it. Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/solver.hpp"
#include "core/types/data_type.hpp"

namespace arborix::sensitivity {

enum class SensitivityMethod : std::uint8_t { LocalAnalysis = 0, MorrisScreening = 1, ExtendedFast = 2 };

// Where the evaluation times of a target come from: a grid of fixed spacing,
// or the timeline of a data column that the caller fills.
enum class TargetIntervalType : std::uint8_t { FixedInterval = 0, DataColumn = 1 };

// What a target's relative local sensitivities are divided by: its reference
// value at each time, the mean of its reference values, or a fixed value.
enum class LocalScalingType : std::uint8_t { ComponentValue = 0, ComponentAverageValue = 1, FixedValue = 2 };

// How a source value reaches the model: a parameter's value, a derived
// variable's initial value, or a writable geometry property.
enum class SourceKind : std::uint8_t { Parameter = 0, DerivedVariable = 1, GeometryProperty = 2 };

// One input of an analysis.
struct AnalysisSource {
    types::DataType distribution;
    std::string name;
    bool enabled = true;

    bool operator==(const AnalysisSource&) const = default;
};

// One output of an analysis.
struct SensitivityTarget {
    std::string name;
    bool enabled = true;
    TargetIntervalType interval_type = TargetIntervalType::FixedInterval;
    // The spacing of a fixed-interval target's times.
    double interval = 1.0;
    // The data column of a data-column target; read only by the caller.
    std::string input_id;
    std::optional<std::uint64_t> column_index;
    // The column's values in model time units, filled by the caller for a
    // data-column target.
    std::vector<double> timeline;
    LocalScalingType scaling_type = LocalScalingType::ComponentValue;
    // The scale of `FixedValue` scaling.
    double scaling_value = 1.0;

    bool operator==(const SensitivityTarget&) const = default;
};

// A source checked against the model at the start of a run, without its
// distribution: what the local analysis perturbs and what every run restores.
struct LocalSource {
    std::string name;
    // The model's value of the source before the analysis.
    double base_value = 0.0;
    SourceKind kind = SourceKind::Parameter;

    bool operator==(const LocalSource&) const = default;
};

// A source checked against the model, with its distribution.
struct ResolvedSource {
    types::DataType distribution;
    std::string name;
    double base_value = 0.0;
    SourceKind kind = SourceKind::Parameter;

    bool operator==(const ResolvedSource&) const = default;
};

// An enabled target prepared for a run: its ascending evaluation times.
struct ResolvedTarget {
    std::string name;
    std::vector<double> times;

    bool operator==(const ResolvedTarget&) const = default;
};

// Per source name: one value per evaluation time of the target.
using SeriesBySource = std::map<std::string, std::vector<double>, std::less<>>;

// The local analysis of one target.
struct LocalTargetResult {
    std::vector<double> times;
    // The target at its times in the reference run.
    std::vector<double> reference_values;
    // The target in the runs with a source raised / lowered by its step.
    SeriesBySource forward_values;
    SeriesBySource backward_values;
    // Central differences, and the same scaled by base value / scale.
    SeriesBySource absolute_sensitivities;
    SeriesBySource relative_sensitivities;

    bool operator==(const LocalTargetResult&) const = default;
};

// Subsets of sources as positions into a list of source names, kept flat (a
// few bytes per member instead of a list of names per subset).
class SourceSubsets {
  public:
    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    // The positions of subset i, ascending.
    std::span<const std::uint32_t> operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::span<const std::uint32_t>(positions_).subspan(begin, ends_[i] - begin);
    }
    void push_back(std::span<const std::uint32_t> positions) {
        positions_.insert(positions_.end(), positions.begin(), positions.end());
        ends_.push_back(positions_.size());
    }
    void reserve(std::size_t subsets, std::size_t positions) {
        ends_.reserve(subsets);
        positions_.reserve(positions);
    }
    void clear() noexcept {
        positions_.clear();
        ends_.clear();
    }

    bool operator==(const SourceSubsets&) const = default;

  private:
    std::vector<std::uint32_t> positions_;
    std::vector<std::size_t> ends_;
};

// The Morris statistics of one source for one target, one value per time of
// the target: the mean elementary effect, the mean of the absolute effects
// and the sample standard deviation of the effects. Effects are measured per
// unit of the source's normalised coordinate in [0, 1].
struct MorrisEffectSeries {
    std::vector<double> mu;
    std::vector<double> mu_star;
    std::vector<double> sigma;

    bool operator==(const MorrisEffectSeries&) const = default;
};

// The mean interaction effect of a pair of sources per time of the target;
// `source_a` comes before `source_b` in source order.
struct MorrisInteractionSeries {
    std::string source_a;
    std::string source_b;
    std::vector<double> values;

    bool operator==(const MorrisInteractionSeries&) const = default;
};

// Morris screening of one enabled target.
struct MorrisTargetResult {
    std::string target;
    std::vector<double> times;
    // One entry per resolved source (of two sources of one name, the later).
    std::map<std::string, MorrisEffectSeries, std::less<>> effects;
    // One per pair of resolved sources with interactions on, else empty.
    std::vector<MorrisInteractionSeries> interactions;

    bool operator==(const MorrisTargetResult&) const = default;
};

// The extended FAST indices of one source for one target, one value per time.
struct FastIndexSeries {
    std::vector<double> first_order;
    std::vector<double> total;

    bool operator==(const FastIndexSeries&) const = default;
};

// Extended FAST of one enabled target.
struct FastTargetResult {
    std::string target;
    std::vector<double> times;
    // One entry per resolved source; empty when no source is enabled.
    std::map<std::string, FastIndexSeries, std::less<>> indices;

    bool operator==(const FastTargetResult&) const = default;
};

// Asked with every progress report of every model run (with runs on several
// workers, not with a report that comes while another run is asking); true
// stops the run early and ends the analysis with the results so far. It
// looks for a stop only: the model under the run is not its to change.
using AnalysisStopCheck = std::move_only_function<bool(engine::SolverProgress)>;
// Told (completed runs, total runs) after every completed model run.
using AnalysisProgressHandler = std::move_only_function<void(std::uint64_t, std::uint64_t)>;

// The settings of an analysis and, after a run, its results. A new record
// holds the defaults below and empty results (the ranking's row names hold
// "All"). Each method empties its own results when it starts.
struct SensitivityAnalysis {
    SensitivityMethod method = SensitivityMethod::LocalAnalysis;
    // In the order the user gave them; disabled entries take no part.
    std::vector<AnalysisSource> sources;
    std::vector<SensitivityTarget> targets;
    std::uint64_t morris_sample_size = 10;
    std::uint64_t morris_resolution = 4;
    bool morris_interactions = true;
    std::uint64_t fast_repetitions = 1;
    std::uint64_t fast_frequency = 16;
    std::uint64_t fast_interference_factor = 4;

    // --- local analysis results ----------------------------------------------

    // None when the identifiability search went through every subset size;
    // otherwise the first size it did not examine: one more than a size
    // without a subset of collinearity index <= 15, or the size whose subsets
    // would have passed `max_identifiability_subsets`.
    std::optional<std::uint64_t> identifiability_stop_size;
    // "All", then the enabled targets' names: the rows of `local_ranking`.
    std::vector<std::string> local_row_names{"All"};
    // The resolved sources' names: the columns of `local_ranking`.
    std::vector<std::string> local_source_names;
    // Row 0 the index of each source over all targets, row t + 1 its index for
    // enabled target t.
    std::vector<std::vector<double>> local_ranking;
    // Every examined subset as positions into `local_source_names`, in
    // examination order (`subset_source_names` gives the names), with its
    // collinearity index and sensitivity index at the same position.
    SourceSubsets identifiability_subsets;
    std::vector<double> collinearity_indices;
    std::vector<double> subset_sensitivity_indices;
    // One per target of the settings, at its position; a disabled target's
    // record stays empty.
    std::vector<LocalTargetResult> local_target_results;

    // --- Morris screening results --------------------------------------------

    // The resolved sources' names, in source order.
    std::vector<std::string> morris_source_names;
    // The sampled source values of every finished model run, in run order.
    std::vector<std::vector<double>> morris_samples;
    // One per enabled target, written only when every design point ran.
    std::vector<MorrisTargetResult> morris_results;

    // --- extended FAST results -----------------------------------------------

    std::vector<std::string> fast_source_names;
    std::vector<std::vector<double>> fast_samples;
    // One per enabled target, written only when every curve ran (or, without
    // an enabled source, with empty index maps).
    std::vector<FastTargetResult> fast_results;

    bool operator==(const SensitivityAnalysis&) const = default;
};

// The names of examined subset i (a position without a name is skipped).
std::vector<std::string> subset_source_names(const SensitivityAnalysis& analysis, std::size_t i);

}  // namespace arborix::sensitivity
