#include "core/model/block/equation_block.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>

#include "core/model/block/block_support.hpp"
#include "core/model/component/component_registry.hpp"
#include "core/model/component/debug_text.hpp"
#include "core/model/component/geometry_component.hpp"
#include "core/model/expression/rust_text.hpp"
#include "core/utils/error_text.hpp"

namespace arborix::model {

namespace {

std::string join(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += separator;
        out += names[i];
    }
    return out;
}

// The host function that writes a target of this kind in this phase, or none.
std::optional<std::string_view> rust_setter(BlockType type, ComponentKind kind) {
    if (type == BlockType::Compute) {
        switch (kind) {
            case ComponentKind::AlgebraicVariable:
            case ComponentKind::GeometryComponent:
                return "set_value";
            case ComponentKind::DerivedVariable:
                return "set_derivative";
            case ComponentKind::ImplicitVariable:
                return "set_residual";
            default:
                return std::nullopt;
        }
    }
    switch (kind) {
        case ComponentKind::Parameter:
            return "set_value";
        case ComponentKind::GeometryComponent:
        case ComponentKind::DerivedVariable:
        case ComponentKind::ImplicitVariable:
            return "set_initial";
        default:
            return std::nullopt;
    }
}

}  // namespace

std::expected<void, std::string> EquationBlock::add_equation(const Component& target, std::string expression,
                                                             std::unique_ptr<ExpressionNode> tree,
                                                             std::span<const std::string> defined_names,
                                                             const ComponentRegistry& registry) {
    return add_equation(
        target, std::move(expression), std::move(tree),
        [defined_names](std::string_view name) {
            return std::find(defined_names.begin(), defined_names.end(), name) != defined_names.end();
        },
        registry);
}

std::expected<void, std::string> EquationBlock::add_equation(const Component& target, std::string expression,
                                                             std::unique_ptr<ExpressionNode> tree,
                                                             const IsDefined& is_defined,
                                                             const ComponentRegistry& registry) {
    const std::string& name = target.name();
    if (!target.has_model_name()) return std::unexpected("No model specified");

    // Sort order: what the right-hand side needs computed before it.
    std::vector<std::string> missing = tree->dependencies(true);
    std::erase_if(missing, [&](const std::string& dependency) { return is_defined(dependency); });
    sort_unique(missing);
    if (!missing.empty()) {
        for (std::string& dependency : missing) dependency = utils::shorten_value(dependency);
        return std::unexpected(fmt::format("Sort order violation for {}. Please define {} first.",
                                           utils::shorten_value(name), join(missing, ", ")));
    }

    std::optional<MeasurementUnit> independent_unit;
    if (const IndependentVariable* axis = registry.time_axis()) independent_unit = axis->unit();
    const MeasurementUnit* independent = independent_unit ? &*independent_unit : nullptr;

    const std::optional<MeasurementUnit> right_unit = tree->unit(independent);
    if (!right_unit) return std::unexpected("Right hand side equation is invalid: " + tree->error());

    MeasurementUnit expected_unit = target.unit();
    if (target.kind() == ComponentKind::DerivedVariable && block_type_ == BlockType::Compute) {
        if (!independent_unit)
            return std::unexpected(
                fmt::format("Could not get the independent variable unit for derived variable: {}.",
                            utils::shorten_value(name)));
        expected_unit = MeasurementUnit::divide(target.unit(), *independent_unit);
    }

    const bool bare_number = (tree->is_number_literal() || tree->is_zero()) && is_plain(*right_unit);
    if (!bare_number && !MeasurementUnit::is_equivalent(*right_unit, expected_unit))
        return std::unexpected(
            fmt::format("Equation unit mismatch for component: {}.", utils::shorten_value(name)));

    independent_variable_unit_ = std::move(independent_unit);
    expressions_.push_back(std::move(expression));
    component_names_.push_back(name);
    component_indices_.clear();
    component_index_map_.clear();
    positions_for_ = 0;
    nodes_.push_back(std::move(tree));
    clear_compiled_mark();
    return {};
}

std::string EquationBlock::debug_string() const {
    std::string out = "EquationBlock { block_type: ";
    out += block_type_name(block_type_);
    out += ", component_names: [";
    for (std::size_t i = 0; i < component_names_.size(); ++i) {
        if (i > 0) out += ", ";
        detail::append_debug_quoted(out, component_names_[i]);
    }
    out += "], component_indices: [";
    for (std::size_t i = 0; i < component_indices_.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(component_indices_[i]);
    }
    out += "], nodes: [";
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (i > 0) out += ", ";
        out += nodes_[i]->debug_string();
    }
    out += "], expressions: [";
    for (std::size_t i = 0; i < expressions_.size(); ++i) {
        if (i > 0) out += ", ";
        detail::append_debug_quoted(out, expressions_[i]);
    }
    // The map in name order, so that the text does not depend on hashing.
    out += "], component_index_map: {";
    const std::map<std::string_view, std::size_t> ordered(component_index_map_.begin(),
                                                          component_index_map_.end());
    bool first = true;
    for (const auto& [name, index] : ordered) {
        if (!first) out += ", ";
        first = false;
        detail::append_debug_quoted(out, name);
        out += ": " + std::to_string(index);
    }
    out += "}, independent_variable_unit: ";
    out += independent_variable_unit_ ? "Some(" + independent_variable_unit_->debug_string() + ")" : "None";
    out += " }";
    return out;
}

bool EquationBlock::check_units() {
    const MeasurementUnit* independent = independent_variable_unit_ ? &*independent_variable_unit_ : nullptr;
    return std::all_of(nodes_.begin(), nodes_.end(),
                       [&](const auto& node) { return node->unit(independent).has_value(); });
}

void EquationBlock::resolve_component_indices(const ComponentIndexMap& indices) {
    clear_compiled_mark();
    for (const auto& node : nodes_) node->resolve_component_indices(indices);
}

std::expected<void, std::string> EquationBlock::refresh_component_indices(ComponentList components,
                                                                          const ComponentIndexMap* known) {
    if (component_indices_.size() == component_names_.size() && positions_for_ == components.size())
        return {};
    // A map of these components handed in serves as it is; only without one
    // does the block make its own.
    component_index_map_.clear();
    positions_for_ = 0;
    const ComponentIndexMap* map = known;
    if (map == nullptr || map->size() != components.size()) {
        component_index_map_.reserve(components.size());
        for (std::size_t i = 0; i < components.size(); ++i)
            component_index_map_.emplace(components[i]->name(), i);
        map = &component_index_map_;
    }

    std::vector<std::size_t> indices;
    indices.reserve(component_names_.size());
    for (const std::string& name : component_names_) {
        const auto found = map->find(name);
        if (found == map->end())
            return std::unexpected(fmt::format("Component '{}' not found in model", name));
        indices.push_back(found->second);
    }
    component_indices_ = std::move(indices);
    positions_for_ = components.size();
    resolve_component_indices(*map);
    return {};
}

std::expected<void, std::string> EquationBlock::settle_component_positions(ComponentList components,
                                                                           const ComponentIndexMap& indices) {
    return refresh_component_indices(components, &indices);
}

std::expected<void, std::string> EquationBlock::initialize(ComponentList components) {
    if (auto refreshed = refresh_component_indices(components, nullptr); !refreshed) return refreshed;
    const std::size_t count = std::min(component_names_.size(), nodes_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Evaluation value = nodes_[i]->evaluate_in(components);
        if (!value) return std::unexpected("Initialize compute error: " + value.error().message);
        const std::size_t position = component_indices_[i];
        if (position >= components.size())
            return std::unexpected(
                fmt::format("Component '{}' not found during initialization", component_names_[i]));
        Component* target = components[position].get();
        switch (target->kind()) {
            case ComponentKind::Parameter:
            case ComponentKind::AlgebraicVariable:
                target->set_value(*value);
                break;
            case ComponentKind::DerivedVariable:
                static_cast<DerivedVariable*>(target)->initial_value = *value;
                break;
            case ComponentKind::ImplicitVariable:
                static_cast<ImplicitVariable*>(target)->initial_value = *value;
                break;
            case ComponentKind::GeometryComponent: {
                auto* geometry = static_cast<GeometryComponent*>(target);
                if (!geometry->is_read_only()) {
                    geometry->committed_value = *value;
                    geometry->pending_value = *value;
                }
                geometry->external_pending = false;
                break;
            }
            default:
                break;
        }
    }
    return {};
}

std::expected<void, std::string> EquationBlock::compute(ComponentList components) {
    if (auto refreshed = refresh_component_indices(components, nullptr); !refreshed) return refreshed;
    const std::size_t count = std::min(component_names_.size(), nodes_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Evaluation value = nodes_[i]->evaluate_in(components);
        if (!value) return std::unexpected("Compute error: " + value.error().message);
        const std::size_t position = component_indices_[i];
        if (position >= components.size())
            return std::unexpected(fmt::format("Component '{}' not found in model", component_names_[i]));
        Component* target = components[position].get();
        switch (target->kind()) {
            case ComponentKind::DerivedVariable:
                static_cast<DerivedVariable*>(target)->derivative = *value;
                break;
            case ComponentKind::ImplicitVariable:
                static_cast<ImplicitVariable*>(target)->residual = *value;
                break;
            default:
                target->set_value(*value);
                break;
        }
    }
    return {};
}

std::vector<std::string> EquationBlock::to_model_text() const {
    std::vector<std::string> lines;
    const std::size_t count = std::min(component_names_.size(), nodes_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string right = nodes_[i]->to_model_text();
        lines.push_back(block_type_ == BlockType::Compute
                            ? fmt::format("{} = {}", component_names_[i], right)
                            : fmt::format("initial({}) = {}", component_names_[i], right));
    }
    return lines;
}

std::vector<std::string> EquationBlock::to_swift_code(const ComponentRegistry&, std::string_view) const {
    std::vector<std::string> lines;
    const std::size_t count = std::min(component_names_.size(), nodes_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string right = nodes_[i]->to_model_text();
        lines.push_back(block_type_ == BlockType::Compute
                            ? fmt::format("//{} = {}", component_names_[i], right)
                            : fmt::format("//initial({}) = {}", component_names_[i], right));
        lines.push_back(fmt::format("// TODO: {}.value = computed_value", component_names_[i]));
    }
    return lines;
}

std::vector<std::string> EquationBlock::to_rust_code(const ComponentRegistry& registry,
                                                     std::string_view) const {
    std::vector<std::string> lines;
    const std::size_t count = std::min(component_names_.size(), nodes_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = component_names_[i];
        const std::string text = i < expressions_.size() ? expressions_[i] : nodes_[i]->to_model_text();
        const bool compute = block_type_ == BlockType::Compute;
        lines.push_back(rust_line_comment_text(compute ? fmt::format("// {} = {}", name, text)
                                                       : fmt::format("// initial({}) = {}", name, text)));

        const Component* target = registry.get_component(name);
        const auto position = registry.component_index(name);
        if (target == nullptr || !position) continue;
        const auto setter = rust_setter(block_type_, target->kind());
        if (!setter) continue;
        const std::optional<std::string> right = nodes_[i]->to_rust_code(registry);
        if (!right) {
            lines.push_back(detail::rust_failure_line(
                compute ? fmt::format("Code generation failed for {}", name)
                        : fmt::format("Code generation failed for initial({})", name)));
            continue;
        }
        lines.push_back(fmt::format("{}(model, {}, {});", *setter, *position, *right));
    }
    return lines;
}

std::vector<std::string> EquationBlock::history_references() const {
    std::vector<std::string> names;
    // One list of nodes for every equation: a run asks this of the whole model.
    std::vector<const ExpressionNode*> nodes;
    for (const auto& node : nodes_) {
        nodes.clear();
        node->append_nodes(nodes);
        detail::append_history_references(names, nodes);
    }
    sort_unique(names);
    return names;
}

}  // namespace arborix::model
