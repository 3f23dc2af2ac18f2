/*
 * Checks a calibration's set-up, runs its optimiser against a shared objective and estimates
 * confidence limits around the best values. The full run clears the result, validates, hands the
 * objective to the optimiser, optimises, and then optionally takes the confidence step. The
 * optimiser reaches the objective through a handle, while the confidence step evaluates the same
 * object directly, with some of its fields borrowed and put back by a guard. That step reads the
 * optimiser's best evaluation, so it has to come after an optimisation. Apart from a stop, its
 * failures become a message in the result.
 */
#include "core/analysis/calibration.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/analysis/calibration_limits.hpp"
#include "core/optimiser/shuffled_complex_evolution_optimiser.hpp"

namespace arborix::analysis {

using optimiser::CalibrationOptimiserVariable;

namespace {

std::unexpected<CalibrationError> error(CalibrationErrorKind kind,
                                        std::optional<std::string> description = std::nullopt) {
    return std::unexpected(CalibrationError(kind, std::move(description)));
}

// Geometry components are the one kind decided per object, by their read-only flag. A component
// kind not listed here is refused by the default branch, so a new kind stays closed to calibration
// until it is added.
bool writable_by_calibration(const model::Component& component) {
    switch (component.kind()) {
        case model::ComponentKind::Parameter:
        case model::ComponentKind::DerivedVariable:
            return true;
        case model::ComponentKind::GeometryComponent:
            return !static_cast<const model::GeometryComponent&>(component).is_read_only();
        default:
            return false;
    }
}

bool finite_or_absent(std::optional<double> bound) { return !bound || std::isfinite(*bound); }

// The test subtracts from the maximum instead of adding first, because the unsigned sum would wrap
// to a small number before it could be compared. With a two below the maximum and b = 5, a exceeds
// the maximum less 5, so the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// The evaluations a run of the optimiser may record: its limit, plus what it
// can record past the limit before it tests it again.
std::uint64_t expected_evaluations(const optimiser::Optimiser& optimiser) {
    // Both the variable count and the complexes are clamped to the population limit, since
    // prepare_objective can be called without validate having refused a larger population.
    const std::uint64_t n =
        std::min<std::uint64_t>(optimiser.enabled_variable_count(), max_population_points);
    std::uint64_t beyond_limit = n + 2;
    // With 3 enabled variables the general allowance is 3 + 2 = 5 evaluations. For a shuffled
    // complex evolution optimiser with 4 complexes it becomes 4 * (4 * 7) = 112 instead.
    if (const auto* sce = dynamic_cast<const optimiser::ShuffledComplexEvolutionOptimiser*>(&optimiser)) {
        const std::uint64_t points = std::min(sce->complexes(), max_population_points) * (2 * n + 1);
        beyond_limit = 4 * points;
    }
    return saturating_add(optimiser.max_evaluations(), beyond_limit);
}

}  // namespace

Calibration::Calibration() : objective(std::make_shared<CalibrationObjective>()) {}

std::expected<void, CalibrationError> Calibration::validate() const {
    if (!objective) return error(CalibrationErrorKind::NoSimulation);
    // The objective's own checks come before the model is reached through its simulation further
    // down, so moving them later would dereference a simulation nobody has checked.
    if (auto valid = objective->validate(); !valid) return valid;
    if (!optimiser) return error(CalibrationErrorKind::NoOptimiser);
    const std::size_t enabled = optimiser->enabled_variable_count();
    if (enabled == 0) return error(CalibrationErrorKind::NoOptimiserVariables);

    const model::Model& model = objective->simulation->model;
    for (const auto& variable : optimiser->variables()) {
        const auto* calibration_variable = variable->as_any<CalibrationOptimiserVariable>();
        if (calibration_variable == nullptr) return error(CalibrationErrorKind::InvalidOptimiserVariable);
        const model::Component* component = model.get_component(calibration_variable->name());
        if (component == nullptr) return error(CalibrationErrorKind::UnknownOptimiserVariableComponent);
        if (!writable_by_calibration(*component))
            return error(CalibrationErrorKind::InvalidOptimiserVariableComponentType);
    }

    // Bounds are checked in a second pass, so a wrong type or unknown component in any variable is
    // reported ahead of a bad bound. The first pass has also proved the type of each variable,
    // which is why the cast in the message is dereferenced without a test.
    for (const auto& variable : optimiser->variables()) {
        if (!variable->enabled()) continue;
        if (finite_or_absent(variable->minimum()) && finite_or_absent(variable->maximum())) continue;
        return error(
            CalibrationErrorKind::InvalidOptimiserVariableBounds,
            fmt::format("Optimiser variable '{}' has a minimum or maximum that is not a finite number.",
                        variable->as_any<CalibrationOptimiserVariable>()->name()));
    }

    if (const auto* sce =
            dynamic_cast<const optimiser::ShuffledComplexEvolutionOptimiser*>(optimiser.get())) {
        const std::uint64_t points_per_complex = 2 * static_cast<std::uint64_t>(enabled) + 1;
        // Dividing the limit avoids multiplying complexes by points, which could wrap for a huge
        // complex count and slip under the limit. The rounded-down quotient gives the same answer
        // as the product: with 7 points per complex and a limit of 100, 14 complexes (98 points)
        // pass and 15 (105 points) fail.
        if (sce->complexes() > max_population_points / points_per_complex)
            return error(
                CalibrationErrorKind::PopulationTooLarge,
                fmt::format(
                    "The shuffled complex evolution population of {} complexes of {} points is more than the {} points allowed.",
                    sce->complexes(), points_per_complex, max_population_points));
    }
    return {};
}

std::expected<void, CalibrationError> Calibration::prepare_objective() {
    if (!optimiser) return error(CalibrationErrorKind::NoOptimiser);
    if (!objective) return error(CalibrationErrorKind::NoSimulation);
    // Disabled variables are copied too. The objective is touched after the loop has succeeded, so
    // a variable of the wrong type leaves it as it was.
    std::vector<CalibrationOptimiserVariable> copies;
    copies.reserve(optimiser->variables().size());
    for (const auto& variable : optimiser->variables()) {
        const auto* calibration_variable = variable->as_any<CalibrationOptimiserVariable>();
        if (calibration_variable == nullptr) return error(CalibrationErrorKind::InvalidOptimiserVariable);
        copies.push_back(*calibration_variable);
    }
    objective->prepare(std::move(copies), expected_evaluations(*optimiser));
    // The optimiser owns the handle, but the handle shares the objective with this calibration, so
    // what the optimiser's evaluations record can be read here afterwards.
    optimiser->set_objective(std::make_unique<SharedCalibrationObjective>(objective));
    return {};
}

std::expected<void, utils::AnyError> Calibration::calibrate() {
    // Cleared before validation, so a run that fails early does not leave the previous run's
    // confidence information behind.
    result = CalibrationResult{};
    if (auto valid = validate(); !valid) return std::unexpected(utils::AnyError(std::move(valid.error())));
    if (auto prepared = prepare_objective(); !prepared)
        return std::unexpected(utils::AnyError(std::move(prepared.error())));
    if (auto optimised = optimiser->optimise(); !optimised) return optimised;
    if (calculate_confidence_information) {
        if (auto confidence = calculate_confidence(); !confidence)
            return std::unexpected(utils::AnyError(std::move(confidence.error())));
    }
    return {};
}

std::expected<void, CalibrationError> Calibration::calculate_confidence() {
    auto computed = compute_confidence();
    if (computed) return {};
    const utils::AnyError& failure = computed.error();
    // A stop is a request to end the whole calibration, so it alone is passed on as a failure.
    // Other errors fall through and are kept as text, because the optimised values remain usable
    // without confidence limits.
    if (const auto* stopped = failure.get_if<CalibrationError>();
        stopped != nullptr && stopped->error == CalibrationErrorKind::Stopped)
        return std::unexpected(*stopped);
    result.confidence_information.reset();
    result.confidence_message = failure.message();
    return {};
}

namespace {

// What the confidence calculation takes from the objective and must give
// back on every way out: the evaluation callback and both flags it turns
// off, and the best record its evaluations would otherwise overwrite (a
// perturbed point may score below the optimiser's best, and the best series
// must stay those of the best values).
class ObjectiveLoan {
  public:
    explicit ObjectiveLoan(CalibrationObjective& objective)
        : objective_(objective),
          callback_(std::move(objective.evaluation_callback)),
          store_best_state_(objective.store_best_state),
          print_evaluations_(objective.print_evaluations),
          best_objective_(objective.best_objective),
          best_independent_values_(objective.best_independent_values) {
        // Set to null explicitly, since moving a callback out does not promise to leave the source
        // empty.
        objective.evaluation_callback = nullptr;
        objective.store_best_state = false;
        objective.print_evaluations = false;
        best_series_.reserve(objective.objective_variables.size());
        // The best series of disabled variables are saved as well, so that the positions match
        // when the destructor writes them back by index.
        for (const auto& variable : objective.objective_variables) best_series_.push_back(variable.best);
    }
    // A copy would write its saved state back a second time when destroyed, so a loan has a single
    // owner.
    ObjectiveLoan(const ObjectiveLoan&) = delete;
    ObjectiveLoan& operator=(const ObjectiveLoan&) = delete;

    ~ObjectiveLoan() {
        objective_.evaluation_callback = std::move(callback_);
        objective_.store_best_state = store_best_state_;
        objective_.print_evaluations = print_evaluations_;
        objective_.best_objective = best_objective_;
        objective_.best_independent_values = std::move(best_independent_values_);
        auto& variables = objective_.objective_variables;
        for (std::size_t i = 0; i < variables.size() && i < best_series_.size(); ++i)
            variables[i].best = std::move(best_series_[i]);
    }

  private:
    // Held by reference, so the objective must outlive the loan.
    CalibrationObjective& objective_;
    EvaluationCallback callback_;
    bool store_best_state_;
    bool print_evaluations_;
    double best_objective_;
    std::vector<double> best_independent_values_;
    std::vector<ComparedSeries> best_series_;
};

}  // namespace

std::expected<void, utils::AnyError> Calibration::compute_confidence() {
    result = CalibrationResult{};
    // Consumed by this calculation whatever happens.
    std::shared_ptr<ConfidenceProgressCallback> progress = std::move(confidence_progress);
    confidence_progress.reset();
    if (!optimiser) return error(CalibrationErrorKind::NoOptimiser);
    // A reference into the optimiser. The confidence evaluations go to the objective directly, not
    // through the optimiser, and the values are copied into the problem below.
    const auto& best = optimiser->best_evaluation();
    if (!best)
        return error(CalibrationErrorKind::NoOptimiser, "No best evaluation available for confidence calculation.");
    if (!objective) return error(CalibrationErrorKind::NoSimulation);

    std::vector<std::string> names;
    std::vector<ConfidenceBounds> bounds;
    for (const auto& variable : optimiser->variables()) {
        const auto* calibration_variable = variable->as_any<CalibrationOptimiserVariable>();
        if (calibration_variable == nullptr) return error(CalibrationErrorKind::InvalidOptimiserVariable);
        // Disabled variables are skipped so that names and bounds line up, entry by entry, with
        // the values of the best evaluation. ConfidenceProblem::create refuses them when the
        // lengths differ.
        if (!calibration_variable->enabled()) continue;
        names.push_back(calibration_variable->name());
        bounds.push_back(ConfidenceBounds{calibration_variable->minimum(), calibration_variable->maximum()});
    }

    // The data points are counted by the walk the comparison makes, so that
    // N - p are the degrees of freedom of the residuals actually used.
    std::uint64_t data_points = 0;
    for (const auto& variable : objective->objective_variables)
        if (variable.enabled) data_points += variable.used_observation_count();

    // Asked before the loan is taken, because the loan would swap the callback and flags under an
    // evaluation still in progress.
    if (objective->evaluating()) return error(CalibrationErrorKind::ObjectiveBusy);
    std::expected<ConfidenceInformation, utils::AnyError> information;
    {
        // The block limits the loan to the calculation: its destructor restores the objective on
        // the early return as well as on the normal path, before the result is filled in.
        const ObjectiveLoan loan(*objective);
        auto problem = ConfidenceProblem::create(*objective, std::move(names), std::move(bounds), best->values,
                                                 best->objective, data_points, std::move(progress));
        if (!problem) return std::unexpected(utils::AnyError(std::move(problem.error())));
        information = gauss_newton_confidence(*problem);
    }
    if (!information) return std::unexpected(information.error());
    // The warning is copied before the information is moved away on the next line.
    result.confidence_message = information->warning_message;
    result.confidence_information = std::move(*information);
    return {};
}

}  // namespace arborix::analysis
