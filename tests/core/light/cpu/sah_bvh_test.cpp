// The processor's surface-area hierarchy: its shape on scenes of every kind
// (a pre-order tree whose leaves of one to four triangles cover each triangle
// once and whose boxes hold what lies below them), the split it must choose
// where the answer is known, and the cut in half where centroids do not
// spread.
#include "core/light/cpu/sah_bvh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/core/light/light_test_support.hpp"

namespace arborix::light::cpu {
namespace sah_bvh_test {

using model_scene::SceneTriangle;
using testing::add_sheet;

// A small triangle near (x, y, z).
SceneTriangle speck(float x, float y, float z) {
    return testing::triangle("speck", 0, std::nullopt, {x, y, z}, {x + 0.1f, y, z}, {x, y + 0.1f, z});
}

// Checks the hierarchy's shape over `triangles`.
void expect_well_formed(const Bvh& bvh, const std::vector<SceneTriangle>& triangles) {
    ASSERT_EQ(bvh.order.size(), triangles.size());
    EXPECT_EQ(std::set<std::uint64_t>(bvh.order.begin(), bvh.order.end()).size(), triangles.size());
    if (triangles.empty()) {
        EXPECT_TRUE(bvh.nodes.empty());
        return;
    }
    std::vector<std::uint64_t> covered;
    std::size_t leaves = 0;
    for (std::size_t i = 0; i < bvh.nodes.size(); ++i) {
        const auto& node = bvh.nodes[i];
        if (node.count == 0) {
            ASSERT_EQ(node.left, i + 1);
            ASSERT_GT(node.right, node.left);
            ASSERT_LT(node.right, bvh.nodes.size());
            const auto& l = bvh.nodes[node.left];
            const auto& r = bvh.nodes[node.right];
            EXPECT_EQ(l.start, node.start);
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_LE(node.minimum[axis], std::min(l.minimum[axis], r.minimum[axis]));
                EXPECT_GE(node.maximum[axis], std::max(l.maximum[axis], r.maximum[axis]));
            }
            continue;
        }
        ++leaves;
        EXPECT_GE(node.count, 1u);
        EXPECT_LE(node.count, 4u);
        for (std::uint64_t p = node.start; p < node.start + node.count; ++p) {
            covered.push_back(p);
            const auto& t = triangles[bvh.order[p]];
            for (const auto* v : {&t.a, &t.b, &t.c}) {
                for (int axis = 0; axis < 3; ++axis) {
                    if (std::isnan((*v)[axis])) continue;
                    EXPECT_LE(node.minimum[axis], (*v)[axis]);
                    EXPECT_GE(node.maximum[axis], (*v)[axis]);
                }
            }
        }
    }
    ASSERT_EQ(covered.size(), triangles.size());
    for (std::size_t p = 0; p < covered.size(); ++p) EXPECT_EQ(covered[p], p);
    EXPECT_EQ(bvh.nodes.size(), 2 * leaves - 1);
}

TEST(SahBvh, EveryKindOfSceneGivesAWellFormedDeterministicHierarchy) {
    struct Case {
        std::string name;
        std::vector<SceneTriangle> triangles;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one triangle", {speck(0, 0, 0)}});
    cases.push_back({"random soup", testing::random_soup(11, 1000, 40)});
    cases.push_back({"another soup", testing::random_soup(12, 300, 100)});
    std::vector<SceneTriangle> same(37, speck(1, 2, 3));
    cases.push_back({"37 equal triangles", same});
    std::vector<SceneTriangle> column;
    for (int k = 0; k < 50; ++k) column.push_back(speck(0, 0, 0.5f * static_cast<float>(k)));
    cases.push_back({"a column along z", column});
    auto with_nan = testing::random_soup(13, 60, 0);
    with_nan[3].a[1] = std::numeric_limits<float>::quiet_NaN();
    with_nan[10].a = with_nan[10].b = with_nan[10].c = {NAN, NAN, NAN};
    cases.push_back({"NaN coordinates", with_nan});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bvh bvh = build_sah_bvh(c.triangles);
        expect_well_formed(bvh, c.triangles);
        EXPECT_EQ(build_sah_bvh(c.triangles), bvh);
    }
}

TEST(SahBvh, SplitsBetweenClustersWhereTheMedianWouldCutOne) {
    // Five specks near x = 0 and three near x = 10, in mixed order: the cheapest
    // split separates the clusters (5 | 3); halving the count would not.
    std::vector<SceneTriangle> triangles = {speck(0, 0, 0),  speck(10, 0, 0), speck(0.2f, 0, 0),
                                            speck(0.4f, 0, 0), speck(10.2f, 0, 0), speck(0.6f, 0, 0),
                                            speck(0.8f, 0, 0), speck(10.4f, 0, 0)};
    const Bvh bvh = build_sah_bvh(triangles);
    expect_well_formed(bvh, triangles);
    ASSERT_EQ(bvh.nodes[0].count, 0u);
    const auto& near = bvh.nodes[bvh.nodes[0].left];
    const auto& far = bvh.nodes[bvh.nodes[0].right];
    EXPECT_EQ(far.start, 5u);
    EXPECT_EQ(far.count, 3u);  // up to four triangles make one leaf
    EXPECT_EQ(near.minimum[0], 0.0f);
    EXPECT_FLOAT_EQ(near.maximum[0], 0.9f);
    EXPECT_EQ(far.minimum[0], 10.0f);
    EXPECT_FLOAT_EQ(far.maximum[0], 10.5f);
    // The partition keeps the input order on each side.
    EXPECT_EQ(std::vector<std::uint64_t>(bvh.order.begin(), bvh.order.begin() + 5),
              (std::vector<std::uint64_t>{0, 2, 3, 5, 6}));
}

TEST(SahBvh, CentroidsThatDoNotSpreadAreCutInHalfInOrder) {
    const std::vector<SceneTriangle> same(9, speck(1, 2, 3));
    const Bvh bvh = build_sah_bvh(same);
    ASSERT_EQ(bvh.nodes[0].count, 0u);
    EXPECT_EQ(bvh.nodes[bvh.nodes[0].right].start, 4u);
    for (std::uint64_t p = 0; p < same.size(); ++p) EXPECT_EQ(bvh.order[p], p);
}

}  // namespace
}  // namespace arborix::light::cpu
