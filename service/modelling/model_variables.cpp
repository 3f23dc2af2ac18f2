/*
 * Sorts a model's components into lists by kind and describes each with its unit, default value
 * and submodel, either as records or directly as JSON text. Both routes read the same kind table,
 * the same default rules and the same finder, which remembers its last hit and so works fastest
 * when components arrive in model order. The direct writer spells out by hand the keys and order
 * that the record formats at the end declare. A field added, renamed or moved in one must
 * therefore change in the other too, or the two texts drift apart.
 */
#include "service/modelling/model_variables.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <functional>
#include <unordered_map>

#include "core/model/component/light_component.hpp"
#include "core/utils/number_text.hpp"
#include "service/record/json_writer.hpp"
#include "service/record/record.hpp"

namespace arborix::modelling {

namespace {

using model::ComponentKind;

// The listing of each kind: its kind name, and the list, category and colour
// it goes to (none for the kinds the listing leaves out).
struct KindRow {
    ComponentKind kind;
    std::string_view kind_name;
    // A pointer to member, so one constant table can pick the target list in any ModelVariables
    // object and also serve as the key that finds a list's place in the JSON text.
    std::vector<ModelVariableInfo> ModelVariables::*list;
    std::string_view category;
    std::string_view color;
};

// Rows stand in the order of the enumeration's values, because kind_row uses the value as an
// index. A row out of place no longer matches its kind, and components of that kind then drop out
// of the listing. The two light kinds share one list, which matters wherever room is counted per
// row.
constexpr std::array<KindRow, 10> kKindRows = {{
    {ComponentKind::Constant, "const", nullptr, "", ""},
    {ComponentKind::Parameter, "param", &ModelVariables::parameters, "parameters", "#FFA500"},
    {ComponentKind::IndependentVariable, "indepvar", &ModelVariables::independent, "independent", "#FF69B4"},
    {ComponentKind::InputVariable, "inputvar", &ModelVariables::input, "input", "#9370DB"},
    {ComponentKind::AlgebraicVariable, "algvar", &ModelVariables::algebraic, "algebraic", "#6495ED"},
    {ComponentKind::DerivedVariable, "dervar", &ModelVariables::derived, "derived", "#6CCC15"},
    {ComponentKind::ImplicitVariable, "implvar", &ModelVariables::implicit, "implicit", "#00CED1"},
    {ComponentKind::GeometryComponent, "geomvar", &ModelVariables::geometry, "geometry", "#6CCC15"},
    {ComponentKind::LightComponent, "lightvar", &ModelVariables::light, "light", "#FFD166"},
    {ComponentKind::SceneLightComponent, "lightvar", &ModelVariables::light, "light", "#FFD166"},
}};

// The row of a kind; null for a value outside the enumeration.
const KindRow* kind_row(ComponentKind kind) {
    const auto at = static_cast<std::size_t>(kind);
    // The range test must come first, as it guards the table access in the second test.
    if (at >= kKindRows.size() || kKindRows[at].kind != kind) return nullptr;
    return &kKindRows[at];
}

// The default value and initial-equation flag of a listed component.
struct Defaults {
    std::optional<double> value;
    bool has_initial_equation = false;
    // Set for geometry components alone; the other cases leave it false.
    bool has_compute_equation = false;
};

// The static casts have no run-time check: they rely on kind() naming the concrete class. A new
// kind that keeps its default somewhere other than value() needs its own case here, and both
// output routes then pick it up.
Defaults defaults_of(const model::Component& component) {
    switch (component.kind()) {
        case ComponentKind::IndependentVariable:
        // These two return no value without looking at the component, so their default is written
        // as null.
        case ComponentKind::InputVariable:
            return {};
        case ComponentKind::Parameter: {
            const auto& parameter = static_cast<const model::Parameter&>(component);
            return {parameter.value(), parameter.has_initial_equation};
        }
        case ComponentKind::DerivedVariable: {
            const auto& derived = static_cast<const model::DerivedVariable&>(component);
            return {derived.initial_value, derived.has_initial_equation};
        }
        case ComponentKind::ImplicitVariable: {
            const auto& implicit = static_cast<const model::ImplicitVariable&>(component);
            return {implicit.initial_value, implicit.has_initial_equation};
        }
        case ComponentKind::GeometryComponent: {
            const auto& geometry = static_cast<const model::GeometryComponent&>(component);
            // Takes the committed value, not value() as the default case does.
            return {geometry.committed_value, geometry.has_initial_equation, geometry.has_compute_equation};
        }
        // Reached by algebraic variables and both light kinds, which show value() and have both
        // flags false.
        default:
            return {component.value()};
    }
}

// Where a component stands in the submodel structure: its instance's path
// and its name there.
struct Placement {
    std::string_view submodel_path;
    std::string_view local_name;
};

// Finds the instance a component belongs to: for a light component the
// instance at its object path, for any other the longest instance path P such
// that the name begins with P and a dot (found by trying the name's dotted
// prefixes, longest first). The local name is the rest of the name after that
// dot. A prefix is first compared with the instance found last and the one
// after it, which is where the components of a model made from instances
// mostly lie; only a prefix that is neither is looked up in a hash set of every
// instance path, made on the first such lookup. The answers are views into the
// model's names and instances.
class SubmodelFinder {
  public:
    // Keeps a reference to the list and later views of its paths, so the list must outlive the
    // finder and stay unchanged while it is used.
    explicit SubmodelFinder(const std::vector<model::SubmodelInstance>& instances) : instances_(instances) {}

    std::optional<Placement> find(const model::Component& component) {
        const std::string& name = component.name();
        if (const auto* light = model::component_cast<model::LightComponent>(&component)) {
            const std::string& object = light->object_path();
            // A light whose object path is no instance gets no placement at all; the dotted
            // prefixes of its name are not tried.
            if (!is_instance(object)) return std::nullopt;
            // "light." and the property: the name without the object path and its dot.
            const bool prefixed =
                name.size() > object.size() && name.starts_with(object) && name[object.size()] == '.';
            // With object path "a.lamp" and name "a.lamp.light.power" the local name is
            // "light.power". The dot test keeps a name such as "a.lamp2.light.power" from being
            // cut in the middle of a word; a name that fails it is kept whole.
            return Placement{object, prefixed ? std::string_view(name).substr(object.size() + 1) : name};
        }
        // For "a.b.c.x" the prefixes tried are "a.b.c", "a.b" and "a". If "a.b" is the first that
        // is an instance, the local name is "c.x". The test dot > 0 leaves out an empty prefix and
        // also keeps dot - 1 from wrapping round, which would restart the search at the end of the
        // name and never finish.
        for (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0;
             dot = name.rfind('.', dot - 1)) {
            const std::string_view prefix(name.data(), dot);
            if (is_instance(prefix)) return Placement{prefix, std::string_view(name).substr(dot + 1)};
        }
        return std::nullopt;
    }

  private:
    // Answers whether the path is an instance and, on a hit, moves last_ there for the next call.
    // The order of calls thus changes the speed but not the answer.
    bool is_instance(std::string_view path) {
        // With last_ at 4 this compares instances 4 and 5. The size test covers an empty list and
        // a last_ at the end.
        for (std::size_t at = last_; at < instances_.size() && at <= last_ + 1; ++at)
            if (instances_[at].path == path) {
                last_ = at;
                return true;
            }
        if (!indexed_) {
            paths_.reserve(instances_.size());
            // Keys are views into the instances' paths. When two instances share a path, emplace
            // keeps the first; the placement holds only path text, so it reads the same whichever
            // one is found.
            for (std::size_t at = 0; at < instances_.size(); ++at) paths_.emplace(instances_[at].path, at);
            indexed_ = true;
        }
        const auto found = paths_.find(path);
        // A miss leaves last_ where it was, so trying a long prefix that is no instance does not
        // lose the place for the shorter one that follows.
        if (found == paths_.end()) return false;
        last_ = found->second;
        return true;
    }

    const std::vector<model::SubmodelInstance>& instances_;
    std::size_t last_ = 0;
    bool indexed_ = false;
    // The first instance of each path.
    std::unordered_map<std::string_view, std::size_t> paths_;
};

// Sets both fields or neither: a component outside every instance keeps none in both. The views
// are copied into strings here, so the record does not depend on the model's life.
void place_in_submodel(const model::Component& component, SubmodelFinder& finder, ModelVariableInfo& info) {
    if (const std::optional<Placement> placement = finder.find(component)) {
        info.submodel_path = std::string(placement->submodel_path);
        info.local_name = std::string(placement->local_name);
    }
}

ModelTemplateInfo template_info(const model::SubmodelInstance& instance) {
    // The values go in by position. Five of them are strings, so reordering the fields of
    // ModelTemplateInfo would still compile and put texts under the wrong names. The last braces
    // leave the components empty for the loop below.
    ModelTemplateInfo info{instance.name,          instance.template_name,
                           instance.description,   instance.template_description,
                           instance.path,          instance.index,
                           {}};
    info.components.reserve(instance.components.size());
    for (const model::SubmodelComponent& entry : instance.components)
        info.components.push_back({entry.local_name, entry.qualified_name, entry.component_type});
    return info;
}

}  // namespace

// Constants have a name here although the listing leaves them out; "unknown" is just for a kind
// without a row.
std::string_view variable_kind_name(const model::Component& component) {
    const KindRow* row = kind_row(component.kind());
    return row == nullptr ? std::string_view("unknown") : row->kind_name;
}

ModelVariables collect_model_variables(const model::Model& model) {
    ModelVariables variables;
    // One finder serves the whole pass, so its last hit carries over from one component to the
    // next.
    SubmodelFinder finder(model.submodel_instances);
    variables.submodels.reserve(model.submodel_instances.size());
    for (const model::SubmodelInstance& instance : model.submodel_instances)
        variables.submodels.push_back(template_info(instance));

    // Each list gets its room first: large models are not moved while they grow.
    std::array<std::size_t, kKindRows.size()> counts{};
    // Counts per kind. The null test also keeps a kind beyond the table from indexing past the end
    // of counts.
    for (const auto& component : model.components())
        if (kind_row(component->kind()) != nullptr) ++counts[static_cast<std::size_t>(component->kind())];
    for (std::size_t at = 0; at < kKindRows.size(); ++at)
        if (kKindRows[at].list != nullptr) {
            auto& list = variables.*(kKindRows[at].list);
            // Adds to the capacity already there because two rows feed the light list. With 3 of
            // one light kind and 2 of the other, the first row asks for 3 and the second for at
            // least 3 + 2 = 5; asking for counts[at] alone would leave room for just the larger
            // group.
            list.reserve(list.capacity() + counts[at]);
        }

    for (const auto& component : model.components()) {
        const KindRow* row = kind_row(component->kind());
        if (row == nullptr || row->list == nullptr) continue;
        ModelVariableInfo info;
        info.name = component->name();
        info.var_type = row->kind_name;
        info.category = row->category;
        info.color = row->color;
        // An empty unit text becomes none, which the JSON shows as null rather than as an empty
        // string.
        if (std::string unit = component->unit().to_string(); !unit.empty()) info.unit = std::move(unit);
        const Defaults defaults = defaults_of(*component);
        if (defaults.value) info.default_value = utils::format_plain(*defaults.value);
        info.description = std::string(component->description());
        info.has_initial_equation = defaults.has_initial_equation;
        info.has_compute_equation = defaults.has_compute_equation;
        place_in_submodel(*component, finder, info);
        (variables.*(row->list)).push_back(std::move(info));
    }
    return variables;
}

std::string model_variables_json(const model::Model& model) {
    // The lists in the answer's order.
    using Member = std::vector<ModelVariableInfo> ModelVariables::*;
    // Names and order must match the record format of ModelVariables, where these eight come
    // before the submodels. A list that a kind row points to must also appear here, since list_of
    // searches without an end test.
    static constexpr std::array<std::pair<std::string_view, Member>, 8> kLists = {{
        {"independent", &ModelVariables::independent},
        {"parameters", &ModelVariables::parameters},
        {"input", &ModelVariables::input},
        {"algebraic", &ModelVariables::algebraic},
        {"derived", &ModelVariables::derived},
        {"implicit", &ModelVariables::implicit},
        {"geometry", &ModelVariables::geometry},
        {"light", &ModelVariables::light},
    }};
    // Needs a row whose list is not null, so callers test that first. A parameter row gives 1, and
    // both light rows give 7.
    const auto list_of = [](const KindRow& row) {
        std::size_t list = 0;
        while (kLists[list].second != row.list) ++list;
        return list;
    };

    // One pass in model order: each listed component's place in its list and
    // in the submodels (the finder walks the instances along with it), and a
    // measure of the text to come, so that its buffer is made once.
    struct Entry {
        // Points at the model's own component, with no copy made. The placement likewise holds
        // views, so entries are good only while the model stands still.
        const model::Component* component;
        const KindRow* row;
        std::optional<Placement> placement;
    };
    const model::ComponentList components = model.components();
    // Counts per output list, not per kind as in collect_model_variables, so the two light kinds
    // add up by themselves and one reserve per list is enough.
    std::array<std::size_t, kLists.size()> counts{};
    for (const auto& component : components)
        if (const KindRow* row = kind_row(component->kind()); row != nullptr && row->list != nullptr)
            ++counts[list_of(*row)];
    std::array<std::vector<Entry>, kLists.size()> lists;
    for (std::size_t list = 0; list < lists.size(); ++list) lists[list].reserve(counts[list]);
    SubmodelFinder finder(model.submodel_instances);
    constexpr std::size_t per_variable = 320;  // keys, quotes, flags, a null or two
    constexpr std::size_t per_submodel = 160;
    constexpr std::size_t per_component = 80;
    std::size_t bytes = 256;
    for (const auto& component : components) {
        const KindRow* row = kind_row(component->kind());
        if (row == nullptr || row->list == nullptr) continue;
        // The placement is found now and kept, because the writing loop goes list by list. Looking
        // it up there would jump between instances and lose the gain from neighbouring components.
        Entry entry{component.get(), row, finder.find(*component)};
        // The name counts twice: once for itself and once for submodel path and local name, which
        // together make up the name less one dot. A 10-character name with a 20-character
        // description adds 320 + 20 + 20 = 360.
        bytes += per_variable + 2 * component->name().size() + component->description().size();
        lists[list_of(*row)].push_back(entry);
    }
    for (const model::SubmodelInstance& instance : model.submodel_instances) {
        bytes += per_submodel + instance.name.size() + instance.template_name.size() + instance.description.size() +
                 instance.template_description.size() + instance.path.size();
        for (const model::SubmodelComponent& component : instance.components)
            bytes += per_component + component.local_name.size() + component.qualified_name.size() +
                     component.component_type.size();
    }

    // The text as write_json lays the records out (compact, fields in record
    // order). Keys, kind names, categories and colours need no escapes and go
    // in as they stand; every other text goes through the JSON string writer.
    std::string out;
    // The measure is an estimate, not a limit. Escapes or long units can take the text beyond it,
    // and the string then grows as usual.
    out.reserve(bytes);
    // The string writer adds the surrounding quotes itself, so keys followed by text() end at the
    // colon, while those followed by a raw value carry the opening quote.
    const auto text = [&out](std::string_view value) { record::append_json_string(out, value); };
    const auto optional_text = [&out, &text](std::optional<std::string_view> value) {
        if (value)
            text(*value);
        else
            out += "null";
    };
    const auto flag = [&out](bool value) { out += value ? "true" : "false"; };
    out += '{';
    for (std::size_t list = 0; list < kLists.size(); ++list) {
        if (list > 0) out += ',';
        out += '"';
        out += kLists[list].first;
        // Closes the key's quote and opens the array. An empty list still writes its key with
        // "[]".
        out += R"(":[)";
        bool first = true;
        for (const Entry& entry : lists[list]) {
            const model::Component& component = *entry.component;
            out += first ? R"({"name":)" : R"(,{"name":)";
            first = false;
            text(component.name());
            out += R"(,"var_type":")";
            out += entry.row->kind_name;
            out += R"(","category":")";
            out += entry.row->category;
            out += R"(","color":")";
            out += entry.row->color;
            // A fixed 0, equal to the record's default line, which collect_model_variables does
            // not set.
            out += R"(","line":0,"unit":)";
            // Needs a name of its own: optional_text receives a view, and the text behind it must
            // still exist when it is written.
            const std::string unit = component.unit().to_string();
            optional_text(unit.empty() ? std::nullopt : std::optional<std::string_view>(unit));
            const Defaults defaults = defaults_of(component);
            out += R"(,"default_value":)";
            if (defaults.value)
                text(utils::format_plain(*defaults.value));
            else
                out += "null";
            out += R"(,"description":)";
            text(component.description());
            out += R"(,"has_initial_equation":)";
            flag(defaults.has_initial_equation);
            out += R"(,"has_compute_equation":)";
            flag(defaults.has_compute_equation);
            out += R"(,"submodel_path":)";
            optional_text(entry.placement ? std::optional(entry.placement->submodel_path) : std::nullopt);
            out += R"(,"local_name":)";
            optional_text(entry.placement ? std::optional(entry.placement->local_name) : std::nullopt);
            out += '}';
        }
        out += ']';
    }

    // The leading comma needs no test, since the eight lists always stand before it.
    out += R"(,"submodels":[)";
    bool first = true;
    for (const model::SubmodelInstance& instance : model.submodel_instances) {
        out += first ? R"({"name":)" : R"(,{"name":)";
        first = false;
        text(instance.name);
        out += R"(,"template_name":)";
        text(instance.template_name);
        out += R"(,"description":)";
        text(instance.description);
        out += R"(,"template_description":)";
        text(instance.template_description);
        out += R"(,"path":)";
        text(instance.path);
        out += R"(,"index":)";
        if (instance.index) {
            // A 64-bit whole number takes at most 20 characters, sign included, so 24 are enough.
            std::array<char, 24> digits{};
            const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), *instance.index);
            // to_chars adds no ending zero, so the length comes from the end pointer: 17 appends
            // two characters.
            out.append(digits.data(), written.ptr);
        } else {
            out += "null";
        }
        out += R"(,"components":[)";
        bool first_component = true;
        for (const model::SubmodelComponent& component : instance.components) {
            out += first_component ? R"({"local_name":)" : R"(,{"local_name":)";
            first_component = false;
            text(component.local_name);
            out += R"(,"qualified_name":)";
            text(component.qualified_name);
            out += R"(,"component_type":)";
            text(component.component_type);
            out += '}';
        }
        // Closes the components array and then the instance, also when the instance has no
        // components.
        out += "]}";
    }
    out += "]}";
    return out;
}

// The order of these fields is the order of the keys in the text. The direct writer repeats the
// same twelve keys as literals, from "name" to "local_name".
const record::Record<ModelVariableInfo>& json_format(std::type_identity<ModelVariableInfo>) {
    using record::field;
    using V = ModelVariableInfo;
    static const record::Record<V> record{"ModelVariableInfo",
                                          {
                                              field("name", &V::name),
                                              field("var_type", &V::var_type),
                                              field("category", &V::category),
                                              field("color", &V::color),
                                              field("line", &V::line),
                                              field("unit", &V::unit),
                                              field("default_value", &V::default_value),
                                              field("description", &V::description),
                                              field("has_initial_equation", &V::has_initial_equation),
                                              field("has_compute_equation", &V::has_compute_equation),
                                              field("submodel_path", &V::submodel_path),
                                              field("local_name", &V::local_name),
                                          }};
    return record;
}

// These three keys are repeated in the innermost loop of model_variables_json.
const record::Record<TemplateComponentInfo>& json_format(std::type_identity<TemplateComponentInfo>) {
    using record::field;
    using C = TemplateComponentInfo;
    static const record::Record<C> record{"TemplateComponentInfo",
                                          {
                                              field("local_name", &C::local_name),
                                              field("qualified_name", &C::qualified_name),
                                              field("component_type", &C::component_type),
                                          }};
    return record;
}

// The components come last, as in the direct writer, which nests their array at the end of each
// submodel object.
const record::Record<ModelTemplateInfo>& json_format(std::type_identity<ModelTemplateInfo>) {
    using record::field;
    using T = ModelTemplateInfo;
    static const record::Record<T> record{"ModelTemplateInfo",
                                          {
                                              field("name", &T::name),
                                              field("template_name", &T::template_name),
                                              field("description", &T::description),
                                              field("template_description", &T::template_description),
                                              field("path", &T::path),
                                              field("index", &T::index).u64(),
                                              field("components", &T::components),
                                          }};
    return record;
}

// The first eight names are repeated in kLists and the ninth is written by hand after them, so a
// new category needs an entry here, one in kLists and a kind row that feeds it.
const record::Record<ModelVariables>& json_format(std::type_identity<ModelVariables>) {
    using record::field;
    using M = ModelVariables;
    static const record::Record<M> record{"ModelVariables",
                                          {
                                              field("independent", &M::independent),
                                              field("parameters", &M::parameters),
                                              field("input", &M::input),
                                              field("algebraic", &M::algebraic),
                                              field("derived", &M::derived),
                                              field("implicit", &M::implicit),
                                              field("geometry", &M::geometry),
                                              field("light", &M::light),
                                              field("submodels", &M::submodels),
                                          }};
    return record;
}

}  // namespace arborix::modelling
