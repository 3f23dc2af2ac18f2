// The design points of an analysis spread over workers.
//
// A Morris screening, an extended FAST curve or an uncertainty analysis is a
// list of independent model runs that differ only in their source values.
// `DesignPointRunner` evaluates such a list on the workers of an executor that
// the caller supplies (core starts no threads): each worker runs its points on
// a simulation of its own, a run copy of the analysis's model
// (`engine::Simulation::run_copy`) that shares the parsed blocks read only, and
// the answers are handed to the analysis one at a time in point order. So
// samples, results, progress reports and stops are exactly those of the
// points run one after another: a point's answer is placed by its index,
// never by when it arrived, and progress counts only handed-over points.
//
// The points run one after another on the analysis's own simulation, as
// before, when there is no executor or it has one worker, when the model's
// equations draw random numbers (their draws come from the calling thread's
// generator, interleaved with the analysis's own sampling, which the order of
// a serial run fixes), or when the simulation cannot be copied (a solver
// without copies, light that comes from a scene event source kept across
// runs, blocks that name a component the model lacks).
//
// Stops: a point that has not started when a stop was asked for is skipped;
// the hand-over ends at the first skipped point, or after the point whose run
// saw the stop (the analysis decides whether that one counts), so no answer of
// a point after it reaches the analysis.
//
// Threads: in parallel the hand-over runs on whichever worker finds the next
// point's answer ready, never two at once, and while other points evaluate;
// each hand-over happens after the one before it (the runner's lock orders
// them), so an analysis's state needs no lock of its own as long as what the
// hand-over writes is not what an evaluation reads.
//
// Memory: one simulation per worker, made at the first parallel evaluation
// (by the worker itself) and kept for the runner's life; the answers of at most
// `window_points_per_worker` points per worker at a time. Cost: two short
// lock holds per point; no worker waits for the others except when the point
// to hand over next is still running with the window full, and at the end of
// a round (`round_points_per_worker`), for the last point of the round.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/sensitivity_common.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/model.hpp"
#include "core/utils/error.hpp"
#include "core/utils/parallel_executor.hpp"

namespace arborix::sensitivity {

// Whether the model's equations may draw random numbers: a call of poisson,
// uniform, normal or triangular in its blocks or its expanded text (letter
// case ignored, so a mention in a comment counts too: such a model merely
// runs its points one after another).
bool model_draws_random_numbers(const model::Model& model);

// How far the workers may run ahead of the hand-over, in points per worker:
// the answers of at most this many points per worker are held at a time.
inline constexpr std::size_t window_points_per_worker = 4;

// How many points per worker one call of the executor takes at most: between
// such rounds the pool serves the other analyses waiting for it, so two
// analyses started at once both go on.
inline constexpr std::size_t round_points_per_worker = 64;

class DesignPointRunner {
  public:
    // `simulation` is the analysis's own and must outlive the runner; a null
    // executor runs every point on the caller's thread.
    DesignPointRunner(engine::Simulation& simulation, utils::ParallelExecutor* executor)
        : simulation_(simulation), executor_(executor) {}

    // Evaluates the points [0, count) and hands their answers over in index
    // order. `evaluate(simulation, index, stopped)` runs one point on the
    // simulation given (the analysis's own, or a worker's copy) and answers a
    // T or a failure; it sets `stopped` when its run saw the stop (it passes
    // the flag to `AnalysisRun::run_model`). It may run on any worker thread,
    // several at once, so it may change only that simulation and its own
    // answer. `commit(index, value, stopped)` runs once per handed-over point,
    // in index order and one call at a time (on the caller's thread when
    // serial, on a worker's when parallel, while later points evaluate), and
    // answers whether to go on (or a failure, which ends the evaluation and is
    // answered). A failed evaluation ends the hand-over at its index with its
    // failure.
    template <class T, class Evaluate, class Commit>
    std::expected<void, utils::AnyError> run(std::size_t count, const AnalysisRun& analysis_run,
                                             Evaluate&& evaluate, Commit&& commit);

    // Whether the points run on the workers' copies (decided at the first call
    // of this or of `run`, from the simulation as it then stands). An analysis
    // that draws its own random numbers between points may draw ahead only
    // when this holds: a serial run keeps the order of the draws.
    bool parallel() {
        if (mode_ == Mode::Unknown) choose_mode();
        return mode_ == Mode::Parallel;
    }

  private:
    enum class Mode { Unknown, Serial, Parallel };
    // Decides the mode once, making the first worker's simulation when
    // parallel (the others make their own).
    void choose_mode();

    engine::Simulation& simulation_;
    utils::ParallelExecutor* executor_;
    // The workers' simulations: the first made when the mode is chosen, the
    // others by their workers at their first point.
    std::vector<std::optional<engine::Simulation>> workers_;
    Mode mode_ = Mode::Unknown;
};

template <class T, class Evaluate, class Commit>
std::expected<void, utils::AnyError> DesignPointRunner::run(std::size_t count,
                                                            const AnalysisRun& analysis_run,
                                                            Evaluate&& evaluate, Commit&& commit) {
    if (count == 0) return {};
    if (mode_ == Mode::Unknown) choose_mode();
    if (mode_ == Mode::Serial) {
        for (std::size_t index = 0; index < count; ++index) {
            bool stopped = false;
            std::expected<T, utils::AnyError> value = evaluate(simulation_, index, stopped);
            if (!value) return std::unexpected(std::move(value.error()));
            auto go_on = commit(index, std::move(*value), stopped);
            if (!go_on) return std::unexpected(std::move(go_on.error()));
            if (!*go_on) return {};
        }
        return {};
    }

    // Parallel: every worker takes the next point not yet taken, within a
    // window of points ahead of the first one not handed over, and evaluates
    // it into that point's slot. The worker that fills the slot of the next
    // point to hand over hands it over, then the next ones while they are
    // filled, outside the lock so that the others go on taking points. Only
    // one worker hands over at a time: while it does, `next_handed` stays at
    // a slot already filled, so no other worker fills the slot it names.
    // Within a round no worker waits for the others except when the window
    // is full, which happens when the point to hand over next is still
    // running.
    struct Slot {
        std::optional<std::expected<T, utils::AnyError>> answer;  // empty: skipped
        bool stopped = false;
        bool filled = false;  // under the lock
    };
    const std::size_t window = workers_.size() * window_points_per_worker;
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable room;  // the window moved, or the hand-over ended
    std::size_t next_point = 0;    // under the lock: the first point not taken
    std::size_t next_handed = 0;   // under the lock: the first point not handed over
    bool ended = false;            // under the lock: hand no further point over
    std::expected<void, utils::AnyError> outcome;
    std::exception_ptr thrown;

    // Hands over the filled slots from `next_handed` on; called with the lock
    // held by the worker that filled the slot of `next_handed`.
    const auto hand_over = [&](std::unique_lock<std::mutex>& lock) {
        while (!ended && next_handed < count && slots[next_handed % window].filled) {
            Slot& slot = slots[next_handed % window];
            const std::size_t index = next_handed;
            lock.unlock();
            bool go_on = false;
            std::exception_ptr failure;
            try {
                if (!slot.answer) {
                    // Skipped after a stop: the hand-over ends here.
                } else if (!*slot.answer) {
                    outcome = std::unexpected(std::move(slot.answer->error()));
                } else if (auto committed = commit(index, std::move(**slot.answer), slot.stopped);
                           !committed) {
                    outcome = std::unexpected(std::move(committed.error()));
                } else {
                    go_on = *committed;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            slot.answer.reset();
            slot.stopped = false;
            lock.lock();
            if (failure && !thrown) thrown = failure;
            slot.filled = false;
            ++next_handed;
            if (!go_on) ended = true;
            room.notify_all();
        }
    };

    // A round ends when its last point is taken; once its workers have left,
    // every point taken was handed over, since a worker leaves only after
    // filling its slot, and the one that fills the slot of `next_handed` hands
    // over all that is filled.
    std::size_t round_end = 0;  // under the lock
    const auto round = [&](std::size_t, std::size_t worker) {
        // Each worker makes its own copy, at once with the others and in
        // memory of its own thread; a worker without one takes no point.
        if (!workers_[worker]) workers_[worker] = simulation_.run_copy();
        if (!workers_[worker]) return;
        std::unique_lock lock(mutex);
        for (;;) {
            room.wait(lock,
                      [&] { return ended || next_point == round_end || next_point < next_handed + window; });
            if (ended || next_point == round_end) return;
            const std::size_t index = next_point++;
            Slot& slot = slots[index % window];
            lock.unlock();
            try {
                if (!analysis_run.stop_requested())
                    slot.answer.emplace(evaluate(*workers_[worker], index, slot.stopped));
            } catch (...) {
                lock.lock();
                if (!thrown) thrown = std::current_exception();
                ended = true;
                room.notify_all();
                return;
            }
            lock.lock();
            slot.filled = true;
            if (index == next_handed) hand_over(lock);
        }
    };
    for (;;) {
        std::size_t round_start = 0;
        {
            std::lock_guard lock(mutex);
            if (ended || next_point == count) break;
            round_start = next_point;
            round_end = std::min(count, next_point + workers_.size() * round_points_per_worker);
        }
        executor_->run(workers_.size(), round);
        std::lock_guard lock(mutex);
        if (!ended && next_point == round_start) {
            // No worker could copy the simulation (a copy of one that was
            // copied before; not expected).
            outcome = std::unexpected(
                utils::AnyError("The analysis's simulation could not be copied for its workers."));
            break;
        }
    }
    if (thrown) std::rethrow_exception(thrown);
    return outcome;
}

}  // namespace arborix::sensitivity
