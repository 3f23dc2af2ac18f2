// The compact results store: its answers are those of the merged store over
// the same records (ragged, empty and non-finite lists, names and samples
// replaced, lists that outgrow their block), known answers across blocks,
// views that keep what they saw, and the records and numbers it counts.
#include "core/analysis/uncertainty/result_store.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace arborix::uncertainty {
namespace result_store_test {

using Values = std::vector<double>;
// Besides being a test value, this NaN reaches the comparisons below, where an ordinary == would
// call a list holding it unequal to itself.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The samples are assigned even when the list is empty, so the optional always holds a value: {}
// sends an empty set of samples, not the absence of one. Source values, target updates and the
// completed count keep their defaults.
UncertaintyProgress initial(std::vector<std::string> names, std::vector<Values> samples,
                            std::uint64_t total) {
    UncertaintyProgress record;
    record.source_names = std::move(names);
    record.samples = std::move(samples);
    record.total = total;
    return record;
}

// Names and samples stay unset, so such a record replaces neither. A test that wants names in an
// evaluation record sets them on the result, as the second case does with its first evaluation.
UncertaintyProgress evaluation(std::uint64_t completed, std::uint64_t total, Values sources,
                               std::vector<UncertaintyTargetUpdate> updates) {
    UncertaintyProgress record;
    record.source_values = std::move(sources);
    record.target_updates = std::move(updates);
    record.completed = completed;
    record.total = total;
    return record;
}

// NaN-aware equality: the answers must match bit for bit, NaN included.
bool same(const Values& a, const Values& b) {
    // The size check comes first because the loop indexes b by the length of a; a shorter b would
    // be read past its end.
    if (a.size() != b.size()) return false;
    // Comparing bytes is stricter than == in one way and looser in another: 0.0 and -0.0 differ,
    // while two NaNs of the same bits agree. Two empty lists are equal.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    return true;
}

// The merged store is the reference. The ASSERTs return from this helper only, so after a failed
// one the caller goes on with its next record.
void expect_same_answers(const UncertaintyResults& merged, const UncertaintyResultStore::View& view,
                         const std::vector<std::string>& targets, const std::vector<std::string>& sources) {
    for (const std::string& target : targets) {
        SCOPED_TRACE("target " + target);
        const auto expected = merged.target_distribution(target);
        const auto got = view.target_distribution(target);
        // Presence must agree before either optional is dereferenced. A target neither store knows
        // passes here with both sides empty.
        ASSERT_EQ(expected.has_value(), got.has_value());
        if (expected) {
            EXPECT_TRUE(same(expected->x, got->x));
            EXPECT_TRUE(same(expected->minimum, got->minimum));
            EXPECT_TRUE(same(expected->percentile_5, got->percentile_5));
            EXPECT_TRUE(same(expected->median, got->median));
            EXPECT_TRUE(same(expected->mean, got->mean));
            EXPECT_TRUE(same(expected->percentile_95, got->percentile_95));
            EXPECT_TRUE(same(expected->maximum, got->maximum));
        }
        const auto expected_variance = merged.target_average_variance(target);
        const auto got_variance = view.target_average_variance(target);
        ASSERT_EQ(expected_variance.has_value(), got_variance.has_value());
        if (expected_variance) {
            EXPECT_TRUE(same(expected_variance->evaluation_numbers, got_variance->evaluation_numbers));
            EXPECT_TRUE(same(expected_variance->average_variance, got_variance->average_variance));
        }
    }
    for (const std::string& source : sources) {
        SCOPED_TRACE("source " + source);
        const auto expected = merged.source_distribution(source);
        const auto got = view.source_distribution(source);
        ASSERT_EQ(expected.has_value(), got.has_value());
        if (expected) {
            EXPECT_TRUE(same(expected->final_x, got->final_x));
            EXPECT_TRUE(same(expected->final_y, got->final_y));
            EXPECT_TRUE(same(expected->done_x, got->done_x));
            EXPECT_TRUE(same(expected->done_y, got->done_y));
        }
    }
}

struct Case {
    std::string name;
    std::vector<UncertaintyProgress> records;
};

// Each case is a record sequence in arrival order; the test compares both stores after every
// prefix of it.
std::vector<Case> cases() {
    std::vector<Case> all;
    // With no evaluation yet, only the planned samples of "a" are there to be answered from.
    all.push_back({"nothing but the initial record", {initial({"a"}, {{1.0, 2.0, 4.0}}, 3)}});
    // The first evaluation carries the times of "y"; "z" is present with no times and no values,
    // which is not the same as a target never mentioned.
    UncertaintyProgress first = evaluation(1, 3, {1.0, 3.0}, {{"y", {0.0, 1.0}, {5.0, 6.0}}, {"z", {}, {}}});
    first.source_names = {"a", "b"};
    all.push_back({"a run as the analysis sends it",
                   {initial({"a", "b"}, {{1.0, 2.0, 3.0}, {3.0, 4.0, 5.0}}, 3), first,
                    evaluation(2, 3, {2.0, 4.0}, {{"y", {}, {7.0, nan}}, {"z", {}, {1.0}}}),
                    evaluation(3, 3, {3.0, 5.0}, {{"y", {}, {-inf, 0.5}}, {"z", {}, {2.0}}})}});
    // Lists of every length, later times ignored, an empty source row skipped,
    // names and samples replaced midway.
    all.push_back(
        {"ragged lists and replaced names",
         {evaluation(1, 4, {1.0}, {{"y", {}, {1.0, 10.0, nan}}}),
          evaluation(2, 4, {}, {{"y", {0.0, 2.0, 4.0}, {3.0}}}), initial({"c", "a"}, {{9.0, 8.0}}, 4),
          evaluation(3, 4, {2.0, 7.0}, {{"y", {5.0}, {}}, {"y", {}, {inf, 20.0, 1.0, 2.0}}}),
          evaluation(4, 4, {3.0, -0.0}, {{"y", {}, {0.0, -0.0}}})}});
    // A total below the records that come: every list outgrows its block.
    std::vector<UncertaintyProgress> outgrowing{initial({"a"}, {}, 1)};
    // The lengths e % 7 run from 0 to 6, so evaluations 7, 14, 21, 28 and 35 bring empty lists.
    // For e = 2 the values are 62 % 23 = 16 and 79 % 23 = 10.
    for (std::uint64_t e = 1; e <= 40; ++e) {
        Values values;
        for (std::uint64_t j = 0; j < e % 7; ++j)
            values.push_back(static_cast<double>((e * 31 + j * 17) % 23));
        // The total stays 1 while completed climbs to 40, so the claimed total never tells how
        // much will arrive.
        outgrowing.push_back(evaluation(e, 1, {static_cast<double>(e % 5)}, {{"y", {}, values}}));
    }
    all.push_back({"lists that outgrow their blocks", outgrowing});
    return all;
}

// Both stores take the same records in step. The queried names include "w" and "d", which no case
// contains, so the missing answers are compared as well.
TEST(UncertaintyResultStore, AnswersAsTheMergedStoreOverTheSameRecords) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        UncertaintyResults merged;
        UncertaintyResultStore store;
        for (const UncertaintyProgress& record : c.records) {
            merged.update(record);
            store.append(record);
            // Also while the run goes on, after every record.
            expect_same_answers(merged, store.view(), {"y", "z", "w"}, {"a", "b", "c", "d"});
        }
        EXPECT_EQ(store.completed(), merged.completed);
        EXPECT_EQ(store.total(), merged.total);
    }
}

// Three evaluations of one time in three blocks (the records claim a total
// of 1): the statistics over all of them.
TEST(UncertaintyResultStore, ListsInSeveralBlocksAreReadTogether) {
    UncertaintyResultStore store;
    // Only this record brings a time; the later two leave their times empty and are still read at
    // 5.0.
    store.append(evaluation(1, 1, {}, {{"y", {5.0}, {4.0}}}));
    store.append(evaluation(2, 1, {}, {{"y", {}, {1.0}}}));
    store.append(evaluation(3, 1, {}, {{"y", {}, {7.0}}}));
    const auto distribution = store.view().target_distribution("y");
    ASSERT_TRUE(distribution);
    EXPECT_EQ(distribution->x, Values{5.0});
    EXPECT_EQ(distribution->minimum, Values{1.0});
    // The sorted values are 1, 4, 7, and the middle one is 4; the mean is 12 / 3 = 4 too.
    EXPECT_EQ(distribution->median, Values{4.0});
    EXPECT_EQ(distribution->maximum, Values{7.0});
    EXPECT_EQ(distribution->mean, Values{4.0});
    // Sample variances: of 4, 1 = 4.5; of 4, 1, 7 = 9.
    const auto variance = store.view().target_average_variance("y");
    ASSERT_TRUE(variance);
    EXPECT_EQ(variance->evaluation_numbers, (Values{1.0, 2.0, 3.0}));
    // One value has variance 0. For 4, 1 the mean is 2.5 and the squares sum to 4.5 over n - 1 =
    // 1; for 4, 1, 7 they sum to 18 over 2, which is 9.
    EXPECT_EQ(variance->average_variance, (Values{0.0, 4.5, 9.0}));
}

// A view answers what was there when it was taken, after later appends and
// after its store is gone.
TEST(UncertaintyResultStore, AViewKeepsWhatItSaw) {
    // The optional lets the test destroy the store at a chosen point while the views are still in
    // scope.
    std::optional<UncertaintyResultStore> store(std::in_place);
    store->append(initial({"a"}, {{1.0, 2.0}}, 2));
    store->append(evaluation(1, 2, {1.0}, {{"y", {0.0}, {3.0}}}));
    const UncertaintyResultStore::View before = store->view();
    store->append(evaluation(2, 2, {2.0}, {{"y", {}, {5.0}}}));
    const UncertaintyResultStore::View after = store->view();
    // The store goes before the first query, so every answer below has to come from what the views
    // themselves keep alive.
    store.reset();
    // The value 5.0 was appended after this view was taken and must not show in it.
    EXPECT_EQ(before.target_distribution("y")->maximum, Values{3.0});
    EXPECT_EQ(before.target_average_variance("y")->evaluation_numbers, Values{1.0});
    EXPECT_EQ(after.target_distribution("y")->maximum, Values{5.0});
    EXPECT_EQ(after.target_distribution("y")->mean, Values{4.0});
    // One done value gives one bin of height 1. Had the later 2.0 leaked in, the values 1 and 2
    // would spread over two bins of height 0.5.
    EXPECT_EQ(before.source_distribution("a")->done_y, Values{1.0});
}

TEST(UncertaintyResultStore, CountsTheRecordsAndTheirNumbers) {
    UncertaintyResultStore store;
    EXPECT_EQ(store.records(), 0u);
    EXPECT_EQ(store.numbers(), 0u);
    store.append(initial({"a", "b"}, {{1.0, 2.0}, {3.0, 4.0}}, 2));               // 4 planned values
    // Two source values, two times and two target values are counted; the completed and total
    // fields are not.
    store.append(evaluation(1, 2, {1.0, 3.0}, {{"y", {0.0, 1.0}, {5.0, 6.0}}}));  // 2 + 2 + 2
    store.append(evaluation(2, 2, {2.0, 4.0}, {{"y", {}, {7.0}}}));               // 2 + 1
    EXPECT_EQ(store.records(), 3u);
    // 4 + 6 + 3 = 13. The names in the first record add nothing.
    EXPECT_EQ(store.numbers(), 13u);
}

}  // namespace result_store_test
}  // namespace arborix::uncertainty
