// Objectives for the optimiser tests: a function of the values that can be made
// to fail at a chosen evaluation number, and the standard test functions with
// their published minima.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/optimiser/optimiser.hpp"

namespace arborix::optimiser::testing {

// A failure of a type the optimisers know nothing about.
struct StopRequest {
    std::string description = "Calibration stopped.";
    int code = 7;
};

// Adapts a plain function to the Objective interface and can fail on demand, so tests can stop a
// run at an exact evaluation.
class FunctionObjective final : public Objective {
  public:
    using Function = std::function<double(const std::vector<double>&)>;

    // Without fail_at the objective never returns an error of its own.
    explicit FunctionObjective(Function function, std::optional<std::uint64_t> fail_at = std::nullopt)
        : function_(std::move(function)), fail_at_(fail_at) {}

    OptimiserResult evaluate(OptimiserEvaluation& evaluation) override {
        // The comparison uses the number that the optimiser gave the evaluation, not a count of
        // calls. On failure the function is not called and the objective field stays as it was.
        if (fail_at_ && evaluation.number == *fail_at_) return std::unexpected(StopRequest{});
        evaluation.objective = function_(evaluation.values);
        return {};
    }

  private:
    Function function_;
    // Evaluation numbers start at 1, so a value of 0 would match none of them.
    std::optional<std::uint64_t> fail_at_;
};

inline std::unique_ptr<Objective> objective(FunctionObjective::Function function,
                                            std::optional<std::uint64_t> fail_at = std::nullopt) {
    return std::make_unique<FunctionObjective>(std::move(function), fail_at);
}

// Appends an enabled calibration variable.
inline void add_variable(Optimiser& optimiser, std::optional<double> initial, std::optional<double> minimum,
                         std::optional<double> maximum, bool enabled = true) {
    // The order of the calls fixes the order of the coordinates in the points. Disabled variables
    // are added too, but have no coordinate there.
    optimiser.variables_mut().push_back(
        std::make_unique<CalibrationOptimiserVariable>("v", initial, minimum, maximum, enabled));
}

// Rosenbrock's valley, minimum 0 at (1, ..., 1).
inline double rosenbrock(const std::vector<double>& x) {
    double sum = 0.0;
    // Writing i + 1 < size avoids unsigned wrap-around for an empty vector; with fewer than two
    // coordinates the sum is 0. At (-1.2, 1) a = -0.44 and b = 2.2, which gives 19.36 + 4.84 =
    // 24.2.
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        const double a = x[i + 1] - x[i] * x[i];
        const double b = 1.0 - x[i];
        sum += 100.0 * a * a + b * b;
    }
    return sum;
}

// Beale's function, minimum 0 at (3, 0.5).
inline double beale(const std::vector<double>& v) {
    const double x = v[0], y = v[1];
    // At (3, 0.5) the three terms are 1.5 - 3 + 1.5, 2.25 - 3 + 0.75 and 2.625 - 3 + 0.375, all 0.
    const double a = 1.5 - x + x * y;
    const double b = 2.25 - x + x * y * y;
    const double c = 2.625 - x + x * y * y * y;
    return a * a + b * b + c * c;
}

// Goldstein-Price, minimum 3 at (0, -1) on [-2, 2]^2.
inline double goldstein_price(const std::vector<double>& v) {
    const double x = v[0], y = v[1];
    const double a = x + y + 1.0;
    const double b = 2.0 * x - 3.0 * y;
    // At (0, -1) a = 0 makes the first factor 1, and b = 3 makes the second 30 + 9 * (18 - 48 +
    // 27) = 3.
    return (1.0 + a * a * (19.0 - 14.0 * x + 3.0 * x * x - 14.0 * y + 6.0 * x * y + 3.0 * y * y)) *
           (30.0 + b * b * (18.0 - 32.0 * x + 12.0 * x * x + 48.0 * y - 36.0 * x * y + 27.0 * y * y));
}

// Branin's function, minimum 0.397887 (5 / (4 pi)) at three points of [-5, 10] x [0, 15].
inline double branin(const std::vector<double>& v) {
    const double x = v[0], y = v[1];
    const double pi = std::numbers::pi;
    const double b = 5.1 / (4.0 * pi * pi);
    const double c = 5.0 / pi;
    const double t = 1.0 / (8.0 * pi);
    const double d = y - b * x * x + c * x - 6.0;
    // Where d = 0 and cos(x) = -1 the value is 10 t = 10 / (8 pi), the published minimum; x = pi
    // with y = 2.275 is such a point.
    return d * d + 10.0 * (1.0 - t) * std::cos(x) + 10.0;
}

// Hartmann's three-dimensional function, minimum -3.86278 on [0, 1]^3.
inline double hartmann3(const std::vector<double>& x) {
    static constexpr double alpha[4] = {1.0, 1.2, 3.0, 3.2};
    static constexpr double a[4][3] = {
        {3.0, 10.0, 30.0}, {0.1, 10.0, 35.0}, {3.0, 10.0, 30.0}, {0.1, 10.0, 35.0}};
    static constexpr double p[4][3] = {{0.3689, 0.1170, 0.2673},
                                       {0.4699, 0.4387, 0.7470},
                                       {0.1091, 0.8732, 0.5547},
                                       {0.0381, 0.5743, 0.8828}};
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        double inner = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double d = x[static_cast<std::size_t>(j)] - p[i][j];
            // Squared distance from the centre in row i of p, with its own weight per coordinate.
            inner += a[i][j] * d * d;
        }
        sum += alpha[i] * std::exp(-inner);
    }
    // The sum consists of positive peaks, so the sign is turned to make the highest point the
    // minimum.
    return -sum;
}

}  // namespace arborix::optimiser::testing
