// The contract between the calibrations and the optimisers that minimise their
// objective: optimiser variables, the objective, the record of one evaluation,
// and the state and operations both optimisers share.
//
// Optimisers vary values in the variables' own units and hand every value to
// the objective unchanged: nothing is clamped or transformed. Bounds only act
// in the calibration objective (a penalty) and where the shuffled complex
// evolution optimiser draws random points.
//
// Everything here is single-threaded: an optimiser, its variables and its
// objective are used by the thread of the calibration that owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.hpp"

namespace arborix::optimiser {

// The objective every evaluation carries until the objective has run: the
// largest finite double.
inline constexpr double unevaluated_objective = std::numeric_limits<double>::max();

// One evaluation: the values of the enabled variables in variable order, its
// number (1 for the first evaluation after a reset) and its objective value.
struct OptimiserEvaluation {
    std::vector<double> values;
    std::uint64_t number = 0;
    double objective = unevaluated_objective;

    bool operator==(const OptimiserEvaluation&) const = default;
};

enum class OptimiserType : std::uint8_t { Simplex = 0, ShuffledComplexEvolution = 1 };

// One varied quantity.
class OptimiserVariable {
  public:
    virtual ~OptimiserVariable() = default;

    // The variable as its concrete type T, or null when it is of another type.
    template <typename T>
    const T* as_any() const {
        return dynamic_cast<const T*>(this);
    }
    template <typename T>
    T* as_any_mut() {
        return dynamic_cast<T*>(this);
    }

    virtual bool enabled() const = 0;
    virtual void set_enabled(bool enabled) = 0;
    virtual std::optional<double> initial_value() const = 0;
    virtual void set_initial_value(std::optional<double> value) = 0;
    virtual std::optional<double> minimum() const = 0;
    virtual void set_minimum(std::optional<double> value) = 0;
    virtual std::optional<double> maximum() const = 0;
    virtual void set_maximum(std::optional<double> value) = 0;

  protected:
    OptimiserVariable() = default;
    OptimiserVariable(const OptimiserVariable&) = default;
    OptimiserVariable& operator=(const OptimiserVariable&) = default;
};

// The variable of a calibration: it also names the model component (a
// parameter, a derived variable's initial value or a writable geometry
// property) its value is written to.
class CalibrationOptimiserVariable final : public OptimiserVariable {
  public:
    CalibrationOptimiserVariable(std::string name, std::optional<double> initial_value,
                                 std::optional<double> minimum, std::optional<double> maximum,
                                 bool enabled = true)
        : initial_value_(initial_value),
          minimum_(minimum),
          maximum_(maximum),
          name_(std::move(name)),
          enabled_(enabled) {}

    const std::string& name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }

    bool enabled() const override { return enabled_; }
    void set_enabled(bool enabled) override { enabled_ = enabled; }
    std::optional<double> initial_value() const override { return initial_value_; }
    void set_initial_value(std::optional<double> value) override { initial_value_ = value; }
    std::optional<double> minimum() const override { return minimum_; }
    void set_minimum(std::optional<double> value) override { minimum_ = value; }
    std::optional<double> maximum() const override { return maximum_; }
    void set_maximum(std::optional<double> value) override { maximum_ = value; }

    bool operator==(const CalibrationOptimiserVariable& other) const {
        return initial_value_ == other.initial_value_ && minimum_ == other.minimum_ &&
               maximum_ == other.maximum_ && name_ == other.name_ && enabled_ == other.enabled_;
    }

  private:
    std::optional<double> initial_value_;
    std::optional<double> minimum_;
    std::optional<double> maximum_;
    std::string name_;
    bool enabled_;
};

enum class OptimiserErrorKind : std::uint8_t {
    NoObjective,
    InvalidNumberOfOptimiserVariables,
    InvalidAccuracy,
    InvalidMaxEvaluations,
    MissingInitialValue,
    MissingMinimumOrMaximum,
    InvalidMinimumMaximum,
};

// "NoObjective", ...
std::string_view kind_name(OptimiserErrorKind kind);
// "No objective specified.", ...
std::string_view default_description(OptimiserErrorKind kind);

// A failure of an optimiser's validation.
struct OptimiserError {
    OptimiserErrorKind error;
    std::string description;

    // Without a description the kind's default description is used.
    explicit OptimiserError(OptimiserErrorKind kind, std::optional<std::string> description = std::nullopt);

    // The description alone.
    std::string display() const { return description; }
    // OptimiserError { error: NoObjective, description: "No objective specified." }
    std::string debug() const;

    bool operator==(const OptimiserError&) const = default;
};

// Success, or a failure of any type passed on unchanged.
using OptimiserResult = std::expected<void, utils::AnyError>;

// The function being minimised.
class Objective {
  public:
    virtual ~Objective() = default;
    // Computes the objective for the evaluation's values and writes it into the
    // evaluation's objective. It must leave the values as they are.
    virtual OptimiserResult evaluate(OptimiserEvaluation& evaluation) = 0;
};

// An optimiser, with the state and the operations both optimisers share.
//
// Use: build it with its settings, append the variables through variables_mut,
// install the objective, call optimise, then read best_evaluation and
// evaluations. optimise can be called again (it validates, resets and starts
// afresh); a failed validation leaves the previous run's results in place.
class Optimiser {
  public:
    virtual ~Optimiser() = default;
    Optimiser(const Optimiser&) = delete;
    Optimiser& operator=(const Optimiser&) = delete;

    const Objective* objective() const { return objective_.get(); }
    // Installs the objective; one installed before is discarded.
    void set_objective(std::unique_ptr<Objective> objective) { objective_ = std::move(objective); }

    const std::vector<std::unique_ptr<OptimiserVariable>>& variables() const { return variables_; }
    std::vector<std::unique_ptr<OptimiserVariable>>& variables_mut() { return variables_; }

    // The number the next recorded evaluation gets: 0 when built, 1 after a
    // reset, so afterwards the number of recorded evaluations plus one.
    std::uint64_t evaluation_count() const { return evaluation_count_; }
    void set_evaluation_count(std::uint64_t count) { evaluation_count_ = count; }

    const std::optional<OptimiserEvaluation>& best_evaluation() const { return best_evaluation_; }
    void set_best_evaluation(std::optional<OptimiserEvaluation> evaluation) {
        best_evaluation_ = std::move(evaluation);
    }

    // Every recorded evaluation since the last reset, in recording order.
    const std::vector<OptimiserEvaluation>& evaluations() const { return evaluations_; }

    double accuracy() const { return accuracy_; }
    std::uint64_t max_evaluations() const { return max_evaluations_; }
    OptimiserType optimiser_type() const { return optimiser_type_; }

    // Runs the whole optimisation: the optimiser's validation, a reset, then
    // evaluations through record_evaluation until it stops. Fails with an
    // OptimiserError, an optimiser's own error, or the objective's failure
    // passed on unchanged (the evaluations recorded before it stay).
    virtual OptimiserResult optimise() = 0;

    std::size_t enabled_variable_count() const;

    // The checks both optimisers make first, in this order: an objective is
    // installed, at least one variable is enabled, the accuracy is not <= 0, the
    // evaluation limit is not 0.
    std::expected<void, OptimiserError> validate() const;

    // Forgets the best evaluation and the evaluations; the count becomes 1.
    // The forgotten evaluations' storage is kept for the next run to reuse.
    void reset();

    // Keeps a copy of the evaluation as the best one when there is none yet or
    // when its objective is strictly smaller (ties keep the earlier one). A NaN
    // objective never replaces a best; a best whose objective is NaN gives way
    // to any evaluation whose objective is a number.
    void update_best_if_better(const OptimiserEvaluation& evaluation);

    // Numbers the evaluation with the evaluation count, has the objective (if
    // any) evaluate it, updates the best evaluation, appends a copy to the
    // evaluations and advances the count. An objective failure is returned at
    // once and records nothing.
    OptimiserResult record_evaluation(OptimiserEvaluation& evaluation);

  protected:
    Optimiser(OptimiserType type, double accuracy, std::uint64_t max_evaluations)
        : accuracy_(accuracy), max_evaluations_(max_evaluations), optimiser_type_(type) {}

    // Makes room in the evaluation list for the evaluations a run is expected
    // to record (at most a fixed number, whatever the limit says).
    void reserve_evaluations(std::uint64_t expected);

    std::vector<std::unique_ptr<OptimiserVariable>> variables_;
    std::vector<OptimiserEvaluation> evaluations_;
    // The list of the run before the last reset. Recording the i-th evaluation
    // of a run reuses the value buffer of its i-th entry, so a rerun (a
    // moving-window calibration runs its optimiser once per window) records
    // without allocating.
    std::vector<OptimiserEvaluation> previous_evaluations_;
    std::optional<OptimiserEvaluation> best_evaluation_;
    std::unique_ptr<Objective> objective_;
    std::uint64_t evaluation_count_ = 0;
    double accuracy_;
    std::uint64_t max_evaluations_;
    OptimiserType optimiser_type_;
};

// 2^-52, which keeps the relative convergence measure of both optimisers finite
// when the objective values are zero.
inline constexpr double convergence_guard = 2.220446049250313e-16;

}  // namespace arborix::optimiser
