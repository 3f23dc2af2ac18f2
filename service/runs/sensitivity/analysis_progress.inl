// Template definitions of analysis_progress.hpp.
#pragma once

#include "core/utils/utf8.hpp"

namespace arborix::runs {

template <class Component>
std::vector<std::string> enabled_component_names(std::span<const Component> components) {
    std::vector<std::string> names;
    for (const auto& component : components) {
        if (!component.enabled) continue;
        const std::string_view trimmed = utils::trim(component.variable_name);
        if (!trimmed.empty()) names.emplace_back(trimmed);
    }
    return names;
}

}  // namespace arborix::runs
