// The BVH build: node layout for small counts, the split axis rule, the stable
// median split, the structural invariants on a larger soup, and the checks of
// the 32-bit node record.
#include "core/light/bvh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "tests/core/light/light_test_support.hpp"

namespace arborix::light {
namespace bvh_test {

using testing::random_soup;
using testing::triangle;

// A small triangle with its centroid near (x, y, z).
model_scene::SceneTriangle at(float x, float y, float z) {
    // The centroid lies at (x + 0.1/3, y + 0.1/3, z). The offset is the same for every triangle
    // made here, so centroids sort along an axis just as the arguments do.
    return triangle("o", 0, std::nullopt, {x, y, z}, {x + 0.1f, y, z}, {x, y + 0.1f, z});
}

TEST(BvhBuild, UpToFourTrianglesMakeOneLeaf) {
    for (int n = 1; n <= 4; ++n) {
        std::vector<model_scene::SceneTriangle> triangles;
        for (int i = 0; i < n; ++i) triangles.push_back(at(static_cast<float>(i), 0, 0));
        const Bvh bvh = build_bvh(triangles);
        ASSERT_EQ(bvh.nodes.size(), 1u) << n;
        EXPECT_EQ(bvh.nodes[0].start, 0u);
        EXPECT_EQ(bvh.nodes[0].count, static_cast<std::uint64_t>(n));
        EXPECT_EQ(bvh.nodes[0].left, no_child_index);
        EXPECT_EQ(bvh.nodes[0].right, no_child_index);
        EXPECT_EQ(bvh.nodes[0].minimum, (model_scene::Point3{0, 0, 0}));
        // The last triangle starts at x = n - 1 and reaches 0.1 further, so four triangles give a
        // box that ends at 3 + 0.1.
        EXPECT_EQ(bvh.nodes[0].maximum[0], static_cast<float>(n - 1) + 0.1f);
    }
    // Empty input gives no nodes at all, not a root with an empty leaf, so node 0 exists only when
    // there is a triangle.
    EXPECT_TRUE(build_bvh(std::vector<model_scene::SceneTriangle>{}).nodes.empty());
}

TEST(BvhBuild, FiveTrianglesSplitTwoAndThree) {
    // Given in descending x: the split sorts them ascending.
    std::vector<model_scene::SceneTriangle> triangles;
    for (int i = 4; i >= 0; --i) triangles.push_back(at(static_cast<float>(i), 0, 0));
    const Bvh bvh = build_bvh(triangles);
    ASSERT_EQ(bvh.nodes.size(), 3u);
    // A count of 0 marks an interior node. Its start is still the first position of the range that
    // its children share.
    EXPECT_EQ(bvh.nodes[0].count, 0u);
    EXPECT_EQ(bvh.nodes[0].start, 0u);
    EXPECT_EQ(bvh.nodes[0].left, 1u);
    EXPECT_EQ(bvh.nodes[0].right, 2u);
    EXPECT_EQ(bvh.nodes[1].start, 0u);
    EXPECT_EQ(bvh.nodes[1].count, 2u);
    // The left half takes 5 / 2 = 2 positions, rounded down, so the right leaf starts at position
    // 2 and holds the other three.
    EXPECT_EQ(bvh.nodes[2].start, 2u);
    EXPECT_EQ(bvh.nodes[2].count, 3u);
    // The order maps a sorted position to an index in the input. Index 4 was pushed last with x =
    // 0, so it comes first.
    EXPECT_EQ(bvh.order, (std::vector<std::uint64_t>{4, 3, 2, 1, 0}));
    // The left leaf's box covers x in [0, 1.1], the right one [2, 4.1].
    EXPECT_EQ(bvh.nodes[1].maximum[0], 1.1f);
    EXPECT_EQ(bvh.nodes[2].minimum[0], 2.0f);
}

TEST(BvhBuild, SplitAxisPrefersXThenYThenZ) {
    struct Case {
        const char* name;
        model_scene::Point3 step;  // offset between consecutive triangles
        int axis;
    };
    const Case cases[] = {
        {"x and y equally wide", {1, -1, 0}, 0},
        {"y and z equally wide", {0, -1, -1}, 1},
        {"z widest", {0.5f, 0.5f, -1}, 2},
    };
    for (const auto& c : cases) {
        std::vector<model_scene::SceneTriangle> triangles;
        for (int i = 0; i < 8; ++i) {
            const auto f = static_cast<float>(i);
            triangles.push_back(at(c.step[0] * f, c.step[1] * f, c.step[2] * f));
        }
        const Bvh bvh = build_bvh(triangles);
        // Sorted ascending along the chosen axis: descending index for a negative step.
        const bool descending = c.step[c.axis] < 0;
        // Eight triangles split four and four, so the first four positions are the left half. In
        // the first case x rises and y falls with the index: choosing x puts indices 0 to 3 here,
        // while choosing y would put 4 to 7 here. Only membership of the half is checked, not the
        // order within it.
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint64_t first_half = bvh.order[k];
            EXPECT_EQ(first_half >= 4, descending) << c.name << " position " << k;
        }
    }
}

TEST(BvhBuild, EqualCentroidsKeepTheirOrderAndStillHalve) {
    std::vector<model_scene::SceneTriangle> triangles;
    for (int i = 0; i < 9; ++i) {
        // Centroid x equal for all; the boxes are widest along x.
        triangles.push_back(triangle("o", 0, std::nullopt, {-1, 0, 0}, {1, 0.01f * static_cast<float>(i), 0},
                                     {0, 0.01f, 0.001f}));
    }
    const Bvh bvh = build_bvh(triangles);
    // Every centroid has x = (-1 + 1 + 0) / 3 = 0, so sorting along x finds only ties, and a
    // stable sort must leave the input order as it was.
    EXPECT_EQ(bvh.order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // 9 = 4 + 5, and the 5 again 2 + 3.
    ASSERT_EQ(bvh.nodes.size(), 5u);
    // Pairs of start and count in pre-order: the root, its left leaf of four at 0, the interior
    // node for positions 4 to 8, then that node's leaves of two at 4 and three at 6.
    const std::pair<std::uint64_t, std::uint64_t> start_count[] = {{0, 0}, {0, 4}, {4, 0}, {4, 2}, {6, 3}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(bvh.nodes[i].start, start_count[i].first) << i;
        EXPECT_EQ(bvh.nodes[i].count, start_count[i].second) << i;
    }
}

TEST(BvhBuild, NanCoordinatesArePassedOverInBoxes) {
    std::vector<model_scene::SceneTriangle> triangles{
        triangle("o", 0, std::nullopt, {NAN, 0, 0}, {1, 2, 3}, {-1, NAN, 5})};
    const Bvh bvh = build_bvh(triangles);
    // A NaN drops out alone, without its vertex: x comes from 1 and -1, y from 0 and 2, and z from
    // all three vertices, 0, 3 and 5. The first vertex therefore still sets the minimum of y and
    // z.
    EXPECT_EQ(bvh.nodes[0].minimum, (model_scene::Point3{-1, 0, 0}));
    EXPECT_EQ(bvh.nodes[0].maximum, (model_scene::Point3{1, 2, 5}));
}

TEST(BvhBuild, LargeSoupIsAPreOrderTreeOfSmallLeavesWhoseBoxesHoldTheirTriangles) {
    const auto triangles = random_soup(11, 1000, 40);
    const Bvh bvh = build_bvh(triangles);
    ASSERT_EQ(bvh.order.size(), triangles.size());
    // A set drops duplicates, so an equal size means that no triangle index is listed twice.
    std::set<std::uint64_t> seen(bvh.order.begin(), bvh.order.end());
    EXPECT_EQ(seen.size(), triangles.size());

    std::vector<std::uint64_t> covered;
    // Walk in pre-order: each node's left child follows it immediately.
    std::size_t leaves = 0;
    for (std::size_t i = 0; i < bvh.nodes.size(); ++i) {
        const auto& node = bvh.nodes[i];
        if (node.count == 0) {
            EXPECT_EQ(node.left, i + 1);
            // The right child comes after the whole left subtree, so its index can't be derived
            // from the parent's and has to be stored.
            EXPECT_GT(node.right, node.left);
            const auto& l = bvh.nodes[node.left];
            const auto& r = bvh.nodes[node.right];
            EXPECT_EQ(l.start, node.start);
            for (int axis = 0; axis < 3; ++axis) {
                // A parent's box must enclose both child boxes; otherwise a search that skips a
                // node on missing its box could lose triangles below it.
                EXPECT_LE(node.minimum[axis], std::min(l.minimum[axis], r.minimum[axis]));
                EXPECT_GE(node.maximum[axis], std::max(l.maximum[axis], r.maximum[axis]));
            }
            continue;
        }
        ++leaves;
        EXPECT_LE(node.count, 4u);
        EXPECT_GE(node.count, 1u);
        for (std::uint64_t p = node.start; p < node.start + node.count; ++p) {
            covered.push_back(p);
            // Leaf ranges count positions in the sorted order, so each position goes through the
            // order to reach its triangle.
            const auto& t = triangles[bvh.order[p]];
            for (const auto* v : {&t.a, &t.b, &t.c}) {
                for (int axis = 0; axis < 3; ++axis) {
                    EXPECT_LE(node.minimum[axis], (*v)[axis]);
                    EXPECT_GE(node.maximum[axis], (*v)[axis]);
                }
            }
        }
    }
    // Leaves cover the positions 0 .. n - 1 in order, each once.
    ASSERT_EQ(covered.size(), triangles.size());
    for (std::size_t p = 0; p < covered.size(); ++p) EXPECT_EQ(covered[p], p);
    // Each interior node has exactly two children, so a tree with L leaves has L - 1 interior
    // nodes. The nine triangles above gave three leaves and five nodes.
    EXPECT_EQ(bvh.nodes.size(), 2 * leaves - 1);

    // The same triangles always give the same hierarchy.
    EXPECT_EQ(build_bvh(triangles), bvh);
}

TEST(BvhFlatten, RecordsAndIndexLimits) {
    BvhBuildNode leaf;
    leaf.start = 7;
    leaf.count = 3;
    leaf.minimum = {-1, -2, -3};
    leaf.maximum = {1, 2, 3};
    const auto record = flatten_bvh_node(leaf);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->minimum, (Vec4f{-1, -2, -3, 0}));
    EXPECT_EQ(record->maximum, (Vec4f{1, 2, 3, 0}));
    // The four lanes are start, count, left child and right child. Children that the leaf never
    // set come out as 0xFFFFFFFF.
    EXPECT_EQ(record->metadata, (Vec4u{7, 3, 0xFFFFFFFFu, 0xFFFFFFFFu}));

    BvhBuildNode interior;
    interior.left = 1;
    interior.right = 0xFFFFFFFFu;  // the largest index that fits
    EXPECT_EQ(flatten_bvh_node(interior)->metadata, (Vec4u{0, 0, 1, 0xFFFFFFFFu}));

    // One past the largest 32-bit value. A plain narrowing cast would turn it into 0, a
    // valid-looking index, so the flattening has to report an error instead.
    constexpr std::uint64_t too_big = std::uint64_t{1} << 32;
    struct Case {
        BvhBuildNode node;
        const char* message;
    };
    // Each copy but the last gets a single oversized field, so the message shows which check
    // refused it. Left and right share one message.
    BvhBuildNode start = leaf, count = leaf, left = interior, right = interior, both = leaf;
    start.start = too_big;
    count.count = too_big;
    left.left = too_big;
    right.right = too_big;
    both.start = too_big;
    both.count = too_big;  // the start is checked first
    const Case cases[] = {{start, "BVH start index exceeds u32"},
                          {count, "BVH leaf size exceeds u32"},
                          {left, "BVH child index exceeds u32"},
                          {right, "BVH child index exceeds u32"},
                          {both, "BVH start index exceeds u32"}};
    for (const auto& c : cases) {
        const auto failed = flatten_bvh_node(c.node);
        ASSERT_FALSE(failed.has_value()) << c.message;
        EXPECT_EQ(display_light_error(failed.error()),
                  std::string("GPU light calculation failed: ") + c.message);
    }
}

}  // namespace
}  // namespace arborix::light
