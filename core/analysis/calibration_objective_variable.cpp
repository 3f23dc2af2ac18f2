/*
 * Scores one observed series against a model component's stored run values and later rebuilds the
 * individual residuals behind that score. The scoring walk leaves the used times and simulated
 * values in the last series, and the residual walk pairs them with the observations again by
 * position. It therefore needs a preceding scoring call, with the observations and the period
 * unchanged since. The scoring, residual and counting walks apply the same period and blank-cell
 * rules, so a change to one has to be made in all three.
 */
#include "core/analysis/calibration_objective_variable.hpp"

#include <fmt/core.h>

#include <cmath>
#include <utility>

#include "core/analysis/calibration_limits.hpp"
#include "core/engine/stored_series.hpp"
#include "core/utils/constants.hpp"

namespace arborix::analysis {

namespace {

// A blank cell of the data: the observation is not there.
bool missing_observation(double time, double value) { return std::isnan(time) || std::isnan(value); }

}  // namespace

CalibrationObjectiveVariable::CalibrationObjectiveVariable(std::string name,
                                                           std::vector<double> observed_times,
                                                           std::vector<double> observed_values,
                                                           double measurement_error_std_dev)
    : name(std::move(name)),
      observed_times(std::move(observed_times)),
      observed_values(std::move(observed_values)),
      measurement_error_std_dev(measurement_error_std_dev) {}

double CalibrationObjectiveVariable::contribution(const model::Component& component,
                                                  std::span<const double> independent_values,
                                                  std::optional<double> run_till) {
    // Failures are also appended to the history, so each call adds exactly one entry and entry
    // positions stay in step with the calls.
    const auto fail = [this] {
        contribution_history.push_back(failed_contribution);
        return failed_contribution;
    };
    if (measurement_error_std_dev == 0.0) return fail();

    const std::vector<double>& stored = component.values();
    last.simulated_values.assign(stored.begin(), stored.end());
    last.used_observation_times.clear();
    last.simulated_at_used.clear();

    // Tested before alignment when a value is read: with no stored times either, both sizes are 0
    // and the series would count as aligned although there is nothing to read.
    const bool current_only = stored.empty();
    const bool aligned = stored.size() == independent_values.size();
    std::optional<engine::SeriesPoint> end;
    if (aligned && run_till) end = engine::run_end_point(independent_values, component, *run_till);
    engine::StoredSeriesReader reader(independent_values, stored, component.interpolation_method(), end);

    double sum = 0.0;
    for (std::size_t i = 0; i < observed_times.size(); ++i) {
        const double t = observed_times[i];
        if (t < period_start) continue;
        if (t > period_end) break;
        // Returning here leaves the pairs collected so far in the last series; the residual walk
        // then runs out of simulated points at this observation and reports a mismatch.
        if (i >= observed_values.size()) return fail();
        const double observed = observed_values[i];
        // Must come before the finiteness check, which would turn a blank cell's NaN into a
        // failure of the whole series.
        if (missing_observation(t, observed)) continue;
        const double simulated = current_only ? component.value() : aligned ? reader.at(t) : utils::kNaN;
        if (!std::isfinite(observed) || !std::isfinite(simulated)) return fail();
        last.used_observation_times.push_back(t);
        last.simulated_at_used.push_back(simulated);
        const double difference = simulated - observed;
        sum += difference * difference;
    }
    // With sigma 0.5 and differences 1 and 2, the sum 5 divided by 0.25 gives 20, which equals the
    // squared weighted residuals 2 and 4 added up.
    double result = sum / (measurement_error_std_dev * measurement_error_std_dev);
    // A nonzero sigma can still get here: 1e-200 squares to 0, so the division yields infinity, or
    // NaN when the sum is 0 too.
    if (!std::isfinite(result)) result = failed_contribution;
    contribution_history.push_back(result);
    return result;
}

std::expected<std::vector<double>, std::string> CalibrationObjectiveVariable::weighted_residuals() const {
    const double sigma = measurement_error_std_dev;
    if (sigma == 0.0)
        return std::unexpected(
            fmt::format("Objective variable '{}' has zero measurement_error_std_dev.", name));
    std::vector<double> residuals;
    residuals.reserve(last.simulated_at_used.size());
    for (std::size_t i = 0; i < observed_times.size(); ++i) {
        const double t = observed_times[i];
        if (t < period_start) continue;
        if (t > period_end) break;
        if (i < observed_values.size() && missing_observation(t, observed_values[i])) continue;
        // Blank and out-of-period observations add no residual, so the count so far is the index
        // of the matching simulated value, while i keeps indexing the observations.
        const std::size_t k = residuals.size();
        if (k >= last.simulated_at_used.size())
            return std::unexpected(fmt::format(
                "Objective variable '{}' residual reconstruction mismatch (missing simulated point {}).",
                name, k));
        if (i >= observed_values.size())
            return std::unexpected(fmt::format(
                "Objective variable '{}' residual reconstruction mismatch (missing observed point {}).", name,
                i));
        const double residual = (last.simulated_at_used[k] - observed_values[i]) / sigma;
        if (!std::isfinite(residual))
            return std::unexpected(fmt::format(
                "Objective variable '{}' produced non-finite weighted residual at index {}.", name, i));
        residuals.push_back(residual);
    }
    // The loop catches too few simulated values; this catches leftovers, for example after the
    // period was narrowed since the last comparison.
    if (residuals.size() != last.simulated_at_used.size())
        return std::unexpected(
            fmt::format("Objective variable '{}' residual reconstruction mismatch (used {}, stored {}).",
                        name, residuals.size(), last.simulated_at_used.size()));
    return residuals;
}

// Reads only the observations and the period, so it works before any comparison has run and also
// counts observations lacking a value.
std::size_t CalibrationObjectiveVariable::used_observation_count() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < observed_times.size(); ++i) {
        const double t = observed_times[i];
        if (t < period_start) continue;
        if (t > period_end) break;
        if (i < observed_values.size() && missing_observation(t, observed_values[i])) continue;
        ++count;
    }
    return count;
}

void CalibrationObjectiveVariable::keep_last_as_best() { best = last; }

void CalibrationObjectiveVariable::reset(double start, double end) {
    // Clearing keeps the vector's capacity, so space reserved for the history survives a reset.
    contribution_history.clear();
    last = ComparedSeries{};
    best = ComparedSeries{};
    period_start = start;
    period_end = end;
}

}  // namespace arborix::analysis
