/*
 * Integrates a model with differential and algebraic states with IDA, one segment at a time,
 * through the residual M y' - f(t, y) and its Jacobian. Each segment evaluates the model, hands
 * the states and a guess of their rates to the integrator, and makes them consistent before the
 * first step. Accepted states go back through apply_state, and those interpolated at storage times
 * are first corrected so that the algebraic equations hold there too. The code relies on the
 * layout putting the differential entries first, so an index below differential_count marks a
 * state with a rate.
 */
#include "core/engine/sundials/dae_solver.hpp"

#include <fmt/core.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "core/engine/engine_limits.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/sundials/consistency_check.hpp"
#include "core/engine/sundials/ida_integrator.hpp"
#include "core/engine/sundials/model_borrow.hpp"
#include "core/engine/sundials/segmented_run.hpp"
#include "core/engine/run_binding.hpp"
#include "core/engine/sundials/state_layout.hpp"
#include "core/engine/sundials/sundials_limits.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::engine::sundials {

using model::Model;
using utils::format_plain;

namespace {

using Result = std::expected<void, SimulationError>;

// F(t, y, y') = M y' - f(t, y).
int residual_callback(double t, N_Vector y, N_Vector yp, N_Vector residual, void* data) {
    // The library hands back the pointer given to ida.start, which is the context local to
    // integrate_segment.
    auto& context = *static_cast<CallbackContext*>(data);
    return guarded_callback(context, [&] {
        double* out = N_VGetArrayPointer(residual);
        const double* rates = N_VGetArrayPointer(yp);
        const std::size_t n = context.layout->size();
        const std::size_t differential = context.layout->differential_count();
        // On a failed evaluation the output stays as the library passed it.
        context.rhs_values.resize(n);
        // The values go to scratch storage in the context and not straight into the residual.
        // Later calls of the segment reuse that storage without allocating.
        double* f = context.rhs_values.data();
        if (!evaluate_rhs(context, t, N_VGetArrayPointer(y), f)) return;
        // Algebraic rows have no rate term, so their residual vanishes exactly where f does. With
        // one differential and one algebraic state, rates[0] = 3 and f = (2, 0.5), the residual is
        // (3 - 2, 0 - 0.5) = (1, -0.5).
        for (std::size_t i = 0; i < n; ++i) out[i] = (i < differential ? rates[i] : 0.0) - f[i];
    });
}

// dF/dy + c_j dF/dy' = -df/dy + c_j M.
int jacobian_callback(double t, double cj, N_Vector y, N_Vector, N_Vector, SUNMatrix jacobian, void* data,
                      N_Vector, N_Vector, N_Vector) {
    auto& context = *static_cast<CallbackContext*>(data);
    return guarded_callback(context, [&] {
        const double* x = N_VGetArrayPointer(y);
        const std::size_t n = context.layout->size();
        const std::size_t differential = context.layout->differential_count();
        for (std::size_t j = 0; j < n; ++j) {
            // A dense SUNDIALS matrix stores each column contiguously, so a column can be filled
            // through a plain pointer.
            double* column = SUNDenseMatrix_Column(jacobian, static_cast<sunindextype>(j));
            jacobian_column(context, t, x, j, column);
            for (std::size_t i = 0; i < n; ++i) column[i] = -column[i];
            // M has a 1 on the diagonal of each differential row and zeros elsewhere. With a
            // derivative of -4 on the diagonal and cj = 10, a differential state gets 4 + 10 = 14
            // and an algebraic one stays at 4. This has to match the residual above, or the
            // library's Newton iteration converges badly.
            if (j < differential) column[j] += cj;
        }
    });
}

// The first output time handed to a consistency calculation, which scales its
// trial step by the distance: the segment's end, or a horizon of at least one
// time unit when the end is too close.
double consistency_target(double t0, double end) {
    // The gap and the horizon grow with the size of the time, because the spacing of doubles does.
    // At t0 = 200 both are multiplied by 200, and at t0 = 0.5 by 1. An end at or before t0 also
    // leads to the horizon, so the target lies ahead of t0.
    const double scale = std::fmax(1.0, std::fabs(t0));
    if (end > t0 && end - t0 > consistency_min_gap * scale) return end;
    return t0 + consistency_horizon * scale;
}


}  // namespace

DaeSolver::DaeSolver(double rtol, double atol)
    : rtol(rtol), atol(atol), integrator_(std::make_unique<IdaIntegrator>()) {}

// Defaulted here, where IdaIntegrator is a complete type, as the unique_ptr member requires.
DaeSolver::~DaeSolver() = default;

std::expected<void, SimulationError> DaeSolver::solve(Model& model, RunContext& run, double from, double till,
                                                      SolverProgressCallback callback,
                                                      SceneEventSource* source) {
    // The counts cover a whole solve, so they are cleared before the segments and not inside them.
    statistics_ = {};
    return solve_in_segments(model, run, from, till, callback, source,
                             SegmentFields{output_anchor, skip_start_record, ends_at_event}, true,
                             [this, &model, &run](double from, double till, SolverProgressCallback* progress) {
                                 return integrate_segment(model, run, from, till, progress);
                             });
}

// Runs one segment, from evaluating the model at its start to reporting progress at its end.
// Errors return at once from wherever they occur, while a stop asked for by the caller leaves the
// loop and is returned as a success.
Result DaeSolver::integrate_segment(Model& model, RunContext& run, double from, double till,
                                    SolverProgressCallback* callback) {
    auto resolved = resolve_state_layout(model, true);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // The states in the run's arrays, copied to and from the library's
    // vectors in one block each.
    RunBinding binding(model, run);
    if (binding.bind_states(resolved->components.derived_variables, &resolved->implicit_variables)) resolved->arrays = &run.arrays;
    const StateLayout& layout = *resolved;
    const std::size_t n = layout.size();
    const std::size_t differential = layout.differential_count();
    // Without algebraic states an interpolated state needs no correction, and the loop below skips
    // that work.
    const bool algebraic = n > differential;
    OutputRecorder recorder;

    if (n == 0)
        return evaluate_stateless_segment(model, run, layout.components, from, till, callback,
                                          SegmentFields{output_anchor, skip_start_record, ends_at_event});
    // Has to come before the rates are read below, since it computes the derivatives they are
    // copied from.
    if (auto done = evaluate_at(model, run, layout.components, from); !done) return done;
    // The state and a guess of its rate: the derivatives just computed, 0 for
    // the algebraic entries.
    std::vector<double> y0(n), yp0(n, 0.0);
    layout.read(y0.data());
    for (std::size_t i = 0; i < differential; ++i)
        yp0[i] = layout.components.derived_variables[i]->derivative;
    // For texts that already say everything. Failures that need a step's prefix go through
    // library_failure instead.
    const auto lsoda = [](std::string text) {
        return std::unexpected(simulation_error_from_message(std::move(text)));
    };

    ProgressReporter progress(from, till, callback);
    CallbackContext context;
    context.layout = &layout;
    context.run = &run;
    context.kind = BorrowKind::Dae;
    bool stopped = false;
    {
        ModelBorrow borrow(BorrowKind::Dae, model);
        IdaIntegrator& ida = *integrator_;
        if (auto built = ida.build(n, differential, y0.data(), yp0.data()); !built)
            return library_failure(step_text::dae_build, context, built.error());
        // Used for both start and make_consistent, so a failure of either names the time at which
        // the segment begins.
        const std::string consistency_step = fmt::format("DAE BDF consistency at {}: ", format_plain(from));
        if (auto started = ida.start(from, rtol, atol, residual_callback, jacobian_callback, &context);
            !started)
            return library_failure(consistency_step, context, started.error());
        // Placed before the consistency calculation, so that its work falls within the counted
        // span as well.
        CountSegment count(ida, statistics_);
        auto consistent = ida.make_consistent(consistency_target(from, till));
        if (!consistent) return library_failure(consistency_step, context, consistent.error());
        // y0 still holds the values read from the model, so this compares the state before and
        // after the correction.
        if (auto refused = differential_change(y0.data(), *consistent, differential, from,
                                               ConsistencyPoint::SegmentStart))
            return lsoda(std::move(*refused));
        // Taken before the corrected state reaches the model, so a held back evaluation error
        // leaves no recorded start behind.
        if (auto deferred = take_deferred_error(BorrowKind::Dae)) return lsoda(std::move(*deferred));
        // The start is recorded here and not right after the evaluation, because only now do the
        // algebraic states satisfy their equations. With skip_start_record the state still goes
        // into the model and only the recording is left out.
        if (auto done = apply_state(model, run, layout, recorder, from, *consistent, false, !skip_start_record);
            !done)
            return done;

        // The end of a segment that stops at an event is put into the model without being
        // recorded. Other times pass, as do all times when no event ends the segment.
        const auto record_at = [&](double t) {
            return !ends_at_event || std::fabs(t - till) > storage_time_slack;
        };
        if (const auto interval = run.storage_interval) {
            auto times = storage_times(output_anchor, *interval, from, till);
            if (!times) return lsoda(std::move(times.error()));
            if (!times->empty()) {
                // The last storage time is the stop time, so the library does not step beyond the
                // last output wanted.
                const double stop = times->back();
                if (auto set = ida.set_stop_time(stop); !set)
                    return library_failure(step_text::dae_stop_time, context, set.error());
                std::size_t next = 0;
                while (true) {
                    auto step = ida.step(stop);
                    if (!step) return library_failure(step_text::dae_solve, context, step.error());
                    const double t = step->time;
                    // Serves every storage time the step has passed. With times 5, 6 and 7 and a
                    // step from 4.8 to 6.3, the states at 5 and 6 come from this step and 7 stays
                    // for later.
                    while (next < times->size() && (*times)[next] <= t + storage_time_slack) {
                        const double at = (*times)[next++];
                        const double* y = ida.state();
                        if (std::fabs(at - t) > storage_time_slack) {
                            auto interpolated = ida.interpolate(at, 0);
                            if (!interpolated)
                                return library_failure(step_text::dae_interpolation, context,
                                                       interpolated.error());
                            y = *interpolated;
                            if (algebraic) {
                                // The correction needs a rate to start from as well as a state, so
                                // the first derivative is interpolated at the same time.
                                auto rate = ida.interpolate(at, 1);
                                if (!rate)
                                    return library_failure(step_text::dae_interpolation, context,
                                                           rate.error());
                                // Interpolation does not make the algebraic equations hold
                                // exactly, so the algebraic entries are solved again at this time.
                                auto copy =
                                    ida.consistent_copy(at, y, *rate, consistency_target(at, till), rtol,
                                                        atol, residual_callback, jacobian_callback, &context);
                                if (!copy) {
                                    // Tested before any text is made, so that running out of
                                    // memory leaves as std::bad_alloc and not as a simulation
                                    // error.
                                    if (context.out_of_memory) throw std::bad_alloc();
                                    if (copy.error().building)
                                        return library_failure(step_text::dae_build, context,
                                                               copy.error().text);
                                    // An exception caught in a callback says more than the
                                    // library's report that the callback failed, so its text is
                                    // preferred.
                                    const std::string text =
                                        context.exception
                                            ? fmt::format("{}{}", callback_exception_text, *context.exception)
                                            : copy.error().text;
                                    return lsoda(fmt::format("DAE output consistency at {}: {}",
                                                             format_plain(at), text));
                                }
                                // y still points to the interpolated state here. It is moved to
                                // the corrected copy only after the differential entries have been
                                // found unchanged.
                                if (auto refused = differential_change(y, *copy, differential, at,
                                                                       ConsistencyPoint::StorageTime))
                                    return lsoda(std::move(*refused));
                                y = *copy;
                            }
                        }
                        // Asked for each output, including those taken at the step's end, so an
                        // evaluation error stops the run before this point is recorded.
                        if (auto deferred = take_deferred_error(BorrowKind::Dae))
                            return lsoda(std::move(*deferred));
                        if (auto done = apply_state(model, run, layout, recorder, at, y, true, record_at(at));
                            !done)
                            return done;
                    }
                    // The model follows the integrator between storage times too.
                    if (auto done = apply_state(model, run, layout, recorder, t, ida.state(), false, false); !done)
                        return done;
                    if (progress.report(model, run, t)) {
                        stopped = true;
                        break;
                    }
                    // Both tests are needed, because the slack can let the final output be served
                    // by a step that ends slightly short of the stop time.
                    if (step->reached_stop || next == times->size()) break;
                }
            }
        } else if (till > from) {
            if (auto set = ida.set_stop_time(till); !set)
                return library_failure(step_text::dae_stop_time, context, set.error());
            while (true) {
                auto step = ida.step(till);
                if (!step) return library_failure(step_text::dae_solve, context, step.error());
                const double t = step->time;
                // States at the step ends come from the integrator's own solution of the residual,
                // so they are used without a further correction.
                if (auto done = apply_state(model, run, layout, recorder, t, ida.state(), false, record_at(t));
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
    // Errors held back since the last check are collected here, after the borrow has ended and
    // before a stopped run can return as a success.
    if (auto deferred = take_deferred_error(BorrowKind::Dae)) return lsoda(std::move(*deferred));
    if (stopped) return {};
    progress.finish(model, run);
    return {};
}

// Library memory and statistics are not carried over, so the copy builds its own integrator state
// in its first segment. The per-run fields are copied one by one, and a new one must be added to
// this list.
std::unique_ptr<Solver> DaeSolver::fresh_copy() const {
    auto copy = std::make_unique<DaeSolver>(rtol, atol);
    copy->output_anchor = output_anchor;
    copy->skip_start_record = skip_start_record;
    copy->ends_at_event = ends_at_event;
    return copy;
}

}  // namespace arborix::engine::sundials
