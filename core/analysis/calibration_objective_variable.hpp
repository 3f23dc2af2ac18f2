// One observed series of a calibration, compared with the stored values of one
// model component after every run of the calibration objective.
//
// The variable keeps what the interface and the output files show of it: its
// contribution in every evaluation, and the series of the last and of the best
// evaluation (the whole stored series, the observation times that were used
// and the simulated values at them).
//
// Observations are compared in their stored order over the calibration period
// [period_start, period_end]: those before the start are skipped and the first
// one after the end ends the walk, so the times are expected ascending. An
// observation whose time or value is NaN (a blank cell of the data) is
// skipped as if it were not there; an observation without a value (fewer
// values than times), an infinite observed value or a simulated value that is
// not finite makes the whole contribution 1e300.
//
// Plain data of the calibration's thread. `contribution` reuses the buffers of
// the last series (no allocation once they have grown to the run's length,
// apart from the contribution history, which the calibration reserves).
// Nothing throws but allocation.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/model/component/component.hpp"

namespace arborix::analysis {

// The three lists of one evaluation's comparison.
struct ComparedSeries {
    // The component's complete stored series of the run, one value per stored time.
    std::vector<double> simulated_values;
    // The observation times that entered the contribution, in walk order.
    std::vector<double> used_observation_times;
    // The simulated value at each of them.
    std::vector<double> simulated_at_used;

    bool operator==(const ComparedSeries&) const = default;
};

class CalibrationObjectiveVariable {
  public:
    // Enabled, with empty histories and series and a calibration period of 0 to 0.
    CalibrationObjectiveVariable(std::string name, std::vector<double> observed_times,
                                 std::vector<double> observed_values, double measurement_error_std_dev);

    // The contribution of this variable to the run just made: the sum over the
    // used observations of (simulated - observed)^2, divided by sigma^2; 1e300
    // for a zero sigma, a failed comparison or a non-finite result. The value is
    // appended to the contribution history; the last series are rewritten
    // (except for a zero sigma, which leaves them as they were).
    //
    // The simulated value at an observation time t is the component's current
    // value when it stored nothing; the stored series read at t against
    // `independent_values` (the stored times of the run) when it stored one
    // value per stored time; NaN otherwise. When `run_till` is given and the
    // stored times end before it, the stored series is read as if followed by
    // the point (run_till, the component's value), the state the run ended in
    // (engine/stored_series.hpp).
    double contribution(const model::Component& component, std::span<const double> independent_values,
                        std::optional<double> run_till = std::nullopt);

    // (simulated - observed) / sigma for every observation the last
    // contribution used, in walk order; or the text of what does not fit:
    //  "Objective variable '{}' has zero measurement_error_std_dev.",
    //  "Objective variable '{}' residual reconstruction mismatch (missing simulated point {})." (k),
    //  "Objective variable '{}' residual reconstruction mismatch (missing observed point {})." (position),
    //  "Objective variable '{}' produced non-finite weighted residual at index {}." (position),
    //  "Objective variable '{}' residual reconstruction mismatch (used {}, stored {})." (the residuals
    //  found, and the simulated values kept at used observations).
    std::expected<std::vector<double>, std::string> weighted_residuals() const;

    // The number of observations the comparison walk uses: those in the
    // period, up to the first one past its end, that are not blank. The
    // residuals of a comparison that succeeded are exactly this many.
    std::size_t used_observation_count() const;

    // Copies the last series into the best series (their buffers are reused).
    void keep_last_as_best();

    // Empties the contribution history and both series and sets the period.
    void reset(double start, double end);

    // The name of the model component whose values are compared.
    std::string name;
    // The measured series, in the order supplied.
    std::vector<double> observed_times;
    std::vector<double> observed_values;
    double measurement_error_std_dev;
    // Disabled variables take no part in evaluations but are still validated.
    bool enabled = true;
    double period_start = 0.0;
    double period_end = 0.0;

    // One entry per evaluation: the variable's contribution in it.
    std::vector<double> contribution_history;
    ComparedSeries last;
    ComparedSeries best;
};

}  // namespace arborix::analysis
