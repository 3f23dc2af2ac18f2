/*
 * Turns run counts into the numbers and console lines of an analysis, and handles its
 * model-calculated sources, its stop and its end payloads. Count arithmetic saturates or goes
 * through 128 bits, so an extreme section gives a capped number instead of a wrapped one. Each
 * thinning function rounds the way its analysis's progress line does: down for sensitivity, to
 * nearest for uncertainty. The stop check and the later question whether the run was interrupted
 * work on the same two flags, one written during the model runs and both read after them.
 */
#include "service/runs/sensitivity/analysis_progress.hpp"

#include <fmt/core.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "service/runs/sensitivity/sensitivity_messages.hpp"
#include "service/runs/preparation/workspace_loading.hpp"

namespace arborix::runs {

namespace {

// Also marks an overflow: once reached, further sums and products with non-zero factors stay here,
// while a factor of 0 still gives 0.
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// The builtin reports whether the exact product fits; the wrapped value is dropped if not. For
// example 2^32 · 2^32 gives kSaturated, not 0.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

// JSON has no NaN or infinity, so such a duration becomes null.
record::Json duration_value(double duration) {
    if (!std::isfinite(duration)) return record::Json(nullptr);
    return record::Json(duration);
}

}  // namespace

// The clock is steady, so a change of the system time during a run cannot make the result jump or
// turn negative.
double seconds_since(ProgressClock::time_point start) {
    return std::chrono::duration<double>(ProgressClock::now() - start).count();
}

std::uint64_t total_sensitivity_simulations(const workspace::SensitivityWorkspace& section) {
    const std::uint64_t n = enabled_component_names(std::span<const workspace::SensitivitySourceComponent>(
                                                        section.source_components))
                                .size();
    // One reference run plus a forward and a backward run per source: 3 sources give 7.
    // print_sensitivity_progress decodes its step from this same order, so the two must change
    // together.
    if (section.method == workspace::local_analysis_method) return saturating_add(saturating_mul(2, n), 1);
    if (section.method == workspace::morris_screening_method) {
        const auto& morris = section.morris_screening_settings;
        // The minimum is applied before multiplying, so a saved size of 0 or 1 counts as 2. With r
        // = 10, 4 sources give 50 runs, or 160 with interactions; 5 sources with interactions give
        // 10 · 26 = 260.
        const std::uint64_t r = std::max<std::uint64_t>(morris.sample_size, 2);
        if (!morris.calculate_interactions) return saturating_mul(r, saturating_add(n, 1));
        const std::uint64_t squared = saturating_mul(n, n);
        return saturating_mul(r, n % 2 == 1 ? saturating_add(squared, 1) : squared);
    }
    if (section.method == workspace::extended_fast_method) {
        const auto& fast = section.extended_fast_settings;
        // With both factors at their minimum, inner is 4 · 8 = 32 and the bracket 65; 3 sources
        // and 2 repetitions then give 6 · 65 = 390 runs.
        const std::uint64_t inner = saturating_mul(std::max<std::uint64_t>(fast.interference_factor, 4),
                                                   std::max<std::uint64_t>(fast.frequency, 8));
        const std::uint64_t bracket = saturating_add(saturating_mul(2, inner), 1);
        return saturating_mul(saturating_mul(n, std::max<std::uint64_t>(fast.repetition_number, 1)), bracket);
    }
    return 100;
}

void print_sensitivity_progress(std::string_view method, ProgressClock::time_point start,
                                std::uint64_t completed, std::uint64_t total,
                                std::span<const std::string> names, const ConsoleSink& console) {
    std::uint64_t percent = 0;
    // completed · 100 would pass 64 bits from about 1.8e17 on, hence the wider type. The cap comes
    // before the cast, so narrowing loses nothing.
    if (total != 0)
        percent = static_cast<std::uint64_t>(
            std::min<unsigned __int128>(static_cast<unsigned __int128>(completed) * 100 / total, 100));
    const double seconds = seconds_since(start);
    // Tested before the method, so the step lookup below sees only unfinished runs. A total of 0
    // lands here at once and prints 0 % with the completed text.
    if (completed >= total) {
        console(fmt::format(fmt::runtime(kSensitivityProgressStep), percent, seconds,
                            kSensitivitySimulationsCompleted));
        return;
    }
    if (method != workspace::local_analysis_method) {
        console(fmt::format(fmt::runtime(kSensitivityProgress), percent, seconds));
        return;
    }
    std::string step;
    if (completed == 0) {
        step = kReferenceSimulation;
    } else {
        // Runs come in pairs after the reference: completed 1 is the forward and 2 the backward
        // run of names[0], 3 the forward run of names[1]. The names must therefore be in the order
        // in which the sources are run.
        const std::uint64_t index = (completed - 1) / 2;
        const std::string_view name = index < names.size() ? std::string_view(names[index]) : kUnknownSource;
        step = fmt::format(fmt::runtime((completed - 1) % 2 == 0 ? kForwardSimulation : kBackwardSimulation),
                           name);
    }
    console(fmt::format(fmt::runtime(kSensitivityProgressStep), percent, seconds, step));
}

void print_uncertainty_progress(ProgressClock::time_point start, std::uint64_t completed, std::uint64_t total,
                                const ConsoleSink& console) {
    // Rounding can show 100 before the end: 999 of 1000 is 99.9 and prints as 100. The min keeps a
    // count past the total at 100.
    const std::uint64_t percent =
        total == 0 ? 0
                   : static_cast<std::uint64_t>(std::round(static_cast<double>(std::min(completed, total)) /
                                                           static_cast<double>(total) * 100.0));
    console(fmt::format(fmt::runtime(kUncertaintyProgress), percent, seconds_since(start), completed, total));
}

// Truncating means 100 is returned only once completed has reached total: 29 of 30 is 96 and gives
// 90.
std::uint64_t sensitivity_progress_step(std::uint64_t completed, std::uint64_t total) {
    if (total == 0) return 0;
    const unsigned __int128 quotient = static_cast<unsigned __int128>(completed) * 100 / total;
    if (quotient >= 100) return 100;
    const auto percent = static_cast<std::uint64_t>(quotient);
    return percent - percent % 10;
}

// Rounds first and then cuts to tens, so 96 of 1000 (9.6 %) is already in bucket 10, where
// sensitivity_progress_step gives 0. Bucket 100 can likewise come before the last run.
std::uint64_t uncertainty_progress_bucket(std::uint64_t completed, std::uint64_t total) {
    if (total == 0) return 0;
    const double percent =
        std::round(static_cast<double>(std::min(completed, total)) / static_cast<double>(total) * 100.0);
    if (percent >= 100.0) return 100;
    const auto whole = static_cast<std::uint64_t>(percent);
    return whole - whole % 10;
}

std::vector<std::string> model_calculated_source_names(std::span<const sensitivity::AnalysisSource> sources,
                                                       const model::Model& model) {
    std::vector<std::string> names;
    for (const auto& source : sources)
        if (source.enabled && is_model_calculated_component(model, source.name)) names.push_back(source.name);
    return names;
}

// Entries that share a listed name are all switched off, not just the first.
void disable_sources(std::span<sensitivity::AnalysisSource> sources, std::span<const std::string> names) {
    for (auto& source : sources)
        if (std::find(names.begin(), names.end(), source.name) != names.end()) source.enabled = false;
}

void announce_and_disable_model_sources(std::span<sensitivity::AnalysisSource> sources, const model::Model& model,
                                        const ConsoleSink& console) {
    // Collected before any flag is cleared, because only enabled sources are listed; disabling
    // first would leave nothing to announce. A second call on the same sources prints nothing for
    // the same reason.
    const std::vector<std::string> names = model_calculated_source_names(sources, model);
    if (names.empty()) return;
    console(kSourcesDisabled);
    for (const std::string& name : names) console(fmt::format(fmt::runtime(kSourceDisabledLine), name));
    disable_sources(sources, names);
}

void print_enabled_names(std::span<const std::string> sources, std::span<const std::string> targets,
                         const ConsoleSink& console) {
    console(fmt::format(fmt::runtime(kOverviewEnabledSources), sources.size()));
    console(fmt::format(fmt::runtime(kOverviewEnabledTargets), targets.size()));
    if (!sources.empty()) console(fmt::format(fmt::runtime(kOverviewSourceComponents), fmt::join(sources, ", ")));
    if (!targets.empty()) console(fmt::format(fmt::runtime(kOverviewTargetComponents), fmt::join(targets, ", ")));
}

sensitivity::AnalysisStopCheck analysis_interrupt_check(std::shared_ptr<const std::atomic<bool>> interrupt,
                                                        std::shared_ptr<std::atomic<bool>> seen) {
    // The check co-owns both flags, so it may outlive the caller's pointers. Neither may be null,
    // as they are read without a test. Relaxed order is enough because the flags publish no other
    // data.
    return [interrupt = std::move(interrupt), seen = std::move(seen)](engine::SolverProgress) {
        const bool stop = interrupt->load(std::memory_order_relaxed);
        if (stop) seen->store(true, std::memory_order_relaxed);
        return stop;
    };
}

bool interrupted(const std::shared_ptr<const std::atomic<bool>>& interrupt, const std::atomic<bool>& seen) {
    // A null `interrupt` means the run cannot be stopped from outside, and the answer is false
    // whatever `seen` holds. The direct load catches a stop set after the last check of a model
    // run.
    return interrupt && (seen.load(std::memory_order_relaxed) || interrupt->load());
}

// `files` may be null for a run that has staged nothing; the stop is reported either way.
RunEnd interrupted_end(files::StagedFileSet* files, std::string_view window_label) {
    if (files != nullptr) files->discard();
    return RunEnd::stop(window_label);
}

// `ending` becomes the key itself, so the caller's text decides which flag the window finds set.
record::Json analysis_end_payload(std::string_view ending, std::string_view window_label, double duration) {
    return record::Json{{std::string(ending), true},
                        {"windowLabel", std::string(window_label)},
                        {"durationSeconds", duration_value(duration)}};
}

record::Json analysis_failed_payload(std::string_view window_label, std::string_view message, double duration) {
    return record::Json{{"failed", true},
                        {"message", std::string(message)},
                        {"windowLabel", std::string(window_label)},
                        {"durationSeconds", duration_value(duration)}};
}

}  // namespace arborix::runs
