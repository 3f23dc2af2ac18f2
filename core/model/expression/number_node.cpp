#include "core/model/expression/number_node.hpp"

#include "core/model/component/debug_text.hpp"
#include "core/model/expression/node_support.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::model {

namespace {

bool has_no_unit(const MeasurementUnit& unit) noexcept {
    return unit.components.empty() && unit.base_components.empty() && unit.multiplier == 1.0 &&
           unit.error.empty();
}

}  // namespace

NumberNode::NumberNode(double value, MeasurementUnit unit)
    : value_(value),
      written_unit_(has_no_unit(unit) ? nullptr : std::make_unique<const MeasurementUnit>(std::move(unit))) {}

const MeasurementUnit& NumberNode::plain_unit() noexcept {
    static const MeasurementUnit plain;
    return plain;
}

std::string NumberNode::debug_string() const {
    std::string out = "NumberNode { error: ";
    detail::append_debug_quoted(out, error());
    detail::append_debug_field(out, "value");
    detail::append_debug_number(out, value_);
    detail::append_debug_field(out, "measurement_unit");
    out += measurement_unit().debug_string();
    out += " }";
    return out;
}

bool NumberNode::is_zero() const noexcept { return value_ == 0.0 && is_dimensionless(measurement_unit()); }

std::optional<MeasurementUnit> NumberNode::unit(const MeasurementUnit*) {
    if (!measurement_unit().error.empty()) {
        error_mut() = measurement_unit().error;
        return std::nullopt;
    }
    return measurement_unit();
}

bool NumberNode::check_units_with(const MeasurementUnit*) {
    if (measurement_unit().error.empty()) return true;
    error_mut() = measurement_unit().error;
    return false;
}

std::vector<std::string> NumberNode::dependencies(bool) const { return {}; }

void NumberNode::append_nodes(std::vector<const ExpressionNode*>& out) const { out.push_back(this); }

std::string NumberNode::to_model_text() const { return utils::format_plain(value_); }

std::optional<std::string> NumberNode::to_swift_code(const ComponentRegistry&) const {
    return utils::format_plain(value_);
}

std::optional<std::string> NumberNode::to_rust_code(const ComponentRegistry&) const {
    return utils::format_f64_literal(value_);
}

}  // namespace arborix::model
