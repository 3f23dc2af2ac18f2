/*
 * Asks a ModelManager for one component's value, derivative, residual or unit, and for facts about
 * a window's model, and compares the answers with a known state. The fixture parses a text into
 * window w, then stores a second model, parsed from the same text and given a derivative and a
 * residual by hand. Two kinds of empty answer are kept apart: an error when the window has no
 * model, and a successful but empty optional when the name or the kind does not fit.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "service/modelling/model_manager.hpp"
#include "tests/service/modelling/modelling_test_support.hpp"

namespace arborix::modelling {
namespace model_queries_test {

using testing::ConsoleLines;

// Every declared kind once, with an implicit variable's residual equation.
constexpr std::string_view kAllKindsText =
    "indepvar(t, d)\n"
    "const(c, 3_m)\n"
    "param(k, 0.5_d^-1)\n"
    "param(ratio, 2)\n"
    "dervar(W, 2_g)\n"
    "implvar(z, 1_mol)\n"
    "algvar(rate, g.d^-1)\n"
    "rate = k * W\n"
    "deriv(W) = rate\n"
    "residual(z) = z - 1_mol\n";

class ModelQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(manager.set_model_code("w", kAllKindsText), std::vector<ModelParseError>{});
        // Give the run-time fields values a run would leave.
        model::Model model("Finished run");
        ASSERT_TRUE(model::parse_source(model, kAllKindsText).empty());
        model.get_derived_variable_mut("W")->derivative = 1.25;
        model.get_implicit_variable_mut("z")->residual = -0.5;
        ASSERT_EQ(manager.store_model("w", std::move(model)), true);
    }

    // Declared before the manager because members are initialised in declaration order and the
    // manager's initialiser takes console.sink().
    ConsoleLines console;
    ModelManager manager{console.sink()};
};

TEST_F(ModelQueries, ComponentQueriesAnswerOnlyForTheRightKind) {
    struct Case {
        std::string name;
        std::optional<double> value;
        std::optional<double> derivative;
        std::optional<double> residual;
        std::optional<std::string> unit;
    };
    // Parsing sets the value of constants and parameters but not of variables: W is declared with
    // 2_g and still reads 0.0, and rate stays 0.0 because nothing evaluates k * W.
    const std::vector<Case> cases{
        {"c", 3.0, std::nullopt, std::nullopt, "m"},
        {"k", 0.5, std::nullopt, std::nullopt, "d^-1"},
        {"ratio", 2.0, std::nullopt, std::nullopt, std::nullopt},  // dimensionless: no unit text
        {"W", 0.0, 1.25, std::nullopt, "g"},
        {"z", 0.0, std::nullopt, -0.5, "mol"},
        {"rate", 0.0, std::nullopt, std::nullopt, "g.d^-1"},
        {"unknown", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager.get_component_value("w", c.name).value(), c.value);
        EXPECT_EQ(manager.get_component_derivative("w", c.name).value(), c.derivative);
        EXPECT_EQ(manager.get_component_residual("w", c.name).value(), c.residual);
        EXPECT_EQ(manager.get_component_unit_display("w", c.name).value(), c.unit);
    }
}

TEST_F(ModelQueries, KindTestsAndRequireModel) {
    EXPECT_EQ(manager.has_derived_variables("w"), true);
    EXPECT_EQ(manager.has_implicit_variables("w"), true);
    EXPECT_EQ(manager.require_model("w"), std::vector<ModelParseError>{});

    // q is declared nowhere, so the parse reports an error, yet the call itself succeeds and
    // ASSERT_TRUE passes.
    ASSERT_TRUE(manager.set_model_code("plain", "indepvar(t, d)\nparam(k, 1)\nalgvar(x)\nx = k * q\n"));
    EXPECT_EQ(manager.has_derived_variables("plain"), false);
    EXPECT_EQ(manager.has_implicit_variables("plain"), false);
    // Even with parse errors kept, the model is there.
    EXPECT_EQ(manager.require_model("plain"), std::vector<ModelParseError>{});
}

TEST_F(ModelQueries, EveryQueryNeedsAModelNotJustATextOrScene) {
    ASSERT_TRUE(manager.set_model_scene("scene-only", testing::stem_scene()));
    // One window has a scene and the other has nothing, yet both must fail with the same message,
    // even for names such as k that exist in the fixture's window w.
    for (const std::string window : {"scene-only", "nobody"}) {
        const std::string missing = "Model not found for window '" + window + "'";
        EXPECT_EQ(manager.require_model(window).error(), missing);
        EXPECT_EQ(manager.get_component_value(window, "k").error(), missing);
        EXPECT_EQ(manager.get_component_derivative(window, "W").error(), missing);
        EXPECT_EQ(manager.get_component_residual(window, "z").error(), missing);
        EXPECT_EQ(manager.get_component_unit_display(window, "k").error(), missing);
        EXPECT_EQ(manager.has_derived_variables(window).error(), missing);
        EXPECT_EQ(manager.has_implicit_variables(window).error(), missing);
    }
}

}  // namespace
}  // namespace arborix::modelling
