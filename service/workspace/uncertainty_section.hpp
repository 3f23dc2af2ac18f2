// The uncertainty section of a workspace ("uncertainty"): how many simulations
// the analysis runs, the source components whose values it samples (the
// source record of the sensitivity section under its own name) and the target
// components whose values it collects and summarises.
// Every float of the section's records reads null as NaN: the pages compose the
// section from their own state, where a number may be NaN (saved as null), and
// a saved section must reopen as it was.
//
// Plain value records, declared on the record engine (service/record): read in
// the object or positional form on the document path
// (uncertainty_workspace_from_json, read_json<T>(Json&&)) and the argument
// path (read_json<T>(const Json&), read_argument<T>), written compactly in
// declared key order, every key always written. Whether the values make a
// runnable analysis (at least one simulation, names that exist) is the
// analysis's validation, not reading. No shared state; linear cost; runs on
// the caller's thread. Failures are the record engine's message texts; writing
// cannot fail.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "service/record/record_fwd.hpp"
#include "service/workspace/sensitivity_section.hpp"

namespace arborix::workspace {

struct UncertaintySourceKind {
    static constexpr std::string_view record_name = "UncertaintySourceComponent";
};
using UncertaintySourceComponent = SourceComponent<UncertaintySourceKind>;

// A model component whose values the analysis collects: the keys of a
// sensitivity target without its local analysis settings.
struct UncertaintyTargetComponent {
    std::string variable_name;
    bool enabled = true;
    std::string interval_type = fixed_value_interval;
    double interval = 1.0;
    std::string input_id;
    std::optional<std::uint64_t> column_index;
    friend bool operator==(const UncertaintyTargetComponent&, const UncertaintyTargetComponent&) = default;
};

// The section; every key is defaulted, so {} and [] read as a
// default-constructed value (1000 simulations, no sources, no targets).
struct UncertaintyWorkspace {
    std::uint64_t simulation_number = 1000;
    std::vector<UncertaintySourceComponent> source_components;
    std::vector<UncertaintyTargetComponent> target_components;
    friend bool operator==(const UncertaintyWorkspace&, const UncertaintyWorkspace&) = default;
};

const record::Record<UncertaintyTargetComponent>& json_format(std::type_identity<UncertaintyTargetComponent>);
const record::Record<UncertaintyWorkspace>& json_format(std::type_identity<UncertaintyWorkspace>);

// The section read on the document path: the value is taken over.
std::expected<UncertaintyWorkspace, std::string> uncertainty_workspace_from_json(record::Json value);
// The section as compact JSON text (the answer of the section's get command).
std::string serialize_uncertainty_workspace(const UncertaintyWorkspace& workspace);

}  // namespace arborix::workspace
