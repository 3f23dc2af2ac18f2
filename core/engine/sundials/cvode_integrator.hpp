// CVODE with the BDF method and a dense matrix and linear solver, kept alive
// across segments and runs: the memory is created for a state dimension once
// and re-initialised (`CVodeReInit`) for each segment of that dimension.
//
// Owned by one `BdfSolver`; used by one thread at a time. Every failing
// library call answers the library's text: its return flag's name, then the
// message it reported ("CV_TOO_CLOSE: tout too close to t0 to start
// integration."). The library prints nothing. Cost: the memory of a dense
// n x n matrix and a dozen state vectors.
#pragma once

#include <cvode/cvode.h>
#include <cvode/cvode_ls.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

#include <cstddef>
#include <expected>
#include <string>

#include "core/engine/sundials/integrator_statistics.hpp"

namespace arborix::engine::sundials {

class CvodeIntegrator {
  public:
    CvodeIntegrator() = default;
    ~CvodeIntegrator();
    CvodeIntegrator(const CvodeIntegrator&) = delete;
    CvodeIntegrator& operator=(const CvodeIntegrator&) = delete;

    // The problem: n states (vectors made or kept), y0 copied in.
    std::expected<void, std::string> build(std::size_t n, const double* y0);
    // The BDF integrator at t0 on the built problem, with the tolerances, the
    // callbacks and their user data; the counters start again from 0.
    std::expected<void, std::string> start(double t0, double rtol, double atol, CVRhsFn rhs,
                                           CVLsJacFn jacobian, void* user_data);
    std::expected<void, std::string> set_stop_time(double stop);

    struct Step {
        double time = 0.0;
        bool reached_stop = false;  // the step ended at the stop time, exactly
    };
    // One internal step towards `tout` (the stop time). A step that ends
    // where the previous one ended fails (`stalled_step_text`).
    std::expected<Step, std::string> step(double tout);
    // The state after the last step (at its time).
    const double* state() const noexcept;
    // The state at t inside the last step, valid until the next call.
    std::expected<const double*, std::string> interpolate(double t);

    // The counters since the last `start`.
    IntegratorStatistics statistics() const;

  private:
    void release() noexcept;
    std::string failure(int flag) const;
    std::string linear_failure(int flag) const;
    static void on_error(int code, const char* module, const char* function, char* message, void* self);

    SUNContext context_ = nullptr;
    N_Vector y_ = nullptr;
    N_Vector interpolated_ = nullptr;
    SUNMatrix matrix_ = nullptr;
    SUNLinearSolver linear_solver_ = nullptr;
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    std::string last_message_;
    // Where the last step (or the start) left the integration.
    double time_ = 0.0;
};

}  // namespace arborix::engine::sundials
