#include "core/model/submodels/submodel_loops.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/model/submodels/submodel_expansion.hpp"
#include "tests/core/model/submodels/submodel_test_support.hpp"

namespace arborix::model {
namespace submodel_loops_test {

using namespace testing_support;

NumberedLines body_of(std::initializer_list<std::string> texts) {
    NumberedLines lines;
    for (const auto& text : texts) lines.push_back({lines.size() + 10, text});
    return lines;
}

// The text of each element of a loop over `leaf` of `count`, "-" for a skipped element.
std::vector<std::string> elements(const NumberedLines& body, std::int64_t count) {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto element = instantiate_loop_body(body, "i", "leaf", i, count);
        if (!element) {
            out.push_back(fmt::format("error at {}: {}", element.error().line, element.error().message));
        } else if (!*element) {
            out.emplace_back("-");
        } else {
            std::string text;
            for (const auto& line : **element) text += fmt::format("{}:{};", line.number, line.text);
            out.push_back(text);
        }
    }
    return out;
}

using Texts = std::vector<std::string>;

TEST(SubmodelLoopBody, IndexesInsideBracketsOnly) {
    EXPECT_EQ(elements(body_of({"leaf[i].mass = i*2", "mass_of[i] = leaf[i].mass"}), 2),
              (Texts{"10:leaf[0].mass = i*2;11:mass_of[0] = leaf[0].mass;",
                     "10:leaf[1].mass = i*2;11:mass_of[1] = leaf[1].mass;"}));
    // Index expressions are the variable plus or minus one integer.
    EXPECT_EQ(elements(body_of({"y[i] = leaf[i-1].m"}), 2),
              (Texts{"error at 10: Submodel array 'leaf[-1]' is out of bounds.", "10:y[1] = leaf[0].m;"}));
    // The path is found by plain text search, so bigleaf[ holds leaf[; k[2] does not use i.
    EXPECT_EQ(elements(body_of({"k[2] = bigleaf[i]"}), 1), (Texts{"10:k[2] = bigleaf[0];"}));
}

TEST(SubmodelLoopBody, ErrorsOfOneElementLeaveTheOthers) {
    EXPECT_EQ(elements(body_of({"x = 1", "y[i] = leaf[i+1].m"}), 3),
              (Texts{"10:x = 1;11:y[0] = leaf[1].m;", "10:x = 1;11:y[1] = leaf[2].m;",
                     "error at 11: Submodel array 'leaf[3]' is out of bounds."}));
    // Every occurrence of the path is evaluated, whether it uses the variable or not.
    EXPECT_EQ(elements(body_of({"x = leaf[0].m"}), 1), (Texts{"error at 10: Invalid index expression '0'."}));
    EXPECT_EQ(elements(body_of({"x = leaf[j].m"}), 1), (Texts{"error at 10: Invalid index expression 'j'."}));
    // A bracket of another name holding an "i" is evaluated too.
    EXPECT_EQ(elements(body_of({"x = w[width] + leaf[i].m"}), 1),
              (Texts{"error at 10: Invalid index expression 'width'."}));
    EXPECT_EQ(elements(body_of({"x = leaf[i.m"}), 1),
              (Texts{"error at 10: Missing closing bracket for submodel array 'leaf'."}));
    EXPECT_EQ(elements(body_of({"x[i = 1"}), 1),
              (Texts{"error at 10: Missing closing bracket for indexed component."}));
    EXPECT_EQ(elements(body_of({"y[i+2] = 1"}), 2),
              (Texts{"error at 10: Indexed component '[2]' is out of bounds.",
                     "error at 10: Indexed component '[3]' is out of bounds."}));
}

TEST(SubmodelLoopBody, ContinueAndStaticConditions) {
    EXPECT_EQ(elements(body_of({"x[i] = 1", "con tinue"}), 2), (Texts{"-", "-"}));

    const auto chain = body_of({"if (i == 0)", "{", "leaf[i].x = 1", "}", "else if (i == 1)", "{", "continue",
                                "}", "else", "{", "leaf[i].x = 2", "}", "y[i] = 3"});
    EXPECT_EQ(elements(chain, 3),
              (Texts{"12:leaf[0].x = 1;22:y[0] = 3;", "22:y[1] = 3;", "20:leaf[2].x = 2;22:y[2] = 3;"}));

    // A condition that reads the model is decided later: the chain passes on as text.
    const auto dynamic = body_of({"if (leaf[i].x > 0)", "{", "y[i] = 1", "}"});
    EXPECT_EQ(elements(dynamic, 2), (Texts{"10:if (leaf[0].x > 0);11:{;12:y[0] = 1;13:};",
                                           "10:if (leaf[1].x > 0);11:{;12:y[1] = 1;13:};"}));

    // Without a chosen branch the chain adds nothing.
    EXPECT_EQ(elements(body_of({"if (i > 5)", "{", "y[i] = 1", "}"}), 1), (Texts{""}));
}

TEST(SubmodelLoopBody, DeepStaticConditionsAreRefused) {
    std::vector<std::string> texts;
    for (int k = 0; k < 300; ++k) texts.insert(texts.end(), {"if (i == 0)", "{"});
    texts.push_back("y[i] = 1");
    for (int k = 0; k < 300; ++k) texts.push_back("}");
    NumberedLines body;
    for (const auto& text : texts) body.push_back({body.size() + 1, text});
    const auto element = instantiate_loop_body(body, "i", "leaf", 0, 1);
    ASSERT_FALSE(element);
    EXPECT_EQ(element.error().message, "Submodels and loops over them are nested more than 256 levels deep.");
}

TEST(SubmodelLoops, ElementsExpandAgainAsBodies) {
    // Loops nest; an element's lines are expanded as a body of their own.
    const auto result = expand(R"(model(Leaf) {
  algvar(m)
  m = 1
}
model(leaf[2], Leaf)
model(stem[2], Leaf)
algvar(pair[2][2])
for i in leaf
{
  for j in stem
  {
    pair[i][j] = leaf[i].m * stem[j].m
  }
}
algvar(s)
s = sum i in leaf { leaf[i].m })");
    EXPECT_EQ(result.errors, LineErrors{});
    const std::string text = listing(result);
    for (const std::string expected :
         {"12| pair[0][0] = leaf[0].m * stem[0].m\n", "12| pair[0][1] = leaf[0].m * stem[1].m\n",
          "12| pair[1][0] = leaf[1].m * stem[0].m\n", "12| pair[1][1] = leaf[1].m * stem[1].m\n",
          "16| s = ((leaf[0].m) + (leaf[1].m))\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << text;
}

TEST(SubmodelLoops, LoopOverArrayDeclaredLaterAndLoopsThatStay) {
    const auto result = expand(R"(model(Leaf) {
  algvar(m)
  m = 1
}
algvar(y[2])
param(k[2], 1)
for i in leaf
{
  y[i] = leaf[i].m
}
for i in k
{
  k2[i] = k[i]
}
model(leaf[2], Leaf))");
    EXPECT_EQ(result.errors, LineErrors{});
    EXPECT_EQ(listing(result), R"(5| algvar(y[2])
6| param(k[2], 1)
2|   algvar(leaf[0].m)
2|   algvar(leaf[1].m)
9| y[0] = leaf[0].m
9| y[1] = leaf[1].m
11| for i in k
12| {
13| k2[i] = k[i]
14| }
3| leaf[0].m = 1
3| leaf[1].m = 1
)");
}

TEST(InstanceSums, WrittenOutForCountedNamesOnly) {
    const InstanceCounts counts{{"leaf", 3}, {"none", 0}};
    EXPECT_EQ(expand_instance_sums("total = sum i in leaf { leaf[i].mass }", counts),
              "total = ((leaf[0].mass) + (leaf[1].mass) + (leaf[2].mass))");
    EXPECT_EQ(expand_instance_sums("t = sum i in none { none[i].m } + 1", counts), "t = (0) + 1");
    EXPECT_EQ(
        expand_instance_sums(
            "t = sum i in k { k[i] } + sum j in leaf { if (j == 1) { continue } else { j2[j] } }", counts),
        "t = sum i in k { k[i] } + ((j2[0]) + (j2[2]))");
    EXPECT_EQ(expand_instance_sums("t = summary + sum_of", counts), "t = summary + sum_of");
    EXPECT_EQ(expand_instance_sums("t = sum i in leaf", counts).error(),
              "No opening brace found for 'sum' statement.");
    EXPECT_EQ(expand_instance_sums("t = sum i in leaf {  }", counts).error(),
              "No expression found for 'sum' statement.");
    EXPECT_EQ(expand_instance_sums("t = sum i in leaf { leaf[i].m }", counts, 20).error(),
              "Submodel expansion would generate more than 268435456 bytes of model text.");
    // The sums of one line share the limit: four sums of 41 bytes each pass
    // 150 bytes together, though each alone would fit.
    const std::string one_sum = "sum i in leaf { leaf[i].m }";
    ASSERT_TRUE(expand_instance_sums("t = " + one_sum, counts, 150).has_value());
    EXPECT_EQ(expand_instance_sums(fmt::format("t = {0} + {0} + {0} + {0}", one_sum), counts, 150).error(),
              "Submodel expansion would generate more than 268435456 bytes of model text.");
}

}  // namespace
}  // namespace arborix::model
