/*
 * Decides whether an analysis's points may run on several workers and works out how to split them.
 * The mode is settled first, from the executor, the model's text and whether the simulation can be
 * copied. Timed points are then reduced to a typical cost, and that cost is turned into a plan of
 * workers, chunk, window, round and stop-check spacing. The runner's templates call these steps
 * and reuse the cost and the workers' copies from call to call, so the compute program is swapped
 * only while no worker is evaluating.
 */
#include "core/analysis/design_points.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/engine/model_runtime.hpp"
#include "core/model/block/evaluation_program.hpp"

namespace arborix::sensitivity {

namespace {

// The built-in functions that draw from the thread's generator.
constexpr std::array<std::string_view, 4> random_functions = {"poisson", "uniform", "normal", "triangular"};

// The dot counts as part of a name, so `x.normal(` is not taken for a call of `normal`.
bool identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
}

// Whether the line calls one of the random functions: the name as a whole
// word, in any letter case, followed by an opening bracket (spaces between).
bool calls_random_function(std::string_view line) {
    std::string lower(line);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view name : random_functions) {
        // A rejected match moves the search on by one character only, so `my_normal(1) +
        // normal(0)` is still found by its second call.
        for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            if (at > 0 && identifier_char(lower[at - 1])) continue;
            std::size_t after = at + name.size();
            while (after < lower.size() && (lower[after] == ' ' || lower[after] == '\t')) ++after;
            if (after < lower.size() && lower[after] == '(') return true;
        }
    }
    return false;
}

}  // namespace

bool model_draws_random_numbers(const model::Model& model) {
    for (const auto& line : model.expanded_source_lines)
        if (calls_random_function(line)) return true;
    for (const auto* blocks : {&model.evaluated_initial_blocks(), &model.evaluated_compute_blocks()})
        for (const auto& block : *blocks)
            for (const auto& line : block->to_model_text())
                if (calls_random_function(line)) return true;
    return false;
}

CostClock steady_cost_clock() {
    return [] { return std::chrono::steady_clock::now().time_since_epoch(); };
}

// Example: 1000 points of 90 us evaluation and 10 us commit on 8 workers. The start cost pays for
// 1 + 20 workers and the hand-over keeps up with floor(7.5) = 7, so 7 workers run. The chunk is 1
// point, the window 50 and the round 100 points per worker; with 30 reports a point, every 33rd
// report asks.
DesignPointPlan plan_design_points(const PointCost& cost, std::size_t points, std::size_t workers) {
    DesignPointPlan plan;
    const double evaluation = std::max(0.0, static_cast<double>(cost.evaluation.count()));
    const double commit = std::max(0.0, static_cast<double>(cost.commit.count()));
    const double point = evaluation + commit;
    // In double: a cost of hours times a billion points stays in range.
    const double start = static_cast<double>(std::chrono::nanoseconds(worker_start_cost).count());
    // Under 5 ms of points in all, the floor gives 0 and one worker remains.
    const double paid = 1.0 + std::floor(static_cast<double>(points) * point * worker_cost_share / start);
    // A commit that costs nothing sets no limit; the infinity drops out in the minimum below,
    // before the conversion to an integer.
    const double kept_up =
        commit > 0.0 ? std::floor(hand_over_load * point / commit) : std::numeric_limits<double>::infinity();
    const double most = std::min({static_cast<double>(workers), static_cast<double>(points), paid, kept_up});
    // The default plan serves here: one worker, one point at a time. Zero points, or a commit that
    // outweighs the evaluation, also end up here.
    if (most < 2.0) return plan;
    plan.workers = static_cast<std::size_t>(most);

    const double chunk_time = static_cast<double>(std::chrono::nanoseconds(chunk_duration).count());
    double chunk =
        evaluation > 0.0 ? std::ceil(chunk_time / evaluation) : static_cast<double>(max_chunk_points);
    chunk = std::min(chunk, static_cast<double>(max_chunk_points));
    // Few points can bring this to 0, as 10 points on 4 workers do (10 / 16), so the chunk is
    // raised to 1 below.
    chunk = std::min(chunk, std::floor(static_cast<double>(points) /
                                       static_cast<double>(plan.workers * chunks_per_worker)));
    plan.chunk = static_cast<std::size_t>(std::max(chunk, 1.0));

    // Points per worker for a time: at least `least`, at most `most`.
    const auto points_for = [&](std::chrono::nanoseconds time, std::size_t least, std::size_t most) {
        const double span = static_cast<double>(time.count());
        const double fit = point > 0.0 ? std::floor(span / point) : static_cast<double>(most);
        return static_cast<std::size_t>(
            std::clamp(fit, static_cast<double>(least), static_cast<double>(std::max(least, most))));
    };
    // The lower bound grows with the chunk, so a window has room for four chunks per worker:
    // chunks of 100 points need at least 400.
    plan.window =
        points_for(window_duration, std::max(window_points_per_worker, chunks_per_worker * plan.chunk),
                   max_window_points_per_worker);
    plan.round = points_for(round_duration, round_points_per_worker, std::size_t{1} << 32);

    if (evaluation > 0.0 && cost.reports > 0.0) {
        const double interval = static_cast<double>(std::chrono::nanoseconds(stop_ask_interval).count());
        // Capped far below 2^64: a count of reports between asks that no
        // run reaches means never asking, which the cap keeps from.
        const double every = std::clamp(std::floor(interval * cost.reports / evaluation), 1.0, 1e9);
        plan.ask_every = static_cast<std::uint64_t>(every);
    }
    return plan;
}

namespace {

// The mean of the times at most `probe_outlier_factor` times their median.
std::chrono::nanoseconds typical_mean(std::span<const std::chrono::nanoseconds> times) {
    // Returning here also keeps the division below from a count of zero.
    if (times.empty()) return std::chrono::nanoseconds{0};
    std::vector<std::chrono::nanoseconds> sorted(times.begin(), times.end());
    std::sort(sorted.begin(), sorted.end());
    // With an even count this is the upper of the two middle times, so of two times neither is
    // dropped. Example: 2, 2, 3 and 500 us give a limit of 150 us and a mean of 7 / 3, about 2.33
    // us.
    const double limit = probe_outlier_factor * static_cast<double>(sorted[sorted.size() / 2].count());
    double sum = 0.0;
    std::size_t kept = 0;
    for (const auto time : sorted) {
        // The times are sorted, so all those after the first one above the limit are above it too.
        if (static_cast<double>(time.count()) > limit) break;
        sum += static_cast<double>(time.count());
        ++kept;
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(sum / static_cast<double>(kept))));
}

}  // namespace

PointCost estimate_point_cost(std::span<const std::chrono::nanoseconds> evaluations,
                              std::span<const std::chrono::nanoseconds> commits, std::uint64_t reports) {
    PointCost cost;
    cost.evaluation = typical_mean(evaluations);
    cost.commit = typical_mean(commits);
    if (!evaluations.empty())
        cost.reports = static_cast<double>(reports) / static_cast<double>(evaluations.size());
    return cost;
}

// Must run while no worker evaluates, since it replaces the program in their copies. The timed
// serial run reads its clock again when this answers true, so that compiling is not charged to the
// next point.
bool DesignPointRunner::share_machine_code(std::uint64_t evaluations, std::uint64_t points) {
    if (mode_ != Mode::Parallel || simulation_.context.walk_trees) return false;
    model::Model& model = simulation_.model;
    // A simulation that is itself a copy shares its blocks already.
    if (model.block_source != nullptr) return false;
    const std::shared_ptr<const model::EvaluationProgram>& program = model.compute_program;
    // A program that was not compiled from the model's present blocks is left as it is.
    if (!program || !program->compiled_from(model.compute_blocks)) return false;
    // The product saturates, so a huge number of points cannot wrap round to a small one and look
    // too cheap to compile for.
    if (!engine::machine_code_pays(*program, saturating_product(evaluations, points))) return false;
    model.compute_program =
        model::EvaluationProgram::compile(model.compute_blocks, model.components(),
                                          model::ProgramExecution::NativeAlways, &model.component_map());
    // Entries are still empty for workers that have not taken part yet.
    for (auto& worker : workers_)
        if (worker) worker->model.compute_program = model.compute_program;
    return true;
}

void DesignPointRunner::choose_mode() {
    // Set first, so that each early return below leaves the runner serial and the choice is not
    // made again.
    mode_ = Mode::Serial;
    if (executor_ == nullptr) return;
    const std::size_t count = executor_->worker_count();
    if (count < 2) return;
    if (model_draws_random_numbers(simulation_.model)) return;
    if (!simulation_.share_blocks()) return;
    std::optional<engine::Simulation> first = simulation_.run_copy();
    if (!first) return;
    // `run` dereferences the first copy without a check, so the parallel mode is set only once
    // that copy is in place.
    workers_.resize(count);
    workers_[0] = std::move(first);
    asking_.resize(count);
    worker_cap_ = count;
    mode_ = Mode::Parallel;
}

}  // namespace arborix::sensitivity
