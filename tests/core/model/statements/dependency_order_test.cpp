#include "core/model/statements/dependency_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "core/model/statements/component_declarations.hpp"
#include "tests/core/model/statements/statement_test_support.hpp"

namespace arborix::model {
namespace dependency_order_test {

using testing::split_lines;
using Symbols = DependencySymbols;

DependencySymbol value(std::string name) { return DependencySymbol::value(std::move(name)); }
DependencySymbol derivative(std::string name) { return DependencySymbol::derivative(std::move(name)); }

NumberedLines numbered(const std::string& text) { return number_lines(split_lines(text)); }

std::vector<std::size_t> numbers(const NumberedLines& lines) {
    std::vector<std::size_t> out;
    for (const NumberedLine& line : lines) out.push_back(line.number);
    return out;
}

struct Ordered {
    std::vector<std::size_t> lines;
    LineErrors errors;
};

// Collects the statements of the text (numbered from 1) against the model and
// orders all of them together.
Ordered order(const Model& model, const std::string& text) {
    Ordered ordered;
    const NumberedLines lines = numbered(text);
    ordered.lines =
        numbers(order_initialization_statements(collect_dependency_symbols(model, lines), ordered.errors));
    return ordered;
}
Ordered order(const std::string& text) { return order(Model("m"), text); }

std::string unresolved(const std::string& causes) {
    return "Unresolved initialization/derivative dependencies (cycle or missing prerequisite): " + causes +
           ".";
}
std::string cycle(const std::string& symbol) {
    return symbol + " (dependency cycle or unresolved prerequisite)";
}

TEST(DependencySymbols, TextFormAndGeometryParts) {
    EXPECT_EQ(value("N").text(), "N");
    EXPECT_EQ(derivative("N").text(), "deriv(N)");
    EXPECT_NE(value("N"), derivative("N"));

    const DependencySymbol stem = value("tree.stem.geom.length");
    const auto parts = split_geometry_reference(stem);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->object, "tree.stem");
    EXPECT_EQ(parts->property, "length");
    const DependencySymbol nested = value("a.geom.b.geom.volume");
    EXPECT_EQ(split_geometry_reference(nested), (GeometrySymbolParts{"a.geom.b", "volume"}));
    EXPECT_FALSE(split_geometry_reference(derivative("a.geom.length")));
    EXPECT_FALSE(split_geometry_reference(value("geometry.length")));
}

TEST(ExpressionDependencies, ParsedTreesAndTextualFallback) {
    Model model("m");
    ASSERT_TRUE(parse_component_declaration(model, "param(p, 1)"));
    ASSERT_TRUE(parse_component_declaration(model, "algvar(a)"));
    ASSERT_TRUE(parse_component_declaration(model, "dervar(N, 1)"));
    ASSERT_TRUE(parse_component_declaration(model, "algvar(leaf[2])"));

    // Outside initialisation only what an earlier equation must compute counts.
    EXPECT_EQ(expression_dependencies(model, "p + a * N", false), (Symbols{value("a")}));
    EXPECT_EQ(expression_dependencies(model, "p + a * N", true),
              (Symbols{value("N"), value("a"), value("p")}));
    EXPECT_EQ(expression_dependencies(model, "deriv(N) * 2 + leaf[ 1 ]", false),
              (Symbols{derivative("N"), value("leaf[1]")}));
    // A text that does not parse is scanned: identifiers and deriv() references.
    EXPECT_EQ(expression_dependencies(model, "q + deriv( x.y ) + sqrt(p)", false),
              (Symbols{derivative("x.y"), value("p"), value("q"), value("x.y")}));
}

TEST(CollectDependencySymbols, OneLineStatements) {
    Model model("m");
    ASSERT_TRUE(parse_component_declaration(model, "implvar(z, 1)"));
    ASSERT_TRUE(parse_component_declaration(model, "param(W[2], 1)"));
    const auto statements =
        collect_dependency_symbols(model, numbered("x = x + y\n"
                                                   "initial(x) = x + 1\n"
                                                   "initial(s.geom.length) = s.geom.length * 2\n"
                                                   "deriv(N) = -N\n"
                                                   "z = z^2\n"
                                                   "residual(z) = 1\n"
                                                   "initial(W[i]) = 3\n"
                                                   "initial(W[1]) = 3\n"
                                                   "a == b\n"
                                                   "}\n"));
    ASSERT_EQ(statements.size(), 10U);
    const auto check = [&](std::size_t i, const Symbols& reads, const Symbols& writes, bool initialization) {
        SCOPED_TRACE(statements[i].lines.front().text);
        EXPECT_EQ(statements[i].lines.size(), 1U);
        EXPECT_EQ(statements[i].reads, reads);
        EXPECT_EQ(statements[i].writes, writes);
        EXPECT_TRUE(statements[i].pass_through.empty());
        EXPECT_EQ(statements[i].is_initialization, initialization);
    };
    check(0, {value("y")}, {value("x")}, false);
    check(1, {}, {value("x")}, true);
    // An initial equation of a geometry property keeps its self-read.
    check(2, {value("s.geom.length")}, {value("s.geom.length")}, true);
    check(3, {value("N")}, {derivative("N")}, false);
    // For an implicit variable "z = ..." is a residual, not an assignment.
    check(4, {}, {}, false);
    check(5, {}, {}, false);
    // A loop index cannot be resolved outside its loop: nothing is written.
    check(6, {}, {}, false);
    check(7, {}, {value("W[1]")}, true);
    check(8, {}, {}, false);
    check(9, {}, {}, false);
}

TEST(CollectDependencySymbols, MultiLineEquationsAreOneStatement) {
    // The statement parser joins an equation whose right-hand side goes on with
    // the lines after it, so ordering must not move those lines apart.
    const NumberedLines lines = numbered(
        "initial(a) = (b + // first\n"  // 1
        "\n"                            // 2
        "   c)\n"                       // 3
        "initial(s) = sum i in k\n"     // 4
        "{\n"                           // 5
        "  k[i]\n"                      // 6
        "}\n"                           // 7
        "initial(b) = 1\n"              // 8
        "initial(c) = (2 +\n");         // 9: never closes, takes what is left
    const Model model("m");
    const auto statements = collect_dependency_symbols(model, lines);
    ASSERT_EQ(statements.size(), 4U);
    EXPECT_EQ(numbers(statements[0].lines), (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(statements[0].reads, (Symbols{value("b"), value("c")}));
    EXPECT_EQ(statements[0].writes, (Symbols{value("a")}));
    EXPECT_TRUE(statements[0].is_initialization);
    EXPECT_EQ(numbers(statements[1].lines), (std::vector<std::size_t>{4, 5, 6, 7}));
    EXPECT_EQ(statements[1].writes, (Symbols{value("s")}));
    EXPECT_EQ(numbers(statements[3].lines), (std::vector<std::size_t>{9}));

    LineErrors errors;
    EXPECT_EQ(numbers(order_initialization_statements(collect_dependency_symbols(model, lines), errors)),
              (std::vector<std::size_t>{4, 5, 6, 7, 8, 9, 1, 2, 3}));
    EXPECT_TRUE(errors.empty());
}

TEST(CollectDependencySymbols, IfChainsPassUnassignedValuesThrough) {
    const Model model("m");
    const auto only_if = collect_dependency_symbols(model, numbered("if (c > 0)\n{\nx = a\n}\ny = x\n"));
    ASSERT_EQ(only_if.size(), 2U);
    EXPECT_EQ(numbers(only_if[0].lines), (std::vector<std::size_t>{1, 2, 3, 4}));
    EXPECT_EQ(only_if[0].reads, (Symbols{value("a"), value("c"), value("x")}));
    EXPECT_EQ(only_if[0].pass_through, (Symbols{value("x")}));
    EXPECT_EQ(only_if[0].writes, (Symbols{value("x")}));

    const auto with_else = collect_dependency_symbols(
        model, numbered("if (c > 0)\n{\nx = a\ny = 1\n}\nelse if (d > 0)\n{\nx = b\n}\nelse\n{\nx = 2\n}\n"));
    ASSERT_EQ(with_else.size(), 1U);
    EXPECT_EQ(with_else[0].reads, (Symbols{value("a"), value("b"), value("c"), value("d"), value("y")}));
    EXPECT_EQ(with_else[0].pass_through, (Symbols{value("y")}));
    EXPECT_EQ(with_else[0].writes, (Symbols{value("x"), value("y")}));
    EXPECT_FALSE(with_else[0].is_initialization);

    const auto initial = collect_dependency_symbols(
        model, numbered("if (c > 0)\n{\ninitial(x) = 1\n}\nelse\n{\ninitial(x) = 2\n}\n"));
    ASSERT_EQ(initial.size(), 1U);
    EXPECT_TRUE(initial[0].is_initialization);
    EXPECT_TRUE(initial[0].pass_through.empty());
}

TEST(CollectDependencySymbols, LoopBlocks) {
    const Model model("m");
    const auto loop = collect_dependency_symbols(
        model, numbered("while (n < 1)\n{\ninitial(a.geom.length) = 2\ninitial(v) = a.geom.volume\n}\n"));
    ASSERT_EQ(loop.size(), 1U);
    EXPECT_EQ(numbers(loop[0].lines), (std::vector<std::size_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(loop[0].reads, (Symbols{value("a.geom.volume"), value("n")}));
    EXPECT_EQ(loop[0].writes, (Symbols{value("a.geom.length"), value("v")}));
    EXPECT_TRUE(loop[0].is_initialization);

    // A compute equation in the body makes the block no initialisation statement.
    const auto mixed = collect_dependency_symbols(
        model, numbered("while (n < 1)\n{\ninitial(a.geom.length) = 2\nv = 1\n}\n"));
    ASSERT_EQ(mixed.size(), 1U);
    EXPECT_FALSE(mixed[0].is_initialization);

    // A while loop reads the derivatives it writes.
    const auto derivatives =
        collect_dependency_symbols(model, numbered("while (n < 1)\n{\nderiv(N) = 1\n}\n"));
    ASSERT_EQ(derivatives.size(), 1U);
    EXPECT_EQ(derivatives[0].reads, (Symbols{derivative("N"), value("n")}));

    // The block reader wants the "{" alone on the line after the header.
    EXPECT_EQ(collect_dependency_symbols(model, numbered("while (n < 1) {\nx = 1\n}\n")).size(), 3U);
}

// A for header written with spaces opens a block like a while header; the body
// is expanded over the family, so its writes are known.
TEST(CollectDependencySymbols, ForBlocksOverFamiliesAreOneStatement) {
    Model model("m");
    ASSERT_TRUE(parse_component_declaration(model, "param(W[2], 1)"));
    const auto statements = collect_dependency_symbols(model, numbered("for i in W\n"
                                                                       "{\n"
                                                                       "  initial(W[i]) = p\n"
                                                                       "}\n"
                                                                       "for j in other\n"
                                                                       "{\n"
                                                                       "  initial(q) = 1\n"
                                                                       "}\n"));
    ASSERT_EQ(statements.size(), 2U);
    EXPECT_EQ(numbers(statements[0].lines), (std::vector<std::size_t>{1, 2, 3, 4}));
    EXPECT_EQ(statements[0].writes, (Symbols{value("W[0]"), value("W[1]")}));
    EXPECT_EQ(statements[0].reads, (Symbols{value("p")}));
    EXPECT_TRUE(statements[0].is_initialization);
    // Over a family the model lacks the body is read as written.
    EXPECT_EQ(numbers(statements[1].lines), (std::vector<std::size_t>{5, 6, 7, 8}));
    EXPECT_EQ(statements[1].writes, (Symbols{value("q")}));

    // Ordering keeps the loop whole and puts its readers after it.
    LineErrors errors;
    std::vector<DependencyStatement> statements_again = collect_dependency_symbols(
        model, numbered("initial(x) = W[1]\nfor i in W\n{\ninitial(W[i]) = 2\n}\n"));
    EXPECT_EQ(numbers(order_initialization_statements(std::move(statements_again), errors)),
              (std::vector<std::size_t>{2, 3, 4, 5, 1}));
    EXPECT_TRUE(errors.empty());
}

TEST(CollectDependencySymbols, ForExpansionsShareOneBudget) {
    // The first loop expands to 8 lines and each copy of the loop inside to 2,
    // the last loop to 2: 14 lines. A loop that no longer fits is read as
    // written, and W[i] then names no element it writes.
    Model model("m");
    ASSERT_TRUE(parse_component_declaration(model, "param(W[2], 1)"));
    const NumberedLines lines = numbered(
        "for i in W\n"
        "{\n"
        "for i in W\n"
        "{\n"
        "initial(W[i]) = 1\n"
        "}\n"
        "}\n"
        "for i in W\n"
        "{\n"
        "initial(W[i]) = 2\n"
        "}\n");
    const Symbols both{value("W[0]"), value("W[1]")};
    struct Case {
        std::size_t limit;
        Symbols last_writes;
    };
    // With 7 the first loop is refused before it takes anything, so the rest fits.
    const Case cases[] = {{14, both}, {13, {}}, {11, {}}, {7, both}};
    for (const auto& [limit, last_writes] : cases) {
        const auto statements = collect_dependency_symbols(model, lines, limit);
        ASSERT_EQ(statements.size(), 2U) << limit;
        EXPECT_EQ(statements[0].writes, both) << limit;
        EXPECT_EQ(statements[1].writes, last_writes) << limit;
    }
    EXPECT_EQ(collect_dependency_symbols(model, lines)[1].writes, both);
}

TEST(CollectDependencySymbols, DeeplyNestedBlocksStayOneStatement) {
    // Far deeper than the statement parser accepts: the blocks are still read
    // without exhausting the stack, as one statement holding every line.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 5000; ++i) {
        texts.emplace_back(i % 2 == 0 ? "while (t < 1)" : "if (t < 1)");
        texts.emplace_back("{");
    }
    texts.emplace_back("initial(x) = 1");
    texts.insert(texts.end(), 5000, "}");
    const Model model("m");
    const NumberedLines lines = number_lines(texts);
    auto statements = collect_dependency_symbols(model, lines);
    ASSERT_EQ(statements.size(), 1U);
    EXPECT_EQ(statements[0].lines.size(), lines.size());
    EXPECT_TRUE(statements[0].is_initialization);
    EXPECT_EQ(statements[0].writes, (Symbols{value("x")}));
    LineErrors errors;
    EXPECT_EQ(order_initialization_statements(std::move(statements), errors).size(), lines.size());
    EXPECT_TRUE(errors.empty());
}

TEST(SummarizeStatementSequence, ReadsBeforeWrites) {
    const Model model("m");
    const auto statements =
        collect_dependency_symbols(model, numbered("x = 1\ny = x + w\nz = y + deriv(N)\n"));
    const SequenceSummary summary = summarize_statement_sequence(statements);
    // The third line does not parse against the empty model: its text is scanned.
    EXPECT_EQ(summary.reads, (Symbols{derivative("N"), value("N"), value("w")}));
    EXPECT_EQ(summary.writes, (Symbols{value("x"), value("y"), value("z")}));
    EXPECT_TRUE(summarize_statement_sequence({}).reads.empty());
}

TEST(OrderInitializationStatements, EmptyInputs) {
    LineErrors errors;
    EXPECT_TRUE(collect_dependency_symbols(Model("m"), {}).empty());
    EXPECT_TRUE(order_initialization_statements({}, errors).empty());
    EXPECT_TRUE(errors.empty());
}

TEST(OrderInitializationStatements, ProducersFirstOtherwiseSourceOrder) {
    const Ordered moved = order("initial(a) = b + 1\ninitial(b) = 2\n");
    EXPECT_EQ(moved.lines, (std::vector<std::size_t>{2, 1}));
    EXPECT_TRUE(moved.errors.empty());

    const Ordered kept = order("initial(a) = 1\ninitial(c) = 3\ninitial(b) = 2\n");
    EXPECT_EQ(kept.lines, (std::vector<std::size_t>{1, 2, 3}));

    // Among statements ready together the earliest goes first: 3 waits for 4,
    // and 1 then 2 precede it.
    const Ordered chain = order("initial(x) = 1\ninitial(y) = 2\ninitial(a) = b\ninitial(b) = x + y\n");
    EXPECT_EQ(chain.lines, (std::vector<std::size_t>{1, 2, 4, 3}));
}

TEST(OrderInitializationStatements, WhichWriterProduces) {
    // Outside initialisation: the nearest writer before, else after.
    EXPECT_EQ(order("x = 1\ny = x\nx = 2\n").lines, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(order("y = x\nx = 1\n").lines, (std::vector<std::size_t>{2, 1}));
    // An initialisation statement reads the last initial value.
    const Ordered last = order("initial(p) = q\ninitial(q) = 1\ninitial(q) = 2\n");
    EXPECT_EQ(last.lines, (std::vector<std::size_t>{2, 3, 1}));
    EXPECT_EQ(last.errors,
              (LineErrors{{3, "Duplicate initial assignment for 'q' (first assigned on source line 2)."}}));
}

TEST(OrderInitializationStatements, DuplicatesStayInOrder) {
    const Ordered ordered = order("\n\n\ninitial(k) = 1\ninitial(a) = 2\n\n\n\ninitial(k) = 1\n");
    EXPECT_EQ(ordered.errors,
              (LineErrors{{9, "Duplicate initial assignment for 'k' (first assigned on source line 4)."}}));
    const auto& lines = ordered.lines;
    EXPECT_EQ(lines.size(), 9U);
    EXPECT_LT(std::find(lines.begin(), lines.end(), 4), std::find(lines.begin(), lines.end(), 9));
}

TEST(OrderInitializationStatements, UnresolvedStatementsFollowInSourceOrder) {
    const Ordered missing = order("initial(y) = deriv(x)\ninitial(z) = 1\n");
    EXPECT_EQ(missing.lines, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(missing.errors, (LineErrors{{1, unresolved("deriv(x) (no available producer)")}}));

    const Ordered cycle_of_two = order("initial(a) = b\ninitial(b) = a\n");
    EXPECT_EQ(cycle_of_two.lines, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(cycle_of_two.errors, (LineErrors{{1, unresolved(cycle("b"))}, {2, unresolved(cycle("a"))}}));

    // Outside initialisation only derivative reads are causes: no message.
    const Ordered silent = order("a = b + 1\nb = a + 1\n");
    EXPECT_EQ(silent.lines, (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(silent.errors.empty());

    const Ordered derivative_cycle = order("deriv(N) = deriv(M)\nderiv(M) = deriv(N) + q\n");
    EXPECT_EQ(derivative_cycle.errors,
              (LineErrors{{1, unresolved(cycle("deriv(M)"))}, {2, unresolved(cycle("deriv(N)"))}}));

    // A statement stuck behind an unresolved one is unresolved too.
    const Ordered behind = order("initial(a) = deriv(x)\ninitial(b) = a\n");
    EXPECT_EQ(behind.errors,
              (LineErrors{{1, unresolved("deriv(x) (no available producer)")}, {2, unresolved(cycle("a"))}}));
}

TEST(OrderInitializationStatements, GeometrySelfReadsAndWholeObjects) {
    const Ordered self = order("initial(stem.geom.length) = stem.geom.length * 2\ninitial(x) = x + 1\n");
    EXPECT_EQ(self.lines, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(self.errors, (LineErrors{{1, unresolved(cycle("stem.geom.length"))}}));

    // An area or volume waits for every written property of its object.
    const Ordered area = order(
        "initial(v) = a.geom.area\ninitial(a.geom.length) = 2\ninitial(b.geom.length) = 1\n"
        "initial(a.geom.width) = 3\ninitial(w) = a.geom.width\n");
    EXPECT_EQ(area.lines, (std::vector<std::size_t>{2, 3, 4, 1, 5}));
    EXPECT_TRUE(area.errors.empty());
}

TEST(OrderInitializationStatements, GeometryHazardInStructuredBlocks) {
    // The block writes a's length and reads a's volume: it needs a commit in
    // between, and it also requires itself, so the unresolved message (all of
    // its reads) replaces the hazard message at the while line.
    const Ordered loop = order(
        "initial(n) = 0\n"
        "while (n < 1)\n"
        "{\n"
        "  initial(a.geom.length) = 2\n"
        "  initial(v) = a.geom.volume\n"
        "}\n");
    EXPECT_EQ(loop.lines, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(loop.errors, (LineErrors{{2, unresolved(cycle("a.geom.volume") + ", " + cycle("n"))}}));

    // With a compute equation in the body neither check applies.
    const Ordered compute = order("while (n < 1)\n{\n  initial(a.geom.length) = 2\n  v = a.geom.volume\n}\n");
    EXPECT_TRUE(compute.errors.empty());

    // Placeable but hazardous: the volume the block reads is one it writes
    // itself. Of several conflicts the last one found remains.
    const std::string hazard =
        "Geometry initialization inside a structured block requires a scene commit before reading {}. Separate the geometry writer and consumer into distinct statements.";
    const auto message = [&hazard](const std::string& name) {
        std::string text = hazard;
        text.replace(text.find("{}"), 2, name);
        return text;
    };
    const Ordered own =
        order("while (1 < 2)\n{\n  initial(a.geom.volume) = 1\n  initial(v) = a.geom.volume\n}\n");
    EXPECT_EQ(own.errors, (LineErrors{{1, message("a.geom.volume")}}));
    const Ordered several = order(
        "if (1 < 2)\n{\n  initial(a.geom.length) = 1\n  initial(a.geom.area) = 1\n  initial(a.geom.volume) = 1\n"
        "  initial(v) = a.geom.area + a.geom.volume\n}\nelse\n{\n  initial(a.geom.length) = 1\n"
        "  initial(a.geom.area) = 1\n  initial(a.geom.volume) = 1\n  initial(v) = 2\n}\n");
    EXPECT_EQ(several.errors, (LineErrors{{1, message("a.geom.volume")}}));
}

TEST(OrderInitializationStatements, PassThroughGeometryDoesNotRequireItsWriters) {
    // The chain writes the length on one path only and passes the scene's
    // value on otherwise: it does not wait for itself.
    const Ordered ordered =
        order("initial(x) = a.geom.length\nif (c > 0)\n{\n  initial(a.geom.length) = 2\n}\n");
    EXPECT_EQ(ordered.lines, (std::vector<std::size_t>{2, 3, 4, 5, 1}));
    EXPECT_TRUE(ordered.errors.empty());
}

TEST(OrderInitializationStatements, AStatementNeverWaitsForItself) {
    // The loop reads the derivative it writes; as its only writer it produces
    // it itself and is placed in its text position.
    const Ordered loop = order("y = 1\nwhile (n < 1)\n{\nderiv(N) = y\n}\nz = deriv(N)\n");
    EXPECT_EQ(loop.lines, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(loop.errors.empty());
    // A reader before the loop still follows it.
    const Ordered reader = order("z = deriv(N)\nwhile (n < 1)\n{\nderiv(N) = 1\n}\n");
    EXPECT_EQ(reader.lines, (std::vector<std::size_t>{2, 3, 4, 5, 1}));
    EXPECT_TRUE(reader.errors.empty());
    // An if chain that writes x on one path only passes the earlier x through;
    // without an earlier writer it does not wait for itself either.
    const Ordered chain = order("if (c > 0)\n{\nx = 2\n}\ny = x\n");
    EXPECT_EQ(chain.lines, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(chain.errors.empty());
}

TEST(OrderInitializationStatements, TheOrderAsPositions) {
    const NumberedLines lines = numbered("initial(a) = b\ninitial(b) = 1\ninitial(c) = d\n");
    LineErrors errors;
    const auto statements = collect_dependency_symbols(Model("m"), lines);
    // b first, then a; c reads nothing the statements write and keeps its place.
    EXPECT_EQ(initialization_statement_order(statements, errors), (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_TRUE(errors.empty());
}

TEST(OrderInitializationStatements, LineOrBlockHeaders) {
    // "while (c)" followed by "{" ... "}" is one statement; brace lines of a
    // header that carries its own "{" are statements of their own.
    const Model model("m");
    EXPECT_EQ(collect_dependency_symbols(model, numbered("while (c)\n\n{\nx = 1\n{\n}\n}\ny = 2\n")).size(),
              2U);
    EXPECT_EQ(collect_dependency_symbols(model, numbered("while (c) {\nx = 1\n}\n")).size(), 3U);
}

TEST(OrderExpandedStatements, InitialisationFirstThenTheRest) {
    Model model("m");
    ASSERT_TRUE(parse_component_declaration(model, "algvar(y)"));
    LineErrors errors;
    const NumberedLines lines = numbered("y = x\ninitial(a) = b\nx = 1\ninitial(b) = 2\n");
    EXPECT_EQ(numbers(order_expanded_statements(model, lines, errors)),
              (std::vector<std::size_t>{4, 2, 3, 1}));
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace arborix::model
