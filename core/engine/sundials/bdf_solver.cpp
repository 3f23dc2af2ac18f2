/*
 * Integrates the model's states with CVODE, one segment at a time, and writes the results back
 * into the model. solve gives solve_in_segments a callback to integrate_segment, which loads the
 * states from the model, restarts the solver's one integrator and steps it to a stop time. States
 * go back through apply_state, at the step ends or, with a storage interval, at the storage times.
 * The library reaches the model through a CallbackContext that lives as long as the segment, and
 * evaluation errors held back during the callbacks are collected after the stepping.
 */
#include "core/engine/sundials/bdf_solver.hpp"

#include <fmt/core.h>

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/engine_limits.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/sundials/cvode_integrator.hpp"
#include "core/engine/sundials/model_borrow.hpp"
#include "core/engine/sundials/segmented_run.hpp"
#include "core/engine/run_binding.hpp"
#include "core/engine/sundials/state_layout.hpp"
#include "core/engine/sundials/sundials_limits.hpp"

namespace arborix::engine::sundials {

using model::Model;

namespace {

using Result = std::expected<void, SimulationError>;

int rhs_callback(double t, N_Vector y, N_Vector ydot, void* data) {
    auto& context = *static_cast<CallbackContext*>(data);
    return guarded_callback(
        context, [&] { evaluate_rhs(context, t, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot)); });
}

}  // namespace

BdfSolver::BdfSolver(double rtol, double atol)
    : rtol(rtol), atol(atol), integrator_(std::make_unique<CvodeIntegrator>()) {}

// Defined here because the header only forward-declares CvodeIntegrator, and destroying the
// unique_ptr needs the complete type.
BdfSolver::~BdfSolver() = default;

std::expected<void, SimulationError> BdfSolver::solve(Model& model, RunContext& run, double from, double till,
                                                      SolverProgressCallback callback,
                                                      SceneEventSource* source) {
    // Cleared once per solve and not in integrate_segment, which passes the same object to
    // CountSegment for every segment.
    statistics_ = {};
    return solve_in_segments(model, run, from, till, callback, source,
                             SegmentFields{output_anchor, skip_start_record, ends_at_event}, false,
                             [this, &model, &run](double from, double till, SolverProgressCallback* progress) {
                                 return integrate_segment(model, run, from, till, progress);
                             });
}

Result BdfSolver::integrate_segment(Model& model, RunContext& run, double from, double till,
                                    SolverProgressCallback* callback) {
    auto resolved = resolve_state_layout(model, false);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // The states in the run's arrays, copied to and from the library's
    // vectors in one block each.
    RunBinding binding(model, run);
    if (binding.bind_states(resolved->components.derived_variables, nullptr)) resolved->arrays = &run.arrays;
    const StateLayout& layout = *resolved;
    const std::size_t n = layout.size();
    OutputRecorder recorder;

    if (n == 0)
        return evaluate_stateless_segment(model, run, layout.components, from, till, callback,
                                          SegmentFields{output_anchor, skip_start_record, ends_at_event});
    // The start is evaluated before it is recorded, so that the recorded values belong to this
    // time and state.
    if (auto done = evaluate_at(model, run, layout.components, from); !done) return done;
    if (!skip_start_record) recorder.record(model, run);
    std::vector<double> y0(n);
    layout.read(y0.data());

    ProgressReporter progress(from, till, callback);
    CallbackContext context;
    context.layout = &layout;
    context.run = &run;
    context.kind = BorrowKind::Bdf;
    bool stopped = false;
    {
        // The borrow lasts to the end of this block, so it is over before the deferred error is
        // taken and progress.finish uses the model.
        ModelBorrow borrow(BorrowKind::Bdf, model);
        CvodeIntegrator& cvode = *integrator_;
        if (auto built = cvode.build(n, y0.data()); !built)
            return library_failure(step_text::bdf_build, context, built.error());
        // The library forms the Jacobian itself, by difference quotients whose
        // increments it scales by each state and its error weight.
        if (auto started = cvode.start(from, rtol, atol, rhs_callback, nullptr, &context); !started)
            return library_failure(step_text::bdf_init, context, started.error());
        // Created only after start() has succeeded, since that is where the library's counters go
        // back to zero.
        CountSegment count(cvode, statistics_);

        // With ends_at_event set and till at 10, a state at 4 is recorded, while the one at 10 is
        // put into the model but not recorded.
        const auto record_at = [&](double t) {
            return !ends_at_event || std::fabs(t - till) > storage_time_slack;
        };
        if (const auto interval = run.storage_interval) {
            auto times = storage_times(output_anchor, *interval, from, till);
            if (!times) return std::unexpected(simulation_error_from_message(std::move(times.error())));
            // With no storage time in the segment, no step is taken. Otherwise the integration
            // goes as far as the last storage time, which need not be till.
            if (!times->empty()) {
                const double stop = times->back();
                if (auto set = cvode.set_stop_time(stop); !set)
                    return library_failure(step_text::bdf_stop_time, context, set.error());
                std::size_t next = 0;
                while (true) {
                    auto step = cvode.step(stop);
                    if (!step) return library_failure(step_text::bdf_solve, context, step.error());
                    const double t = step->time;
                    // One step can pass several storage times. With times 1, 2 and 3 and a step
                    // from 0.5 to 2.4, the states at 1 and 2 are interpolated inside this step and
                    // 3 waits for a later one. A time within the slack of the step's end takes the
                    // step's own state.
                    while (next < times->size() && (*times)[next] <= t + storage_time_slack) {
                        const double at = (*times)[next++];
                        const double* y = cvode.state();
                        if (std::fabs(at - t) > storage_time_slack) {
                            auto interpolated = cvode.interpolate(at);
                            if (!interpolated)
                                return library_failure(step_text::bdf_interpolation, context,
                                                       interpolated.error());
                            y = *interpolated;
                        }
                        if (auto done = apply_state(model, run, layout, recorder, at, y, true, record_at(at));
                            !done)
                            return done;
                    }
                    if (progress.report(model, run, t)) {
                        stopped = true;
                        break;
                    }
                    // The slack can let the last storage time be served by a step that ends just
                    // before the stop time, so running out of times also ends the loop.
                    if (step->reached_stop || next == times->size()) break;
                }
            }
        } else if (till > from) {
            if (auto set = cvode.set_stop_time(till); !set)
                return library_failure(step_text::bdf_stop_time, context, set.error());
            while (true) {
                auto step = cvode.step(till);
                if (!step) return library_failure(step_text::bdf_solve, context, step.error());
                const double t = step->time;
                if (auto done = apply_state(model, run, layout, recorder, t, cvode.state(), false, record_at(t));
                    !done)
                    return done;
                if (progress.report(model, run, t)) {
                    stopped = true;
                    break;
                }
                if (step->reached_stop) break;
            }
        }
    }
    // Taken before the test of stopped, so an evaluation error is reported even when the caller
    // ended the run early.
    if (auto deferred = take_deferred_error(BorrowKind::Bdf))
        return std::unexpected(simulation_error_from_message(std::move(*deferred)));
    // A run stopped by the caller counts as a success, but progress.finish is skipped for it.
    if (stopped) return {};
    progress.finish(model, run);
    return {};
}

// The copy gets an integrator of its own, without library memory until its first segment, and
// empty statistics. A new per-run field has to be added here too, or copies fall back to its
// default.
std::unique_ptr<Solver> BdfSolver::fresh_copy() const {
    auto copy = std::make_unique<BdfSolver>(rtol, atol);
    copy->output_anchor = output_anchor;
    copy->skip_start_record = skip_start_record;
    copy->ends_at_event = ends_at_event;
    return copy;
}

}  // namespace arborix::engine::sundials
