/*
 * Checks how one-line declarations such as "param(p[3], 1_g)" become components of a Model.
 * parse_component_declaration yields either the declared names or an error text, and the tests
 * then read the model back to see what was stored. Declarations accumulate in the model, so later
 * ones are judged against the scalars and families made earlier. The last test also calls
 * check_indexed_family directly, which reports a name clash as text and returns nullopt when there
 * is none.
 */
#include "core/model/statements/component_declarations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/component/geometry_component.hpp"
#include "core/model/model.hpp"

namespace arborix::model {
namespace component_declarations_test {

using Names = std::vector<std::string>;

// Copies the declared names into a plain vector, so that EXPECT_EQ can compare them, in order,
// with a brace list.
Names listed(const DeclaredNames& names) { return {names.begin(), names.end()}; }

// All rows go into one model, so every row needs a name of its own; a repeated one would be
// refused as already existing.
TEST(Declarations, CreateEveryKindWithItsValueUnitAndDescription) {
    Model model("plant");
    struct Case {
        const char* line;
        ComponentKind kind;
        const char* name;
        double value;  // the initial value for dervar and implvar
        const char* unit;
        const char* description;
    };
    // The less obvious rows: quotes around a name are dropped, blanks around the whole declaration
    // are accepted, "2_" gives an empty unit, and the index in tree[3].leaf sits inside the path,
    // so it declares one component and no family. The second argument of indepvar and inputvar is
    // a unit, not a value.
    const Case cases[] = {
        {"const(g, 9.81_m.s^-2, 'Gravitational acceleration')", ComponentKind::Constant, "g", 9.81, "m.s^-2",
         "Gravitational acceleration"},
        {"param(k, -1.5e-3, \"rate, per (day)\")", ComponentKind::Parameter, "k", -1.5e-3, "",
         "rate, per (day)"},
        {"dervar(W, 0.5_kg, 'Dry weight')", ComponentKind::DerivedVariable, "W", 0.5, "kg", "Dry weight"},
        {"implvar(z, 1_mol)", ComponentKind::ImplicitVariable, "z", 1.0, "mol", ""},
        {"indepvar(t, s)", ComponentKind::IndependentVariable, "t", 0.0, "s", ""},
        {"inputvar(T, K, 'Air temperature')", ComponentKind::InputVariable, "T", NAN, "K", "Air temperature"},
        {"algvar(x)", ComponentKind::AlgebraicVariable, "x", 0.0, "", ""},
        {"  const('q', INF)  ", ComponentKind::Constant, "q", INFINITY, "", ""},
        {"const(u, 2_)", ComponentKind::Constant, "u", 2.0, "", ""},
        {"const(tree[3].leaf, 1)", ComponentKind::Constant, "tree[3].leaf", 1.0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto names = parse_component_declaration(model, c.line);
        // Stops the whole test on failure, because the lines below dereference the result.
        ASSERT_TRUE(names) << names.error();
        EXPECT_EQ(listed(*names), Names{c.name});
        const Component* component = model.get_component(c.name);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->kind(), c.kind);
        EXPECT_EQ(component->unit().to_string(), c.unit);
        EXPECT_EQ(component->description(), c.description);
        EXPECT_EQ(component->model_name(), "plant");
        // Derived and implicit variables keep the declared number in initial_value. For W that is
        // 0.5, while value() still reads 0.
        if (const auto* derived = component_cast<DerivedVariable>(component)) {
            EXPECT_EQ(derived->initial_value, c.value);
            EXPECT_EQ(derived->value(), 0.0);
        } else if (const auto* implicit = component_cast<ImplicitVariable>(component)) {
            EXPECT_EQ(implicit->initial_value, c.value);
        } else if (std::isnan(c.value)) {
            // NaN compares unequal to itself, so the input variable, which has no declared value,
            // needs isnan instead of EXPECT_EQ.
            EXPECT_TRUE(std::isnan(component->value()));
        } else {
            EXPECT_EQ(component->value(), c.value);
        }
    }
}

TEST(Declarations, FamiliesCreateOneComponentPerElement) {
    Model model("plant");
    const auto names = parse_component_declaration(model, "param(p[3], 1_g, 'Per leaf')");
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(listed(*names), (Names{"p[0]", "p[1]", "p[2]"}));
    // The family is registered under its bare name p, with its size, next to the three element
    // components.
    EXPECT_EQ(model.indexed_families.at("p"), (IndexedFamily{"p", 3, 1}));
    EXPECT_EQ(model.get_component("p[2]")->description(), "Per leaf");
    // A size may carry a leading plus sign.
    ASSERT_TRUE(parse_component_declaration(model, "implvar(r[+2], 0)"));
    EXPECT_EQ(model.indexed_families.at("r").kind, 5);
    // A scalar may not take the name of a family, even though only p[0] to p[2] exist as
    // components. Declaring the family a second time, as below, is refused with a different
    // message.
    EXPECT_EQ(parse_component_declaration(model, "param(p, 2)").error(),
              "Problem adding component - indexed family 'p' already exists.");
    EXPECT_EQ(parse_component_declaration(model, "const(p[2], 2)").error(),
              "Indexed component family 'p' already exists.");
    // An element-shaped plain name is an ordinary component.
    ASSERT_TRUE(parse_component_declaration(model, "const(m[1][2], 0)"));
    // The lookup uses the full text. Had this been read as a family m[1] of size 2, the components
    // would be m[1][0] and m[1][1], and this lookup would find nothing.
    EXPECT_NE(model.get_component("m[1][2]"), nullptr);
    // A family of an element of a submodel array.
    EXPECT_EQ(listed(parse_component_declaration(model, "param(leaf[1].k[2], 0.1)").value()),
              (Names{"leaf[1].k[0]", "leaf[1].k[1]"}));
    // Only the last bracket is the size; everything before it, including the index of leaf, is the
    // family name.
    EXPECT_EQ(model.indexed_families.at("leaf[1].k").size, 2u);
    EXPECT_EQ(parse_component_declaration(model, "param(leaf[1].q[0], 0.1)").error(),
              "Indexed component size should be greater than zero.");
}

TEST(Declarations, ReportEveryFaultyDeclaration) {
    Model model("plant");
    // These two leave a scalar c and a family e with the single element e[0], which the collision
    // rows below run into.
    ASSERT_TRUE(parse_component_declaration(model, "const(c, 1)"));
    ASSERT_TRUE(parse_component_declaration(model, "const(e[1], 1)"));
    struct Case {
        const char* line;
        const char* message;
    };
    // The order of the checks shows in the messages: "foo(e, 1)" reports the clash with family e
    // before the unknown type is noticed. Many rows reuse k, which works only because a refused
    // declaration adds nothing.
    const Case cases[] = {
        {"const (k, 1)", "Problem matching a component definition."},
        {"const(k, 1", "Problem matching a component definition."},
        {"x = const(k, 1)", "Problem matching a component definition."},
        {"const(k[3, 1)", "Invalid indexed component declaration."},
        {"const(k[x], 1)", "Invalid indexed component size."},
        {"const(k[0], 1)", "Indexed component size should be greater than zero."},
        {"const(k[1000001], 1)", "Indexed component size should not exceed 1000000."},
        {"const(, 1)", "No constant name."},
        {"param('', 1)", "No parameter name."},
        {"const( k, 1)", "Invalid constant name."},
        {"dervar(a b, 1)", "Invalid derived variable name."},
        {"algvar(a\u00A0b[2])", "Invalid algebraic variable name."},
        {"indepvar(t[2], s)", "Indexed independent variables are not supported."},
        {"indepvar(t, xyz)", "Invalid independent variable unit - unknown unit symbol: xyz."},
        {"inputvar(T, m s)", "Invalid input variable unit - units with whitespaces are not allowed."},
        {"param(k)", "No parameter value."},
        {"param(k, 1 )", "Invalid parameter value."},
        {"param(k, abc)", "Invalid parameter value."},
        {"param(k, 1_2_3)", "Invalid parameter value/unit combination."},
        {"param(k, x_m)", "Invalid parameter value."},
        {"implvar(z, 1_m^x)", "Invalid implicit variable unit - problem with exponent: x."},
        {"const(c, 2)", "Problem adding constant - already exists?"},
        {"param(c, 2)", "Problem adding parameter - already exists?"},
        {"algvar(c)", "Problem adding algebraic variable - already exists?"},
        {"inputvar(c)", "Problem adding input variable - already exists?"},
        {"indepvar(c)", "Problem adding independent variable - already exists?"},
        {"dervar(c, 0)", "Problem adding derived variable - already exists?"},
        {"implvar(c, 0)", "Problem adding implicit variable - already exists?"},
        {"const(c[2], 1)", "Indexed component family 'c' conflicts with an existing scalar component."},
        {"constant(k, 1)", "Unknown component type."},
        {"foo(k[2], 1)", "Unknown component type."},
        {"foo(e, 1)", "Problem adding component - indexed family 'e' already exists."},
    };
    for (const auto& c : cases) {
        const auto names = parse_component_declaration(model, c.line);
        ASSERT_FALSE(names) << c.line;
        EXPECT_EQ(names.error(), c.message) << c.line;
    }
    // Only c and e[0] remain, so no refused row left a component behind, not even part of a
    // family.
    EXPECT_EQ(model.component_count(), 2u);
}

// Gives each test a fresh model with two families of three elements and one scalar.
class FamilyModel : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* line : {"param(x[3], 1)", "algvar(y[3])", "const(c, 2)"})
            ASSERT_TRUE(parse_component_declaration(model, line)) << line;
    }
    Model model{"families"};
};

TEST_F(FamilyModel, FamilyChecksFindEveryConflict) {
    EXPECT_EQ(check_indexed_family(model, "x", 2), "Indexed component family 'x' already exists.");
    EXPECT_EQ(check_indexed_family(model, "c", 2),
              "Indexed component family 'c' conflicts with an existing scalar component.");
    ASSERT_TRUE(parse_component_declaration(model, "const(z[1], 0)"));     // a family z of one
    ASSERT_TRUE(parse_component_declaration(model, "const(w[1][2], 0)"));  // a plain element-shaped name
    ASSERT_TRUE(parse_component_declaration(model, "const(v[4], 0)"));
    // Size 3 spans w[1][0] to w[1][2] and so reaches the existing component; size 2 ends at
    // w[1][1] and is free.
    EXPECT_EQ(check_indexed_family(model, "w[1]", 3),
              "Indexed component 'w[1][2]' conflicts with an existing component.");
    EXPECT_EQ(check_indexed_family(model, "w[1]", 2), std::nullopt);
    // Element names are looked up one by one for a small family and read from
    // the components for a large one; both find the lowest conflicting index.
    Model scalars("scalars");
    // Added directly, since the parser would turn "u[7]" into a family of seven. The higher index
    // comes first, so insertion order cannot yield the right answer by chance, and the last four
    // names only resemble elements of u.
    for (const char* name : {"u[7]", "u[3]", "u[03]", "u[1].a", "u[2][1]", "uu[1]"})
        ASSERT_TRUE(scalars.add_component(Constant::create(name, 0.0, "", ""))) << name;
    // Covers u[0] and u[1]; neither u[1].a nor uu[1] may count as one of them.
    EXPECT_EQ(check_indexed_family(scalars, "u", 2), std::nullopt);
    // 4 is the smallest size that includes u[3]. At 1000 the family also covers u[7], yet u[3]
    // must still be the one reported.
    for (const std::uint64_t size : {4u, 5u, 1000u})
        EXPECT_EQ(check_indexed_family(scalars, "u", size),
                  "Indexed component 'u[3]' conflicts with an existing component.")
            << size;
}

}  // namespace
}  // namespace arborix::model
