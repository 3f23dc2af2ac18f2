#include "core/model/text/block_readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arborix::model {
namespace block_readers_test {

using Lines = std::vector<std::string>;

TEST(BracedBlocks, ReadTheBodyUpToTheMatchingBrace) {
    const Lines lines{"while (x)", "", " { ", "  a = 1", "", "if (b)", "{", "c = 2", "}", " } ", "after"};
    const auto block = read_braced_block(lines, 1, 20);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->body, (Lines{"a = 1", "", "if (b)", "{", "c = 2", "}"}));
    EXPECT_EQ(block->first_line, 23u);
    EXPECT_EQ(block->next, 10u);
}

TEST(BracedBlocks, RefuseMissingOrCommentedBraces) {
    EXPECT_FALSE(read_braced_block(Lines{"x = 1", "{", "}"}, 0, 0));
    EXPECT_FALSE(read_braced_block(Lines{"{ // body", "a", "}"}, 0, 0));
    EXPECT_FALSE(read_braced_block(Lines{"{"}, 0, 0));
    EXPECT_FALSE(read_braced_block(Lines{"{", "a", "{", "}"}, 0, 0));
    EXPECT_FALSE(read_braced_block(Lines{"", ""}, 0, 0));
}

TEST(BracedBlocks, NumberedBodiesKeepTheirNumbers) {
    const NumberedLines lines{{4, "{"}, {5, " a = 1 "}, {9, "}"}, {10, "b"}};
    const auto block = read_numbered_braced_block(lines, 0);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->body, (NumberedLines{{5, "a = 1"}}));
    EXPECT_EQ(block->next, 3u);
}

TEST(IfChains, ReadEveryBranchWithItsCondition) {
    const Lines lines{"if (a > 1)", "{",     "x = 1", "}",    "",  "else if (a == 0)",
                      "{",          "x = 2", "}",     "else", "",  "if (b)",
                      "{",          "x = 3", "}",     "else", "{", "x = 4",
                      "}",          "y = 5"};
    const auto chain = read_if_chain(lines, 0, 100);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->branches.size(), 4u);
    EXPECT_EQ(chain->branches[0].condition, "a>1");
    EXPECT_EQ(chain->branches[0].body, Lines{"x = 1"});
    EXPECT_EQ(chain->branches[0].first_line, 102u);
    EXPECT_EQ(chain->branches[1].condition, "a==0");
    EXPECT_EQ(chain->branches[2].condition, "b");  // "else" followed by "if (b)" reads as else-if
    EXPECT_FALSE(chain->branches[3].condition.has_value());
    EXPECT_EQ(chain->branches[3].body, Lines{"x = 4"});
    EXPECT_EQ(chain->next, 19u);
}

TEST(IfChains, EndAtAnythingThatDoesNotContinueThem) {
    // A comment line between the brace and "else" ends the chain.
    const Lines commented{"if (a)", "{", "x = 1", "}", "// note", "else", "{", "x = 2", "}"};
    const auto chain = read_if_chain(commented, 0, 0);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->branches.size(), 1u);
    EXPECT_EQ(chain->next, 4u);
    // At the end of the lines the chain is complete.
    const auto last = read_if_chain(Lines{"if()", "{", "}", ""}, 0, 0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->branches[0].condition, "");
    EXPECT_EQ(last->next, 4u);
    // Not an if header, or a branch without a body.
    EXPECT_FALSE(read_if_chain(Lines{"while (a)", "{", "}"}, 0, 0));
    EXPECT_FALSE(read_if_chain(Lines{"if (a)", "x = 1"}, 0, 0));
    EXPECT_FALSE(read_if_chain(Lines{"if (a)", "{", "}", "else"}, 0, 0));
}

TEST(IfChains, NumberedChainsKeepLineNumbers) {
    const NumberedLines lines{{1, "if (a)"}, {1, "{"}, {2, "x = 1"}, {3, "}"},
                              {3, "else"},   {3, "{"}, {4, "x = 2"}, {5, "}"}};
    const auto chain = read_numbered_if_chain(lines, 0);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->branches.size(), 2u);
    EXPECT_EQ(chain->branches[1].body, (NumberedLines{{4, "x = 2"}}));
    EXPECT_EQ(chain->next, 8u);
}

}  // namespace
}  // namespace arborix::model
