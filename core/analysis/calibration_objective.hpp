// The calibration objective: the function a calibration minimises. Given the
// values of the enabled optimiser variables it writes them into the model
// (parameter values, derived-variable initial values, writable geometry
// properties), runs the simulation from its initial state over the calibration
// period and scores the run: the sum over the enabled objective variables of
// their contributions, ((simulated - observed) / sigma)^2 summed over the
// observations in the period. A value outside a variable's two-sided bounds
// is not run but scored with a penalty of at least 1e300.
//
// Ownership: a `Calibration` holds its objective through a
// std::shared_ptr; the optimiser is given a `SharedCalibrationObjective`, a
// second handle that evaluates through it. The objective owns its simulation.
//
// Threads: one, the calibration's. The callbacks (evaluation callback, series
// predicate) and the run's progress callback run inside an evaluation on that
// thread and must not change the objective; an evaluation started from inside
// one fails with `ObjectiveBusy` instead of corrupting it. Only the stop flag
// is shared with other threads (atomic loads; never cleared here).
//
// Cost: one model run per evaluation, plus a walk over each variable's
// observations merged with the stored times. Component positions and the
// observation spacing are resolved once per preparation (`prepare`, or the
// first evaluation after the model, the objective variables or the optimiser
// variables changed in number); after the first evaluations the objective's
// own work allocates nothing, unless printing is on, a report is made or a
// new best builds a model state.
//
// Failures: `CalibrationError` values, and the `SimulationError` of a failed
// run unchanged, both carried by a `utils::AnyError`. A failed evaluation
// leaves the values written and the storage settings in place and changes no
// bookkeeping of the objective.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/calibration_error.hpp"
#include "core/analysis/calibration_limits.hpp"
#include "core/analysis/calibration_objective_variable.hpp"
#include "core/engine/simulation.hpp"
#include "core/optimiser/optimiser.hpp"
#include "core/utils/error.hpp"

namespace arborix::analysis {

// The series of one objective variable as a report carries them: the last
// and the best evaluation's lists.
struct ObjectiveVariableSeries {
    std::string name;
    ComparedSeries last;
    ComparedSeries best;

    bool operator==(const ObjectiveVariableSeries&) const = default;
};

// The stored values of a run: the times (the first independent variable's
// stored values) and, by component name, the stored values of every state
// component (every kind but constants and independent variables).
struct CalibrationModelState {
    std::vector<double> independent_values;
    std::map<std::string, std::vector<double>, std::less<>> component_values;

    bool operator==(const CalibrationModelState&) const = default;
};

// What the evaluation callback receives after each evaluation that ran the
// model. The lists are copies the callback may keep.
struct CalibrationEvaluationReport {
    std::uint64_t evaluation_number = 0;
    double objective = 0.0;
    // The evaluated values of the enabled optimiser variables, in order.
    std::vector<double> values;
    // One per enabled objective variable whose component exists, in order.
    std::vector<double> contributions;
    // The rest is filled only when the series are included.
    bool series_included = false;
    std::vector<double> last_independent_values;
    std::vector<double> best_independent_values;
    // One per objective variable, enabled or not, in order.
    std::vector<ObjectiveVariableSeries> series;
    // Only for a new best with the store-best-state flag on.
    std::optional<CalibrationModelState> best_model_state;

    bool operator==(const CalibrationEvaluationReport&) const = default;
};

using EvaluationCallback = std::function<void(CalibrationEvaluationReport)>;
// Given whether the evaluation is a new best; answers whether the report
// carries the series.
using SeriesPredicate = std::function<bool(bool new_best)>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The text of an objective value in the progress line: finite values of
// magnitude at least 1e100 in exponent form with six digits after the point
// (1e300 -> "1.000000e300"), every other value in the shortest positional
// form (0.000125, 1234.5, 12.5); "NaN", "inf", "-inf".
std::string format_objective_value(double value);

class CalibrationObjective {
  public:
    // Empty: no simulation, no variables, last and best objective at the
    // largest finite double, no callbacks, no stop flag, store-best-state off,
    // print-evaluations on.
    CalibrationObjective() = default;
    CalibrationObjective(const CalibrationObjective&) = delete;
    CalibrationObjective& operator=(const CalibrationObjective&) = delete;

    // The set-up checks, first failure wins: a simulation (NoSimulation), an
    // enabled objective variable (NoObjectiveVariables), every objective
    // variable, enabled or not, naming a component of the model
    // (UnknownObjectiveVariableComponent) of a comparable kind: algebraic,
    // derived or implicit variable, geometry, light or scene-light component
    // (InvalidObjectiveVariableComponentType); an independent variable in the
    // model (NoIndependentVariable).
    std::expected<void, CalibrationError> validate() const;

    // Starts a calibration: the optimiser-variable copies replaced, the last
    // and best independent values emptied, the last and best objective set to
    // the largest finite double, every objective variable's histories and
    // series emptied and its period set to the simulation's from and till (0
    // and 0 without a simulation); component positions and the observation
    // spacing resolved. Contribution histories are reserved for
    // `expected_evaluations` entries (at most `max_reserved_evaluations`).
    void prepare(std::vector<optimiser::CalibrationOptimiserVariable> variables,
                 std::uint64_t expected_evaluations = 0);

    // Evaluates the values of the evaluation (one per enabled optimiser
    // variable, in order) and sets its objective:
    //  1. no simulation: NoSimulation; 2. the stop flag set: Stopped; the
    //     value count checked (InvalidEvaluation);
    //  3. a value outside both bounds of its variable: the penalty
    //     10^(300 + 7 (1 - e^-d)), appended to every enabled variable's
    //     contribution history and recorded; no run, no report;
    //  4. no independent variable: NoIndependentVariable;
    //  5. the values written (a missing component prints "Calibration model
    //     component {} not found" and is skipped; a derived variable gets its
    //     initial value, a writable geometry property its committed and
    //     pending value and the external mark, area and volume nothing, any
    //     other component set_value);
    //  6. the time axis, every enabled objective variable and, with
    //     store-best-state, every state component registered for storage;
    //  7. the storage interval: a tenth of the smallest spacing of the
    //     enabled variables' observation times and the model's input series
    //     times, none when there is no spacing greater than 0 or when that
    //     interval is more than a run from..till can store (every step is
    //     stored then);
    //  8. the stop flag set: Stopped;
    //  9. the run from the simulation's from to its till with initialisation,
    //     checking the stop flag at every progress report; a run error is the
    //     evaluation's failure; stopped during or after the run: Stopped;
    //  10.-12. the contributions of the enabled variables whose component
    //     exists, summed into the objective; a new best when strictly below
    //     the best so far;
    //  13. with store-best-state, a model state for a new best;
    //  14. with print-evaluations, "Evaluation {} - Objective = {}" (to the
    //     evaluation line sink when there is one, else standard output);
    //  15. `record_objective`, then `report_evaluation`.
    // Re-entered from a callback: ObjectiveBusy, nothing changed.
    optimiser::OptimiserResult evaluate(optimiser::OptimiserEvaluation& evaluation);

    // The bookkeeping of one evaluation's objective, only with a simulation
    // whose model has an independent variable: the last independent values
    // become the time axis's stored values and the last objective the value;
    // a value strictly below the best objective becomes the best, with the
    // last independent values copied as the best ones and every enabled
    // objective variable's last series as its best.
    void record_objective(double value);

    // Hands a report to the evaluation callback (nothing without one). The
    // series are included when there is no series predicate or it answers
    // true for `new_best`.
    void report_evaluation(const optimiser::OptimiserEvaluation& evaluation,
                           std::span<const double> contributions,
                           std::optional<CalibrationModelState> best_model_state, bool new_best);

    // True while an evaluation runs.
    bool evaluating() const noexcept { return evaluating_; }

    std::optional<engine::Simulation> simulation;
    std::vector<CalibrationObjectiveVariable> objective_variables;
    // Copies of the optimiser's variables, taken by `prepare`; evaluation
    // values are matched to the enabled ones in order.
    std::vector<optimiser::CalibrationOptimiserVariable> optimiser_variables;
    std::vector<double> last_independent_values;
    std::vector<double> best_independent_values;
    double last_objective = no_objective_yet;
    double best_objective = no_objective_yet;
    EvaluationCallback evaluation_callback;
    std::shared_ptr<SeriesPredicate> series_predicate;
    StopFlag stop_flag;
    bool store_best_state = false;
    bool print_evaluations = true;
    // Where the evaluation lines go: a run hands in its console so that the
    // lines keep their place among its own (and a quiet run can drop them).
    std::function<void(std::string_view line)> evaluation_line;

  private:
    // A component found by name, remembered by position: the next lookup
    // checks the name at that position and searches only when it differs.
    struct CachedComponent {
        std::size_t position = static_cast<std::size_t>(-1);
        model::Component* find(model::Model& model, std::string_view name);
    };
    // A name registered for storage, remembered by its place in the list.
    struct CachedStorageSlot {
        std::size_t slot = static_cast<std::size_t>(-1);
        void ensure(model::Model& model, engine::RunContext& run, std::string_view name);
    };
    // What an evaluation resolves once per preparation.
    struct Plan {
        bool built = false;
        const model::Model* model = nullptr;
        std::size_t objective_variable_count = 0;
        std::size_t optimiser_variable_count = 0;
        std::optional<double> smallest_spacing;
        // The storage interval chosen for the run window [interval_from, interval_till].
        std::optional<double> interval_from;
        double interval_till = 0.0;
        std::optional<double> interval;
        std::vector<CachedComponent> objective_components;
        std::vector<CachedComponent> optimiser_components;
        std::vector<CachedStorageSlot> objective_slots;
        CachedStorageSlot time_axis_slot;
        // State components by position, found for this component count.
        std::size_t state_component_count = static_cast<std::size_t>(-1);
        std::vector<std::size_t> state_positions;
        std::vector<CachedStorageSlot> state_slots;
    };

    optimiser::OptimiserResult evaluate_values(optimiser::OptimiserEvaluation& evaluation);
    void build_plan();
    void refresh_state_components(const model::Model& model);
    std::optional<double> storage_interval(double from, double till);
    CalibrationModelState model_state(const model::Model& model, std::span<const double> times) const;

    Plan plan_;
    // The contributions of the evaluation in progress.
    std::vector<double> contributions_;
    bool evaluating_ = false;
};

// The objective as the optimiser sees it: a second handle to the
// calibration's objective, evaluating through it.
class SharedCalibrationObjective final : public optimiser::Objective {
  public:
    explicit SharedCalibrationObjective(std::shared_ptr<CalibrationObjective> objective)
        : objective_(std::move(objective)) {}

    optimiser::OptimiserResult evaluate(optimiser::OptimiserEvaluation& evaluation) override;

    const std::shared_ptr<CalibrationObjective>& objective() const noexcept { return objective_; }

  private:
    std::shared_ptr<CalibrationObjective> objective_;
};

}  // namespace arborix::analysis
