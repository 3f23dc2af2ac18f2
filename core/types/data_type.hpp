// Distributions of analysis inputs: the probability distribution assigned to a
// source component of a sensitivity or uncertainty analysis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace arborix::types {

// A distribution, one of five kinds. Every parameter but the list of values may
// be unset: where a value is needed an unset bound, mode, mean or standard
// deviation counts as 1 and an unset number of intervals as 1. Validation
// checks only the parameters that are set.
struct DataType {
    struct Uniform {
        std::optional<double> minimum;
        std::optional<double> maximum;
        friend bool operator==(const Uniform&, const Uniform&) = default;
    };
    struct Triangular {
        std::optional<double> minimum;
        std::optional<double> mode;
        std::optional<double> maximum;
        friend bool operator==(const Triangular&, const Triangular&) = default;
    };
    struct Normal {
        std::optional<double> mean;
        std::optional<double> standard_deviation;
        friend bool operator==(const Normal&, const Normal&) = default;
    };
    // The grid minimum + k (maximum - minimum) / n for k = 0..n.
    struct DiscreteInterval {
        std::optional<double> minimum;
        std::optional<double> maximum;
        std::optional<std::uint64_t> number_of_intervals;
        friend bool operator==(const DiscreteInterval&, const DiscreteInterval&) = default;
    };
    struct DiscreteValues {
        std::vector<double> values;
        friend bool operator==(const DiscreteValues&, const DiscreteValues&) = default;
    };
    using Distribution = std::variant<Uniform, Triangular, Normal, DiscreteInterval, DiscreteValues>;

    Distribution distribution;

    DataType() = default;  // Uniform with no bounds set
    DataType(Uniform d) : distribution(d) {}
    DataType(Triangular d) : distribution(d) {}
    DataType(Normal d) : distribution(d) {}
    DataType(DiscreteInterval d) : distribution(d) {}
    DataType(DiscreteValues d) : distribution(std::move(d)) {}

    template <typename Kind>
    bool is() const {
        return std::holds_alternative<Kind>(distribution);
    }

    // The kind's name: "Uniform", "Triangular", "Normal", "DiscreteInterval", "DiscreteValues".
    std::string_view kind_name() const;

    // Nothing when the distribution is usable, else what is wrong, e.g.
    // "Uniform data type minimum cannot be larger than maximum.". NaN parameters
    // never fail a check.
    std::optional<std::string> validate() const;

    // The inverse cumulative distribution at p, p first clamped into [0, 1]
    // (a NaN p stays NaN). The validation message when the distribution is not usable.
    std::expected<double, std::string> sample_at(double p) const;

    // n values, one drawn in each of the n equal-probability strata
    // [i/n, (i+1)/n) with the calling thread's generator, then shuffled, so the
    // order tells nothing about the strata.
    std::expected<std::vector<double>, std::string> stratified_samples(std::size_t n) const;

    friend bool operator==(const DataType&, const DataType&) = default;
};

// The standard normal quantile by Acklam's rational approximation (relative
// error below 1.15e-9, no refinement step), for q in (0, 1).
double acklam_normal_quantile(double q);

}  // namespace arborix::types
