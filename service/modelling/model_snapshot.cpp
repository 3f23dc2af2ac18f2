/*
 * Reads the current numbers of a model and turns them into a snapshot, as a record, a JSON value
 * or JSON text, and describes single components for the debug dump. In each form the component
 * readings are taken in model order and sorted by the bytes of their names, and measures of the
 * attached scene replace component values of the same name. The text form avoids sorting on every
 * call: it keeps a SnapshotOrder between calls, checks it against the model's names and rebuilds
 * it when they differ. That order also lends its scratch vectors, so one order must not serve two
 * calls at the same time.
 */
#include "service/modelling/model_snapshot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/component/light_component.hpp"
#include "core/model_scene/geometry.hpp"
#include "core/model_scene/geometry_property.hpp"
#include "core/utils/interpolation.hpp"
#include "core/utils/number_text.hpp"
#include "service/record/json_writer.hpp"
#include "service/record/record.hpp"

namespace arborix::modelling {

namespace {

using model_scene::GeometryProperty;

// The dimension properties a snapshot reads, in the order it reads them;
// each object contributes those its shape has.
constexpr std::array kSnapshotDimensions{
    GeometryProperty::Length,    GeometryProperty::Width,     GeometryProperty::Height,
    GeometryProperty::Diameter,  GeometryProperty::Diameter1, GeometryProperty::Diameter2,
    GeometryProperty::Thickness,
};

// Joins path, ".geom." and the property's text, so the path "tank" gives keys that start with
// "tank.geom.". The reserved 6 is the length of the middle part and the 9 is room for the
// property's text; a longer one would only cost a reallocation.
std::string geometry_key(std::string_view path, GeometryProperty property) {
    std::string key;
    key.reserve(path.size() + 6 + 9);
    key.append(path).append(".geom.").append(model_scene::geometry_property_text(property));
    return key;
}

// A map from entries whose names are unique: one sort, then appends at the
// end (constant time each), instead of a tree search per name.
std::map<std::string, double> sorted_map(std::vector<std::pair<std::string_view, double>> entries) {
    // string_view compares bytes just as the map's own string order does. The two must agree, or
    // the end hint below would be wrong and each insertion would search the tree again.
    std::sort(entries.begin(), entries.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    std::map<std::string, double> out;
    // The map makes its own copy of each name, so the result no longer depends on the model the
    // views point into.
    for (const auto& [name, value] : entries) out.emplace_hint(out.end(), name, value);
    return out;
}

// Adds the dimensions of the active objects, then area and volume for each object the metrics
// report. Existing entries are overwritten, so the caller decides what geometry may replace by
// what it passes in: the record form passes the component values, the JSON forms an empty map.
void add_scene_geometry(const model_scene::ModelScene& scene, std::map<std::string, double>& values) {
    for (const auto& [path, object] : scene.nodes) {
        if (!object.active) continue;
        for (GeometryProperty property : kSnapshotDimensions) {
            if (!model_scene::shape_has_geometry_property(object.shape.kind, property)) continue;
            // A property that cannot be read is left out, without an entry and without an error
            // for the snapshot.
            auto value = model_scene::get_geometry_property(scene, path, property);
            if (value) values.insert_or_assign(geometry_key(path, property), *value);
        }
    }
    auto metrics = model_scene::compute_scene_geometry_metrics(scene);
    // When the metrics fail, only areas and volumes are missing; the dimensions inserted above
    // stay.
    if (!metrics) return;
    for (const model_scene::MeshMeasureReport& report : *metrics) {
        values.insert_or_assign(geometry_key(report.object_path, GeometryProperty::Area), report.area);
        values.insert_or_assign(geometry_key(report.object_path, GeometryProperty::Volume), report.volume);
    }
}

}  // namespace

const record::Record<ModelSnapshot>& json_format(std::type_identity<ModelSnapshot>) {
    using record::field;
    using S = ModelSnapshot;
    // A local static is built on the first call, once even when several threads arrive together,
    // so the returned reference stays valid for later callers.
    static const record::Record<S> record{"ModelSnapshot",
                                          {
                                              field("time", &S::time),
                                              field("values", &S::values),
                                              field("derivatives", &S::derivatives),
                                              field("residuals", &S::residuals),
                                          }};
    return record;
}

const record::Record<ComponentDebugInfo>& json_format(std::type_identity<ComponentDebugInfo>) {
    using record::field;
    using D = ComponentDebugInfo;
    // The key texts are spelled separately from the members, so renaming a member leaves the JSON
    // unchanged, while changing a text here changes what readers of the dump receive.
    static const record::Record<D> record{"ComponentDebugInfo",
                                          {
                                              field("index", &D::index),
                                              field("name", &D::name),
                                              field("componentType", &D::component_type),
                                              field("unit", &D::unit),
                                              field("description", &D::description),
                                              field("value", &D::value),
                                              field("valuesCount", &D::values_count),
                                              field("modelName", &D::model_name),
                                              field("interpolationMethod", &D::interpolation_method),
                                              field("initialValue", &D::initial_value),
                                              field("derivative", &D::derivative),
                                              field("hasInitialEquation", &D::has_initial_equation),
                                              field("independentValuesCount", &D::independent_values_count),
                                              field("dependentValuesCount", &D::dependent_values_count),
                                          }};
    return record;
}

namespace {

// Every component's value, and the derivatives and residuals of those that
// have one, in model order (views of the model's names).
struct Readings {
    std::vector<std::pair<std::string_view, double>> values;
    std::vector<std::pair<std::string_view, double>> derivatives;
    std::vector<std::pair<std::string_view, double>> residuals;
};

// A component adds one entry to values and at most one more, to derivatives or to residuals. The
// names are views, so the model has to stay alive and unchanged until the readings have been used.
Readings read_components(const model::Model& model) {
    const model::ComponentList components = model.components();
    Readings readings;
    readings.values.reserve(components.size());
    for (const auto& component : components) {
        readings.values.emplace_back(component->name(), component->value());
        if (const auto* derived = model::component_cast<model::DerivedVariable>(component.get()))
            readings.derivatives.emplace_back(derived->name(), derived->derivative);
        else if (const auto* implicit = model::component_cast<model::ImplicitVariable>(component.get()))
            readings.residuals.emplace_back(implicit->name(), implicit->residual);
    }
    return readings;
}

// JSON has no notation for NaN or infinity, so these become null; 1.5 stays 1.5.
record::Json number_value(double value) {
    return std::isfinite(value) ? record::Json(value) : record::Json(nullptr);
}

// A JSON object from entries whose names are unique, as sorted_map does.
record::Json sorted_object(std::vector<std::pair<std::string_view, double>> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    record::Json out = record::Json::object();
    // Works on the object's underlying map, where entries arriving in sorted order can be appended
    // with a hint at the end.
    auto& members = out.get_ref<record::Json::object_t&>();
    for (const auto& [name, value] : entries) members.emplace_hint(members.end(), name, number_value(value));
    return out;
}

}  // namespace

ModelSnapshot build_model_snapshot(const model::Model& model) {
    ModelSnapshot snapshot;
    // Without a time axis the snapshot's time keeps its default.
    if (const model::IndependentVariable* axis = model.time_axis()) snapshot.time = axis->value();

    Readings readings = read_components(model);
    snapshot.values = sorted_map(std::move(readings.values));
    snapshot.derivatives = sorted_map(std::move(readings.derivatives));
    snapshot.residuals = sorted_map(std::move(readings.residuals));

    // Has to follow the component values: sorted_map builds a fresh map, and geometry then
    // overwrites entries of the same name.
    if (model.scene) add_scene_geometry(*model.scene, snapshot.values);
    return snapshot;
}

record::Json snapshot_json_value(const model::Model& model) {
    Readings readings = read_components(model);
    record::Json values = sorted_object(std::move(readings.values));
    if (model.scene) {
        // Collected as plain doubles first, because add_scene_geometry fills a map of doubles; the
        // loop below then applies the null rule for non-finite numbers.
        std::map<std::string, double> geometry;
        add_scene_geometry(*model.scene, geometry);
        auto& members = values.get_ref<record::Json::object_t&>();
        for (const auto& [key, value] : geometry) members.insert_or_assign(key, number_value(value));
    }
    record::Json snapshot = record::Json::object();
    const model::IndependentVariable* axis = model.time_axis();
    snapshot["time"] = axis != nullptr ? number_value(axis->value()) : record::Json(nullptr);
    snapshot["values"] = std::move(values);
    snapshot["derivatives"] = sorted_object(std::move(readings.derivatives));
    snapshot["residuals"] = sorted_object(std::move(readings.residuals));
    return snapshot;
}

// The names lie end to end in model order, and name_ends_ holds the offset just past each one. For
// the names x, ab, y the block is "xaby" with ends 1, 3, 4, so index 1 covers offsets 1 to 3,
// "ab". The index must be below the number of held names, as nothing checks it here.
bool SnapshotOrder::holds(std::size_t index, std::string_view name) const noexcept {
    const std::size_t begin = index == 0 ? 0 : name_ends_[index - 1];
    return std::string_view(names_).substr(begin, name_ends_[index] - begin) == name;
}

// Here k is a place in byte order, which order_ turns into a model index. With x, ab, y the order
// is 1, 0, 2, so name(0) looks up model index 1 and gives "ab".
std::string_view SnapshotOrder::name(std::size_t k) const noexcept {
    const std::size_t at = order_[k];
    const std::size_t begin = at == 0 ? 0 : name_ends_[at - 1];
    return std::string_view(names_).substr(begin, name_ends_[at] - begin);
}

// Keys are stored in byte order already, so no step through order_ is needed. Each one is the
// quoted, escaped name with its colon: for ab, x, y the ends are 5, 9, 13.
std::string_view SnapshotOrder::key(std::size_t k) const noexcept {
    const std::size_t begin = k == 0 ? 0 : key_ends_[k - 1];
    return std::string_view(keys_).substr(begin, key_ends_[k] - begin);
}

void SnapshotOrder::rebuild(model::ComponentList components) {
    // Built aside and swapped in, so that a failure midway leaves the old order whole.
    SnapshotOrder built;
    // Carries the scratch vectors over to the new order. snapshot_json has filled its readings
    // before it calls rebuild and uses them afterwards through a reference into room, so without
    // this line they would be gone after the final assignment.
    built.room = std::move(room);
    std::size_t bytes = 0;
    for (const auto& component : components) bytes += component->name().size();
    built.names_.reserve(bytes);
    built.name_ends_.reserve(components.size());
    for (const auto& component : components) {
        built.names_ += component->name();
        built.name_ends_.push_back(built.names_.size());
    }
    // Views into the one block of names: the sort reads memory that lies together.
    std::vector<std::pair<std::string_view, std::size_t>> entries;
    // The views are taken only now that the block of names is complete, since a later append could
    // move the block and leave them dangling.
    entries.reserve(components.size());
    // The step sets begin to the end of the current name before at advances. Ends 1, 3, 4 thus
    // give the ranges 0 to 1, 1 to 3 and 3 to 4, each paired with its model index.
    for (std::size_t at = 0, begin = 0; at < built.name_ends_.size(); begin = built.name_ends_[at++])
        entries.emplace_back(std::string_view(built.names_).substr(begin, built.name_ends_[at] - begin), at);
    // The byte order must match that of std::map with string keys, because snapshot_json merges
    // these names with a sorted map of geometry keys.
    std::sort(entries.begin(), entries.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    built.order_.resize(entries.size());
    // Two quotes and a colon per name; escaped characters need more, which at worst costs a
    // reallocation.
    built.keys_.reserve(bytes + 3 * entries.size());
    built.key_ends_.reserve(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        built.order_[k] = entries[k].second;
        record::append_json_string(built.keys_, entries[k].first);
        built.keys_ += ':';
        built.key_ends_.push_back(built.keys_.size());
    }
    *this = std::move(built);
}

// Writes the snapshot straight into one string. While the model's names stay the same no component
// is sorted and no component name is escaped again; only numbers are formatted and geometry keys
// merged in.
std::string snapshot_json(const model::Model& model, SnapshotOrder& order) {
    const model::ComponentList components = model.components();
    const std::size_t count = components.size();

    // One pass in model order: every value, the derivative or residual of
    // those that have one, and whether the held names are still the model's.
    using Extra = SnapshotOrder::Extra;
    std::vector<SnapshotOrder::Reading>& readings = order.room.readings;
    // Elements left from the last call keep their old contents, so the loop sets value and kind
    // for each one. An old extra may remain where the kind is None, but it is not read, as only
    // places noted as derivative or residual are looked up later.
    readings.resize(count);
    // The sizes must agree before holds is called, since it indexes its offsets without a check.
    bool names_kept = order.size() == count;
    for (std::size_t at = 0; at < count; ++at) {
        const model::Component* component = components[at].get();
        SnapshotOrder::Reading& reading = readings[at];
        reading.value = component->value();
        reading.extra_kind = Extra::None;
        if (const auto* derived = model::component_cast<model::DerivedVariable>(component)) {
            reading.extra = derived->derivative;
            reading.extra_kind = Extra::Derivative;
        } else if (const auto* implicit = model::component_cast<model::ImplicitVariable>(component)) {
            reading.extra = implicit->residual;
            reading.extra_kind = Extra::Residual;
        }
        // Names are compared position by position, so the same names in another model order also
        // force a rebuild; the kept order refers to model indexes and would otherwise pair names
        // with the wrong values. After the first mismatch the comparisons stop, but the loop goes
        // on because the readings are still needed.
        if (names_kept && !order.holds(at, component->name())) names_kept = false;
    }
    if (!names_kept) order.rebuild(components);

    // The scene's entries replace components of the same name, as in the record.
    std::map<std::string, double> geometry;
    if (model.scene) add_scene_geometry(*model.scene, geometry);

    std::string out;
    // Only an estimate to spare regrowth; a longer text still fits, at the price of a
    // reallocation.
    out.reserve(64 + order.key_bytes() + 26 * count + 48 * geometry.size());
    bool first = true;
    // Expects a key that is already quoted and ends with its colon. The flag first is shared with
    // geometry_member, so commas come out right when the two alternate within one object.
    const auto member = [&](std::string_view key, double value) {
        if (!first) out += ',';
        first = false;
        out += key;
        out += utils::format_json(value);
    };
    // Geometry names are not part of the kept order, so their keys are escaped here on each call.
    const auto geometry_member = [&](const std::pair<const std::string, double>& entry) {
        if (!first) out += ',';
        first = false;
        record::append_json_string(out, entry.first);
        out += ':';
        out += utils::format_json(entry.second);
    };

    out += R"({"time":)";
    const model::IndependentVariable* axis = model.time_axis();
    out += axis != nullptr ? utils::format_json(axis->value()) : std::string("null");
    out += R"(,"values":{)";
    // The byte-order places of the derived and implicit variables, noted on
    // the way, so that their two objects do not walk every component again.
    std::vector<std::size_t>& derived_places = order.room.derived_places;
    std::vector<std::size_t>& implicit_places = order.room.implicit_places;
    // The lists still hold the last call's places; clearing drops these but keeps the memory.
    derived_places.clear();
    implicit_places.clear();
    // Merges two sequences in byte order. With components a, b, d and geometry b, c, e the members
    // come out as a, b with the geometry's value, c, d, e.
    auto next = geometry.begin();
    for (std::size_t k = 0; k < count; ++k) {
        // The place is noted before the merge can skip the component's value, so a derived
        // variable whose value is replaced by geometry still appears among the derivatives.
        const SnapshotOrder::Reading& reading = readings[order.index(k)];
        if (reading.extra_kind == Extra::Derivative)
            derived_places.push_back(k);
        else if (reading.extra_kind == Extra::Residual)
            implicit_places.push_back(k);
        if (next != geometry.end()) {
            const std::string_view name = order.name(k);
            // Writes the geometry names that sort before this component, which keeps the whole
            // object in byte order.
            for (; next != geometry.end() && std::string_view(next->first) < name; ++next) geometry_member(*next);
            if (next != geometry.end() && next->first == name) {
                // The names are equal, so the component's prepared key serves for the geometry
                // value, and the continue keeps the key from being written twice.
                member(order.key(k), next->second);
                ++next;
                continue;
            }
        }
        member(order.key(k), reading.value);
    }
    // Geometry that sorts after the last component, or all of it when the model has no components.
    for (; next != geometry.end(); ++next) geometry_member(*next);

    for (const auto& [places, key] : {std::pair{&derived_places, R"(},"derivatives":{)"},
                                      std::pair{&implicit_places, R"(},"residuals":{)"}}) {
        // Each of these texts closes the object before it and opens its own, which is why first is
        // reset next.
        out += key;
        first = true;
        for (const std::size_t k : *places) member(order.key(k), readings[order.index(k)].extra);
    }
    // Closes the residuals and the snapshot. A model without time axis, components and scene gives
    // {"time":null,"values":{},"derivatives":{},"residuals":{}}.
    out += "}}";
    return out;
}

// Fills the fields common to every component, then those of its kind; fields that do not apply
// keep their defaults. The index is taken from the caller unchecked. Series are reported by their
// length only, which keeps long tables out of the dump.
ComponentDebugInfo build_component_debug_info(std::size_t index, const model::Component& component) {
    ComponentDebugInfo info;
    info.index = index;
    info.name = component.name();
    info.component_type = variable_kind_name(component);
    info.unit = component.unit().to_string();
    info.description = std::string(component.description());
    info.value = component.value();
    info.values_count = component.values().size();
    info.model_name = component.model_name();
    info.interpolation_method =
        std::string(utils::interpolation_method_name(component.interpolation_method()));
    // At most one branch runs. An initial equation is noted for derived variables and parameters,
    // the lengths of the two tables for input variables only.
    if (const auto* derived = model::component_cast<model::DerivedVariable>(&component)) {
        info.initial_value = derived->initial_value;
        info.derivative = derived->derivative;
        info.has_initial_equation = derived->has_initial_equation;
    } else if (const auto* parameter = model::component_cast<model::Parameter>(&component)) {
        info.has_initial_equation = parameter->has_initial_equation;
    } else if (const auto* input = model::component_cast<model::InputVariable>(&component)) {
        info.independent_values_count = input->independent_values.size();
        info.dependent_values_count = input->dependent_values.size();
    }
    return info;
}

}  // namespace arborix::modelling
