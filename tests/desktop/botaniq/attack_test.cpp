// Hostile files: each is read, or refused with a message, quickly and in
// memory linear in its size.

#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/botaniq/botaniq_parser.hpp"

namespace arborix::botaniq {
namespace attack_test {

// Nine levels of entities that would expand to a billion "lol"s.
std::string billion_laughs_doctype() {
    // Level 1 holds ten references to lol and each later level ten to the one before, so lol9
    // stands for 10^9 copies of three letters, about 3 GB. The text itself stays under 1 KB, so
    // its cost shows only if a parser expands it.
    std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE W [\n<!ENTITY lol \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        doctype += "<!ENTITY lol" + std::to_string(level) + " \"";
        const std::string previous = level == 1 ? "&lol;" : "&lol" + std::to_string(level - 1) + ";";
        for (int i = 0; i < 10; ++i) doctype += previous;
        doctype += "\">\n";
    }
    return doctype + "]>\n";
}

// An input's name comes back with its references undecoded, while the model's name is decoded. The
// same "&lol9;" is therefore kept as six characters in the first case and is an unknown entity in
// the second, because the declarations in the doctype are not used.
TEST(BotaniqAttackTest, BillionLaughsStaysRawOrFails) {
    const std::string doctype = billion_laughs_doctype();
    const auto stored = parse_botaniq_workspace(
        doctype + "<W><DataInputs><DataInputFile Name=\"&lol9;\"></DataInputFile></DataInputs></W>");
    ASSERT_TRUE(stored.has_value()) << stored.error();
    ASSERT_EQ(stored->inputs.size(), 1u);
    EXPECT_EQ(stored->inputs[0].name, "&lol9;");

    const auto model = parse_botaniq_workspace(doctype + "<W><Model Name=\"&lol9;\"/></W>");
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error(), "Invalid Botaniq model Model.Name: unknown entity '&lol9;'");
}

TEST(BotaniqAttackTest, ExternalEntitiesAreNeverRead) {
    const std::string text =
        "<!DOCTYPE W [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
        "<W><DataInputs><DataInputFile Name=\"&xxe;\"></DataInputFile></DataInputs><Model Name=\"&xxe;\"/></W>";
    // Both names carry the reference, but the error names Model.Name, so the input's name got
    // through. An unknown entity, rather than a failed file access, shows that the SYSTEM
    // declaration was not followed.
    const auto parsed = parse_botaniq_workspace(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "Invalid Botaniq model Model.Name: unknown entity '&xxe;'");
}

// A parser that called itself once per element would need 100000 nested calls here and could run
// out of stack. The Constant at the bottom must still be collected for the model, although it sits
// under elements that mean nothing to the parser.
TEST(BotaniqAttackTest, DeepNestingIsReadNotRefused) {
    constexpr int depth = 100000;
    std::string text = "<W><Model Name=\"m\">";
    for (int i = 0; i < depth; ++i) text += "<X>";
    text += "<Constant Name=\"deep\"/>";
    for (int i = 0; i < depth; ++i) text += "</X>";
    text += "</Model></W>";
    const auto parsed = parse_botaniq_workspace(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_TRUE(parsed->model);
    ASSERT_EQ(parsed->model->constants.size(), 1u);
    EXPECT_EQ(parsed->model->constants[0].name, "deep");
    // The same depth left open at the end is no error either.
    EXPECT_TRUE(parse_botaniq_workspace(text.substr(0, text.find("</X>"))).has_value());
}

// prefix, then `size` times 'a', then suffix, built in place.
std::string with_long_run(std::string_view prefix, std::size_t size, std::string_view suffix) {
    std::string text;
    // Reserving the full size first means one allocation, so a run of 64 MiB is not copied again
    // and again as it grows.
    text.reserve(prefix.size() + size + suffix.size());
    text.append(prefix);
    text.append(size, 'a');
    text.append(suffix);
    return text;
}

TEST(BotaniqAttackTest, HugeAttributeValue) {
    constexpr std::size_t size = 64u << 20;
    const auto stored = parse_botaniq_workspace(
        with_long_run("<W><DataInputs><DataInputFile Name=\"", size, "\"></DataInputFile></DataInputs></W>"));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->inputs.size(), 1u);
    EXPECT_EQ(stored->inputs[0].name.size(), size);
    // Notes are decoded: the five characters of "&amp;" become one '&' after the run, hence size +
    // 1 below.
    const auto decoded = parse_botaniq_workspace(with_long_run("<W><Model><Notes Text=\"", size, "&amp;\"/></Model></W>"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->model->notes.size(), size + 1);
    EXPECT_TRUE(decoded->model->notes.ends_with("a&"));
}

// Comparing each new attribute with all earlier ones would take about 5 * 10^11 steps here. The
// second a5 is no error, and Name stands last, so it is found only after the whole list has been
// passed.
TEST(BotaniqAttackTest, AMillionAttributesOnOneElement) {
    constexpr int count = 1000000;
    std::string text = "<W><Model><Constant";
    text.reserve(static_cast<std::size_t>(count) * 14);
    for (int i = 0; i < count; ++i) fmt::format_to(std::back_inserter(text), " a{}=\"&amp;\"", i);
    text += " a5=\"again\" Name=\"c\"/></Model></W>";
    const auto parsed = parse_botaniq_workspace(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->model->constants.size(), 1u);
    EXPECT_EQ(parsed->model->constants[0].name, "c");
}

// Each ";perc;" shrinks from six characters to one '%'. Moving the rest of the text at each
// replacement would make the work quadratic, so the result has to be built in one pass.
TEST(BotaniqAttackTest, AMillionReplacementsInOneText) {
    constexpr int count = 1000000;
    std::string value;
    value.reserve(count * 6);
    for (int i = 0; i < count; ++i) value += ";perc;";
    const auto parsed = parse_botaniq_workspace("<W><Model><Notes Text=\"" + value + "\"/></Model></W>");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->model->notes, std::string(count, '%'));
}

TEST(BotaniqAttackTest, StrayQuotesAndAmpersandsStayLinear) {
    // Quotes that pair up across tags: each value runs on to the next tag's
    // quote, and each stretch is scanned once.
    std::string text = "<W>";
    for (int i = 0; i < 100000; ++i) text += "<A x=\"1>";
    EXPECT_TRUE(parse_botaniq_workspace(text).has_value());
    // No ';' follows any of the 1048576 ampersands. Searching on to the end of the text from each
    // of them would be quadratic, so the first one without a ';' has to end the decoding.
    std::string ampersands = "<W><Model><Notes Text=\"" + std::string(1u << 20, '&') + "\"/></Model></W>";
    EXPECT_EQ(parse_botaniq_workspace(ampersands).error(),
              "Invalid Botaniq model Notes.Text: '&' without a closing ';'");
}

}  // namespace
}  // namespace arborix::botaniq
