// Read-only views of a parsed model that the front end shows while a model is
// edited or run: the snapshot of every value at the model's current time
// (with derivatives, residuals and the geometry of the working scene), and
// the debug record of one component.
//
// Ownership: both records are plain values, copies of what the model held.
// Threads: the builders read the model only; the caller keeps it from
// changing meanwhile (the window's model lock, or the run thread that owns
// it). Cost: the snapshot is one pass over the components plus one sort of
// their names (O(n log n) in the number of components, no per-name search),
// then one read per dimension of each active scene object and one scene
// measurement. Failure: none; geometry that cannot be read or measured is
// left out silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/model/component/component.hpp"
#include "core/model/model.hpp"
#include "service/modelling/model_variables.hpp"  // variable_kind_name
#include "service/record/record.hpp"

namespace arborix::modelling {

// Every value of a model at its current time. The three maps are keyed in
// byte order of names (their order carries no meaning to readers, but a
// fixed order keeps answers and event payloads reproducible).
struct ModelSnapshot {
    // The value of the model's first independent variable; none without one.
    std::optional<double> time;
    // Every component's current value, then "<path>.geom.<property>" entries
    // of the working scene's active objects (replacing a component of the
    // same name), with "<path>.geom.area" and "<path>.geom.volume".
    std::map<std::string, double> values;
    // Current derivative of every derived variable.
    std::map<std::string, double> derivatives;
    // Current residual of every implicit variable.
    std::map<std::string, double> residuals;

    bool operator==(const ModelSnapshot&) const = default;
};
// Keys "time", "values", "derivatives", "residuals"; non-finite numbers as
// null. write_json gives the command answers' text, to_json_value the value
// put into event payloads; both have this shape.
const record::Record<ModelSnapshot>& json_format(std::type_identity<ModelSnapshot>);

// Everything about one component, for the debug dump of a window's model.
struct ComponentDebugInfo {
    std::uint64_t index = 0;
    std::string name;
    // The kind name of the variable listing ("param", "lightvar", ...).
    std::string component_type;
    // The unit text; "" when the component has none.
    std::string unit;
    std::string description;
    double value = 0.0;
    std::uint64_t values_count = 0;
    std::optional<std::string> model_name;
    // "Hold" or "Linear".
    std::string interpolation_method;
    // Derived variables only.
    std::optional<double> initial_value;
    std::optional<double> derivative;
    // Derived variables and parameters only.
    std::optional<bool> has_initial_equation;
    // Input variables only: the lengths of their two series.
    std::optional<std::uint64_t> independent_values_count;
    std::optional<std::uint64_t> dependent_values_count;

    bool operator==(const ComponentDebugInfo&) const = default;
};
// Keys in the field order above, camelCase ("index", "name", "componentType",
// ..., "dependentValuesCount"); none and non-finite numbers as null.
const record::Record<ComponentDebugInfo>& json_format(std::type_identity<ComponentDebugInfo>);

// The snapshot of the model at its current time. Never fails.
ModelSnapshot build_model_snapshot(const model::Model& model);

// The debug record of the component at `index` of its model. Never fails.
ComponentDebugInfo build_component_debug_info(std::size_t index, const model::Component& component);

}  // namespace arborix::modelling
