#include "core/light/cpu/surface_path_cpu.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/light/light_constants.hpp"
#include "core/light/light_transport.hpp"

#if defined(__x86_64__) || defined(__i386__)
// Eight-lane (AVX2) versions of the box tests and the screen, chosen at run
// time where the processor has AVX2; the four-lane versions serve the rest.
#define ARBORIX_EIGHT_LANES 1
#else
#define ARBORIX_EIGHT_LANES 0
#endif

namespace arborix::light::cpu {

namespace {

using model_scene::SceneTriangle;

double dot(const double* l, const double* r) { return (l[0] * r[0] + l[1] * r[1]) + l[2] * r[2]; }

void cross(const double* l, const double* r, double* out) {
    out[0] = l[1] * r[2] - l[2] * r[1];
    out[1] = l[2] * r[0] - l[0] * r[2];
    out[2] = l[0] * r[1] - l[1] * r[0];
}

// Four single-precision lanes and their comparison masks (GCC vector
// extensions: each operation is the scalar operation lane by lane).
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));
// Two double-precision lanes and their masks.
using Pair = double __attribute__((vector_size(16)));
using PairMask = std::int64_t __attribute__((vector_size(16)));

Lanes load_lanes(const float* values) {
    Lanes lanes;
    std::memcpy(&lanes, values, sizeof lanes);
    return lanes;
}

// Bit k set when lane k of the mask is set.
unsigned lane_bits(LaneMask mask) {
#if defined(__SSE__)
    Lanes lanes;
    std::memcpy(&lanes, &mask, sizeof lanes);
    return static_cast<unsigned>(__builtin_ia32_movmskps(lanes));
#else
    return static_cast<unsigned>((mask[0] & 1) | (mask[1] & 2) | (mask[2] & 4) | (mask[3] & 8));
#endif
}

// Two single-precision values widened to double.
using FloatPair = float __attribute__((vector_size(8)));
Pair widen(const float* values) {
    FloatPair pair;
    std::memcpy(&pair, values, sizeof pair);
    return __builtin_convertvector(pair, Pair);
}

// The functions below serve registers of either width (Lanes, or EightLanes
// below), lane by lane as for Lanes. The eight-lane walk inlines them into a
// function built for AVX2, where the compiler turns their generic vector
// operations into AVX instructions. No eight-lane vector ever passes between
// functions that are not inlined, so the warning that such a call would take
// another convention without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
template <class V>
[[gnu::always_inline]] inline V absolute(V x) {
    using Mask = decltype(x < x);
    Mask bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= Mask{} + std::numeric_limits<std::int32_t>::max();
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

template <class V>
[[gnu::always_inline]] inline V larger(V l, V r) {
    return l > r ? l : r;
}

template <class V>
[[gnu::always_inline]] inline V load_as(const float* values) {
    V lanes;
    std::memcpy(&lanes, values, sizeof lanes);
    return lanes;
}

// A row of a leaf block in four lanes; the second block is not read.
[[gnu::always_inline]] inline Lanes leaf_rows(Lanes*, const float* first, const float*) {
    return load_lanes(first);
}

#if ARBORIX_EIGHT_LANES
// Eight single-precision lanes, used only by the eight-lane walk.
using EightLanes = float __attribute__((vector_size(32)));
using EightLaneMask = std::int32_t __attribute__((vector_size(32)));

// Only ever inlined into the eight-lane walk, which is built for AVX2 (the
// compiler offers no built-in for it outside such functions).
[[gnu::always_inline]] inline unsigned lane_bits(EightLaneMask mask) {
    unsigned bits;
    asm("vmovmskps %1, %0" : "=r"(bits) : "x"(mask));
    return bits;
}

// A row of two leaf blocks side by side: lanes 0-3 the first, 4-7 the second.
[[gnu::always_inline]] inline EightLanes leaf_rows(EightLanes*, const float* first, const float* second) {
    return __builtin_shufflevector(load_lanes(first), load_lanes(second), 0, 1, 2, 3, 4, 5, 6, 7);
}
#endif

// Asks for every cache line of `*item` ahead of its use.
template <class T>
[[gnu::always_inline]] inline void prefetch(const T* item) {
    const char* bytes = reinterpret_cast<const char*>(item);
    for (std::size_t at = 0; at < sizeof(T); at += 64) __builtin_prefetch(bytes + at);
}

// The screen takes triangles and ray origins with coordinates within this
// magnitude (and directions within twice it): every product it forms stays
// finite and its underflow stays within its error bounds (see screen_leaf).
constexpr float screen_coordinate_limit = 0x1p39f;

Pair absolute(Pair x) {
    PairMask bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= PairMask{} + std::numeric_limits<std::int64_t>::max();
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The distance to the next double above each non-negative lane; the smallest
// subnormal at 0.
Pair ulp_pair(Pair magnitude) {
    PairMask bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    bits += 1;
    Pair next;
    std::memcpy(&next, &bits, sizeof next);
    const Pair spacing = next - magnitude;
    return magnitude == 0.0 ? Pair{} + std::numeric_limits<double>::denorm_min() : spacing;
}

// Total order of doubles, as signed integers.
std::int64_t total_order_key(double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// f32_ulp, here where the compiler can inline it into the per-ray code.
float ulp_of(float value) {
    const float magnitude = std::fabs(value);
    if (magnitude == 0.0f) return f32_tiny;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) + 1u) - magnitude;
}

// Distances tie within 8 single ulps of the larger magnitude.
bool tied(double l, double r) {
    const auto larger = static_cast<float>(std::max(std::fabs(l), std::fabs(r)));
    const double bound =
        std::max(static_cast<double>(tie_ulps) * static_cast<double>(ulp_of(larger)), min_tie_distance);
    return std::fabs(l - r) <= bound;
}

}  // namespace

TraceScene::TraceScene(std::span<const SceneTriangle> triangles, std::span<const std::uint32_t> layer_ids,
                       const Bvh& bvh) {
    const std::size_t n = std::min(triangles.size(), bvh.order.size());
    info_.resize(n);
    position_of_.assign(triangles.size(), no_source_triangle);
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint64_t t = bvh.order[p];
        if (t >= triangles.size()) continue;
        const SceneTriangle& tri = triangles[t];
        position_of_[t] = static_cast<std::uint32_t>(p);
        info_[p] = {static_cast<double>(tri.transmittance),   static_cast<std::uint32_t>(t),
                    t < layer_ids.size() ? layer_ids[t] : 0u, tri.object_index,
                    tri.component.value_or(no_index_u32),     !tri.component.has_value()};
    }

    if (bvh.nodes.empty()) return;
    std::size_t depth = 0;
    if (bvh.nodes[0].count != 0) {
        // A root leaf: one wide node holding it.
        nodes_.push_back(empty_wide_node());
        set_child(nodes_[0], 0, bvh.nodes[0], add_leaf(bvh, triangles, bvh.nodes[0]));
        depth = 1;
    } else {
        depth = collapse(bvh, triangles);
    }
    // The walks keep at most two (node, bits) entries per level and one more
    // (see walk_all); the room left over is a margin.
    max_stack_ = (node_width - 1) * depth + 2;
}

TraceScene::WideNode TraceScene::empty_wide_node() {
    WideNode node;
    for (int axis = 0; axis < 3; ++axis) {
        for (std::size_t k = 0; k < node_width; ++k) {
            node.bounds[axis][k] = std::numeric_limits<float>::infinity();
            node.bounds[3 + axis][k] = -std::numeric_limits<float>::infinity();
        }
    }
    for (auto& child : node.child) child = no_child;
    node.valid_bits = 0;
    node.leaf_bits = 0;
    return node;
}

void TraceScene::set_child(WideNode& node, std::size_t slot, const BvhBuildNode& child, std::uint32_t link) {
    for (int axis = 0; axis < 3; ++axis) {
        node.bounds[axis][slot] = child.minimum[axis];
        node.bounds[3 + axis][slot] = child.maximum[axis];
    }
    node.child[slot] = link;
    node.valid_bits |= 1u << slot;
    if ((link & leaf_bit) != 0) node.leaf_bits |= 1u << slot;
}

std::uint32_t TraceScene::add_leaf(const Bvh& bvh, std::span<const SceneTriangle> triangles,
                                   const BvhBuildNode& node) {
    Leaf empty;
    for (int axis = 0; axis < 3; ++axis) {
        for (int k = 0; k < 4; ++k) empty.a[axis][k] = empty.b[axis][k] = empty.c[axis][k] = 0.0f;
    }
    for (float& ulp : empty.vertex_ulp) ulp = f32_tiny;
    for (auto& row : empty.edge_bound)
        for (float& bound : row) bound = 0.0f;
    // Leaves hold at most four triangles; a longer one (a test's single leaf
    // over everything) is cut into blocks of four that share its box.
    const std::uint32_t link = leaf_bit | static_cast<std::uint32_t>(leaves_.size());
    std::uint64_t done = 0;
    do {
        Leaf block = empty;
        block.first = static_cast<std::uint32_t>(node.start + done);
        block.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(4, node.count - done));
        for (std::uint32_t k = 0; k < block.count; ++k) {
            const std::uint64_t position = std::uint64_t{block.first} + k;
            if (position >= bvh.order.size() || bvh.order[position] >= triangles.size()) continue;
            const SceneTriangle& tri = triangles[bvh.order[position]];
            float ulp = f32_tiny;
            float edge1 = 0.0f, edge2 = 0.0f;
            bool screened = true;
            for (int axis = 0; axis < 3; ++axis) {
                block.a[axis][k] = tri.a[axis];
                block.b[axis][k] = tri.b[axis];
                block.c[axis][k] = tri.c[axis];
                ulp = std::max({ulp, f32_ulp(tri.a[axis]), f32_ulp(tri.b[axis]), f32_ulp(tri.c[axis])});
                for (const float coordinate : {tri.a[axis], tri.b[axis], tri.c[axis]})
                    screened = screened && std::fabs(coordinate) <= screen_coordinate_limit;
                // The same single-precision differences the screen takes.
                edge1 = std::max(edge1, std::fabs(tri.b[axis] - tri.a[axis]));
                edge2 = std::max(edge2, std::fabs(tri.c[axis] - tri.a[axis]));
            }
            block.vertex_ulp[k] = ulp;
            const float unscreened = std::numeric_limits<float>::infinity();
            block.edge_bound[0][k] = screened ? edge1 : unscreened;
            block.edge_bound[1][k] = screened ? edge2 : unscreened;
        }
        done += 4;
        block.more = done < node.count ? 1u : 0u;
        leaves_.push_back(block);
    } while (done < node.count);
    return link;
}

std::size_t TraceScene::collapse(const Bvh& bvh, std::span<const SceneTriangle> triangles) {
    // Wide nodes in the order they are made; each takes up to node_width binary
    // descendants, opening the interior descendant with the largest box first.
    struct Pending {
        std::uint64_t binary;
        std::uint32_t wide;
        std::size_t depth;
    };
    std::vector<Pending> work{{0, 0, 1}};
    nodes_.push_back(empty_wide_node());
    std::size_t depth = 1;
    auto half_area = [&](std::uint64_t b) {
        const BvhBuildNode& n = bvh.nodes[b];
        const double x = n.maximum[0] - n.minimum[0], y = n.maximum[1] - n.minimum[1],
                     z = n.maximum[2] - n.minimum[2];
        return x * y + y * z + z * x;
    };
    while (!work.empty()) {
        const Pending item = work.back();
        work.pop_back();
        depth = std::max(depth, item.depth);
        const BvhBuildNode& node = bvh.nodes[item.binary];
        std::uint64_t kids[node_width] = {node.left, node.right};
        std::size_t kid_count = 2;
        while (kid_count < node_width) {
            std::size_t open = kid_count;
            for (std::size_t k = 0; k < kid_count; ++k) {
                if (bvh.nodes[kids[k]].count != 0) continue;
                if (open == kid_count || half_area(kids[k]) > half_area(kids[open])) open = k;
            }
            if (open == kid_count) break;
            const BvhBuildNode& opened = bvh.nodes[kids[open]];
            kids[open] = opened.left;
            kids[kid_count++] = opened.right;
        }
        for (std::size_t k = 0; k < kid_count; ++k) {
            const BvhBuildNode& kid = bvh.nodes[kids[k]];
            std::uint32_t link;
            if (kid.count != 0) {
                link = add_leaf(bvh, triangles, kid);
            } else {
                link = static_cast<std::uint32_t>(nodes_.size());
                nodes_.push_back(empty_wide_node());
                work.push_back({kids[k], link, item.depth + 1});
            }
            set_child(nodes_[item.wide], k, kid, link);
        }
    }
    return depth;
}

PathTracer::Ray::Ray(const Vec3f& o, const Vec3f& d, float segment_limit) : limit(segment_limit) {
    origin_ulp = f32_tiny;
    screened = true;
    direction_bound = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        origin[axis] = o[axis];
        direction[axis] = d[axis];
        screened = screened && std::fabs(o[axis]) <= screen_coordinate_limit &&
                   std::fabs(d[axis]) <= 2.0f * screen_coordinate_limit;
        direction_bound = std::max(direction_bound, std::fabs(d[axis]));
        axis_parallel[axis] = std::fabs(d[axis]) <= f32_epsilon;
        inverse[axis] = axis_parallel[axis] ? 0.0f : 1.0f / d[axis];
        origin64[axis] = o[axis];
        direction64[axis] = d[axis];
        origin_ulp = std::max(origin_ulp, ulp_of(o[axis]));
    }
    direction_length = std::sqrt(dot(direction64, direction64));
    // A limit below 2^-20 is left to the double test: with |D| + error_det at
    // least 2^-100, the screen's product then stays a normal number.
    screen_limit = limit >= 0x1p-20f && limit < std::numeric_limits<float>::infinity()
                       ? limit * (1.0f + 0x1p-20f)
                       : std::numeric_limits<float>::infinity();
}

template <class V>
[[gnu::always_inline]] inline unsigned PathTracer::screen_leaves(const TraceScene::Leaf& leaf,
                                                                 const TraceScene::Leaf& second,
                                                                 const Ray& ray) {
    constexpr bool both = sizeof(V) > sizeof(Lanes);
    const unsigned present = ((1u << leaf.count) - 1u) | (both ? ((1u << second.count) - 1u) << 4 : 0u);
    if (!ray.screened) return present;
    // Möller-Trumbore in single precision, in the double test's form: with
    // h = d x e2, s = o - a and q = s x e1, the determinant D = e1.h and the
    // numerators U = s.h, V = d.q, T = e2.q, so that u = U / D, v = V / D and
    // the distance is T / D.
    //
    // Each of D, U, V, T is a sum of six products of three factors (one
    // component each of d, e1, e2, s), and each product meets at most seven
    // roundings (the differences, the cross product's product and
    // difference, the outer product, two sums). Within the magnitudes the
    // ray and the leaf admit (coordinates up to 2^39) nothing overflows, and
    // underflow adds less than 2^-107 in all. So the single-precision value
    // lies within 6 γ7 (1 + 3u) m1 m2 m3 + 2^-107 (γ7 = 7u / (1 - 7u),
    // u = 2^-24: 2.6e-6 m1 m2 m3) of the exact one, where m1..m3 bound the
    // factors' magnitudes; the double test's value lies within 2^-29 of
    // that bound of the exact one. `error_*` below, 2^-17 m1 m2 m3 + 2^-100
    // (computed with four more roundings), is thus more than twice the
    // distance between the single and the double value.
    //
    // A lane is dropped only when |D| exceeds its error, so that the double
    // determinant has the same sign, and then, after the sign of D is taken
    // into the numerators and |D_double| is bounded by |D| + error_det:
    //   U < -(error_u + 2^-40 (|D| + error_det)): u < -tol (tol = 2^-46),
    //   U - error_u > (1 + 2^-20) (|D| + error_det): u > 1 + tol,
    //   V likewise below: v < -tol; U + V likewise above: u + v > 1 + tol,
    //   T < -error_t: the distance is at most 0, never beyond the tolerance,
    //   T - error_t > (1 + 2^-20) limit (|D| + error_det): beyond the limit.
    // The margins 2^-40 and 2^-20 hold the single-precision rounding of the
    // comparisons themselves and the double test's division and sum (a few
    // 2^-52) many times over. Each is a miss of the double test, so the
    // screen never changes a result; it spares the double test most of the
    // triangles whose boxes the ray passes but which it misses.
    constexpr float relative = 0x1p-17f;
    constexpr float underflow = 0x1p-100f;
    auto row = [&](const float(&first)[4], const float(&next)[4]) __attribute__((always_inline)) {
        return leaf_rows(static_cast<V*>(nullptr), first, next);
    };
    const V ax = row(leaf.a[0], second.a[0]), ay = row(leaf.a[1], second.a[1]),
            az = row(leaf.a[2], second.a[2]);
    const V e1x = row(leaf.b[0], second.b[0]) - ax, e1y = row(leaf.b[1], second.b[1]) - ay,
            e1z = row(leaf.b[2], second.b[2]) - az;
    const V e2x = row(leaf.c[0], second.c[0]) - ax, e2y = row(leaf.c[1], second.c[1]) - ay,
            e2z = row(leaf.c[2], second.c[2]) - az;
    const V dx = V{} + ray.direction[0], dy = V{} + ray.direction[1], dz = V{} + ray.direction[2];
    const V hx = dy * e2z - dz * e2y, hy = dz * e2x - dx * e2z, hz = dx * e2y - dy * e2x;
    const V determinant = (e1x * hx + e1y * hy) + e1z * hz;
    const V sx = (V{} + ray.origin[0]) - ax, sy = (V{} + ray.origin[1]) - ay, sz = (V{} + ray.origin[2]) - az;
    V u = (sx * hx + sy * hy) + sz * hz;
    const V qx = sy * e1z - sz * e1y, qy = sz * e1x - sx * e1z, qz = sx * e1y - sy * e1x;
    V v = (dx * qx + dy * qy) + dz * qz;
    V t = (e2x * qx + e2y * qy) + e2z * qz;
    const auto negative = determinant < 0.0f;
    u = negative ? -u : u;
    v = negative ? -v : v;
    t = negative ? -t : t;

    // Bounds of the factors: the edges' from the leaf (+inf for a triangle
    // left to the double test, which makes its errors +inf or NaN and so
    // drops nothing), the direction's from the ray, s's here.
    const V edge1 = row(leaf.edge_bound[0], second.edge_bound[0]),
            edge2 = row(leaf.edge_bound[1], second.edge_bound[1]);
    const V reach = larger(larger(absolute(sx), absolute(sy)), absolute(sz));
    const V along = V{} + ray.direction_bound;
    const V error_det = relative * (edge1 * edge2) * along + underflow;
    const V error_u = relative * (reach * edge2) * along + underflow;
    const V error_v = relative * (reach * edge1) * along + underflow;
    const V error_t = relative * (reach * edge1) * edge2 + underflow;

    const V magnitude = absolute(determinant);
    const V scale = magnitude + error_det;
    const V slack = 0x1p-40f * scale;
    const V beyond_one = (1.0f + 0x1p-20f) * scale;
    const auto outside = (u < -(error_u + slack)) | (u - error_u > beyond_one) | (v < -(error_v + slack)) |
                         ((u + v) - (error_u + error_v) > beyond_one) | (t < -error_t) |
                         (t - error_t > ray.screen_limit * scale);
    const auto missed = (magnitude > error_det) & outside;
    return present & ~lane_bits(missed);
}

// Inlined into the traversal with the screen: the traversal keeps its ray in
// vector registers, which a call would have to save and restore, and most
// leaves end at the screen.
[[gnu::always_inline]] inline bool PathTracer::test_leaf(const TraceScene& scene,
                                                         const TraceScene::Leaf& leaf, const Ray& ray,
                                                         std::uint32_t source_position, unsigned candidates,
                                                         Stop stop) {
    // The source triangle is never hit: its lane is not worth the double test.
    const std::uint32_t source_lane = source_position - leaf.first;
    if (source_lane < 4) candidates &= ~(1u << source_lane);
    unsigned accepted = candidates == 0 ? 0u : test_pairs(leaf, ray, source_position, candidates);
    // The screen drops only misses: the double test on every lane accepts the
    // same lanes (and writes the same hits again).
    assert(accepted == test_pairs(leaf, ray, source_position, (1u << leaf.count) - 1u));
    while (accepted != 0) {
        const int k = std::countr_zero(accepted);
        accepted &= accepted - 1;
        const std::uint32_t position = leaf.first + static_cast<std::uint32_t>(k);
        const TraceScene::Info& info = scene.info_[position];
        const LeafHit& hit = leaf_hits_[k];
        // `stop` first: a query that never stops does not wait for `info`.
        if (stop != Stop::Never &&
            (info.planar || std::fabs(hit.facing) > static_cast<double>(grazing_facing))) {
            if (stop == Stop::AtAnyInteraction) return true;
            if (info.transmittance == 0.0) return true;
        }
        hits_.push_back(
            {hit.distance, hit.facing, info.transmittance, position, info.layer, info.triangle, info.planar});
    }
    return false;
}

[[gnu::always_inline]] inline unsigned PathTracer::test_pairs(const TraceScene::Leaf& leaf, const Ray& ray,
                                                              std::uint32_t source_position,
                                                              unsigned candidates) {
    // Möller-Trumbore in double precision on two triangles at a time, lane by
    // lane the scalar test: edges from the vertices widened to double, miss
    // when |det| <= 32 ulps of its scale, when u, v or u + v leave
    // [-tol, 1 + tol], or when the distance is below minus the origin
    // tolerance; then the distance, raised to 0, must lie in (origin
    // tolerance, limit).
    const Pair dx = Pair{} + ray.direction64[0], dy = Pair{} + ray.direction64[1],
               dz = Pair{} + ray.direction64[2];
    const Pair ox = Pair{} + ray.origin64[0], oy = Pair{} + ray.origin64[1], oz = Pair{} + ray.origin64[2];
    const Pair tol = Pair{} + barycentric_tolerance_f64;
    const Pair one_tol = Pair{} + (1.0 + barycentric_tolerance_f64);
    const Pair limit = Pair{} + static_cast<double>(ray.limit);
    unsigned accepted = 0;
    for (std::uint32_t at = 0; at < leaf.count; at += 2) {
        if (((candidates >> at) & 3u) == 0) continue;
        // Computed in an order that keeps few values alive at once.
        const Pair ax = widen(&leaf.a[0][at]), ay = widen(&leaf.a[1][at]), az = widen(&leaf.a[2][at]);
        const Pair e2x = widen(&leaf.c[0][at]) - ax, e2y = widen(&leaf.c[1][at]) - ay,
                   e2z = widen(&leaf.c[2][at]) - az;
        const Pair hx = dy * e2z - dz * e2y, hy = dz * e2x - dx * e2z, hz = dx * e2y - dy * e2x;
        const Pair e1x = widen(&leaf.b[0][at]) - ax;
        Pair determinant = e1x * hx;
        Pair scale = absolute(e1x * hx);
        const Pair e1y = widen(&leaf.b[1][at]) - ay;
        determinant = determinant + e1y * hy;
        scale = scale + absolute(e1y * hy);
        const Pair e1z = widen(&leaf.b[2][at]) - az;
        determinant = determinant + e1z * hz;
        scale = scale + absolute(e1z * hz);
        PairMask missed = absolute(determinant) <= determinant_ulps_f64 * ulp_pair(scale);
        const Pair sx = ox - ax, sy = oy - ay, sz = oz - az;
        const Pair numerator = (sx * hx + sy * hy) + sz * hz;
        // u = numerator / determinant is far outside [-tol, 1 + tol] when the
        // two differ in sign by more than 2 tol of the determinant, or when the
        // numerator exceeds twice the determinant: then the rounded u misses
        // too, and the division is spared.
        const Pair signed_numerator = determinant < 0.0 ? -numerator : numerator;
        const Pair magnitude = absolute(determinant);
        missed |= (signed_numerator < -2.0 * tol * magnitude) | (signed_numerator > 2.0 * magnitude);
        if ((missed[0] & missed[1]) != 0) continue;
        const Pair inverse = 1.0 / determinant;
        const Pair u = inverse * numerator;
        missed |= (u < -tol) | (u > one_tol);
        const Pair qx = sy * e1z - sz * e1y, qy = sz * e1x - sx * e1z, qz = sx * e1y - sy * e1x;
        const Pair v = inverse * ((dx * qx + dy * qy) + dz * qz);
        missed |= (v < -tol) | (u + v > one_tol);
        Pair distance = inverse * ((e2x * qx + e2y * qy) + e2z * qz);
        const Pair tolerance = {
            static_cast<double>(origin_ulps * std::max(ray.origin_ulp, leaf.vertex_ulp[at])),
            static_cast<double>(origin_ulps * std::max(ray.origin_ulp, leaf.vertex_ulp[at + 1]))};
        missed |= distance < -tolerance;
        distance = distance < 0.0 ? Pair{} : distance;
        const PairMask kept = ~missed & (distance < limit) & (distance > tolerance);
        if ((kept[0] | kept[1]) == 0) continue;
        for (std::uint32_t k = 0; k < 2; ++k) {
            const std::uint32_t lane = at + k;
            if (kept[k] == 0 || lane >= leaf.count || leaf.first + lane == source_position) continue;
            // facing = (edge1 × edge2) · d / (|edge1 × edge2| |d|)
            const double e1[3] = {e1x[k], e1y[k], e1z[k]};
            const double e2[3] = {e2x[k], e2y[k], e2z[k]};
            double normal[3];
            cross(e1, e2, normal);
            const double facing =
                dot(normal, ray.direction64) / (std::sqrt(dot(normal, normal)) * ray.direction_length);
            leaf_hits_[lane] = {distance[k], facing};
            accepted |= 1u << lane;
        }
    }
    return accepted;
}

// Both orders of hits are strict total orders (no triangle is hit twice, and
// the triangle decides between hits that agree on the rest), so every correct
// sort gives the same order; the few hits of most rays take an insertion sort
// in place, without the calls of the general sort.
template <class Less>
void PathTracer::sort_hits(std::vector<Hit>& hits, Less less) {
    constexpr std::size_t few = 16;
    if (hits.size() > few) {
        std::sort(hits.begin(), hits.end(), less);
        return;
    }
    for (std::size_t k = 1; k < hits.size(); ++k) {
        if (!less(hits[k], hits[k - 1])) continue;
        const Hit moving = hits[k];
        std::size_t at = k;
        do {
            hits[at] = hits[at - 1];
            --at;
        } while (at > 0 && less(moving, hits[at - 1]));
        hits[at] = moving;
    }
}

PathTracer::LaneWidth PathTracer::widest_lanes() {
#if ARBORIX_EIGHT_LANES
    static const LaneWidth widest = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? LaneWidth::Eight : LaneWidth::Four;
    }();
    return widest;
#else
    return LaneWidth::Four;
#endif
}

PathTracer::PathTracer(LaneWidth width) : width_(std::min(width, widest_lanes())) {}

// The slab test of a node's boxes, `width` lanes at a time, lane by lane the
// single-precision test of one box: t0 and t1 from the box's near and far
// planes (chosen by the sign of the inverse, as swapping them would),
// near = max(near, t0), far = min(far, t1), missed when far < near; an axis
// along which the ray does not move only checks that the origin lies within
// the slab.
template <class V>
struct PathTracer::BoxTest {
    V origin_lanes[3], inverse_lanes[3], limit_lanes;
    int near_row[3], far_row[3];
    bool axis_parallel[3];
    bool any_parallel = false;

    [[gnu::always_inline]] explicit BoxTest(const Ray& ray) {
        for (int axis = 0; axis < 3; ++axis) {
            origin_lanes[axis] = V{} + ray.origin[axis];
            inverse_lanes[axis] = V{} + ray.inverse[axis];
            const bool flipped = ray.inverse[axis] < 0.0f;
            near_row[axis] = flipped ? 3 + axis : axis;
            far_row[axis] = flipped ? axis : 3 + axis;
            axis_parallel[axis] = ray.axis_parallel[axis];
            any_parallel = any_parallel || ray.axis_parallel[axis];
        }
        limit_lanes = V{} + ray.limit;
    }

    // Bit k set when the ray passes child k's box (and slot k holds a child).
    [[gnu::always_inline]] unsigned passed(const TraceScene::WideNode& node) const {
        constexpr std::size_t width = sizeof(V) / sizeof(float);
        // The boxes as independent sets of `width` lanes.
        auto test_boxes = [&](std::size_t first) __attribute__((always_inline)) {
            V near = V{};
            V far = limit_lanes;
            decltype(near < far) outside{};
            // Narrows [near, far] to the slab of `axis`.
            auto slab = [&](int axis) __attribute__((always_inline)) {
                const V t0 = (load_as<V>(&node.bounds[near_row[axis]][first]) - origin_lanes[axis]) *
                             inverse_lanes[axis];
                const V t1 = (load_as<V>(&node.bounds[far_row[axis]][first]) - origin_lanes[axis]) *
                             inverse_lanes[axis];
                near = near < t0 ? t0 : near;
                far = t1 < far ? t1 : far;
            };
            if (!any_parallel) {
                for (int axis = 0; axis < 3; ++axis) slab(axis);
            } else {
                for (int axis = 0; axis < 3; ++axis) {
                    if (axis_parallel[axis]) {
                        outside |= (origin_lanes[axis] < load_as<V>(&node.bounds[axis][first])) |
                                   (origin_lanes[axis] > load_as<V>(&node.bounds[3 + axis][first]));
                        continue;
                    }
                    slab(axis);
                }
            }
            return lane_bits(~(outside | (far < near)));
        };
        unsigned bits = 0;
        for (std::size_t first = 0; first < TraceScene::node_width; first += width)
            bits |= test_boxes(first) << first;
        return bits & node.valid_bits;
    }
};

// The walk of a query that may stop: each node's leaves are tested before
// the walk goes on, so that it does not walk far past the hit that stops it.
template <class V>
[[gnu::always_inline]] inline bool PathTracer::walk_until(const TraceScene& scene, const Ray& ray,
                                                          std::uint32_t source_position, Stop stop) {
    constexpr std::size_t width = sizeof(V) / sizeof(float);
    const auto* nodes = scene.nodes_.data();
    const auto* leaves = scene.leaves_.data();
    const BoxTest<V> boxes(ray);
    // The leaves a node passes are tested after the next node's boxes, so
    // that the processor overlaps their loads with that test. (Asking for
    // them ahead, leaf by leaf, costs more in the loop's branches than the
    // loads left to wait for.)
    Entry waiting{0, 0};
    auto test_waiting = [&]() __attribute__((always_inline)) {
        const TraceScene::WideNode& node = nodes[waiting.node];
        unsigned leaf_children = waiting.bits;
        // The leaf blocks whose boxes the ray passes, one after another (a
        // leaf of more than four triangles goes on in the next block); with
        // eight lanes, two blocks share one screen.
        const TraceScene::Leaf* block = nullptr;
        auto next_block = [&]() __attribute__((always_inline))->const TraceScene::Leaf* {
            if (block != nullptr && block->more != 0) return ++block;
            if (leaf_children == 0) return nullptr;
            block = &leaves[node.child[std::countr_zero(leaf_children)] & ~TraceScene::leaf_bit];
            leaf_children &= leaf_children - 1;
            return block;
        };
        while (const TraceScene::Leaf* leaf = next_block()) {
            if constexpr (width == 4) {
                const unsigned candidates = screen_leaves<V>(*leaf, *leaf, ray);
                if (test_leaf(scene, *leaf, ray, source_position, candidates, stop)) return true;
            } else {
                const TraceScene::Leaf* second = next_block();
                // A lone block fills both halves; the second half's answer is dropped.
                const unsigned candidates = screen_leaves<V>(*leaf, second != nullptr ? *second : *leaf, ray);
                if (test_leaf(scene, *leaf, ray, source_position, candidates & 15u, stop)) return true;
                if (second == nullptr) break;
                if (test_leaf(scene, *second, ray, source_position, candidates >> 4, stop)) return true;
            }
        }
        return false;
    };
    Entry* stack = entries_.data();
    std::size_t depth = 0;
    std::uint32_t current = 0;
    for (;;) {
        const TraceScene::WideNode& node = nodes[current];
        const unsigned passed_bits = boxes.passed(node);
        const unsigned inner = passed_bits & ~node.leaf_bits;
        const unsigned leaf_children = passed_bits & node.leaf_bits;
        stack[depth] = {current, inner};
        depth += inner != 0 ? 1 : 0;
        if (waiting.bits != 0 && test_waiting()) return true;
        waiting = {current, leaf_children};
        if (depth == 0) return waiting.bits != 0 && test_waiting();
        Entry& top = stack[depth - 1];
        current = nodes[top.node].child[std::countr_zero(top.bits)];
        top.bits &= top.bits - 1;
        depth -= top.bits == 0 ? 1 : 0;
    }
}

// The walk of a query that collects every hit. It avoids branches on what
// the box tests and screens answer, which no predictor foresees and which
// would wait for the loads and tests behind them. A node's children that
// pass its boxes are kept as two entries of (node, bits), one for the
// interior children on the stack and one for the leaves in `pending`, each
// stored without a branch (the count moves on only when a bit is set). The
// walk goes on to the lowest child of the top entry. The pending leaf blocks
// are screened in batches, and those with candidates copied, again without
// branches, into `screened` for the double test.
//
// Which leaf is tested first changes nothing: the hits are ordered afterwards
// by layer, distance and triangle, which no two hits share.
template <class V>
[[gnu::always_inline]] inline void PathTracer::walk_all(const TraceScene& scene, const Ray& ray,
                                                        std::uint32_t source_position) {
    constexpr std::size_t width = sizeof(V) / sizeof(float);
    const auto* nodes = scene.nodes_.data();
    const auto* leaves = scene.leaves_.data();
    const BoxTest<V> boxes(ray);

    constexpr std::size_t pending_capacity = 8;
    Entry pending[pending_capacity];
    std::size_t pending_count = 0;
    // The blocks of the pending entries' leaves (the first of each leaf).
    std::uint32_t blocks[pending_capacity * TraceScene::node_width];
    struct Screened {
        const TraceScene::Leaf* leaf;
        unsigned candidates;
    };
    constexpr std::size_t screened_capacity = 2 * TraceScene::node_width;
    Screened screened[screened_capacity];

    auto test_pending = [&]() __attribute__((always_inline)) {
        std::size_t block_count = 0;
        for (std::size_t p = 0; p < pending_count; ++p) {
            const TraceScene::WideNode& node = nodes[pending[p].node];
            for (unsigned bits = pending[p].bits; bits != 0; bits &= bits - 1) {
                const std::uint32_t leaf = node.child[std::countr_zero(bits)] & ~TraceScene::leaf_bit;
                prefetch(&leaves[leaf]);
                blocks[block_count++] = leaf;
            }
        }
        pending_count = 0;
        std::size_t next = 0;
        const TraceScene::Leaf* block = nullptr;
        auto next_block = [&]() __attribute__((always_inline))->const TraceScene::Leaf* {
            if (block != nullptr && block->more != 0) return ++block;
            if (next == block_count) return nullptr;
            block = &leaves[blocks[next++]];
            return block;
        };
        std::size_t screened_count = 0;
        auto keep = [&](const TraceScene::Leaf* leaf, unsigned candidates) __attribute__((always_inline)) {
            // The source triangle is never hit: its lane is not worth the double test.
            const std::uint32_t source_lane = source_position - leaf->first;
            if (source_lane < 4) candidates &= ~(1u << source_lane);
            screened[screened_count] = {leaf, candidates};
            screened_count += candidates != 0 ? 1 : 0;
        };
        auto test_screened = [&]() __attribute__((always_inline)) {
            for (std::size_t k = 0; k < screened_count; ++k)
                test_leaf(scene, *screened[k].leaf, ray, source_position, screened[k].candidates,
                          Stop::Never);
            screened_count = 0;
        };
        while (const TraceScene::Leaf* leaf = next_block()) {
            if constexpr (width == 4) {
                keep(leaf, screen_leaves<V>(*leaf, *leaf, ray));
            } else {
                const TraceScene::Leaf* second = next_block();
                // A lone block fills both halves; the second half's answer is dropped.
                const unsigned candidates = screen_leaves<V>(*leaf, second != nullptr ? *second : *leaf, ray);
                keep(leaf, candidates & 15u);
                if (second == nullptr) break;
                keep(second, candidates >> 4);
            }
            // Room for the next two (only a leaf of many blocks fills it).
            if (screened_count + 2 > screened_capacity) test_screened();
        }
        test_screened();
    };

    // The node after the current one is taken from the stack before the
    // current one is tested, when the stack has one: its loads then start
    // during that test instead of after it. Each entry is then a child of the
    // node of one of the two entries below it, so the stack holds at most two
    // entries per level of the tree and one more.
    Entry* stack = entries_.data();
    std::size_t depth = 0;
    auto take = [&]() __attribute__((always_inline)) {
        Entry& top = stack[depth - 1];
        const std::uint32_t child = nodes[top.node].child[std::countr_zero(top.bits)];
        top.bits &= top.bits - 1;
        depth -= top.bits == 0 ? 1 : 0;
        return child;
    };
    std::uint32_t current = 0;
    for (;;) {
        const bool followed = depth != 0;
        const std::uint32_t following = followed ? take() : 0;
        const TraceScene::WideNode& node = nodes[current];
        const unsigned passed_bits = boxes.passed(node);
        const unsigned inner = passed_bits & ~node.leaf_bits;
        const unsigned leaf_children = passed_bits & node.leaf_bits;
        assert(depth < entries_.size());
        stack[depth] = {current, inner};
        depth += inner != 0 ? 1 : 0;
        pending[pending_count] = {current, leaf_children};
        pending_count += leaf_children != 0 ? 1 : 0;
        if (pending_count == pending_capacity) test_pending();
        if (followed) {
            current = following;
        } else {
            if (depth == 0) break;
            current = take();
        }
    }
    test_pending();
}

#if ARBORIX_EIGHT_LANES
[[gnu::target("avx2")]] void PathTracer::walk_all_eight(const TraceScene& scene, const Ray& ray,
                                                        std::uint32_t source_position) {
    walk_all<EightLanes>(scene, ray, source_position);
}

[[gnu::target("avx2")]] bool PathTracer::walk_until_eight(const TraceScene& scene, const Ray& ray,
                                                          std::uint32_t source_position, Stop stop) {
    return walk_until<EightLanes>(scene, ray, source_position, stop);
}
#endif

bool PathTracer::collect(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction, float limit,
                         std::uint32_t source_triangle, Stop stop) {
    hits_.clear();
    if (scene.nodes_.empty()) return false;
    const Ray ray(origin, direction, limit);
    const std::uint32_t source_position = source_triangle < scene.position_of_.size()
                                              ? scene.position_of_[source_triangle]
                                              : no_source_triangle;
    if (entries_.size() < scene.max_stack_) entries_.resize(scene.max_stack_);
    if (stop == Stop::Never) {
#if ARBORIX_EIGHT_LANES
        if (width_ == LaneWidth::Eight) {
            walk_all_eight(scene, ray, source_position);
            return false;
        }
#endif
        walk_all<Lanes>(scene, ray, source_position);
        return false;
    }
#if ARBORIX_EIGHT_LANES
    if (width_ == LaneWidth::Eight) return walk_until_eight(scene, ray, source_position, stop);
#endif
    return walk_until<Lanes>(scene, ray, source_position, stop);
}

void PathTracer::order_interactions() {
    interactions_.clear();
    sort_hits(hits_, [](const Hit& l, const Hit& r) {
        if (l.layer != r.layer) return l.layer < r.layer;
        const std::int64_t lk = total_order_key(l.distance);
        const std::int64_t rk = total_order_key(r.distance);
        if (lk != rk) return lk < rk;
        return l.triangle < r.triangle;
    });
    const double grazing = grazing_facing;
    std::size_t begin = 0;
    while (begin < hits_.size()) {
        std::size_t end = begin + 1;
        while (end < hits_.size() && hits_[end].layer == hits_[begin].layer) ++end;
        // Merge ties in place: a tied hit replaces the kept one when met more head-on.
        std::size_t kept_end = begin + 1;
        for (std::size_t k = begin + 1; k < end; ++k) {
            Hit& kept = hits_[kept_end - 1];
            if (tied(hits_[k].distance, kept.distance)) {
                if (std::fabs(hits_[k].facing) > std::fabs(kept.facing)) kept = hits_[k];
            } else {
                hits_[kept_end++] = hits_[k];
            }
        }
        if (hits_[begin].planar) {
            interactions_.insert(interactions_.end(), hits_.begin() + static_cast<std::ptrdiff_t>(begin),
                                 hits_.begin() + static_cast<std::ptrdiff_t>(kept_end));
        } else {
            bool inside = false;
            for (std::size_t k = begin; k < kept_end; ++k) {
                const double facing = hits_[k].facing;
                if (!(std::fabs(facing) > grazing)) continue;
                if (!inside) {
                    interactions_.push_back(hits_[k]);
                    if (facing < -grazing) inside = true;
                } else if (facing > grazing) {
                    inside = false;
                }
            }
        }
        begin = end;
    }
    sort_hits(interactions_, [](const Hit& l, const Hit& r) {
        const std::int64_t lk = total_order_key(l.distance);
        const std::int64_t rk = total_order_key(r.distance);
        if (lk != rk) return lk < rk;
        if (l.layer != r.layer) return l.layer < r.layer;
        return l.triangle < r.triangle;
    });
}

void PathTracer::trace(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction, float limit,
                       std::uint32_t source_triangle, CpuSurfacePath& path) {
    path.interactions.clear();
    path.throughput = 1.0;
    collect(scene, origin, direction, limit, source_triangle, Stop::Never);
    order_interactions();
    for (const Hit& hit : interactions_) {
        const TraceScene::Info& info = scene.info_[hit.position];
        std::optional<std::uint32_t> component;
        if (!hit.planar) component = info.component;
        path.interactions.push_back({info.object_index, component, hit.distance, hit.triangle});
        path.throughput *= hit.transmittance;
        if (path.throughput == 0.0) break;
    }
}

double PathTracer::throughput(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction,
                              float limit, std::uint32_t source_triangle) {
    if (collect(scene, origin, direction, limit, source_triangle, Stop::AtOpaque)) return 0.0;
    order_interactions();
    double throughput = 1.0;
    for (const Hit& hit : interactions_) {
        throughput *= hit.transmittance;
        if (throughput == 0.0) break;
    }
    return throughput;
}

bool PathTracer::meets_nothing(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction,
                               float limit, std::uint32_t source_triangle) {
    // Without a hit that must interact, every hit grazes a closed layer and is ignored.
    return !collect(scene, origin, direction, limit, source_triangle, Stop::AtAnyInteraction);
}

CpuSurfacePath trace_surface_path_cpu(const TraceScene& scene, const Vec3f& origin, const Vec3f& direction,
                                      float limit, std::uint32_t source_triangle) {
    PathTracer tracer;
    CpuSurfacePath path;
    tracer.trace(scene, origin, direction, limit, source_triangle, path);
    return path;
}

}  // namespace arborix::light::cpu
