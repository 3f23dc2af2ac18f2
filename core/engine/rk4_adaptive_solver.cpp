/*
 * Advances the derived variables of a model from one time to another in steps whose size follows
 * an error estimate. Stage states go straight into the run's bound value array, an evaluation
 * there fills the derivative array, and the stages copy their rates out before the next evaluation
 * overwrites them. An outer loop moves the time, meets scene events and records samples; an inner
 * loop repeats one step from the saved start state with a smaller size until the error fits. The
 * states must be bound before the array pointers are taken.
 */
#include "core/engine/rk4_adaptive_solver.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/engine/engine_limits.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/run_binding.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::engine {

using model::Model;

namespace {

using Result = std::expected<void, SimulationError>;

// The Cash-Karp tableau: stage times as shares of the step, stage weights,
// fifth-order weights, and the differences of the fifth- and fourth-order
// weights for the error estimate.
constexpr double c2 = 0.2, c3 = 0.3, c4 = 0.6, c5 = 1.0, c6 = 0.875;
// Each row adds up to the share of the step at which its stage is evaluated, for example 3/40 +
// 9/40 = 0.3 = c3 and 0.3 - 0.9 + 1.2 = 0.6 = c4. A changed entry must keep that sum.
constexpr double a21 = 0.2;
constexpr double a31 = 3.0 / 40.0, a32 = 9.0 / 40.0;
constexpr double a41 = 0.3, a42 = -0.9, a43 = 1.2;
constexpr double a51 = -11.0 / 54.0, a52 = 2.5, a53 = -70.0 / 27.0, a54 = 35.0 / 27.0;
constexpr double a61 = 1631.0 / 55296.0, a62 = 175.0 / 512.0, a63 = 575.0 / 13824.0, a64 = 44275.0 / 110592.0,
                 a65 = 253.0 / 4096.0;
// These weights add up to 1. The second and fifth stages have weight zero here, which is why b2
// and b5 do not appear.
constexpr double b1 = 37.0 / 378.0, b3 = 250.0 / 621.0, b4 = 125.0 / 594.0, b6 = 512.0 / 1771.0;
// The differences add up to 0, so a constant derivative gives no error beyond rounding. The fifth
// stage counts only in the fourth-order result, hence the plain negative e5.
constexpr double e1 = 37.0 / 378.0 - 2825.0 / 27648.0, e3 = 250.0 / 621.0 - 18575.0 / 48384.0,
                 e4 = 125.0 / 594.0 - 13525.0 / 55296.0, e5 = -277.0 / 14336.0, e6 = 512.0 / 1771.0 - 0.25;

}  // namespace

std::expected<void, SimulationError> RK4AdaptiveSolver::solve(Model& model, RunContext& run, double from, double till,
                                                              SolverProgressCallback callback,
                                                              SceneEventSource* source) {
    auto found = solver_components(model, run);
    if (!found) return std::unexpected(std::move(found.error()));
    const RunComponents& components = **found;
    const auto& derived = components.derived_variables;
    const std::size_t n = derived.size();
    derived_count = n;
    for (auto* list :
         {&state, &k1, &trial_state, &proposed_state, &error_estimate, &error_scale, &k2, &k3, &k4, &k5, &k6})
        list->assign(n, 0.0);
    if (!(std::isfinite(accuracy) && accuracy > 0.0))
        return std::unexpected(simulation_error_from_message(fmt::format(
            "Accuracy must be a positive finite number, got {}.", utils::format_plain(accuracy))));
    // The error estimate carries the rounding of the run's numbers, about one
    // part in 2^53 of the values: an accuracy below that is met only by steps
    // so small that the run would take some 1e16 of them, until the time
    // stops moving.
    if (1.0 + accuracy == 1.0)
        return std::unexpected(simulation_error_from_message(
            fmt::format("Accuracy {} is below the resolution of the run's numbers: no step that advances the "
                        "time axis at {} can meet it.",
                        utils::format_plain(accuracy), utils::format_plain(from))));

    // A maximum step that cannot move the time near till would end the run
    // only after an astronomical number of steps, if ever.
    if (max_step_size > 0.0) {
        if (const auto stall = stall_time(from, till, max_step_size))
            return std::unexpected(too_small_to_advance("Maximum step size", max_step_size, *stall));
    }

    // The states and their derivatives stepped in the run's arrays.
    RunBinding binding(model, run);
    // Binding anew can resize and so move the arrays, so the raw pointers below are taken only
    // after this call.
    if (!binding.bind_states(derived))
        return std::unexpected(simulation_error_from_message("The states of the run could not be bound."));
    double* const values = run.arrays.values.data();
    const double* const rates = run.arrays.derivatives.data();

    ProgressReporter progress(from, till, &callback);
    SolveEvaluations evaluations(model, run, components, source, progress);
    OutputRecorder& recorder = context_recorder(run);
    // The first trial step has the size of the accuracy: with 1e-6 the run starts with a step of
    // 1e-6 and grows from there.
    double proposal = accuracy;

    // Raw views of the work lists: each stage reads the previous stage's
    // derivatives and writes the next stage state in one pass over the
    // derived variables.
    double* const y = state.data();
    double* const trial = trial_state.data();
    double* const r1 = k1.data();
    double* const r2 = k2.data();
    double* const r3 = k3.data();
    double* const r4 = k4.data();
    double* const r5 = k5.data();
    double* const r6 = k6.data();
    // The evaluation reads the stage state from the run's array; the work list keeps a copy of it.
    const auto set_trial = [&](std::size_t i, double value) {
        trial[i] = value;
        values[i] = value;
    };

    // The first sample needs values that belong to the start time, so the model is evaluated
    // before it is recorded.
    if (auto done = evaluations.at(from); !done) return done;
    recorder.record(model, run);

    double t = from;
    // With `till` at or before `from` no step is taken: the run consists of the evaluation at
    // `from` and its recording.
    if (till > from) {
        while (t < till) {
            // A true answer ends the solve as a success at once, without the closing sample and
            // without `progress.finish`.
            if (progress.report(model, run, t)) return {};
            // First stage. It is evaluated anew in each pass because a scene event applied at the
            // end of the previous step may have changed the model. State and rates are saved,
            // since the trial stages overwrite both arrays.
            if (auto done = evaluations.at(t); !done) return done;
            for (std::size_t i = 0; i < n; ++i) {
                y[i] = values[i];
                r1[i] = rates[i];
            }

            std::optional<double> event_time;
            // An event at or before t is not a target: it would leave a step of zero or negative
            // length.
            if (source != nullptr) {
                if (const auto event = source->peek_next_event(); event && event->time > t)
                    event_time = event->time;
            }
            // The step ends at the nearest of proposal, event and end. At t = 2 with till = 10, an
            // event at 2.5 and a proposal of 1, h becomes 0.5.
            const double target = event_time ? std::fmin(till, *event_time) : till;
            double h = std::isnan(proposal) ? target - t : std::fmin(target - t, proposal);
            // The scale is set once per step, with the first trial h, and stays the same when
            // attempts are rejected. For y = 2, a rate of 3 and h = 0.1 it is 2 + 0.3 plus the
            // floor, which keeps the divisor above zero when state and rate are both 0.
            for (std::size_t i = 0; i < n; ++i)
                error_scale[i] = std::fabs(y[i]) + std::fabs(h * r1[i]) + adaptive_scale_floor;

            double ratio = 0.0;
            // Each attempt starts again from y and r1, which do not depend on h, so a rejection
            // costs only the five later stages.
            while (true) {
                for (std::size_t i = 0; i < n; ++i) set_trial(i, y[i] + h * (a21 * r1[i]));
                if (auto done = evaluations.at(t + c2 * h); !done) return done;
                for (std::size_t i = 0; i < n; ++i) {
                    // The rates are copied before the next evaluation replaces them. Writing the
                    // next trial state in the same pass is possible because rates and values are
                    // separate arrays.
                    r2[i] = rates[i];
                    set_trial(i, y[i] + h * (a31 * r1[i] + a32 * r2[i]));
                }
                if (auto done = evaluations.at(t + c3 * h); !done) return done;
                for (std::size_t i = 0; i < n; ++i) {
                    r3[i] = rates[i];
                    set_trial(i, y[i] + h * (a41 * r1[i] + a42 * r2[i] + a43 * r3[i]));
                }
                if (auto done = evaluations.at(t + c4 * h); !done) return done;
                for (std::size_t i = 0; i < n; ++i) {
                    r4[i] = rates[i];
                    set_trial(i, y[i] + h * (a51 * r1[i] + a52 * r2[i] + a53 * r3[i] + a54 * r4[i]));
                }
                if (auto done = evaluations.at(t + c5 * h); !done) return done;
                for (std::size_t i = 0; i < n; ++i) {
                    r5[i] = rates[i];
                    set_trial(
                        i, y[i] + h * (a61 * r1[i] + a62 * r2[i] + a63 * r3[i] + a64 * r4[i] + a65 * r5[i]));
                }
                // The last stage lies at 0.875 of the step, behind the fifth at its end, so after
                // an attempt the run's arrays hold an intermediate state and not the result.
                if (auto done = evaluations.at(t + c6 * h); !done) return done;
                for (std::size_t i = 0; i < n; ++i) r6[i] = rates[i];

                for (std::size_t i = 0; i < n; ++i) {
                    proposed_state[i] = y[i] + h * (b1 * r1[i] + b3 * r3[i] + b4 * r4[i] + b6 * r6[i]);
                    error_estimate[i] = h * (e1 * r1[i] + e3 * r3[i] + e4 * r4[i] + e5 * r5[i] + e6 * r6[i]);
                }
                bool finite = true;
                double largest = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    const double quotient = std::fabs(error_estimate[i] / error_scale[i]);
                    // The negated comparison catches NaN as well as infinity, since a comparison
                    // with NaN is false.
                    if (!(quotient <= std::numeric_limits<double>::max()))
                        finite = false;
                    else if (quotient > largest)
                        largest = quotient;
                }
                // The worst variable decides. A largest quotient of 1.6e-5 at accuracy 1e-6 gives
                // a ratio of 16 and a rejection; with exponent -0.25 and safety 0.9 the next
                // attempt has 0.45 h. Without derived variables the ratio is 0 and the step is
                // accepted.
                ratio = finite ? largest / accuracy : std::numeric_limits<double>::infinity();
                if (ratio < 1.0) break;

                // Rejected: shrink, at most to a tenth.
                const double shrunk = adaptive_safety * h * std::pow(ratio, adaptive_shrink_exponent);
                // An infinite ratio makes the power 0, so the floor decides the size of the next
                // attempt. The comparison follows the sign of h so that the floor limits the
                // magnitude.
                const double floor = adaptive_max_shrink * h;
                if (std::isnan(shrunk))
                    h = floor;
                else
                    h = h >= 0.0 ? std::fmax(shrunk, floor) : std::fmin(shrunk, floor);
                // Without this check an attempt that is never accepted would repeat forever. Near
                // t = 1, for example, adding 1e-17 leaves the time unchanged.
                if (t + h == t)
                    return std::unexpected(simulation_error_from_message(fmt::format(
                        "Step size underflow at {}: no step that advances the time axis meets the accuracy {}.",
                        utils::format_plain(t), utils::format_plain(accuracy))));
            }

            // The threshold also keeps a ratio of 0 out of the negative power, which would be
            // infinite. The proposal builds on the h actually taken, so a step cut short by an
            // event leads to a small next proposal too.
            proposal = ratio > adaptive_growth_threshold
                           ? adaptive_safety * h * std::pow(ratio, adaptive_grow_exponent)
                           : adaptive_max_growth * h;
            if (max_step_size > 0.0) proposal = std::fmin(proposal, max_step_size);

            // The accepted state replaces the last stage's trial values in the run's array, where
            // the next evaluation and the recorder read it.
            for (std::size_t i = 0; i < n; ++i) {
                y[i] = proposed_state[i];
                values[i] = y[i];
            }
            // An accepted step can still be too small to move the time (a
            // maximum step size below the spacing of doubles near t).
            if (t + h == t) return std::unexpected(too_small_to_advance("Step size", h, t));
            t = t + h;
            // The time axis moves before the event is applied and the sample recorded, so both
            // find the new time in the model.
            components.time_axis()->set_value(t);

            // After an event there is no evaluation here; the next pass of the loop makes it.
            // Without a storage interval an event before the end gives no sample of its own.
            if (event_time && same_event_time(*event_time, t)) {
                if (auto applied = apply_due_scene_event(model, run, source, t); !applied)
                    return std::unexpected(std::move(applied.error()));
                if (same_event_time(t, till) || run.storage_interval) recorder.record(model, run);
            } else {
                // Evaluating at the new time replaces what the last stage left in the computed
                // values, so the sample fits the accepted state.
                if (auto done = evaluations.at(t); !done) return done;
                recorder.record(model, run);
            }
        }
    }

    // The recorder takes no second sample at the same time, so this adds nothing when the last
    // step has already recorded the end.
    components.time_axis()->set_value(t);
    recorder.record(model, run);
    progress.finish(model, run);
    return {};
}

}  // namespace arborix::engine
