// The sensitivity manager: sections, stop flags, the three result stores
// built from finished analyses and their queries; and the uncertainty
// manager's sections, flags and results.
#include "service/runs/sensitivity/sensitivity_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "service/runs/uncertainty/uncertainty_manager.hpp"

namespace arborix::runs {
namespace analysis_managers_test {

using sensitivity::SensitivityAnalysis;
using Values = std::vector<double>;

// NaN compares unequal to everything, itself included, so the tests use it as an input and check
// which rows vanish or which verdict comes out; they do not compare results against it.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Gives n values rising by one from `from`, so iota(4, 10) is 10, 11, 12, 13. The start value
// marks which input a series came from. A series cut at its end equals a shorter iota with the
// same start, which is how the tests below check both the source and the cut.
std::vector<double> iota(std::size_t n, double from = 0.0) {
    Values values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = from + static_cast<double>(i);
    return values;
}

sensitivity::SensitivityTarget target(std::string name) {
    sensitivity::SensitivityTarget t;
    t.name = std::move(name);
    return t;
}

// One target " y " with 5 times; source "k" with forward 4, backward 6 values;
// source "m" with forward values but no backward ones; a blank source.
SensitivityAnalysis local_analysis() {
    SensitivityAnalysis analysis;
    // Names and local_target_results are matched by position, so these three entries line up with
    // y, blank and z below. With the blank name in the middle, a skip that shifted later positions
    // would give "z" the wrong results.
    analysis.targets = {target(" y "), target("   "), target("z")};
    sensitivity::LocalTargetResult y;
    y.times = iota(5);
    y.reference_values = iota(5, 10);
    // The forward name has spaces and the backward name has none, so the two series of "k" pair up
    // only if both names are trimmed before matching.
    y.forward_values = {{" k ", iota(4, 20)}, {"m", iota(5, 30)}, {" ", iota(5)}};
    y.backward_values = {{"k", iota(6, 40)}};
    // Against five times, "m" has two values and "e" has none, which covers the shortened and the
    // empty case.
    y.absolute_sensitivities = {{"k", iota(5, 50)}, {"m", iota(2, 60)}, {"e", {}}};
    y.relative_sensitivities = {{"k", iota(5, 70)}, {"m", iota(5, 80)}};
    // As a full copy of y it has absolute series. If its results were taken for "z", then "z"
    // would show up in the absolute store, and the test checks that it does not.
    sensitivity::LocalTargetResult blank = y;  // at the blank target's position: ignored
    sensitivity::LocalTargetResult z;
    z.times = iota(3);
    z.reference_values = iota(3);
    z.relative_sensitivities = {{"k", iota(3, 90)}, {"e", {}}};
    analysis.local_target_results = {y, blank, z};

    analysis.local_source_names = {"k", "m", "  "};
    // The numbers are positions in local_source_names: {0, 1} means "k" and "m", and {2} means the
    // blank name alone. Subset i belongs to entry i of both index lists below, so the three lists
    // must stay equally long and in the same order.
    const std::vector<std::vector<std::uint32_t>> subsets = {{0}, {1}, {2}, {0, 1}, {0, 2}};
    for (const auto& subset : subsets) analysis.identifiability_subsets.push_back(subset);
    // Together with the next list this gives rows (1, 5), (NaN, 6), (2, 7), (3, 8) and (4,
    // infinity). Row 1 goes for its NaN, row 2 because its only name is blank and row 4 for the
    // infinity, which leaves rows 0 and 3.
    analysis.collinearity_indices = {1.0, nan, 2.0, 3.0, 4.0};
    analysis.subset_sensitivity_indices = {5.0, 6.0, 7.0, 8.0, std::numeric_limits<double>::infinity()};
    return analysis;
}

TEST(SensitivityLocalStore, KeepsTrimmedNamesCommonLengthsAndFiniteRows) {
    const SensitivityLocalResults results = local_results_from_analysis(local_analysis());

    // Lengths 5, 5, 4 and 6 keep 4.
    ASSERT_EQ(results.simulations.size(), 1u);
    // The key is the trimmed name, although the target was entered as " y ". A missing key makes
    // at() throw, which ends the test as a failure.
    const auto& y = results.simulations.at("y");
    ASSERT_EQ(y.size(), 1u);  // "m" has no backward series, the blank source is skipped
    // The start values 0, 10, 20 and 40 show the order: times, reference, forward, backward. All
    // four are cut at the end to the shortest length, so the six backward values 40 to 45 keep 40
    // to 43.
    EXPECT_EQ(y.at("k"), (LocalSimulationSeries{iota(4), iota(4, 10), iota(4, 20), iota(4, 40)}));

    // Absolute: "m" cut to 2, an empty series contributes nothing.
    EXPECT_EQ(results.absolute.at("y").at("k"), (SensitivitySeries{iota(5), iota(5, 50)}));
    // The times are cut along with the values: five times and two values give two of each, so a
    // point never lacks its partner.
    EXPECT_EQ(results.absolute.at("y").at("m"), (SensitivitySeries{iota(2), iota(2, 60)}));
    // A series without values leaves no key at all, so a query can tell "no data" by a missing
    // entry and need not look for an empty series.
    EXPECT_FALSE(results.absolute.at("y").contains("e"));
    // "z" has only relative series; the blank target used its own position.
    EXPECT_FALSE(results.absolute.contains("z"));
    // The value 90 can come only from the third result, which shows that the position was kept
    // past the blank target.
    EXPECT_EQ(results.relative.at("z").at("k"), (SensitivitySeries{iota(3), iota(3, 90)}));

    // Rows: the NaN row, the row of a blank name only, and the infinite row
    // are dropped; a blank name inside a subset is left out.
    EXPECT_EQ(results.identifiability,
              (std::vector<IdentifiabilityRow>{{{"k"}, 1.0, 5.0}, {{"k", "m"}, 3.0, 8.0}}));
}

// The target list is longer than the result list here, so the store must stop at the shorter one
// and not read a result for "b".
TEST(SensitivityLocalStore, FewerResultsThanTargetsAndEmptyTargets) {
    SensitivityAnalysis analysis;
    analysis.targets = {target("a"), target("b")};
    sensitivity::LocalTargetResult a;
    a.times = iota(2);
    a.reference_values = iota(2);
    // The common length of 2, 2, 0 and 2 values is 0, so source "k" is dropped, and with it the
    // whole entry of target "a".
    a.forward_values = {{"k", {}}};
    a.backward_values = {{"k", iota(2)}};
    analysis.local_target_results = {a};  // nothing for "b"
    const SensitivityLocalResults results = local_results_from_analysis(analysis);
    EXPECT_TRUE(results.simulations.empty());
    EXPECT_TRUE(results.absolute.empty());
    EXPECT_TRUE(results.relative.empty());
}

// Unlike the local results, these carry their target name themselves, so analysis.targets stays
// empty and no positions need to match.
SensitivityAnalysis morris_analysis() {
    SensitivityAnalysis analysis;
    sensitivity::MorrisTargetResult y;
    y.target = " y";
    y.times = iota(3);
    // The starts 10, 20 and 30 tell the three effect series apart. The last one is a value short,
    // so it sets the common length.
    y.effects = {{"A", {iota(3, 10), iota(3, 20), iota(2, 30)}}, {" ", {iota(3), iota(3), iota(3)}}};
    // The order matters: (A, B) with values from 40 comes before (B, A) with values from 50, and
    // both name the same pair, so the later one decides what is kept. The other three entries are
    // each unusable for a different reason.
    y.interactions = {{"A", " B ", iota(3, 40)}, {"A", "A", iota(3)}, {"", "B", iota(3)}, {"B", "A", iota(3, 50)},
                      {"A", "C", {}}};
    sensitivity::MorrisTargetResult blank = y;
    blank.target = "  ";
    analysis.morris_results = {y, blank};
    return analysis;
}

TEST(SensitivityMorrisStore, ElementaryCutAndInteractionsBothWays) {
    const SensitivityMorrisResults results = morris_results_from_analysis(morris_analysis());
    // The result whose target name is blank after trimming adds no entry of its own.
    ASSERT_EQ(results.elementary.size(), 1u);
    // Lengths 3, 3, 3 and 2 keep 2.
    EXPECT_EQ(results.elementary.at("y").at("A"),
              (MorrisElementarySeries{iota(2), iota(2, 10), iota(2, 20), iota(2, 30)}));
    EXPECT_EQ(results.elementary.at("y").size(), 1u);

    // (A, B) then (B, A): the second's values in both directions; A with
    // itself, a blank source and an empty series are skipped.
    const auto& interactions = results.interactions.at("y");
    // The outer keys are "A" and "B". "C" gets none, because its one series is empty and is
    // dropped before either direction is written.
    EXPECT_EQ(interactions.size(), 2u);
    EXPECT_EQ(interactions.at("A").at("B"), (SensitivitySeries{iota(3), iota(3, 50)}));
    EXPECT_EQ(interactions.at("B").at("A"), (SensitivitySeries{iota(3), iota(3, 50)}));
    // Under "A" there is just "B": neither the pair of "A" with itself nor the empty pair with "C"
    // left a key.
    EXPECT_EQ(interactions.at("A").size(), 1u);
}

TEST(SensitivityFastStore, TargetWithoutSeriesHasNoEntry) {
    SensitivityAnalysis analysis;
    // Four times with series of four and three values keep three points, and the series starting
    // at 1 and 2 show that their order is preserved.
    sensitivity::FastTargetResult y{" y ", iota(4), {{"k", {iota(4, 1), iota(3, 2)}}}};
    // One empty series out of two is enough to bring the common length to 0. As "k" is the only
    // source, "z" is left with nothing and gets no entry, so the count below stays at 1.
    sensitivity::FastTargetResult empty{"z", iota(4), {{"k", {{}, iota(4)}}}};
    analysis.fast_results = {y, empty};
    const SensitivityFastResults results = fast_results_from_analysis(analysis);
    EXPECT_EQ(results.effects.size(), 1u);
    EXPECT_EQ(results.effects.at("y").at("k"), (FastEffectsSeries{iota(3), iota(3, 1), iota(3, 2)}));
}

// The collinearity index must lie strictly below 15: 14.999 passes and 15.0 does not. NaN must
// fail too, which holds for a test written as index < 15 but would not for its negated form
// !(index >= 15).
TEST(IdentifiabilitySubsets, OneRuleForIdentifiable) {
    const std::vector<IdentifiabilityRow> rows = {
        {{"a", "b", "c"}, 14.999, 1.0}, {{"a"}, 15.0, 2.0}, {{"b"}, nan, 3.0}};
    const auto subsets = identifiability_subsets_from_rows(rows);
    // All three rows come back, the NaN one included. Dropping rows that are not finite happens
    // when the local results are built, not in this conversion.
    ASSERT_EQ(subsets.size(), 3u);
    EXPECT_TRUE(subsets[0].identifiable());
    EXPECT_EQ(subsets[0].subset.size(), 3u);
    EXPECT_FALSE(subsets[1].identifiable());
    EXPECT_FALSE(subsets[2].identifiable());
}

TEST(SensitivityManager, DefaultsResetAndValidation) {
    SensitivityManager manager;
    // A window that was never loaded answers with the default section and not with an error.
    const auto fresh = manager.get_workspace("w").value();
    EXPECT_EQ(fresh.method, "Local analysis");
    EXPECT_EQ(fresh.morris_screening_settings.sample_size, 10u);
    EXPECT_EQ(fresh.morris_screening_settings.resolution, 4u);
    EXPECT_TRUE(fresh.morris_screening_settings.calculate_interactions);
    EXPECT_EQ(fresh.extended_fast_settings.repetition_number, 1u);
    EXPECT_EQ(fresh.extended_fast_settings.frequency, 16u);
    EXPECT_EQ(fresh.extended_fast_settings.interference_factor, 4u);

    workspace::SensitivityWorkspace stored;
    stored.method = "Morris screening";
    stored.source_components.push_back({.variable_name = "k"});
    ASSERT_TRUE(manager.load_workspace("w", stored));
    // A target whose fixed interval is 0 is refused; the stored section stays.
    workspace::SensitivityWorkspace invalid = stored;
    // The stored section is copied and one bad target added, so the refusal can only come from
    // that target.
    invalid.target_components.push_back({.variable_name = "y", .interval = 0.0});
    const auto refused = manager.load_workspace("w", invalid);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Sensitivity workspace validation failed: ")) << refused.error();
    EXPECT_EQ(manager.get_workspace("w").value(), stored);

    // Local and Morris results are both filled so that the reset has to clear more than one store.
    ASSERT_TRUE(manager.store_local_results("w", local_analysis()));
    ASSERT_TRUE(manager.store_morris_results("w", morris_analysis()));
    // Holding this pointer across the reset keeps the old flag alive, so a new flag cannot land at
    // the same address and the comparison at the end is meaningful.
    auto flag = manager.stop_flag("w").value();
    ASSERT_TRUE(manager.reset("w"));
    EXPECT_EQ(manager.get_workspace("w").value(), workspace::SensitivityWorkspace{});
    // There are two layers here: value() unwraps the success of the call, and the inner result
    // says whether there is data. Missing data is an ordinary empty answer and not an error.
    EXPECT_FALSE(manager.get_identifiability_data("w").value());
    EXPECT_FALSE(manager.get_morris_elementary_data("w", "y").value());
    // After the reset the window gets a new flag; the old one is not shared.
    EXPECT_NE(manager.stop_flag("w").value(), flag);
}

TEST(SensitivityManager, StopFlagsAndWindowsIndependent) {
    SensitivityManager manager;
    std::vector<std::string> lines;
    const ConsoleSink console = [&](std::string_view line) { lines.emplace_back(line); };

    const auto first = manager.stop_flag("a").value();
    // The flag is created on first request and then shared, so asking again gives the same
    // pointer. A run and whoever wants to stop it rely on that.
    EXPECT_EQ(manager.stop_flag("a").value(), first);
    EXPECT_FALSE(first->load());
    // Setting the flag to false succeeds without writing a line. The message is printed for a real
    // stop request alone.
    ASSERT_TRUE(manager.request_stop("b", false, console));
    EXPECT_TRUE(lines.empty());
    ASSERT_TRUE(manager.request_stop("a", true, console));
    EXPECT_TRUE(first->load());
    EXPECT_EQ(lines, std::vector<std::string>{"Stop flag set for sensitivity in window 'a'"});
    EXPECT_FALSE(manager.stop_flag("b").value()->load());

    // Removing gives up the manager's share of the flag and does not change its value. The next
    // stop_flag call makes a fresh one that reads false.
    ASSERT_TRUE(manager.remove_stop_flag("a"));
    EXPECT_TRUE(first->load());  // the holder keeps its flag
    EXPECT_FALSE(manager.stop_flag("a").value()->load());

    // The lambda is called on the spot and builds an analysis that has FAST results and nothing
    // else.
    ASSERT_TRUE(manager.store_fast_results("a", [] {
        SensitivityAnalysis analysis;
        analysis.fast_results = {{"y", iota(2), {{"k", {iota(2), iota(2)}}}}};
        return analysis;
    }()));
    ASSERT_TRUE(manager.store_local_results("b", local_analysis()));
    EXPECT_TRUE(manager.get_fast_effects_data("a", " y ").value());
    EXPECT_FALSE(manager.get_fast_effects_data("b", "y").value());
    // Resetting "a" must leave the local results of "b" in place, as the stores are kept per
    // window.
    ASSERT_TRUE(manager.reset("a"));
    EXPECT_TRUE(manager.get_local_simulation_data("b", "y", "k").value());
    // Storing FAST results leaves the other records alone.
    EXPECT_FALSE(manager.get_fast_effects_data("a", "y").value());

    // take() marks the window as running and fails while the mark is set. Windows are marked
    // separately, and clear() has to be called before the same window can be taken again.
    ASSERT_TRUE(manager.running().take("a"));
    const auto again = manager.running().take("a");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Sensitivity analysis already running in window 'a'");
    EXPECT_TRUE(manager.running().take("b"));
    manager.running().clear("a");
    EXPECT_TRUE(manager.running().take("a"));
}

TEST(SensitivityManager, QueriesTrimAndAnswerNone) {
    SensitivityManager manager;
    EXPECT_FALSE(manager.get_local_simulation_data("w", "y", "k").value());
    ASSERT_TRUE(manager.store_local_results("w", local_analysis()));
    ASSERT_TRUE(manager.store_morris_results("w", morris_analysis()));

    EXPECT_TRUE(manager.get_local_simulation_data("w", "  y\t", " k ").value());
    // "m" has no simulation series for lack of backward values, yet its absolute series exists:
    // the stores are filled independently of each other.
    EXPECT_FALSE(manager.get_local_simulation_data("w", "y", "m").value());
    EXPECT_TRUE(manager.get_local_absolute_data("w", "y", "m").value());
    EXPECT_FALSE(manager.get_local_absolute_data("w", "q", "m").value());

    const auto by_source = manager.get_relative_curves_for_source("w", " k").value();
    ASSERT_TRUE(by_source);
    EXPECT_EQ(by_source->size(), 2u);  // "y" and "z"
    EXPECT_FALSE(manager.get_relative_curves_for_source("w", "nobody").value());
    // For one target the count is of sources: "y" has relative curves for "k" and "m".
    EXPECT_EQ(manager.get_relative_curves_for_target("w", "y").value()->size(), 2u);

    // Only values for the pair of "A" and "B" were stored, but as both directions are written,
    // asking for "B" finds "A".
    EXPECT_EQ(manager.get_morris_interaction_data("w", "y", " B").value()->size(), 1u);
    EXPECT_FALSE(manager.get_morris_interaction_data("w", "y", "C").value());
}

TEST(UncertaintyManager, DefaultsFlagsAndValidation) {
    UncertaintyManager manager;
    EXPECT_EQ(manager.get_workspace("w").value().simulation_number, 1000u);
    EXPECT_TRUE(manager.get_workspace("w").value().source_components.empty());

    workspace::UncertaintyWorkspace stored;
    stored.simulation_number = 5;
    ASSERT_TRUE(manager.load_workspace("w", stored));
    workspace::UncertaintyWorkspace zero;
    zero.simulation_number = 0;
    const auto refused = manager.load_workspace("w", zero);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Uncertainty workspace validation failed: Number of simulations must be at least 1.");
    EXPECT_EQ(manager.get_workspace("w").value(), stored);

    // The flag is set before anyone has asked for it, and the pointer fetched afterwards must
    // already read true.
    ASSERT_TRUE(manager.set_stop_flag("w", true));
    const auto flag = manager.stop_flag("w").value();
    EXPECT_TRUE(flag->load());
    // Samples hold one row per source name, so the row {1, 2} belongs to "p". No target is updated
    // here, yet the source distribution can already be queried.
    ASSERT_TRUE(manager.update_results("w", {.source_names = {"p"}, .samples = std::vector<Values>{{1.0, 2.0}}}));
    EXPECT_TRUE(manager.get_source_distribution_data("w", "p").value());
    ASSERT_TRUE(manager.reset("w"));
    EXPECT_EQ(manager.get_workspace("w").value().simulation_number, 1000u);
    EXPECT_FALSE(manager.stop_flag("w").value()->load());
    EXPECT_TRUE(flag->load());  // a holder keeps the old flag
    EXPECT_FALSE(manager.get_source_distribution_data("w", "p").value());
    EXPECT_FALSE(manager.get_target_distribution_data("w", "y").value());
    EXPECT_FALSE(manager.get_target_average_variance_data("w", "y").value());
}

// Two evaluations of target "y" at times 0, 1 with known statistics.
TEST(UncertaintyManager, QueriesAnswerTheMergedRecords) {
    UncertaintyManager manager;
    using uncertainty::UncertaintyProgress;
    using uncertainty::UncertaintyTargetUpdate;
    // The three updates follow the course of a run: first the samples, then one update per
    // evaluation. The results are merged from all of them, so their order matters.
    ASSERT_TRUE(manager.update_results(
        "w", UncertaintyProgress{.source_names = {"p"}, .samples = std::vector<Values>{{1.0, 3.0}}, .total = 2}));
    ASSERT_TRUE(manager.update_results(
        "w", UncertaintyProgress{.source_names = {"p"},
                                 .source_values = {1.0},
                                 .target_updates = {UncertaintyTargetUpdate{"y", {0.0, 1.0}, {2.0, 4.0}},
                                                    UncertaintyTargetUpdate{"x", {0.0}, {9.0}}},
                                 .completed = 1,
                                 .total = 2}));
    // Source names and times are left empty in this update. The merged record keeps the ones from
    // the update before, as the times 0 and 1 read back below show.
    ASSERT_TRUE(manager.update_results(
        "w", UncertaintyProgress{.source_values = {3.0},
                                 .target_updates = {UncertaintyTargetUpdate{"y", {}, {4.0, 8.0}},
                                                    UncertaintyTargetUpdate{"x", {}, {1.0}}},
                                 .completed = 2,
                                 .total = 2}));

    const auto distribution = manager.get_target_distribution_data("w", "y").value();
    ASSERT_TRUE(distribution);
    EXPECT_EQ(distribution->x, (Values{0.0, 1.0}));
    // The extremes are taken per time point: 2 and 4 at time 0, 4 and 8 at time 1. The values 9
    // and 1 of target "x" would change them if the targets were mixed up.
    EXPECT_EQ(distribution->minimum, (Values{2.0, 4.0}));
    EXPECT_EQ(distribution->maximum, (Values{4.0, 8.0}));
    EXPECT_EQ(distribution->mean, (Values{3.0, 6.0}));
    EXPECT_FALSE(manager.get_target_distribution_data("w", "y ").value());  // names are not trimmed

    // Sample variances after two evaluations: 2 and 8, averaged 5.
    const auto variance = manager.get_target_average_variance_data("w", "y").value();
    ASSERT_TRUE(variance);
    EXPECT_EQ(variance->evaluation_numbers, (Values{1.0, 2.0}));
    // One evaluation has no spread and counts as 0. After two, time 0 gives (1 + 1) / 1 = 2 and
    // time 1 gives (4 + 4) / 1 = 8, dividing by the number of evaluations less one.
    EXPECT_EQ(variance->average_variance, (Values{0.0, 5.0}));
    // A name that is not a target: two empty series, not none.
    const auto unknown = manager.get_target_average_variance_data("w", "nobody").value();
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->evaluation_numbers.empty());

    const auto source = manager.get_source_distribution_data("w", "p").value();
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->final_x.empty());
    // An unknown source answers with none, whereas the average variance of an unknown target above
    // answers with empty series. Callers have to handle both forms.
    EXPECT_FALSE(manager.get_source_distribution_data("w", "q").value());
    // Another window sees nothing.
    EXPECT_FALSE(manager.get_target_distribution_data("v", "y").value());
}

}  // namespace
}  // namespace arborix::runs
