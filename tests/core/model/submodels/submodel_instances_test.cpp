/*
 * Checks how submodel templates become plain model text, from single helpers up to whole
 * expansions. The first tests call parameter substitution and element counting directly; the later
 * ones pass complete model sources to expand and compare its errors, its instances or the text
 * from listing. Each model source starts right after the opening of its raw string, so the numbers
 * in expected listings and errors count from that line as 1. Adding or removing a line inside a
 * source therefore shifts the expected numbers below it.
 */
#include "core/model/submodels/submodel_instances.hpp"

#include <gtest/gtest.h>

#include "tests/core/model/submodels/submodel_test_support.hpp"

namespace arborix::model {
namespace submodel_instances_test {

using namespace testing_support;

// Only whole identifiers match, and case matters: n2, m_n and N stay as they are, while the n
// after the dot in x.n is replaced. Quoted text is left alone for both quote styles.
TEST(TemplateParameters, IdentifiersOutsideQuotesAreReplaced) {
    const ParameterBindings bindings{{"n", "3"}, {"m", "12"}};
    EXPECT_EQ(substitute_template_parameters("param(k[n], 1, 'n per m')", bindings),
              "param(k[3], 1, 'n per m')");
    EXPECT_EQ(substitute_template_parameters("x.n + n2 + m_n + \"n\" + m", bindings),
              "x.3 + n2 + m_n + \"n\" + 12");
    EXPECT_EQ(substitute_template_parameters("y = N * n", bindings), "y = N * 3");
    // An unclosed quote runs to the end of the text.
    EXPECT_EQ(substitute_template_parameters("n 'n", bindings), "3 'n");
    EXPECT_EQ(substitute_template_parameters("n", {}), "n");
}

// Dereferences the parse result without checking it, so callers must pass arguments that form a
// valid declaration.
SubmodelInstanceDeclaration declaration_of(std::vector<std::string> arguments) {
    return *parse_instance_declaration(arguments);
}

TEST(InstanceElementCount, ArraysPlainInstancesAndDeferredSlots) {
    TopologyMap topology;
    // The last two values are the line of the topology statement and the element count. This entry
    // names no template, so a slot with any template can take its 4 elements.
    topology.emplace("tree.side", TopologyAssignment{"tree.side", std::nullopt, {}, 40, 4});
    topology.emplace("tree.other", TopologyAssignment{"tree.other", "Leaf", {"2"}, 41, 5});
    NameSet used;
    LineErrors errors;
    const std::optional<std::string> tree = "tree";
    // The used set and the errors are captured by reference and build up across calls, which is
    // why errors is cleared between cases. The 7 stands for the line of the declaration.
    const auto count = [&](std::vector<std::string> arguments, const std::optional<std::string>& prefix) {
        return instance_element_count(declaration_of(std::move(arguments)), prefix, topology, used, 7,
                                      errors);
    };

    EXPECT_EQ(count({"leaf[3]", "Leaf"}, tree), 3U);
    EXPECT_EQ(count({"leaf", "Leaf"}, tree), std::nullopt);
    // A deferred slot with no topology entry counts as zero elements without an error, unlike a
    // plain instance, which gives no count at all.
    EXPECT_EQ(count({"nothing[?]", "Leaf"}, tree), 0U);
    EXPECT_TRUE(used.empty());
    EXPECT_EQ(count({"side[?]", "Shoot"}, tree), 4U);
    EXPECT_EQ(count({"other[?]", "Leaf(2)"}, tree), 5U);
    // Entries are looked up and marked by full path, here the prefix tree joined to the slot name.
    EXPECT_EQ(used, (NameSet{"tree.other", "tree.side"}));
    EXPECT_TRUE(errors.empty());

    // A slot that uses another template or other arguments gets nothing; the
    // message goes to the topology statement.
    EXPECT_EQ(count({"other[?]", "Leaf(3)"}, tree), 0U);
    // The arguments differ, 3 against 2, but the message prints only template names, so Leaf
    // appears on both sides.
    EXPECT_EQ(
        errors,
        (LineErrors{
            {41,
             "Submodel topology path 'tree.other' expects template 'Leaf', but slot 'other' uses template 'Leaf'."}}));
    errors.clear();
    EXPECT_EQ(count({"side[?]", "Shoot"}, std::nullopt), 0U);
    EXPECT_EQ(errors,
              (LineErrors{{7, "Deferred submodel slots can only be declared inside submodel templates."}}));
    errors.clear();
    // One above the limit: the result is zero elements plus an error on the declaration line.
    EXPECT_EQ(count({"leaf[1000001]", "Leaf"}, tree), 0U);
    EXPECT_EQ(errors, (LineErrors{{7, "Submodel array size should not exceed 1000000."}}));
}

TEST(SubmodelInstantiation, ReferencesOfTheTemplateGetTheInstancePath) {
    const auto result = expand(R"(param(T, 20)
model(Shoot(n), 'Shoot') {
  param( k , 0.5)
  param(rate[n], 1)
  algvar(height)
  algvar(absorbed)
  height = geom.height * rate[0] + k + T
  absorbed = light.absorbed_par + light.incoming_par + light.incoming_par_direct + light.incoming_par_diffuse
  geom.width = height / 2
}
model(shoot, Shoot(007)))");
    EXPECT_EQ(result.errors, LineErrors{});
    EXPECT_EQ(listing(result), R"(1| param(T, 20)
3|   param( shoot.k , 0.5)
4|   param(shoot.rate[7], 1)
5|   algvar(shoot.height)
6|   algvar(shoot.absorbed)
7| shoot.height = shoot.geom.height * shoot.rate[0] + shoot.k + T
8| shoot.absorbed = shoot.light.absorbed_par + light.incoming_par + light.incoming_par_direct + light.incoming_par_diffuse
9| shoot.geom.width = shoot.height / 2
)");
}

TEST(SubmodelInstantiation, ReadOnlyRuleForWhatTheTemplateDoesNotOwn) {
    // A global parameter may be read anywhere; a global variable only on right-hand sides.
    const auto readable = expand(R"(param(T, 20)
model(A) {
  algvar(x)
  if (T > 5)
  {
    x = T
  }
  else
  {
    x = 0
  }
}
model(a, A))");
    EXPECT_EQ(readable.errors, LineErrors{});

    // One faulty template line reports once, whatever the number of elements,
    // and the first message of the line stays.
    const auto written = expand(R"(algvar(T)
T = 1
model(A) {
  algvar(x)
  x = 1
  T = x + other
  leaf[0].y = 1
}
model(a[3], A))");
    EXPECT_EQ(
        written.errors,
        (LineErrors{
            {6,
             "Non-local model component 'T' is read-only inside submodel templates and may only be referenced on the right hand side of an equation."},
            {7,
             "Non-local model component 'leaf[0].y' is read-only inside submodel templates and may only be referenced on the right hand side of an equation."}}));
}

TEST(SubmodelInstantiation, DeferredSlotWithoutTopologyInstantiatesNothing) {
    const auto result = expand(R"(model(Shoot) {
  algvar(x)
  x = 1
  model(branch[?], Shoot)
  algvar(n_branches)
  n_branches = sum i in branch { 1 }
  for i in branch
  {
    x = branch[i].x
  }
}
model(tree, Shoot))");
    EXPECT_EQ(result.errors, LineErrors{});
    EXPECT_EQ(listing(result), R"(2|   algvar(tree.x)
5|   algvar(tree.n_branches)
3| tree.x = 1
6| tree.n_branches = (0)
)");
    ASSERT_EQ(result.instances.size(), 1U);
    // The empty slot is still recorded on its instance under the full path tree.branch.
    EXPECT_EQ(result.instances[0].slots,
              (std::vector<DeferredSlot>{{"branch", "Shoot", {}, "", "tree.branch", 0}}));
}

TEST(SubmodelInstantiation, RecursionThroughDeferredSlotsFollowsTheTopology) {
    const auto result = expand(R"(model(Shoot) {
  algvar(x)
  x = 1
  model(s[?], Shoot)
}
model(tree, Shoot)
model(tree.s[1])
model(tree.s[0].s[1])
model(tree.s[0].s[0].s[2]))");
    EXPECT_EQ(result.errors, LineErrors{});
    std::vector<std::string> paths;
    for (const auto& instance : result.instances) paths.push_back(instance.path);
    // Nested instances come before the one that contains them, and siblings follow their index.
    // Recursion stops where no topology statement names a deeper slot, as below
    // tree.s[0].s[0].s[0].
    EXPECT_EQ(paths, (std::vector<std::string>{"tree.s[0].s[0].s[0]", "tree.s[0].s[0].s[1]", "tree.s[0].s[0]",
                                               "tree.s[0]", "tree"}));
}

TEST(SubmodelInstantiation, InstancesOfTheTopLevelAreNotCountedGlobally) {
    // A sum over a nested array at the top level is expanded with the counts of
    // arrays declared inside instances; a top-level array is expanded in the body.
    const auto result = expand(R"(model(Leaf) {
  algvar(m)
  m = 1
}
model(Plant) {
  model(leaf[2], Leaf)
}
model(plant[2], Plant)
algvar(a)
algvar(b)
a = sum i in plant[1].leaf { plant[1].leaf[i].m }
b = sum i in plant { plant[i].leaf[0].m })");
    EXPECT_EQ(result.errors, LineErrors{});
    const std::string text = listing(result);
    // The leading line number and closing newline make the search match a whole listing line, so
    // the rest of the listing may change freely.
    EXPECT_NE(text.find("11| a = ((plant[1].leaf[0].m) + (plant[1].leaf[1].m))\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("12| b = ((plant[0].leaf[0].m) + (plant[1].leaf[0].m))\n"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace arborix::model
