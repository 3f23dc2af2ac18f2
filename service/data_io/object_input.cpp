/*
 * Turns an OBJ file into geometry in a canonical base-to-tip frame and answers payloads from what
 * was loaded. A load runs from load_object_input through load_object_geometry, which parses the
 * file and screens the given points, to align_source_mesh, which settles base and tip, builds the
 * axes, measures the mesh and has it checked. The outcome goes into one of two maps under the
 * input id, geometry or error text, and get_object_geometry looks in them in that order. Topology
 * is not part of the load: an empty memo is attached, which the first payload request fills.
 */
#include "service/data_io/object_input.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>

#include "core/model_scene/object_mesh.hpp"
#include "core/model_scene/topology.hpp"
#include "service/data_io/obj_constants.hpp"
#include "service/data_io/vector3f.hpp"
#include "service/data_io/window_items.hpp"
#include "service/record/record.hpp"
#include "service/workspace/report_payloads.hpp"

namespace arborix::data_io {

class TopologyMemo {
  public:
    using Report = std::expected<model_scene::MeshTopologyReport, std::string>;

    // The report of the mesh under the object path, analysed on the first call
    // (callers for the same path wait for it) and answered from memory after.
    Report report(std::string_view object_path, const model_scene::CustomShapeMesh& mesh) {
        // Held during the analysis as well, so a second caller finds the finished report instead
        // of starting its own. One mutex covers the whole memo, so callers for another path wait
        // too.
        std::lock_guard lock(mutex_);
        // Only the last path is kept: asking for a, b and a again analyses three times. The mesh
        // itself is not compared, and a failed analysis is kept like a good one.
        if (!kept_ || kept_->first != object_path)
            kept_.emplace(std::string(object_path), analyse(object_path, mesh));
        // The copy is made before the lock is released, so no reference to kept_ leaves the mutex.
        return kept_->second;
    }

    // Touches no memo state, which lets get_object_geometry call it for a geometry that has no
    // memo.
    static Report analyse(std::string_view object_path, const model_scene::CustomShapeMesh& mesh) {
        auto topology = model_scene::analyze_mesh_topology(object_path, mesh.vertices, mesh.indices);
        if (!topology) return std::unexpected(std::move(topology.error()));
        return model_scene::MeshTopologyReport{std::move(topology->object_path),
                                               std::move(topology->components), topology->vertex_count,
                                               topology->triangle_count, topology->connected_component_count};
    }

  private:
    std::mutex mutex_;
    std::optional<std::pair<std::string, Report>> kept_;
};

// A new memo rather than an emptied one: copies that share the old memo still hold the old mesh
// and keep its report.
void LoadedObjectGeometry::forget_topology() { topology_memo = std::make_shared<TopologyMemo>(); }

bool LoadedObjectGeometry::operator==(const LoadedObjectGeometry& other) const {
    return source_vertices == other.source_vertices && source_indices == other.source_indices &&
           canonical_mesh == other.canonical_mesh && effective_base_point == other.effective_base_point &&
           effective_tip_point == other.effective_tip_point && canonical_axes == other.canonical_axes;
}

const record::Record<ObjectGeometryPayload>& json_format(std::type_identity<ObjectGeometryPayload>) {
    using record::field;
    using P = ObjectGeometryPayload;
    // Built once, on the first call, and kept for the rest of the program, so the returned
    // reference stays valid.
    static const record::Record<P> record{"ObjectGeometryPayload",
                                          {
                                              field("sourceVertices", &P::source_vertices),
                                              field("indices", &P::indices),
                                              field("canonicalMesh", &P::canonical_mesh),
                                              field("topologyReport", &P::topology_report),
                                              field("topologyError", &P::topology_error),
                                              field("effectiveBasePoint", &P::effective_base_point),
                                              field("effectiveTipPoint", &P::effective_tip_point),
                                              field("canonicalAxes", &P::canonical_axes),
                                              field("error", &P::error),
                                          }};
    return record;
}

namespace {

using vec3f::add;
using vec3f::cross;
using vec3f::divide;
using vec3f::dot;
using vec3f::length;
using vec3f::scale;
using vec3f::sub;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

Point3 unit_axis(std::size_t k) {
    Point3 e{0.0f, 0.0f, 0.0f};
    e[k] = 1.0f;
    return e;
}

bool all_finite(const Point3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// A length that can serve as an axis: finite and longer than the minimum.
bool usable_length(float value) { return std::isfinite(value) && value > obj::kMinAlignmentLength; }

// The axis of the largest extent: z when it is at least both others, then y
// when it is at least x.
std::size_t longest_axis(const Point3& d) {
    // Ties go to the later axis: {4, 4, 4} answers 2, {5, 5, 1} answers 1 and {5, 2, 1} answers 0.
    if (d[2] >= std::max(d[0], d[1])) return 2;
    if (d[1] >= d[0]) return 1;
    return 0;
}

// Of the two axes other than `a`, the one of larger extent; a tie goes to the
// later axis.
std::size_t width_axis(std::size_t a, const Point3& d) {
    // For a = 0 and d = {9, 2, 2} the tie between y and z answers 2; for a = 2 and d = {3, 3, 9}
    // it answers 1.
    switch (a) {
        case 0:
            return d[2] >= d[1] ? 2 : 1;
        case 1:
            return d[2] >= d[0] ? 2 : 0;
        default:
            return d[1] >= d[0] ? 1 : 0;
    }
}

// The triangle-edge midpoints nearest to two targets, visiting the triangles
// in index order and their edges (i0, i1), (i1, i2), (i0, i2); only a strictly
// nearer midpoint replaces the best so far. Without triangles the targets
// themselves are answered.
std::pair<Point3, Point3> nearest_edge_midpoints(const SourceMesh& mesh, const Point3& first,
                                                 const Point3& second) {
    struct Best {
        Point3 target;
        Point3 point;
        float distance_squared = 0.0f;
        // Needed because distance_squared starts at 0: without the flag no candidate could be
        // nearer, and the first would never be taken.
        bool found = false;

        void offer(const Point3& candidate) {
            const Point3 d = sub(candidate, target);
            const float d2 = dot(d, d);
            if (!found || d2 < distance_squared) {
                point = candidate;
                distance_squared = d2;
                found = true;
            }
        }
    };
    Best near_first{first, first};
    Best near_second{second, second};
    const auto& v = mesh.vertices;
    const std::size_t count = v.size();
    // Adding to t instead of subtracting from the size avoids unsigned wrap-around on an empty
    // list. With 7 indices t takes 0 and 3, and the seventh index is left over.
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        // Out-of-range triangles are refused later by the custom-mesh checks.
        if (i0 >= count || i1 >= count || i2 >= count) continue;
        const std::array<std::pair<std::uint32_t, std::uint32_t>, 3> edges{{{i0, i1}, {i1, i2}, {i0, i2}}};
        for (const auto& [p, q] : edges) {
            // An edge shared by two triangles is offered twice; the second offer only ties and
            // changes nothing.
            const Point3 midpoint = divide(add(v[p], v[q]), 2.0f);
            near_first.offer(midpoint);
            near_second.offer(midpoint);
        }
    }
    return {near_first.point, near_second.point};
}

}  // namespace

std::optional<AlignmentPoints> usable_alignment_points(
    const std::optional<workspace::ObjectInputSettings>& settings) {
    if (!settings || !settings->base_point || !settings->tip_point) return std::nullopt;
    const Point3& base = *settings->base_point;
    const Point3& tip = *settings->tip_point;
    if (!all_finite(base) || !all_finite(tip)) return std::nullopt;
    const Point3 d = sub(tip, base);
    // The negated comparison also turns down a NaN. Points 1e-10 apart give 1e-20, below the
    // limit, and are refused. A square that overflows to infinity passes here, which is why
    // align_source_mesh tests the length for infinity itself.
    if (!(dot(d, d) > obj::kMinGivenPointDistanceSquared)) return std::nullopt;
    return AlignmentPoints{base, tip};
}

bool clear_unusable_alignment_points(workspace::InputConfig& input) {
    auto& settings = input.object_settings;
    if (!settings || (!settings->base_point && !settings->tip_point)) return false;
    if (usable_alignment_points(settings)) return false;
    // Both go even when only one was given or bad, because a lone point is never used for the
    // alignment. The remaining object settings stay as they are.
    settings->base_point.reset();
    settings->tip_point.reset();
    return true;
}

std::expected<LoadedObjectGeometry, std::string> align_source_mesh(
    SourceMesh mesh, const std::optional<AlignmentPoints>& given) {
    // The box is needed with given points too: its extents then decide which axis serves as the
    // width reference.
    const auto bounds = compute_mesh_bounds(mesh.vertices);
    if (!bounds) return std::unexpected(bounds.error());
    const Point3 extent = sub(bounds->max, bounds->min);

    Point3 base{}, tip{}, u{}, reference{};
    float base_to_tip = 0.0f;
    if (given) {
        base = given->base;
        tip = given->tip;
        const Point3 span = sub(tip, base);
        base_to_tip = length(span);
        // Tested again here because callers may pass points that did not go through
        // usable_alignment_points. Dividing by an infinite length would leave no unit vector.
        if (base_to_tip <= obj::kMinAlignmentLength || std::isinf(base_to_tip))
            return fail(obj::kAxesNotUsable);
        u = divide(span, base_to_tip);
        // How much of the box each axis keeps across u: the squared extent of
        // the box along e_k once the part along u is taken away.
        std::array<float, 3> across{};
        for (std::size_t k = 0; k < 3; ++k) {
            const Point3 e = unit_axis(k);
            const Point3 rest = sub(e, scale(u, dot(u, e)));
            // With u = {1, 0, 0} and extent {10, 2, 3} this gives {0, 4, 9}: the long x axis
            // counts for nothing because it runs along u, and z becomes the reference.
            across[k] = dot(rest, rest) * (extent[k] * extent[k]);
        }
        std::size_t r = 0;
        if (across[2] >= std::max(across[0], across[1])) {
            r = 2;
        } else if (across[1] >= across[0]) {
            r = 1;
        }
        reference = unit_axis(r);
    } else {
        const std::size_t a = longest_axis(extent);
        reference = unit_axis(width_axis(a, extent));
        // For a box from {0, 0, 0} to {10, 2, 3} the length axis is x, the centre {5, 1, 1.5}, and
        // the targets are {0, 1, 1.5} and {10, 1, 1.5}. Base is sought at the low end, tip at the
        // high end.
        const Point3 centre = divide(add(bounds->min, bounds->max), 2.0f);
        Point3 near_end = centre, far_end = centre;
        near_end[a] = bounds->min[a];
        far_end[a] = bounds->max[a];
        // The midpoints found lie on the mesh, not necessarily at the face centres, so u may lean
        // against the box axis. The reference axis is therefore made perpendicular to u further
        // down.
        std::tie(base, tip) = nearest_edge_midpoints(mesh, near_end, far_end);
        const Point3 span = sub(tip, base);
        base_to_tip = length(span);
        // Both searches can settle on the same midpoint, which leaves a zero span and no direction
        // to divide out.
        if (base_to_tip <= obj::kMinAlignmentLength) return fail(obj::kBaseTipNotDistinct);
        u = divide(span, base_to_tip);
    }

    // Takes away the part of the reference that runs along u. With u = {0.6, 0.8, 0} and reference
    // {0, 1, 0} the rest is {-0.48, 0.36, 0} of length 0.6, so v is {-0.8, 0.6, 0} and w comes out
    // as {0, 0, 1}.
    const Point3 v_raw = sub(reference, scale(u, dot(u, reference)));
    const float v_length = length(v_raw);
    if (!usable_length(v_length)) return fail(obj::kAxesNotUsable);
    const Point3 v = divide(v_raw, v_length);
    const Point3 w_raw = cross(u, v);
    const float w_length = length(w_raw);
    if (!usable_length(w_length)) return fail(obj::kAxesNotUsable);
    const Point3 w = divide(w_raw, w_length);

    std::vector<Point3> canonical;
    canonical.reserve(mesh.vertices.size());
    for (const auto& p : mesh.vertices) {
        // Base becomes the origin and tip lands at {base_to_tip, 0, 0}, up to rounding. Vertices
        // beyond either point get a first coordinate below 0 or above base_to_tip.
        const Point3 q = sub(p, base);
        canonical.push_back({dot(q, u), dot(q, v), dot(q, w)});
    }
    const auto canonical_bounds = compute_mesh_bounds(canonical);
    if (!canonical_bounds) return std::unexpected(canonical_bounds.error());
    const float width = canonical_bounds->max[1] - canonical_bounds->min[1];
    const float height = canonical_bounds->max[2] - canonical_bounds->min[2];
    // When all canonical vertices share one y or one z, max equals min and the load ends here.
    if (!std::isfinite(base_to_tip) || !usable_length(width) || !usable_length(height))
        return fail(obj::kFlatAlignedMesh);

    LoadedObjectGeometry geometry;
    geometry.canonical_mesh.vertices = std::move(canonical);
    // Copied, not moved, because the same indices are handed to source_indices below.
    geometry.canonical_mesh.indices = mesh.indices;
    // The length is the distance between the two points, not the mesh's extent along u: points 5
    // apart on a mesh 10 long give 5. Width and height are full extents.
    geometry.canonical_mesh.reference_dimensions = {base_to_tip, width, height};
    if (auto message = model_scene::validate_custom_mesh(geometry.canonical_mesh)) return fail(*message);
    geometry.source_vertices = std::move(mesh.vertices);
    geometry.source_indices = std::move(mesh.indices);
    geometry.effective_base_point = base;
    geometry.effective_tip_point = tip;
    geometry.canonical_axes = {u, v, w};
    // Without a memo get_object_geometry would analyse the mesh anew on every call.
    geometry.forget_topology();
    return geometry;
}

std::expected<LoadedObjectGeometry, std::string> load_object_geometry(const workspace::InputConfig& input) {
    if (!input.file_path) return fail(obj::kNoFileSelected);
    auto mesh = parse_obj_mesh(*input.file_path);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    // Unusable points do not fail the load; they count as not given, and base and tip are found on
    // the mesh.
    return align_source_mesh(std::move(*mesh), usable_alignment_points(input.object_settings));
}

ObjectInputLoad load_object_input(std::vector<workspace::InputConfig>& inputs, LoadedObjects& loaded_objects,
                                  ObjectErrors& object_errors, std::string_view input_id) {
    const auto input = std::ranges::find(inputs, input_id, &workspace::InputConfig::id);
    if (input == inputs.end()) return {false, input_not_found(input_id)};
    if (input->input_type != workspace::InputType::Object3d)
        return {false, fmt::format(fmt::runtime(obj::kNotAnObjectInput), input->name)};

    // Done before the file is read, so the points stay cleared even when the load then fails.
    clear_unusable_alignment_points(*input);
    // Both old entries go first, so afterwards the id stands in exactly one map: a failed reload
    // leaves no old geometry behind. The view input_id must not point into a key of these maps,
    // since erasing would free it while it is still needed.
    if (const auto it = loaded_objects.find(input_id); it != loaded_objects.end()) loaded_objects.erase(it);
    if (const auto it = object_errors.find(input_id); it != object_errors.end()) object_errors.erase(it);

    auto geometry = load_object_geometry(*input);
    if (!geometry) {
        object_errors.insert_or_assign(std::string(input_id), geometry.error());
        // A failure is written back as well, because the copy now holds the error text and no
        // longer the old geometry.
        return {true, std::move(geometry.error())};
    }
    loaded_objects.insert_or_assign(std::string(input_id), std::move(*geometry));
    return {true, std::nullopt};
}

std::vector<std::pair<std::string, std::string>> load_object_inputs(
    std::span<const workspace::InputConfig> inputs,
    const std::function<std::optional<std::string>(const std::string&)>& load_one) {
    // The ids first: each load is a transaction of its own and may change the list.
    std::vector<std::string> ids;
    for (const auto& input : inputs) {
        if (input.input_type == workspace::InputType::Object3d && input.file_path) ids.push_back(input.id);
    }
    std::vector<std::pair<std::string, std::string>> failures;
    for (const auto& id : ids) {
        // One failure does not stop the loads after it.
        if (auto error = load_one(id)) failures.emplace_back(id, std::move(*error));
    }
    return failures;
}

model_scene::ObjectInputGeometries object_geometries(const LoadedObjects& loaded_objects) {
    model_scene::ObjectInputGeometries meshes;
    for (const auto& [id, geometry] : loaded_objects) meshes.emplace(id, geometry->canonical_mesh);
    return meshes;
}

std::expected<ObjectGeometryPayload, std::string> get_object_geometry(const LoadedObjects& loaded_objects,
                                                                      const ObjectErrors& object_errors,
                                                                      std::string_view input_id) {
    if (const auto it = loaded_objects.find(input_id); it != loaded_objects.end()) {
        const LoadedObjectGeometry& geometry = it->second.get();
        ObjectGeometryPayload payload;
        payload.source_vertices = geometry.source_vertices;
        payload.indices = geometry.source_indices;
        payload.canonical_mesh = geometry.canonical_mesh;
        // The memo is shared by all copies of the geometry, so a report filled in through one copy
        // serves the others, even though the map is const here.
        auto topology = geometry.topology_memo
                            ? geometry.topology_memo->report(input_id, geometry.canonical_mesh)
                            : TopologyMemo::analyse(input_id, geometry.canonical_mesh);
        // A failed analysis does not fail the answer: the geometry is still returned, with exactly
        // one of topology_report and topology_error set.
        if (topology) {
            payload.topology_report = std::move(*topology);
        } else {
            payload.topology_error = std::move(topology.error());
        }
        payload.effective_base_point = geometry.effective_base_point;
        payload.effective_tip_point = geometry.effective_tip_point;
        payload.canonical_axes = geometry.canonical_axes;
        return payload;
    }
    if (const auto it = object_errors.find(input_id); it != object_errors.end())
        return std::unexpected(it->second);
    return fail(obj::kNotLoaded);
}

}  // namespace arborix::data_io
