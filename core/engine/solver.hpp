// The solver interface and what every solver shares with its callers: the
// progress reports and their contract, the output samples a report carries,
// and the evaluation of the model at a time.
//
// Progress contract: a report at time t carries the whole percent of
// (t - from) / (till - from), made only when it exceeds the last one reported
// by the same `solve` and is below 100 (so 1..99, each at most once); a
// callback that answers true stops the run at once, as a success without a
// final report; a run that reaches its end makes one final report of 100,
// whose answer is ignored. Each report carries the samples recorded since the
// previous report of the same `solve`.
//
// Solvers are owned by a `Simulation` and run on its thread; they keep only
// work space between runs. Failures are `SimulationError`s.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/light_result.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/engine/scene_event_source.hpp"
#include "core/engine/simulation_error.hpp"
#include "core/model/model.hpp"

namespace arborix::engine {

// The six solvers, in the order the workspace lists them.
enum class SolverKind : std::uint8_t { Bdf, Dae, RK4Adaptive, RK4Fixed, Euler, Algebraic };

// The workspace names: "Bdf", "Dae", "RK4Adaptive", "RK4Fixed", "Euler", "Algebraic".
std::string_view solver_kind_name(SolverKind kind);
std::optional<SolverKind> parse_solver_kind(std::string_view name);

// New samples of one stored series: a component name, or "deriv(x)" for the
// derivative of the derived variable x.
struct OutputSeriesUpdate {
    std::string name;
    std::vector<double> values;

    bool operator==(const OutputSeriesUpdate&) const = default;
};

struct SolverProgress {
    std::optional<LightConvergenceSummary> light_convergence;
    // Absent (not empty) when nothing was recorded since the previous report.
    std::optional<std::vector<OutputSeriesUpdate>> output_updates;
    std::uint64_t model_evaluations = 0;
    std::uint64_t light_rays_traced = 0;
    std::int32_t progress_percent = 0;

    bool operator==(const SolverProgress&) const = default;
};

// Takes one report and answers true to stop the run. An empty callback
// discards the reports and never stops.
using SolverProgressCallback = std::move_only_function<bool(SolverProgress)>;

class Solver {
  public:
    virtual ~Solver() = default;

    // Which solver this is; `solver_cast` downcasts by it.
    virtual SolverKind kind() const noexcept = 0;

    // Integrates the model from `from` to `till`, reporting to `progress` (kept
    // until the call returns) and stopping at the events of `source` (none: no
    // events).
    virtual std::expected<void, SimulationError> solve(model::Model& model, double from, double till,
                                                       SolverProgressCallback progress,
                                                       SceneEventSource* source) = 0;

    // A new solver of the same kind and settings, without work space: what a
    // copy of its simulation on another thread runs with. Null for a solver
    // that cannot be copied; its simulation then runs on one thread only.
    virtual std::unique_ptr<Solver> fresh_copy() const { return nullptr; }
};

// The solver as the concrete type T (which names its kind as `static_kind`), or null.
template <class T>
T* solver_cast(Solver* solver) noexcept {
    return solver != nullptr && solver->kind() == T::static_kind ? static_cast<T*>(solver) : nullptr;
}
template <class T>
const T* solver_cast(const Solver* solver) noexcept {
    return solver != nullptr && solver->kind() == T::static_kind ? static_cast<const T*>(solver) : nullptr;
}

// Series name -> samples already reported; one per `solve` (or segment).
using SentCounts = std::map<std::string, std::size_t, std::less<>>;

// The samples recorded since the counts were last advanced: stored components
// in storage order (a name that names no component is skipped), then stored
// derivatives as "deriv(x)" in registration order. Advances the counts.
std::vector<OutputSeriesUpdate> collect_output_series_updates(const model::Model& model,
                                                              SentCounts& sent_counts);

// The whole percent of (t - from) / (till - from), truncated toward zero,
// saturated to 32 bits (NaN gives 0) and clamped to 0..100.
std::int32_t progress_percent(double from, double till, double t);

// The progress bookkeeping of one `solve` (or of one segment of it).
class ProgressReporter {
  public:
    ProgressReporter(double from, double till, SolverProgressCallback* callback)
        : from_(from), till_(till), callback_(callback) {}

    // Reports time t when the contract says so; true when the callback asks to stop.
    bool report(const model::Model& model, double t);
    // The final report of 100 % (its answer is ignored).
    void finish(const model::Model& model);

    SentCounts& sent_counts() noexcept { return sent_counts_; }

  private:
    bool send(const model::Model& model, std::int32_t percent);

    double from_;
    double till_;
    SolverProgressCallback* callback_;
    std::int32_t last_percent_ = 0;
    SentCounts sent_counts_;
};

// What a solver resolves at the start of `solve`: the components, or
// `NoIndependentVariable` when the model has no time axis.
std::expected<RunComponents, SimulationError> solver_components(model::Model& model);

// Evaluates the model at time x: the time axis set to x, one `compute`, every
// pending geometry write dropped. An evaluation failure is an `LSODAError`
// with its message.
std::expected<void, SimulationError> evaluate_at(model::Model& model, const RunComponents& components,
                                                 double x);

// Where a run from `from` to `till` (from < till) in steps of at most `h`
// would stop moving, if it would: the spacing of doubles grows with the
// magnitude, so a step that does not move the time at the widest spaced
// point the run must pass (from, or the last double below till) stops the run
// there. Answers from or till, or none for a step that always moves the time.
std::optional<double> stall_time(double from, double till, double h) noexcept;

// The `LSODAError` "{what} {h} is too small to advance the time axis at {t}."
// (numbers in plain form), for what = "Step size" or "Maximum step size".
SimulationError too_small_to_advance(std::string_view what, double h, double t);

}  // namespace arborix::engine
