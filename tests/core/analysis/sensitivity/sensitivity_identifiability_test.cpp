/*
 * Checks the identifiability search from its parts upward: the listing of index subsets, the
 * smallest-eigenvalue routine, the index taken from that eigenvalue, and then the whole search.
 * Fixture turns plain columns of numbers into the local results, names and ranking that the search
 * reads. Results come back as parallel flat lists, ordered by subset size and then
 * lexicographically, so the tests find a subset by its position. Expected values are worked out
 * separately, from chosen eigenvalues, from cosines between columns and from a trigonometric 3 x 3
 * solution.
 */
#include "core/analysis/sensitivity_identifiability.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/analysis/sensitivity_limits.hpp"

namespace arborix::sensitivity {
namespace sensitivity_identifiability_test {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(SubsetCombinations, LexicographicSubsetsOfTheRange) {
    using Subsets = std::vector<std::vector<std::size_t>>;
    // The arguments are a half-open range and a subset size, so (0, 4, 2) gives the six pairs out
    // of 0 to 3. The search lists its subsets in this same order.
    EXPECT_EQ(subset_combinations(0, 4, 2), (Subsets{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(subset_combinations(2, 5, 3), (Subsets{{2, 3, 4}}));
    EXPECT_EQ(subset_combinations(1, 4, 1), (Subsets{{1}, {2}, {3}}));
    // Size zero gives one subset, the empty one, which is not the same as no subset at all.
    EXPECT_EQ(subset_combinations(0, 3, 0), (Subsets{{}}));
    // Two indices cannot fill a subset of three. In the next check the range starts past its end,
    // where an unsigned end - start would wrap to a huge count.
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
        // Each plane gets its own angle: 0.3, 1.0, 1.7 and so on.
        const double angle = 0.3 + 0.7 * static_cast<double>(p);
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const std::size_t q = p + 1;
        // a <- R a R^T with R the rotation in the (p, q) plane.
        for (std::size_t r = 0; r < k; ++r) {
            // Both old values are read before either is overwritten, since each new value needs
            // both.
            const double ap = a[p * k + r];
            const double aq = a[q * k + r];
            a[p * k + r] = c * ap - s * aq;
            a[q * k + r] = s * ap + c * aq;
        }
        // The second pass multiplies by R^T from the right. Rotating the rows alone would leave a
        // matrix that is neither symmetric nor has the chosen eigenvalues.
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
    // Sizes 2, 3, 5 and 4, with the smallest value at different positions. The last spectrum
    // repeats 1.0 three times, to cover equal eigenvalues.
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
    // A 1 x 1 matrix has nothing to rotate, so its one entry must come back exactly.
    EXPECT_EQ(jacobi_smallest_eigenvalue(single, 1), 0.7);
    // NaN entries must come out as NaN, which collinearity_index then turns into infinity.
    std::vector<double> broken = {1.0, std::nan(""), std::nan(""), 1.0};
    EXPECT_TRUE(std::isnan(jacobi_smallest_eigenvalue(broken, 2)));
}

TEST(CollinearityIndex, InverseRootAboveTheFloor) {
    EXPECT_EQ(collinearity_index(0.25), 2.0);
    EXPECT_EQ(collinearity_index(1.0), 1.0);
    // Too close to zero to count as independent: the answer is infinity, not 1 / sqrt(1e-12) =
    // 1e6.
    EXPECT_EQ(collinearity_index(1e-12), inf);
    // Rounding can push the zero eigenvalue of a singular matrix slightly below zero. That must
    // read as degenerate and not as the NaN of a negative root.
    EXPECT_EQ(collinearity_index(-1e-13), inf);
    EXPECT_EQ(collinearity_index(-0.5), inf);
    EXPECT_EQ(collinearity_index(std::nan("")), inf);
    // The plain formula would give 1 / sqrt(inf) = 0 here, which would look better than full
    // independence at 1.
    EXPECT_EQ(collinearity_index(inf), inf);
}

// Local results of one enabled target whose relative sensitivities are the
// given columns, one per source ("s0", "s1", ...), with a ranking row 0 of
// 1, 2, 4, ...
struct Fixture {
    std::vector<LocalTargetResult> results;
    // Positions in results, not names.
    std::vector<std::size_t> enabled{0};
    std::vector<std::string> names;
    std::vector<std::vector<double>> ranking;

    explicit Fixture(const std::vector<std::vector<double>>& columns) : results(1) {
        // The first column sets the number of times. The times themselves stay zero, as the
        // expected values rest on the columns alone.
        results[0].times.assign(columns.empty() ? 0 : columns[0].size(), 0.0);
        ranking.assign(2, {});
        for (std::size_t j = 0; j < columns.size(); ++j) {
            names.push_back("s" + std::to_string(j));
            results[0].relative_sensitivities[names.back()] = columns[j];
            // Powers of two make each subset's sum exact and unique: sources 0 and 2 give 1 + 4 =
            // 5. Tests can therefore compare sums with EXPECT_EQ. Row 1, the target's own row,
            // stays empty.
            ranking[0].push_back(std::ldexp(1.0, static_cast<int>(j)));
        }
    }
    // Reads the members at the time of the call, so a test may change them after construction.
    IdentifiabilityResult run() const { return analyse_identifiability(results, enabled, names, ranking); }
};

TEST(AnalyseIdentifiability, OneSource) {
    const IdentifiabilityResult some = Fixture({{3.0, -4.0}}).run();
    ASSERT_EQ(some.subsets.size(), 1u);
    EXPECT_EQ(std::vector<std::uint32_t>(some.subsets[0].begin(), some.subsets[0].end()),
              std::vector<std::uint32_t>{0});
    // Columns are scaled to unit length first, so (3, -4) gives the 1 x 1 matrix [1] and index 1,
    // whatever its size.
    EXPECT_NEAR(some.collinearity_indices[0], 1.0, 1e-15);
    EXPECT_EQ(some.subset_sensitivity_indices[0], 1.0);
    EXPECT_FALSE(some.stop_size.has_value());

    const IdentifiabilityResult zero = Fixture({{0.0, 0.0}}).run();
    ASSERT_EQ(zero.collinearity_indices.size(), 1u);
    // A column of zeros has no direction to scale to unit length, so even alone it counts as
    // degenerate.
    EXPECT_EQ(zero.collinearity_indices[0], inf);
    // The stop size is the first size not examined: no subset of size 1 passed, so size 2 is never
    // begun.
    EXPECT_EQ(zero.stop_size, 2u);

    EXPECT_TRUE(Fixture({}).run().subsets.empty());
}

TEST(AnalyseIdentifiability, ProportionalSourcesStopAtSizeThree) {
    const IdentifiabilityResult result =
        Fixture({{1.0, 2.0, 3.0}, {-2.0, -4.0, -6.0}, {1.0, 0.0, 0.0}}).run();
    // Singletons 1, 1, 1; pairs (0, 1) degenerate, (0, 2) and (1, 2) not: the
    // search goes on to size 3, where the one triple holds the proportional pair.
    ASSERT_EQ(result.collinearity_indices.size(), 7u);
    // Column 1 is -2 times column 0, so the cosine is -1 and 1 - |c| is 0. Opposite signs are as
    // degenerate as equal ones.
    EXPECT_EQ(result.collinearity_indices[3], inf);
    // (1, 2, 3) . (1, 0, 0) / (sqrt(14) x 1), about 0.267, which gives an index of about 1.168.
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

// The smallest eigenvalue of a symmetric 3 x 3 matrix by the trigonometric
// solution of its characteristic polynomial.
double smallest_eigenvalue_3x3(const double a[3][3]) {
    // The mean of the eigenvalues. Subtracting it and dividing by p leaves a matrix b of trace
    // zero whose eigenvalues are 2 cos of three evenly spaced angles.
    const double q = (a[0][0] + a[1][1] + a[2][2]) / 3.0;
    const double p1 = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double p2 = (a[0][0] - q) * (a[0][0] - q) + (a[1][1] - q) * (a[1][1] - q) +
                      (a[2][2] - q) * (a[2][2] - q) + 2.0 * p1;
    // Zero only for a multiple of the identity, which callers must not pass because b is divided
    // by p.
    const double p = std::sqrt(p2 / 6.0);
    double b[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) b[i][j] = (a[i][j] - (i == j ? q : 0.0)) / p;
    const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                       b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                       b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
    // Rounding can carry det / 2 just outside [-1, 1], where acos would return NaN.
    const double phi = std::acos(std::clamp(det / 2.0, -1.0, 1.0)) / 3.0;
    // phi lies in [0, pi/3], so the shifted angle lies in [2 pi/3, pi], where the cosine is
    // lowest. Without the shift this would be the largest eigenvalue.
    return q + 2.0 * p * std::cos(phi + 2.0 * std::numbers::pi / 3.0);
}

// Every pair and triple of four general sources against closed forms: the
// search reuses rows of the previous subset's matrix, so each subset must
// still see exactly its own members.
TEST(AnalyseIdentifiability, PairsAndTriplesMatchClosedForms) {
    const std::vector<std::vector<double>> columns = {{1.0, 0.2, -0.3, 0.5, 0.0, 0.1},
                                                      {0.4, 1.0, 0.2, -0.1, 0.3, 0.0},
                                                      {-0.2, 0.1, 1.0, 0.3, 0.2, 0.4},
                                                      {0.3, -0.4, 0.1, 1.0, -0.2, 0.6}};
    const IdentifiabilityResult result = Fixture(columns).run();
    // 4 + 6 + 4 + 1 subsets: all sizes are examined.
    ASSERT_EQ(result.collinearity_indices.size(), 15u);
    double cosine[4][4];
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            double dot = 0.0, ni = 0.0, nj = 0.0;
            for (std::size_t r = 0; r < 6; ++r) {
                dot += columns[i][r] * columns[j][r];
                ni += columns[i][r] * columns[i][r];
                nj += columns[j][r] * columns[j][r];
            }
            cosine[i][j] = dot / std::sqrt(ni * nj);
        }
    }
    // Skips the four singletons. The position then runs on from the pairs into the triples without
    // a reset, so both loops depend on the search's order.
    std::size_t at = 4;
    for (const auto& pair : subset_combinations(0, 4, 2)) {
        const double expected = 1.0 / std::sqrt(1.0 - std::fabs(cosine[pair[0]][pair[1]]));
        EXPECT_NEAR(result.collinearity_indices[at], expected, 1e-10) << pair[0] << pair[1];
        const auto members = result.subsets[at];
        EXPECT_EQ(std::vector<std::size_t>(members.begin(), members.end()), pair);
        ++at;
    }
    for (const auto& triple : subset_combinations(0, 4, 3)) {
        double g[3][3];
        // The triple's Gram matrix of unit columns: ones on the diagonal, cosines elsewhere.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) g[r][c] = cosine[triple[r]][triple[c]];
        const double expected = 1.0 / std::sqrt(smallest_eigenvalue_3x3(g));
        EXPECT_NEAR(result.collinearity_indices[at], expected, 1e-9) << triple[0] << triple[1] << triple[2];
        EXPECT_EQ(result.subset_sensitivity_indices[at], std::ldexp(1.0, static_cast<int>(triple[0])) +
                                                             std::ldexp(1.0, static_cast<int>(triple[1])) +
                                                             std::ldexp(1.0, static_cast<int>(triple[2])));
        ++at;
    }
    EXPECT_FALSE(result.stop_size.has_value());
}

TEST(AnalyseIdentifiability, MissingShortAndNonFiniteValuesCountAsZero) {
    Fixture fixture({{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}});
    fixture.results[0].relative_sensitivities["s0"] = {std::nan(""), 1.0};    // short, NaN
    fixture.results[0].relative_sensitivities["s1"] = {0.0, 2.0, 5.0, 99.0};  // longer than the times
    // A name with no entry in the results. The ranking row grows with it, to keep one value per
    // name.
    fixture.names.push_back("absent");
    fixture.ranking[0].push_back(8.0);
    const IdentifiabilityResult result = fixture.run();
    // s0 = (0, 1, 0), s1 = (0, 2, 5) / sqrt(29): cos = 2 / sqrt(29).
    ASSERT_GE(result.collinearity_indices.size(), 4u);
    EXPECT_EQ(result.collinearity_indices[2], inf);  // the absent source
    // Position 3 is the pair (s0, s1), after three singletons. The cosine is about 0.371 and the
    // index about 1.261.
    EXPECT_NEAR(result.collinearity_indices[3], 1.0 / std::sqrt(1.0 - 2.0 / std::sqrt(29.0)), 1e-12);
}

// With many well-separated sources the search stops before the size whose
// subsets would take it past the cap, not after examining 2^n - 1 subsets.
TEST(AnalyseIdentifiability, TheSubsetCapBoundsTheSearch) {
    const std::size_t n = 25;
    std::vector<std::vector<double>> columns(n, std::vector<double>(n, 0.0));
    // Unit vectors are orthogonal, so each subset's Gram matrix is the identity with index 1. No
    // size ends the search for degeneracy, which leaves only the cap to do so.
    for (std::size_t j = 0; j < n; ++j) columns[j][j] = 1.0;
    const IdentifiabilityResult result = Fixture(columns).run();
    // C(25, 1..4) = 25 + 300 + 2300 + 12650 = 15275; C(25, 5) = 53130 more.
    static_assert(max_identifiability_subsets >= 15275 && max_identifiability_subsets < 15275 + 53130);
    EXPECT_EQ(result.collinearity_indices.size(), 15275u);
    EXPECT_EQ(result.subsets.size(), 15275u);
    EXPECT_EQ(result.stop_size, 5u);
    // ASSERT ends the test at the first bad value instead of reporting thousands.
    for (const double gamma : result.collinearity_indices) ASSERT_NEAR(gamma, 1.0, 1e-12);
    // The lexicographically last subset of size 4, which shows that this size was finished before
    // the stop.
    const auto last = result.subsets[result.subsets.size() - 1];
    EXPECT_EQ(std::vector<std::uint32_t>(last.begin(), last.end()),
              (std::vector<std::uint32_t>{21, 22, 23, 24}));
}

}  // namespace
}  // namespace arborix::sensitivity
