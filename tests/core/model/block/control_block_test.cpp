#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/model/block/if_then_else_block.hpp"
#include "core/model/block/while_block.hpp"
#include "core/model/model.hpp"
#include "tests/core/model/block/block_test_support.hpp"

namespace arborix::model {
namespace control_block_test {

using testing::blocks;
using testing::condition;
using testing::equations;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// A clock that advances by a fixed step at every reading and counts them.
struct SteppingClock {
    std::chrono::nanoseconds step;
    std::shared_ptr<int> readings = std::make_shared<int>(0);

    MonotonicClock clock() const {
        return [step = step, readings = readings] { return step * (*readings)++; };
    }
};

// x, y, n (algebraic, all 0) and t (days).
class ControlBlockTest : public ::testing::Test {
  protected:
    ControlBlockTest() : model("plant") {
        model.add_component(IndependentVariable::create("t", "d", "Time"));
        model.add_component(AlgebraicVariable::create("x", ""));
        model.add_component(AlgebraicVariable::create("y", ""));
        model.add_component(AlgebraicVariable::create("n", ""));
    }

    std::unique_ptr<EquationBlock> compute(const std::vector<std::pair<std::string, std::string>>& lines) {
        return equations(model, BlockType::Compute, lines);
    }
    double value(const char* name) const { return model.get_component(name)->value(); }
    void set(const char* name, double value) { model.get_component(name)->set_value(value); }

    // while (condition) { n = n + 1; body... } with the clock.
    std::unique_ptr<WhileBlock> counting_loop(const std::string& text, MonotonicClock clock) {
        return std::make_unique<WhileBlock>(BlockType::Compute, condition(model, text),
                                            blocks(compute({{"n", "n + 1"}})), std::move(clock));
    }

    Model model;
};

TEST_F(ControlBlockTest, IfRunsOneOfItsLists) {
    IfThenElseBlock block(BlockType::Compute, condition(model, "x > 1"), blocks(compute({{"y", "1"}})),
                          blocks(compute({{"y", "2"}, {"n", "y * 10"}})));
    ASSERT_TRUE(block.compute(model.components()));
    EXPECT_EQ(value("y"), 2.0);
    EXPECT_EQ(value("n"), 20.0);
    set("x", 5.0);
    ASSERT_TRUE(block.initialize(model.components()));
    EXPECT_EQ(value("y"), 1.0);
}

TEST_F(ControlBlockTest, FailuresOfConditionAndNestedBlocks) {
    IfThenElseBlock broken(BlockType::Compute, condition(model, "valueat(2, 1) > 0"), blocks(), blocks());
    const auto evaluation = broken.compute(model.components());
    ASSERT_FALSE(evaluation);
    EXPECT_EQ(
        evaluation.error(),
        "Evaluation error: Error computing left operand: ValueAt function requires ComponentNode as first argument");

    // A nested message comes back unchanged and the blocks after it do not run.
    IfThenElseBlock nested(BlockType::Compute, condition(model, "x < 1"),
                           blocks(compute({{"y", "if(valueat(2,1)>0;1;2)"}}), compute({{"n", "7"}})),
                           blocks());
    const auto inner = nested.compute(model.components());
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().rfind("Compute error: Error computing left operand:", 0), 0u) << inner.error();
    EXPECT_EQ(value("n"), 0.0);

    WhileBlock loop(
        BlockType::Compute, condition(model, "n < 10"),
        blocks(compute({{"n", "n + 1"}}), compute({{"y", "if(n > 3; if(valueat(2,1) > 0; 1; 0); 0)"}})));
    const auto stopped = loop.compute(model.components());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(
        stopped.error(),
        "Compute error: Error computing left operand: ValueAt function requires ComponentNode as first argument");
    EXPECT_EQ(value("n"), 4.0);
}

TEST_F(ControlBlockTest, WhileRunsUntilTheConditionFails) {
    SteppingClock clock{1ms};
    auto never = counting_loop("n > 0", clock.clock());
    ASSERT_TRUE(never->compute(model.components()));
    EXPECT_EQ(value("n"), 0.0);

    // 1500 fast passes: one clock reading at the start, one at pass 1001.
    auto loop = counting_loop("n < 1500", clock.clock());
    ASSERT_TRUE(loop->compute(model.components()));
    EXPECT_EQ(value("n"), 1500.0);
    EXPECT_EQ(*clock.readings, 3);  // 1 for the first loop, 2 for this one
}

TEST_F(ControlBlockTest, WhileGuardReadsTheClockEvery1001PassesAndStopsAfterFiveSeconds) {
    // Each reading 2 s later: 2 s at pass 1001, 4 s at 2002, 6 s at 3003.
    SteppingClock two_seconds{2s};
    auto loop = counting_loop("n >= 0", two_seconds.clock());
    const auto result = loop->compute(model.components());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "InfiniteWhileLoop");
    EXPECT_EQ(value("n"), 3003.0);  // the passes before the stop stay written
    EXPECT_EQ(*two_seconds.readings, 4);

    // In milliseconds: exactly 5 s elapsed is not over the limit, 5.001 s is.
    int reading = 0;
    const std::vector<std::chrono::milliseconds> times = {1000ms, 5999ms, 6000ms, 6001ms};
    set("n", 0.0);
    auto timed = counting_loop("n >= 0", [&] { return std::chrono::nanoseconds(times.at(reading++)); });
    const auto timed_result = timed->initialize(model.components());
    ASSERT_FALSE(timed_result);
    EXPECT_EQ(timed_result.error(), "InfiniteWhileLoop");
    EXPECT_EQ(value("n"), 3003.0);
    EXPECT_EQ(reading, 4);
}

TEST_F(ControlBlockTest, NestedBlocksRunTheirOwnPhase) {
    IfThenElseBlock block(BlockType::Compute, condition(model, "x > 1"), blocks(compute({{"y", "1"}})),
                          blocks(equations(model, BlockType::Initial, {{"y", "2"}})));
    EXPECT_FALSE(block.check_units());
    block.set_block_type(BlockType::Initial);
    EXPECT_EQ(block.block_type(), BlockType::Initial);
    EXPECT_EQ(block.then_blocks()[0]->block_type(), BlockType::Compute);  // nested blocks keep theirs
    EXPECT_FALSE(block.check_units());

    WhileBlock loop(BlockType::Compute, condition(model, "x > 1"), blocks(compute({{"y", "1"}})));
    EXPECT_TRUE(loop.check_units());
    WhileBlock mixed(BlockType::Initial, condition(model, "x > 1"), blocks(compute({{"y", "1"}})));
    EXPECT_FALSE(mixed.check_units());
}

TEST_F(ControlBlockTest, ModelAndSwiftText) {
    IfThenElseBlock block(BlockType::Compute, condition(model, "x > 1"),
                          blocks(compute({{"y", "1"}, {"n", "2"}})), blocks());
    EXPECT_EQ(block.to_model_text(), (Lines{"if (x > 1)", "{", "  y = 1", "  n = 2", "}", "else", "{", "}"}));
    EXPECT_EQ(block.to_swift_code(model.registry(), "\t"),
              (Lines{"if /* x > 1 */ == true {", "\t//y = 1", "\t// TODO: y.value = computed_value",
                     "\t//n = 2", "\t// TODO: n.value = computed_value", "} else {", "}"}));

    WhileBlock loop(BlockType::Compute, condition(model, "n<3"), blocks(compute({{"n", "n+1"}})));
    EXPECT_EQ(loop.to_model_text(), (Lines{"while (n<3)", "{", "  n = (n + 1)", "}"}));
    EXPECT_EQ(loop.to_swift_code(model.registry(), "  "),
              (Lines{"var totalEvaluations = 0", "while /* n<3 */ == true {", "  //n = (n + 1)",
                     "  // TODO: n.value = computed_value", "  totalEvaluations += 1",
                     "  if totalEvaluations > 1000000 {", "    throw Model.ComputeError(.InfiniteWhileLoop)",
                     "  }", "}"}));
}

TEST_F(ControlBlockTest, RustText) {
    WhileBlock loop(BlockType::Compute, condition(model, "n < 3"), blocks(compute({{"n", "n + 1"}})));
    EXPECT_EQ(loop.to_rust_code(model.registry(), "    "),
              (Lines{"let mut total_evaluations: u64 = 0;", "while (component_value(model, 3) < 3.0_f64) {",
                     "    // n = n + 1", "    set_value(model, 3, (component_value(model, 3) + 1.0_f64));",
                     "    total_evaluations += 1;", "    if total_evaluations > 1_000_000 {",
                     "        return Err(\"InfiniteWhileLoop\".to_string());", "    }", "}"}));

    IfThenElseBlock block(BlockType::Compute, condition(model, "x > 1 && y <= 2"),
                          blocks(compute({{"y", "1"}})), blocks(compute({{"y", "2"}})));
    EXPECT_EQ(block.to_rust_code(model.registry(), "  "),
              (Lines{"if ((component_value(model, 1) > 1.0_f64) && (component_value(model, 2) <= 2.0_f64)) {",
                     "  // y = 1", "  set_value(model, 2, 1.0_f64);", "} else {", "  // y = 2",
                     "  set_value(model, 2, 2.0_f64);", "}"}));
}

TEST_F(ControlBlockTest, RustTextOfAConditionThatCannotBeWritten) {
    IfThenElseBlock block(BlockType::Compute, condition(model, "x > 1"), blocks(compute({{"y", "1"}})),
                          blocks());
    WhileBlock loop(BlockType::Compute, condition(model, "x > 1"), blocks(compute({{"y", "1"}})));
    Model without_x("other");
    without_x.add_component(AlgebraicVariable::create("y", ""));
    EXPECT_EQ(block.to_rust_code(without_x.registry(), "  "),
              (Lines{"// if (x > 1)",
                     "return Err(\"Code generation failed for the 'if' condition: x > 1\".to_string());"}));
    EXPECT_EQ(
        loop.to_rust_code(without_x.registry(), "  "),
        (Lines{"// while (x > 1)",
               "return Err(\"Code generation failed for the 'while' condition: x > 1\".to_string());"}));
}

TEST_F(ControlBlockTest, NestedLoopsCountWithTheirOwnCounters) {
    auto inner = std::make_unique<WhileBlock>(BlockType::Compute, condition(model, "y < 1"),
                                              blocks(compute({{"y", "y + 1"}})));
    auto branch = std::make_unique<IfThenElseBlock>(BlockType::Compute, condition(model, "x > 0"),
                                                    blocks(std::move(inner)), blocks());
    EXPECT_EQ(while_nesting_depth(*branch), 1u);
    WhileBlock outer(BlockType::Compute, condition(model, "x < 1"),
                     blocks(compute({{"y", "0"}}), std::move(branch)));
    EXPECT_EQ(while_nesting_depth(outer), 2u);
    const Lines lines = outer.to_rust_code(model.registry(), " ");
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "let mut total_evaluations_1: u64 = 0;");
    EXPECT_EQ(lines[5], "  let mut total_evaluations: u64 = 0;");
    EXPECT_EQ(lines[lines.size() - 5], " total_evaluations_1 += 1;");
    EXPECT_EQ(lines[lines.size() - 4], " if total_evaluations_1 > 1_000_000 {");
}

TEST_F(ControlBlockTest, HistoryReferencesAndPositions) {
    IfThenElseBlock block(
        BlockType::Compute, condition(model, "previous(x) > abs(previous(n))"),
        blocks(compute({{"y", "previous(y)"}})),
        blocks(std::make_unique<WhileBlock>(BlockType::Compute, condition(model, "valueat(n, 1_d) < 0"),
                                            blocks(compute({{"x", "previous(x)"}})))));
    EXPECT_EQ(block.history_references(), (Lines{"n", "x", "y"}));

    // The positions reach every component reference, condition included.
    ComponentIndexMap positions;
    positions.emplace("x", 7);
    block.resolve_component_indices(positions);
    const std::string text = block.debug_string();
    EXPECT_EQ(
        text.rfind("IfThenElseBlock { block_type: Compute, evaluation_node: BlockCondition { source: ", 0),
        0u);
    EXPECT_NE(text.find("component_index: Some(7)"), std::string::npos) << text;
}

}  // namespace
}  // namespace arborix::model
