/*
 * Builds a binary box hierarchy over triangles from the top down, cutting each range where box
 * area times triangle count is least. The entry function computes a box and a centroid for each
 * triangle, then starts one recursive build over the whole range. That recursion appends nodes to
 * the result and reorders only its index list; the triangles never move, and a node names its
 * share as a range of positions in that list. Centroids choose the cuts, while node boxes come
 * from the vertices.
 */
#include "core/light/cpu/sah_bvh.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "core/light/light_constants.hpp"

namespace arborix::light::cpu {

namespace {

using model_scene::Point3;
using model_scene::SceneTriangle;

constexpr int bin_count = 16;

// Starts inverted (+inf to -inf), so the first number grown into an axis sets both of its bounds.
struct Box {
    Point3 minimum{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    Point3 maximum{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};

    // NaN coordinates are passed over: the bound keeps the other operand.
    void grow(const Point3& p) {
        for (int axis = 0; axis < 3; ++axis) {
            // A comparison with NaN is false, so the old bound must stay in the else branch;
            // swapping the operands would let NaN in.
            minimum[axis] = p[axis] < minimum[axis] ? p[axis] : minimum[axis];
            maximum[axis] = p[axis] > maximum[axis] ? p[axis] : maximum[axis];
        }
    }
    // Bound by bound, so that an empty box changes nothing.
    void grow(const Box& box) {
        for (int axis = 0; axis < 3; ++axis) {
            minimum[axis] = box.minimum[axis] < minimum[axis] ? box.minimum[axis] : minimum[axis];
            maximum[axis] = box.maximum[axis] > maximum[axis] ? box.maximum[axis] : maximum[axis];
        }
    }
    // Half the surface area; 0 for an empty box.
    double half_area() const {
        // Inverted bounds would otherwise give extents of -inf, whose products are +inf.
        if (!(minimum[0] <= maximum[0] && minimum[1] <= maximum[1] && minimum[2] <= maximum[2])) return 0.0;
        const double x = static_cast<double>(maximum[0]) - minimum[0];
        const double y = static_cast<double>(maximum[1]) - minimum[1];
        const double z = static_cast<double>(maximum[2]) - minimum[2];
        return x * y + y * z + z * x;
    }
};

struct Builder {
    std::span<const SceneTriangle> triangles;
    // Indexed by triangle number, not by position in `order`, so partitioning leaves it valid.
    std::vector<Box> bounds;       // per triangle
    std::vector<Point3> centroid;  // per triangle
    Bvh& bvh;

    // Appends the subtree for positions [start, end) and returns its root's index. The node is
    // pushed before its children, so a left child sits at index + 1. The range must not be empty.
    std::uint64_t build(std::uint64_t start, std::uint64_t end) {
        Box box, centroids;
        for (std::uint64_t p = start; p < end; ++p) {
            const std::uint64_t t = bvh.order[p];
            box.grow(bounds[t]);
            centroids.grow(centroid[t]);
        }
        BvhBuildNode node;
        node.start = start;
        node.count = end - start;
        node.minimum = box.minimum;
        node.maximum = box.maximum;
        // Kept as an index because the recursive calls push more nodes, which may move the
        // vector's storage.
        const std::uint64_t index = bvh.nodes.size();
        bvh.nodes.push_back(node);
        const std::uint64_t count = end - start;
        if (count <= bvh_leaf_size) return index;

        // The cheapest split over the bins of each axis along which the centroids spread.
        double best_cost = std::numeric_limits<double>::infinity();
        int best_axis = -1;
        int best_split = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const double low = centroids.minimum[axis];
            const double extent = static_cast<double>(centroids.maximum[axis]) - low;
            // Skips axes whose extent is zero, infinite or negative (no centroid had a number
            // there); bin_of divides by it.
            if (!(extent > 0.0) || !std::isfinite(extent)) continue;
            std::array<Box, bin_count> bin_box{};
            std::array<std::uint64_t, bin_count> bin_size{};
            for (std::uint64_t p = start; p < end; ++p) {
                const std::uint64_t t = bvh.order[p];
                const int b = bin_of(centroid[t][axis], low, extent);
                bin_box[static_cast<std::size_t>(b)].grow(bounds[t]);
                ++bin_size[static_cast<std::size_t>(b)];
            }
            // Costs of splitting after bin s, from both ends.
            std::array<double, bin_count - 1> below_cost{};
            Box below;
            std::uint64_t below_size = 0;
            for (int s = 0; s < bin_count - 1; ++s) {
                below.grow(bin_box[static_cast<std::size_t>(s)]);
                below_size += bin_size[static_cast<std::size_t>(s)];
                // Entry s covers bins 0 to s, and pairs below with the boxes from bin s + 1 up.
                below_cost[static_cast<std::size_t>(s)] = below.half_area() * static_cast<double>(below_size);
            }
            Box above;
            std::uint64_t above_size = 0;
            for (int s = bin_count - 1; s >= 1; --s) {
                above.grow(bin_box[static_cast<std::size_t>(s)]);
                above_size += bin_size[static_cast<std::size_t>(s)];
                // A split with an empty side would hand a child the same range again, and the
                // recursion would not end.
                if (above_size == 0 || above_size == count) continue;
                const double cost =
                    below_cost[static_cast<std::size_t>(s - 1)] + above.half_area() * static_cast<double>(above_size);
                // Strict, so a tie keeps the earlier axis and, within an axis, the higher split;
                // an infinite or NaN cost is never taken.
                if (cost < best_cost) {
                    best_cost = cost;
                    best_axis = axis;
                    best_split = s;
                }
            }
        }

        // Fallback when no axis gave a split: start 10 and count 7 give 13, so 3 and 4 triangles.
        std::uint64_t middle = start + count / 2;
        if (best_axis >= 0) {
            const double low = centroids.minimum[best_axis];
            const double extent = static_cast<double>(centroids.maximum[best_axis]) - low;
            const auto first = bvh.order.begin() + static_cast<std::ptrdiff_t>(start);
            const auto last = bvh.order.begin() + static_cast<std::ptrdiff_t>(end);
            // Uses the same low and extent as the counting pass, so each triangle falls in the bin
            // it was counted in and both sides are non-empty.
            middle = static_cast<std::uint64_t>(
                std::stable_partition(first, last,
                                      [&](std::uint64_t t) {
                                          return bin_of(centroid[t][best_axis], low, extent) < best_split;
                                      }) -
                bvh.order.begin());
        }
        const std::uint64_t left = build(start, middle);
        const std::uint64_t right = build(middle, end);
        BvhBuildNode& built = bvh.nodes[index];
        // A count of 0 marks an interior node; leaves returned earlier with theirs above 0.
        built.count = 0;
        built.left = left;
        built.right = right;
        return index;
    }

    // The bin of a centroid coordinate; NaN goes to bin 0.
    static int bin_of(float value, double low, double extent) {
        // With low 2 and extent 8, value 5 gives 3 / 8 * 16 = bin 6; value 10 gives 16, which is
        // clamped to 15.
        const double at = (static_cast<double>(value) - low) / extent * bin_count;
        if (!(at > 0.0)) return 0;
        return std::min(bin_count - 1, static_cast<int>(at));
    }
};

}  // namespace

Bvh build_sah_bvh(std::span<const SceneTriangle> triangles) {
    Bvh bvh;
    bvh.order.resize(triangles.size());
    std::iota(bvh.order.begin(), bvh.order.end(), std::uint64_t{0});
    if (triangles.empty()) return bvh;
    Builder builder{triangles, {}, {}, bvh};
    builder.bounds.resize(triangles.size());
    builder.centroid.resize(triangles.size());
    // Rounding here can only shift a split, never a box.
    constexpr float third = 0.33333334f;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const SceneTriangle& tri = triangles[t];
        for (const Point3* vertex : {&tri.a, &tri.b, &tri.c}) builder.bounds[t].grow(*vertex);
        for (int axis = 0; axis < 3; ++axis)
            builder.centroid[t][axis] = ((tri.a[axis] + tri.b[axis]) + tri.c[axis]) * third;
    }
    // A starting capacity, not a bound: L leaves need 2L - 1 nodes, so many small leaves can
    // exceed it.
    bvh.nodes.reserve(triangles.size());
    builder.build(0, triangles.size());
    return bvh;
}

}  // namespace arborix::light::cpu
