// IDA with the BDF method and a dense matrix and linear solver on the residual
// F(t, y, y') = M y' - f(t, y), M diagonal with 1 on the differential rows and
// 0 on the algebraic ones (the id vector). Two integrator memories are kept
// alive across segments and runs: the one that integrates, re-initialised
// (`IDAReInit`) for each segment, and one that only computes consistent
// initial conditions at an interpolated state, so that this never disturbs
// the integration in progress. Consistent initial conditions solve the
// algebraic rows for y and the differential rows for y' (`IDA_YA_YDP_INIT`),
// leaving the differential values as given.
//
// Owned by one `DaeSolver`; used by one thread at a time. Every failing
// library call answers the library's text: its return flag's name, then the
// message it reported. The library prints nothing. Cost: two dense n x n
// matrices and two sets of state vectors.
#pragma once

#include <ida/ida.h>
#include <ida/ida_ls.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

#include <cstddef>
#include <expected>
#include <string>

#include "core/engine/sundials/integrator_statistics.hpp"

namespace arborix::engine::sundials {

class IdaIntegrator {
  public:
    IdaIntegrator() = default;
    ~IdaIntegrator();
    IdaIntegrator(const IdaIntegrator&) = delete;
    IdaIntegrator& operator=(const IdaIntegrator&) = delete;

    // The problem: n states of which the first `differential` are
    // differential (memories made or kept), y0 and the guess y'0 copied in.
    std::expected<void, std::string> build(std::size_t n, std::size_t differential, const double* y0,
                                           const double* yp0);
    // The integrator at t0 on the built problem with the tolerances, the
    // callbacks and their user data; the counters start again from 0.
    std::expected<void, std::string> start(double t0, double rtol, double atol, IDAResFn residual,
                                           IDALsJacFn jacobian, void* user_data);
    // Makes the state at t0 consistent, looking ahead to `tout1`; answers the
    // consistent y.
    std::expected<const double*, std::string> make_consistent(double tout1);

    std::expected<void, std::string> set_stop_time(double stop);
    struct Step {
        double time = 0.0;
        bool reached_stop = false;  // the step ended at the stop time, exactly
    };
    // One internal step towards `tout` (the stop time). A step that ends
    // where the previous one ended fails (`stalled_step_text`).
    std::expected<Step, std::string> step(double tout);
    const double* state() const noexcept;
    // The k-th derivative (0 or 1) of the state at t inside the last step,
    // valid until the next call with the same k.
    std::expected<const double*, std::string> interpolate(double t, int k);

    // The second memory: a problem at t0 with state y and guess y' (its build
    // step), then its consistent y (its consistency step). The integration
    // in progress is left as it was.
    struct ConsistencyFailure {
        bool building = false;  // the problem could not be built; otherwise its consistency failed
        std::string text;
    };
    std::expected<const double*, ConsistencyFailure> consistent_copy(double t0, const double* y,
                                                                     const double* yp, double tout1,
                                                                     double rtol, double atol,
                                                                     IDAResFn residual, IDALsJacFn jacobian,
                                                                     void* user_data);

    // The counters of the integrating memory since the last `start`.
    IntegratorStatistics statistics() const;

  private:
    // One integrator memory with its vectors, matrix and linear solver.
    struct Memory {
        N_Vector y = nullptr;
        N_Vector yp = nullptr;
        SUNMatrix matrix = nullptr;
        SUNLinearSolver linear_solver = nullptr;
        void* ida = nullptr;
    };

    void release() noexcept;
    void release(Memory& memory) noexcept;
    std::expected<void, std::string> allocate(Memory& memory);
    std::expected<void, std::string> initialise(Memory& memory, double t0, double rtol, double atol,
                                                IDAResFn residual, IDALsJacFn jacobian, void* user_data);
    std::string failure(int flag) const;
    std::string linear_failure(int flag) const;
    static void on_error(int code, const char* module, const char* function, char* message, void* self);

    SUNContext context_ = nullptr;
    Memory main_;
    Memory copy_;
    N_Vector id_ = nullptr;
    N_Vector interpolated_ = nullptr;
    N_Vector interpolated_rate_ = nullptr;
    std::size_t size_ = 0;
    std::string last_message_;
    // Where the last step (or the start) left the integration.
    double time_ = 0.0;
};

}  // namespace arborix::engine::sundials
