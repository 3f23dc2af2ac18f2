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
//
// The snapshot command's answer is written straight from the model
// (snapshot_json) instead of through the record: a large model's answer then
// makes no string or tree node per name, and the names' byte order is kept
// from one answer to the next (SnapshotOrder), so a model whose names did not
// change costs one pass over its components, not a sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/model/component/component.hpp"
#include "core/model/model.hpp"
#include "service/modelling/model_variables.hpp"  // variable_kind_name
#include "service/record/record_fwd.hpp"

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

// The same snapshot as the JSON value that event payloads carry (what
// to_json_value gives for build_model_snapshot(model)), made straight from the
// model: no record, no text written and read back. Never fails.
record::Json snapshot_json_value(const model::Model& model);

// The components' names of one model in byte order, each with its JSON key
// text, kept between snapshot answers: a model's values change from one answer
// to the next, its names seldom do. Holds copies of the names, never pointers
// into the model; a model whose names differ from the held ones (another
// count, another name at any place) has its order made again.
// Threads: none of its own; the holder keeps one model's answers apart (the
// manager's `models` lock).
class SnapshotOrder {
  public:
    // The number of names held.
    std::size_t size() const noexcept { return order_.size(); }
    // Whether the name held at model place `index` is `name`.
    bool holds(std::size_t index, std::string_view name) const noexcept;
    // Takes the names of `components` (model order) and sorts them once.
    void rebuild(model::ComponentList components);
    // The model place of the k-th name in byte order.
    std::size_t index(std::size_t k) const noexcept { return order_[k]; }
    // The k-th name in byte order.
    std::string_view name(std::size_t k) const noexcept;
    // The k-th name as a JSON object key: the quoted, escaped name and ':'.
    std::string_view key(std::size_t k) const noexcept;
    // The length of all keys together.
    std::size_t key_bytes() const noexcept { return keys_.size(); }

    // The working room of one answer, kept from one answer to the next so
    // that a large model's answer does not allocate (and free) it anew each
    // time: what it reads of each component, in model order, and the
    // byte-order places of the derived and implicit variables.
    enum class Extra : unsigned char { None, Derivative, Residual };
    struct Reading {
        double value = 0.0;
        double extra = 0.0;  // the derivative or residual, as `extra_kind` says
        Extra extra_kind = Extra::None;
    };
    struct Room {
        std::vector<Reading> readings;
        std::vector<std::size_t> derived_places;
        std::vector<std::size_t> implicit_places;
    };
    Room room;

  private:
    std::string names_;                  // the names in model order, end to end
    std::vector<std::size_t> name_ends_;  // where each name ends in names_
    std::vector<std::size_t> order_;      // model places in byte order of names
    std::string keys_;                   // the keys in byte order, end to end
    std::vector<std::size_t> key_ends_;   // where each key ends in keys_
};

// The JSON text write_json gives for build_model_snapshot(model), byte for
// byte, written from the model in one pass over its components (plus a sort
// when `order` no longer holds the model's names). Never fails.
std::string snapshot_json(const model::Model& model, SnapshotOrder& order);

// The debug record of the component at `index` of its model. Never fails.
ComponentDebugInfo build_component_debug_info(std::size_t index, const model::Component& component);

}  // namespace arborix::modelling
