// The state vector of the BDF and DAE solvers and what the library callbacks
// do with the model: one entry per derived variable (its value; the
// right-hand side is its derivative), then, for the DAE solver, one per
// implicit variable (its value; the right-hand side is its residual), each
// group in component order.
//
// Used on the run's thread only. Callbacks never let an exception reach the
// library: `guarded_callback` turns one into a failure status and keeps its
// text (the first) for the failure the library then reports. Model evaluation
// failures inside callbacks are deferred (model_borrow.hpp). No allocation
// per evaluation.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model_runtime.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/simulation_error.hpp"
#include "core/engine/sundials/model_borrow.hpp"
#include "core/model/model.hpp"

namespace arborix::engine::sundials {

struct StateLayout {
    RunComponents components;
    // Empty for the BDF solver.
    std::vector<model::ImplicitVariable*> implicit_variables;
    // The run's arrays when the states are bound to them (run_binding.hpp):
    // the state is then `values[0, size())`, the right-hand side the
    // derivatives followed by the residuals. Null: through the components.
    RunArrays* arrays = nullptr;

    std::size_t differential_count() const noexcept { return components.derived_variables.size(); }
    std::size_t size() const noexcept { return differential_count() + implicit_variables.size(); }

    // The current values, in state order.
    void read(double* y) const noexcept;
    // The time axis to t and the values to y.
    void write(double t, const double* y) const noexcept;
};

// The layout of the model's current components; `NoIndependentVariable` when
// it has no time axis. Implicit variables only `with_implicit`.
std::expected<StateLayout, SimulationError> resolve_state_layout(model::Model& model, bool with_implicit);

// Writes the state at t into the model and evaluates it (pending geometry
// dropped); an evaluation failure is an `LSODAError` with its text. With
// `record`, records the outputs, first making t the next output time when
// `mark_output_time`.
std::expected<void, SimulationError> apply_state(model::Model& model, RunContext& run, const StateLayout& layout,
                                                 OutputRecorder& recorder, double t, const double* y,
                                                 bool mark_output_time, bool record);

// What the callbacks of one segment share, handed to the library as its user data.
struct CallbackContext {
    const StateLayout* layout = nullptr;
    // The run context of the lent model's run.
    RunContext* run = nullptr;
    BorrowKind kind = BorrowKind::Bdf;
    // The first exception a callback caught; the library call it broke fails.
    std::optional<std::string> exception;
    // A callback ran out of memory (std::bad_alloc): the failure is thrown
    // again once the library has returned (`library_failure`).
    bool out_of_memory = false;
    // Work space: a right-hand side, and for the Jacobian the base
    // right-hand side and the shifted state.
    std::vector<double> rhs_values, base_rhs, shifted_state;
};

// The right-hand side at (t, y) through the lent model: derivatives, then
// residuals, into f on success (true); the error deferred and f untouched
// otherwise (false).
bool evaluate_rhs(const CallbackContext& context, double t, const double* y, double* f);

// Column j of the Jacobian of the right-hand side (the DAE solver's) by the
// forward-difference action with the fixed increment: f0 = rhs(x) into a zeroed vector, x + eps
// e_j, rhs of that into `column`, then (column - f0) / eps. Two evaluations.
void jacobian_column(CallbackContext& context, double t, const double* x, std::size_t j, double* column);

// A failed library call as an `LSODAError`: the library's name, the step's
// fixed text, then the library's text, or the text of the exception a
// callback caught during the call.
// A callback that ran out of memory throws std::bad_alloc here instead, out
// of the library's frames, so that the run ends as out of memory.
std::unexpected<SimulationError> library_failure(std::string_view step, const CallbackContext& context,
                                                 const std::string& text);

// Runs a callback body; an exception becomes status -1 (unrecoverable) and
// its text the context's `exception` (the first is kept).
template <class Body>
int guarded_callback(CallbackContext& context, Body&& body) noexcept {
    try {
        static_cast<Body&&>(body)();
        return 0;
    } catch (const std::bad_alloc&) {
        context.out_of_memory = true;
    } catch (const std::exception& error) {
        try {
            if (!context.exception) context.exception = error.what();
        } catch (...) {
        }
    } catch (...) {
        try {
            if (!context.exception) context.exception = "unknown exception";
        } catch (...) {
        }
    }
    return -1;
}

}  // namespace arborix::engine::sundials
