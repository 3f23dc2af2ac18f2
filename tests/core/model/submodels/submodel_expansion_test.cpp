#include "core/model/submodels/submodel_expansion.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/model/model.hpp"
#include "core/model/submodels/element_count.hpp"
#include "tests/core/model/submodels/submodel_test_support.hpp"

namespace arborix::model {
namespace submodel_expansion_test {

using namespace testing_support;

TEST(SubmodelExpansion, ArraysParametersSumsAndFamilies) {
    const auto result = expand(R"(indepvar(t, 'd')
param(T, 20)
model(Leaf(n), 'A leaf') {
  param(k[n], 0.5, 'rate')   // per segment
  dervar(mass, 1, 'g')
  algvar(area, 'm^2')
  deriv(mass) = k[0] * mass * T
  area = sum j in k { k[j] } * geom.length + light.incoming_par
}
model(leaf[2], Leaf(2), 'Leaves')
algvar(total)
total = sum i in leaf { leaf[i].mass })");
    EXPECT_EQ(result.errors, LineErrors{});
    EXPECT_FALSE(result.has_errors);
    EXPECT_EQ(listing(result), R"(1| indepvar(t, 'd')
2| param(T, 20)
4|   param(leaf[0].k[2], 0.5, 'rate')   
5|   dervar(leaf[0].mass, 1, 'g')
6|   algvar(leaf[0].area, 'm^2')
4|   param(leaf[1].k[2], 0.5, 'rate')   
5|   dervar(leaf[1].mass, 1, 'g')
6|   algvar(leaf[1].area, 'm^2')
11| algvar(total)
7| deriv(leaf[0].mass) = leaf[0].k[0] * leaf[0].mass * T
8| leaf[0].area = ((leaf[0].k[0]) + (leaf[0].k[1])) * leaf[0].geom.length + light.incoming_par
7| deriv(leaf[1].mass) = leaf[1].k[0] * leaf[1].mass * T
8| leaf[1].area = ((leaf[1].k[0]) + (leaf[1].k[1])) * leaf[1].geom.length + light.incoming_par
12| total = ((leaf[0].mass) + (leaf[1].mass))
)");
    EXPECT_EQ(result.line_numbers, (std::vector<std::size_t>{1, 2, 4, 5, 6, 4, 5, 6, 11, 7, 8, 7, 8, 12}));

    ASSERT_EQ(result.instances.size(), 2U);
    const SubmodelInstance& second = result.instances[1];
    EXPECT_EQ(second.index, 1U);
    EXPECT_EQ(second.name, "leaf");
    EXPECT_EQ(second.template_name, "Leaf");
    EXPECT_EQ(second.description, "Leaves");
    EXPECT_EQ(second.template_description, "A leaf");
    EXPECT_EQ(second.path, "leaf[1]");
    EXPECT_EQ(second.components, (std::vector<SubmodelComponent>{{"k", "leaf[1].k", "param"},
                                                                 {"mass", "leaf[1].mass", "dervar"},
                                                                 {"area", "leaf[1].area", "algvar"}}));
    EXPECT_TRUE(second.slots.empty());
}

TEST(SubmodelExpansion, DeferredSlotsFilledByTopologyStatements) {
    const auto result = expand(R"(model(Branch(n), 'A branch') {
  param(len, 1)
  algvar(tip)
  tip = len * n
  model(side[?], Branch(n), 'Side branches')
  model(bud, Bud)
}
model(Bud) {
  algvar(size)
  size = 1
}
model(tree, Branch(2), 'The tree')
model(tree.side[2])
model(tree.side[1].side[1], Branch(2))
algvar(total)
total = sum i in tree.side { tree.side[i].tip })");
    EXPECT_EQ(result.errors, LineErrors{});
    EXPECT_EQ(listing(result), R"(2|   param(tree.len, 1)
3|   algvar(tree.tip)
2|   param(tree.side[0].len, 1)
3|   algvar(tree.side[0].tip)
9|   algvar(tree.side[0].bud.size)
2|   param(tree.side[1].len, 1)
3|   algvar(tree.side[1].tip)
2|   param(tree.side[1].side[0].len, 1)
3|   algvar(tree.side[1].side[0].tip)
9|   algvar(tree.side[1].side[0].bud.size)
9|   algvar(tree.side[1].bud.size)
9|   algvar(tree.bud.size)
15| algvar(total)
4| tree.tip = tree.len * 2
4| tree.side[0].tip = tree.side[0].len * 2
10| tree.side[0].bud.size = 1
4| tree.side[1].tip = tree.side[1].len * 2
4| tree.side[1].side[0].tip = tree.side[1].side[0].len * 2
10| tree.side[1].side[0].bud.size = 1
10| tree.side[1].bud.size = 1
10| tree.bud.size = 1
16| total = ((tree.side[0].tip) + (tree.side[1].tip))
)");

    std::vector<std::string> paths;
    for (const auto& instance : result.instances) paths.push_back(instance.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"tree.side[0].bud", "tree.side[0]", "tree.side[1].side[0].bud",
                                               "tree.side[1].side[0]", "tree.side[1].bud", "tree.side[1]",
                                               "tree.bud", "tree"}));
    const SubmodelInstance& tree = result.instances.back();
    EXPECT_EQ(tree.index, std::nullopt);
    EXPECT_EQ(tree.description, "The tree");
    EXPECT_EQ(tree.slots,
              (std::vector<DeferredSlot>{{"side", "Branch", {"2"}, "Side branches", "tree.side", 2}}));
    EXPECT_EQ(
        result.instances[1].slots,
        (std::vector<DeferredSlot>{{"side", "Branch", {"2"}, "Side branches", "tree.side[0].side", 0}}));
}

TEST(SubmodelExpansion, LoopsOverArraysInsideTemplatesAndAtTheTopLevel) {
    const auto result = expand(R"(model(Leaf) {
  algvar(mass)
  mass = 1
}
model(Plant(n)) {
  model(leaf[n], Leaf)
  algvar(mass_of[n])
  for i in leaf
  {
    mass_of[i] = leaf[i].mass * 2
  }
}
algvar(first[2])
for i in plant
{
  if (i == 0)
  {
    first[i] = plant[i].mass_of[0]
  }
  else
  {
    first[i] = plant[i].mass_of[1]
  }
}
model(plant[2], Plant(2)))");
    EXPECT_EQ(result.errors, LineErrors{});
    EXPECT_EQ(listing(result), R"(13| algvar(first[2])
2|   algvar(plant[0].leaf[0].mass)
2|   algvar(plant[0].leaf[1].mass)
7|   algvar(plant[0].mass_of[2])
2|   algvar(plant[1].leaf[0].mass)
2|   algvar(plant[1].leaf[1].mass)
7|   algvar(plant[1].mass_of[2])
18| first[0] = plant[0].mass_of[0]
22| first[1] = plant[1].mass_of[1]
3| plant[0].leaf[0].mass = 1
3| plant[0].leaf[1].mass = 1
10| plant[0].mass_of[0] = plant[0].leaf[0].mass * 2
10| plant[0].mass_of[1] = plant[0].leaf[1].mass * 2
3| plant[1].leaf[0].mass = 1
3| plant[1].leaf[1].mass = 1
10| plant[1].mass_of[0] = plant[1].leaf[0].mass * 2
10| plant[1].mass_of[1] = plant[1].leaf[1].mass * 2
)");
}

TEST(SubmodelExpansion, MultilineEquationsAreJoined) {
    const auto result = expand(R"(model(A) {
  algvar(x)
  x = 1
}
model(a, A)
algvar(y)
y = (a.x +
  // nothing here

  2) // done)");
    EXPECT_EQ(result.errors, LineErrors{});
    EXPECT_EQ(listing(result), "2|   algvar(a.x)\n6| algvar(y)\n3| a.x = 1\n7| y = (a.x + 2)\n");
}

TEST(SubmodelExpansion, SourceLineNumbersComeFromTheCaller) {
    const std::vector<std::string> lines{"model(A) {", "algvar(x)", "x = 1", "}", "model(a, A)"};
    const std::vector<std::size_t> numbers{10, 12, 12, 14};
    const auto result = expand_submodels(lines, numbers, keep_order);
    EXPECT_EQ(result.line_numbers, (std::vector<std::size_t>{12, 12}));
    EXPECT_EQ(result.lines[0].text, "algvar(a.x)");
    EXPECT_EQ(result.lines[1].text, "a.x = 1");
}

TEST(SubmodelExpansion, DeclarationsGoFirstAndTheStatementsToTheOrdering) {
    std::vector<std::string> handed;
    std::vector<std::string> known;
    const StatementOrdering reverse = [&](std::span<const NumberedLine> declarations,
                                          std::span<const NumberedLine> statements, LineErrors& errors) {
        for (const auto& line : statements) handed.push_back(line.text);
        const Model model = declare_expanded_components(declarations);
        EXPECT_EQ(model.name, "dependency symbols");
        for (const auto& component : model.components()) known.push_back(component->name());
        errors.emplace(99, "ordering message");
        return NumberedLines(statements.rbegin(), statements.rend());
    };
    const auto result = expand(R"(model(A) {
  algvar(x)
  param(k[2], 1)
  initial(x) = k[1]
  x = 2
}
model(a, A))",
                               reverse);
    EXPECT_EQ(handed, (std::vector<std::string>{"initial(a.x) = a.k[1]", "a.x = 2"}));
    EXPECT_EQ(known, (std::vector<std::string>{"a.x", "a.k[0]", "a.k[1]"}));
    EXPECT_EQ(listing(result),
              "2|   algvar(a.x)\n3|   param(a.k[2], 1)\n5| a.x = 2\n4| initial(a.x) = a.k[1]\n");
    EXPECT_EQ(result.errors, (LineErrors{{99, "ordering message"}}));
    EXPECT_TRUE(result.has_errors);
}

TEST(SubmodelExpansion, AnUnreadableTemplateStopsEarlyWithTheLinesUnexpanded) {
    const auto result = expand("x = 1 // one\nmodel(A) {\nalgvar(y)\nmodel(a, A)");
    EXPECT_EQ(result.errors, (LineErrors{{2, "No closing brace found for model definition."}}));
    EXPECT_EQ(listing(result), "1| x = 1 \n2| model(A) {\n3| algvar(y)\n4| model(a, A)\n");
    EXPECT_TRUE(result.instances.empty());
}

bool is_passed_on(const std::expected<std::optional<TopologyAssignment>, std::string>& read) {
    return read.has_value() && !read->has_value();
}

TEST(SubmodelExpansion, TopologyStatementsAreReadBeforeExpansion) {
    const auto read = [](std::vector<std::string> arguments) {
        return parse_topology_statement(arguments, 7);
    };
    const auto plain = read({"root.branches[3]"});
    ASSERT_TRUE(plain && *plain);
    EXPECT_EQ(**plain, (TopologyAssignment{"root.branches", std::nullopt, {}, 7, 3}));
    const auto typed = read({"root.branches[+3]", "branch(2)"});
    ASSERT_TRUE(typed && *typed);
    EXPECT_EQ(**typed, (TopologyAssignment{"root.branches", "branch", {"2"}, 7, 3}));
    // No topology statements: instance declarations.
    EXPECT_TRUE(is_passed_on(read({"branches[3]", "branch"})));
    EXPECT_TRUE(is_passed_on(read({"root", "branch"})));
    EXPECT_TRUE(is_passed_on(read({"a.b[1]", "T", "description"})));
    EXPECT_TRUE(is_passed_on(read({"leaf[3.5]"})));

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> failures{
        {{"root.branches[0]"}, "Submodel topology size should be greater than zero."},
        {{"root.branches[x]"}, "Submodel topology size 'x' must be a positive integer literal."},
        {{"root.branches[-1]"}, "Submodel topology size '-1' must be a positive integer literal."},
        {{"root.branches[]"}, "Invalid submodel topology size in 'root.branches[]'."},
        {{"root.branches[[2]]"}, "Invalid submodel topology size in 'root.branches[[2]]'."},
        {{"root.branches[2]x"}, "Invalid submodel topology path 'root.branches[2]x'."},
        {{"[.2]"}, "Invalid submodel topology path '[.2]'."},
        {{"root..b[2]"}, "Invalid submodel topology path 'root..b[2]'."},
        {{"root.b-c[2]"}, "Invalid submodel topology path 'root.b-c[2]'."},
        {{"root.b[2]", "3x"}, "Invalid submodel name '3x'."},
        {{"root.b[1000001]"}, "Submodel topology size should not exceed 1000000."},
    };
    for (const auto& [arguments, message] : failures) {
        const auto assignment = read(arguments);
        ASSERT_FALSE(assignment.has_value()) << arguments[0];
        EXPECT_EQ(assignment.error(), message);
    }
}

// Model texts with one problem each, and every message they give, by line.
struct MessageCase {
    std::string name;
    std::string text;
    LineErrors errors;
};

class ExpansionMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(ExpansionMessages, AtTheirLines) {
    const auto result = expand(GetParam().text);
    EXPECT_EQ(result.errors, GetParam().errors) << listing(result);
    EXPECT_EQ(result.has_errors, !GetParam().errors.empty());
}

const std::string leaf_template = "model(Leaf(n)) {\nalgvar(x)\nx = n\n}\n";  // lines 1-4
const std::string plain_template = "model(A) {\nalgvar(x)\nx = 1\n}\n";       // lines 1-4

const MessageCase message_cases[] = {
    // Templates and topology statements (first pass).
    {"DuplicateTemplate",
     plain_template + "model(A) {\n}",
     {{5, "Submodel template 'A' is already defined."}}},
    {"InvalidTemplateDeclaration",
     "model(A, 'x', 'y') {\n}",
     {{1, "Invalid submodel template declaration."}}},
    {"TemplateWithIndependentVariable",
     "model(A) {\nindepvar(t)\n}",
     {{2,
       "Submodel template 'A' cannot declare independent variables; reference the global independent variable instead."}}},
    {"UnclosedTemplate",
     "algvar(y)\nmodel(A) {\nalgvar(x)\n",
     {{2, "No closing brace found for model definition."}}},
    {"HeaderWithoutBlockIsNoTemplate",
     "model(A)\n\nx = 1\n{",
     {{1, "Invalid submodel instance declaration."}}},
    {"TopologyTwice",
     plain_template + "model(a.s[1])\nmodel(a.s[2])",
     {{6, "Submodel topology path 'a.s' is already materialized."}}},
    {"TopologySize", "model(a.s[0])", {{1, "Submodel topology size should be greater than zero."}}},
    // Topology statements nobody looked up.
    {"TopologyWithoutParent",
     plain_template + "model(b.s[2])",
     {{5, "Parent submodel instance 'b' does not exist for topology path 'b.s'."}}},
    {"TopologyWithoutSlot",
     plain_template + "model(a, A)\nmodel(a.s[2])",
     {{6, "Submodel template 'A' has no slot 's' for topology path 'a.s'."}}},
    {"TopologyForPlainSlot",
     "model(A) {\nmodel(s, B)\n}\nmodel(B) {\n}\nmodel(a, A)\nmodel(a.s[2])",
     {{7, "Submodel slot 'a.s' is not deferred and cannot be materialized with topology syntax."}}},
    {"TopologyForUnmaterializedSlot",
     "model(A) {\nmodel(s, B)\nmodel(s[?], B)\n}\nmodel(B) {\n}\nmodel(a, A)\nmodel(a.s[2])",
     {{3, "Submodel instance 's' is already defined in this scope."},
      {8, "Submodel topology path 'a.s' does not match a materialized deferred slot."}}},
    {"TopologyExpectsOtherTemplate",
     "model(A) {\nmodel(s[?], B)\n}\nmodel(B) {\n}\nmodel(C) {\n}\nmodel(a, A)\nmodel(a.s[2], C)",
     {{9, "Submodel topology path 'a.s' expects template 'C', but slot 's' uses template 'B'."}}},
    {"TopologyExpectsOtherArguments",
     "model(A) {\nmodel(s[?], B(1))\n}\nmodel(B(n)) {\n}\nmodel(a, A)\nmodel(a.s[2], B(2))",
     {{7, "Submodel topology path 'a.s' expects template 'B', but slot 's' uses template 'B'."}}},
    // Bodies.
    {"InvalidNestedDefinition",
     "model(A) {\nmodel(Inner) { v = 1 }\nalgvar(x)\nx = 1\n}\nmodel(a, A)",
     {{2, "Invalid nested model definition."}}},
    {"InvalidInstanceDeclaration", "model(a, 3bad)", {{1, "Invalid submodel instance declaration."}}},
    {"InstanceTwice",
     plain_template + "model(a, A)\nmodel(a, A)",
     {{6, "Submodel instance 'a' is already defined in this scope."}}},
    {"DeferredSlotAtTheTopLevel",
     plain_template + "model(s[?], A)",
     {{5, "Deferred submodel slots can only be declared inside submodel templates."}}},
    {"RecursiveTemplate",
     "model(Shoot) {\nmodel(s, Shoot)\n}\nmodel(tree, Shoot)",
     {{2, "Recursive submodel template 'Shoot' must be declared as a deferred slot with [?]."}}},
    {"IndirectlyRecursiveTemplate",
     "model(A) {\nmodel(b, B)\n}\nmodel(B) {\nmodel(a, A)\n}\nmodel(a, A)",
     {{5, "Recursive submodel template 'A' must be declared as a deferred slot with [?]."}}},
    {"ArrayWithoutIndex",
     leaf_template + "model(leaf[3], Leaf(1))\nalgvar(y)\ny = leaf.x",
     {{7, "Submodel array 'leaf' must be referenced with an explicit index."}}},
    {"NestedArrayWithoutIndex",
     "model(A) {\nmodel(leaf[2], B)\nalgvar(y)\ny = leaf.x\n}\nmodel(B) {\nalgvar(x)\nx = 1\n}\nmodel(a, A)",
     {{4, "Submodel array 'leaf' must be referenced with an explicit index."}}},
    {"EmptySum",
     leaf_template + "model(leaf[3], Leaf(1))\nalgvar(y)\ny = sum i in leaf { }",
     {{7, "No expression found for 'sum' statement."}}},
    {"SumOutOfRange",
     leaf_template + "model(leaf[3], Leaf(1))\nalgvar(y)\ny = sum i in leaf { leaf[i+1].x }",
     {{7, "Indexed component '[3]' is out of bounds."}}},
    {"NestedSum",
     leaf_template + "model(leaf[3], Leaf(1))\nalgvar(y)\ny = sum i in leaf { sum j in leaf { 1 } }",
     {{7, "Nested 'sum' statements are not supported."}}},
    // Instantiation.
    {"UnknownTemplate", "model(root, compartment)", {{1, "Unknown submodel template 'compartment'."}}},
    {"ArgumentCount",
     leaf_template + "model(a, Leaf(1, 2))",
     {{5, "Submodel template 'Leaf' expects 1 argument(s), but 2 were provided."}}},
    {"NegativeArgument",
     leaf_template + "model(a, Leaf(-1))",
     {{5, "Submodel argument '-1' must be greater than zero."}}},
    {"SignedArgument",
     leaf_template + "model(a, Leaf(+2))",
     {{5, "Submodel argument '+2' must be a positive integer literal."}}},
    {"FractionalArgument",
     leaf_template + "model(a, Leaf(2.5))",
     {{5, "Submodel argument '2.5' must be a positive integer literal."}}},
    {"HugeArgument",
     leaf_template + "model(a, Leaf(18446744073709551616))",
     {{5, "Submodel argument '18446744073709551616' must be a positive integer literal."}}},
    {"ZeroArgument",
     leaf_template + "model(a, Leaf(0))",
     {{5, "Submodel arguments must be greater than zero."}}},
    {"WriteToGlobal",
     "algvar(T)\nT = 1\nmodel(A) {\nT = 5\n}\nmodel(a, A)",
     {{4,
       "Non-local model component 'T' is read-only inside submodel templates and may only be referenced on the right hand side of an equation."}}},
    {"GlobalInStatement",
     "algvar(T)\nT = 1\nmodel(A) {\nalgvar(x)\nif (T > 5)\n{\nx = 1\n}\nelse\n{\nx = 2\n}\n}\nmodel(a, A)",
     {{5,
       "Global model component 'T' may only be referenced on the right hand side of an equation inside a submodel template."}}},
    {"FamilyTooLargeForItsArgument",
     "model(A(n)) {\nparam(k[n], 1)\n}\nmodel(a, A(1000001))",
     {{2, "Indexed component size should not exceed 1000000."}}},
    // Loops.
    {"LoopWithoutBlock",
     leaf_template + "model(leaf[3], Leaf(1))\nfor i in leaf\nx = 1",
     {{6, "No equations found for submodel 'for' statement."}}},
    {"LoopOutOfBounds",
     leaf_template + "model(leaf[3], Leaf(1))\nalgvar(y[3])\nfor i in leaf\n{\ny[i] = leaf[i+1].x\n}",
     {{9, "Submodel array 'leaf[3]' is out of bounds."}}},
    {"LoopMissingArrayBracket",
     leaf_template + "model(leaf[3], Leaf(1))\nfor i in leaf\n{\nz = leaf[i.x\n}",
     {{8, "Missing closing bracket for submodel array 'leaf'."}}},
    {"LoopMissingBracket",
     leaf_template + "model(leaf[3], Leaf(1))\nfor i in leaf\n{\nz = leaf[i].x + w[i\n}",
     {{8, "Missing closing bracket for indexed component."}}},
    {"LoopInvalidIndex",
     leaf_template + "model(leaf[3], Leaf(1))\nfor i in leaf\n{\nz[i*2] = leaf[i].x\n}",
     {{8, "Invalid index expression 'i*2'."}}},
    {"LoopFixedIndex",
     leaf_template + "model(leaf[3], Leaf(1))\nfor i in leaf\n{\nz = leaf[0].x\n}",
     {{8, "Invalid index expression '0'."}}},
    {"LoopIndexedComponentOutOfBounds",
     leaf_template + "model(leaf[3], Leaf(1))\nalgvar(y[5])\nfor i in leaf\n{\ny[i+1] = leaf[i].x\n}",
     {{9, "Indexed component '[3]' is out of bounds."}}},
    // Checks of the expanded text.
    {"UnfinishedMultilineEquation",
     plain_template + "model(a, A)\nalgvar(y)\ny = (a.x +",
     {{7, "No closing brace or parenthesis found for multiline equation."}}},
    {"DuplicateAssignment",
     plain_template + "model(a, A)\nalgvar(y)\ny = 1\ny = a.x",
     {{8, "Duplicate assignment for 'y' (first assigned on source line 7)."}}},
    {"DuplicateInstanceAssignment",
     plain_template + "model(a, A)\na.x = 2",
     {{6, "Duplicate assignment for 'a.x' (first assigned on source line 3)."}}},
    {"UnassignedComponent",
     "model(Tank) {\nalgvar(out, 0)\nimplvar(level, 1)\n}\nmodel(tank1, Tank)\ntank1.level = 1",
     {{7, "Submodel component 'tank1.out' must be connected or assigned."}}},
    {"MissingDerivative",
     "model(Pool) {\ndervar(W[2], 1)\nalgvar(y)\ny = 1\n}\nmodel(p, Pool)",
     {{2, "Submodel derived variable 'p.W' must have a deriv() equation: missing deriv(p.W)."}}},
    // The limits.
    {"ArrayTooLarge",
     leaf_template + "model(leaf[1000001], Leaf(1))",
     {{5, "Submodel array size should not exceed 1000000."}}},
    {"TooManyElements",
     plain_template + "model(a, A)\nmodel(b[1000000], A)",
     {{6, "Submodel expansion would create more than 1000000 instance elements."}}},
    {"SumTooLarge",
     "model(A) {\nparam(k[1000000], 1)\nalgvar(y)\ny = sum i in k { k[i] * " + std::string(300, 'z') +
         " }\n}\nmodel(a, A)",
     {{4, "Submodel expansion would generate more than 268435456 bytes of model text."}}},
    // Refused before anything is written or set aside for the elements: a
    // large template times a large array once asked for 80 GB up front.
    {"ArrayOfALargeTemplate",
     [] {
         std::string text = "model(Leaf) {\n";  // line 1
         for (int k = 0; k < 2000; ++k) text += fmt::format("param(p{}, 1)\n", k);
         return text + "}\nmodel(leaf[1000000], Leaf)";  // lines 2002, 2003
     }(),
     {{2003, "Submodel expansion would generate more than 268435456 bytes of model text."}}},
    // Two families of half a million: the model's families are at their limit.
    {"LoopTooLarge",
     "model(A) {\nparam(k[500000], 1)\nalgvar(y[500000])\nfor i in k\n{\ny[i] = k[i] * " +
         std::string(600, 'z') + "\n}\n}\nmodel(a, A)",
     {{4, "Submodel expansion would generate more than 268435456 bytes of model text."}}},
};

INSTANTIATE_TEST_SUITE_P(Models, ExpansionMessages, testing::ValuesIn(message_cases),
                         [](const auto& info) { return info.param.name; });

// The element limits are checked against what the whole model will create,
// counted from its declarations and templates before anything is built. Texts
// over a limit are refused at the declaration that takes the running total
// past it, with no element built (they once built a million elements first,
// taking a minute and a gigabyte; later, the declarations before the one that
// passed the limit); a text right at the limit passes the count and, here,
// meets the text limit instead.
struct ElementCountCase {
    std::string name;
    std::string text;
    LineErrors errors;
    std::size_t instances = 0;
};

class ElementCounts : public testing::TestWithParam<ElementCountCase> {};

TEST_P(ElementCounts, AreCountedBeforeTheElementsAreBuilt) {
    const auto result = expand(GetParam().text);
    EXPECT_EQ(result.errors, GetParam().errors);
    EXPECT_EQ(result.instances.size(), GetParam().instances);
}

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ARBORIX_TEST_DATA_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Shoot(n) holds n leaves and a description long enough that a thousand
// shoots pass the text limit: 1000 shoots of Shoot(999) are a million elements.
const std::string shoots_of_leaves =
    "model(Leaf) {\n}\nmodel(Shoot(n)) {\nmodel(leaf[n], Leaf)\nparam(p, 1, '" + std::string(300'000, 'd') +
    "')\n}\n";  // lines 1-6
// Lines 1-3, 1-5, 1-5 and 1-3.
const std::string leaf_of_one = "model(Leaf) {\nparam(k, 1)\n}\n";
const std::string shoot_of_leaves = "model(Leaf) {\n}\nmodel(Shoot(n)) {\nmodel(leaf[n], Leaf)\n}\n";
const std::string plant_of_leaves = "model(Leaf) {\n}\nmodel(Plant) {\nmodel(leaf[?], Leaf)\n}\n";
const std::string family_template = "model(A) {\nparam(k[1000], 1)\n}\n";
// Lines 1-6: a leaf, and a template of n of them.
std::string leaves_in(const std::string& name, std::size_t n) {
    return leaf_of_one + fmt::format("model({}) {{\nmodel(leaf[{}], Leaf)\n}}\n", name, n);
}
const std::string elements_message = "Submodel expansion would create more than 1000000 instance elements.";
const std::string families_message = "Indexed component families would create more than 1000000 elements.";
const std::string text_message = "Submodel expansion would generate more than 268435456 bytes of model text.";

const ElementCountCase element_count_cases[] = {
    // 25 levels of templates, each with two instances of the level below: 2^25 - 1 elements.
    {"BinaryTemplateTree", fixture("binary_template_tree.txt"), {{101, elements_message}}},
    // 1000 plants of 1000 shoots of 1000 leaves.
    {"NestedArrays", fixture("nested_arrays.txt"), {{11, elements_message}}},
    {"AtTheLimit", shoots_of_leaves + "model(shoot[1000], Shoot(999))", {{7, text_message}}},
    {"OneOverTheLimit",
     shoots_of_leaves + "model(extra, Leaf)\nmodel(shoot[1000], Shoot(999))",
     {{8, elements_message}}},
    {"ArraySizeFromAnArgumentOverTheLimit",
     shoots_of_leaves + "model(extra, Leaf)\nmodel(shoot[999], Shoot(1001))",
     {{8, elements_message}}},
    // Two declarations, each within the limit, over it together: in either
    // order, the second is refused and neither is built.
    {"TwoArraysLargerFirst",
     leaf_of_one + "model(a[999999], Leaf)\nmodel(b[2], Leaf)",
     {{5, elements_message}}},
    {"TwoArraysSmallerFirst",
     leaf_of_one + "model(b[2], Leaf)\nmodel(a[999999], Leaf)",
     {{5, elements_message}}},
    // 1000 shoots of 999 leaves are a million elements; 2 shoots of one leaf are 4.
    {"NestedArraysLargerFirst",
     shoot_of_leaves + "model(t[1000], Shoot(999))\nmodel(s[2], Shoot(1))",
     {{7, elements_message}}},
    {"NestedArraysSmallerFirst",
     shoot_of_leaves + "model(s[2], Shoot(1))\nmodel(t[1000], Shoot(999))",
     {{7, elements_message}}},
    // Slots filled by topology statements count where the statements stand:
    // 2 plants, 2 leaves, then 999,999 leaves.
    {"SlotsFilledTogether",
     plant_of_leaves + "model(p, Plant)\nmodel(q, Plant)\nmodel(p.leaf[2])\nmodel(q.leaf[999999])",
     {{9, elements_message}}},
    // A path through a slot filled by another statement: 1 plant, 2 shoots,
    // then 999,999 leaves of the second shoot.
    {"SlotsWithinFilledSlots",
     "model(Leaf) {\n}\nmodel(Shoot) {\nmodel(leaf[?], Leaf)\n}\nmodel(Plant) {\nmodel(shoot[?], Shoot)\n}\n"
     "model(p, Plant)\nmodel(p.shoot[2])\nmodel(p.shoot[1].leaf[999999])\nmodel(p.shoot[0].leaf[2])",
     {{11, elements_message}}},
    // The families of the whole model: those of 600 elements of A (600,000)
    // and one at the top level.
    {"FamiliesOfElementsThenAtTheTopLevel",
     family_template + "model(a[600], A)\nparam(x[400001], 1)",
     {{5, families_message}}},
    {"FamiliesAtTheTopLevelThenOfElements",
     family_template + "param(x[400001], 1)\nmodel(a[600], A)",
     {{5, families_message}}},
    {"FamiliesAtTheLimit", family_template + "model(a[600], A)\nparam(x[400000], 1)", {}, 600},
    {"TwoFamiliesOfOneTemplate",
     "model(A) {\nparam(k[600000], 1)\nalgvar(y[400001])\n}\nmodel(a, A)",
     {{5, families_message}}},
    {"AFamilyOfTwoElements", "model(A) {\nparam(k[500001], 1)\n}\nmodel(a[2], A)", {{4, families_message}}},
    // Each limit is reported where it is passed.
    {"BothLimits",
     family_template + "model(a[999999], A)\nmodel(b[2], A)",
     {{4, families_message}, {5, elements_message}}},
    // What the build refuses, or what leads nowhere, counts nothing: an
    // unknown template, a family declaration the parser refuses, a topology
    // path without its instance, a slot filled with another template.
    {"AnUnknownTemplate",
     leaf_of_one + "model(a[2], Leaf)\nmodel(b[1000000], Missing)",
     {{5, "Unknown submodel template 'Missing'."}},
     2},
    {"ARefusedFamilyDeclaration",
     leaf_of_one + "model(a, Leaf)\nparam(x[1000000], abc)\nparam(y[2], 1)",
     {},
     1},
    {"ATopologyPathWithoutItsInstance",
     plant_of_leaves + "model(p, Plant)\nmodel(p.leaf[2])\nmodel(r.leaf[1000000])",
     {{8, "Parent submodel instance 'r' does not exist for topology path 'r.leaf'."}},
     3},
    {"ASlotFilledWithAnotherTemplate",
     plant_of_leaves + "model(p, Plant)\nmodel(p.leaf[1000000], Plant)",
     {{7, "Submodel topology path 'p.leaf' expects template 'Plant', but slot 'leaf' uses template 'Leaf'."}},
     1},
    // What the elements of loops declare counts element by element, as the
    // expansion writes them out (the index written into the brackets, each
    // element in a scope of its own): t[0] is one Half, t[1] an array of one.
    // The first element's half million leaves were built before the second
    // was refused.
    {"InstancesOfLoopElementsTogether",
     leaves_in("Half", 500000) + "model(s[2], Leaf)\nfor i in s\n{\nmodel(t[i], Half)\n}",
     {{10, elements_message}}},
    // In a template, per element of each instance: each shoot's loop holds
    // two Bigs, so the shoot is refused where it is declared.
    {"InstancesOfLoopElementsOfATemplate",
     leaves_in("Big", 999999) +
         "model(Shoot) {\nmodel(s[2], Leaf)\nfor i in s\n{\nmodel(t[i], Big)\n}\n}\nmodel(sh, Shoot)",
     {{14, elements_message}}},
    // Nested loops multiply: each element of s holds the loop over r, whose
    // third element declares a Half.
    {"InstancesOfNestedLoopElements",
     leaves_in("Half", 500000) +
         "model(s[2], Leaf)\nmodel(r[3], Leaf)\nfor i in s\n{\nfor j in r\n{\nif (j == 2)\n{\n"
         "model(t[j-1], Half)\n}\n}\n}",
     {{15, elements_message}}},
    // Elements that a static condition leaves without the declaration, or
    // that a continue ends (dropping what they wrote before it), count
    // nothing: one element of a thousand declares 2001 elements, where
    // counting every element would be two million.
    {"OneLoopElementOfAThousand",
     leaves_in("Pair", 2000) +
         "model(s[1000], Leaf)\nfor i in s\n{\nif (i == 0)\n{\nmodel(t[i+1], Pair)\n}\n}",
     {},
     1000 + 2001},
    {"LoopElementsEndedByContinue",
     leaves_in("Pair", 2000) + "model(s[1000], Leaf)\nfor i in s\n{\nmodel(t[i], Pair)\ncontinue\n}",
     {},
     1000},
    {"ALoopElementOfATemplate",
     leaves_in("Pair", 2000) +
         "model(Shoot) {\nmodel(s[1000], Leaf)\nfor i in s\n{\nif (i == 999)\n{\nmodel(t[i-998], Pair)\n}\n}\n}\n"
         "model(sh[2], Shoot)",
     {},
     2 * (1 + 1000 + 2001)},
    // A name that the scope around the loop has, and an element whose index
    // is out of bounds, are refused in every element and count nothing.
    {"ALoopElementDeclaringANameOfTheScope",
     leaves_in("Big", 999999) + "model(s[2], Leaf)\nfor i in s\n{\nmodel(t, Big)\n}",
     {{10, "Submodel instance 't' is already defined in this scope."}},
     2},
    {"ALoopElementThatFails",
     leaves_in("Big", 999999) + "model(s[1], Leaf)\nfor i in s\n{\nmodel(t[i+1], Big)\n}",
     {{10, "Indexed component '[1]' is out of bounds."}},
     1},
    // Families declared by loop elements: at the top level the first element
    // declares y, in a template each element of A declares its m.
    {"FamiliesOfLoopElements",
     leaf_of_one +
         "model(s[3], Leaf)\nfor i in s\n{\nif (i > 0)\n{\ncontinue\n}\nparam(y[999999], 1)\n}\nparam(z[2], 1)",
     {{13, families_message}}},
    {"FamiliesOfSkippedLoopElements",
     leaf_of_one + "model(s[3], Leaf)\nfor i in s\n{\ncontinue\nparam(y[999999], 1)\n}\nparam(z[2], 1)",
     {},
     3},
    {"FamiliesOfLoopElementsOfATemplate",
     "model(A) {\nparam(k[2], 1)\nfor i in k\n{\nif (i == 1)\n{\nparam(m[1000], 1)\n}\n}\n}\n"
     "model(a[600], A)\nparam(x[398801], 1)",
     {{12, families_message}}},
    {"FamiliesOfTemplateLoopElementsNeverKept",
     "model(A) {\nparam(k[2], 1)\nfor i in k\n{\nif (i == 5)\n{\nparam(m[999999], 1)\n}\n}\n}\nmodel(a[2], A)",
     {},
     2},
    // A loop the expansion leaves to the statement parser (k is a family):
    // its declarations are read before the statements, continue or not.
    {"FamiliesOfALoopLeftToTheStatements",
     leaf_of_one +
         "model(a, Leaf)\nparam(k[1], 1)\nfor i in k\n{\ncontinue\nparam(y[999999], 1)\n}\nparam(z[2], 1)",
     {{11, families_message}}},
    // Slots count where their topology statements stand; recursive and
    // unknown templates count nothing.
    {"DeferredSlotsAreCountedWhenFilled",
     "model(Leaf) {\n}\nmodel(Shoot) {\nmodel(leaf[?], Leaf)\n}\nmodel(shoot[2], Shoot)\n"
     "model(shoot[1].leaf[3])",
     {},
     5},
    {"RecursiveTemplate",
     "model(A) {\nmodel(a, A)\n}\nmodel(root, A)",
     {{2, "Recursive submodel template 'A' must be declared as a deferred slot with [?]."}},
     1},
    {"SmallTree",
     "model(Leaf) {\n}\nmodel(Shoot(n)) {\nmodel(leaf[n], Leaf)\nmodel(apex, Leaf)\n}\n"
     "model(shoot[3], Shoot(2))\nmodel(side, Shoot(4))",
     {},
     3 * (1 + 2 + 1) + (1 + 4 + 1)},
    // Within the limits, paths through the instances of loop elements and
    // loops over filled slots count what the expansion builds, no more: 1
    // plant, 3 leaves in its slot, and the loop over them declares b[0] (one
    // leaf), an array of one leaf and an array of two.
    {"ALoopOverAFilledSlot",
     plant_of_leaves.substr(0, plant_of_leaves.size() - 2) + "for i in leaf\n{\nmodel(b[i], Leaf)\n}\n}\n"
                                                             "model(p, Plant)\nmodel(p.leaf[3])",
     {},
     1 + 3 + 4},
    // Only the third element of the loop has a t[1] (an array of two plants).
    {"APathThroughALoopElement",
     plant_of_leaves + "model(r[3], Leaf)\nfor i in r\n{\nmodel(t[i], Plant)\n}\nmodel(t[1].leaf[4])",
     {},
     3 + 4 + 4},
};

INSTANTIATE_TEST_SUITE_P(Models, ElementCounts, testing::ValuesIn(element_count_cases),
                         [](const auto& info) { return info.param.name; });

// Topology paths through the instances of loop elements, and loops over
// deferred slots inside templates, together with another declaration in
// either order: the count itself refuses them, before the expansion builds
// anything (they were refused only while the elements were built, after
// seconds and hundreds of megabytes).
TEST(ElementCount, PathsThroughLoopElementsAndLoopsOverSlotsAreCountedBeforeBuilding) {
    // Lines 1-5 and 1-8.
    const std::string plant = "model(Leaf) {\n}\nmodel(Plant) {\nmodel(leaf[?], Leaf)\n}\n";
    const std::string loop_over_slot =
        "model(Leaf) {\n}\nmodel(Big) {\nmodel(leaf[600000], Leaf)\n}\nmodel(Plant) {\nmodel(slot[?], Leaf)\n"
        "for i in slot\n{\nmodel(b[i], Big)\n}\n}\n";  // lines 1-12
    const struct {
        const char* name;
        std::string text;
        LineErrors errors;
    } cases[] = {
        // p[0] of the loop element is one plant: 600,000 leaves in its slot, 400,000 in q's.
        {"a path through a loop element, then another",
         plant + "model(s[1], Leaf)\nfor i in s\n{\nmodel(p[i], Plant)\n}\nmodel(q, Plant)\n"
                 "model(p[0].leaf[600000])\nmodel(q.leaf[400000])",
         {{13, elements_message}}},
        {"another, then a path through a loop element",
         plant + "model(s[1], Leaf)\nfor i in s\n{\nmodel(p[i], Plant)\n}\nmodel(q, Plant)\n"
                 "model(q.leaf[400000])\nmodel(p[0].leaf[600000])",
         {{13, elements_message}}},
        // Inside a template: the loop's elements declare b[0] (one plant),
        // b[1] and b[2] (arrays of one and two), whose b[1] the path names.
        {"a path through a template's loop element",
         plant + "model(Tree) {\nmodel(s[3], Leaf)\nfor i in s\n{\nmodel(b[i], Plant)\n}\n}\n"
                 "model(tree, Tree)\nmodel(tree.b[1].leaf[999999])",
         {{14, elements_message}}},
        // The loop over p's slot of one leaf declares one Big (600,001 elements).
        {"a loop over a filled slot, then another declaration",
         loop_over_slot + "model(p, Plant)\nmodel(p.slot[1])\nmodel(c[400000], Leaf)",
         {{15, elements_message}}},
        {"another declaration, then a loop over a filled slot",
         loop_over_slot + "model(c[400000], Leaf)\nmodel(p, Plant)\nmodel(p.slot[1])",
         {{15, elements_message}}},
        // Loops over two slots, one in the other: counted at the statement
        // that fills the second (x's element holds two of y's, each a Big).
        {"loops over two filled slots",
         "model(Leaf) {\n}\nmodel(Big) {\nmodel(leaf[500000], Leaf)\n}\nmodel(Plant) {\nmodel(x[?], Leaf)\n"
         "model(y[?], Leaf)\nfor i in x\n{\nfor j in y\n{\nmodel(h[j], Big)\n}\n}\n}\n"
         "model(p, Plant)\nmodel(p.x[1])\nmodel(p.y[2])",
         {{19, elements_message}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count alone, on the lines the expansion's first pass hands it.
        NumberedLines lines;
        for (const std::string& text : split_text(c.text)) lines.push_back({lines.size() + 1, text});
        ExpansionContext context;
        NumberedLines passed;
        ASSERT_TRUE(collect_templates_and_topology(lines, context, passed));
        ASSERT_TRUE(context.errors.empty());
        EXPECT_FALSE(check_model_element_limits(passed, context));
        EXPECT_EQ(context.errors, c.errors);
        // The expansion stops there, with nothing built.
        const auto result = expand(c.text);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_TRUE(result.instances.empty());
    }
}

TEST(SubmodelExpansion, NoMessagesForAssignmentsInExclusiveBranches) {
    const auto result = expand(plain_template + R"(model(a, A)
algvar(y)
if (a.x > 0)
{
  y = 1
}
else
{
  y = 2
}
deriv(z) = 1
initial(z) = 1
algvar(q)
residual(q) = q - 1)");
    EXPECT_EQ(result.errors, LineErrors{});
}

TEST(SubmodelExpansion, AssignedFamilyElementsConnectTheComponent) {
    const auto result = expand("model(Tank) {\nalgvar(out[2])\n}\nmodel(tank1, Tank)\ntank1.out[1] = 1");
    EXPECT_EQ(result.errors, LineErrors{});
}

TEST(SubmodelExpansion, UnassignedMessagesGoAfterTheLastSourceLine) {
    // The expanded text is shorter than the source; the messages still follow its last line.
    const auto result = expand(R"(model(Tank) {
  algvar(a)
  algvar(b)
  dervar(w, 1)
  // a long template
  // ...
  // ...
}
model(tank1, Tank)
tank1.w = 1)");
    EXPECT_EQ(
        result.errors,
        (LineErrors{
            {4, "Submodel derived variable 'tank1.w' must have a deriv() equation: missing deriv(tank1.w)."},
            {11, "Submodel component 'tank1.a' must be connected or assigned."},
            {12, "Submodel component 'tank1.b' must be connected or assigned."}}));
}

TEST(SubmodelExpansion, NestingDepthIsLimited) {
    // T0 holds an instance of T1, T1 one of T2, ... 300 levels.
    std::string text;
    for (int k = 0; k < 300; ++k) text += fmt::format("model(T{}) {{\nmodel(c, T{})\n}}\n", k, k + 1);
    text += "model(T300) {\nalgvar(x)\nx = 1\n}\nmodel(root, T0)";
    const auto result = expand(text);
    // The body of T254 is the 256th body being expanded (the top level is the first).
    EXPECT_EQ(
        result.errors,
        (LineErrors{{3 * 254 + 2, "Submodels and loops over them are nested more than 256 levels deep."}}));
    EXPECT_EQ(result.instances.size(), 255U);
}

TEST(SubmodelExpansion, ExpansionIsDeterministic) {
    std::string text = "model(A(n)) {\n";
    for (int k = 0; k < 40; ++k) text += fmt::format("algvar(v{})\ndervar(d{}, 1)\n", k, k);
    text += "}\nmodel(a[3], A(2))\n";
    const auto first = expand(text);
    const auto second = expand(text);
    EXPECT_EQ(listing(first), listing(second));
    EXPECT_EQ(first.errors, second.errors);
    // Messages follow the order of the template's declarations: after the
    // last of the 241 lines, one number per message.
    ASSERT_EQ(first.errors.size(), 3U * 40U + 40U);
    EXPECT_EQ(first.errors.at(242), "Submodel component 'a[0].v0' must be connected or assigned.");
    EXPECT_EQ(first.errors.at(244), "Submodel component 'a[0].v1' must be connected or assigned.");
    EXPECT_EQ(first.errors.at(3),
              "Submodel derived variable 'a[0].d0' must have a deriv() equation: missing deriv(a[0].d0).\n"
              "Submodel derived variable 'a[1].d0' must have a deriv() equation: missing deriv(a[1].d0).\n"
              "Submodel derived variable 'a[2].d0' must have a deriv() equation: missing deriv(a[2].d0).");
}

}  // namespace
}  // namespace arborix::model
