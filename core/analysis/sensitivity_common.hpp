// What the sensitivity methods share: the evaluation times of a target, the
// checks of targets and sources against the model, writing a source value,
// the progress and stop bookkeeping of an analysis's model runs, the
// evaluation of one design point and the ending that restores the sources.
// The uncertainty analysis writes its sources with `set_source_value` too.
//
// Everything runs on the caller's thread and changes the simulation's model
// in place (source values, geometry components created for geometry
// references, storage registrations). Costs: a grid of times is linear in
// its length (at most `max_target_times`); a design point is one model run
// plus one walk over each target's stored history. Failures are the records
// of sensitivity_errors.hpp or a run's `SimulationError`, never exceptions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/design_point_workers.hpp"
#include "core/analysis/sensitivity_errors.hpp"
#include "core/analysis/sensitivity_records.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/model.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::sensitivity {

// The raw evaluation times of a target over [from, till]: a data-column
// target's timeline as it is; for a fixed-interval target the grid
// i x interval + from (each time computed from i) for i = 0, 1, ... while it
// stays at or below till, so till is a time only when it lies on the grid.
// Empty when from or till is not finite, from > till, or the interval is not
// positive. An interval that is not a number or infinite, and a grid of more
// than `max_target_times` times, are refused with `InvalidInterval`, before
// anything is allocated.
std::expected<std::vector<double>, SensitivityValidationError> target_times(const SensitivityTarget& target,
                                                                            double from, double till);

// The evaluation times made from raw times: empty when from or till is not
// finite or from > till; otherwise the finite values clamped into
// [from, till], sorted, and thinned so that each kept value lies more than
// 1e-12 x max(|v|, |k|, 1) above the value k kept before it.
std::vector<double> sensitivity_output_times(std::span<const double> times, double from, double till);

// One target made ready for runs: a geometry reference becomes a component
// (a failure to do so is ignored), the name must then name an algebraic,
// implicit or derived variable, a geometry, light or scene-light component
// ("Target component '{}' does not exist." / "... must be algebraic, ..."),
// and it is registered for storage.
std::expected<void, SensitivityExecutionError> prepare_target_component(model::Model& model,
                                                                        engine::RunContext& run,
                                                                        const std::string& name);

// The enabled targets, in settings order, each prepared and given its times
// (`sensitivity_output_times` of `target_times` over the simulation's from and
// till). `NoEnabledTargets` when none is enabled; a refused grid fails with
// its `SensitivityValidationError`.
std::expected<std::vector<ResolvedTarget>, utils::AnyError> resolve_sensitivity_targets(
    std::span<const SensitivityTarget> targets, engine::Simulation& simulation);

// One source checked against the model: a geometry reference becomes a
// component (failure ignored); a parameter gives its value, a derived variable
// its initial value, a geometry component of a writable property that no
// equation of the model calculates its committed value. Anything else fails
// ("Source component '{}' does not exist." / "... must be a parameter, ...").
std::expected<LocalSource, SensitivityExecutionError> resolve_source_component(model::Model& model,
                                                                               const std::string& name);

// The enabled sources, in settings order, with their distributions.
std::expected<std::vector<ResolvedSource>, SensitivityExecutionError> resolve_sensitivity_sources(
    model::Model& model, std::span<const AnalysisSource> sources);

// Writes a source value: a parameter's value, a derived variable's initial
// value, or a geometry property into both scenes. The text of the failure
// ("Source parameter '{}' does not exist.", "Source derived variable '{}' does
// not exist.", "Could not set source geometry property '{}': {}").
std::expected<void, std::string> write_source_value(model::Model& model, std::string_view name,
                                                    SourceKind kind, double value);
// The same failures as `UnknownSourceComponent`.
std::expected<void, SensitivityExecutionError> set_source_value(model::Model& model, std::string_view name,
                                                                SourceKind kind, double value);
std::expected<void, SensitivityExecutionError> set_source_value(model::Model& model,
                                                                const LocalSource& source, double value);
std::expected<void, SensitivityExecutionError> set_source_value(model::Model& model,
                                                                const ResolvedSource& source, double value);

// a x b, or the largest 64-bit value when the product overflows: the run
// counts announced to progress handlers.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) noexcept;

// Refuses, before the first model run, a design that could not be kept in
// memory (`max_design_bytes`): `runs` design points of `sources` values each,
// plus `extra_bytes` the method holds besides. `InvalidDesignSize`, "{what}
// needs {runs} model runs; at most {} fit in memory." (a run count that
// overflows reads "more than 18446744073709551614").
std::expected<void, SensitivityValidationError> check_design_size(std::string_view what, std::uint64_t runs,
                                                                  std::size_t sources,
                                                                  std::uint64_t extra_bytes = 0);

// The name of the model's first independent variable in component order, or
// `NoIndependentVariable`.
std::expected<std::string, SensitivityExecutionError> independent_variable_name(const model::Model& model);

// How the model runs of one worker ask the stop check: at every `every`-th
// progress report, counted over the worker's runs one after another. The
// check is asked by one run at a time, under a lock; runs of a few
// microseconds on several workers that each asked at every report would meet
// at that lock more often than they compute. The design-point runner gives
// each worker one and spaces its asks about `stop_ask_interval` apart
// (design_points.hpp); a run without one asks at every report.
struct StopAsking {
    std::uint64_t every = 1;
    std::uint64_t until_ask = 0;  // reports to let pass before the next ask
    std::uint64_t reports = 0;    // every report seen
    // Runs of other workers may ask at the same time: the check is then asked
    // under the lock. Runs without a record, or with one not shared, run one
    // at a time and ask without it.
    bool shared = false;
};

// What the evaluation of one design point is handed: whether its run saw the
// stop (set by the run) and how its worker asks the stop check (none: at
// every report).
struct PointRun {
    bool stopped = false;
    StopAsking* asking = nullptr;
};

// The progress and stop bookkeeping of one analysis. The stop check is held
// here and asked from every model run's progress callback (each run ends
// before `run_model` returns); when it answers true the run ends early (as a
// success) and the analysis's stop flag is set. Without a stop check the runs get no callback; without a
// handler progress is not reported. Both callbacks are released with this
// object. Model runs of one analysis may go on on several threads at once,
// each asking through a shared `StopAsking` record: the stop check is then
// called by one of them at a time (a report that comes while another run is
// asking is not asked), and the stop flag may be read
// from any thread; progress is reported by one thread at a time,
// in order (design_points.hpp).
class AnalysisRun {
  public:
    AnalysisRun(AnalysisStopCheck stop_check, AnalysisProgressHandler progress_handler);

    // One model run over the simulation's from..till, initialised, with the
    // stop forwarder; its failure unchanged. With `stopped`, that flag is set
    // too when the stop check answers true during this run. The analysis reads
    // the run's histories after it, so the reports the stop check sees carry
    // no output samples.
    // With `asking`, the run asks the stop check at its reports as that
    // record spaces them, and counts them there.
    std::expected<void, engine::SimulationError> run_model(engine::Simulation& simulation,
                                                           bool* stopped = nullptr,
                                                           StopAsking* asking = nullptr) const;
    // The run of a design point: `point.stopped` set when it saw the stop.
    std::expected<void, engine::SimulationError> run_model(engine::Simulation& simulation,
                                                           PointRun& point) const {
        return run_model(simulation, &point.stopped, point.asking);
    }
    // Whether a stop check answered true during a run so far.
    bool stop_requested() const noexcept { return stop_->flag.load(std::memory_order_acquire); }
    // Tells the handler (completed, total).
    void report_progress(std::uint64_t completed, std::uint64_t total);

  private:
    struct StopState {
        std::mutex mutex;  // held while the check runs
        AnalysisStopCheck check;
        bool has_check = false;
        std::atomic<bool> flag{false};
    };
    std::shared_ptr<StopState> stop_;
    AnalysisProgressHandler progress_handler_;
};

class DesignPointRunner;

// Evaluates design points, one model run each: every source takes the value
// of its distribution at the row's probability (0.0 for a missing one), the
// model runs, the values go to the samples list, progress is reported as
// (completed, total), and every target with times is read at its times from
// the run's stored histories (linear interpolation over the independent
// variable's stored values). The caller asks `stop_requested` after each point.
// With an executor of several workers, the rows of `evaluate_rows` run on the
// workers (design_points.hpp) with the same samples, progress and outputs.
class DesignPointEvaluator {
  public:
    // The sources, targets, run and samples list must outlive the evaluator.
    DesignPointEvaluator(engine::Simulation& simulation, std::span<const ResolvedSource> sources,
                         std::span<const ResolvedTarget> targets, std::string independent_variable,
                         AnalysisRun& run, std::vector<std::vector<double>>& samples, std::uint64_t total,
                         DesignPointWorkers workers = {});
    ~DesignPointEvaluator();

    // The values of every target at its times, in target order (an empty list
    // for a target without times). A sampling failure ("Cannot sample source
    // component '{}' distribution: {}", `InvalidSourceComponentType`), a
    // failed write, a failed run (its `SimulationError`) or a failed look-up
    // ends the evaluation; the sources keep the values written.
    std::expected<std::vector<std::vector<double>>, utils::AnyError> evaluate(
        std::span<const double> probabilities);

    // The rows in order, as `evaluate` each: the outputs of every row handed
    // over, and whether a stop ended them (the row whose run saw the stop is
    // the last one, and counts). The first failure ends them.
    struct RowsOutcome {
        std::vector<std::vector<std::vector<double>>> outputs;  // row, target, time
        bool stopped = false;
    };
    std::expected<RowsOutcome, utils::AnyError> evaluate_rows(std::span<const std::vector<double>> rows);

    std::uint64_t completed() const noexcept { return completed_; }
    // Whether rows may run on several workers (`DesignPointRunner::parallel`).
    bool parallel();
    // Whether a row's cost is known yet, and whether `rows` more rows would
    // be spread over several workers (`DesignPointRunner::would_spread`).
    bool cost_known() const;
    bool would_spread(std::size_t rows);
    // The time a row of `rows` more would save on the workers
    // (`DesignPointRunner::spread_saving`).
    std::chrono::nanoseconds spread_saving(std::size_t rows);

  private:
    // One row's run on a simulation: the source values, then the outputs or
    // the failure of reading them (known after the run is counted).
    struct PointAnswer {
        std::vector<double> values;
        std::expected<std::vector<std::vector<double>>, utils::AnyError> outputs;
    };
    // An answer with its lists sized: a value per source (a list made ahead,
    // while there are any), per target a value per time.
    PointAnswer fresh_answer();
    // Runs the row, writing into `answer` (made by `fresh_answer`): its
    // values, then its outputs or the failure of reading them. A failure
    // before the run is counted is answered.
    std::expected<void, utils::AnyError> run_point(engine::Simulation& simulation,
                                                   std::span<const double> probabilities, PointRun& point,
                                                   PointAnswer& answer) const;
    // Records a point that ran: its sample, the count and the progress report.
    void count_point(std::vector<double> values);

    engine::Simulation& simulation_;
    std::span<const ResolvedSource> sources_;
    std::span<const ResolvedTarget> targets_;
    std::string independent_variable_;
    AnalysisRun& run_;
    std::vector<std::vector<double>>& samples_;
    std::uint64_t total_;
    std::uint64_t completed_ = 0;
    std::unique_ptr<DesignPointRunner> runner_;
    // The sample rows of the runs to come, made together when the evaluator
    // is made and handed out in turn: rows made one run at a time, between
    // the runs' own allocations, and kept, scattered the runs' memory.
    std::vector<std::vector<double>> rows_ahead_;
    std::size_t next_row_ = 0;
};

// The ending of a design-based run: every source back to its base value, in
// order, the first failure ending the restoring. Answers the method's own
// failure when it has one (a restore failure is then dropped), else the
// restore failure, else success.
SensitivityResult finish_with_sources_restored(model::Model& model, std::span<const ResolvedSource> sources,
                                               SensitivityResult outcome);

// Reads a component's stored history at ascending times against the stored
// times `xs`, linearly.
std::vector<double> values_at_times(std::span<const double> xs, const model::Component& component,
                                    std::span<const double> times);

}  // namespace arborix::sensitivity
