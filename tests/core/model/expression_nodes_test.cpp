/*
 * Checks one expression tree under two ways of reading its components: evaluate() works on copies
 * held in the tree, evaluate_in() on the components passed to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/core/model/expression_test_support.hpp"

namespace arborix::model {
namespace {

using namespace testing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// t (s), k = 2 m, x algebraic in m (value 3), y derived in kg, p = 0.5 plain.
Model test_model() {
    Model model("plant");
    model.add_component(IndependentVariable::create("t", "s", "time"));
    model.add_component(Parameter::create("k", 2.0, "m", ""));
    auto x = AlgebraicVariable::create("x", "m");
    x->set_value(3.0);
    model.add_component(std::move(x));
    model.add_component(DerivedVariable::create("y", 5.0, "kg", ""));
    model.add_component(Parameter::create("p", 0.5, "", ""));
    return model;
}

TEST(ExpressionNodes, EvaluateArithmeticOnCopiesAndLiveComponents) {
    Model model = test_model();
    // k * x + 1, which is 2 * 3 + 1 = 7 with the starting values.
    auto tree = plus(times(ref(model, "k"), ref(model, "x")), num(1.0));
    EXPECT_EQ(tree->evaluate().value(), 7.0);
    model.get_component("x")->set_value(10.0);
    EXPECT_EQ(tree->evaluate().value(), 7.0);  // the copies keep the parse-time values
    // With x now 10 the live result is 2 * 10 + 1 = 21, read here before the tree has been given
    // positions. The same 21 after resolving shows that indices do not change the result.
    EXPECT_EQ(tree->evaluate_in(model.components()).value(), 21.0);
    tree->resolve_component_indices(model.component_map());
    EXPECT_EQ(tree->evaluate_in(model.components()).value(), 21.0);
}

}  // namespace
}  // namespace arborix::model
