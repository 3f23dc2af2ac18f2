#include "core/model/text/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/model/text/patterns.hpp"

namespace arborix::model {
namespace regex_test {

TEST(Regex, FindsMatchesAndCaptureGroups) {
    const Regex pattern(R"((\w+)=(\d+)?)");
    const std::string subject = "a=1 bb= c=33";
    const auto matches = pattern.find_all(subject);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].str(), "a=1");
    EXPECT_EQ(matches[0].group(1), "a");
    EXPECT_EQ(matches[1].group(1), "bb");
    EXPECT_FALSE(matches[1].group(2).has_value());  // did not take part
    EXPECT_EQ(matches[1].group_or_empty(2), "");
    EXPECT_EQ(matches[2].start(), 8u);
    EXPECT_EQ(matches[2].end(), 12u);
    EXPECT_EQ(matches[2].group_start(2), 10u);
    EXPECT_FALSE(matches[2].group(7).has_value());
    EXPECT_EQ(pattern.capture_count(), 2u);
}

TEST(Regex, IsUnicodeAwareAndDollarMatchesOnlyAtTheEnd) {
    // \s knows the no-break space and the ideographic space, \w and \b know letters beyond ASCII.
    EXPECT_TRUE(Regex(R"(^a\s+b$)").is_match("a\u00A0\u3000b"));
    EXPECT_TRUE(Regex(R"(^\w+$)").is_match("\u00E9t\u00E9"));
    EXPECT_FALSE(Regex(R"(\bsum\b)").is_match("\u00E9sum"));
    EXPECT_TRUE(Regex(R"(\bsum\b)").is_match("(sum)"));
    // "$" does not match before a final line feed.
    EXPECT_FALSE(Regex(R"(^x$)").is_match("x\n"));
    // A subject that is not UTF-8 never matches.
    EXPECT_FALSE(Regex("x").is_match("x\xff"));
}

TEST(Regex, SearchFromAnOffsetSeesTheTextBefore) {
    const Regex word(R"(\bin\b)");
    EXPECT_FALSE(word.find("begin", 3).has_value());
    const auto found = word.find("i in x", 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start(), 2u);
    EXPECT_FALSE(word.find("in", 3).has_value());
}

TEST(Regex, ReplacesEveryMatchLiterally) {
    const Regex comment(R"(/\*.*?\*/)");
    EXPECT_EQ(comment.replace_all("a /* b */ c /* d */ e", ""), "a  c  e");
    EXPECT_EQ(comment.replace_all("no comment", "$1"), "no comment");
    EXPECT_EQ(Regex("b").replace_all("abcb", "$0\\"), "a$0\\c$0\\");
    // Empty matches advance by one character, also over multi-byte ones.
    EXPECT_EQ(Regex("x*").replace_all("a\u00E9", "-"), "-a-\u00E9-");
    EXPECT_EQ(Regex("x*").find_all("ab").size(), 3u);
}

TEST(Regex, SharedPatternsMatchFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> found(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &found] {
            for (int i = 0; i < 500; ++i) {
                const std::string line = "param(k" + std::to_string(t) + ", " + std::to_string(i) + ", 'x')";
                const auto match = patterns::component_definition().find(line);
                if (match && match->group(2) == "k" + std::to_string(t)) ++found[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : found) EXPECT_EQ(count, 500);
}

TEST(LanguagePatterns, CaptureWhatTheReadersUse) {
    const auto definition = patterns::component_definition().find("  const(g, 9.81_m.s^-2, 'a, (b)')  ");
    ASSERT_TRUE(definition);
    EXPECT_EQ(definition->group(1), "const");
    EXPECT_EQ(definition->group(2), "g");
    EXPECT_EQ(definition->group(3), "9.81_m.s^-2");
    EXPECT_EQ(definition->group(4), "'a, (b)'");

    const auto for_header = patterns::indexed_for_header().find(" for i in leaves ");
    ASSERT_TRUE(for_header);
    EXPECT_EQ(for_header->group(1), "i");
    EXPECT_EQ(for_header->group(2), "leaves");
    EXPECT_FALSE(patterns::indexed_for_header().is_match("for i in 3"));

    EXPECT_EQ(patterns::while_header().find("while(t<(5))")->group(1), "t<(5)");
    EXPECT_TRUE(patterns::pending_sum().is_match("y = 2 * sum i in shoot.leaf[1]  "));
    EXPECT_FALSE(patterns::pending_sum().is_match("y = sum i in x {"));

    const auto submodel_for = patterns::submodel_for_header().find("for b in tree.branch[2].leaf");
    ASSERT_TRUE(submodel_for);
    EXPECT_EQ(submodel_for->group(2), "tree.branch[2].leaf");
    EXPECT_FALSE(patterns::submodel_for_header().is_match("for b in tree.branch[x]"));

    const auto derivatives =
        patterns::derivative_reference().find_all("deriv( a.b[1] ) + underiv(c) + deriv(d)");
    ASSERT_EQ(derivatives.size(), 2u);
    EXPECT_EQ(derivatives[0].group(1), "a.b[1]");
    EXPECT_EQ(derivatives[1].group(1), "d");
}

}  // namespace
}  // namespace arborix::model
