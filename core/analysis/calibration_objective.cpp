/*
 * Scores one set of optimiser values by writing them into the model, running the simulation and
 * summing how far each enabled objective variable lies from its observations. A calibration calls
 * validate, then prepare, then evaluate once per trial; evaluate guards against re-entry and
 * leaves the work to evaluate_values. A plan built by prepare caches component positions, storage
 * slots and the storage interval, so that repeated evaluations avoid looking names up again. After
 * a run the score goes through record_objective, which keeps the last and best results, and then
 * through report_evaluation, which hands copies to the callback.
 */
#include "core/analysis/calibration_objective.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/engine/output_storage.hpp"
#include "core/utils/console_lines.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::analysis {

using model::Component;
using model::ComponentKind;
using model::Model;
using optimiser::OptimiserEvaluation;
using optimiser::OptimiserResult;

namespace {

// Stands for no position or slot. As the largest size_t it fails the bounds check on a slot, and
// it never equals a real component count, which forces the first refresh of the state components.
constexpr std::size_t none = static_cast<std::size_t>(-1);

// Wraps the error in AnyError, the error type evaluations return. validate returns a bare
// CalibrationError and so does not use it.
std::unexpected<utils::AnyError> failure(CalibrationErrorKind kind,
                                         std::optional<std::string> description = std::nullopt) {
    return std::unexpected(utils::AnyError(CalibrationError(kind, std::move(description))));
}

bool comparable_kind(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::AlgebraicVariable:
        case ComponentKind::DerivedVariable:
        case ComponentKind::ImplicitVariable:
        case ComponentKind::GeometryComponent:
        case ComponentKind::LightComponent:
        case ComponentKind::SceneLightComponent:
            return true;
        default:
            return false;
    }
}

// Shared by refresh_state_components and model_state, so the components stored during a run are
// the same ones copied into the best state.
bool state_kind(ComponentKind kind) {
    return kind != ComponentKind::Constant && kind != ComponentKind::IndependentVariable;
}

bool has_independent_variable(const Model& model) { return model.time_axis() != nullptr; }

// The smallest difference between consecutive times of a list with at least
// two times, folded into `smallest`.
void fold_spacing(std::span<const double> times, std::optional<double>& smallest) {
    // Starting at 1 makes an empty or single-entry list contribute nothing. Times 0, 1, 1.5 fold
    // in 1 and then 0.5, leaving 0.5. The list is not sorted here, so repeated or descending times
    // give a spacing of zero or less, which storage_interval later turns into no interval.
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double spacing = times[i] - times[i - 1];
        if (!smallest || spacing < *smallest) smallest = spacing;
    }
}

// 10^(300 + 7 (1 - e^-d)) for a value d beyond its bound.
double bounds_penalty(double d) {
    // For d = 1 the exponent is 300 + 7 x 0.632 = 304.42. The limit of 1e307 still fits in a
    // double, so the penalty stays finite; beyond about d = 40 it no longer changes.
    return std::pow(10.0, penalty_base_exponent + penalty_exponent_range * (1.0 - std::exp(-d)));
}

// The value of the first enabled variable outside both of its bounds, as its
// distance beyond the bound; none when every value lies inside (or a variable
// lacks a bound).
std::optional<double> distance_outside_bounds(
    std::span<const optimiser::CalibrationOptimiserVariable> variables, std::span<const double> values) {
    std::size_t next = 0;
    for (const auto& variable : variables) {
        if (!variable.enabled()) continue;
        // The values hold entries for enabled variables only, so the index advances here, before
        // the bounds are looked at. Advancing it later would shift all following values when a
        // variable lacks a bound. A value equal to a bound counts as inside; with bounds 0 and 10,
        // a value of 12 gives 2.
        const double value = values[next++];
        const auto minimum = variable.minimum();
        const auto maximum = variable.maximum();
        if (!minimum || !maximum) continue;
        if (value < *minimum) return *minimum - value;
        if (value > *maximum) return value - *maximum;
    }
    return std::nullopt;
}

// Where the value goes depends on the kind of component. A derived variable receives it as its
// initial value, because the run starts from the initial state; a read-only geometry property is
// left untouched.
void write_value(Component& component, double value) {
    if (auto* derived = model::component_cast<model::DerivedVariable>(&component)) {
        derived->initial_value = value;
    } else if (auto* geometry = model::component_cast<model::GeometryComponent>(&component)) {
        if (geometry->is_read_only()) return;
        // Committed and pending are set together so that neither keeps the number of the previous
        // evaluation.
        geometry->committed_value = value;
        geometry->pending_value = value;
        geometry->external_pending = true;
    } else {
        component.set_value(value);
    }
}

}  // namespace

std::string format_objective_value(double value) { return utils::format_plain_capped(value); }

// The cached position is only a hint: it is trusted when the component there still has the wanted
// name, and otherwise the name is looked up and the position replaced. Components that move
// between evaluations are thus found again, and a missing one gives null.
model::Component* CalibrationObjective::CachedComponent::find(Model& model, std::string_view name) {
    if (Component* at = model.component_at(position); at != nullptr && at->name() == name) return at;
    const auto found = model.component_index(name);
    position = found.value_or(none);
    return found ? model.component_at(*found) : nullptr;
}

// Makes sure the run stores the named component, trying the remembered slot, then a search by
// name, then adding it. A failed addition leaves no slot, so the next evaluation tries again.
void CalibrationObjective::CachedStorageSlot::ensure(Model& model, engine::RunContext& run,
                                                    std::string_view name) {
    const auto& stored = run.storage_components;
    if (slot < stored.size() && stored[slot] == name) return;
    if (const auto found = stored.position(name)) {
        slot = *found;
        return;
    }
    // The list is held by reference, so its size is read after the addition and the new entry is
    // taken to be the last one.
    slot = engine::add_storage_component(model, run, std::string(name)) ? stored.size() - 1 : none;
}

std::expected<void, CalibrationError> CalibrationObjective::validate() const {
    if (!simulation) return std::unexpected(CalibrationError(CalibrationErrorKind::NoSimulation));
    const bool any_enabled = std::any_of(objective_variables.begin(), objective_variables.end(),
                                         [](const auto& variable) { return variable.enabled; });
    if (!any_enabled) return std::unexpected(CalibrationError(CalibrationErrorKind::NoObjectiveVariables));
    const Model& model = simulation->model;
    // Disabled variables are checked as well, so an unknown name fails validation even when its
    // variable would not be scored.
    for (const auto& variable : objective_variables) {
        const Component* component = model.get_component(variable.name);
        if (component == nullptr)
            return std::unexpected(CalibrationError(CalibrationErrorKind::UnknownObjectiveVariableComponent));
        if (!comparable_kind(component->kind()))
            return std::unexpected(
                CalibrationError(CalibrationErrorKind::InvalidObjectiveVariableComponentType));
    }
    if (!has_independent_variable(model))
        return std::unexpected(CalibrationError(CalibrationErrorKind::NoIndependentVariable));
    return {};
}

// Starts a calibration afresh: it takes the optimiser variables, clears the last and best records,
// resets each objective variable to the simulation's period and rebuilds the plan.
void CalibrationObjective::prepare(std::vector<optimiser::CalibrationOptimiserVariable> variables,
                                   std::uint64_t expected_evaluations) {
    optimiser_variables = std::move(variables);
    last_independent_values.clear();
    best_independent_values.clear();
    last_objective = no_objective_yet;
    best_objective = no_objective_yet;
    const double start = simulation ? simulation->from : 0.0;
    const double end = simulation ? simulation->till : 0.0;
    // The minimum is taken in 64 bits before the cast, so a huge expectation cannot be truncated.
    // An expected 1,000,000 evaluations reserves 65,536 entries.
    const std::size_t reserved =
        static_cast<std::size_t>(std::min<std::uint64_t>(expected_evaluations, max_reserved_evaluations));
    for (auto& variable : objective_variables) {
        variable.reset(start, end);
        variable.contribution_history.reserve(reserved);
    }
    plan_ = Plan{};
    if (simulation) build_plan();
}

// Records the model's address and both variable counts, which evaluate_values compares to decide
// whether the plan still fits. Observation and input times are read only here, so editing them in
// place has no effect on the spacing until prepare runs again.
void CalibrationObjective::build_plan() {
    Model& model = simulation->model;
    plan_.built = true;
    plan_.model = &model;
    plan_.objective_variable_count = objective_variables.size();
    plan_.optimiser_variable_count = optimiser_variables.size();
    plan_.objective_components.assign(objective_variables.size(), CachedComponent{});
    plan_.objective_slots.assign(objective_variables.size(), CachedStorageSlot{});
    plan_.optimiser_components.assign(optimiser_variables.size(), CachedComponent{});
    plan_.state_component_count = none;

    std::optional<double> smallest;
    for (const auto& variable : objective_variables)
        if (variable.enabled) fold_spacing(variable.observed_times, smallest);
    for (const auto& component : model.components())
        if (const auto* input = model::component_cast<model::InputVariable>(component.get()))
            fold_spacing(input->independent_values, smallest);
    plan_.smallest_spacing = smallest;
    // Clearing the start time makes storage_interval compute again, even if the period is
    // unchanged, since the spacing may differ.
    plan_.interval_from = std::nullopt;
}

// The component count is the sole trigger for collecting positions again. Slots are reset with
// them because the two lists are indexed together.
void CalibrationObjective::refresh_state_components(const Model& model) {
    if (plan_.state_component_count == model.component_count()) return;
    plan_.state_component_count = model.component_count();
    plan_.state_positions.clear();
    for (std::size_t i = 0; i < model.component_count(); ++i)
        if (state_kind(model.component_at(i)->kind())) plan_.state_positions.push_back(i);
    plan_.state_slots.assign(plan_.state_positions.size(), CachedStorageSlot{});
}

// Remembers the answer for one period, including the answer that there is no interval. A smallest
// spacing of 0.5 gives an interval of 0.05.
std::optional<double> CalibrationObjective::storage_interval(double from, double till) {
    if (plan_.interval_from && *plan_.interval_from == from && plan_.interval_till == till)
        return plan_.interval;
    plan_.interval_from = from;
    plan_.interval_till = till;
    plan_.interval = std::nullopt;
    if (plan_.smallest_spacing && *plan_.smallest_spacing > 0.0) {
        const double interval = *plan_.smallest_spacing / storage_interval_divisor;
        // An interval finer than a run can store would fail the run; storing
        // every step keeps at least as many samples.
        if (engine::check_storage_interval(interval, from, till)) plan_.interval = interval;
    }
    return plan_.interval;
}

// Refuses an evaluation started from inside another, for example by the evaluation callback. The
// flag is a plain bool, so it detects re-entry and does not arbitrate between threads.
OptimiserResult CalibrationObjective::evaluate(OptimiserEvaluation& evaluation) {
    if (evaluating_) return failure(CalibrationErrorKind::ObjectiveBusy);
    evaluating_ = true;
    // Clears the flag on every way out, exceptions included. It is created after the busy check,
    // so a refused inner call does not clear the flag of the outer one.
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{evaluating_};
    return evaluate_values(evaluation);
}

// Checks come first, then values, storage, run and score. A failure or stop returns before
// anything is recorded, so the last and best results remain those of an earlier evaluation.
OptimiserResult CalibrationObjective::evaluate_values(OptimiserEvaluation& evaluation) {
    if (!simulation) return failure(CalibrationErrorKind::NoSimulation);
    // A copy of the handle keeps the flag alive through the run, whatever
    // happens to the member.
    const StopFlag stop = stop_flag;
    const auto stop_requested = [&stop] { return stop && stop->load(); };
    if (stop_requested()) return failure(CalibrationErrorKind::Stopped);

    const std::size_t enabled = static_cast<std::size_t>(std::count_if(
        optimiser_variables.begin(), optimiser_variables.end(), [](const auto& v) { return v.enabled(); }));
    // This must precede the bounds check and the writing of values, both of which index the values
    // without checking their count.
    if (evaluation.values.size() != enabled)
        return failure(CalibrationErrorKind::InvalidEvaluation,
                       fmt::format("The evaluation carries {} values for {} enabled optimiser variables.",
                                   evaluation.values.size(), enabled));

    // Values out of bounds are scored without running the model. Each enabled variable's history
    // still gets an entry, and the penalty is recorded as the last objective, but nothing is
    // printed and the evaluation callback is not called.
    if (const auto d = distance_outside_bounds(optimiser_variables, evaluation.values)) {
        const double penalty = bounds_penalty(*d);
        for (auto& variable : objective_variables)
            if (variable.enabled) variable.contribution_history.push_back(penalty);
        evaluation.objective = penalty;
        record_objective(penalty);
        return {};
    }

    Model& model = simulation->model;
    engine::RunContext& run = simulation->context;
    if (!has_independent_variable(model)) return failure(CalibrationErrorKind::NoIndependentVariable);
    // Covers an evaluation made without prepare, and a model or a variable count that changed
    // since the plan was built.
    if (!plan_.built || plan_.model != &model ||
        plan_.objective_variable_count != objective_variables.size() ||
        plan_.optimiser_variable_count != optimiser_variables.size())
        build_plan();

    // The values.
    std::size_t next = 0;
    for (std::size_t i = 0; i < optimiser_variables.size(); ++i) {
        const auto& variable = optimiser_variables[i];
        if (!variable.enabled()) continue;
        // The value is consumed before the component is looked up, so a missing component does not
        // hand its value to the next variable.
        const double value = evaluation.values[next++];
        Component* component = plan_.optimiser_components[i].find(model, variable.name());
        if (component == nullptr) {
            utils::print_line(fmt::format("Calibration model component {} not found", variable.name()));
            continue;
        }
        write_value(*component, value);
    }

    // What the run stores, and how densely.
    plan_.time_axis_slot.ensure(model, run, model.time_axis()->name());
    // Slots are settled before the run because scoring reads what the run stores. State components
    // are added only when the best state is wanted.
    for (std::size_t i = 0; i < objective_variables.size(); ++i)
        if (objective_variables[i].enabled)
            plan_.objective_slots[i].ensure(model, run, objective_variables[i].name);
    if (store_best_state) {
        refresh_state_components(model);
        for (std::size_t i = 0; i < plan_.state_positions.size(); ++i)
            plan_.state_slots[i].ensure(model, run, model.component_at(plan_.state_positions[i])->name());
    }
    const double from = simulation->from;
    const double till = simulation->till;
    run.storage_interval = storage_interval(from, till);

    // Asked again because the set-up above takes time and the run is the costly part.
    if (stop_requested()) return failure(CalibrationErrorKind::Stopped);

    // The run, from the initial state.
    std::atomic<bool> stopped{false};
    engine::SolverProgressCallback progress;
    if (stop) {
        // The raw pointer stays valid because the local copy of the handle outlives the run. The
        // mark remembers that the run was cut short, even if the flag is cleared before the run
        // returns, so a partial run is not scored.
        progress = [flag = stop.get(), mark = &stopped](engine::SolverProgress) {
            if (!flag->load()) return false;
            mark->store(true);
            return true;
        };
    }
    if (auto run = simulation->run(from, till, true, std::move(progress)); !run)
        return std::unexpected(utils::AnyError(std::move(run.error())));
    if (stopped.load() || stop_requested()) return failure(CalibrationErrorKind::Stopped);

    // The score.
    const model::IndependentVariable* axis = model.time_axis();
    const std::span<const double> times =
        axis != nullptr ? std::span<const double>(axis->values()) : std::span<const double>();
    contributions_.clear();
    double sum = 0.0;
    for (std::size_t i = 0; i < objective_variables.size(); ++i) {
        auto& variable = objective_variables[i];
        if (!variable.enabled) continue;
        const Component* component = plan_.objective_components[i].find(model, variable.name);
        // A missing component adds neither to the sum nor to the contributions, so that list can
        // be shorter than the number of enabled variables.
        if (component == nullptr) continue;
        const double contribution = variable.contribution(*component, times, till);
        contributions_.push_back(contribution);
        sum += contribution;
    }
    evaluation.objective = sum;
    // Decided before record_objective, which lowers the best objective to this sum and would make
    // the comparison false. A tie or a NaN is not a new best.
    const bool new_best = sum < best_objective;

    std::optional<CalibrationModelState> state;
    if (new_best && store_best_state) state = model_state(model, times);
    if (print_evaluations) {
        const std::string line =
            fmt::format("Evaluation {} - Objective = {}", evaluation.number, format_objective_value(sum));
        if (evaluation_line)
            evaluation_line(line);
        else
            utils::print_line(line);
    }

    record_objective(sum);
    report_evaluation(evaluation, contributions_, std::move(state), new_best);
    return {};
}

// Copies the times and values, so the state survives the next run, which overwrites the model's
// own. The independent variable is left out of the component values because its times are kept
// separately.
CalibrationModelState CalibrationObjective::model_state(const Model& model,
                                                        std::span<const double> times) const {
    CalibrationModelState state;
    state.independent_values.assign(times.begin(), times.end());
    for (const auto& component : model.components())
        if (state_kind(component->kind()))
            state.component_values.emplace(component->name(), component->values());
    return state;
}

// Without a simulation or a time axis nothing is recorded. After a penalty no run has taken place,
// so the times copied are those the axis already held.
void CalibrationObjective::record_objective(double value) {
    if (!simulation) return;
    const model::IndependentVariable* axis = simulation->model.time_axis();
    if (axis == nullptr) return;
    last_independent_values.assign(axis->values().begin(), axis->values().end());
    last_objective = value;
    // Written as a negated less-than so that NaN never becomes the best. A penalty can: the
    // starting best is the largest finite double, so a first evaluation out of bounds replaces it
    // until a lower score arrives.
    if (!(value < best_objective)) return;
    best_objective = value;
    best_independent_values = last_independent_values;
    for (auto& variable : objective_variables)
        if (variable.enabled) variable.keep_last_as_best();
}

// Runs after the records are updated, so the report's best series already include this evaluation.
// The busy flag is still set, so a callback that evaluates again gets ObjectiveBusy.
void CalibrationObjective::report_evaluation(const OptimiserEvaluation& evaluation,
                                             std::span<const double> contributions,
                                             std::optional<CalibrationModelState> best_model_state,
                                             bool new_best) {
    if (!evaluation_callback) return;
    // Copies of the handles: a callback that replaces them does not destroy
    // the one running.
    const std::shared_ptr<SeriesPredicate> predicate = series_predicate;
    CalibrationEvaluationReport report;
    report.evaluation_number = evaluation.number;
    report.objective = evaluation.objective;
    report.values = evaluation.values;
    report.contributions.assign(contributions.begin(), contributions.end());
    // With no predicate, or an empty one, the series are included. The predicate lets a caller
    // skip copying them, for example unless the evaluation is a new best.
    report.series_included = !predicate || !*predicate || (*predicate)(new_best);
    if (report.series_included) {
        report.last_independent_values = last_independent_values;
        report.best_independent_values = best_independent_values;
        report.series.reserve(objective_variables.size());
        // Covers disabled variables too, unlike the contributions, so the two lists need not line
        // up by index.
        for (const auto& variable : objective_variables)
            report.series.push_back(ObjectiveVariableSeries{variable.name, variable.last, variable.best});
    }
    report.best_model_state = std::move(best_model_state);
    EvaluationCallback callback = evaluation_callback;
    callback(std::move(report));
}

// Forwards to the shared objective, so its busy flag and its last and best records apply to
// everyone who holds it.
OptimiserResult SharedCalibrationObjective::evaluate(OptimiserEvaluation& evaluation) {
    return objective_->evaluate(evaluation);
}

}  // namespace arborix::analysis
