// The variables of a parsed model as the model pages show them: grouped by
// kind, each with a colour, its unit, its default value and its place in the
// submodel structure, together with the model's submodel instances.
//
// Ownership: the answers are plain copies; nothing refers into the model.
// Threads: pure functions of the model; the caller keeps the model still
// (the manager runs them under its `models` lock).
// Cost: one pass over the components and one over the instances. A
// component's submodel is found by its dotted prefixes: first against the
// instance found last and the one after it (the components of an instance
// follow each other), else in a hash set of the instance paths made on the
// first such need, so the cost grows with the model's size, not with
// components times instances.
// Failure: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/model/model.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::modelling {

// The kind name of a component: "const", "param", "indepvar", "inputvar",
// "algvar", "dervar", "implvar", "geomvar", "lightvar" (both light kinds), or
// "unknown".
std::string_view variable_kind_name(const model::Component& component);

// One variable of the listing; `line` is always 0.
struct ModelVariableInfo {
    std::string name;
    std::string var_type;
    std::string category;
    std::string color;
    std::uint64_t line = 0;
    // The unit text; none for the empty text.
    std::optional<std::string> unit;
    // The default value as shortest plain number text ("2", "0.25", "NaN",
    // "inf", "-inf"); none for independent and input variables.
    std::optional<std::string> default_value;
    std::string description;
    bool has_initial_equation = false;
    bool has_compute_equation = false;
    // The submodel instance the component belongs to and its name there.
    std::optional<std::string> submodel_path;
    std::optional<std::string> local_name;

    bool operator==(const ModelVariableInfo&) const = default;
};

// One component entry of a submodel instance.
struct TemplateComponentInfo {
    std::string local_name;
    std::string qualified_name;
    std::string component_type;

    bool operator==(const TemplateComponentInfo&) const = default;
};

// One submodel instance of the model.
struct ModelTemplateInfo {
    std::string name;
    std::string template_name;
    std::string description;
    std::string template_description;
    std::string path;
    std::optional<std::uint64_t> index;
    std::vector<TemplateComponentInfo> components;

    bool operator==(const ModelTemplateInfo&) const = default;
};

// The variables by category, each list in the model's component order, and
// the submodel instances in the model's order.
struct ModelVariables {
    std::vector<ModelVariableInfo> independent;
    std::vector<ModelVariableInfo> parameters;
    std::vector<ModelVariableInfo> input;
    std::vector<ModelVariableInfo> algebraic;
    std::vector<ModelVariableInfo> derived;
    std::vector<ModelVariableInfo> implicit;
    std::vector<ModelVariableInfo> geometry;
    std::vector<ModelVariableInfo> light;
    std::vector<ModelTemplateInfo> submodels;

    bool operator==(const ModelVariables&) const = default;
};

// Written with their snake_case keys in declared order.
const record::Record<ModelVariableInfo>& json_format(std::type_identity<ModelVariableInfo>);
const record::Record<TemplateComponentInfo>& json_format(std::type_identity<TemplateComponentInfo>);
const record::Record<ModelTemplateInfo>& json_format(std::type_identity<ModelTemplateInfo>);
const record::Record<ModelVariables>& json_format(std::type_identity<ModelVariables>);

// Every component but constants, in its category, and every instance.
ModelVariables collect_model_variables(const model::Model& model);

// The JSON text write_json gives for collect_model_variables(model), byte for
// byte, written straight from the model: the record's strings (about ten per
// component of a submodel) are never made, which for a large model costs more
// than writing the text. One pass over the components, one over each list.
std::string model_variables_json(const model::Model& model);

}  // namespace arborix::modelling
