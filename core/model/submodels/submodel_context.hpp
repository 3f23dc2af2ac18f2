// The state that submodel expansion carries through its recursion: the
// topology assignments of deferred slots, the scope of the body being
// expanded, the context shared by the whole expansion, and the limits that
// keep a model text from asking for unbounded work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/model/component/limits.hpp"
#include "core/model/submodel_instance.hpp"
#include "core/model/submodels/submodel_templates.hpp"
#include "core/model/text/model_text_lines.hpp"

namespace arborix::model {

// One topology statement, model(root.branches[3], Branch): the elements of the
// deferred slot at `path`.
struct TopologyAssignment {
    // The dotted instance path before the count bracket, as written.
    std::string path;
    // The template the slot must use, when the statement names one.
    std::optional<std::string> template_name;
    // The template arguments the slot must use.
    std::vector<std::string> arguments;
    // The source line of the statement.
    std::size_t line = 0;
    // At least 1.
    std::uint64_t count = 0;

    bool operator==(const TopologyAssignment&) const = default;
};

// Slot path -> assignment.
using TopologyMap = std::map<std::string, TopologyAssignment, std::less<>>;
// Name -> element count of arrays, deferred slots and an instance's indexed families.
using InstanceCounts = std::map<std::string, std::uint64_t, std::less<>>;
using NameSet = std::set<std::string, std::less<>>;

// The body being expanded: the top level, an instance element, or a loop element.
struct SubmodelScope {
    // The qualified path of the instance ("shoot", "shoot.leaf[2]"); none at the top level.
    std::optional<std::string> prefix;
    // Arrays and deferred slots declared in the body (under their name and,
    // with a prefix, under prefix.name), and the instance's indexed families
    // (under their qualified names).
    InstanceCounts counts;
    // Plain instances declared in the body.
    NameSet singles;

    bool operator==(const SubmodelScope&) const = default;
};

// A component of an instance element: its qualified name and declaration keyword.
struct InstanceComponent {
    std::string qualified_name;
    std::string keyword;

    bool operator==(const InstanceComponent&) const = default;
};

// What a part of a model text will create: instance elements of submodels
// and elements of indexed families, each counted to one past its limit at
// most (`max_submodel_elements`, `max_model_family_elements`).
struct ElementTally {
    std::uint64_t instances = 0;
    std::uint64_t family_elements = 0;

    bool operator==(const ElementTally&) const = default;
};

// How the counts read a family declaration: `Bound` from its name and size
// alone (cheap; a family that the build then refuses, its declaration not
// parsing or its name taken by a plain declaration before it, counts too, so
// the count is an upper bound), `Exact` only when the declaration parser
// accepts the whole line (its pattern, unit and value) and no plain
// declaration before it took the name.
enum class FamilyCount : bool { Bound, Exact };

// Shared by every body of one expansion.
struct ExpansionContext {
    SubmodelTemplates templates;
    // Components declared at the top level (index suffix removed) ...
    NameSet global_names;
    // ... and those of them that templates may read anywhere (param, const, indepvar).
    NameSet global_readable_names;
    // One record per element, nested elements before the element that holds them.
    std::vector<SubmodelInstance> instances;
    // In element order; an element's components before those of the elements it holds.
    std::vector<InstanceComponent> instance_components;
    // Qualified path -> count of arrays and deferred slots declared inside instances.
    InstanceCounts global_counts;
    TopologyMap topology;
    // Slot paths whose topology assignment was looked up.
    NameSet used_topology_paths;
    LineErrors errors;

    // What the body of one element creates through its families, plain
    // instances and arrays, by (template, argument values, nesting depth of
    // the body, family count); see `count_elements_within` (element_count.hpp).
    std::map<std::tuple<std::string, std::vector<std::string>, std::size_t, FamilyCount>, ElementTally>
        elements_within;

    // Work done so far, against the limits above.
    std::uint64_t elements = 0;
    std::uint64_t text_bytes = 0;
    // Bodies being expanded right now (the top level is 1).
    std::size_t depth = 0;
};

// The messages of the limits.
std::string submodel_nesting_message();
std::string submodel_elements_message();
std::string submodel_text_message();

// Adds `bytes` of generated text to the context; false (nothing added) when
// that would pass the limit.
bool reserve_submodel_text(ExpansionContext& context, std::uint64_t bytes);

}  // namespace arborix::model
