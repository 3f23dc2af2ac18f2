// The records that submodel expansion leaves in a model: one per instantiated
// element of a submodel template.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace arborix::model {

// One component an instance declares: its name inside the template, its
// qualified name in the model and its declaration keyword ("param", ...).
struct SubmodelComponent {
    std::string local_name;
    std::string qualified_name;
    std::string component_type;

    bool operator==(const SubmodelComponent&) const = default;
};

// A deferred slot (name[?]) of an instance's template, with the element count
// that a topology assignment gives its slot path (0 when none does).
struct DeferredSlot {
    std::string slot_name;
    std::string template_name;
    // The template arguments with the instance's parameters substituted.
    std::vector<std::string> template_arguments;
    std::string description;
    // The instance path, ".", the slot name.
    std::string slot_path;
    std::uint64_t assigned_count = 0;

    bool operator==(const DeferredSlot&) const = default;
};

struct SubmodelInstance {
    // The element index of an array or deferred-slot element; none for a plain instance.
    std::optional<std::uint64_t> index;
    // The declared name, without index or [?].
    std::string name;
    std::string template_name;
    std::string description;
    std::string template_description;
    // The instance path, e.g. "shoot.leaf[2]".
    std::string path;
    std::vector<SubmodelComponent> components;
    // Sorted by slot name in byte order.
    std::vector<DeferredSlot> slots;

    bool operator==(const SubmodelInstance&) const = default;
};

}  // namespace arborix::model
