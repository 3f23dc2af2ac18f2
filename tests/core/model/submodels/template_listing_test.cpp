#include "core/model/submodels/template_listing.hpp"

#include <gtest/gtest.h>

namespace arborix::model {
namespace template_listing_test {

using Listing = std::vector<SubmodelTemplateSummary>;

TEST(TemplateListing, TemplatesInTextOrder) {
    EXPECT_EQ(list_submodel_templates(""), Listing{});
    EXPECT_EQ(list_submodel_templates("param(k, 1)\nx = k"), Listing{});
    EXPECT_EQ(list_submodel_templates(R"(model(Leaf, 'A leaf') { // the leaf
  algvar(m)
  model(Inner, 'nested') {
  }
}
model(leaf, Leaf)
model(Split(n, k), "Split, in two")
{
}
/* model(Hidden) {
} */
// model(Commented) {
model(Empty) {}
model()
{
})"),
              (Listing{{"Leaf", "A leaf"}, {"Split", "Split, in two"}, {"Empty", ""}}));
}

TEST(TemplateListing, TheFirstProblemIsTheAnswer) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases{
        {"model(A) {\n}\nmodel(B, 'b', 'c') {\n}", "Invalid submodel template declaration."},
        {"model(seg(n, n)) {\n}", "Duplicate submodel template parameter 'n'."},
        {"model(seg(1n)) {\n}", "Invalid submodel template parameter '1n'."},
        {"model(3d) {\n}", "Invalid submodel name '3d'."},
        {"model(f(a,)) {\n}", "Invalid submodel argument list for 'f(a,)'."},
        {"model(A) {\nalgvar(x)\n", "No closing brace found for model definition."},
        {"model(A) {\n}\nmodel(B)\n\n{\nmodel(C) {\n}", "No closing brace found for model definition."},
    };
    for (const auto& [text, message] : cases) {
        const auto listing = list_submodel_templates(text);
        ASSERT_FALSE(listing.has_value()) << text;
        EXPECT_EQ(listing.error(), message) << text;
    }
}

}  // namespace
}  // namespace arborix::model
