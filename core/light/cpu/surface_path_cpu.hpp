// Surface paths on the processor: every layer a ray segment crosses, in
// order, and the product of their transmittances. Unlike the per-sample
// transport of the graphics device, which looks for the next boundary step by
// step, the processor collects every hit along the ray (Möller-Trumbore in
// double precision), groups the hits by layer, merges ties within a layer,
// walks closed layers with an inside flag, and orders what remains. It has no
// stack or step bound.
//
// `TraceScene` holds the triangles prepared for tracing: their vertices in
// the BVH's leaf order, four triangles of a leaf side by side, and the BVH
// with its binary interior collapsed into nodes of up to sixteen children
// whose boxes are tested together, in independent sets of four lanes (eight
// on a processor with AVX2) that the processor overlaps: fewer and wider
// nodes cost a ray less time. The leaves and their boxes are the BVH's own
// and are tested with the same single-precision slab test; since a box test
// never passes a box inside one it rejects, the triangles tested are exactly
// those of the leaves whose boxes the ray passes, whatever interior nodes lie
// above them. The scene is immutable once built and may be read by several
// threads. `PathTracer` owns the scratch buffers of the queries (a node stack
// and small hit lists reused from ray to ray), so a query allocates nothing
// once the buffers have grown; a tracer belongs to one thread.
//
// Cost per ray: the boxes and triangles of the BVH leaves the ray meets, plus
// a sort of the hits. The triangles of a leaf first go through a screen in
// single precision, four at once (with eight lanes, two leaves' at once),
// that drops those its rounding bounds prove the double test would miss; only
// the rest (the hits and near misses) pay for the double test, whose answers
// alone decide. A query that collects every hit walks the nodes keeping the
// children that pass as (node, bits) entries and screens the leaves in
// batches, without branches on what the tests answer, which no predictor
// foresees. Nothing fails: degenerate triangles and rays simply meet nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/light/bvh.hpp"
#include "core/model_scene/placement.hpp"

namespace arborix::light::cpu {

using Vec3f = std::array<float, 3>;

// A source triangle index that excludes no triangle.
inline constexpr std::uint32_t no_source_triangle = 0xFFFFFFFFu;

class TraceScene {
  public:
    TraceScene() = default;
    // `layer_ids` from number_layers; `bvh` built over the same triangles (any
    // hierarchy whose leaves cover each triangle once will do).
    TraceScene(std::span<const model_scene::SceneTriangle> triangles,
               std::span<const std::uint32_t> layer_ids, const Bvh& bvh);

    // Leaf positions and counts are 31-bit.
    static constexpr std::size_t max_triangles = 0x7FFFFFFF;

    std::size_t triangle_count() const { return info_.size(); }
    bool empty() const { return nodes_.empty(); }

  private:
    friend class PathTracer;

    static constexpr std::size_t node_width = 16;
    // node_width child boxes, lane k for child k: rows 0-2 the minimum x, y, z,
    // rows 3-5 the maximum. A child is an interior node index, leaf_bit | leaf
    // index, or no_child (its box empty, so no ray passes it).
    // Aligned to the cache line, so that each row of bounds is one line.
    struct alignas(64) WideNode {
        float bounds[6][node_width];
        std::uint32_t child[node_width];
        std::uint32_t valid_bits;  // bit k: slot k holds a child
        std::uint32_t leaf_bits;   // bit k: slot k holds a leaf
    };
    static constexpr std::uint32_t leaf_bit = 0x80000000u;
    static constexpr std::uint32_t no_child = 0xFFFFFFFFu;

    // Up to four triangles of a BVH leaf, lane k for the triangle at leaf
    // position first + k; unused lanes hold a degenerate triangle that no ray
    // hits. Only what the intersection test reads.
    struct alignas(16) Leaf {
        float a[3][4];
        float b[3][4];
        float c[3][4];
        // The largest ulp of the nine vertex coordinates, at least the smallest subnormal.
        float vertex_ulp[4];
        // The largest magnitude of the single-precision edges b - a and c - a
        // (rows 0, 1), which bound the rounding of the single-precision
        // screen; +inf for a triangle the screen must leave to the double
        // test (a coordinate beyond 2^39 or not finite).
        float edge_bound[2][4];
        std::uint32_t first;
        std::uint32_t count;
        // Non-zero when the BVH leaf goes on in the next block (a leaf of
        // more than four triangles, which only tests build).
        std::uint32_t more;
    };

    // What a hit reports, per leaf position.
    struct Info {
        double transmittance;
        std::uint32_t triangle;
        std::uint32_t layer;
        std::uint32_t object_index;
        std::uint32_t component;  // no_index_u32 for none
        bool planar;
    };

    // Collapses the binary hierarchy under an interior root into wide nodes;
    // answers their depth.
    std::size_t collapse(const Bvh& bvh, std::span<const model_scene::SceneTriangle> triangles);
    static WideNode empty_wide_node();
    static void set_child(WideNode& node, std::size_t slot, const BvhBuildNode& child, std::uint32_t link);
    // Appends the leaf of a BVH leaf node; answers its link.
    std::uint32_t add_leaf(const Bvh& bvh, std::span<const model_scene::SceneTriangle> triangles,
                           const BvhBuildNode& node);

    std::vector<WideNode> nodes_;
    std::vector<Leaf> leaves_;
    std::vector<Info> info_;
    std::vector<std::uint32_t> position_of_;  // leaf position of each triangle
    std::size_t max_stack_ = 0;
};

struct Interaction {
    std::uint32_t object_index = 0;
    std::optional<std::uint32_t> component;
    double distance = 0.0;
    std::uint32_t triangle = 0;

    bool operator==(const Interaction&) const = default;
};

struct CpuSurfacePath {
    std::vector<Interaction> interactions;
    double throughput = 1.0;

    bool operator==(const CpuSurfacePath&) const = default;
};

class PathTracer {
  public:
    // How many single-precision lanes the box tests and the screen take at
    // once: eight on a processor with AVX2, else four. Every width gives the
    // same results bit for bit (each lane is the same scalar test); a tracer
    // asked for more lanes than the processor has takes the most it has.
    enum class LaneWidth : std::uint8_t { Four, Eight };
    static LaneWidth widest_lanes();

    PathTracer() : PathTracer(widest_lanes()) {}
    explicit PathTracer(LaneWidth width);
    LaneWidth lane_width() const { return width_; }

    // The whole path: the interactions in order, each multiplying the
    // throughput by its transmittance, up to the one that makes it exactly 0.
    // `limit` bounds the segment (+∞ for directional light); the source
    // triangle is never hit.
    void trace(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction, float limit,
               std::uint32_t source_triangle, CpuSurfacePath& path);

    // The throughput of the same path; stops at the first opaque layer the ray
    // must apply, whose transmittance 0 makes the product 0 in any order.
    double throughput(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction, float limit,
                      std::uint32_t source_triangle);

    // Whether the same path has no interaction; stops at the first hit that
    // must become one.
    bool meets_nothing(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction, float limit,
                       std::uint32_t source_triangle);

    // Triangles the last query hit before layers were merged (up to where it stopped).
    std::size_t last_hit_count() const { return hits_.size(); }

  private:
    // The ray of one query in the forms the box and triangle tests use.
    struct Ray {
        float origin[3];
        float direction[3];
        float inverse[3];
        bool axis_parallel[3];
        float limit;
        double origin64[3];
        double direction64[3];
        double direction_length;
        float origin_ulp;
        // Whether the screen applies to the ray (origin coordinates within
        // 2^39, direction coordinates within 2^40), and the largest direction
        // coordinate's magnitude.
        bool screened;
        float direction_bound;
        // The limit raised by 2^-20 of itself when finite and at least 2^-20, else +inf.
        float screen_limit;

        Ray(const Vec3f& origin, const Vec3f& direction, float limit);
    };

    struct Hit {
        double distance;
        double facing;
        double transmittance;
        std::uint32_t position;  // leaf position of the triangle
        std::uint32_t layer;
        std::uint32_t triangle;
        bool planar;
    };
    enum class Stop : std::uint8_t { Never, AtOpaque, AtAnyInteraction };

    // The lanes of up to two leaf blocks (four lanes each) the double test
    // may accept: a single-precision Möller-Trumbore on all lanes at once
    // drops only those whose miss its rounding bounds prove. `V` holds four
    // lanes (the first block alone) or eight (both, the second in bits 4-7).
    template <class V>
    static unsigned screen_leaves(const TraceScene::Leaf& leaf, const TraceScene::Leaf& second,
                                  const Ray& ray);
    // The double test on the screened `candidates` of a leaf block; the hits
    // within (origin tolerance, limit) go to hits_. Answers true when one of
    // them stops the query.
    bool test_leaf(const TraceScene& scene, const TraceScene::Leaf& leaf, const Ray& ray,
                   std::uint32_t source_position, unsigned candidates, Stop stop);
    // The double test on the pairs of lanes that hold a candidate; their
    // distances and facings go to leaf_hits_.
    unsigned test_pairs(const TraceScene::Leaf& leaf, const Ray& ray, std::uint32_t source_position,
                        unsigned candidates);
    // The walks through the wide nodes, with box tests and screens in the
    // lanes of `V`: of a query that collects every hit, and of one that may
    // stop (answers true when it stopped). The `_eight` versions are built
    // for AVX2.
    template <class V>
    struct BoxTest;
    struct Entry {
        std::uint32_t node;
        std::uint32_t bits;  // the node's children still to visit
    };
    template <class V>
    void walk_all(const TraceScene& scene, const Ray& ray, std::uint32_t source_position);
    template <class V>
    bool walk_until(const TraceScene& scene, const Ray& ray, std::uint32_t source_position, Stop stop);
    void walk_all_eight(const TraceScene& scene, const Ray& ray, std::uint32_t source_position);
    bool walk_until_eight(const TraceScene& scene, const Ray& ray, std::uint32_t source_position, Stop stop);

    // Collects every hit into hits_; answers true when it stopped early.
    bool collect(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction, float limit,
                 std::uint32_t source_triangle, Stop stop);
    // Orders hits_ into interactions_ by distance, layer, triangle.
    void order_interactions();
    template <class Less>
    static void sort_hits(std::vector<Hit>& hits, Less less);

    struct LeafHit {
        double distance;
        double facing;
    };
    LaneWidth width_ = LaneWidth::Four;
    LeafHit leaf_hits_[4] = {};
    std::vector<Entry> entries_;  // the walks' stack
    std::vector<Hit> hits_;
    std::vector<Hit> interactions_;
};

// One path with a tracer of its own.
CpuSurfacePath trace_surface_path_cpu(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction,
                                      float limit, std::uint32_t source_triangle);

}  // namespace arborix::light::cpu
