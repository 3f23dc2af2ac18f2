/*
 * Follows model text from raw lines to statements: comments are stripped, block and model headers
 * recognised, braces moved to lines of their own, and the remaining lines read as numbered
 * statements. Stripping and brace layout keep a link to the source line, by position or by number,
 * so errors can point at the text the user wrote. The statement reader brings this together, since
 * it drops comments, skips empty lines and joins equations that run over several lines. Its tests
 * check the reported errors next to the statements, because reading can also end early on an
 * error.
 */
#include "core/model/text/model_text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/text/model_header.hpp"

namespace arborix::model {
namespace model_text_lines_test {

using Lines = std::vector<std::string>;

TEST(LineComments, StripLineCommentKeepsEverythingBeforeTheFirstSlashes) {
    EXPECT_EQ(strip_line_comment("y = 2"), "y = 2");
    EXPECT_EQ(strip_line_comment("// all"), "");
    EXPECT_EQ(strip_line_comment("x = 'a//b' // c"), "x = 'a");  // quotes are not regarded
    // Blanks on either side of the kept text survive, including the one before the slashes;
    // trimming is left to the caller.
    EXPECT_EQ(strip_line_comment("  x = 1 // a // b"), "  x = 1 ");
}

TEST(StripComments, RemovesLineAndBlockCommentsLineByLine) {
    struct Case {
        Lines in;
        Lines out;
    };
    // The output has as many lines as the input. A line that lies wholly in a comment becomes an
    // empty string instead of vanishing, so positions still match the source.
    const Case cases[] = {
        {{"a /* b", "c */ d // e", "f"}, {"a ", " d ", "f"}},
        // "//" wins over a later "/*": the next line is not in a comment.
        {{"x = 1 // note /* not a block", "y = 2"}, {"x = 1 ", "y = 2"}},
        // Block comments do not nest.
        {{"/* a /* b */ c */"}, {" c */"}},
        {{}, {}},
        {{"", ""}, {"", ""}},
        // A "*/" outside a block comment is ordinary text; "//*" is a line comment.
        {{"a */ b", "c //* d", "e"}, {"a */ b", "c ", "e"}},
        // Several comments on one line, and a comment that ends a line and opens again.
        {{"a /* 1 */ b /* 2 */ c", "/**/x/*", "still */y"}, {"a  b  c", "x", "y"}},
        // An unterminated block comment removes everything to the end.
        {{"p /* open", "q", "r // s"}, {"p ", "", ""}},
    };
    for (const auto& c : cases) {
        // Calling front() on an empty vector is undefined, so the case without lines gets a label
        // of its own.
        SCOPED_TRACE(c.in.empty() ? std::string("<empty>") : c.in.front());
        EXPECT_EQ(strip_comments(c.in), c.out);
    }
}

TEST(StripComments, BlockCommentsAloneKeepTheLineComments) {
    EXPECT_EQ(strip_block_comments(Lines{"a /* b", "c */ d // e /* f", "g // h", "/* i */ j"}),
              (Lines{"a ", " d // e /* f", "g // h", " j"}));
    EXPECT_EQ(strip_block_comments(Lines{"p /* open", "q // r"}), (Lines{"p ", ""}));
}

TEST(StripComments, FindsTheLineThatOpensAnUnterminatedBlockComment) {
    EXPECT_EQ(unterminated_block_comment(Lines{"a", "b /* c", "d"}), 1u);
    // The result is the zero-based position of the opener that stays open. The comment opened on
    // the first line closes on the second, where another one opens and never ends, so the answer
    // is 1.
    EXPECT_EQ(unterminated_block_comment(Lines{"/* a */ b /* c", "d */ e /* f", "g"}), 1u);
    EXPECT_FALSE(unterminated_block_comment(Lines{"a /* b", "*/"}));
    EXPECT_FALSE(unterminated_block_comment(Lines{"x = 1 // /* not a block"}));
    EXPECT_FALSE(unterminated_block_comment(Lines{}));
}

TEST(SubmodelDeclarations, FoundOnlyOutsideComments) {
    EXPECT_TRUE(has_submodel_declarations(Lines{"", "", "  model(Leaf, 'leaf')"}));
    // The search runs on what is left after the comments are removed, so a declaration may follow
    // a block comment on the same line.
    EXPECT_TRUE(has_submodel_declarations(Lines{"/* x */ model(Leaf)"}));
    EXPECT_FALSE(has_submodel_declarations(Lines{"// model(Leaf)"}));
    EXPECT_FALSE(has_submodel_declarations(Lines{"/* model(Leaf) */"}));
    EXPECT_FALSE(has_submodel_declarations(Lines{"/*", "model(Leaf)", "*/"}));
    EXPECT_FALSE(has_submodel_declarations(Lines{"models(Leaf)"}));
    EXPECT_FALSE(has_submodel_declarations(Lines{"model (Leaf)"}));
}

TEST(BlockHeaders, RecogniseEveryHeaderForm) {
    // The last entry is wrapped in a no-break space and an ideographic space (U+3000), and both
    // are trimmed as blanks.
    const char* headers[] = {"else",
                             "  else  ",
                             "else if (a > 1)",
                             "if(x)",
                             "if (x > 0)",
                             "while (t < 10)",
                             "while(t<(5))",
                             "for i in leaves",
                             "for",
                             "for(i in x)",
                             "model(Leaf, 'A leaf')",
                             "model(seg(n)) {",
                             "\u00A0if (a)\u3000"};
    for (const char* header : headers) EXPECT_TRUE(is_block_header(header)) << header;
    // An if or while needs a condition in parentheses that is not empty, whereas a bare `for`
    // counts as a header. Names that merely begin with a keyword, or go on with a dot, underscore
    // or bracket, are ordinary text.
    const char* others[] = {
        "if ()", "while()", "elseif",  "format = 2", "fortune = 1",  "for.x = 1", "for_x = 1", "for[1] = 2",
        "if",    "else x",  "model()", "x = 1",      "while t < 10", "{",         "}",         ""};
    for (const char* other : others) EXPECT_FALSE(is_block_header(other)) << other;
}

TEST(ModelHeaders, SplitArgumentsOutsideQuotesAndParentheses) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(parse_model_header("model(a, 'x, y')"), (Args{"a", "x, y"}));
    // The empty quoted argument is dropped, so callers cannot count on a second element being
    // there.
    EXPECT_EQ(parse_model_header("model(a, '')"), (Args{"a"}));
    // Commas and parentheses inside a nested call or a quoted text do not split arguments, and
    // whatever follows the closing parenthesis is ignored.
    EXPECT_EQ(parse_model_header("  model(split(n, m), \"S (x)\") { // c"), (Args{"split(n, m)", "S (x)"}));
    EXPECT_EQ(parse_model_header("model(leaf[3], leaf)"), (Args{"leaf[3]", "leaf"}));
    EXPECT_FALSE(parse_model_header("model (a)"));
    EXPECT_FALSE(parse_model_header("model(a"));
    EXPECT_FALSE(parse_model_header("model()"));
    EXPECT_EQ(parse_model_header("model(' , ')x"), (Args{" , "}));  // quotes removed, the inside kept
    EXPECT_FALSE(parse_model_header("// model(a)"));
}

TEST(BraceLayout, PutsHeadersAndBracesOnLinesOfTheirOwn) {
    struct Case {
        const char* line;
        Lines pieces;  // empty: the line stays as written
    };
    // A line is split only when it consists entirely of braces and at most one header, apart from
    // a line comment. A lone brace or header is already in the wanted form and gives no pieces
    // unless a comment has to be removed from it. Pieces lose their indentation, as "\telse //
    // otherwise" shows.
    const Case cases[] = {
        {"} else {", {"}", "else", "{"}},
        {"while(x < 3) {", {"while(x < 3)", "{"}},
        {"while (t < 5) {}", {"while (t < 5)", "{", "}"}},
        {"if (a) { }", {"if (a)", "{", "}"}},
        {"}}", {"}", "}"}},
        {"} } else if (a == b) { // note", {"}", "}", "else if (a == b)", "{"}},
        {"} else", {"}", "else"}},
        {"for i in leaves {", {"for i in leaves", "{"}},
        {"model(leaf, 'Leaf') {", {"model(leaf, 'Leaf')", "{"}},
        // A comment after a lone brace or header goes: the block readers
        // take those lines only as they stand.
        {"  }  // end", {"}"}},
        {"{ // then", {"{"}},
        {"if (x > 0) // why", {"if (x > 0)"}},
        {"\telse // otherwise", {"else"}},
        {"for i in leaves // each leaf", {"for i in leaves"}},
        // Not split: a single brace, equations, declarations, anything else.
        {"}", {}},
        {"{", {}},
        {"x = 1 {", {}},
        {"} y = 2", {}},
        {"if (a) { y = 1 }", {}},
        {"const(x, 1) {", {}},
        {"} foo", {}},
        {"if (x > 0)", {}},
        {"  }  ", {}},
        {" { ", {}},
        {"} { // x", {}},
        {"  /* a */ }", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(brace_layout_pieces(c.line), c.pieces) << c.line;
}

TEST(BraceLayout, NumbersEveryPieceWithItsSourceLine) {
    const Lines text{"if (a > 1) {", "  x = 1 // keep", "} else {", "  x = 2", "}"};
    // Numbers start at 1 and repeat for pieces of the same line: "} else {" gives three entries
    // numbered 3. Lines that are not split keep their indentation and comment, so the comment
    // still has to be removed later.
    const NumberedLines expected{{1, "if (a > 1)"}, {1, "{"}, {2, "  x = 1 // keep"}, {3, "}"},
                                 {3, "else"},       {3, "{"}, {4, "  x = 2"},         {5, "}"}};
    EXPECT_EQ(lay_out_braces(text), expected);
}

// Holds the two statement fields that most reader tests compare; the defaulted equality lets whole
// vectors be matched at once.
struct ReadStatement {
    std::string text;
    std::size_t line;
    bool operator==(const ReadStatement&) const = default;
};

// Collects statements until next() returns nothing. That happens at the end of the text and also
// after an error that stops reading, so callers have to look at `errors` to tell the two apart.
// `first_index` shifts the reported numbers: with 10, the first line is reported as 11.
std::vector<ReadStatement> read_all(const Lines& lines, LineErrors& errors, std::size_t first_index = 0) {
    StatementLineReader reader(lines, first_index);
    std::vector<ReadStatement> statements;
    while (auto statement = reader.next(errors))
        statements.push_back({statement->text, statement->line_number});
    return statements;
}

TEST(StatementReader, RemovesCommentsAndSkipsEmptyLines) {
    LineErrors errors;
    const Lines lines{"  x = 1 // one", "",        "/* a", "  b */ y = 2 /* c */ + 1", "// z = 3",
                      "w = 4 /* open",  "skipped", "*/"};
    EXPECT_EQ(read_all(lines, errors),
              (std::vector<ReadStatement>{{"x = 1", 1}, {"y = 2  + 1", 4}, {"w = 4", 6}}));
    EXPECT_TRUE(errors.empty());
}

TEST(StatementReader, LineCommentWinsOverALaterBlockOpener) {
    LineErrors errors;
    const Lines lines{"x = 1 // note /* not a block", "y = 2"};
    EXPECT_EQ(read_all(lines, errors), (std::vector<ReadStatement>{{"x = 1", 1}, {"y = 2", 2}}));
    EXPECT_TRUE(errors.empty());
}

TEST(StatementReader, ReportsAnUnterminatedBlockCommentAtItsLine) {
    LineErrors errors;
    const Lines lines{"a = 1", "b = 2 /* forgotten", "c = 3", "d = 4"};
    // The text in front of the opener is still delivered as a statement; the lines after it belong
    // to the comment and yield none. The error carries the same shifted number as the statement,
    // 12.
    EXPECT_EQ(read_all(lines, errors, 10), (std::vector<ReadStatement>{{"a = 1", 11}, {"b = 2", 12}}));
    EXPECT_EQ(errors, (LineErrors{{12, std::string(unterminated_block_comment_message)}}));
}

TEST(StatementReader, JoinsMultiLineEquationsUnderTheNumberOfTheirLastLine) {
    LineErrors errors;
    const Lines lines{"a = 0",        "",       "",
                      "y = max(a,",   "b)",     "z = sum i in x",
                      "// a comment", "",       "{ x[i] } // per leaf",
                      "w = f('(' ,",  "  'q' )"};
    StatementLineReader reader(lines, 0);
    const auto first = reader.next(errors);
    const auto joined = reader.next(errors);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->text, "y = max(a, b)");
    // The two kinds of position differ: line_number counts from 1 and names the last line joined,
    // while first_position and next_position count from 0. Here the equation occupies positions 3
    // and 4, so reading goes on at 5.
    EXPECT_EQ(joined->line_number, 5u);
    EXPECT_EQ(joined->first_position, 3u);
    EXPECT_EQ(joined->next_position, 5u);
    const auto sum = reader.next(errors);
    ASSERT_TRUE(sum);
    // The comment line and the empty line in between add nothing to the text, not even a space,
    // but they do count for the line number.
    EXPECT_EQ(sum->text, "z = sum i in x { x[i] }");
    EXPECT_EQ(sum->line_number, 9u);
    const auto quoted = reader.next(errors);
    ASSERT_TRUE(quoted);
    // The '(' in quotes is not counted as open, so the call is complete with the closing
    // parenthesis on the second line.
    EXPECT_EQ(quoted->text, "w = f('(' , 'q' )");
    EXPECT_FALSE(reader.next(errors));
    EXPECT_TRUE(errors.empty());
}

TEST(StatementReader, StopsAtAnEquationThatNeverCloses) {
    LineErrors errors;
    const Lines lines{"x = 1", "y = (a +", "b", "", "c"};
    EXPECT_EQ(read_all(lines, errors), (std::vector<ReadStatement>{{"x = 1", 1}}));
    // The search for the closing parenthesis runs to the end of the text, so the error names the
    // last line, 5, and the incomplete equation is not returned.
    EXPECT_EQ(errors, (LineErrors{{5, std::string(unfinished_multiline_equation_message)}}));
}

TEST(StatementReader, StopsJoiningWhenASecondAssignmentEndsTheEquation) {
    LineErrors errors;
    const Lines lines{"y = (a +", "b", "z = 2", "w = 3"};
    EXPECT_EQ(read_all(lines, errors), (std::vector<ReadStatement>{{"y = (a + b z = 2", 3}, {"w = 3", 4}}));
    EXPECT_TRUE(errors.empty());
}

TEST(StatementReader, DoesNotJoinDeclarationsOrNonEquations) {
    LineErrors errors;
    const Lines lines{"const(a, 1, 'open (')", "if (a > (1)", "x = b", "c = a == (2", "d = 1"};
    // An open parenthesis alone does not cause joining: the if line has no assignment sign, and
    // the one in the declaration is quoted. "c = a == (2" does have a single assignment sign, so
    // it takes in the next line and is numbered 5.
    EXPECT_EQ(read_all(lines, errors),
              (std::vector<ReadStatement>{
                  {"const(a, 1, 'open (')", 1}, {"if (a > (1)", 2}, {"x = b", 3}, {"c = a == (2 d = 1", 5}}));
}

TEST(StatementReader, ContinuesWhereAHandlerResumesIt) {
    LineErrors errors;
    const Lines lines{"while (t < 1)", "{", "x = 1", "}", "y = 2"};
    StatementLineReader reader(lines, 0);
    const auto header = reader.next(errors);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->text, "while (t < 1)");
    // The argument is a zero-based position, so 4 is the line after the closing brace. Without
    // this call the next statement would be the opening brace, which the handler of the loop has
    // already dealt with.
    reader.resume_at(4);
    const auto after = reader.next(errors);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->text, "y = 2");
    EXPECT_EQ(after->line_number, 5u);
    // A position beyond the last line is allowed and simply ends the reading.
    reader.resume_at(99);
    EXPECT_FALSE(reader.next(errors));
}

}  // namespace
}  // namespace arborix::model
