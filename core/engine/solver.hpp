// What every solver shares with its callers beyond the run contract
// (run_contract.hpp: the solver interface, the progress reports and the
// output samples a report carries): the progress bookkeeping, the samples
// recorded since the last report and the evaluation of the model at a time.
//
// Progress contract: a report at time t carries the whole percent of
// (t - from) / (till - from), made only when it exceeds the last one reported
// by the same `solve` and is below 100 (so 1..99, each at most once); a
// callback that answers true stops the run at once, as a success without a
// final report; a run that reaches its end makes one final report of 100,
// whose answer is ignored. Two reports come out of turn, each at most once
// per `solve` and carrying the percent last reported (0 before any): one at
// the first step after the run context's `report_request` is set, and, with
// a `progress_clock`, one when a run that has reported nothing yet is
// `first_report_after` past its first step. Each report carries the samples
// recorded since the previous report of the same `solve`, unless the run
// context's `report_output_samples` is off.
//
// Solvers are owned by a `Simulation` and run on its thread; they keep only
// work space between runs. Failures are `SimulationError`s.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/light_result.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/engine/run_contract.hpp"
#include "core/engine/scene_event_source.hpp"
#include "core/engine/simulation_error.hpp"
#include "core/model/model.hpp"

namespace arborix::engine {

// Series name -> samples already reported; one per `solve` (or segment).
using SentCounts = std::map<std::string, std::size_t, std::less<>>;

// The samples recorded since the counts were last advanced: stored components
// in storage order (a name that names no component is skipped), then stored
// derivatives as "deriv(x)" in registration order. Advances the counts.
std::vector<OutputSeriesUpdate> collect_output_series_updates(const model::Model& model, const RunContext& run,
                                                              SentCounts& sent_counts);

// The whole percent of (t - from) / (till - from), truncated toward zero,
// saturated to 32 bits (NaN gives 0) and clamped to 0..100. Inline: asked at
// every step.
inline std::int32_t progress_percent(double from, double till, double t) {
    const double share = std::trunc((t - from) / (till - from) * 100.0);
    if (std::isnan(share)) return 0;
    return static_cast<std::int32_t>(std::clamp(share, 0.0, 100.0));
}

// The progress bookkeeping of one `solve` (or of one segment of it).
class ProgressReporter {
  public:
    ProgressReporter(double from, double till, SolverProgressCallback* callback)
        : from_(from), till_(till), callback_(callback) {}

    // Reports time t when the contract says so; true when the callback asks to
    // stop. Inline up to the report itself: a solver asks at every step, and
    // most steps report nothing.
    bool report(const model::Model& model, const RunContext& run, double t) {
        if (from_ == till_) return false;
        const std::int32_t percent = progress_percent(from_, till_, t);
        if (percent >= 100 || percent <= last_percent_) {
            if (callback_ == nullptr || !*callback_) return false;
            return report_out_of_turn(model, run);
        }
        last_percent_ = percent;
        return send(model, run, percent);
    }
    // The final report of 100 % (its answer is ignored).
    void finish(const model::Model& model, const RunContext& run);

    SentCounts& sent_counts() noexcept { return sent_counts_; }
    // How many reports reached the callback so far.
    std::uint64_t calls() const noexcept { return calls_; }

  private:
    bool send(const model::Model& model, const RunContext& run, std::int32_t percent);
    // A report of the last percent when one is due out of turn.
    bool report_out_of_turn(const model::Model& model, const RunContext& run);
    // Whether a report out of turn is due at this step.
    bool out_of_turn(const RunContext& run);
    bool first_report_due(const RunContext& run);

    double from_;
    double till_;
    SolverProgressCallback* callback_;
    std::int32_t last_percent_ = 0;
    std::uint64_t calls_ = 0;
    SentCounts sent_counts_;
    bool reported_ = false;
    bool request_answered_ = false;
    // The first report's clock: read at the first step, then every
    // `clock_spacing_` steps, a count doubled while readings come less than
    // progress_clock_spacing apart.
    std::optional<std::chrono::nanoseconds> first_step_;
    std::chrono::nanoseconds last_reading_{};
    std::uint64_t clock_spacing_ = 1;
    std::uint64_t steps_to_reading_ = 1;
};

// What a solver resolves at the start of `solve`: the components, or
// `NoIndependentVariable` when the model has no time axis.
std::expected<RunComponents, SimulationError> solver_components(model::Model& model);
// The same from the run context's kept components (`run_components`).
std::expected<std::shared_ptr<const RunComponents>, SimulationError> solver_components(model::Model& model,
                                                                                       RunContext& run);

// The model evaluated at the time the time axis holds: one `compute`, every
// pending geometry write dropped. An evaluation failure is an `LSODAError`
// with its message.
std::expected<void, SimulationError> evaluate_now(model::Model& model, RunContext& run,
                                                  const RunComponents& components);

// Evaluates the model at time x: the time axis set to x, then `evaluate_now`,
// or the same evaluation straight through the model's machine code when that
// is all it is (`compute_directly`). Inline: it is the solvers' innermost call.
[[gnu::always_inline]] inline std::expected<void, SimulationError> evaluate_at(
    model::Model& model, RunContext& run, const RunComponents& components, double x) {
    components.time_axis()->set_value(x);
    if (compute_directly(model, run, components)) return {};
    return evaluate_now(model, run, components);
}

// The evaluations of one solve: `evaluate_at`, knowing what the evaluations
// before it found. Once an evaluation went straight through the model's
// machine code (`compute_directly`), the next ones skip its checks, while the
// model's program, the registry's address revision and the frame's binding
// stay as they were and no report reached a progress callback that may
// change the model since (`RunContext::progress_keeps_model`); they
// also skip reading the parameters and constants that the program never
// writes (`EvaluationFrame::run_machine_code_again`). What else a solve runs
// between two evaluations leaves all of that as it is: its own arithmetic on
// the states, and recordings (the only change a recording makes that an
// evaluation sees, a name registered for inspection, adds a component: a new
// revision). The model's blocks and the run's settings stay as they are for
// the whole solve. With scene events every evaluation is `evaluate_at`: an
// event may change anything.
//
// Belongs to one solve on its thread; keeps references to what it is given.
class SolveEvaluations {
  public:
    SolveEvaluations(model::Model& model, RunContext& run, const RunComponents& components,
                     const SceneEventSource* source, const ProgressReporter& progress)
        : model_(model), run_(run), components_(components), source_(source), progress_(progress) {}

    // Evaluates the model at time x, as `evaluate_at` does.
    [[gnu::always_inline]] std::expected<void, SimulationError> at(double x) {
        if (direct_at(x)) return {};
        return checked_at();
    }
    // `at` split for the innermost loops, where a result made and destroyed at
    // every evaluation costs a call: sets the time to x and, when the checks
    // pass, evaluates straight through the machine code and answers true;
    // otherwise answers false, and `checked_at` evaluates.
    [[gnu::always_inline]] bool direct_at(double x) {
        components_.time_axis()->set_value(x);
        if (direct_ && model_.compute_program.get() == program_ &&
            model_.registry().address_revision() == revision_ && run_.compute_frame.binding() == binding_ &&
            (run_.progress_keeps_model || progress_.calls() == calls_)) {
            begin_direct_compute(run_, components_, x);
            run_.compute_frame.run_machine_code_again();
            return true;
        }
        return false;
    }
    // An evaluation at the time the time axis holds that checks what
    // `compute_directly` checks.
    std::expected<void, SimulationError> checked_at();
    // The evaluation at x that follows one that went straight through the
    // machine code when only the solve's own arithmetic on the states ran
    // since (no recording, no report, no event): what that one checked still
    // holds, so this one checks nothing. True when it evaluated; false, having
    // done nothing, when the last evaluation did not go straight through (then
    // `at`).
    [[gnu::always_inline]] bool again_at(double x) {
        if (!direct_) return false;
        components_.time_axis()->set_value(x);
        begin_direct_compute(run_, components_, x);
        run_.compute_frame.run_machine_code_again();
        return true;
    }

  private:
    model::Model& model_;
    RunContext& run_;
    const RunComponents& components_;
    const SceneEventSource* source_;
    const ProgressReporter& progress_;
    // What the last evaluation that went straight through the machine code saw.
    bool direct_ = false;
    const model::EvaluationProgram* program_ = nullptr;
    std::uint64_t revision_ = 0;
    std::uint64_t binding_ = 0;
    std::uint64_t calls_ = 0;
};

// Where a run from `from` to `till` (from < till) in steps of at most `h`
// would stop moving, if it would: the spacing of doubles grows with the
// magnitude, so a step that does not move the time at the widest spaced
// point the run must pass (from, or the last double below till) stops the run
// there. Answers from or till, or none for a step that always moves the time.
std::optional<double> stall_time(double from, double till, double h) noexcept;

// The `LSODAError` "{what} {h} is too small to advance the time axis at {t}."
// (numbers in plain form), for what = "Step size" or "Maximum step size".
SimulationError too_small_to_advance(std::string_view what, double h, double t);

}  // namespace arborix::engine
