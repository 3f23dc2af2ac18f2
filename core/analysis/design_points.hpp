// The design points of an analysis spread over workers.
//
// A Morris screening, an extended FAST curve or an uncertainty analysis is a
// list of independent model runs that differ only in their source values.
// `DesignPointRunner` evaluates such a list on the workers of an executor that
// the caller supplies (core starts no threads): each worker runs its points on
// a simulation of its own, a run copy of the analysis's model
// (`engine::Simulation::run_copy`) that shares the parsed blocks read only, and
// the answers are handed to the analysis on the caller's thread in point
// order. So samples, results, progress reports and stops are exactly those of
// the points run one after another: a point's answer is placed by its index,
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
// Memory: one simulation per worker, made at the first parallel evaluation
// and kept for the runner's life; the answers of one chunk of points
// (`chunk_points_per_worker` per worker) at a time.
#pragma once

#include <cstddef>
#include <expected>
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

// How many points each worker gets per chunk: the answers of a chunk are held
// until it ends, and progress is reported chunk by chunk.
inline constexpr std::size_t chunk_points_per_worker = 4;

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
    // answer. `commit(index, value, stopped)` runs on the caller's thread and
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
    // Decides the mode once, making the workers' simulations when parallel.
    void choose_mode();

    engine::Simulation& simulation_;
    utils::ParallelExecutor* executor_;
    std::vector<engine::Simulation> workers_;
    Mode mode_ = Mode::Unknown;
};

template <class T, class Evaluate, class Commit>
std::expected<void, utils::AnyError> DesignPointRunner::run(std::size_t count, const AnalysisRun& analysis_run,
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

    // One slot per point of a chunk; a worker writes only its point's slot.
    struct Slot {
        std::optional<std::expected<T, utils::AnyError>> answer;  // empty: skipped
        bool stopped = false;
    };
    const std::size_t chunk = workers_.size() * chunk_points_per_worker;
    std::vector<Slot> slots;
    for (std::size_t first = 0; first < count; first += chunk) {
        const std::size_t size = std::min(chunk, count - first);
        slots.clear();
        slots.resize(size);
        executor_->run(size, [&](std::size_t task, std::size_t worker) {
            if (analysis_run.stop_requested()) return;
            Slot& slot = slots[task];
            slot.answer.emplace(evaluate(workers_[worker], first + task, slot.stopped));
        });
        for (std::size_t task = 0; task < size; ++task) {
            Slot& slot = slots[task];
            if (!slot.answer) return {};
            if (!*slot.answer) return std::unexpected(std::move(slot.answer->error()));
            auto go_on = commit(first + task, std::move(**slot.answer), slot.stopped);
            if (!go_on) return std::unexpected(std::move(go_on.error()));
            if (!*go_on) return {};
        }
    }
    return {};
}

}  // namespace arborix::sensitivity
