#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/model/expression/expression_parser.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::model {
namespace expression_tokens_test {

using Tokens = std::vector<std::string>;
using E = ExpressionParseError;

struct TokenCase {
    const char* text;
    Tokens tokens;
};

TEST(ExpressionTokenizer, CutsTextsIntoTokens) {
    const std::vector<TokenCase> cases = {
        // numbers with units: unit mode keeps "-", "/", ".", "^" and digits
        {"9.81_m.s^-2*x", {"9.81_m.s^-2", "*", "x"}},
        {"2_m^(1/2)", {"2_m", "^", "(", "1", "/", "2", ")"}},
        {"2_m^2", {"2_m^2"}},
        {"2_m+x", {"2_m", "+", "x"}},
        {"2_m - 3", {"2_m", "-", "3"}},
        {"2_m-3", {"2", "m-3"}},  // the "-" continues the unit, which then does not read
        {"2_xyz", {"2", "xyz"}},
        {"5_m_x", {"5_m_x"}},
        {"50_%", {"50_%"}},
        {"50_%*x", {"50_%", "*", "x"}},
        {"5_s%2", {"5_s", "%", "2"}},   // s% is no unit: "%" is the operator
        {"5_m%", {"5_m%"}},             // m% (milli-percent) is one
        {"1e3_kg/x", {"1e3", "kg/x"}},  // "/" continues the unit, which then does not read
        // the exponent sign stays with its number
        {"1e-5+x", {"1e-5", "+", "x"}},
        {"2E+5*x", {"2E+5", "*", "x"}},
        {".5e-3", {".5e-3"}},
        {"1.e+2", {"1.e+2"}},
        // ... but a name ending in e is followed by a subtraction
        {"rate-1", {"rate", "-", "1"}},
        {"x1e-5", {"x1e", "-", "5"}},
        {"inf-1", {"inf", "-", "1"}},
        // operators
        {"a>=-b", {"a", ">=", "-", "b"}},
        {"a==b!=c<=d<e>f", {"a", "==", "b", "!=", "c", "<=", "d", "<", "e", ">", "f"}},
        {"a&&b||c", {"a", "&&", "b", "||", "c"}},
        {"a%b^c/d", {"a", "%", "b", "^", "c", "/", "d"}},
        {"a=b", {"a=b"}},  // a single "=" is part of a name
        {"!a", {"!a"}},
        // separators and white space (any Unicode white space)
        {"if(a>b;1;2)", {"if", "(", "a", ">", "b", ";", "1", ";", "2", ")"}},
        {"valueat(x,1)", {"valueat", "(", "x", ",", "1", ")"}},
        {"  a \t+\u00a0b\u3000", {"a", "+", "b"}},
        {"shoot.leaf[2].mass*leaf_area", {"shoot.leaf[2].mass", "*", "leaf_area"}},
        // UUID texts are tokens of their own, wherever they start
        {"a1b2c3d4-e5f6-7890-ABCD-ef0123456789", {"a1b2c3d4-e5f6-7890-ABCD-ef0123456789"}},
        {"plant_0123456789abcdef0123456789ABCDEF.mass",
         {"plant_", "0123456789abcdef0123456789ABCDEF", ".mass"}},
        {"", {}},
        {"   ", {}},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(tokenize_expression(c.text), c.tokens) << c.text;
}

TEST(ExpressionTokenizer, SurvivesBytesThatAreNotUtf8) {
    const Tokens tokens = tokenize_expression("a\xff+b\xc3");
    EXPECT_EQ(tokens, (Tokens{"a\xff", "+", "b\xc3"}));
}

// The tokenizer recognises numbers while it reads; it must agree with the
// number reader everywhere. A number followed by "_m-3" enters unit mode (and
// then splits into the number and the unit text m-3); anything else keeps "-"
// as an operator.
TEST(ExpressionTokenizer, RecognisesNumbersLikeTheNumberReader) {
    const std::string alphabet = "0123456789.eEinfatyINFATYx";
    std::mt19937 generator(20240611);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(1, 8);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int i = length(generator); i > 0; --i) text += alphabet[letter(generator)];
        const bool number = utils::parse_double(text).has_value();
        const Tokens unit_tokens = tokenize_expression(text + "_m-3");
        EXPECT_EQ(number, unit_tokens == (Tokens{text, "m-3"})) << text;
        if (text.back() == 'e' || text.back() == 'E') {
            const bool mantissa = utils::parse_double(text + "1").has_value();
            EXPECT_EQ(mantissa, tokenize_expression(text + "-1").size() == 1) << text;
        }
    }
}

TEST(ExpressionTokenizer, NumberTokens) {
    for (const char* yes :
         {"1", "1.5", ".5", "1.", "2e-3", "inf", "NaN", "Infinity", "9.81_m.s^-2", "5_m_x", "2_"})
        EXPECT_TRUE(is_number_token(yes)) << yes;
    for (const char* no : {"", "x", "_2", "e5", ".", "1e", "m_2", "infinit"})
        EXPECT_FALSE(is_number_token(no)) << no;
}

TEST(ExpressionTokenizer, PrecedenceLevels) {
    const std::vector<std::pair<const char*, int>> levels = {
        {";", 2},  {"||", 4}, {"&&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},  {">", 7},  {"<=", 7},
        {">=", 7}, {"+", 8},  {"-", 8},  {"*", 9},  {"/", 10}, {"%", 11}, {"^", 12}, {"(", 0},
        {",", 0},  {"x", 0},  {"if", 0}, {"=", 0},  {"!", 0},  {"&", 0}};
    for (const auto& [token, level] : levels) EXPECT_EQ(operator_precedence(token), level) << token;
}

Tokens postfix(const char* text) {
    auto result = rewrite_expression_tokens(tokenize_expression(text));
    EXPECT_TRUE(result.has_value()) << text << " failed with " << static_cast<int>(result.error());
    return result.value_or(Tokens{});
}

TEST(ExpressionTokenPass, PostfixOrderKeepsTheLanguagesPrecedence) {
    const std::vector<TokenCase> cases = {
        {"2^3^2", {"2", "3", "^", "2", "^"}},  // ^ is left-associative
        {"a/b*c", {"a", "b", "/", "c", "*"}},  // / binds tighter than *
        {"a*b/c", {"a", "b", "c", "/", "*"}},
        {"a*b%c", {"a", "b", "c", "%", "*"}},
        {"a%b^c", {"a", "b", "c", "^", "%"}},
        {"a-b+c", {"a", "b", "-", "c", "+"}},
        {"a+b*c", {"a", "b", "c", "*", "+"}},
        {"a<b==c>d", {"a", "b", "<", "c", "d", ">", "=="}},
        {"a||b&&c", {"a", "b", "c", "&&", "||"}},
        {"a+b>c*d", {"a", "b", "+", "c", "d", "*", ">"}},
        {"(a+b)*c", {"a", "b", "+", "c", "*"}},
        {"valueat(x,t+1)", {"x", "t", "1", "+", "valueat"}},
        {"exp(valueat(x,1))", {"x", "1", "valueat", "exp"}},
        {"pi()", {"pi"}},
        {"if(a>b;1;2)", {"a", "b", ">", "1", "2", "if"}},
        {"if(a>b&&c<d;x+1;if(a<b;2;3))",
         {"a", "b", ">", "c", "d", "<", "&&", "x", "1", "+", "a", "b", "<", "2", "3", "if", "if"}},
        // unary minus binds its next operand only, or the call that follows it
        {"-x^2", {"x", "neg", "2", "^"}},
        {"-2^2", {"2", "neg", "2", "^"}},
        {"2*-3", {"2", "3", "neg", "*"}},
        {"a--b", {"a", "b", "neg", "-"}},
        {"-(a+b)", {"a", "b", "+", "neg"}},
        {"-sin(x)*2", {"x", "sin", "neg", "2", "*"}},
        {"x^-sin(-x)", {"x", "x", "neg", "sin", "neg", "^"}},
        {"-if(a>b;1;2)", {"a", "b", ">", "1", "2", "if", "neg"}},
        {"a>=-b", {"a", "b", "neg", ">="}},
        {"valueat(x,-1)", {"x", "1", "neg", "valueat"}},
        {"if(a>b;-1;-sin(x))", {"a", "b", ">", "1", "neg", "x", "sin", "neg", "if"}},
        {"1;2", {"1", "2"}},  // ";" leaves no trace
    };
    for (const TokenCase& c : cases) EXPECT_EQ(postfix(c.text), c.tokens) << c.text;
}

TEST(ExpressionTokenPass, Errors) {
    const std::vector<std::pair<const char*, E>> cases = {
        {"a,b", E::ParenthesisMismatch},
        {"(x", E::ParenthesisMismatch},
        {"x)", E::ParenthesisMismatch},
        {"(x))", E::ParenthesisMismatch},
        {"-sin(x", E::ParenthesisMismatch},  // the rewrite finds no closing parenthesis
        {"sin(x", E::MissingFunctionClosingParenthesis},
        {"pi", E::MissingFunctionOpeningParenthesis},
        {"exp x", E::MissingFunctionOpeningParenthesis},
        {"pi(1)", E::TooManyArgumentsNoArgumentFunction},
        {"exp()", E::NotEnoughArgumentsOneArgumentFunction},
        {"--x", E::NotEnoughArgumentsOneArgumentFunction},
        {"exp(1,2)", E::TooManyArgumentsOneArgumentFunction},
        {"valueat(x)", E::NotEnoughArgumentsTwoArgumentFunction},
        {"valueat(x,)", E::NotEnoughArgumentsTwoArgumentFunction},
        {"valueat(x,1,2)", E::TooManyArgumentsTwoArgumentFunction},
        {"average(x,1)", E::NotEnoughArgumentsThreeArgumentFunction},
        {"average(x,,)", E::NotEnoughArgumentsThreeArgumentFunction},
        {"integral(x,1,2,3)", E::TooManyArgumentsThreeArgumentFunction},
    };
    for (const auto& [text, error] : cases) {
        const auto result = rewrite_expression_tokens(tokenize_expression(text));
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error(), error) << text;
    }
}

TEST(ExpressionTokenPass, DeepNestingIsRefusedNotRecursed) {
    const std::string deep = std::string(10000, '(') + "x" + std::string(10000, ')');
    const auto result = rewrite_expression_tokens(tokenize_expression(deep));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), E::NestedTooDeeply);

    const std::string allowed =
        std::string(kMaxParenthesisNesting, '(') + "x" + std::string(kMaxParenthesisNesting, ')');
    EXPECT_EQ(postfix(allowed.c_str()), Tokens{"x"});
}

// Negated calls are closed through the parentheses matched once up front,
// which stands in for counting depth token by token. Both must give the same
// tokens on every text, balanced or not.
TEST(ExpressionTokenPass, MatchedAndCountedClosingsAgree) {
    const std::vector<std::string> vocabulary = {"-", "-", "-", "x", "2", "sin", "if", "pi", "(", ")",
                                                 "(", ")", "(", ")", "+", "*",   "^",  ",",  ";", ">"};
    std::mt19937 generator(7);
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> length(1, 16);
    for (int round = 0; round < 50000; ++round) {
        Tokens tokens;
        for (int i = length(generator); i > 0; --i) tokens.push_back(vocabulary[pick(generator)]);
        const auto matched = detail::rewrite_unary_minus(tokens);
        const auto counted = detail::rewrite_unary_minus(tokens, true);
        ASSERT_EQ(matched, counted) << ::testing::PrintToString(tokens);
    }
}

}  // namespace
}  // namespace arborix::model
