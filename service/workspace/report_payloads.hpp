// The JSON answers of the report commands: mesh topology of scene objects and
// 3D-object inputs, measured area and volume of scene objects, the canonical
// mesh of a 3D-object input, and the check of a unit text.
//
// Written with `record::write_json` (a list of reports as an array, in list
// order): compact, keys in the order below, every key present, 32-bit
// coordinates in the shortest text that reads back to the same 32-bit value,
// integral floats with ".0", non-finite floats as null. Writing cannot fail;
// it costs time linear in the size of the report. The reports come from
// core/model_scene; this module only gives them their JSON form.
//
//   MeshTopologyReport   {"objectPath","classification","vertexCount","triangleCount",
//                         "connectedComponentCount","components"}; "classification" is
//                         always "closedShell" (a mesh that is not closed has no report)
//   MeshComponentReport  {"componentIndex","vertexCount","triangleCount","enclosedVolume",
//                         "windingReversed"}
//   MeshMeasureReport    {"objectPath","area","volume"}
//   CustomShapeMesh      {"vertices","indices","referenceDimensions"}
//   UnitValidationResult {"is_valid","error"}; "error" null for a valid unit
//   LightSamplingReport  {"profile","requestedPrimarySamples","effectivePrimarySamples",
//                         "activeDirectionCount","directionQueryCount"}; counts as unsigned
//                         64-bit integers
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/light_result.hpp"
#include "core/model_scene/geometry.hpp"
#include "core/model_scene/light_topology.hpp"
#include "core/model_scene/scene.hpp"
#include "core/model_scene/topology.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::workspace {

// The only topology class a report can have.
inline constexpr std::string_view kClosedShellClassification = "closedShell";

// Whether a unit text parses, with the parser's message when it does not.
struct UnitValidationResult {
    bool is_valid = true;
    std::optional<std::string> error;

    bool operator==(const UnitValidationResult&) const = default;
};
const record::Record<UnitValidationResult>& json_format(std::type_identity<UnitValidationResult>);

// Parses the text as a unit; never fails (a bad unit is an answer).
UnitValidationResult validate_unit_text(std::string_view unit_text);

}  // namespace arborix::workspace

namespace arborix::record {

template <>
struct JsonFormat<model_scene::MeshComponentReport> {
    static const Record<model_scene::MeshComponentReport>& get();
};
template <>
struct JsonFormat<model_scene::MeshTopologyReport> {
    static const Record<model_scene::MeshTopologyReport>& get();
};
template <>
struct JsonFormat<model_scene::MeshMeasureReport> {
    static const Record<model_scene::MeshMeasureReport>& get();
};
template <>
struct JsonFormat<model_scene::CustomShapeMesh> {
    static const Record<model_scene::CustomShapeMesh>& get();
};
template <>
struct JsonFormat<engine::LightSamplingReport> {
    static const Record<engine::LightSamplingReport>& get();
};

}  // namespace arborix::record
