// The evaluation stream of a window calibration run: the evaluations of the
// run collected and handed over in batches, each batch appended to the
// window's evaluation list in the CalibrationManager and sent to the window
// as one "calibration-evaluations" event together with the latest timeline
// series of the objective variables. It also owns the rate check that
// decides how often the objective gathers those series, which are costly.
//
// Batches: an event carries at most 500 entries; outside the forced flushes
// (window start, window end, end of run) an event leaves when 500 entries are
// pending or when a push comes at least 50 ms after the last flush. Series:
// should_emit answers true at most once per 100 ms besides forced answers,
// and only the latest pending series is sent.
//
// Ownership: a shared handle on one record behind one lock; the run thread,
// the callbacks and the objective's emit check hold copies. Threads: every
// holder calls it on the run thread; the lock makes the shared record safe.
// A flush runs under the stream's lock and takes the manager's window-states
// lock inside it (stream first, then manager; never the other order).
// Cost: one entry built per push; the series copied only when included.
// Failure: a poisoned stream lock silently disables the stream; a batch the
// manager refuses prints "Failed to store calibration evaluations: {}" and is
// still sent; an event the port cannot deliver is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/analysis/calibration_objective.hpp"
#include "core/analysis/moving_window_calibration.hpp"
#include "service/command/command_form.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/analysis_payloads.hpp"

namespace arborix::runs {

// The monotonic clock of a stream; tests hand in a clock of their own.
using StreamClock = std::function<std::chrono::steady_clock::time_point()>;
StreamClock steady_stream_clock();

// One CalibrationComponentState per objective-variable record, in order:
// last and best observation times, the simulated values at them, and the
// complete stored series of the last and the best run.
std::vector<workspace::CalibrationComponentState> window_component_states(
    std::span<const analysis::CalibrationObjectiveVariable> records);
// The same for the series of an evaluation report.
std::vector<workspace::CalibrationComponentState> report_component_states(
    std::span<const analysis::ObjectiveVariableSeries> series);

class CalibrationEvaluationStream {
  public:
    // `port` may be null (events dropped). The creation instant counts as
    // the last flush.
    CalibrationEvaluationStream(std::shared_ptr<command::WindowEventPort> port, std::string window_label,
                                CalibrationManager manager, StreamClock clock = steady_stream_clock(),
                                ConsoleSink console = print_stdout_line);

    // Called after every evaluation with the best pair already updated.
    void push_evaluation(const analysis::CalibrationEvaluationReport& update, std::uint64_t best_number,
                         double best_objective) const;
    // Flushes, then sets the current window number (counted from 1).
    void start_window(std::uint64_t window_number) const;
    // Replaces the pending series by the finished window's series.
    void set_window_series(std::uint64_t window_number, const analysis::CalibrationWindow& window) const;
    // Sends what is pending (a pending series alone is enough).
    void finish() const;
    // True (and the instant recorded) when forced, at the first call, or 100
    // ms or more after the last true answer; a recorded instant later than
    // now counts as no time passed.
    bool should_emit(bool force) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The emit check of the calibration objective: should_emit bound to the stream.
std::shared_ptr<analysis::SeriesPredicate> stream_emit_check(const CalibrationEvaluationStream& stream);

}  // namespace arborix::runs
