#include "core/engine/fixed_step_solvers.hpp"

#include <fmt/core.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/engine/engine_limits.hpp"
#include "core/engine/run_binding.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/short_copy.hpp"

namespace arborix::engine {

using model::Model;
using utils::format_plain;

namespace {

using Result = std::expected<void, SimulationError>;

Result check_step_size(double h) {
    if (std::isfinite(h) && h > 0.0) return {};
    return std::unexpected(simulation_error_from_message(
        fmt::format("Step size must be a positive finite number, got {}.", format_plain(h))));
}

// A step too small for the spacing of doubles at t would never reach till.
// Inline up to the failure: asked at every step.
[[gnu::cold, gnu::noinline]] Result cannot_advance(double t, double h) {
    return std::unexpected(too_small_to_advance("Step size", h, t));
}
inline Result check_advance(const FixedStep& step, double t, double h) {
    if (step.end > t) [[likely]]
        return {};
    return cannot_advance(t, h);
}

// The same fault found before the first step. Without this, a step of 1e-300
// over 0..10 takes some 1e16 steps before the time stops moving, and the run
// never ends for the user.
Result check_reach(double from, double till, double h) {
    if (const auto stall = stall_time(from, till, h))
        return std::unexpected(too_small_to_advance("Step size", h, *stall));
    return {};
}

// The first Runge-Kutta stage over the states (the run's bound arrays): the
// state is kept as the step's start, k = derivative x dt, the value becomes
// start + k / 2, and the final sum starts as start + k / 6 (dividing here,
// stage by stage, keeps the divisions off the critical path of the last stage).
// The start is copied apart: left in the loop, the compiler makes it a call
// of memmove, which for a few states costs more than the stage.
template <class Count>
[[gnu::always_inline]] inline void first_stage(double* __restrict values, const double* __restrict rates,
                                               Count n, double dt, double* __restrict start,
                                               double* __restrict sum) {
    utils::copy_doubles(start, values, n);
    for (std::size_t i = 0; i < n; ++i) {
        const double state = values[i];
        const double k = rates[i] * dt;
        sum[i] = state + k / 6.0;
        values[i] = state + k * 0.5;
    }
}

// A middle stage: the value becomes start + k x weight, and k / 3 is added to
// the final sum.
//
// The stages take the state count as a `std::size_t` or, for a small model,
// as a constant (`std::integral_constant`): their loops are then written out.
template <class Count>
[[gnu::always_inline]] inline void middle_stage(double* __restrict values, const double* __restrict rates,
                                                Count n, double dt, double weight,
                                                const double* __restrict start, double* __restrict sum) {
    for (std::size_t i = 0; i < n; ++i) {
        const double k = rates[i] * dt;
        sum[i] = sum[i] + k / 3.0;
        values[i] = start[i] + k * weight;
    }
}

// What a run of `steps` fixed steps of `per_step` evaluations each expects.
std::uint64_t evaluations_of(std::uint64_t steps, std::uint64_t per_step) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return steps >= most / per_step ? most : steps * per_step + 1;
}

// The run's states bound to its arrays, or the failure that they could not be.
Result bind_states(RunBinding& binding, const RunComponents& components) {
    if (binding.bind_states(components.derived_variables)) return {};
    return std::unexpected(simulation_error_from_message("The states of the run could not be bound."));
}

// The recording rule after a step of the Euler and algebraic solvers.
Result record_after_step(Model& model, RunContext& run, OutputRecorder& recorder, SceneEventSource* source,
                         const FixedStep& step, double till) {
    if (!step.at_event) {
        recorder.record(model, run);
        return {};
    }
    if (auto applied = apply_due_scene_event(model, run, source, step.end); !applied)
        return std::unexpected(std::move(applied.error()));
    if (step.on_grid || same_event_time(step.end, till) || run.storage_interval)
        recorder.record(model, run);
    return {};
}

// Euler integrates; the algebraic solver only steps the time axis.
Result solve_first_order(Model& model, RunContext& run, double h, bool integrate, double from, double till,
                         SolverProgressCallback& callback, SceneEventSource* source) {
    auto found = solver_components(model, run);
    if (!found) return std::unexpected(std::move(found.error()));
    const RunComponents& components = **found;
    if (auto checked = check_step_size(h); !checked) return checked;
    if (auto checked = check_reach(from, till, h); !checked) return checked;
    run.expected_evaluations = evaluations_of(fixed_step_limit(from, till, h), 1);
    RunBinding binding(model, run);
    if (auto bound = bind_states(binding, components); !bound) return bound;
    double* const values = run.arrays.values.data();
    const double* const rates = run.arrays.derivatives.data();
    const std::size_t states = components.derived_variables.size();

    OutputRecorder& recorder = context_recorder(run);
    ProgressReporter progress(from, till, &callback);
    SolveEvaluations evaluations(model, run, components, source, progress);
    if (auto done = evaluations.at(from); !done) return done;
    recorder.record(model, run);

    if (till > from) {
        const std::uint64_t limit = fixed_step_limit(from, till, h);
        double t = from;
        for (std::uint64_t n = 0; source != nullptr || n < limit; ++n) {
            if (progress.report(model, run, t)) return {};
            const FixedStep step = next_fixed_step(from, till, h, t, source);
            if (auto checked = check_advance(step, t, h); !checked) return checked;
            if (integrate) {
                for (std::size_t i = 0; i < states; ++i) values[i] = values[i] + rates[i] * step.length;
            }
            if (auto done = evaluations.at(step.end); !done) return done;
            if (auto done = record_after_step(model, run, recorder, source, step, till); !done) return done;
            if (!(step.end < till)) break;
            t = step.end;
        }
    }
    progress.finish(model, run);
    return {};
}

}  // namespace

FixedStep next_fixed_step_with_events(double from, double till, double h, double t,
                                      const SceneEventSource& source) {
    FixedStep step;
    double grid = from + (std::floor(std::fmax((t - from) / h, 0.0) + grid_floor_slack) + 1.0) * h;
    grid = std::isnan(grid) ? till : std::fmin(grid, till);
    step.end = grid;
    if (const auto event = source.peek_next_event();
        event && event->time > t && !same_event_time(event->time, t)) {
        step.end = std::fmin(grid, event->time);
        step.at_event = same_event_time(event->time, step.end);
    }
    step.length = step.end - t;
    step.on_grid = same_event_time(step.end, grid);
    return step;
}

std::uint64_t fixed_step_limit(double from, double till, double h) {
    const double steps = std::ceil((till - from) / h);
    if (!(steps > 0.0)) return 0;
    if (steps >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(steps);
}

std::expected<void, SimulationError> EulerSolver::solve(Model& model, RunContext& run, double from, double till,
                                                        SolverProgressCallback progress,
                                                        SceneEventSource* source) {
    return solve_first_order(model, run, step_size, true, from, till, progress, source);
}

std::expected<void, SimulationError> AlgebraicSolver::solve(Model& model, RunContext& run, double from, double till,
                                                            SolverProgressCallback progress,
                                                            SceneEventSource* source) {
    return solve_first_order(model, run, step_size, false, from, till, progress, source);
}

std::expected<void, SimulationError> RK4FixedSolver::solve(Model& model, RunContext& run, double from, double till,
                                                           SolverProgressCallback callback,
                                                           SceneEventSource* source) {
    auto found = solver_components(model, run);
    if (!found) return std::unexpected(std::move(found.error()));
    const RunComponents& components = **found;
    const std::size_t n = components.derived_variables.size();
    for (auto* list : {&start_values, &partial_sum}) list->resize(n);
    double* const start = start_values.data();
    double* const sum = partial_sum.data();
    const double h = step_size;
    if (auto checked = check_step_size(h); !checked) return checked;
    if (auto checked = check_reach(from, till, h); !checked) return checked;
    run.expected_evaluations = evaluations_of(fixed_step_limit(from, till, h), 4);
    RunBinding binding(model, run);
    if (auto bound = bind_states(binding, components); !bound) return bound;
    double* const values = run.arrays.values.data();
    const double* const rates = run.arrays.derivatives.data();

    OutputRecorder& recorder = context_recorder(run);
    components.time_axis()->set_value(from);
    ProgressReporter progress(from, till, &callback);
    SolveEvaluations evaluations(model, run, components, source, progress);
    // The steps, with the state count `count`. A small model's steps cost
    // about what its stage loops over a count known only at run time cost,
    // so up to eight states the count is a constant and the loops are
    // written out.
    const auto steps = [&](auto count) -> Result {
        // Set after an event between grid points: that state is not stored, not
        // even as the start of the next step.
        bool skip_start_record = false;
        // The final combination of a step writes the derived values without
        // evaluating, leaving the other components at the last stage's state. A
        // state is stored only after the model was evaluated at it, so that every
        // stored row agrees with itself. `consistent`: the last evaluation saw
        // the current state; `reuse`: that evaluation was made at the step's end
        // for recording and serves as the next step's first stage.
        bool consistent = false;
        bool reuse = false;
        bool stepped = false;

        double t = from;
        while (t < till) {
            if (progress.report(model, run, t)) return {};
            const FixedStep step = next_fixed_step(from, till, h, t, source);
            if (auto checked = check_advance(step, t, h); !checked) return checked;
            const double dt = step.length;
            stepped = true;

            // The evaluations go as `evaluations.at`, split so that the usual
            // one, straight through the machine code, makes no result to destroy.
            if (!reuse && !evaluations.direct_at(t))
                if (auto done = evaluations.checked_at(); !done) return done;
            reuse = false;
            consistent = false;
            if (!skip_start_record) recorder.record(model, run);
            first_stage(values, rates, count, dt, start, sum);
            const double middle = t + dt * 0.5;
            // Checked: the recording since the last one may have registered a
            // component.
            if (!evaluations.direct_at(middle))
                if (auto done = evaluations.checked_at(); !done) return done;
            middle_stage(values, rates, count, dt, 0.5, start, sum);
            // Only the stages' arithmetic since the last evaluation.
            if (!evaluations.again_at(middle))
                if (auto done = evaluations.at(middle); !done) return done;
            middle_stage(values, rates, count, dt, 1.0, start, sum);
            if (!evaluations.again_at(step.end))
                if (auto done = evaluations.at(step.end); !done) return done;
            for (std::size_t i = 0; i < count; ++i) values[i] = sum[i] + rates[i] * dt / 6.0;

            if (step.at_event) {
                // Applying the event evaluates the model at the new state before
                // and after the event itself.
                auto applied = apply_due_scene_event(model, run, source, step.end);
                if (!applied) return std::unexpected(std::move(applied.error()));
                skip_start_record =
                    !(step.on_grid || same_event_time(step.end, till) || run.storage_interval);
                consistent = *applied;
                if (!skip_start_record) {
                    if (!consistent) {
                        if (auto done = evaluations.at(step.end); !done) return done;
                        consistent = true;
                    }
                    recorder.record(model, run);
                }
            } else {
                // With a source the new state is stored now; without one, the next
                // step's first stage stores it after evaluating it.
                if (source != nullptr) {
                    if (auto done = evaluations.at(step.end); !done) return done;
                    consistent = true;
                    reuse = true;
                    recorder.record(model, run);
                }
                skip_start_record = false;
            }
            t = step.end;
        }
        // The state at till, unless no step was taken: then the state is stored
        // as set, unevaluated.
        if (stepped && !consistent) {
            if (auto done = evaluations.at(t); !done) return done;
        }
        recorder.record(model, run);
        progress.finish(model, run);
        return {};
    };
    switch (n) {
        case 1:
            return steps(std::integral_constant<std::size_t, 1>{});
        case 2:
            return steps(std::integral_constant<std::size_t, 2>{});
        case 3:
            return steps(std::integral_constant<std::size_t, 3>{});
        case 4:
            return steps(std::integral_constant<std::size_t, 4>{});
        case 5:
            return steps(std::integral_constant<std::size_t, 5>{});
        case 6:
            return steps(std::integral_constant<std::size_t, 6>{});
        case 7:
            return steps(std::integral_constant<std::size_t, 7>{});
        case 8:
            return steps(std::integral_constant<std::size_t, 8>{});
        default:
            return steps(n);
    }
}

}  // namespace arborix::engine
