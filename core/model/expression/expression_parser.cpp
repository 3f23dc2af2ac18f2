// The expression parser: error texts, the tree builder, conditions.
#include "core/model/expression/expression_parser.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/model/component/component_registry.hpp"
#include "core/model/expression/component_node.hpp"
#include "core/model/expression/function_node.hpp"
#include "core/model/expression/if_node.hpp"
#include "core/model/expression/logical_node.hpp"
#include "core/model/expression/number_node.hpp"
#include "core/model/expression/operator_node.hpp"
#include "core/model/expression/relational_node.hpp"
#include "core/model/text/function_type.hpp"
#include "core/utils/error_text.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {

namespace {

using E = ExpressionParseError;

constexpr std::array<std::string_view, 26> kMessages{
    "No error.",
    "Parenthesis mismatch.",
    "Not enough operator operands.",
    "Not enough relational operands.",
    "Not enough logical operands.",
    "Missing function opening parenthesis.",
    "Missing function closing parenthesis.",
    "Not enough function arguments.",
    "Too many function arguments.",
    "Too many arguments for a function without arguments.",
    "Not enough arguments for a function with two arguments.",
    "Too many arguments for a function with two arguments.",
    "Not enough arguments for a function with three arguments.",
    "Too many arguments for a function with three arguments.",
    "Not enough arguments for a single argument function.",
    "Too many arguments for a single argument function.",
    "Not enough 'if' arguments.",
    "Unknown item.",
    "Invalid deriv usage.",
    "Invalid initial usage.",
    "Invalid previous usage.",
    "An operator is missing.",
    "Invalid number.",
    "Invalid number units.",
    "Empty equations are not allowed.",
    "The expression is nested too deeply.",
};

// Trees are built bottom-up; every stacked node carries its nesting depth (the
// depth of recursion the node operations need), so that a tree nesting deeper
// than kMaxNestingDepth is refused before anything recursive sees it. `chain`:
// the node is an arithmetic operator (values) or a logical one (conditions),
// whose operations walk a chain of their kind through left operands in a loop.
template <class Node>
struct Built {
    std::unique_ptr<Node> node;
    std::size_t depth;
    bool chain = false;
};

// The nesting depth of a binary operator: a left operand of the same kind is
// a link of the chain, walked in a loop, so only the right operand adds a level.
std::size_t binary_depth(const auto& left, const auto& right, bool same_kind) {
    if (left.chain && same_kind) return std::max(left.depth, right.depth + 1);
    return std::max(left.depth, right.depth) + 1;
}

class TreeBuilder {
  public:
    TreeBuilder(ExpressionParser& parser, const ComponentRegistry* registry)
        : parser_(parser), registry_(registry) {}

    // One postfix token; false after an error (the parser holds the code).
    bool consume(std::string& token);
    std::unique_ptr<ExpressionNode> finish();

  private:
    bool fail(E error) {
        error_ = error;
        return false;
    }
    bool push_value(std::unique_ptr<ExpressionNode> node, std::size_t depth, bool chain = false) {
        if (depth > kMaxNestingDepth) return fail(E::NestedTooDeeply);
        values_.push_back({std::move(node), depth, chain});
        return true;
    }
    bool push_condition(std::unique_ptr<ConditionNode> node, std::size_t depth, bool chain = false) {
        if (depth > kMaxNestingDepth) return fail(E::NestedTooDeeply);
        conditions_.push_back({std::move(node), depth, chain});
        return true;
    }
    Built<ExpressionNode> pop_value() {
        Built<ExpressionNode> top = std::move(values_.back());
        values_.pop_back();
        return top;
    }
    Built<ConditionNode> pop_condition() {
        Built<ConditionNode> top = std::move(conditions_.back());
        conditions_.pop_back();
        return top;
    }

    bool number(const std::string& token);
    bool component(const std::string& token);

    ExpressionParser& parser_;
    const ComponentRegistry* registry_;
    std::vector<Built<ExpressionNode>> values_;
    std::vector<Built<ConditionNode>> conditions_;
    // The copies taken so far, by the component they were taken of: one copy
    // for every reference to a component within this expression (the
    // registry shares them with other expressions where it can).
    std::unordered_map<const Component*, std::shared_ptr<ComponentNode::SharedCopy>> copies_;

  public:
    E error_ = E::NoError;
};

std::optional<OperatorType> operator_type(std::string_view token) {
    if (token.size() != 1) return std::nullopt;
    switch (token[0]) {
        case '+':
            return OperatorType::Add;
        case '-':
            return OperatorType::Subtract;
        case '*':
            return OperatorType::Multiply;
        case '/':
            return OperatorType::Divide;
        case '^':
            return OperatorType::Power;
        case '%':
            return OperatorType::Modulo;
        default:
            return std::nullopt;
    }
}

std::optional<RelationalType> relational_type(std::string_view token) {
    if (token == "==") return RelationalType::Equal;
    if (token == "!=") return RelationalType::NotEqual;
    if (token == "<") return RelationalType::LessThan;
    if (token == ">") return RelationalType::GreaterThan;
    if (token == "<=") return RelationalType::LessThanOrEqual;
    if (token == ">=") return RelationalType::GreaterThanOrEqual;
    return std::nullopt;
}

std::optional<LogicalType> logical_type(std::string_view token) {
    if (token == "&&") return LogicalType::And;
    if (token == "||") return LogicalType::Or;
    return std::nullopt;
}

bool TreeBuilder::consume(std::string& token) {
    if (const auto type = operator_type(token)) {
        if (values_.size() < 2) return fail(E::NotEnoughOperatorOperands);
        auto right = pop_value();
        auto left = pop_value();
        const std::size_t depth = binary_depth(left, right, true);
        return push_value(std::make_unique<OperatorNode>(*type, std::move(left.node), std::move(right.node)),
                          depth, true);
    }
    if (const auto type = relational_type(token)) {
        if (values_.size() < 2) return fail(E::NotEnoughRelationalOperands);
        auto right = pop_value();
        auto left = pop_value();
        const std::size_t depth = binary_depth(left, right, false);
        return push_condition(
            std::make_unique<RelationalNode>(*type, std::move(left.node), std::move(right.node)), depth);
    }
    if (const auto type = logical_type(token)) {
        if (conditions_.size() < 2) return fail(E::NotEnoughLogicalOperands);
        auto right = pop_condition();
        auto left = pop_condition();
        const std::size_t depth = binary_depth(left, right, true);
        return push_condition(
            std::make_unique<LogicalNode>(*type, std::move(left.node), std::move(right.node)), depth, true);
    }
    if (token == "if") {
        if (conditions_.empty() || values_.size() < 2) return fail(E::NotEnoughIfArguments);
        auto condition = pop_condition();
        auto else_value = pop_value();
        auto then_value = pop_value();
        const std::size_t depth = std::max({condition.depth, then_value.depth, else_value.depth}) + 1;
        return push_value(std::make_unique<IfNode>(std::move(condition.node), std::move(then_value.node),
                                                   std::move(else_value.node)),
                          depth);
    }
    if (const auto function = function_type_from_name(token)) {
        const std::size_t count = function_argument_count(*function);
        if (values_.size() < count) return fail(E::NotEnoughFunctionArguments);
        std::array<std::unique_ptr<ExpressionNode>, 3> arguments;
        std::size_t depth = 0;
        for (std::size_t i = count; i > 0; --i) {
            auto argument = pop_value();
            depth = std::max(depth, argument.depth);
            arguments[i - 1] = std::move(argument.node);
        }
        return push_value(std::make_unique<FunctionNode>(*function, std::move(arguments[0]),
                                                         std::move(arguments[1]), std::move(arguments[2])),
                          depth + 1);
    }
    if (is_number_token(token)) return number(token);
    return component(token);
}

bool TreeBuilder::number(const std::string& token) {
    const std::size_t underscore = token.find('_');
    const std::string_view whole(token);
    const auto value = utils::parse_double(whole.substr(0, underscore));
    if (underscore == std::string::npos) {
        if (!value) return fail(E::InvalidNumber);
        return push_value(std::make_unique<NumberNode>(*value), 1);
    }
    const std::string_view unit_text = whole.substr(underscore + 1);
    if (!value || unit_text.find('_') != std::string_view::npos) return fail(E::InvalidNumber);
    MeasurementUnit unit;
    if (!unit.parse(unit_text)) return fail(E::InvalidNumberUnits);
    return push_value(std::make_unique<NumberNode>(*value, std::move(unit)), 1);
}

bool TreeBuilder::component(const std::string& token) {
    const Component* found = registry_ != nullptr ? registry_->get_component(token) : nullptr;
    if (found == nullptr) {
        parser_.set_unknown_item(token);
        return fail(E::UnknownItem);
    }
    std::shared_ptr<ComponentNode::SharedCopy>& copy = copies_[found];
    if (copy == nullptr)
        copy = std::make_shared<ComponentNode::SharedCopy>(
            ComponentNode::SharedCopy{registry_->expression_copy(*found)});
    return push_value(std::make_unique<ComponentNode>(copy), 1);
}

std::unique_ptr<ExpressionNode> TreeBuilder::finish() {
    if (values_.empty()) {
        error_ = E::EmptyEquation;
        return nullptr;
    }
    // More than one value, or a comparison that no inline if or logical
    // operator consumed (x a>b): the parts are not joined by an operator.
    if (values_.size() > 1 || !conditions_.empty()) {
        error_ = E::OperatorMissing;
        return nullptr;
    }
    return std::move(values_.back().node);
}

}  // namespace

std::string_view expression_parse_error_message(ExpressionParseError error) {
    const auto code = static_cast<std::size_t>(error);
    return code < kMessages.size() ? kMessages[code] : std::string_view("Unknown error.");
}

std::string ExpressionParser::error_message() const {
    if (error_ == E::UnknownItem && unknown_item_)
        return "Unknown item (" + utils::shorten_value(*unknown_item_) + ").";
    return std::string(expression_parse_error_message(error_));
}

void ExpressionParser::set_unknown_item(std::string_view item) {
    error_ = E::UnknownItem;
    unknown_item_ = std::string(item);
}

std::unique_ptr<ExpressionNode> ExpressionParser::parse_expression(std::string_view text) {
    error_ = E::NoError;
    unknown_item_.reset();

    const std::string_view trimmed = utils::trim(text);
    if (trimmed.empty()) {
        error_ = E::EmptyEquation;
        return nullptr;
    }
    auto postfix = rewrite_expression_tokens(tokenize_expression(trimmed));
    if (!postfix) {
        error_ = postfix.error();
        return nullptr;
    }

    TreeBuilder builder(*this, registry_);
    for (std::string& token : *postfix) {
        if (!builder.consume(token)) {
            error_ = builder.error_;
            return nullptr;
        }
    }
    auto tree = builder.finish();
    error_ = builder.error_;
    return tree;
}

std::unique_ptr<BlockCondition> ExpressionParser::parse_condition(std::string_view text) {
    std::string wrapped;
    wrapped.reserve(text.size() + 10);
    wrapped.append("if(").append(text).append(";1;0)");
    auto tree = parse_expression(wrapped);
    if (!tree) return nullptr;
    auto condition = into_condition(std::move(tree));
    if (!condition) return nullptr;
    return std::make_unique<BlockCondition>(std::string(text), std::move(condition));
}

}  // namespace arborix::model
