// 3D object inputs: an OBJ file read, measured and turned into a canonical
// frame whose first axis runs from a base point to a tip point, with the
// reference dimensions (length, width, height/thickness) of the custom scene
// objects that use it; and the answers built from what was loaded.
//
// These functions hold no lock and keep no state of their own. A window's Data
// I/O state is changed as a transaction: copy it out under the lock, call
// load_object_input on the copy's parts (reading and aligning happen here,
// with no lock held), and write the copy back when the outcome says so.
//
// Ownership: LoadedObjectGeometry is a plain value; copies share only the
// memo of its topology analysis, which is immutable once computed.
// Threads: any thread; the shared memo is guarded by its own mutex, so copies
// of one geometry may be used on several threads at once.
// Cost: a load is linear in the file (parse_obj_mesh) plus one pass over the
// triangles to find base and tip; the topology analysis runs at most once per
// loaded geometry, on the first get_object_geometry that needs it.
// Failure: error texts (obj_constants.hpp and the texts of the neighbouring
// modules they pass on); nothing throws.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/model_scene/light_topology.hpp"
#include "core/model_scene/scene.hpp"
#include "core/utils/copy_on_write.hpp"
#include "service/data_io/obj_mesh.hpp"
#include "service/record/record_fwd.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::data_io {

// The topology of one canonical mesh, analysed on first use and then kept.
class TopologyMemo;

// The stored geometry of one loaded 3D object input. The loader writes it
// whole; code that changes `canonical_mesh` afterwards must give the value a
// fresh memo (forget_topology), or it would answer the old mesh's topology.
struct LoadedObjectGeometry {
    // The OBJ file's vertices as read and its triangles, three indices each.
    std::vector<Point3> source_vertices;
    std::vector<std::uint32_t> source_indices;
    // The same triangles with every vertex in the canonical frame; reference
    // dimensions [length, width, height].
    model_scene::CustomShapeMesh canonical_mesh;
    // The base and tip points used, in source coordinates.
    Point3 effective_base_point{};
    Point3 effective_tip_point{};
    // Unit vectors u (length, base to tip), v (width), w = u x v (height), in
    // source coordinates.
    std::array<Point3, 3> canonical_axes{};

    std::shared_ptr<TopologyMemo> topology_memo;

    // Replaces the memo with an empty one of its own.
    void forget_topology();

    // Compares the geometry; the memo is not part of the value.
    bool operator==(const LoadedObjectGeometry& other) const;
};

// Input id -> geometry of every 3D object input whose last load succeeded, and
// input id -> error text of every one whose last load failed.
// A window's copy of its state shares each geometry with the stored state
// instead of copying its meshes.
using LoadedObjects = std::map<std::string, utils::CopyOnWrite<LoadedObjectGeometry>, std::less<>>;
using ObjectErrors = std::map<std::string, std::string, std::less<>>;

// The answer about one loaded object input; written as JSON with the keys
// sourceVertices, indices, canonicalMesh, topologyReport, topologyError,
// effectiveBasePoint, effectiveTipPoint, canonicalAxes, error, in this order
// (absent values and non-finite numbers as null).
struct ObjectGeometryPayload {
    std::vector<Point3> source_vertices;
    std::vector<std::uint32_t> indices;
    model_scene::CustomShapeMesh canonical_mesh;
    std::optional<model_scene::MeshTopologyReport> topology_report;
    std::optional<std::string> topology_error;
    Point3 effective_base_point{};
    Point3 effective_tip_point{};
    std::array<Point3, 3> canonical_axes{};
    std::optional<std::string> error;
    bool operator==(const ObjectGeometryPayload&) const = default;
};
const record::Record<ObjectGeometryPayload>& json_format(std::type_identity<ObjectGeometryPayload>);

// A base point and a tip point, in source coordinates.
struct AlignmentPoints {
    Point3 base{};
    Point3 tip{};
    bool operator==(const AlignmentPoints&) const = default;
};

// The given points when both are present, all six coordinates are finite and
// their squared distance is above 1e-18.
std::optional<AlignmentPoints> usable_alignment_points(
    const std::optional<workspace::ObjectInputSettings>& settings);

// Clears base and tip of the input's object settings when at least one is
// given but the pair is not usable; answers whether the input changed.
bool clear_unusable_alignment_points(workspace::InputConfig& input);

// Measures and aligns a source mesh: base and tip from the given points, or
// found on the mesh (the triangle-edge midpoints nearest to the centres of the
// two box faces across its longest extent); then the canonical frame, the
// canonical vertices, the reference dimensions and the custom-mesh checks.
// All arithmetic is in 32-bit floats.
std::expected<LoadedObjectGeometry, std::string> align_source_mesh(
    SourceMesh mesh, const std::optional<AlignmentPoints>& given);

// The geometry of an object input from its file and its usable points ("No OBJ
// file selected" without a file path). Changes nothing; the file is read.
std::expected<LoadedObjectGeometry, std::string> load_object_geometry(const workspace::InputConfig& input);

// What a load did to the window state it was given.
struct ObjectInputLoad {
    // The state copy was changed and is to be written back.
    bool write_back = false;
    // The load's failure, if any.
    std::optional<std::string> error;
    bool operator==(const ObjectInputLoad&) const = default;
};

// Loads the first input with the id into the parts of a window state copy:
// unknown ids ("Input not found: {}") and text inputs ("Input '{}' is not a 3D
// object") change nothing; otherwise unusable given points are cleared, the
// id's old entries are removed, and either the new geometry goes into
// `loaded_objects` or the error text into `object_errors`.
ObjectInputLoad load_object_input(std::vector<workspace::InputConfig>& inputs, LoadedObjects& loaded_objects,
                                  ObjectErrors& object_errors, std::string_view input_id);

// Loads every object input that has a file path, in list order, each through
// `load_one` (the caller's transaction around load_object_input, answering its
// error text); answers (input id, error text) for each failure, in order.
std::vector<std::pair<std::string, std::string>> load_object_inputs(
    std::span<const workspace::InputConfig> inputs,
    const std::function<std::optional<std::string>(const std::string&)>& load_one);

// Input id -> canonical mesh of every loaded object.
model_scene::ObjectInputGeometries object_geometries(const LoadedObjects& loaded_objects);

// The payload of a loaded input, with the topology of its canonical mesh
// (analysed under the input id, once per loaded geometry); the stored error
// text of an input whose last load failed; otherwise "3D object has not been
// loaded".
std::expected<ObjectGeometryPayload, std::string> get_object_geometry(const LoadedObjects& loaded_objects,
                                                                      const ObjectErrors& object_errors,
                                                                      std::string_view input_id);

}  // namespace arborix::data_io
