// Read-only queries on a window's parsed model. Each runs under the `models`
// lock (read_model) and answers copies.
#include <algorithm>

#include "service/modelling/model_manager.hpp"

namespace arborix::modelling {

namespace {

// Scans in model order and stops at the first component whose kind() equals the one asked for, so
// a model without components answers false.
bool has_kind(const model::Model& model, model::ComponentKind kind) {
    // Held in a local so that begin and end come from the same list.
    const model::ComponentList components = model.components();
    return std::any_of(components.begin(), components.end(),
                       [kind](const auto& component) { return component->kind() == kind; });
}

}  // namespace

ModelManager::Answer<std::vector<ModelParseError>> ModelManager::require_model(
    std::string_view window) const {
    // The model's kept errors are not consulted: the answer only says it exists.
    return read_model(window, [](const model::Model&) { return std::vector<ModelParseError>(); });
}

ModelManager::Answer<std::optional<double>> ModelManager::get_component_value(std::string_view window,
                                                                              std::string_view name) const {
    // The lambda may capture the name by reference because read_model runs it before returning.
    // The component pointer stays inside the lambda, and only a double leaves the lock. A missing
    // window is the error of the Answer, an unknown name an empty optional inside a successful
    // one.
    return read_model(window, [&](const model::Model& model) {
        const model::Component* component = model.get_component(name);
        // Both branches spell out the optional so that the conditional has a single type, from
        // which read_model derives its answer type.
        return component == nullptr ? std::optional<double>() : std::optional<double>(component->value());
    });
}

ModelManager::Answer<std::optional<double>> ModelManager::get_component_derivative(
    std::string_view window, std::string_view name) const {
    return read_model(window, [&](const model::Model& model) {
        // The typed lookup covers both ways to have no derivative, a name that is unknown and one
        // of another kind, so the caller cannot tell them apart.
        const auto* derived = model.find<model::DerivedVariable>(name);
        return derived == nullptr ? std::optional<double>() : std::optional<double>(derived->derivative);
    });
}

ModelManager::Answer<std::optional<double>> ModelManager::get_component_residual(
    std::string_view window, std::string_view name) const {
    return read_model(window, [&](const model::Model& model) {
        const auto* implicit = model.find<model::ImplicitVariable>(name);
        return implicit == nullptr ? std::optional<double>() : std::optional<double>(implicit->residual);
    });
}

ModelManager::Answer<std::optional<std::string>> ModelManager::get_component_unit_display(
    std::string_view window, std::string_view name) const {
    // The return type is written out because the returns below, nullopt and a string, would not
    // deduce to one type.
    return read_model(window, [&](const model::Model& model) -> std::optional<std::string> {
        const model::Component* component = model.get_component(name);
        if (component == nullptr) return std::nullopt;
        std::string text = component->unit().to_string();
        // An empty unit text answers like an unknown name; get_component_value tells the two cases
        // apart.
        if (text.empty()) return std::nullopt;
        return text;
    });
}

ModelManager::Answer<bool> ModelManager::has_derived_variables(std::string_view window) const {
    return read_model(window, [](const model::Model& model) {
        return has_kind(model, model::ComponentKind::DerivedVariable);
    });
}

ModelManager::Answer<bool> ModelManager::has_implicit_variables(std::string_view window) const {
    return read_model(window, [](const model::Model& model) {
        return has_kind(model, model::ComponentKind::ImplicitVariable);
    });
}

ModelManager::Answer<ModelVariables> ModelManager::list_model_variables(std::string_view window) const {
    return read_model(window, [](const model::Model& model) { return collect_model_variables(model); });
}

ModelManager::Answer<std::vector<ModelTopologyNode>> ModelManager::get_model_topology(
    std::string_view window) const {
    return read_model(window, [](const model::Model& model) { return build_model_topology(model); });
}

ModelManager::Answer<ModelSnapshot> ModelManager::get_current_snapshot(std::string_view window) const {
    return read_model(window, [](const model::Model& model) { return build_model_snapshot(model); });
}

ModelManager::Answer<std::string> ModelManager::current_snapshot_json(std::string_view window) const {
    return detail::catching([&]() -> Answer<std::string> {
        // Takes the lock itself instead of using read_model, which passes on a const model only:
        // the kept order is created and changed here. That state is shared between threads, so the
        // text has to be finished before the lock is released.
        return state_->models.with([&](ModelMap& map) -> Answer<std::string> {
            const auto found = map.models.find(window);
            if (found == map.models.end()) return std::unexpected(detail::model_not_found(window));
            auto order = map.snapshot_orders.find(window);
            // Reached only after the model was found, so asking for an unknown window leaves no
            // order behind. The entry may stem from an earlier model of the window, because
            // snapshot_json compares its names with the model before relying on it.
            if (order == map.snapshot_orders.end()) order = map.snapshot_orders.emplace(window, SnapshotOrder()).first;
            return snapshot_json(found->second, order->second);
        });
    });
}

ModelManager::Answer<std::string> ModelManager::model_variables_json(std::string_view window) const {
    // The namespace is needed: inside the class the bare name finds this member function, which
    // hides the free function that takes a model.
    return read_model(window, [](const model::Model& model) { return modelling::model_variables_json(model); });
}

ModelManager::Answer<ModelDebugDump> ModelManager::get_component_debug_info(std::string_view window,
                                                                          std::string model_code) const {
    return read_model(window, [&](const model::Model& model) {
        ModelDebugDump dump;
        dump.window_label = std::string(window);
        dump.model_name = model.name;
        // Moving out of the captured parameter is sound because read_model calls the lambda at
        // most once.
        dump.model_code = std::move(model_code);
        // Kept one message per line, in line order.
        dump.parse_errors.reserve(model.line_errors.size());
        for (const auto& [line, message] : model.line_errors) dump.parse_errors.push_back({line, message});
        dump.component_count = model.component_count();
        dump.components.reserve(model.component_count());
        // The index goes into the record too, so the record at position 2 describes the component
        // at model index 2.
        for (std::size_t index = 0; index < model.component_count(); ++index)
            dump.components.push_back(build_component_debug_info(index, *model.component_at(index)));
        return dump;
    });
}

}  // namespace arborix::modelling
