#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/analysis/sensitivity/identifiability.hpp"
#include "core/analysis/sensitivity/sensitivity_limits.hpp"

namespace arborix::sensitivity {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(SubsetCombinations, LexicographicSubsetsOfTheRange) {
    using Subsets = std::vector<std::vector<std::size_t>>;
    EXPECT_EQ(subset_combinations(0, 4, 2), (Subsets{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(subset_combinations(2, 5, 3), (Subsets{{2, 3, 4}}));
    EXPECT_EQ(subset_combinations(1, 4, 1), (Subsets{{1}, {2}, {3}}));
    EXPECT_EQ(subset_combinations(0, 3, 0), (Subsets{{}}));
    EXPECT_TRUE(subset_combinations(0, 2, 3).empty());
    EXPECT_TRUE(subset_combinations(3, 2, 1).empty());
    EXPECT_EQ(subset_combinations(0, 12, 6).size(), 924u);
}

// Q diag(values) Q^T with Q a product of plane rotations: a symmetric matrix
// whose eigenvalues are known.
std::vector<double> with_eigenvalues(const std::vector<double>& values) {
    const std::size_t k = values.size();
    std::vector<double> a(k * k, 0.0);
    for (std::size_t i = 0; i < k; ++i) a[i * k + i] = values[i];
    for (std::size_t p = 0; p + 1 < k; ++p) {
        const double angle = 0.3 + 0.7 * static_cast<double>(p);
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const std::size_t q = p + 1;
        // a <- R a R^T with R the rotation in the (p, q) plane.
        for (std::size_t r = 0; r < k; ++r) {
            const double ap = a[p * k + r];
            const double aq = a[q * k + r];
            a[p * k + r] = c * ap - s * aq;
            a[q * k + r] = s * ap + c * aq;
        }
        for (std::size_t r = 0; r < k; ++r) {
            const double ap = a[r * k + p];
            const double aq = a[r * k + q];
            a[r * k + p] = c * ap - s * aq;
            a[r * k + q] = s * ap + c * aq;
        }
    }
    return a;
}

TEST(JacobiSmallestEigenvalue, FindsKnownEigenvalues) {
    const std::vector<std::vector<double>> spectra = {
        {3.0, 1.0},
        {2.0, 0.5, 1.0},
        {4.0, 0.01, 2.0, 1.5, 3.0},
        {1.0, 1.0, 1.0, 0.25},
    };
    for (const auto& spectrum : spectra) {
        std::vector<double> a = with_eigenvalues(spectrum);
        double smallest = spectrum[0];
        for (const double v : spectrum) smallest = std::min(smallest, v);
        EXPECT_NEAR(jacobi_smallest_eigenvalue(a, spectrum.size()), smallest, 1e-12) << spectrum.size();
    }
    // [[1, c], [c, 1]] has 1 - |c|.
    std::vector<double> pair = {1.0, -0.8, -0.8, 1.0};
    EXPECT_NEAR(jacobi_smallest_eigenvalue(pair, 2), 0.2, 1e-15);
    std::vector<double> single = {0.7};
    EXPECT_EQ(jacobi_smallest_eigenvalue(single, 1), 0.7);
    std::vector<double> broken = {1.0, std::nan(""), std::nan(""), 1.0};
    EXPECT_TRUE(std::isnan(jacobi_smallest_eigenvalue(broken, 2)));
}

TEST(CollinearityIndex, InverseRootAboveTheFloor) {
    EXPECT_EQ(collinearity_index(0.25), 2.0);
    EXPECT_EQ(collinearity_index(1.0), 1.0);
    EXPECT_EQ(collinearity_index(1e-12), inf);
    EXPECT_EQ(collinearity_index(-1e-13), inf);
    EXPECT_EQ(collinearity_index(-0.5), inf);
    EXPECT_EQ(collinearity_index(std::nan("")), inf);
    EXPECT_EQ(collinearity_index(inf), inf);
}

// Local results of one enabled target whose relative sensitivities are the
// given columns, one per source ("s0", "s1", ...), with a ranking row 0 of
// 1, 2, 4, ...
struct Fixture {
    std::vector<LocalTargetResult> results;
    std::vector<std::size_t> enabled{0};
    std::vector<std::string> names;
    std::vector<std::vector<double>> ranking;

    explicit Fixture(const std::vector<std::vector<double>>& columns) : results(1) {
        results[0].times.assign(columns.empty() ? 0 : columns[0].size(), 0.0);
        ranking.assign(2, {});
        for (std::size_t j = 0; j < columns.size(); ++j) {
            names.push_back("s" + std::to_string(j));
            results[0].relative_sensitivities[names.back()] = columns[j];
            ranking[0].push_back(std::ldexp(1.0, static_cast<int>(j)));
        }
    }
    IdentifiabilityResult run() const { return analyse_identifiability(results, enabled, names, ranking); }
};

TEST(AnalyseIdentifiability, OneSource) {
    const IdentifiabilityResult some = Fixture({{3.0, -4.0}}).run();
    ASSERT_EQ(some.subsets.size(), 1u);
    EXPECT_EQ(std::vector<std::uint32_t>(some.subsets[0].begin(), some.subsets[0].end()),
              std::vector<std::uint32_t>{0});
    EXPECT_NEAR(some.collinearity_indices[0], 1.0, 1e-15);
    EXPECT_EQ(some.subset_sensitivity_indices[0], 1.0);
    EXPECT_FALSE(some.stop_size.has_value());

    const IdentifiabilityResult zero = Fixture({{0.0, 0.0}}).run();
    ASSERT_EQ(zero.collinearity_indices.size(), 1u);
    EXPECT_EQ(zero.collinearity_indices[0], inf);
    EXPECT_EQ(zero.stop_size, 2u);

    EXPECT_TRUE(Fixture({}).run().subsets.empty());
}

TEST(AnalyseIdentifiability, ProportionalSourcesStopAtSizeThree) {
    const IdentifiabilityResult result =
        Fixture({{1.0, 2.0, 3.0}, {-2.0, -4.0, -6.0}, {1.0, 0.0, 0.0}}).run();
    // Singletons 1, 1, 1; pairs (0, 1) degenerate, (0, 2) and (1, 2) not: the
    // search goes on to size 3, where the one triple holds the proportional pair.
    ASSERT_EQ(result.collinearity_indices.size(), 7u);
    EXPECT_EQ(result.collinearity_indices[3], inf);
    const double cosine = 1.0 / std::sqrt(14.0);
    EXPECT_NEAR(result.collinearity_indices[4], 1.0 / std::sqrt(1.0 - cosine), 1e-12);
    EXPECT_EQ(result.collinearity_indices[6], inf);
    EXPECT_EQ(result.subset_sensitivity_indices[4], 1.0 + 4.0);
    EXPECT_EQ(result.subset_sensitivity_indices[6], 7.0);
    // Even the last size ends the search when none of its subsets passes.
    EXPECT_EQ(result.stop_size, 4u);

    const IdentifiabilityResult pair = Fixture({{1.0, 2.0}, {3.0, 6.0}}).run();
    ASSERT_EQ(pair.collinearity_indices.size(), 3u);
    EXPECT_NEAR(pair.collinearity_indices[0], 1.0, 1e-12);
    EXPECT_NEAR(pair.collinearity_indices[1], 1.0, 1e-12);
    EXPECT_EQ(pair.collinearity_indices[2], inf);
    EXPECT_EQ(pair.stop_size, 3u);
}

TEST(AnalyseIdentifiability, MissingShortAndNonFiniteValuesCountAsZero) {
    Fixture fixture({{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}});
    fixture.results[0].relative_sensitivities["s0"] = {std::nan(""), 1.0};    // short, NaN
    fixture.results[0].relative_sensitivities["s1"] = {0.0, 2.0, 5.0, 99.0};  // longer than the times
    fixture.names.push_back("absent");
    fixture.ranking[0].push_back(8.0);
    const IdentifiabilityResult result = fixture.run();
    // s0 = (0, 1, 0), s1 = (0, 2, 5) / sqrt(29): cos = 2 / sqrt(29).
    ASSERT_GE(result.collinearity_indices.size(), 4u);
    EXPECT_EQ(result.collinearity_indices[2], inf);  // the absent source
    EXPECT_NEAR(result.collinearity_indices[3], 1.0 / std::sqrt(1.0 - 2.0 / std::sqrt(29.0)), 1e-12);
}

// With many well-separated sources the search stops before the size whose
// subsets would take it past the cap, not after examining 2^n - 1 subsets.
TEST(AnalyseIdentifiability, TheSubsetCapBoundsTheSearch) {
    const std::size_t n = 25;
    std::vector<std::vector<double>> columns(n, std::vector<double>(n, 0.0));
    for (std::size_t j = 0; j < n; ++j) columns[j][j] = 1.0;
    const IdentifiabilityResult result = Fixture(columns).run();
    // C(25, 1..4) = 25 + 300 + 2300 + 12650 = 15275; C(25, 5) = 53130 more.
    static_assert(max_identifiability_subsets >= 15275 && max_identifiability_subsets < 15275 + 53130);
    EXPECT_EQ(result.collinearity_indices.size(), 15275u);
    EXPECT_EQ(result.subsets.size(), 15275u);
    EXPECT_EQ(result.stop_size, 5u);
    for (const double gamma : result.collinearity_indices) ASSERT_NEAR(gamma, 1.0, 1e-12);
    const auto last = result.subsets[result.subsets.size() - 1];
    EXPECT_EQ(std::vector<std::uint32_t>(last.begin(), last.end()),
              (std::vector<std::uint32_t>{21, 22, 23, 24}));
}

}  // namespace
}  // namespace arborix::sensitivity
