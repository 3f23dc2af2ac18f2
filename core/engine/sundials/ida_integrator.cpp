/*
 * Drives SUNDIALS IDA through two memories that share one context, one id vector and one problem
 * size. The calls build on each other: `build` fills the vectors, `start` creates or
 * re-initialises the integrating memory, and `make_consistent`, `set_stop_time`, `step` and
 * `interpolate` then work on it. `consistent_copy` computes in the second memory, with its own
 * vectors. Each of these calls clears the last message first, so a failure text carries only what
 * the library reported during that call.
 */
#include "core/engine/sundials/ida_integrator.hpp"

#include <fmt/core.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/engine/sundials/sundials_limits.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::engine::sundials {

namespace {

// The library counts in signed long; casting -1 directly would give 18446744073709551615, so a
// negative count becomes 0.
std::uint64_t counter(long value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace

IdaIntegrator::~IdaIntegrator() {
    release();
    // The context goes last because the vectors, matrices, solvers and integrator memories were
    // all created from it.
    if (context_ != nullptr) SUNContext_Free(&context_);
}

void IdaIntegrator::release(Memory& memory) noexcept {
    // The integrator goes before the linear solver, matrix and vectors it was set up with.
    if (memory.ida != nullptr) IDAFree(&memory.ida);
    if (memory.linear_solver != nullptr) SUNLinSolFree(memory.linear_solver);
    if (memory.matrix != nullptr) SUNMatDestroy(memory.matrix);
    if (memory.yp != nullptr) N_VDestroy(memory.yp);
    if (memory.y != nullptr) N_VDestroy(memory.y);
    // Null handles make a second release harmless and tell `initialise` to create the integrator
    // anew.
    memory = Memory{};
}

void IdaIntegrator::release() noexcept {
    release(main_);
    release(copy_);
    for (N_Vector* vector : {&id_, &interpolated_, &interpolated_rate_}) {
        if (*vector != nullptr) N_VDestroy(*vector);
        *vector = nullptr;
    }
    size_ = 0;
}

void IdaIntegrator::on_error(int code, const char*, const char*, char* message, void* self) {
    // Warnings (positive codes) are dropped; the last error is kept for the failure text.
    if (code >= 0 || message == nullptr) return;
    // An exception must not unwind through the C library that calls this handler; if the copy
    // fails, the flag name alone still describes the failure.
    try {
        static_cast<IdaIntegrator*>(self)->last_message_ = message;
    } catch (...) {
    }
}

std::string IdaIntegrator::failure(int flag) const {
    // The library allocates the name with malloc and leaves it to the caller, hence the `free`
    // deleter. With flag IDA_CONV_FAIL and a message m the result is "IDA_CONV_FAIL: m".
    std::unique_ptr<char, decltype(&std::free)> name(IDAGetReturnFlagName(flag), &std::free);
    std::string text = name ? name.get() : std::to_string(flag);
    if (!last_message_.empty()) text += ": " + last_message_;
    return text;
}

std::string IdaIntegrator::linear_failure(int flag) const {
    // The linear solver interface numbers its flags separately: -1 is IDALS_MEM_NULL here but
    // IDA_TOO_MUCH_WORK in `failure`, so the two functions are not interchangeable.
    std::unique_ptr<char, decltype(&std::free)> name(IDAGetLinReturnFlagName(flag), &std::free);
    std::string text = name ? name.get() : std::to_string(flag);
    if (!last_message_.empty()) text += ": " + last_message_;
    return text;
}

// On failure, whatever was allocated stays in `memory`; `build` frees it through `release`.
std::expected<void, std::string> IdaIntegrator::allocate(Memory& memory) {
    const auto length = static_cast<sunindextype>(size_);
    memory.y = N_VNew_Serial(length, context_);
    memory.yp = N_VNew_Serial(length, context_);
    memory.matrix = SUNDenseMatrix(length, length, context_);
    if (memory.y == nullptr || memory.yp == nullptr || memory.matrix == nullptr)
        return std::unexpected(std::string("cannot allocate the problem's vectors and matrix"));
    return {};
}

std::expected<void, std::string> IdaIntegrator::build(std::size_t n, std::size_t differential,
                                                      const double* y0, const double* yp0) {
    last_message_.clear();
    // Created once and kept by `release`, so a change of size reuses it.
    if (context_ == nullptr && SUNContext_Create(nullptr, &context_) != 0) {
        context_ = nullptr;
        return std::unexpected(std::string("SUNContext_Create failed"));
    }
    // An unchanged size keeps the vectors and any integrator memory, which `start` then
    // re-initialises. The null test forces allocation after a release, and also for n = 0, which
    // would otherwise match the initial size.
    if (n != size_ || main_.y == nullptr) {
        release();
        size_ = n;
        const auto length = static_cast<sunindextype>(n);
        id_ = N_VNew_Serial(length, context_);
        interpolated_ = N_VNew_Serial(length, context_);
        interpolated_rate_ = N_VNew_Serial(length, context_);
        auto allocated = allocate(main_);
        if (allocated) allocated = allocate(copy_);
        if (!allocated || id_ == nullptr || interpolated_ == nullptr || interpolated_rate_ == nullptr) {
            release();
            return std::unexpected(std::string("cannot allocate the problem's vectors and matrix"));
        }
    }
    double* id = N_VGetArrayPointer(id_);
    // With n = 5 and differential = 3 the ids are 1, 1, 1, 0, 0: the differential entries must
    // come first in the state.
    for (std::size_t i = 0; i < n; ++i) id[i] = i < differential ? 1.0 : 0.0;
    std::copy_n(y0, n, N_VGetArrayPointer(main_.y));
    std::copy_n(yp0, n, N_VGetArrayPointer(main_.yp));
    return {};
}

std::expected<void, std::string> IdaIntegrator::initialise(Memory& memory, double t0, double rtol,
                                                           double atol, IDAResFn residual,
                                                           IDALsJacFn jacobian, void* user_data) {
    if (memory.ida == nullptr) {
        // A creation that fails part way leaves nothing behind: the next
        // segment builds everything again.
        const auto created = [&]() -> std::expected<void, std::string> {
            memory.ida = IDACreate(context_);
            if (memory.ida == nullptr) return std::unexpected(std::string("IDACreate failed"));
            // Installed before the other setup calls so that their messages are captured too.
            // `self` stays valid because the class can be neither copied nor moved.
            if (const int flag = IDASetErrHandlerFn(memory.ida, &IdaIntegrator::on_error, this);
                flag != IDA_SUCCESS)
                return std::unexpected(failure(flag));
            // The residual, like the Jacobian below, is registered only at creation. `IDAReInit`
            // keeps both, so later calls must pass the same callbacks.
            if (const int flag = IDAInit(memory.ida, residual, t0, memory.y, memory.yp); flag != IDA_SUCCESS)
                return std::unexpected(failure(flag));
            memory.linear_solver = SUNLinSol_Dense(memory.y, memory.matrix, context_);
            if (memory.linear_solver == nullptr)
                return std::unexpected(std::string("SUNLinSol_Dense failed"));
            if (const int flag = IDASetLinearSolver(memory.ida, memory.linear_solver, memory.matrix);
                flag != IDALS_SUCCESS)
                return std::unexpected(linear_failure(flag));
            if (const int flag = IDASetJacFn(memory.ida, jacobian); flag != IDALS_SUCCESS)
                return std::unexpected(linear_failure(flag));
            return {};
        }();
        if (!created) {
            release();
            return created;
        }
    } else if (const int flag = IDAReInit(memory.ida, t0, memory.y, memory.yp); flag != IDA_SUCCESS) {
        return std::unexpected(failure(flag));
    }
    // Set on every start, since the tolerances and the user data may differ between runs while the
    // memory is kept.
    if (const int flag = IDASStolerances(memory.ida, rtol, atol); flag != IDA_SUCCESS)
        return std::unexpected(failure(flag));
    // `IDACalcIC` with `IDA_YA_YDP_INIT` needs the ids to tell which entries of y and y' it may
    // change.
    if (const int flag = IDASetId(memory.ida, id_); flag != IDA_SUCCESS)
        return std::unexpected(failure(flag));
    if (const int flag = IDASetUserData(memory.ida, user_data); flag != IDA_SUCCESS)
        return std::unexpected(failure(flag));
    return {};
}

std::expected<void, std::string> IdaIntegrator::start(double t0, double rtol, double atol, IDAResFn residual,
                                                      IDALsJacFn jacobian, void* user_data) {
    last_message_.clear();
    // Gives the first `step` its lower bound.
    time_ = t0;
    return initialise(main_, t0, rtol, atol, residual, jacobian, user_data);
}

std::expected<const double*, std::string> IdaIntegrator::make_consistent(double tout1) {
    last_message_.clear();
    // `tout1` only tells the library the direction and rough scale of time, so it must differ from
    // the start time.
    if (const int flag = IDACalcIC(main_.ida, IDA_YA_YDP_INIT, tout1); flag != IDA_SUCCESS)
        return std::unexpected(failure(flag));
    // The corrected values stay inside the integrator until they are copied out here; the library
    // allows this only before the first step.
    if (const int flag = IDAGetConsistentIC(main_.ida, main_.y, main_.yp); flag != IDA_SUCCESS)
        return std::unexpected(failure(flag));
    return N_VGetArrayPointer(main_.y);
}

std::expected<void, std::string> IdaIntegrator::set_stop_time(double stop) {
    last_message_.clear();
    // Keeps internal steps from passing `stop`. The library drops the stop time once it is
    // reached, so the next segment has to set it again.
    if (const int flag = IDASetStopTime(main_.ida, stop); flag != IDA_SUCCESS)
        return std::unexpected(failure(flag));
    return {};
}

std::expected<IdaIntegrator::Step, std::string> IdaIntegrator::step(double tout) {
    last_message_.clear();
    Step step;
    // In one-step mode the call returns after a single internal step, which may end before or
    // beyond `tout`; only the stop time bounds it.
    const int flag = IDASolve(main_.ida, tout, &step.time, main_.y, main_.yp, IDA_ONE_STEP);
    // Only negative flags are errors; IDA_TSTOP_RETURN is positive and counts as success.
    if (flag < 0) return std::unexpected(failure(flag));
    // Written as a negation so that a NaN time fails as well. After a start at 2.0, a step ending
    // at 2.0 fails, while one ending at 2.001 passes and becomes the next bound.
    if (!(step.time > time_))
        return std::unexpected(fmt::format("{}{}", stalled_step_text, utils::format_plain(step.time)));
    time_ = step.time;
    step.reached_stop = flag == IDA_TSTOP_RETURN;
    return step;
}

// Points into the vector that `step` writes, so the values change with the next step.
const double* IdaIntegrator::state() const noexcept { return N_VGetArrayPointer(main_.y); }

std::expected<const double*, std::string> IdaIntegrator::interpolate(double t, int k) {
    last_message_.clear();
    // Separate buffers let a caller hold the state and its derivative at the same time.
    N_Vector out = k == 0 ? interpolated_ : interpolated_rate_;
    if (const int flag = IDAGetDky(main_.ida, t, k, out); flag != IDA_SUCCESS)
        return std::unexpected(failure(flag));
    return N_VGetArrayPointer(out);
}

std::expected<const double*, IdaIntegrator::ConsistencyFailure> IdaIntegrator::consistent_copy(
    double t0, const double* y, const double* yp, double tout1, double rtol, double atol, IDAResFn residual,
    IDALsJacFn jacobian, void* user_data) {
    last_message_.clear();
    if (copy_.y == nullptr) return std::unexpected(ConsistencyFailure{true, "no problem has been built"});
    // Both inputs must hold `size_` entries; they may be the buffers returned by `interpolate`, as
    // the copy has its own vectors.
    std::copy_n(y, size_, N_VGetArrayPointer(copy_.y));
    std::copy_n(yp, size_, N_VGetArrayPointer(copy_.yp));
    if (auto initialised = initialise(copy_, t0, rtol, atol, residual, jacobian, user_data); !initialised)
        return std::unexpected(ConsistencyFailure{true, std::move(initialised.error())});
    // Drops anything reported during setup so that it is not attached to a consistency failure.
    last_message_.clear();
    if (const int flag = IDACalcIC(copy_.ida, IDA_YA_YDP_INIT, tout1); flag != IDA_SUCCESS)
        return std::unexpected(ConsistencyFailure{false, failure(flag)});
    if (const int flag = IDAGetConsistentIC(copy_.ida, copy_.y, copy_.yp); flag != IDA_SUCCESS)
        return std::unexpected(ConsistencyFailure{false, failure(flag)});
    return N_VGetArrayPointer(copy_.y);
}

IntegratorStatistics IdaIntegrator::statistics() const {
    IntegratorStatistics statistics;
    // Past this test the linear solver is attached too, since a creation that fails part way is
    // released; the Jacobian counter depends on it.
    if (main_.ida == nullptr) return statistics;
    long steps = 0, residuals = 0, jacobians = 0;
    IDAGetNumSteps(main_.ida, &steps);
    IDAGetNumResEvals(main_.ida, &residuals);
    IDAGetNumJacEvals(main_.ida, &jacobians);
    statistics.steps = counter(steps);
    statistics.rhs_evaluations = counter(residuals);
    statistics.jacobian_evaluations = counter(jacobians);
    return statistics;
}

}  // namespace arborix::engine::sundials
