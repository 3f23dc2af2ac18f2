/*
 * Wraps CVODE's C interface in an object that owns the library's handles and turns failing flags
 * into texts. The calls go in a fixed order: build copies the initial state into y_, start creates
 * or re-initialises the integrator from it, set_stop_time bounds it, and step then advances y_ in
 * place. Interpolated states go to a second vector, so y_ keeps the state at the step's end.
 * Operations that can fail clear last_message_ first, so a failure text carries only what the
 * library reported during that operation.
 */
#include "core/engine/sundials/cvode_integrator.hpp"

#include <cvode/cvode.h>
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

// A plain cast would wrap a negative count round to a huge one, -1 to 2^64 - 1.
std::uint64_t counter(long value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace

CvodeIntegrator::~CvodeIntegrator() {
    // The vectors, the matrix and the solver were created in the context, so they have to go
    // before it.
    release();
    if (context_ != nullptr) SUNContext_Free(&context_);
}

// Works on a partly built set of handles, since each pointer is tested. The integrator memory goes
// first because it refers to the linear solver and the matrix. Setting the pointers to null and
// the size to 0 makes a second call harmless and the next build allocate again.
void CvodeIntegrator::release() noexcept {
    if (memory_ != nullptr) CVodeFree(&memory_);
    if (linear_solver_ != nullptr) SUNLinSolFree(linear_solver_);
    if (matrix_ != nullptr) SUNMatDestroy(matrix_);
    if (interpolated_ != nullptr) N_VDestroy(interpolated_);
    if (y_ != nullptr) N_VDestroy(y_);
    memory_ = nullptr;
    linear_solver_ = nullptr;
    matrix_ = nullptr;
    interpolated_ = nullptr;
    y_ = nullptr;
    size_ = 0;
}

void CvodeIntegrator::on_error(int code, const char*, const char*, char* message, void* self) {
    // Warnings (positive codes) are dropped; the last error is kept for the failure text.
    if (code >= 0 || message == nullptr) return;
    // The library calls this from C code, which an exception must not cross. If the copy fails,
    // the text is dropped and the flag's name alone describes the failure.
    try {
        static_cast<CvodeIntegrator*>(self)->last_message_ = message;
    } catch (...) {
    }
}

std::string CvodeIntegrator::failure(int flag) const {
    // The library allocates the name with malloc and leaves it to the caller, hence the free
    // deleter.
    std::unique_ptr<char, decltype(&std::free)> name(CVodeGetReturnFlagName(flag), &std::free);
    std::string text = name ? name.get() : std::to_string(flag);
    if (!last_message_.empty()) text += ": " + last_message_;
    return text;
}

// The linear solver interface numbers its flags separately, so the same number has another name
// here than in failure().
std::string CvodeIntegrator::linear_failure(int flag) const {
    std::unique_ptr<char, decltype(&std::free)> name(CVodeGetLinReturnFlagName(flag), &std::free);
    std::string text = name ? name.get() : std::to_string(flag);
    if (!last_message_.empty()) text += ": " + last_message_;
    return text;
}

std::expected<void, std::string> CvodeIntegrator::build(std::size_t n, const double* y0) {
    last_message_.clear();
    if (context_ == nullptr && SUNContext_Create(nullptr, &context_) != 0) {
        context_ = nullptr;
        return std::unexpected(std::string("SUNContext_Create failed"));
    }
    // A new dimension drops the integrator memory along with the vectors, which makes start() take
    // its creation branch. With the same dimension all of it is kept and start() only
    // re-initialises.
    if (n != size_ || y_ == nullptr) {
        release();
        const auto length = static_cast<sunindextype>(n);
        y_ = N_VNew_Serial(length, context_);
        interpolated_ = N_VNew_Serial(length, context_);
        matrix_ = SUNDenseMatrix(length, length, context_);
        if (y_ == nullptr || interpolated_ == nullptr || matrix_ == nullptr) {
            release();
            return std::unexpected(std::string("cannot allocate the problem's vectors and matrix"));
        }
        size_ = n;
    }
    std::copy_n(y0, n, N_VGetArrayPointer(y_));
    return {};
}

std::expected<void, std::string> CvodeIntegrator::start(double t0, double rtol, double atol, CVRhsFn rhs,
                                                        CVLsJacFn jacobian, void* user_data) {
    last_message_.clear();
    // The rhs and jacobian arguments are registered only on creation. A re-initialised integrator
    // goes on with the functions it was created with, so callers must pass the same ones each
    // time.
    if (memory_ == nullptr) {
        // A creation that fails part way leaves nothing behind: the next
        // segment builds everything again.
        const auto created = [&]() -> std::expected<void, std::string> {
            memory_ = CVodeCreate(CV_BDF, context_);
            if (memory_ == nullptr) return std::unexpected(std::string("CVodeCreate failed"));
            // Installed before the other calls, so that their failures already come with a
            // message.
            if (const int flag = CVodeSetErrHandlerFn(memory_, &CvodeIntegrator::on_error, this);
                flag != CV_SUCCESS)
                return std::unexpected(failure(flag));
            if (const int flag = CVodeInit(memory_, rhs, t0, y_); flag != CV_SUCCESS)
                return std::unexpected(failure(flag));
            linear_solver_ = SUNLinSol_Dense(y_, matrix_, context_);
            if (linear_solver_ == nullptr) return std::unexpected(std::string("SUNLinSol_Dense failed"));
            if (const int flag = CVodeSetLinearSolver(memory_, linear_solver_, matrix_); flag != CVLS_SUCCESS)
                return std::unexpected(linear_failure(flag));
            // A null jacobian makes CVODE form the matrix by its own difference quotients.
            if (const int flag = CVodeSetJacFn(memory_, jacobian); flag != CVLS_SUCCESS)
                return std::unexpected(linear_failure(flag));
            return {};
        }();
        if (!created) {
            release();
            return created;
        }
    } else if (const int flag = CVodeReInit(memory_, t0, y_); flag != CV_SUCCESS) {
        return std::unexpected(failure(flag));
    }
    if (const int flag = CVodeSStolerances(memory_, rtol, atol); flag != CV_SUCCESS)
        return std::unexpected(failure(flag));
    // Set on both branches, because the context of the previous segment no longer exists when the
    // next one starts.
    if (const int flag = CVodeSetUserData(memory_, user_data); flag != CV_SUCCESS)
        return std::unexpected(failure(flag));
    time_ = t0;
    return {};
}

std::expected<void, std::string> CvodeIntegrator::set_stop_time(double stop) {
    last_message_.clear();
    if (const int flag = CVodeSetStopTime(memory_, stop); flag != CV_SUCCESS)
        return std::unexpected(failure(flag));
    return {};
}

std::expected<CvodeIntegrator::Step, std::string> CvodeIntegrator::step(double tout) {
    last_message_.clear();
    Step step;
    const int flag = CVode(memory_, tout, y_, &step.time, CV_ONE_STEP);
    // Positive flags, such as the one for reaching the stop time, are not failures.
    if (flag < 0) return std::unexpected(failure(flag));
    // Without this, a caller that loops until the stop time could spin on steps that go nowhere.
    // The negated form also catches a NaN time.
    if (!(step.time > time_))
        return std::unexpected(fmt::format("{}{}", stalled_step_text, utils::format_plain(step.time)));
    time_ = step.time;
    step.reached_stop = flag == CV_TSTOP_RETURN;
    return step;
}

const double* CvodeIntegrator::state() const noexcept { return N_VGetArrayPointer(y_); }

std::expected<const double*, std::string> CvodeIntegrator::interpolate(double t) {
    last_message_.clear();
    // Derivative order 0 asks for the state itself. The library accepts only times within its last
    // step.
    if (const int flag = CVodeGetDky(memory_, t, 0, interpolated_); flag != CV_SUCCESS)
        return std::unexpected(failure(flag));
    return N_VGetArrayPointer(interpolated_);
}

IntegratorStatistics CvodeIntegrator::statistics() const {
    IntegratorStatistics statistics;
    // There is no memory before the first start or after a failed creation, and the counts are
    // then those of a default object.
    if (memory_ == nullptr) return statistics;
    long steps = 0, rhs = 0, jacobians = 0;
    CVodeGetNumSteps(memory_, &steps);
    CVodeGetNumRhsEvals(memory_, &rhs);
    CVodeGetNumJacEvals(memory_, &jacobians);
    statistics.steps = counter(steps);
    statistics.rhs_evaluations = counter(rhs);
    statistics.jacobian_evaluations = counter(jacobians);
    return statistics;
}

}  // namespace arborix::engine::sundials
