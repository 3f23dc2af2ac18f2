/*
 * Gives solvers their shared bookkeeping: kind names, progress reports with the samples not yet
 * sent, and model evaluation. A step that brings no new percent may still report through
 * `report_out_of_turn`, and reports made through `send` draw on one set of sent counts, so a
 * sample goes out once per reporter. Evaluations need components with a time axis, which
 * `solver_components` checks first. `SolveEvaluations` remembers what a direct evaluation saw, so
 * that later ones can skip the checks.
 */
#include "core/engine/solver.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/engine/engine_limits.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::engine {

using model::Model;

namespace {

// Serves both directions, so a name that is written parses back to the same kind; a kind left out
// gets an empty name.
constexpr std::array<std::pair<SolverKind, std::string_view>, 6> solver_names = {{
    {SolverKind::Bdf, "Bdf"},
    {SolverKind::Dae, "Dae"},
    {SolverKind::RK4Adaptive, "RK4Adaptive"},
    {SolverKind::RK4Fixed, "RK4Fixed"},
    {SolverKind::Euler, "Euler"},
    {SolverKind::Algebraic, "Algebraic"},
}};

// Appends the samples of a series recorded since the last report (`recorded`
// in all; `samples_from(first)` answers them from `first` on) and counts them
// as sent.
template <class SamplesFrom>
void append_new_samples(std::vector<OutputSeriesUpdate>& updates, SentCounts& sent_counts, std::string name,
                        std::size_t recorded, SamplesFrom&& samples_from) {
    auto found = sent_counts.find(name);
    const std::size_t sent = found == sent_counts.end() ? 0 : found->second;
    // With 5 samples sent and 8 recorded, the three from index 5 on go out and the count becomes
    // 8. A series that shrank stays silent until it outgrows its old count.
    if (recorded <= sent) return;
    updates.push_back({name, samples_from(sent)});
    if (found == sent_counts.end())
        sent_counts.emplace(std::move(name), recorded);
    else
        found->second = recorded;
}

}  // namespace

std::string_view solver_kind_name(SolverKind kind) {
    for (const auto& [k, name] : solver_names)
        if (k == kind) return name;
    return {};
}

std::optional<SolverKind> parse_solver_kind(std::string_view name) {
    for (const auto& [kind, text] : solver_names)
        if (text == name) return kind;
    return std::nullopt;
}

std::vector<OutputSeriesUpdate> collect_output_series_updates(const Model& model, const RunContext& run,
                                                              SentCounts& sent_counts) {
    std::vector<OutputSeriesUpdate> updates;
    for (const std::string& name : run.storage_components) {
        const model::Component* component = model.get_component(name);
        if (component == nullptr) continue;
        // A component's history is read where it is (a run's sample table keeps
        // its latest samples while the run goes on), without moving anything.
        append_new_samples(updates, sent_counts, name, component->recorded_count(),
                           [&](std::size_t first) { return component->recorded_from(first); });
    }
    // A named empty vector lets the reference below bind to either operand without copying the
    // history.
    static const std::vector<double> none;
    for (const std::string& name : run.derivative_storage) {
        const auto found = run.derivative_histories.find(name);
        const std::vector<double>& values = found == run.derivative_histories.end() ? none : found->second;
        append_new_samples(
            updates, sent_counts, model::derivative_symbol_text(name), values.size(), [&](std::size_t first) {
                return std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(first), values.end());
            });
    }
    return updates;
}

bool ProgressReporter::report_out_of_turn(const Model& model, const RunContext& run) {
    if (!out_of_turn(run)) return false;
    return send(model, run, last_percent_);
}

bool ProgressReporter::out_of_turn(const RunContext& run) {
    if (callback_ == nullptr || !*callback_) return false;
    // The request flag is left set, so `request_answered_` is what limits it to one report per
    // reporter.
    if (!request_answered_ && run.report_request && run.report_request->load(std::memory_order_relaxed)) {
        request_answered_ = true;
        return true;
    }
    return first_report_due(run);
}

bool ProgressReporter::first_report_due(const RunContext& run) {
    // The countdown moves only while nothing was reported and a clock exists. It starts at 1, so
    // the first call reads the clock; while readings come close together, the next are at calls 2,
    // 4 and 8.
    if (reported_ || !run.progress_clock || --steps_to_reading_ > 0) return false;
    const std::chrono::nanoseconds now = run.progress_clock();
    if (!first_step_) {
        first_step_ = now;
    } else if (now - *first_step_ >= first_report_after) {
        // Leaves the countdown at 0, which is harmless because the `send` that follows sets
        // `reported_` and the unsigned count is not decremented again.
        return true;
    } else if (now - last_reading_ < progress_clock_spacing && clock_spacing_ < (std::uint64_t{1} << 40)) {
        clock_spacing_ *= 2;
    }
    last_reading_ = now;
    steps_to_reading_ = clock_spacing_;
    return false;
}

void ProgressReporter::finish(const Model& model, const RunContext& run) { (void)send(model, run, 100); }

bool ProgressReporter::send(const Model& model, const RunContext& run, std::int32_t percent) {
    if (callback_ == nullptr || !*callback_) return false;
    reported_ = true;
    ++calls_;
    SolverProgress progress;
    progress.light_convergence = run.light_convergence;
    // With samples switched off the sent counts do not advance either.
    if (run.report_output_samples)
        if (auto updates = collect_output_series_updates(model, run, sent_counts_); !updates.empty())
            progress.output_updates = std::move(updates);
    progress.model_evaluations = run.evaluation_count;
    progress.light_rays_traced = run.light_rays_traced;
    progress.progress_percent = percent;
    return (*callback_)(std::move(progress));
}

std::expected<RunComponents, SimulationError> solver_components(Model& model) {
    RunComponents components = resolve_run_components(model);
    if (components.time_axis() == nullptr)
        return std::unexpected(SimulationError::make(SimulationErrorKind::NoIndependentVariable));
    return components;
}

std::expected<std::shared_ptr<const RunComponents>, SimulationError> solver_components(Model& model,
                                                                                       RunContext& run) {
    std::shared_ptr<const RunComponents> components = run_components(model, run);
    if (components->time_axis() == nullptr)
        return std::unexpected(SimulationError::make(SimulationErrorKind::NoIndependentVariable));
    return components;
}

std::expected<void, SimulationError> evaluate_now(Model& model, RunContext& run,
                                                  const RunComponents& components) {
    auto done = compute(model, run, components);
    // Done before the result is looked at, so a failed evaluation leaves no pending geometry
    // writes behind.
    if (!components.geometry_components.empty()) discard_pending_geometry(components);
    if (!done) return std::unexpected(simulation_error_from_message(std::move(done.error())));
    return {};
}

std::expected<void, SimulationError> SolveEvaluations::checked_at() {
    // Cleared first, so that after a checked or failed evaluation `direct_at` and `again_at`
    // refuse the shortcut.
    direct_ = false;
    if (compute_directly(model_, run_, components_)) {
        // With a scene event source `direct_` stays false and the next evaluation is checked
        // again.
        if (source_ == nullptr) {
            direct_ = true;
            // Kept only to compare identity with the model's current program, not to be
            // dereferenced.
            program_ = model_.compute_program.get();
            revision_ = model_.registry().address_revision();
            binding_ = run_.compute_frame.binding();
            calls_ = progress_.calls();
        }
        return {};
    }
    return evaluate_now(model_, run_, components_);
}

std::optional<double> stall_time(double from, double till, double h) noexcept {
    // Written as a negation so that a NaN bound also answers none.
    if (!(till > from)) return std::nullopt;
    // At from = 1e16 doubles lie 2 apart, so h = 0.5 rounds back to 1e16 and the run would stall
    // at once.
    if (from + h == from) return from;
    // A step starts below till, so the last double before it is tested: from 0 to 1e16 with h =
    // 0.5 the start moves, but 1e16 - 2 does not, and the answer is till.
    const double last = std::nextafter(till, from);
    if (last + h == last) return till;
    return std::nullopt;
}

SimulationError too_small_to_advance(std::string_view what, double h, double t) {
    return simulation_error_from_message(fmt::format("{} {} is too small to advance the time axis at {}.",
                                                     what, utils::format_plain(h), utils::format_plain(t)));
}

}  // namespace arborix::engine
