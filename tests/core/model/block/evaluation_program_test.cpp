// The evaluation program where the tree walk fails or meets kinds the program
// does not know: the same blocks built twice over two models alike, one run
// block by block, one through its program, must answer the same text and
// leave the same values, however deeply the failure lies.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model/block/evaluation_program.hpp"
#include "core/model/block/if_then_else_block.hpp"
#include "core/model/block/while_block.hpp"
#include "core/model/expression/component_node.hpp"
#include "core/model/expression/function_node.hpp"
#include "core/model/expression/logical_node.hpp"
#include "core/model/expression/number_node.hpp"
#include "core/model/expression/operator_node.hpp"
#include "core/model/expression/relational_node.hpp"
#include "core/model/model.hpp"
#include "tests/core/model/block/block_test_support.hpp"

namespace arborix::model {
namespace evaluation_program_test {

using testing::blocks;
using testing::condition;
using testing::equations;
using Blocks = std::vector<std::unique_ptr<Block>>;
using Result = std::expected<void, std::string>;
using namespace std::chrono_literals;

// t, a = 1.5, b = -2, x (state, 0.5), y and z (algebraic).
Model plant() {
    // The order here fixes positions that other code relies on: t 0, a 1, b 2, x 3, y 4, z 5.
    // OddBlock reads position 1 and writes position 4 without looking at names, so a component
    // added before the last one shifts its target.
    Model model("plant");
    model.add_component(IndependentVariable::create("t", "", "Time"));
    model.add_component(Parameter::create("a", 1.5, "", ""));
    model.add_component(Parameter::create("b", -2.0, "", ""));
    model.add_component(DerivedVariable::create("x", 0.5, "", ""));
    model.add_component(AlgebraicVariable::create("y", ""));
    model.add_component(AlgebraicVariable::create("z", ""));
    // y and z get no value here and are expected to start at 0, so a test can tell a variable that
    // was never written from one that was.
    model.get_component("t")->set_value(2.0);
    model.get_component("x")->set_value(0.5);
    return model;
}

// Builds a reference by hand for trees that no equation text is parsed for. The name must exist in
// the model, because the result of the lookup is dereferenced unchecked. Positions are resolved at
// once, since these trees are evaluated over a component list.
std::unique_ptr<ExpressionNode> reference(const Model& model, const char* name) {
    auto node = std::make_unique<ComponentNode>(*model.get_component(name));
    node->resolve_component_indices(model.component_map());
    return node;
}
std::unique_ptr<ExpressionNode> number(double value) { return std::make_unique<NumberNode>(value); }
std::unique_ptr<ConditionNode> compare(RelationalType type, std::unique_ptr<ExpressionNode> left,
                                       std::unique_ptr<ExpressionNode> right) {
    return std::make_unique<RelationalNode>(type, std::move(left), std::move(right));
}
std::unique_ptr<ConditionNode> logic(LogicalType type, std::unique_ptr<ConditionNode> left,
                                     std::unique_ptr<ConditionNode> right) {
    return std::make_unique<LogicalNode>(type, std::move(left), std::move(right));
}
// The value of z tells which way the condition went: 1 for true, 2 for false, and still 0 when the
// condition failed and neither branch ran.
std::unique_ptr<Block> branch(const Model& model, std::unique_ptr<ConditionNode> holds) {
    return std::make_unique<IfThenElseBlock>(BlockType::Compute, std::move(holds),
                                             blocks(equations(model, BlockType::Compute, {{"z", "1"}})),
                                             blocks(equations(model, BlockType::Compute, {{"z", "2"}})));
}

// A value node of a kind the program does not know: `value`, or a failure.
class OddNode final : public ExpressionNode {
  public:
    // An empty optional makes each evaluation fail with "odd failure"; a number makes each one
    // succeed with that number.
    explicit OddNode(std::optional<double> value) : value_(value) {}
    std::string debug_string() const override { return "OddNode"; }
    // The tag is one of the existing kinds although the class is none of them, so the tag alone
    // does not tell which class the object has.
    NodeType node_type() const noexcept override { return NodeType::If; }
    Evaluation evaluate() const override { return evaluate_in({}); }
    // The component list is ignored, which is why evaluate() can pass an empty one and get the
    // same answer.
    Evaluation evaluate_in(ComponentList) const override {
        if (value_) return *value_;
        return std::unexpected(EvaluationError{"odd failure"});
    }
    std::optional<MeasurementUnit> unit(const MeasurementUnit*) override { return MeasurementUnit{}; }
    std::vector<std::string> dependencies(bool) const override { return {}; }
    // The node has no children, so it adds only itself.
    void append_nodes(std::vector<const ExpressionNode*>& out) const override { out.push_back(this); }
    std::string to_model_text() const override { return "odd"; }
    std::optional<std::string> to_swift_code(const ComponentRegistry&) const override { return std::nullopt; }
    std::optional<std::string> to_rust_code(const ComponentRegistry&) const override { return std::nullopt; }

  protected:
    bool check_units_with(const MeasurementUnit*) override { return true; }

  private:
    std::optional<double> value_;
};

// A condition of a kind of its own: true, or a failure.
class OddCondition final : public ConditionNode {
  public:
    explicit OddCondition(bool fails) : fails_(fails) {}
    std::string debug_string() const override { return "OddCondition"; }
    std::string_view error() const noexcept override { return {}; }
    ConditionEvaluation evaluate() const override { return evaluate_in({}); }
    // Failure travels as the error of the returned value. error() above stays empty even for a
    // condition that fails.
    ConditionEvaluation evaluate_in(ComponentList) const override {
        if (fails_) return std::unexpected(std::string("odd condition failure"));
        return true;
    }
    // The condition refers to no component, so there are no positions to resolve and no nodes to
    // append.
    void resolve_component_indices(const ComponentIndexMap&) override {}
    std::vector<std::string> history_references() const override { return {}; }
    void append_nodes(std::vector<const ExpressionNode*>&) const override {}
    std::string to_model_text() const override { return "odd"; }
    std::optional<std::string> to_rust_code(const ComponentRegistry&) const override { return std::nullopt; }

  protected:
    bool check_units_with(const MeasurementUnit*) override { return true; }

  private:
    bool fails_;
};

// A block of a kind of its own: writes y = 40 + a.
class OddBlock final : public Block {
  public:
    // Reports the kind of an equation block without being an EquationBlock, so a cast chosen by
    // kind() alone would reach the wrong class.
    BlockKind kind() const noexcept override { return BlockKind::Equation; }
    std::string debug_string() const override { return "OddBlock"; }
    BlockType block_type() const noexcept override { return BlockType::Compute; }
    void set_block_type(BlockType) override {}
    bool check_units() override { return true; }
    void resolve_component_indices(const ComponentIndexMap&) override {}
    Result initialize(ComponentList components) override { return compute(components); }
    Result compute(ComponentList components) override {
        // Position 4 is y and position 1 is a in plant(), so this writes 40 + 1.5 = 41.5. It works
        // only over a list in that order with at least five components.
        components[4]->set_value(40.0 + components[1]->value());
        return {};
    }
    std::vector<std::string> to_model_text() const override { return {}; }
    std::vector<std::string> to_swift_code(const ComponentRegistry&, std::string_view) const override { return {}; }
    std::vector<std::string> to_rust_code(const ComponentRegistry&, std::string_view) const override { return {}; }
    std::vector<std::string> history_references() const override { return {}; }
};

// The blocks of `make` over each of two models alike: walked, and run as a
// program; both answers and every value after them.
struct Outcome {
    Result result;
    std::vector<double> values;
    // An equation for x sets its derivative and not its value, so the values alone would not show
    // a difference there.
    double derivative;
};

// Copies the numbers as they are at the moment of the call, so it must come after the run it
// describes. Values are taken in component order, which makes the outcomes of two models built
// alike comparable element by element. The model must hold a derived x.
Outcome outcome(Model& model, const Result& result) {
    Outcome out{result, {}, model.find<DerivedVariable>("x")->derivative};
    for (const auto& component : model.components()) out.values.push_back(component->value());
    return out;
}

// Runs the blocks of `make` both ways and compares text, values and derivative. An empty
// expected_error means that both ways must succeed.
void expect_same(const std::function<Blocks(const Model&)>& make, const std::string& expected_error) {
    // Both ways write into their components, so each needs a model of its own; a shared one would
    // let the second run start from the results of the first.
    Model walked = plant();
    Model run = plant();
    // `make` is called once per model, so state held inside the blocks, such as the counting clock
    // of the while test, is not shared between the two ways either.
    const Blocks walked_blocks = make(walked);
    const Blocks run_blocks = make(run);
    Result walk_result;
    // Stops at the first block that fails, so later blocks leave no writes. The result starts out
    // as success, which is also the answer for an empty list.
    for (const auto& block : walked_blocks) {
        walk_result = block->compute(walked.components());
        if (!walk_result) break;
    }
    // All blocks go into one program, while the walk above takes them one at a time. An error must
    // therefore end the program at the same place for the values to agree.
    const auto program = EvaluationProgram::compile(run_blocks, run.components());
    EvaluationFrame frame;
    // The frame has to be bound before it runs. A failed ASSERT leaves only this function, so the
    // calling test goes on with its next case.
    ASSERT_TRUE(frame.bind(program, run.components(), run.registry().revision()));
    const Result run_result = frame.run(run.components());

    const Outcome a = outcome(walked, walk_result);
    const Outcome b = outcome(run, run_result);
    // Must end the function on a mismatch: the branch below reads the error of both results after
    // testing only one, and error() may not be called on a result that succeeded.
    ASSERT_EQ(a.result.has_value(), b.result.has_value());
    if (!a.result) {
        EXPECT_EQ(a.result.error(), expected_error);
        EXPECT_EQ(b.result.error(), expected_error);
    } else {
        EXPECT_EQ(expected_error, "");
    }
    // Compares exactly, without tolerance, and also after a failure, so writes made before the
    // error must match too.
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.derivative, b.derivative);
}

TEST(EvaluationProgramFailures, AnswerTheTextOfTheTreeWalk) {
    using R = RelationalType;
    using L = LogicalType;
    using F = FunctionType;
    struct Case {
        const char* name;
        std::function<Blocks(const Model&)> make;
        const char* error;
    };
    // valueat() of something else than a component, and calls missing arguments.
    const auto not_component = [](const Model& m) {
        // The first argument is a plain number where a component is required, so the node can be
        // built but its evaluation fails.
        return std::make_unique<FunctionNode>(F::ValueAt, number(2.0), reference(m, "t"));
    };
    const auto missing_time = [](const Model& m) {
        // Gives two of the three arguments, so evaluation fails on the missing third.
        return std::make_unique<FunctionNode>(F::Average, reference(m, "x"), reference(m, "t"));
    };
    const auto missing_first = [](const Model&) { return std::make_unique<FunctionNode>(F::Integral); };
    // Each expected text is read from the outside in: the block's prefix comes first, then one
    // prefix per operator on the way down, naming the side that failed, and last the message of
    // the failing node.
    const Case cases[] = {
        {"a comparison's left operand in an if condition",
         [&](const Model& m) {
             // y = 1.5 + 1 = 2.5 is written by the first block before the condition of the second
             // fails, so both ways must keep 2.5 in y and leave z at 0.
             return blocks(equations(m, BlockType::Compute, {{"y", "a + 1"}}),
                           branch(m, compare(R::GreaterThan, not_component(m), number(0))));
         },
         "Evaluation error: Error computing left operand: ValueAt function requires ComponentNode as first "
         "argument"},
        {"deep in a chain of logic",
         [&](const Model& m) {
             // The chain is (a < 3 and 1 = average) or x > 0. Since 1.5 < 3 holds, the And needs
             // its right operand, which fails. The Or must pass that failure on and not treat it
             // as false, or x > 0 with x = 0.5 would make the whole condition true and hide it.
             auto chain = logic(L::Or,
                                logic(L::And, compare(R::LessThan, reference(m, "a"), number(3)),
                                      compare(R::Equal, number(1), missing_time(m))),
                                compare(R::GreaterThan, reference(m, "x"), number(0)));
             return blocks(branch(m, std::move(chain)));
         },
         "Evaluation error: Error evaluating left operand: Error evaluating right operand: Error computing right "
         "operand: Average function requires three arguments"},
        {"the right operand of the top of a chain",
         [&](const Model& m) {
             // a < 3 holds, so the Or is true and the And has to go on to its right operand. Were
             // the left side false, the failing operand might not be reached at all.
             auto chain = logic(L::And, logic(L::Or, compare(R::LessThan, reference(m, "a"), number(3)),
                                              compare(R::LessThan, reference(m, "b"), number(3))),
                                compare(R::NotEqual, missing_first(m), number(0)));
             return blocks(branch(m, std::move(chain)));
         },
         "Evaluation error: Error evaluating right operand: Error computing left operand: Integral function "
         "requires first argument"},
        {"a failing value node in an equation, after a written one",
         [](const Model& m) {
             // y = 1.5 * 2 = 3 comes before the failing equation in the same block. Whatever y
             // holds after the failure has to be the same both ways.
             auto block = equations(m, BlockType::Compute, {{"y", "a * 2"}});
             auto tree = std::make_unique<OperatorNode>(OperatorType::Add, number(1),
                                                        std::make_unique<OddNode>(std::nullopt));
             // The finished tree is handed over directly, because an OddNode can only be placed in
             // a tree by hand.
             EXPECT_TRUE(block->add_equation(*m.get_component("z"), "1 + odd", std::move(tree),
                                             std::vector<std::string>{}, m.registry()));
             return blocks(std::move(block));
         },
         "Compute error: odd failure"},
        {"a value node and a condition of their own that evaluate",
         [](const Model& m) {
             // Starts from a block without equations and adds the one that holds the OddNode: y =
             // 7 * 1.5 = 10.5. The later test y > 10 is then true, and so is the OddCondition, so
             // z becomes 1. A wrong value for the odd node, such as 0, would give z = 2.
             auto block = equations(m, BlockType::Compute, {});
             auto tree = std::make_unique<OperatorNode>(OperatorType::Multiply, std::make_unique<OddNode>(7.0),
                                                        reference(m, "a"));
             EXPECT_TRUE(block->add_equation(*m.get_component("y"), "odd * a", std::move(tree),
                                             std::vector<std::string>{}, m.registry()));
             return blocks(std::move(block),
                           branch(m, logic(LogicalType::And, std::make_unique<OddCondition>(false),
                                           compare(R::GreaterThan, reference(m, "y"), number(10)))));
         },
         ""},
        {"a failing condition of its own in a while loop",
         [](const Model& m) {
             // a < 0 is false for a = 1.5, so the Or must ask its right operand, which fails at
             // the first test of the loop. The body never runs and y stays 0.
             return blocks(std::make_unique<WhileBlock>(
                 BlockType::Compute,
                 logic(LogicalType::Or, compare(R::LessThan, reference(m, "a"), number(0)),
                       std::make_unique<OddCondition>(true)),
                 blocks(equations(m, BlockType::Compute, {{"y", "y + 1"}}))));
         },
         "Evaluation error: Error evaluating right operand: odd condition failure"},
        {"a block of its own whose writes later equations read",
         [](const Model& m) {
             // y is 1 after the first block and 41.5 after the OddBlock, so z = 83 and the
             // derivative of x is 83 + 41.5 = 124.5. A program that carried y = 1 over the
             // OddBlock would give z = 2, so y has to be read again after a block whose writes it
             // cannot see.
             return blocks(equations(m, BlockType::Compute, {{"y", "1"}}), std::make_unique<OddBlock>(),
                           equations(m, BlockType::Compute, {{"z", "y * 2"}, {"x", "z + y"}}));
         },
         ""},
    };
    for (const Case& c : cases) {
        // The checks sit in expect_same and report the same lines for each case; the trace adds
        // which case was running.
        SCOPED_TRACE(c.name);
        expect_same(c.make, c.error);
    }
}

TEST(EvaluationProgramFailures, AnEquationTargetTheComponentsLack) {
    // Blocks made over a model with w, run over components without it.
    Model with_w = plant();
    // w comes last, at position 6, so the shared names keep the positions they have in plant(),
    // and only w lies beyond the six components the blocks run over.
    with_w.add_component(AlgebraicVariable::create("w", ""));
    // The two blocks separate two effects: the first has all its targets and must finish, while
    // the second lacks w and must fail as a whole, although its equation for z comes first.
    const Blocks made = blocks(equations(with_w, BlockType::Compute, {{"y", "a + 1"}}),
                               equations(with_w, BlockType::Compute, {{"z", "a"}, {"w", "1"}}));
    Model walked = plant();
    Model run = plant();
    Result walk_result;
    for (const auto& block : made) {
        walk_result = block->compute(walked.components());
        if (!walk_result) break;
    }
    // Neither compiling nor binding reports the missing target. The error comes out of the run,
    // after the first block has done its work.
    const auto program = EvaluationProgram::compile(made, run.components());
    EvaluationFrame frame;
    ASSERT_TRUE(frame.bind(program, run.components(), run.registry().revision()));
    const Result run_result = frame.run(run.components());
    ASSERT_FALSE(walk_result);
    ASSERT_FALSE(run_result);
    EXPECT_EQ(walk_result.error(), "Component 'w' not found in model");
    EXPECT_EQ(run_result.error(), walk_result.error());
    // The first block ran; the second found its targets first and wrote nothing.
    EXPECT_EQ(run.get_component("y")->value(), 2.5);
    EXPECT_EQ(walked.get_component("y")->value(), 2.5);
    // Writing z = a before looking for w would have left 1.5 here.
    EXPECT_EQ(run.get_component("z")->value(), 0.0);
    EXPECT_EQ(walked.get_component("z")->value(), 0.0);
}

// The targets of the equations are looked up in the name map the caller
// gives, which must not decide where a value lands: a map of other
// components (other positions, names the list lacks, positions beyond it)
// gives what the components' own names give.
TEST(EvaluationProgramNames, TargetsLandWhereTheComponentsNamesSay) {
    // plant() in another order, and with a w after its own components.
    Model reversed("reversed");
    // The positions in this map are misleading on purpose: z 0, y 1, x 2. In the list that is run,
    // these belong to t, a and b, so a target placed by the map alone would overwrite one of them.
    reversed.add_component(AlgebraicVariable::create("z", ""));
    reversed.add_component(AlgebraicVariable::create("y", ""));
    reversed.add_component(DerivedVariable::create("x", 0.5, "", ""));
    reversed.add_component(Parameter::create("b", -2.0, "", ""));
    reversed.add_component(Parameter::create("a", 1.5, "", ""));
    reversed.add_component(IndependentVariable::create("t", "", "Time"));
    Model with_w = plant();
    with_w.add_component(AlgebraicVariable::create("w", ""));
    Model empty("empty");

    struct Case {
        const char* name;
        // The model whose map is given, or none.
        const Model* names;
    };
    // The maps cover each way to disagree with the list: absent, wrong positions, a position past
    // the end, and no entry for the names. None of them may change the outcome.
    const Case cases[] = {
        {"no map", nullptr},
        {"another order", &reversed},
        {"a name beyond the list", &with_w},
        {"a map without the names", &empty},
    };
    struct Equations {
        std::vector<std::pair<std::string, std::string>> list;
        std::string error;
    };
    // The first set chains its results, since x needs y and z from the same pass. In the second,
    // the missing w must give the same error even with the map of with_w, which does know a
    // position for it.
    const Equations sets[] = {
        {{{"y", "a + 1"}, {"z", "b * x"}, {"x", "y - z"}}, ""},
        {{{"y", "a + 1"}, {"w", "1"}}, "Component 'w' not found in model"},
    };
    for (const Equations& set : sets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (set.error.empty() ? "" : ", " + set.error));
            // Fresh models for each combination, because the values left by one run would
            // otherwise be the input of the next.
            Model walked = plant();
            Model run = plant();
            // Built over with_w so that the equation for w can be made at all. w is last there, so
            // the other references still fit the shorter list of plant().
            const Blocks made = blocks(equations(with_w, BlockType::Compute, set.list));
            Result walk_result;
            for (const auto& block : made) {
                walk_result = block->compute(walked.components());
                if (!walk_result) break;
            }
            const auto program = EvaluationProgram::compile(made, run.components(), ProgramExecution::Native,
                                                            c.names ? &c.names->component_map() : nullptr);
            EvaluationFrame frame;
            ASSERT_TRUE(frame.bind(program, run.components(), run.registry().revision()));
            const Result run_result = frame.run(run.components());
            // Both results are checked against the expected outcome before any error is read,
            // since error() is valid only on a failure.
            ASSERT_EQ(run_result.has_value(), set.error.empty());
            ASSERT_EQ(walk_result.has_value(), set.error.empty());
            if (!set.error.empty()) {
                EXPECT_EQ(run_result.error(), set.error);
                EXPECT_EQ(walk_result.error(), set.error);
            }
            const Outcome a = outcome(walked, walk_result);
            const Outcome b = outcome(run, run_result);
            EXPECT_EQ(a.values, b.values);
            EXPECT_EQ(a.derivative, b.derivative);
        }
    }
    // The known answer of the first set: y = 2.5, z = -2 * 0.5, x' = 3.5.
    Model run = plant();
    // The loop above shows mainly that the two ways agree, which they would also do if both were
    // wrong in the same way. This run, given the model's own map, is held against numbers worked
    // out by hand.
    const Blocks made = blocks(equations(run, BlockType::Compute, sets[0].list));
    const auto program =
        EvaluationProgram::compile(made, run.components(), ProgramExecution::Native, &run.component_map());
    EvaluationFrame frame;
    ASSERT_TRUE(frame.bind(program, run.components(), run.registry().revision()));
    ASSERT_TRUE(frame.run(run.components()));
    EXPECT_EQ(run.get_component("y")->value(), 2.5);
    EXPECT_EQ(run.get_component("z")->value(), -1.0);
    // 2.5 - (-1) = 3.5. The equation for x lands in the derivative, so the value 0.5 that z was
    // computed from is left alone.
    EXPECT_EQ(run.find<DerivedVariable>("x")->derivative, 3.5);
}

TEST(EvaluationProgramFailures, TheWhileGuardStopsAfterTheSamePasses) {
    // The clock moves a second per reading: the loop ends at the reading that
    // finds more than five seconds gone, with the passes made until then.
    const auto make = [](const Model& m) {
        // The count is shared through a pointer because the clock is copied into a std::function,
        // and all copies must go on with the same count. Each call of `make` starts a new count at
        // 0.
        auto readings = std::make_shared<int>(0);
        // The first reading gives 0 s, the next 1 s, and so on, without any real waiting, so the
        // test is quick and its number of passes is fixed.
        MonotonicClock clock = [readings] { return std::chrono::nanoseconds(1s) * (*readings)++; };
        return blocks(std::make_unique<WhileBlock>(BlockType::Compute, condition(m, "a > 0"),
                                                   blocks(equations(m, BlockType::Compute, {{"y", "y + 1"}})),
                                                   std::move(clock)));
    };
    // Here the comparison of values matters most: y counts the passes, so both ways must stop
    // after equally many.
    expect_same(make, "InfiniteWhileLoop");
    Model model = plant();
    const Blocks loop = make(model);
    const auto program = EvaluationProgram::compile(loop, model.components());
    EvaluationFrame frame;
    ASSERT_TRUE(frame.bind(program, model.components(), model.registry().revision()));
    EXPECT_EQ(frame.run(model.components()).error(), "InfiniteWhileLoop");
    // The condition a > 0 never changes, as the body writes only y, so nothing but the guard ends
    // the loop. y starts at 0 and gains 1 per pass. Counted from a start at 0 s, the sixth later
    // reading is the first past five seconds, and 6 spans of 1001 passes make 6006.
    EXPECT_EQ(model.get_component("y")->value(), 6.0 * 1001.0);
}

TEST(EvaluationProgramFrame, RefusesComponentsItWasNotMadeFor) {
    Model model = plant();
    // The only equation has x as its target, so the program needs x to be a component that has a
    // derivative.
    const Blocks made = blocks(equations(model, BlockType::Compute, {{"x", "a"}}));
    const auto program = EvaluationProgram::compile(made, model.components());
    EXPECT_TRUE(program->compiled_from(made));

    // Another count of components.
    Model larger = plant();
    larger.add_component(AlgebraicVariable::create("w", ""));
    EvaluationFrame frame;
    // Seven components against the six the program was compiled for: the binding is refused, even
    // though the first six are alike.
    EXPECT_FALSE(frame.bind(program, larger.components(), larger.registry().revision()));

    // The same count, but the target of the derivative another kind.
    Model other("other");
    other.add_component(IndependentVariable::create("t", "", "Time"));
    other.add_component(Parameter::create("a", 1.5, "", ""));
    other.add_component(Parameter::create("b", -2.0, "", ""));
    // Names, order and count match plant(), but this x is algebraic and has no derivative to write
    // to, so a check of the count alone would let it through.
    other.add_component(AlgebraicVariable::create("x", ""));
    other.add_component(AlgebraicVariable::create("y", ""));
    other.add_component(AlgebraicVariable::create("z", ""));
    EXPECT_FALSE(frame.bind(program, other.components(), other.registry().revision()));

    // The same frame is used again after two refusals, which must not keep it from binding to the
    // right components.
    ASSERT_TRUE(frame.bind(program, model.components(), model.registry().revision()));
    EXPECT_TRUE(frame.bound_to(*program, model.components(), model.registry().revision()));
    ASSERT_TRUE(frame.run(model.components()));
    EXPECT_EQ(model.find<DerivedVariable>("x")->derivative, 1.5);

    // A block that changed is no longer the one the program was made from.
    ASSERT_EQ(testing::add_equation(*block_cast<EquationBlock>(made[0].get()), model, "y", "2"), "");
    // The block was edited in place, so the list still holds the same pointers. Comparing
    // addresses alone would miss the change and let an outdated program run.
    EXPECT_FALSE(program->compiled_from(made));
}

}  // namespace
}  // namespace arborix::model
