#include "core/model/submodels/submodel_templates.hpp"

#include <gtest/gtest.h>

#include "core/model/text/model_header.hpp"

namespace arborix::model {
namespace submodel_templates_test {

using Strings = std::vector<std::string>;

NumberedLines numbered(std::initializer_list<std::string> texts) {
    NumberedLines lines;
    for (const auto& text : texts) lines.push_back({lines.size() + 1, text});
    return lines;
}

TEST(ModelHeader, ArgumentsAreSplitOutsideQuotesAndParentheses) {
    EXPECT_EQ(parse_model_header("model(a, 'x, y')"), (Strings{"a", "x, y"}));
    EXPECT_EQ(parse_model_header("model(a, '')"), (Strings{"a"}));
    EXPECT_EQ(parse_model_header("  model(split(2, 3), \"a (b\") { // c"), (Strings{"split(2, 3)", "a (b"}));
    EXPECT_EQ(parse_model_header("model (a)"), std::nullopt);
    EXPECT_EQ(parse_model_header("model(a"), std::nullopt);
    EXPECT_EQ(parse_model_header("model( , '')"), std::nullopt);
    EXPECT_EQ(parse_model_header("// model(a)"), std::nullopt);
}

TEST(ModelHeader, TextAfterTheHeader) {
    EXPECT_EQ(text_after_model_header("model(leaf, ')') {  // x"), "{");
    EXPECT_EQ(text_after_model_header("model(leaf)"), "");
    EXPECT_EQ(text_after_model_header("model(leaf"), std::nullopt);
}

TEST(SubmodelReference, NamesAndArgumentLists) {
    EXPECT_EQ(parse_submodel_reference(" leaf "), (SubmodelReference{"leaf", {}}));
    EXPECT_EQ(parse_submodel_reference("split( 2 , n )"), (SubmodelReference{"split", {"2", "n"}}));
    EXPECT_EQ(parse_submodel_reference("split()"), (SubmodelReference{"split", {}}));
    EXPECT_EQ(parse_submodel_reference("f('a,b', (c, d))"), (SubmodelReference{"f", {"'a,b'", "(c, d)"}}));

    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> failures{
        {"  ", "Missing submodel name."},
        {"3bad", "Invalid submodel name '3bad'."},
        {"le-af", "Invalid submodel name 'le-af'."},
        {"f(a", "Invalid submodel argument list for 'f(a'."},
        {"3f(a)", "Invalid submodel name '3f'."},
        {"f(a)(b)", "Invalid submodel argument list for 'f(a)(b)'."},
        {"f(a,)", "Invalid submodel argument list for 'f(a,)'."},
        {"f(,a)", "Invalid submodel argument list for 'f(,a)'."},
        {"f((a)", "Invalid submodel argument list for 'f((a)'."},
        {"f(')", "Invalid submodel argument list for 'f(')'."},
    };
    for (const auto& [text, message] : failures) {
        const auto reference = parse_submodel_reference(text);
        ASSERT_FALSE(reference.has_value()) << text;
        EXPECT_EQ(reference.error(), message) << text;
    }
}

bool is_no_declaration(const std::expected<std::optional<SubmodelTemplate>, std::string>& read) {
    return read.has_value() && !read->has_value();
}

TEST(TemplateDeclaration, ReadsNameDescriptionAndParameters) {
    auto plain = parse_template_declaration(Strings{"compartment", " Compartment submodel "});
    ASSERT_TRUE(plain && *plain);
    EXPECT_EQ((*plain)->name, "compartment");
    EXPECT_EQ((*plain)->description, "Compartment submodel");
    EXPECT_TRUE((*plain)->parameters.empty());

    auto parameterised = parse_template_declaration(Strings{"split(num_out, k)"});
    ASSERT_TRUE(parameterised && *parameterised);
    EXPECT_EQ((*parameterised)->parameters, (Strings{"num_out", "k"}));
    EXPECT_EQ((*parameterised)->description, "");

    // Not a declaration: other argument counts.
    EXPECT_TRUE(is_no_declaration(parse_template_declaration(Strings{"a", "b", "c"})));
    EXPECT_TRUE(is_no_declaration(parse_template_declaration(Strings{" "})));

    struct Case {
        std::string reference;
        std::string message;
    };
    const std::vector<Case> failures{
        {"seg(n, n)", "Duplicate submodel template parameter 'n'."},
        {"seg(1n)", "Invalid submodel template parameter '1n'."},
        {"f(a)(b)", "Invalid submodel argument list for 'f(a)(b)'."},
        {"f(a,)", "Invalid submodel argument list for 'f(a,)'."},
        {"f((a))", "Invalid submodel template parameter '(a)'."},
        {"1f", "Invalid submodel name '1f'."},
    };
    for (const auto& [reference, message] : failures) {
        const auto declaration = parse_template_declaration(Strings{reference, "x"});
        ASSERT_FALSE(declaration.has_value()) << reference;
        EXPECT_EQ(declaration.error(), message) << reference;
    }
}

TEST(ModelBlock, OpensWhenABraceFollows) {
    EXPECT_TRUE(opens_model_block(numbered({"model(leaf) {"}), 0));
    EXPECT_TRUE(opens_model_block(numbered({"model(leaf) {}"}), 0));
    EXPECT_TRUE(opens_model_block(numbered({"model(leaf)", "", "  // note", " { "}), 0));
    EXPECT_FALSE(opens_model_block(numbered({"model(leaf)", "", "", "x = 1", "{"}), 0));
    EXPECT_FALSE(opens_model_block(numbered({"model(leaf)"}), 0));
    EXPECT_FALSE(opens_model_block(numbered({"model(leaf) // {"}), 0));
    EXPECT_FALSE(opens_model_block(numbered({"model(leaf)", "{ x"}), 0));
}

TEST(ModelBlock, ReadsTheBody) {
    const auto lines = numbered(
        {"model(leaf)", "", "{", "  param(k, 1) // rate", "  if (k > 0) {", "  }", "} tail", "after"});
    const auto body = read_model_body(lines, 0);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->lines, (NumberedLines{{4, "  param(k, 1) // rate"}, {5, "  if (k > 0) {"}, {6, "  }"}}));
    EXPECT_EQ(body->next, 7U);

    const auto empty = read_model_body(numbered({"model(leaf) {}", "x = 1"}), 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->lines.empty());
    EXPECT_EQ(empty->next, 1U);

    // Text after "{" on the header line is the first body line; its braces do not count.
    const auto inline_body = read_model_body(numbered({"model(leaf) { v = 1 }", "w = 2", "}", "x"}), 0);
    ASSERT_TRUE(inline_body);
    EXPECT_EQ(inline_body->lines, (NumberedLines{{1, "v = 1 }"}, {2, "w = 2"}}));
    EXPECT_EQ(inline_body->next, 3U);

    const auto unopened = read_model_body(numbered({"model(leaf)", "x = 1"}), 0);
    EXPECT_EQ(unopened.error(), "No opening brace found for model definition.");
    EXPECT_EQ(read_model_body(numbered({"model(leaf)", " "}), 0).error(),
              "No opening brace found for model definition.");
    const auto unclosed = read_model_body(numbered({"model(leaf) {", "x = 1", "if (x) {", "}"}), 0);
    EXPECT_EQ(unclosed.error(), "No closing brace found for model definition.");
}

TEST(InstanceDeclaration, KindsAndNames) {
    const auto array = parse_instance_declaration(Strings{"leaf[3]", "leaf"});
    ASSERT_TRUE(array);
    EXPECT_EQ(array->kind, InstanceKind::Array);
    EXPECT_EQ(array->size, 3U);
    EXPECT_EQ(array->name, "leaf");
    EXPECT_FALSE(array->deferred);

    for (const std::string slot : {"slot[?]", "slot[ ? ]"}) {
        const auto deferred = parse_instance_declaration(Strings{slot, "branch(2)", " Side shoots "});
        ASSERT_TRUE(deferred) << slot;
        EXPECT_EQ(deferred->kind, InstanceKind::Single);
        EXPECT_TRUE(deferred->deferred);
        EXPECT_EQ(deferred->name, "slot");
        EXPECT_EQ(deferred->template_ref, (SubmodelReference{"branch", {"2"}}));
        EXPECT_EQ(deferred->description, "Side shoots");
    }

    // Sizes that are no positive literal keep the literal name of a single instance.
    for (const std::string name : {"x[0]", "x[n]", "tree[2].leaf"}) {
        const auto single = parse_instance_declaration(Strings{name, "leaf"});
        ASSERT_TRUE(single) << name;
        EXPECT_EQ(single->kind, InstanceKind::Single) << name;
        EXPECT_EQ(single->name, name);
    }
    // Any machine-word size is an array here; the expansion applies its limit.
    const auto huge = parse_instance_declaration(Strings{"leaf[5000000]", "leaf"});
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->kind, InstanceKind::Array);
    EXPECT_EQ(huge->size, 5'000'000U);

    EXPECT_FALSE(parse_instance_declaration(Strings{"x", "3bad"}));
    EXPECT_FALSE(parse_instance_declaration(Strings{"x"}));
    EXPECT_FALSE(parse_instance_declaration(Strings{"x", "a", "b", "c"}));
    EXPECT_FALSE(parse_instance_declaration(Strings{" ", "a"}));
}

TEST(DeclarationBaseName, DropsTheSize) {
    EXPECT_EQ(declaration_base_name("K[3]"), "K");
    EXPECT_EQ(declaration_base_name("k"), "k");
    EXPECT_EQ(declaration_base_name("tree[3].leaf"), "tree[3].leaf");
    EXPECT_EQ(declaration_base_name("K[3"), "K[3");
}

struct Registration {
    SubmodelTemplates templates;
    LineErrors errors;
    std::expected<std::size_t, std::string> next;
};

Registration register_first(const NumberedLines& lines) {
    Registration r;
    const auto header = parse_model_header(lines[0].text);
    r.next = register_template(lines, 0, *header, r.templates, r.errors);
    return r;
}

TEST(TemplateRegistration, LocalsInDeclarationOrderAndSlots) {
    const auto lines = numbered({
        "model(shoot(n), 'A shoot') {",
        "  algvar(mass, 'g')",
        "  param(K[n], 1)",
        "  param(r[+3], 0.1)",
        "  dervar(area, 0)",
        "  const(mass, 2)",
        "  model(leaf[2], leaf, 'Leaves')",
        "  model(side[?], shoot(n))",
        "  model(apex, bud)",
        "  model(twig[n], twig)",
        "}",
        "x = 1",
    });
    const auto r = register_first(lines);
    ASSERT_TRUE(r.next);
    EXPECT_EQ(*r.next, 11U);
    EXPECT_TRUE(r.errors.empty());
    const SubmodelTemplate& shoot = r.templates.at("shoot");
    EXPECT_EQ(shoot.description, "A shoot");
    EXPECT_EQ(shoot.body.size(), 9U);
    EXPECT_EQ(shoot.locals, (std::vector<TemplateLocal>{
                                {"mass", "const"}, {"K", "param"}, {"r", "param"}, {"area", "dervar"}}));
    ASSERT_NE(shoot.find_local("K"), nullptr);
    EXPECT_EQ(shoot.find_local("nothing"), nullptr);
    ASSERT_EQ(shoot.slots.size(), 4U);
    EXPECT_EQ(shoot.slots.at("leaf").size, 2U);
    EXPECT_TRUE(shoot.slots.at("side").deferred);
    EXPECT_EQ(shoot.slots.at("apex").template_ref.name, "bud");
    // A size given by a parameter is known per instance only; the slot is "twig" all the same.
    EXPECT_EQ(shoot.slots.at("twig").name, "twig[n]");
}

TEST(TemplateRegistration, MessagesAtTheirLines) {
    struct Case {
        std::vector<std::string> body;
        std::size_t line;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"indepvar(t, 'd')"},
         2,
         "Submodel template 'seg' cannot declare independent variables; reference the global independent variable instead."},
        {{"x = 1", "param(K[m], 1)"},
         3,
         "Unknown submodel template argument 'm' in indexed component declaration."},
        {{"param(K[0], 1)"}, 2, "Indexed component size should be greater than zero."},
        {{"param(K[-1], 1)"}, 2, "Unknown submodel template argument '-1' in indexed component declaration."},
        {{"param(K[3, 1)"}, 2, "Invalid indexed component declaration."},
    };
    for (const auto& [body, line, message] : cases) {
        NumberedLines lines = numbered({"model(seg(n)) {"});
        for (const auto& text : body) lines.push_back({lines.size() + 1, text});
        lines.push_back({lines.size() + 1, "}"});
        const auto r = register_first(lines);
        ASSERT_TRUE(r.next) << message;
        EXPECT_EQ(*r.next, lines.size());
        EXPECT_TRUE(r.templates.empty()) << message;
        EXPECT_EQ(r.errors, (LineErrors{{line, message}}));
    }

    // The declaration itself.
    const auto invalid = register_first(numbered({"model(a, b, c) {", "}"}));
    EXPECT_EQ(invalid.errors, (LineErrors{{1, "Invalid submodel template declaration."}}));
    const auto duplicate_parameter = register_first(numbered({"model(seg(n, n), 'x') {", "}"}));
    EXPECT_EQ(duplicate_parameter.errors, (LineErrors{{1, "Duplicate submodel template parameter 'n'."}}));

    // The body reader's message is answered, not reported.
    const auto unclosed = register_first(numbered({"model(seg) {", "x = 1"}));
    EXPECT_EQ(unclosed.next.error(), "No closing brace found for model definition.");
    EXPECT_TRUE(unclosed.errors.empty());
}

TEST(TemplateRegistration, ALaterDefinitionReplacesAnEarlierOne) {
    SubmodelTemplates templates;
    LineErrors errors;
    const auto lines = numbered({"model(leaf, 'first') {", "}", "model(leaf, 'second') {", "}"});
    ASSERT_EQ(register_template(lines, 0, *parse_model_header(lines[0].text), templates, errors), 2U);
    ASSERT_EQ(register_template(lines, 2, *parse_model_header(lines[2].text), templates, errors), 4U);
    EXPECT_EQ(templates.at("leaf").description, "second");
    EXPECT_EQ(errors, (LineErrors{{3, "Submodel template 'leaf' is already defined."}}));
}

}  // namespace
}  // namespace arborix::model
