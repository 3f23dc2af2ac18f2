// Long chains of operators, as sum statements over large families expand to:
// a sum of 200,000 terms and a condition of 200,000 comparisons joined by &&
// and || are parsed, evaluated, unit-checked, printed and released within the
// stack (the sanitizer build included), and give what a plain loop over the
// same terms gives: the same value bit for bit, the same texts, the same
// errors in the same nodes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/model/component/debug_text.hpp"
#include "core/model/component/limits.hpp"
#include "core/model/expression/expression_parser.hpp"
#include "core/model/model.hpp"
#include "core/utils/number_text.hpp"
#include "tests/core/model/expression/expression_test_support.hpp"

namespace arborix::model {
namespace operator_chains_test {

// A multiple of 1,000, which the node count below relies on: exactly kTerms / 1000 = 200 terms are
// previous(), and the last term, 199,999, is one of them.
constexpr std::size_t kTerms = 200000;
constexpr std::size_t kLeaves = 100;

// One operand of a generated chain.
struct Term {
    // The kind decides which field counts. A Number term leaves leaf at 0 and the other two leave
    // number at 0, so neither may be read without looking at the kind.
    enum Kind { Leaf, Number, Previous } kind;
    std::size_t leaf;  // Leaf, Previous
    double number;     // Number
};

// t (independent, in d) and leaf[0] .. leaf[99] (algebraic, in m).
class OperatorChainsTest : public ::testing::Test {
  protected:
    // The leaves get their parse_value here, before a test parses its text. The tree's copies keep
    // these values when a test later changes the live components, which is how the tests tell
    // evaluate() from evaluate_in().
    OperatorChainsTest() : model("plant") {
        model.add_component(IndependentVariable::create("t", "d", "Time"));
        for (std::size_t i = 0; i < kLeaves; ++i) {
            auto leaf = AlgebraicVariable::create(leaf_name(i), "m");
            leaf->set_value(parse_value(i));
            model.add_component(std::move(leaf));
        }
    }

    // The brackets are part of the name: "leaf[7]" is one component, not an element looked up in
    // an array.
    static std::string leaf_name(std::size_t i) { return "leaf[" + std::to_string(i) + "]"; }
    // Values whose sums round: the order of the additions shows in the bits.
    static double parse_value(std::size_t i) { return 0.1 * static_cast<double>(i + 1) + 1.0 / 3.0; }
    // Far away from the parse values: these run from about 1.4e9 down to 9.4e7, those from 0.43 to
    // 10.33. A result computed from the wrong set cannot pass by accident.
    static double live_value(std::size_t i) { return 1e10 / static_cast<double>(i + 7) - 0.3; }

    // Term i of the generated sums: mostly leaves, every 10th a plain number,
    // every 1,000th previous() of a leaf (with `history`).
    static Term term(std::size_t i, bool history = true) {
        // This test must come first, since 999, 1999 and so on also end in 9 and would be taken as
        // numbers by the next line. Term 1999 is previous(leaf[1]). Without history, term 999
        // becomes the number 0.25 * (999 % 7) = 1.25.
        if (history && i % 1000 == 999) return {Term::Previous, (i / 1000) % kLeaves, 0.0};
        if (i % 10 == 9) return {Term::Number, 0, 0.25 * static_cast<double>(i % 7)};
        // Steps of 7 would reach every leaf, but the terms ending in 9 are numbers, and exactly
        // those would have given the leaves whose index ends in 3. Such leaves are therefore read
        // through previous() or not at all.
        return {Term::Leaf, (i * 7) % kLeaves, 0.0};
    }
    // "+" mostly, every third operator "-".
    static bool subtracts(std::size_t i) { return i % 3 == 2; }

    static std::string term_text(const Term& t) {
        switch (t.kind) {
            case Term::Leaf:
                return leaf_name(t.leaf);
            case Term::Number:
                return utils::format_plain(t.number);
            case Term::Previous:
                return "previous(" + leaf_name(t.leaf) + ")";
        }
        return {};
    }

    // The sum as written, and its value by a loop over the given leaf values.
    static std::string sum_text(std::size_t terms, bool history = true) {
        // Term 0 is leaf[0] with or without history, so the flag is not passed on. Four terms give
        // "leaf[0] + leaf[7] - leaf[14] + leaf[21]".
        std::string text = term_text(term(0));
        for (std::size_t i = 1; i < terms; ++i) {
            text += subtracts(i) ? " - " : " + ";
            text += term_text(term(i, history));
        }
        return text;
    }
    template <class Value>
    static double sum_value(std::size_t terms, Value leaf_value) {
        const auto value = [&](const Term& t) {
            // A previous() term counts as the leaf's value, because no history is recorded in
            // these tests and previous() then answers the value itself.
            return t.kind == Term::Number ? t.number : leaf_value(t.leaf);
        };
        // The loop adds strictly from left to right, as the left-nested tree does. Floating-point
        // addition is not associative, so any other grouping could change the last bits and break
        // the exact comparison.
        double sum = value(term(0));
        for (std::size_t i = 1; i < terms; ++i)
            sum = subtracts(i) ? sum - value(term(i)) : sum + value(term(i));
        return sum;
    }

    // The names the first `terms` terms read, sorted, those in previous() with `history`.
    static std::vector<std::string> names_read(std::size_t terms, bool history) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < terms; ++i) {
            const Term t = term(i);
            // The terms always come from the variant with history. The flag only decides whether
            // names inside previous() count, which gives the two lists that dependencies() must
            // return.
            if (t.kind == Term::Leaf || (history && t.kind == Term::Previous))
                names.push_back(leaf_name(t.leaf));
        }
        sort_unique(names);
        return names;
    }

    // A text of the printed sum: one "(" per operator, then "a + b)" pairs.
    template <class TermText>
    static std::string printed_sum(std::size_t terms, TermText text_of, bool history = true) {
        // The tree nests to the left, so all opening parentheses stand in front and each later
        // term closes one. Three terms give "((a + b) - c)". At least one term is required, as
        // terms - 1 would wrap around at 0.
        std::string text(terms - 1, '(');
        text += text_of(term(0));
        for (std::size_t i = 1; i < terms; ++i) {
            text += subtracts(i) ? " - " : " + ";
            text += text_of(term(i, history));
            text += ')';
        }
        return text;
    }

    // The Rust text of a chain longer than one segment: one function per
    // segment, each without its outermost parentheses, carrying the partial
    // sum on.
    template <class TermText>
    static std::string rust_sum(std::size_t terms, TermText text_of) {
        // Segments are counted in operators, not terms: a sum of n terms has n - 1 operators, and
        // operator i joins term i + 1 to what came before.
        const std::size_t operators = terms - 1;
        const std::size_t segment = kGeneratedOperatorChainSegment;
        std::string out = "({ ";
        std::string calls;
        for (std::size_t start = 0, index = 0; start < operators; start += segment, ++index) {
            // The last segment takes whatever is left and may be shorter than the others.
            const std::size_t end = std::min(operators, start + segment);
            const std::string name = "segment_" + std::to_string(index);
            out +=
                "fn " + name +
                (start == 0 ? "(model: &ModelCtx) -> f64 { " : "(model: &ModelCtx, partial: f64) -> f64 { ");
            // The calls are gathered apart from the definitions, since all functions stand first
            // in the block and the calls follow. Two segments end in "let mut partial =
            // segment_0(model); partial = segment_1(model, partial); partial })".
            calls += start == 0 ? "let mut partial = " + name + "(model); "
                                : "partial = " + name + "(model, partial); ";
            // One parenthesis fewer than the segment has operators, because the outermost pair is
            // left out. Three operators in the first segment give "((a + b) - c) + d".
            out.append(end - start - 1, '(');
            // The first segment starts from term 0. A later one starts from the partial sum, which
            // stands for everything added before it and keeps the additions in the same order.
            out += start == 0 ? text_of(term(0)) : std::string("partial");
            for (std::size_t i = start; i < end; ++i) {
                out += subtracts(i + 1) ? " - " : " + ";
                out += text_of(term(i + 1));
                // The last operator closes nothing, matching the opening parenthesis left out
                // above.
                if (i + 1 < end) out += ')';
            }
            out += " } ";
        }
        return out + calls + "partial })";
    }

    // Gives null when the text does not parse. The message belongs to the parser, which ends with
    // this call, so it is reported here; the caller still has to check the pointer before using
    // it.
    std::unique_ptr<ExpressionNode> parse(const std::string& text) {
        ExpressionParser parser(&model.registry());
        auto tree = parser.parse_expression(text);
        EXPECT_NE(tree, nullptr) << parser.error_message();
        return tree;
    }

    Model model;
};

TEST_F(OperatorChainsTest, LongSumIsEvaluatedCheckedPrintedAndReleased) {
    const auto tree = parse(sum_text(kTerms));
    ASSERT_NE(tree, nullptr);

    // Parse-time copies, then the live components with new values.
    EXPECT_EQ(tree->evaluate().value(), sum_value(kTerms, parse_value));
    for (std::size_t i = 0; i < kLeaves; ++i) model.get_component(leaf_name(i))->set_value(live_value(i));
    // Caches each reference's position in the component list, so that evaluation reaches the live
    // leaves directly instead of searching by name for each term.
    tree->resolve_component_indices(model.component_map());
    EXPECT_EQ(tree->evaluate_in(model.components()).value(), sum_value(kTerms, live_value));

    EXPECT_TRUE(tree->check_units());
    const auto unit = tree->unit(nullptr);
    ASSERT_TRUE(unit.has_value()) << tree->error();
    // The sum mixes leaves in metres with plain numbers that have no unit. The check accepts those
    // and the whole sum is still in metres.
    EXPECT_TRUE(MeasurementUnit::is_equivalent(unit.value(), MeasurementUnit::from_text("m")));
    EXPECT_EQ(tree->error(), "");
    EXPECT_FALSE(tree->is_zero());

    EXPECT_EQ(tree->to_model_text(), printed_sum(kTerms, term_text));
    // previous() has no Swift form, so only a sum without it has one.
    EXPECT_EQ(tree->to_swift_code(model.registry()), std::nullopt);
    // Parsed again from a text without previous(). The expected text needs history set to false as
    // well, or terms such as 999 would be expected as references instead of numbers.
    EXPECT_EQ(parse(sum_text(kTerms, false))->to_swift_code(model.registry()),
              printed_sum(
                  kTerms,
                  [](const Term& t) {
                      return t.kind == Term::Leaf ? leaf_name(t.leaf) + ".value"
                                                  : utils::format_plain(t.number);
                  },
                  false));
    // Rust code addresses components by their position in the model, so the expected text looks up
    // each index. Its numbers are written as f64 literals, not in the plain form of the model
    // text.
    EXPECT_EQ(tree->to_rust_code(model.registry()), rust_sum(kTerms, [&](const Term& t) {
                  const auto index = [&] {
                      return std::to_string(*model.component_index(leaf_name(t.leaf)));
                  };
                  switch (t.kind) {
                      case Term::Leaf:
                          return "component_value(model, " + index() + ")";
                      case Term::Previous:
                          return "component_previous(model, " + index() + ")";
                      default:
                          return utils::format_f64_literal(t.number);
                  }
              }));

    // Every name read; for the sort order not those read by previous(); the
    // history references in term order.
    const std::vector<std::string> read = names_read(kTerms, true);
    const std::vector<std::string> ordering = names_read(kTerms, false);
    // Makes sure the two lists differ, so that mixing them up is noticed. The ten leaves whose
    // index ends in 3 are read only through previous(), which leaves 90 names for the order
    // against 100 read.
    EXPECT_LT(ordering.size(), read.size());
    EXPECT_EQ(tree->dependencies(false), read);
    EXPECT_EQ(tree->dependencies(true), ordering);
    std::vector<std::string> history;
    for (std::size_t i = 0; i < kTerms; ++i) {
        if (term(i).kind == Term::Previous) history.push_back(leaf_name(term(i).leaf));
    }
    // Repeats are kept and nothing is sorted: the 200 previous() terms name each leaf twice, in
    // the order in which they stand in the sum.
    EXPECT_EQ(tree->history_references(), history);

    // The operators top down, then the terms in order.
    const auto nodes = tree->nodes();
    // 200,000 terms, 199,999 operators, and one more node for the reference inside each of the 200
    // previous() calls: 400,199 in all.
    ASSERT_EQ(nodes.size(), 2 * kTerms - 1 + kTerms / 1000);
    EXPECT_EQ(nodes.front(), tree.get());
    // The operators fill positions 0 to kTerms - 2 with the root first. The last of them is the
    // innermost one, which joins the first two terms; the first term follows directly after it.
    EXPECT_EQ(nodes[kTerms - 2]->to_model_text(),
              "(" + term_text(term(0)) + " + " + term_text(term(1)) + ")");
    EXPECT_EQ(nodes[kTerms - 1]->to_model_text(), term_text(term(0)));
    // The last term is a previous() call and takes up two nodes, the call and the reference inside
    // it. The call is therefore the last but one.
    EXPECT_EQ(nodes[nodes.size() - 2]->to_model_text(), term_text(term(kTerms - 1)));  // previous(leaf[..])
}

TEST_F(OperatorChainsTest, FailuresInLongSumsReachTheRootFromTheFailingTerm) {
    // A failing term: evaluation stops there; the unit check fails there and
    // every operator above takes the message, those below keep none.
    struct Case {
        const char* term;
        const char* evaluation_error;  // null: evaluates
        const char* unit_error;
    };
    // Only the first case stops evaluation. Units play no part in computing a value, so adding
    // kilograms to metres or taking a fractional power of a leaf still gives a number, and only
    // the unit check objects.
    const std::vector<Case> cases = {
        {"valueat(2, 1)", "ValueAt function requires ComponentNode as first argument",
         "First valueat() argument should be a valid component."},
        {"1_kg", nullptr, "Left and right operands should have matching units for addition operator."},
        {"leaf[3] ^ 0.5", nullptr, "Only integer powers are allowed for equation components with units."},
    };
    // Shorter sums than above, to keep the test quick, yet ten times deeper than
    // a recursion through every operator could go.
    constexpr std::size_t terms = kTerms / 10;
    // In the middle, so that there are thousands of operators both above the failing term, which
    // must take the message, and below it, which must not.
    constexpr std::size_t failing = terms / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        std::string text = "leaf[0]";
        for (std::size_t i = 1; i < terms; ++i)
            text += i == failing ? std::string(" + ") + c.term : " + leaf[1]";
        const auto tree = parse(text);
        ASSERT_NE(tree, nullptr);
        tree->resolve_component_indices(model.component_map());
        const auto value = tree->evaluate_in(model.components());
        if (c.evaluation_error != nullptr) {
            ASSERT_FALSE(value.has_value());
            EXPECT_EQ(value.error().message, c.evaluation_error);
        } else {
            EXPECT_TRUE(value.has_value());
        }

        EXPECT_FALSE(tree->check_units());
        EXPECT_EQ(tree->error(), c.unit_error);
        EXPECT_FALSE(tree->unit(nullptr).has_value());
        // Asking for the unit after the check must leave the message as it was, neither cleared
        // nor wrapped a second time.
        EXPECT_EQ(tree->error(), c.unit_error);
        // nodes(): the operator adding term i is at position terms - 1 - i.
        const auto nodes = tree->nodes();
        // With 20,000 terms the failing term 10,000 belongs to the operator at position 9,999,
        // which carries the message. Position 10,000 is the operator just below it, which adds the
        // term before and stays without one.
        EXPECT_EQ(nodes[terms - 1 - failing]->error(), c.unit_error);
        EXPECT_EQ(nodes[terms - 1 - (failing - 1)]->error(), "");
        EXPECT_EQ(nodes[0]->error(), c.unit_error);
    }

    // A text failing after a long chain has been built releases the chain.
    ExpressionParser parser(&model.registry());
    // The unknown name comes last, so the parser has already built 20,000 terms when it fails and
    // must let go of them without recursing through the chain.
    EXPECT_EQ(parser.parse_expression(sum_text(terms) + " + nothing"), nullptr);
    EXPECT_EQ(parser.error_message(), "Unknown item (nothing).");
}

// Comparison i of the generated conditions: leaf (7i mod 100) against a
// threshold in m; about one in five is false.
struct Comparison {
    std::size_t leaf;
    double threshold;
};
// The leaves repeat after 100 comparisons and the thresholds after 53, so the same pair returns
// only after 5,300. Thresholds lie between 0 and 5.2.
Comparison comparison(std::size_t i) { return {(i * 7) % kLeaves, 0.1 * static_cast<double>((i * 11) % 53)}; }
// "&&" mostly, every 1,000th operator "||": an || chain of && chains.
bool is_or(std::size_t i) { return i % 1000 == 0; }

// Follows one long condition through evaluation, unit check, printing and node lists. The
// condition sits in an inline if, whose branches 1 and 0 make its truth visible as a number.
TEST_F(OperatorChainsTest, LongConditionIsEvaluatedCheckedPrintedAndReleased) {
    const auto comparison_text = [](std::size_t i, bool with_unit) {
        // The input gives each threshold in metres to match the leaves in the unit check. The
        // printed text leaves the unit out, hence the flag.
        const Comparison c = comparison(i);
        return leaf_name(c.leaf) + " > " + utils::format_plain(c.threshold) + (with_unit ? "_m" : "");
    };
    // Written without parentheses, so the grouping comes from the parser alone: && binds tighter
    // than ||, which gives groups of 1,000 comparisons joined by ||.
    std::string condition = comparison_text(0, true);
    for (std::size_t i = 1; i < kTerms; ++i)
        condition += (is_or(i) ? " || " : " && ") + comparison_text(i, true);
    const auto tree = parse("if(" + condition + "; 1; 0)");
    ASSERT_NE(tree, nullptr);

    // The loop: && within groups, || between them.
    const auto truth = [&](const auto& leaf_value) {
        bool any = false;
        bool group = true;
        for (std::size_t i = 0; i < kTerms; ++i) {
            // An || closes the group collected so far and opens a new one. is_or(0) is true as
            // well, but no operator stands before the first comparison, so it is left out here.
            if (i > 0 && is_or(i)) {
                any = any || group;
                group = true;
            }
            const Comparison c = comparison(i);
            group = group && leaf_value(c.leaf) > c.threshold;
        }
        // No || follows the last group, so it has to be added here.
        return any || group;
    };
    EXPECT_EQ(tree->evaluate().value(), truth(parse_value) ? 1.0 : 0.0);
    // Live values: under every threshold, over every one, and mixed.
    tree->resolve_component_indices(model.component_map());
    // With -1 every comparison is false and the answer is 0; with 10 every one is true and it is
    // 1. In the mixed set the odd leaves have 2.6, which fails for instance in comparison 3, where
    // leaf[21] meets a threshold of 3.3.
    for (const auto& live : std::vector<std::function<double(std::size_t)>>{
             [](std::size_t) { return -1.0; }, [](std::size_t) { return 10.0; },
             [](std::size_t i) { return i % 2 == 0 ? 10.0 : 2.6; }}) {
        for (std::size_t i = 0; i < kLeaves; ++i) model.get_component(leaf_name(i))->set_value(live(i));
        EXPECT_EQ(tree->evaluate_in(model.components()).value(), truth(live) ? 1.0 : 0.0);
    }

    EXPECT_TRUE(tree->check_units());
    EXPECT_EQ(tree->error(), "");

    // Printed: an || chain of parenthesised && chains.
    const auto printed = [&](const auto& comparison_of, std::string_view and_symbol,
                             std::string_view or_symbol) {
        std::vector<std::string> groups;
        std::size_t start = 0;
        for (std::size_t i = 1; i <= kTerms; ++i) {
            // Runs one past the last comparison, so that the end of the condition closes the final
            // group just as an || does.
            if (i < kTerms && !is_or(i)) continue;
            // A group of n comparisons has n - 1 operators and nests to the left, so it opens with
            // n - 1 parentheses. Here that is 999 for each group of 1,000.
            std::string group(i - start - 1, '(');
            group += comparison_of(start);
            for (std::size_t j = start + 1; j < i; ++j)
                group += std::string(and_symbol) + comparison_of(j) + ")";
            groups.push_back(std::move(group));
            start = i;
        }
        // The 200 groups are joined in the same way one level up, with 199 parentheses in front of
        // the first group.
        std::string text(groups.size() - 1, '(');
        text += groups[0];
        for (std::size_t g = 1; g < groups.size(); ++g) text += std::string(or_symbol) + groups[g] + ")";
        return text;
    };
    const std::string model_condition =
        printed([&](std::size_t i) { return "(" + comparison_text(i, false) + ")"; }, " && ", " || ");
    EXPECT_EQ(tree->to_model_text(), "if(" + model_condition + ";1;0)");
    EXPECT_EQ(tree->to_swift_code(model.registry()), "if " + model_condition + " { 1 } else { 0 }");
    const std::string rust_condition = printed(
        [&](std::size_t i) {
            const Comparison c = comparison(i);
            return "(component_value(model, " + std::to_string(*model.component_index(leaf_name(c.leaf))) +
                   ") > " + utils::format_f64_literal(c.threshold) + ")";
        },
        " && ", " || ");
    EXPECT_EQ(tree->to_rust_code(model.registry()), "if " + rust_condition + " { " +
                                                        utils::format_f64_literal(1.0) + " } else { " +
                                                        utils::format_f64_literal(0.0) + " }");

    // The list holds each of the 400,000 comparison operands twice, then the if itself and its two
    // branches: 800,003 nodes.
    EXPECT_EQ(tree->nodes().size(), 1 + 2 * kTerms * 2 + 2);  // if, comparison operands twice, branches
    std::vector<std::string> leaves;
    for (std::size_t i = 0; i < kLeaves; ++i) leaves.push_back(leaf_name(i));
    // The order is that of the texts, not of the numbers: "leaf[10]" comes before "leaf[2]".
    sort_unique(leaves);
    EXPECT_EQ(tree->dependencies(false), leaves);
    EXPECT_TRUE(tree->history_references().empty());

    // The names a statement condition reads, with a long sum inside: each
    // name once, without asking every operator of the sum for its own.
    ExpressionParser parser(&model.registry());
    const auto statement = parser.parse_condition(sum_text(kTerms / 10) + " > 1_m");
    ASSERT_NE(statement, nullptr) << parser.error_message();
    // Names read inside previous() count here. Among 20,000 terms these add leaf[3] and leaf[13],
    // which no plain term reads.
    EXPECT_EQ(statement->dependencies(), names_read(kTerms / 10, true));
}

TEST_F(OperatorChainsTest, FailuresInLongConditionsNameTheirPlace) {
    // && of n comparisons, one of which cannot be evaluated: each operator
    // above it wraps the message once more.
    constexpr std::string_view kLeft = "Error evaluating left operand: ";
    constexpr std::string_view kRight = "Error evaluating right operand: ";
    // This part comes from the comparison itself, whose right operand is the malformed valueat().
    // The logical operators put their own prefixes in front of it.
    const std::string failure =
        "Error computing right operand: ValueAt function requires ComponentNode as first argument";
    constexpr std::size_t terms = kTerms / 10;
    // The first, an inner and the last comparison, because the first is the only one that is a
    // left operand of its own operator.
    for (const std::size_t failing : {std::size_t{0}, terms / 3, terms - 1}) {
        SCOPED_TRACE(failing);
        std::string condition;
        for (std::size_t i = 0; i < terms; ++i) {
            if (i > 0) condition += " && ";
            condition += i == failing ? "leaf[1] > valueat(2, 1)" : "leaf[2] > 1_m";
        }
        ExpressionParser parser(&model.registry());
        const auto tree = parser.parse_condition(condition);
        ASSERT_NE(tree, nullptr) << parser.error_message();
        tree->resolve_component_indices(model.component_map());
        const auto value = tree->evaluate_in(model.components());
        ASSERT_FALSE(value.has_value());
        std::string expected;
        // Comparison i, from 1 on, is the right operand of its operator, and the terms - 1 - i
        // operators above hold it on their left. With four comparisons and the second failing, the
        // message reads left, left, right. Comparison 0 shares the innermost operator with
        // comparison 1, so it has terms - 2 operators above that one and a left prefix at the end.
        const std::size_t wrapped = failing == 0 ? terms - 2 : terms - 1 - failing;
        for (std::size_t i = 0; i < wrapped; ++i) expected += kLeft;
        expected += failing == 0 ? kLeft : kRight;
        expected += failure;
        // The longest message has about 620,000 characters. Comparing sizes first and then the
        // texts inside EXPECT_TRUE keeps a failure from printing both in full.
        EXPECT_EQ(value.error().size(), expected.size());
        EXPECT_TRUE(value.error() == expected);

        // The unit check stores messages in the nodes and so needs the mutable tree. Unlike an
        // evaluation error, its message reaches the root without any prefix.
        EXPECT_FALSE(tree->tree_mut().check_units());
        EXPECT_EQ(tree->tree().error(), "First valueat() argument should be a valid component.");
    }
}

// --- every operator answers as its definition over its operands --------------

// Generated trees mixing chains of every length with nesting: each operator's
// value, texts, names and node list must be what the operator's definition
// makes of its own operands' answers; each logical operator's likewise.
class ChainedTrees {
  public:
    // Keeps a reference to the model, so the model has to outlive the generator.
    explicit ChainedTrees(const Model& model) : model_(model) {}

    // A tree of about `budget` nodes at most.
    testing::NodePtr tree(int depth, std::ptrdiff_t budget) {
        // The budget starts afresh for each tree but the random state runs on, so one generator
        // gives a series of different trees.
        budget_ = budget;
        return value(depth);
    }

  private:
    testing::NodePtr value(int depth) {
        // One chain in four may have up to 50 operators, the others have 1 to 6, so short and long
        // chains both occur.
        const std::size_t links = pick(4) == 0 ? 1 + pick(50) : 1 + pick(6);
        testing::NodePtr node = operand(depth);
        for (std::size_t i = 0; i < links; ++i) {
            const auto type = static_cast<OperatorType>(pick(6));
            // What has been built so far becomes the left operand, which nests the chain to the
            // left just as the parser does for a written sum.
            node = testing::op(type, std::move(node), operand(depth));
        }
        return node;
    }

    testing::ConditionPtr condition(int depth) {
        testing::ConditionPtr node = comparison(depth);
        // A third of the conditions get 1 to 40 links, the rest 0 to 3. With no link the condition
        // is a single comparison and holds no logical operator.
        const std::size_t links = pick(3) == 0 ? 1 + pick(40) : pick(4);
        for (std::size_t i = 0; i < links; ++i) {
            // Now and then the right side is a condition of its own, so a logical operator can
            // also hang on the right and not only along the left chain.
            testing::ConditionPtr right =
                depth > 0 && pick(8) == 0 ? condition(depth - 1) : comparison(depth);
            node = testing::logic(pick(2) == 0 ? LogicalType::And : LogicalType::Or, std::move(node),
                                  std::move(right));
        }
        return node;
    }

    std::size_t pick(std::size_t n) {
        // The product wraps around in 64 bits, which is the intended modulus. The low bits of such
        // a generator repeat after short periods, so the draw uses the bits from 33 up. n must not
        // be 0.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((state_ >> 33) % n);
    }

    testing::ConditionPtr comparison(int depth) {
        // C++ does not fix which of the two operands is drawn first, so the trees may differ from
        // one compiler to another, though not between runs of the same build.
        return testing::rel(static_cast<RelationalType>(pick(6)), operand(depth), operand(depth));
    }

    testing::NodePtr operand(int depth) {
        static constexpr const char* kNames[] = {"x", "y", "p"};
        // Kinds 0 to 6 end the branch, 7 to 11 go one level deeper. Deeper kinds need both depth
        // and budget, so recursion stops after `depth` levels at the latest. Once the budget is
        // used up, chains still finish their links, but with simple operands.
        const std::size_t kind = depth > 0 && --budget_ > 0 ? pick(12) : pick(7);
        switch (kind) {
            case 0:
            case 1:
                // Whole numbers from -2 to 4. Zero and negative values are included on purpose, as
                // they lead to divisions by zero and to powers without a real result.
                return testing::num(static_cast<double>(pick(7)) - 2.0);
            case 2:
                return testing::num(0.1 * static_cast<double>(pick(30)), pick(2) == 0 ? "m" : "");
            case 3:
            case 4:
            case 5:
                return testing::ref(model_, kNames[pick(3)]);
            case 6:
                // valueat(2, 1) parses as a call but cannot be evaluated. These rare operands
                // supply the failures whose path through the operators is checked and counted at
                // the end.
                return pick(6) == 0 ? testing::fn(FunctionType::ValueAt, testing::num(2), testing::num(1))
                                    : testing::fn(FunctionType::Previous, testing::ref(model_, "y"));
            case 7:
            case 8:
                return value(depth - 1);
            case 9:
                return testing::fn(pick(2) == 0 ? FunctionType::Abs : FunctionType::Neg, value(depth - 1));
            case 10:
                return testing::fn(FunctionType::ValueAt, testing::ref(model_, "x"), value(depth - 1));
            default:
                return testing::iff(condition(depth - 1), value(depth - 1), value(depth - 1));
        }
    }

    const Model& model_;
    // A fixed start value, so a failing round can be repeated.
    std::uint64_t state_ = 20240611;
    // Signed, because operands go on counting down after the budget is spent. An unsigned count
    // would wrap around to a huge number and pass the test for more than 0.
    std::ptrdiff_t budget_ = 0;
};

// Values are compared by their bits, so 0.0 and -0.0 count as different. Two NaNs count as equal
// whatever their bits, and two errors are equal when their contents are.
bool same_evaluation(const Evaluation& a, const Evaluation& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return a.error() == b.error();
    return std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b) ||
           (std::isnan(*a) && std::isnan(*b));
}

// Keeps order and repeats, as history_references() needs. Where names must be unique, the caller
// sorts them afterwards.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Answers whether the node fails to evaluate.
bool expect_operator_definition(const OperatorNode& node, const Model& model, ComponentList live) {
    const ExpressionNode& l = node.left_operand();
    const ExpressionNode& r = node.right_operand();
    const OperatorType type = node.operator_type();
    const std::string symbol(operator_symbol(type));

    // The definition of an operator in its plainest form: a failing left operand ends it with that
    // error, and the right one is evaluated only after the left has given a value.
    const auto evaluated = [&](const auto& evaluate) -> Evaluation {
        const Evaluation left = evaluate(l);
        if (!left) return left;
        const Evaluation right = evaluate(r);
        if (!right) return right;
        return apply_operator(type, *left, *right);
    };
    EXPECT_TRUE(
        same_evaluation(node.evaluate(), evaluated([](const ExpressionNode& n) { return n.evaluate(); })));
    EXPECT_TRUE(same_evaluation(node.evaluate_in(live),
                                evaluated([&](const ExpressionNode& n) { return n.evaluate_in(live); })));
    // Zero in this sense is passed on by sums and differences alone. A product of two zero
    // operands does not count as zero.
    EXPECT_EQ(node.is_zero(),
              (type == OperatorType::Add || type == OperatorType::Subtract) && l.is_zero() && r.is_zero());

    EXPECT_EQ(node.to_model_text(), "(" + l.to_model_text() + " " + symbol + " " + r.to_model_text() + ")");
    const auto ls = l.to_swift_code(model.registry());
    const auto rs = r.to_swift_code(model.registry());
    // An operator has a Swift form only if both operands have one. A single previous() deep inside
    // is enough to leave the whole tree without.
    if (!ls || !rs) {
        EXPECT_EQ(node.to_swift_code(model.registry()), std::nullopt);
    } else if (type == OperatorType::Power) {
        EXPECT_EQ(node.to_swift_code(model.registry()), "pow(" + *ls + ", " + *rs + ")");
    } else if (type == OperatorType::Modulo) {
        EXPECT_EQ(node.to_swift_code(model.registry()), "fmod(" + *ls + ", " + *rs + ")");
    } else {
        EXPECT_EQ(node.to_swift_code(model.registry()), "(" + *ls + " " + symbol + " " + *rs + ")");
    }
    const auto lr = l.to_rust_code(model.registry());
    const auto rr = r.to_rust_code(model.registry());
    if (!lr || !rr) {
        EXPECT_EQ(node.to_rust_code(model.registry()), std::nullopt);
    } else if (type == OperatorType::Power) {
        // Rust writes a power as a method call on the left operand. Modulo needs no branch here,
        // unlike in Swift, and is printed with its symbol like the other operators.
        EXPECT_EQ(node.to_rust_code(model.registry()), "(" + *lr + ").powf(" + *rr + ")");
    } else {
        EXPECT_EQ(node.to_rust_code(model.registry()), "(" + *lr + " " + symbol + " " + *rr + ")");
    }
    std::string debug = "OperatorNode { error: ";
    detail::append_debug_quoted(debug, node.error());
    debug += ", operator_type: " + std::string(operator_type_name(type)) +
             ", left_operand: " + l.debug_string() + ", right_operand: " + r.debug_string() + " }";
    EXPECT_EQ(node.debug_string(), debug);

    for (const bool ordering : {false, true}) {
        // The operands' lists are merged, sorted and stripped of repeats, so a name read on both
        // sides appears once. The history references further down are only joined, repeats
        // included.
        std::vector<std::string> names = joined(l.dependencies(ordering), r.dependencies(ordering));
        sort_unique(names);
        EXPECT_EQ(node.dependencies(ordering), names);
    }
    EXPECT_EQ(node.history_references(), joined(l.history_references(), r.history_references()));
    // The expected order is the node itself, then everything on the left, then everything on the
    // right. In a left-nested chain this puts the operators first and the terms after them.
    std::vector<const ExpressionNode*> nodes{&node};
    l.append_nodes(nodes);
    r.append_nodes(nodes);
    EXPECT_EQ(node.nodes(), nodes);
    return !node.evaluate_in(live).has_value();
}

bool expect_logical_definition(const LogicalNode& node, const Model& model, ComponentList live) {
    const ConditionNode& l = node.left_operand();
    const ConditionNode& r = node.right_operand();
    // Both sides are always evaluated, even when the left one already decides the result. A false
    // left side of && does not hide a failing right side, and each level puts its own prefix
    // before the message.
    const auto evaluated = [&](const auto& evaluate) -> ConditionEvaluation {
        const ConditionEvaluation left = evaluate(l);
        if (!left) return std::unexpected("Error evaluating left operand: " + left.error());
        const ConditionEvaluation right = evaluate(r);
        if (!right) return std::unexpected("Error evaluating right operand: " + right.error());
        return node.operator_type() == LogicalType::And ? (*left && *right) : (*left || *right);
    };
    EXPECT_EQ(node.evaluate(), evaluated([](const ConditionNode& n) { return n.evaluate(); }));
    EXPECT_EQ(node.evaluate_in(live), evaluated([&](const ConditionNode& n) { return n.evaluate_in(live); }));

    const std::string symbol(logical_symbol(node.operator_type()));
    EXPECT_EQ(node.to_model_text(), "(" + l.to_model_text() + " " + symbol + " " + r.to_model_text() + ")");
    const auto lr = l.to_rust_code(model.registry());
    const auto rr = r.to_rust_code(model.registry());
    EXPECT_EQ(node.to_rust_code(model.registry()),
              lr && rr ? std::optional("(" + *lr + " " + symbol + " " + *rr + ")") : std::nullopt);
    std::string debug = "LogicalNode { error: ";
    detail::append_debug_quoted(debug, node.error());
    debug += ", operator_type: " + std::string(logical_type_name(node.operator_type())) +
             ", left_operand: " + l.debug_string() + ", right_operand: " + r.debug_string() + " }";
    EXPECT_EQ(node.debug_string(), debug);
    EXPECT_EQ(node.history_references(), joined(l.history_references(), r.history_references()));
    // Starts empty, in contrast to the list for value operators: a logical operator is not an
    // ExpressionNode, so it lists the value nodes below it but not itself.
    std::vector<const ExpressionNode*> nodes;
    l.append_nodes(nodes);
    r.append_nodes(nodes);
    EXPECT_EQ(node.nodes(), nodes);
    return !node.evaluate_in(live).has_value();
}

// The logical operators of a condition, found through comparisons' operands
// and inline ifs (the value nodes of a condition are in its node list).
void collect_logical(const ConditionNode& condition, std::vector<const LogicalNode*>& out) {
    // Any other condition, such as a comparison, ends the descent. Inline ifs inside its operands
    // are not followed here, because the caller meets them in the tree's node list.
    if (const auto* logical = dynamic_cast<const LogicalNode*>(&condition)) {
        out.push_back(logical);
        collect_logical(logical->left_operand(), out);
        collect_logical(logical->right_operand(), out);
    }
}

TEST_F(OperatorChainsTest, EveryOperatorAnswersAsItsDefinitionOverItsOperands) {
    Model small("plant");
    small.add_component(IndependentVariable::create("t", "s", ""));
    for (const auto& [name, unit, value] : {std::tuple{"x", "m", 3.25}, {"y", "m", -0.5}, {"p", "", 0.1}}) {
        auto component = AlgebraicVariable::create(name, unit);
        component->set_value(value);
        small.add_component(std::move(component));
    }
    ChainedTrees trees(small);
    std::size_t operators = 0, failing_operators = 0;
    std::size_t logicals = 0, failing_logicals = 0;
    for (int round = 0; round < 10; ++round) {
        // The tree is built before the values change, so its copies keep the old ones: in the
        // first round x is 3.25 in the tree and 5.125 in the model, since 3.25 * 1.5 + 0.25 =
        // 5.125.
        const auto tree = trees.tree(3, 60);
        // Live values differ from the copies.
        for (const auto& component : small.components())
            component->set_value(component->value() * 1.5 + 0.25);
        tree->resolve_component_indices(small.component_map());
        // The list contains the nested nodes too, so each operand used to judge an operator is, if
        // it is an operator itself, judged in its own turn.
        for (const ExpressionNode* node : tree->nodes()) {
            if (const auto* op = dynamic_cast<const OperatorNode*>(node)) {
                ++operators;
                failing_operators += expect_operator_definition(*op, small, small.components()) ? 1 : 0;
            } else if (const auto* inline_if = dynamic_cast<const IfNode*>(node)) {
                // Logical operators are missing from the node list and are reached through the
                // condition of the if that holds them.
                std::vector<const LogicalNode*> found;
                collect_logical(inline_if->evaluation_argument(), found);
                for (const LogicalNode* logical : found) {
                    ++logicals;
                    failing_logicals +=
                        expect_logical_definition(*logical, small, small.components()) ? 1 : 0;
                }
            }
            // Stops after the first node that fails. Every operator above it prints the same
            // subtree again and would repeat the failure in ever longer texts.
            if (::testing::Test::HasFailure()) return;
        }
    }
    // The checks above pass trivially for a kind of node that is not generated. These lower bounds
    // make sure that enough operators of both sorts were seen, and enough of them with a failing
    // operand.
    EXPECT_GT(operators, 1000u);
    EXPECT_GT(failing_operators, 100u);
    EXPECT_GT(logicals, 100u);
    EXPECT_GT(failing_logicals, 20u);
}

}  // namespace
}  // namespace arborix::model
