#include "core/types/data_type.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/utils/random.hpp"

namespace arborix::types {
namespace {

constexpr double epsilon = 2.220446049250313e-16;

double or_one(const std::optional<double>& value) { return value.value_or(1.0); }

// Comparisons that a NaN never fails: both set and a > b.
bool larger(const std::optional<double>& a, const std::optional<double>& b) { return a && b && *a > *b; }

template <std::size_t N>
double horner(const double (&coefficients)[N], double x) {
    double value = coefficients[0];
    for (std::size_t i = 1; i < N; ++i) value = value * x + coefficients[i];
    return value;
}

// Acklam's published coefficients, highest degree first.
constexpr double acklam_a[] = {-39.69683028665376, 220.9460984245205,  -275.9285104469687,
                               138.357751867269,   -30.66479806614716, 2.506628277459239};
constexpr double acklam_b[] = {-54.47609879822406, 161.5858368580409,  -155.6989798598866,
                               66.80131188771972,  -13.28068155288572, 1.0};
constexpr double acklam_c[] = {-0.007784894002430293, -0.3223964580411365, -2.400758277161838,
                               -2.549732539343734,    4.374664141464968,   2.938163982698783};
constexpr double acklam_d[] = {0.007784695709041462, 0.3224671290700398, 2.445134137142996, 3.754408661907416,
                               1.0};

double sample_uniform(const DataType::Uniform& d, double p) {
    const double minimum = or_one(d.minimum);
    const double maximum = or_one(d.maximum);
    return p * (maximum - minimum) + minimum;
}

double sample_triangular(const DataType::Triangular& d, double p) {
    const double minimum = or_one(d.minimum);
    const double mode = or_one(d.mode);
    const double maximum = or_one(d.maximum);
    const double width = maximum - minimum;
    if (width == 0.0) return minimum;
    if (p <= (mode - minimum) / width) return minimum + std::sqrt((mode - minimum) * (p * width));
    return maximum - std::sqrt((maximum - mode) * ((1.0 - p) * width));
}

double sample_normal(const DataType::Normal& d, double p) {
    const double mean = or_one(d.mean);
    const double standard_deviation = or_one(d.standard_deviation);
    if (standard_deviation == 0.0) return mean;
    // Keeps the quantile finite at p = 0 and p = 1; a NaN stays NaN.
    double q = p;
    if (q < epsilon) q = epsilon;
    if (q > 0.9999999999999998) q = 0.9999999999999998;
    return mean + standard_deviation * acklam_normal_quantile(q);
}

double sample_discrete_interval(const DataType::DiscreteInterval& d, double p) {
    const double minimum = or_one(d.minimum);
    const double maximum = or_one(d.maximum);
    const std::uint64_t n = d.number_of_intervals.value_or(1);  // at least 1 after validation
    const double step = (maximum - minimum) / static_cast<double>(n);
    const auto grid = [&](std::uint64_t k) { return static_cast<double>(k) * step + minimum; };
    const double target = minimum + p * (maximum - minimum);
    // No grid value is nearest to an undefined target.
    if (std::isnan(target)) return target;
    if (grid(0) >= target) return grid(0);
    if (grid(n) <= target) return grid(n);
    // The first grid value not below the target. The grid rises with k, so a
    // binary search finds it without walking a grid of any size.
    std::uint64_t low = 1;
    std::uint64_t high = n;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (grid(middle) >= target)
            high = middle;
        else
            low = middle + 1;
    }
    const double below = grid(low - 1);
    const double above = grid(low);
    return target - below < above - target ? below : above;  // a tie goes to the larger value
}

double sample_discrete_values(const DataType::DiscreteValues& d, double p) {
    const auto& values = d.values;
    if (values.size() == 1) return values[0];
    const double position = std::round(p * static_cast<double>(values.size() - 1));  // halves away from zero
    std::size_t index = 0;
    if (position > 0.0) {  // NaN and negatives give 0
        const double last = static_cast<double>(values.size() - 1);
        index = position >= last ? values.size() - 1 : static_cast<std::size_t>(position);
    }
    return values[index];
}

}  // namespace

double acklam_normal_quantile(double q) {
    constexpr double low = 0.02425;
    constexpr double high = 1.0 - low;
    if (q < low) {
        const double t = std::sqrt(-2.0 * std::log(q));
        return horner(acklam_c, t) / horner(acklam_d, t);
    }
    if (q > high) {
        const double t = std::sqrt(-2.0 * std::log(1.0 - q));
        return -(horner(acklam_c, t) / horner(acklam_d, t));
    }
    const double r = q - 0.5;
    const double s = r * r;
    return r * horner(acklam_a, s) / horner(acklam_b, s);
}

std::string_view DataType::kind_name() const {
    static constexpr std::string_view names[] = {"Uniform", "Triangular", "Normal", "DiscreteInterval",
                                                 "DiscreteValues"};
    return names[distribution.index()];
}

std::optional<std::string> DataType::validate() const {
    if (const auto* d = std::get_if<Uniform>(&distribution)) {
        if (larger(d->minimum, d->maximum)) return "Uniform data type minimum cannot be larger than maximum.";
    } else if (const auto* d = std::get_if<Triangular>(&distribution)) {
        if (larger(d->minimum, d->mode)) return "Triangular data type minimum cannot be larger than mode.";
        if (larger(d->mode, d->maximum)) return "Triangular data type mode cannot be larger than maximum.";
        if (larger(d->minimum, d->maximum))
            return "Triangular data type minimum cannot be larger than maximum.";
    } else if (const auto* d = std::get_if<Normal>(&distribution)) {
        if (d->standard_deviation && *d->standard_deviation < 0.0)
            return "Normal data type standard deviation cannot be negative.";
    } else if (const auto* d = std::get_if<DiscreteInterval>(&distribution)) {
        if (d->number_of_intervals && *d->number_of_intervals == 0)
            return "Discrete interval data type number of intervals must be at least 1.";
        if (larger(d->minimum, d->maximum))
            return "Discrete interval data type minimum cannot be larger than maximum.";
    } else if (const auto* d = std::get_if<DiscreteValues>(&distribution)) {
        if (d->values.empty()) return "Discrete values data type requires at least one value.";
    }
    return std::nullopt;
}

std::expected<double, std::string> DataType::sample_at(double p) const {
    if (auto message = validate()) return std::unexpected(std::move(*message));
    // Clamped so that a NaN stays NaN.
    if (p < 0.0) p = 0.0;
    if (p > 1.0) p = 1.0;
    return std::visit(
        [p](const auto& d) -> double {
            using Kind = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<Kind, Uniform>) return sample_uniform(d, p);
            if constexpr (std::is_same_v<Kind, Triangular>) return sample_triangular(d, p);
            if constexpr (std::is_same_v<Kind, Normal>) return sample_normal(d, p);
            if constexpr (std::is_same_v<Kind, DiscreteInterval>) return sample_discrete_interval(d, p);
            if constexpr (std::is_same_v<Kind, DiscreteValues>) return sample_discrete_values(d, p);
        },
        distribution);
}

std::expected<std::vector<double>, std::string> DataType::stratified_samples(std::size_t n) const {
    if (auto message = validate()) return std::unexpected(std::move(*message));
    std::vector<double> samples;
    samples.reserve(n);
    const double width = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double low = static_cast<double>(i) * width;
        const double high = static_cast<double>(i + 1) * width;
        double u = low + utils::uniform01() * (high - low);
        // Rounding may land on the upper end, which belongs to the next stratum.
        if (u >= high) u = std::nextafter(high, low);
        auto value = sample_at(u);
        if (!value) return std::unexpected(std::move(value.error()));
        samples.push_back(*value);
    }
    utils::shuffle(std::span<double>(samples));
    return samples;
}

}  // namespace arborix::types
