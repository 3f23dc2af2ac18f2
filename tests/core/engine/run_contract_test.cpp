/*
 * Checks what a run carries beside its model: a context of hooks, storage requests and counters,
 * and an ordered name list that finds names by position and keeps a version. The context is looked
 * at when new, then through settings_copy, and last through run_copy, whose run must leave the
 * original untouched. The name list is taken through adding, assigning, merging and clearing, with
 * its order, positions or version compared after the steps. The tests build their own objects and
 * share no state, so their order does not matter.
 */
#include "core/engine/run_contract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "engine_test_support.hpp"

namespace arborix::engine {
namespace run_contract_test {

using model::Model;
using testing::build_model;
using testing::history_of;

using Names = std::vector<std::string>;

// Has the signature of both hooks, so one function can fill either. It succeeds and changes
// nothing, which is enough where a test only asks whether a hook is set.
std::expected<void, std::string> no_op(Model&, RunContext&) { return {}; }

// The smallest queue that can be created; it gives inspector_requests a non-null value, so that a
// copy holding null shows the pointer was dropped.
struct NamesQueue final : InspectorQueue {
    std::vector<std::string> take_names() override { return {}; }
};

TEST(RunContext, ANewContextHasNoHooksStorageOrCounts) {
    const RunContext run;
    EXPECT_FALSE(run.initialize_hook || run.compute_hook);
    EXPECT_FALSE(run.callback_error.has_value());
    EXPECT_FALSE(run.storage_interval.has_value());
    EXPECT_EQ(run.next_storage_time, 0.0);
    EXPECT_TRUE(run.storage_components.empty() && run.derivative_storage.empty());
    EXPECT_TRUE(run.derivative_histories.empty());
    EXPECT_EQ(run.evaluation_count, 0u);
    EXPECT_EQ(run.light_rays_traced, 0u);
    EXPECT_FALSE(run.light_convergence.has_value());
    EXPECT_FALSE(run.initializing_geometry);
    EXPECT_FALSE(run.walk_trees);
    EXPECT_EQ(run.inspector_requests, nullptr);
    EXPECT_FALSE(run.history_references.has_value());
}

// Every field is given a value other than its default first, so a field that is wrongly kept or
// wrongly dropped shows up. next_storage_time counts as a setting and stays 4.0, and
// derivative_storage keeps its names while the samples in derivative_histories are left behind.
TEST(RunContext, ASettingsCopyKeepsTheSettingsAndStartsTheRunAfresh) {
    RunContext run;
    run.initialize_hook = no_op;
    run.compute_hook = no_op;
    run.walk_trees = true;
    run.storage_interval = 1.0;
    run.next_storage_time = 4.0;
    run.storage_components = {"k"};
    run.derivative_storage = {"W"};
    run.history_references = Names{"k"};
    run.derivative_histories["W"] = {1.0};
    run.callback_error = "boom";
    run.evaluation_count = 9;
    run.light_rays_traced = 9;
    run.light_convergence = LightConvergenceSummary{0.1, 2, 3};
    run.initializing_geometry = true;
    run.inspector_requests = std::make_shared<NamesQueue>();

    const RunContext copy = run.settings_copy();
    EXPECT_TRUE(copy.initialize_hook && copy.compute_hook);
    EXPECT_TRUE(copy.walk_trees);
    EXPECT_EQ(copy.storage_interval, std::optional<double>(1.0));
    EXPECT_EQ(copy.next_storage_time, 4.0);
    EXPECT_EQ(copy.storage_components, Names{"k"});
    EXPECT_EQ(copy.derivative_storage, Names{"W"});
    EXPECT_EQ(copy.history_references, std::optional<Names>(Names{"k"}));

    EXPECT_TRUE(copy.derivative_histories.empty());
    EXPECT_FALSE(copy.callback_error.has_value());
    EXPECT_EQ(copy.evaluation_count, 0u);
    EXPECT_EQ(copy.light_rays_traced, 0u);
    EXPECT_FALSE(copy.light_convergence.has_value());
    EXPECT_FALSE(copy.initializing_geometry);
    EXPECT_EQ(copy.inspector_requests, nullptr);
}

// The registered names keep their order and answer lookups by name; a list
// assigned whole keeps what it was given until sorted.
TEST(RegisteredNames, KeepOrderRefuseRepeatsAndFindByName) {
    RegisteredNames names;
    EXPECT_TRUE(names.add("b"));
    EXPECT_TRUE(names.add("a"));
    EXPECT_FALSE(names.add("b"));
    // push_back refuses a repeat as add does, but without telling the caller: "a" is already at
    // position 1, so only "c" is appended, at position 2.
    names.push_back("a");
    names.push_back("c");
    EXPECT_EQ(names, (Names{"b", "a", "c"}));
    EXPECT_EQ(names.position("c"), std::optional<std::size_t>(2));
    EXPECT_EQ(names.position("d"), std::nullopt);

    struct Case {
        Names assigned;
        Names added;
        Names sorted;
    };
    // An assigned list may hold repeats until it is merged. Merging sorts and drops repeats even
    // when nothing is added: {"ab", "a", "t", "ab"} becomes {"a", "ab", "t"}.
    const Case cases[] = {
        {{"x", "t", "b"}, {}, {"b", "t", "x"}},
        {{"ab", "a", "t", "ab"}, {}, {"a", "ab", "t"}},
        {{"a", "b"}, {"c", "a", "c"}, {"a", "b", "c"}},
        {{}, {"z", "y"}, {"y", "z"}},
        {{"a", "b"}, {"b"}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.assigned));
        // One object serves all the cases, so a lookup left over from the previous list would give
        // a wrong position here.
        names = c.assigned;
        EXPECT_EQ(names, c.assigned);
        // A repeated name answers with its first position: "ab" in the second case is found at 0,
        // not at 3.
        for (const std::string& name : c.assigned)
            EXPECT_EQ(names.position(name), std::optional<std::size_t>(static_cast<std::size_t>(
                                                std::find(c.assigned.begin(), c.assigned.end(), name) -
                                                c.assigned.begin())));
        names.merge_sorted_unique(c.added);
        EXPECT_EQ(names, c.sorted);
        // Sorting moves names, so the positions must follow: "x" goes from 0 to 2 in the first
        // case.
        for (std::size_t i = 0; i < c.sorted.size(); ++i)
            EXPECT_EQ(names.position(c.sorted[i]), std::optional<std::size_t>(i));
    }
}

// Whatever changes the list changes its version, and nothing else does, so a
// resolution made for one list is never taken for another.
TEST(RegisteredNames, EveryChangeAndOnlyAChangeMovesTheVersion) {
    RegisteredNames names{"a", "b"};
    auto version = names.version();
    // Compares with the version last seen and then remembers the current one, so each call judges
    // only what happened since the call before it.
    const auto moved = [&] {
        const bool changed = names.version() != version;
        version = names.version();
        return changed;
    };
    EXPECT_FALSE(names.add("a"));
    EXPECT_FALSE(moved());
    names.merge_sorted_unique({"b"});
    EXPECT_FALSE(moved());
    EXPECT_TRUE(names.add("c"));
    EXPECT_TRUE(moved());
    names.merge_sorted_unique({"d"});
    EXPECT_TRUE(moved());
    // Assigning counts as a change even when the names are equal.
    const RegisteredNames same = names;
    names = same;
    EXPECT_TRUE(moved());
    names = RegisteredNames{"a"};
    EXPECT_TRUE(moved());
    names.clear();
    EXPECT_TRUE(moved());
}

// A run copy of a simulation records what the original's context asks for,
// and its runs leave the original's context and model as they were.
TEST(RunContext, ARunCopyRunsWithItsOwnContext) {
    Simulation simulation(
        build_model("indepvar(t, d)\ndervar(y, 1)\nalgvar(a)\na = 2 * y\nderiv(y) = -y * 1_d^-1\n"));
    simulation.solver = std::make_unique<EulerSolver>(0.5);
    simulation.from = 0.0;
    simulation.till = 2.0;
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "a"));
    ASSERT_TRUE(add_storage_component(simulation.model, simulation.context, "deriv(y)"));
    simulation.context.storage_interval = 1.0;
    ASSERT_TRUE(simulation.share_blocks());

    auto copy = simulation.run_copy();
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(copy->run(0.0, 2.0).has_value());
    // Euler with h = 0.5: y = 0.5^(2t), recorded at t = 0, 1, 2.
    EXPECT_EQ(history_of(copy->model, "t"), (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_EQ(history_of(copy->model, "a"), (std::vector<double>{2.0, 0.5, 0.125}));
    // The series is registered as "deriv(y)" but its samples are kept under "y". As y' = -y, they
    // are the negated states 1, 0.25 and 0.0625.
    EXPECT_EQ(copy->context.derivative_histories.at("y"), (std::vector<double>{-1.0, -0.25, -0.0625}));
    EXPECT_GT(copy->context.evaluation_count, 0u);

    EXPECT_EQ(simulation.context.evaluation_count, 0u);
    EXPECT_TRUE(simulation.context.derivative_histories.at("y").empty());
    EXPECT_TRUE(history_of(simulation.model, "a").empty());
}

}  // namespace
}  // namespace arborix::engine
