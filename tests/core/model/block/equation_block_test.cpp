#include "core/model/block/equation_block.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/model/component/geometry_component.hpp"
#include "core/model/model.hpp"
#include "tests/core/model/block/block_test_support.hpp"

namespace arborix::model {
namespace equation_block_test {

using testing::add_equation;
using testing::equations;

// t in d; x in m, y in s and z, w (algebraic); p a parameter in m; N a derived
// variable in kg, r and rs rates in d^-1 and s^-1; q an implicit variable.
class EquationBlockTest : public ::testing::Test {
  protected:
    EquationBlockTest() : model("plant") {
        model.add_component(IndependentVariable::create("t", "d", "Time"));
        model.add_component(AlgebraicVariable::create("x", "m"));
        model.add_component(AlgebraicVariable::create("y", "s"));
        model.add_component(AlgebraicVariable::create("z", ""));
        model.add_component(AlgebraicVariable::create("w", ""));
        model.add_component(Parameter::create("p", 2.0, "m", ""));
        model.add_component(DerivedVariable::create("N", 1.0, "kg", ""));
        model.add_component(Parameter::create("r", 0.1, "d^-1", ""));
        model.add_component(Parameter::create("rs", 0.1, "s^-1", ""));
        model.add_component(ImplicitVariable::create("q", 0.0, "", ""));
    }

    double value(const char* name) const { return model.get_component(name)->value(); }

    Model model;
};

TEST_F(EquationBlockTest, SortOrder) {
    EquationBlock block(BlockType::Compute);
    EXPECT_EQ(add_equation(block, model, "w", "2*z"), "Sort order violation for w. Please define z first.");
    EXPECT_EQ(add_equation(block, model, "w", "x/1_m + z*z + y/1_s"),
              "Sort order violation for w. Please define x, y, z first.");
    // Parameters, derived variables and the independent variable are never
    // computed by an earlier equation of the same evaluation.
    EXPECT_EQ(add_equation(block, model, "x", "p + N/1_kg*1_m + t*1_m.d^-1"), "");
    EXPECT_EQ(add_equation(block, model, "w", "2*z", {"z"}), "");
    // deriv() names the derivative symbol, previous() needs nothing.
    EXPECT_EQ(add_equation(block, model, "z", "deriv(N)*1_d.kg^-1 + previous(w)"),
              "Sort order violation for z. Please define deriv(N) first.");
    EXPECT_EQ(add_equation(block, model, "z", "deriv(N)*1_d.kg^-1 + previous(w)", {"deriv(N)"}), "");
    EXPECT_EQ(block.equation_count(), 3u);
}

TEST_F(EquationBlockTest, UnitsOfTheRightHandSide) {
    EquationBlock block(BlockType::Compute);
    // A bare number fits any unit; a number with a unit only its own.
    EXPECT_EQ(add_equation(block, model, "x", "0"), "");
    EXPECT_EQ(add_equation(block, model, "x", "5"), "");
    EXPECT_EQ(add_equation(block, model, "x", "-5"), "");   // neg(5) is a literal too
    EXPECT_EQ(add_equation(block, model, "x", "0-0"), "");  // a difference of plain zeros is zero
    EXPECT_EQ(add_equation(block, model, "x", "5_m"), "");
    EXPECT_EQ(add_equation(block, model, "x", "5_s"), "Equation unit mismatch for component: x.");
    EXPECT_EQ(add_equation(block, model, "x", "5_km"), "Equation unit mismatch for component: x.");
    EXPECT_EQ(add_equation(block, model, "x", "2*5"), "Equation unit mismatch for component: x.");
    EXPECT_EQ(add_equation(block, model, "x", "2*y", {"y"}), "Equation unit mismatch for component: x.");
    EXPECT_EQ(add_equation(block, model, "x", "2*p"), "");
    EXPECT_EQ(add_equation(block, model, "x", "exp(t)"),
              "Right hand side equation is invalid: Not an empty unit for function exp().");
    EXPECT_EQ(block.equation_count(), 6u);
    EXPECT_EQ(block.independent_variable_unit().value_or(MeasurementUnit{}).to_string(), "d");
}

TEST_F(EquationBlockTest, DerivativeEquationsHaveTheUnitPerTimeUnit) {
    EquationBlock compute(BlockType::Compute);
    EXPECT_EQ(add_equation(compute, model, "N", "r*N"), "");
    EXPECT_EQ(add_equation(compute, model, "N", "rs*N"), "Equation unit mismatch for component: N.");
    // initial(N) has N's own unit.
    EquationBlock initial(BlockType::Initial);
    EXPECT_EQ(add_equation(initial, model, "N", "2_kg"), "");
    EXPECT_EQ(add_equation(initial, model, "N", "r*N"), "Equation unit mismatch for component: N.");

    Model timeless("timeless");
    timeless.add_component(DerivedVariable::create("N", 1.0, "kg", ""));
    timeless.add_component(Parameter::create("r", 0.1, "d^-1", ""));
    EquationBlock block(BlockType::Compute);
    EXPECT_EQ(add_equation(block, timeless, "N", "r*N"),
              "Could not get the independent variable unit for derived variable: N.");
    EXPECT_EQ(block.equation_count(), 0u);
}

TEST_F(EquationBlockTest, TargetOutsideAnyModel) {
    EquationBlock block(BlockType::Compute);
    const auto loose = AlgebraicVariable::create("x", "m");
    ExpressionParser parser(&model.registry());
    const auto added = block.add_equation(*loose, "1", parser.parse_expression("1"),
                                          std::vector<std::string>{}, model.registry());
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "No model specified");
}

TEST_F(EquationBlockTest, EachEquationReadsTheValuesWrittenAboveIt) {
    const auto block = equations(model, BlockType::Compute, {{"z", "1"}, {"w", "z + 1"}});
    ASSERT_TRUE(block->compute(model.components()));
    EXPECT_EQ(value("z"), 1.0);
    EXPECT_EQ(value("w"), 2.0);
}

TEST_F(EquationBlockTest, ComputeWritesByKind) {
    model.add_component(GeometryComponent::create("stem", GeometryProperty::Length, 0.5));
    model.get_component("N")->set_value(1.0);
    const auto block = equations(model, BlockType::Compute,
                                 {{"N", "r*N"}, {"q", "z - 1"}, {"x", "3_m"}, {"stem.geom.length", "2_m"}});
    ASSERT_TRUE(block->compute(model.components()));
    const auto* n = model.find<DerivedVariable>("N");
    EXPECT_DOUBLE_EQ(n->derivative, 0.1);
    EXPECT_EQ(n->value(), 1.0);
    EXPECT_EQ(model.find<ImplicitVariable>("q")->residual, -1.0);
    EXPECT_EQ(value("x"), 3.0);
    const auto* stem = model.find<GeometryComponent>("stem.geom.length");
    EXPECT_EQ(stem->committed_value, 0.5);  // a compute write is pending until committed
    EXPECT_EQ(stem->pending_value, 2.0);
}

TEST_F(EquationBlockTest, InitializeWritesByKind) {
    model.add_component(GeometryComponent::create("stem", GeometryProperty::Length, 0.5));
    model.add_component(GeometryComponent::create("stem", GeometryProperty::Area, 0.25));
    auto* area = model.find<GeometryComponent>("stem.geom.area");
    area->external_pending = true;
    auto* length = model.find<GeometryComponent>("stem.geom.length");
    length->external_pending = true;
    const auto block = equations(model, BlockType::Initial,
                                 {{"p", "3_m"},
                                  {"N", "4_kg"},
                                  {"q", "5"},
                                  {"x", "p*2"},
                                  {"stem.geom.length", "p"},
                                  {"stem.geom.area", "1_m^2"}});
    ASSERT_TRUE(block->initialize(model.components()));
    EXPECT_EQ(value("p"), 3.0);
    EXPECT_EQ(model.find<DerivedVariable>("N")->initial_value, 4.0);
    EXPECT_EQ(model.find<DerivedVariable>("N")->value(), 0.0);
    EXPECT_EQ(model.find<ImplicitVariable>("q")->initial_value, 5.0);
    EXPECT_EQ(value("x"), 6.0);
    EXPECT_EQ(length->committed_value, 3.0);
    EXPECT_EQ(length->pending_value, 3.0);
    EXPECT_FALSE(length->external_pending);
    EXPECT_EQ(area->committed_value, 0.25);  // read-only: only the flag changes
    EXPECT_FALSE(area->pending_value.has_value());
    EXPECT_FALSE(area->external_pending);
}

TEST_F(EquationBlockTest, EvaluationErrors) {
    // An inline if carries its branch's unit, so a condition that cannot be
    // evaluated passes the unit check and fails at run time.
    const auto compute = equations(model, BlockType::Compute, {{"z", "1"}, {"w", "if(valueat(2,1)>0;1;2)"}});
    const auto result = compute->compute(model.components());
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        "Compute error: Error computing left operand: ValueAt function requires ComponentNode as first argument");
    EXPECT_EQ(value("z"), 1.0);  // written before the failure

    const auto initial = equations(model, BlockType::Initial, {{"p", "if(valueat(2,1)>0;1_m;2_m)"}});
    const auto failed = initial->initialize(model.components());
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        failed.error(),
        "Initialize compute error: Error computing left operand: ValueAt function requires ComponentNode as first argument");
}

TEST_F(EquationBlockTest, PositionsAreResolvedOnceAndRebuiltWhenTheBlockGrows) {
    const auto block = equations(model, BlockType::Compute, {{"z", "1"}});
    EXPECT_TRUE(block->component_indices().empty());
    ASSERT_TRUE(block->compute(model.components()));
    EXPECT_EQ(block->component_indices(), std::vector<std::size_t>{3});
    ASSERT_TRUE(block->compute(model.components()));
    EXPECT_EQ(block->component_indices(), std::vector<std::size_t>{3});

    EXPECT_EQ(add_equation(*block, model, "w", "z*2", {"z"}), "");
    EXPECT_TRUE(block->component_indices().empty());
    ASSERT_TRUE(block->compute(model.components()));
    EXPECT_EQ(block->component_indices(), (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(value("w"), 2.0);

    // A component list of another size rebuilds the positions.
    Model other("other");
    other.add_component(AlgebraicVariable::create("w", ""));
    other.add_component(AlgebraicVariable::create("z", ""));
    ASSERT_TRUE(block->compute(other.components()));
    EXPECT_EQ(block->component_indices(), (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(other.get_component("w")->value(), 2.0);
}

// A model's blocks settle from the model's own name -> position map: a
// block then keeps no map of all the components for itself (one per block
// would grow with blocks times components). A map of another component list
// is not trusted: the block maps those components itself.
TEST_F(EquationBlockTest, SettlingFromTheModelsMapKeepsNoMapOfItsOwn) {
    const auto block = equations(model, BlockType::Compute, {{"z", "1"}, {"w", "z*2"}});
    ASSERT_TRUE(block->settle_component_positions(model.components(), model.component_map()));
    EXPECT_EQ(block->component_indices(), (std::vector<std::size_t>{3, 4}));
    ASSERT_TRUE(block->compute(model.components()));
    EXPECT_EQ(value("w"), 2.0);
    EXPECT_NE(block->debug_string().find("component_index_map: {}"), std::string::npos)
        << block->debug_string();

    Model other("other");
    other.add_component(AlgebraicVariable::create("w", ""));
    other.add_component(AlgebraicVariable::create("z", ""));
    ASSERT_TRUE(block->settle_component_positions(other.components(), model.component_map()));
    EXPECT_EQ(block->component_indices(), (std::vector<std::size_t>{1, 0}));
    EXPECT_NE(block->debug_string().find("component_index_map: {\"w\": 0, \"z\": 1}"), std::string::npos)
        << block->debug_string();
    ASSERT_TRUE(block->compute(other.components()));
    EXPECT_EQ(other.get_component("w")->value(), 2.0);
}

TEST_F(EquationBlockTest, MissingTargetFailsBeforeAnyEquationRuns) {
    const auto block = equations(model, BlockType::Compute, {{"z", "5"}, {"x", "1"}});
    Model other("other");
    other.add_component(AlgebraicVariable::create("z", ""));
    other.add_component(AlgebraicVariable::create("w", ""));
    const auto result = block->compute(other.components());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Component 'x' not found in model");
    EXPECT_EQ(other.get_component("z")->value(), 0.0);
    // The next run over the model itself rebuilds the positions and succeeds.
    ASSERT_TRUE(block->compute(model.components()));
    EXPECT_EQ(value("z"), 5.0);
}

TEST_F(EquationBlockTest, Texts) {
    const auto compute = equations(model, BlockType::Compute, {{"z", "1"}, {"w", "z+ 1"}});
    EXPECT_EQ(compute->to_model_text(), (std::vector<std::string>{"z = 1", "w = (z + 1)"}));
    EXPECT_EQ(compute->to_swift_code(model.registry(), "  "),
              (std::vector<std::string>{"//z = 1", "// TODO: z.value = computed_value", "//w = (z + 1)",
                                        "// TODO: w.value = computed_value"}));
    EXPECT_EQ(compute->to_rust_code(model.registry(), "    "),
              (std::vector<std::string>{"// z = 1", "set_value(model, 3, 1.0_f64);", "// w = z+ 1",
                                        "set_value(model, 4, (component_value(model, 3) + 1.0_f64));"}));

    const auto initial = equations(model, BlockType::Initial, {{"p", "2_m"}, {"N", "3_kg"}, {"x", "1_m"}});
    EXPECT_EQ(initial->to_model_text(),
              (std::vector<std::string>{"initial(p) = 2", "initial(N) = 3", "initial(x) = 1"}));
    // An algebraic variable has no initial value in compiled models: only its comment.
    EXPECT_EQ(initial->to_rust_code(model.registry(), ""),
              (std::vector<std::string>{"// initial(p) = 2_m", "set_value(model, 5, 2.0_f64);",
                                        "// initial(N) = 3_kg", "set_initial(model, 6, 3.0_f64);",
                                        "// initial(x) = 1_m"}));
}

TEST_F(EquationBlockTest, RustTextOfATreeThatCannotBeWritten) {
    const auto block = equations(model, BlockType::Compute, {{"w", "z + 1"}, {"N", "r*N"}});
    // In a model without z the right-hand side names a missing component.
    Model other("other");
    other.add_component(AlgebraicVariable::create("w", ""));
    other.add_component(DerivedVariable::create("N", 0.0, "kg", ""));
    EXPECT_EQ(block->to_rust_code(other.registry(), ""),
              (std::vector<std::string>{
                  "// w = z + 1", "return Err(\"Code generation failed for w\".to_string());", "// N = r*N",
                  "return Err(\"Code generation failed for N\".to_string());"}));
    const auto initial = equations(model, BlockType::Initial, {{"q", "z"}});
    Model lacking("lacking");
    lacking.add_component(ImplicitVariable::create("q", 0.0, "", ""));
    EXPECT_EQ(
        initial->to_rust_code(lacking.registry(), ""),
        (std::vector<std::string>{"// initial(q) = z",
                                  "return Err(\"Code generation failed for initial(q)\".to_string());"}));
}

TEST_F(EquationBlockTest, HistoryReferencesOfEveryCallInEveryTree) {
    const auto block = equations(model, BlockType::Compute,
                                 {{"z", "previous(w) + exp(previous(z)) + previous(w)"},
                                  {"x", "valueat(x, 1_d) + integral(p, 0_d, 1_d)/1_d"}});
    EXPECT_EQ(block->history_references(), (std::vector<std::string>{"p", "w", "x", "z"}));
}

TEST_F(EquationBlockTest, DebugText) {
    const auto block = equations(model, BlockType::Initial, {{"z", "1"}});
    const std::string text = block->debug_string();
    EXPECT_EQ(
        text.rfind(
            "EquationBlock { block_type: Initial, component_names: [\"z\"], component_indices: [], nodes: [NumberNode { error: \"\", value: 1.0",
            0),
        0u)
        << text;
    EXPECT_NE(text.find("expressions: [\"1\"], component_index_map: {}, independent_variable_unit: Some("),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace arborix::model
