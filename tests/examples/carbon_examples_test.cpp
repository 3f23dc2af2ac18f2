// The three carbon decay examples: one litter pool as a formula and as an
// ODE with its sensitivity to the rate, and two pools as a DAE, each against
// its closed-form solution.

#include <cmath>

#include "example_runs.hpp"

namespace arborix::examples_test {
namespace carbon_examples_test {

// The values the three workspaces state.
constexpr double kC0 = 500;      // g m-2 of litter carbon
constexpr double kRate = 0.002;  // d-1
constexpr double kDays = 730;

using CarbonExamples = ExampleRun;

void expect_decay_rows(const Table& table, double tolerance) {
    const auto t = table.values("t");
    const auto c = table.values("C");
    ASSERT_EQ(t.size(), 74u);  // every 10 days from 0 to 730
    EXPECT_NEAR(t.back(), kDays, 1e-9);
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_NEAR(t[i], 10.0 * static_cast<double>(i), 1e-9);
        const double exact = kC0 * std::exp(-kRate * t[i]);
        EXPECT_NEAR(c[i], exact, tolerance * exact) << "t = " << t[i];
    }
}

TEST_P(CarbonExamples, AlgebraicRowsAreTheFormula) {
    place("carbon_decay_algebraic");
    validate("carbon_decay_algebraic");
    run_command("run-simulation", "carbon_decay_algebraic");
    const Table table = read_table(results("carbon_decay_algebraic") / "carbon_decay_algebraic.csv");
    EXPECT_EQ(table.header, (std::vector<std::string>{"t (d)", "C (g.m^-2)"}));
    expect_decay_rows(table, 1e-12);
}

// The same workspace run with the library solvers, which have no state to
// integrate in this model: every row still carries the formula's value.
TEST_P(CarbonExamples, AlgebraicRowsAreTheFormulaWithTheLibrarySolvers) {
    for (const std::string solver : {"Bdf", "Dae"}) {
        SCOPED_TRACE(solver);
        fs::remove_all(example("carbon_decay_algebraic"));
        const fs::path folder = place("carbon_decay_algebraic");
        const fs::path workspace = folder / "carbon_decay_algebraic.arbx";
        std::string text = slurp(workspace);
        const std::string algebraic = "\"solver\": \"Algebraic\"";
        const std::size_t at = text.find(algebraic);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, algebraic.size(), "\"solver\": \"" + solver + "\"");
        write_text(workspace, text);
        run_command("run-simulation", "carbon_decay_algebraic");
        const Table table = read_table(results("carbon_decay_algebraic") / "carbon_decay_algebraic.csv");
        EXPECT_EQ(table.header, (std::vector<std::string>{"t (d)", "C (g.m^-2)"}));
        expect_decay_rows(table, 1e-12);
    }
}

// The adaptive solver follows C0 e^(-kt); the local analysis's relative
// sensitivity (dC/dk)(k/C) of that solution is -k t.
TEST_P(CarbonExamples, OdeFollowsTheSolutionAndItsSensitivityToK) {
    place("carbon_decay_ode");
    validate("carbon_decay_ode");
    run_command("run-simulation", "carbon_decay_ode");
    expect_decay_rows(read_table(results("carbon_decay_ode") / "carbon_decay_ode.csv"), 1e-6);

    run_command("run-sensitivity", "carbon_decay_ode");
    const Table local = read_table(results("carbon_decay_ode") / "decay_sensitivity_local_C.csv");
    const auto t = local.values("t");
    const auto relative = local.values("d(C)/d(k)*(k/C)");
    const auto reference = local.values("reference");
    ASSERT_EQ(t.size(), 74u);
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_NEAR(relative[i], -kRate * t[i], 1e-4) << "t = " << t[i];
        const double exact = kC0 * std::exp(-kRate * t[i]);
        EXPECT_NEAR(reference[i], exact, 1e-6 * exact) << "t = " << t[i];
    }
}

// Litter L and humus H: L = L0 e^(-kL t),
// H = H0 e^(-kH t) + h kL L0 (e^(-kL t) - e^(-kH t)) / (kH - kL); the respired
// carbon R closes the balance, and the implicit S is L + H.
TEST_P(CarbonExamples, DaePoolsMatchTheClosedForm) {
    constexpr double kL = 0.01, kH = 0.001, h = 0.3, L0 = 500, H0 = 2000;
    place("carbon_decay_dae");
    validate("carbon_decay_dae");
    run_command("run-simulation", "carbon_decay_dae");
    const Table table = read_table(results("carbon_decay_dae") / "carbon_decay_dae.csv");
    const auto t = table.values("t");
    const auto L = table.values("L");
    const auto H = table.values("H");
    const auto R = table.values("R");
    const auto S = table.values("S");
    ASSERT_EQ(t.size(), 74u);
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(t[i]);
        const double litter = L0 * std::exp(-kL * t[i]);
        const double humus =
            H0 * std::exp(-kH * t[i]) + h * kL * L0 * (std::exp(-kL * t[i]) - std::exp(-kH * t[i])) / (kH - kL);
        const double respired = L0 + H0 - litter - humus;
        EXPECT_NEAR(L[i], litter, 1e-6 * litter);
        EXPECT_NEAR(H[i], humus, 1e-6 * humus);
        EXPECT_NEAR(R[i], respired, 1e-6 * (L0 + H0));
        EXPECT_NEAR(S[i], litter + humus, 1e-6 * (litter + humus));
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, CarbonExamples, ::testing::Values(Origin::SourceCopy, Origin::Installed),
                         [](const auto& info) { return origin_name(info.param); });

}  // namespace
}  // namespace arborix::examples_test
