// Mesh topology analysis: whether an indexed triangle mesh is a set of closed,
// consistently wound, non-intersecting, non-nested 2-manifold shells, and if so
// its connected components, their enclosed volumes, and the triangles wound
// outward.
//
// A pure function of its input, computed in 64-bit floats from the 32-bit
// coordinates. Every tolerance is a multiple of the spacing of doubles at the
// magnitude concerned; none is an absolute distance.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::model_scene {

// One connected component of an analysed mesh.
struct MeshComponentReport {
    std::uint32_t component_index = 0;
    // Distinct vertex indices used by the component's triangles.
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    // |signed volume|, in the mesh's units cubed.
    double enclosed_volume = 0.0;
    // The input winding of the component faced inward.
    bool winding_reversed = false;

    bool operator==(const MeshComponentReport&) const = default;
};

// One input triangle, wound outward: b and c are exchanged for the triangles of
// a component whose input winding was reversed.
struct TopologyTriangle {
    std::uint32_t a = 0, b = 0, c = 0;
    std::uint32_t component = 0;

    bool operator==(const TopologyTriangle&) const = default;
};

struct MeshTopology {
    std::string object_path;
    std::vector<MeshComponentReport> components;
    // Input vertices, including those no triangle uses.
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    std::uint64_t connected_component_count = 0;
    // One per input triangle, in input order.
    std::vector<TopologyTriangle> triangles;

    bool operator==(const MeshTopology&) const = default;
};

// Analyses the mesh (three indices per triangle) and answers its topology, or
// the message of the first problem found.
std::expected<MeshTopology, std::string> analyze_mesh_topology(std::string_view object_path,
                                                               std::span<const std::array<float, 3>> vertices,
                                                               std::span<const std::uint32_t> indices);

// The predicates of the analysis, exposed for their own tests. Points are in
// 64-bit floats.
namespace topology_detail {

using Vec3 = std::array<double, 3>;
using Vec2 = std::array<double, 2>;

struct Box {
    Vec3 lower{};
    Vec3 upper{};
};

// k times the spacing of doubles just above |x|; k times the smallest
// subnormal at 0; +infinity when x is not finite.
double ulp_tolerance(double x, double k);

// Boxes that touch (within 8 ulps) overlap.
bool boxes_overlap(const Box& a, const Box& b);

// Segment P-Q against triangle A, B, C, both inclusive of their boundaries.
bool segment_hits_triangle(const Vec3& p, const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c);

// Strictly inside: a point on an edge or a vertex is not inside.
bool point_strictly_inside_triangle_2d(const Vec2& x, const Vec2& v0, const Vec2& v1, const Vec2& v2);

// Sum of the signed solid angles of the triangles seen from the point,
// compared with 2 pi.
bool point_inside_closed_surface(const Vec3& p, std::span<const std::array<Vec3, 3>> triangles);

}  // namespace topology_detail

}  // namespace arborix::model_scene
