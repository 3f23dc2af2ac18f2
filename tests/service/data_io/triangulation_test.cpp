// Ear clipping of plane polygons, checked against independent answers: the
// shoelace area of the polygon must equal the sum of the triangle areas, every
// triangle must keep the polygon's winding and lie inside it (its centroid,
// by a crossing-number test), and there must be n - 2 of them.
#include "service/data_io/triangulation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace arborix::data_io::test {
namespace triangulation_test {

using Polygon = std::vector<double>;  // x0, y0, x1, y1, ...

double shoelace_twice_area(const Polygon& p) {
    const std::size_t n = p.size() / 2;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        sum += p[2 * i] * p[2 * j + 1] - p[2 * j] * p[2 * i + 1];
    }
    return sum;
}

double triangle_twice_area(const Polygon& p, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (p[2 * b] - p[2 * a]) * (p[2 * c + 1] - p[2 * a + 1]) -
           (p[2 * b + 1] - p[2 * a + 1]) * (p[2 * c] - p[2 * a]);
}

// Crossing-number point-in-polygon test.
bool inside(const Polygon& p, double x, double y) {
    const std::size_t n = p.size() / 2;
    bool in = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// Checks a complete triangulation of a simple polygon.
void expect_valid_triangulation(const Polygon& polygon) {
    const auto result = triangulate_polygon(polygon);
    ASSERT_TRUE(result) << result.error();
    const std::size_t n = polygon.size() / 2;
    ASSERT_EQ(result->size(), 3 * (n - 2));
    const double polygon_area = shoelace_twice_area(polygon);
    double sum = 0.0;
    for (std::size_t t = 0; t < result->size(); t += 3) {
        const auto a = (*result)[t], b = (*result)[t + 1], c = (*result)[t + 2];
        ASSERT_LT(a, n);
        ASSERT_LT(b, n);
        ASSERT_LT(c, n);
        const double area = triangle_twice_area(polygon, a, b, c);
        // Same sign as the polygon: the winding is kept, and no triangle is flat.
        EXPECT_GT(area * polygon_area, 0.0) << "triangle " << t / 3;
        sum += area;
        const double cx = (polygon[2 * a] + polygon[2 * b] + polygon[2 * c]) / 3.0;
        const double cy = (polygon[2 * a + 1] + polygon[2 * b + 1] + polygon[2 * c + 1]) / 3.0;
        EXPECT_TRUE(inside(polygon, cx, cy)) << "triangle " << t / 3 << " leaves the polygon";
    }
    EXPECT_NEAR(sum, polygon_area, 1e-9 * std::fabs(polygon_area));
}

Polygon reversed(const Polygon& p) {
    Polygon r;
    for (std::size_t i = p.size() / 2; i-- > 0;) r.insert(r.end(), {p[2 * i], p[2 * i + 1]});
    return r;
}

// A comb: a spine along y = 0 with `teeth` narrow teeth pointing up; every
// gap between teeth is a pair of reflex corners.
Polygon comb(int teeth) {
    Polygon p{0.0, 0.0, 2.0 * teeth, 0.0};
    for (int k = teeth - 1; k >= 0; --k) {
        const double x = 2.0 * k;
        p.insert(p.end(), {x + 1.5, 1.0, x + 1.5, 10.0, x + 0.5, 10.0, x + 0.5, 1.0});
    }
    p.insert(p.end(), {0.0, 1.0});
    return p;
}

TEST(Triangulation, ConcavePentagonGivesThreeTrianglesInEitherWinding) {
    // A square with a notch: shoelace area 16 - 6 = 10.
    const Polygon pentagon{0, 0, 4, 0, 4, 4, 2, 1, 0, 4};
    ASSERT_DOUBLE_EQ(shoelace_twice_area(pentagon), 20.0);
    expect_valid_triangulation(pentagon);
    expect_valid_triangulation(reversed(pentagon));
}

TEST(Triangulation, SimplePolygonsOfKnownArea) {
    const std::vector<std::pair<std::string, Polygon>> cases{
        {"square", {0, 0, 1, 0, 1, 1, 0, 1}},
        {"L shape", {0, 0, 3, 0, 3, 1, 1, 1, 1, 3, 0, 3}},
        // A corner on the middle of an edge: the straight corner must not end
        // up in a flat triangle.
        {"triangle with a straight corner", {0, 0, 1, 0, 2, 0, 0, 2}},
        {"square with two straight corners", {0, 0, 1, 0, 2, 0, 2, 2, 1, 2, 0, 2}},
        {"spiral", {0, 0, 6, 0, 6, 6, 1, 6, 1, 2, 4, 2, 4, 4, 3, 4, 3, 3, 2, 3, 2, 5, 5, 5, 5, 1, 0, 1}},
        {"comb of 5", comb(5)},
        {"far from the origin", {1e6, 1e6, 1e6 + 4, 1e6, 1e6 + 4, 1e6 + 4, 1e6 + 2, 1e6 + 1, 1e6, 1e6 + 4}},
    };
    for (const auto& [name, polygon] : cases) {
        SCOPED_TRACE(name);
        expect_valid_triangulation(polygon);
        expect_valid_triangulation(reversed(polygon));
    }
}

TEST(Triangulation, RandomStarShapedPolygons) {
    std::mt19937_64 rng(20240531);
    std::uniform_real_distribution<double> radius(0.2, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 3 + trial % 40;
        Polygon p;
        for (int k = 0; k < n; ++k) {
            const double angle = 2.0 * std::numbers::pi * k / n;
            const double r = radius(rng);
            p.insert(p.end(), {r * std::cos(angle), r * std::sin(angle)});
        }
        SCOPED_TRACE(trial);
        expect_valid_triangulation(p);
    }
}

TEST(Triangulation, LargePolygonsFinishQuickly) {
    // 8,002 corners with 4,000 reflex ones, and a convex 100,000-gon: each
    // ear test looks only at the reflex corners near the ear.
    const auto start = std::chrono::steady_clock::now();
    expect_valid_triangulation(comb(2000));
    Polygon circle;
    const int n = 100000;
    for (int k = 0; k < n; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / n;
        circle.insert(circle.end(), {std::cos(angle), std::sin(angle)});
    }
    const auto result = triangulate_polygon(circle);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 3u * (n - 2));
    // Not a speed target: a guard against quadratic ear searches, with room
    // for the sanitizer build.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A staircase of `steps` unit steps under the diagonal from (0, 0) to
// (steps, steps), closed by the corner (0, steps): 2 * steps + 2 corners, half
// of the step corners reflex, area steps * (steps + 1) / 2. Clipped from any
// end, its ears grow into long thin triangles across the whole polygon.
Polygon staircase(int steps) {
    Polygon p{0.0, 0.0};
    for (int i = 0; i < steps; ++i) {
        p.insert(p.end(), {i + 1.0, static_cast<double>(i), i + 1.0, i + 1.0});
    }
    p.insert(p.end(), {0.0, static_cast<double>(steps)});
    return p;
}

// Checks that a large polygon triangulates completely into triangles of its
// winding whose areas add up to `known_area` (the polygon's area worked out
// by hand, not by the shoelace sum of the code under test). The inside test
// of expect_valid_triangulation costs n per triangle, too much here.
void expect_complete_with_area(const Polygon& polygon, double known_area) {
    const auto result = triangulate_polygon(polygon);
    ASSERT_TRUE(result) << result.error();
    const std::size_t n = polygon.size() / 2;
    ASSERT_EQ(result->size(), 3 * (n - 2));
    const double sign = shoelace_twice_area(polygon) > 0.0 ? 1.0 : -1.0;
    double sum = 0.0;
    std::size_t wrongly_wound = 0;
    for (std::size_t t = 0; t < result->size(); t += 3) {
        const auto a = (*result)[t], b = (*result)[t + 1], c = (*result)[t + 2];
        ASSERT_LT(a, n);
        ASSERT_LT(b, n);
        ASSERT_LT(c, n);
        const double area = sign * triangle_twice_area(polygon, a, b, c);
        if (!(area > 0.0)) ++wrongly_wound;
        sum += area;
    }
    EXPECT_EQ(wrongly_wound, 0u) << "triangles that are flat or wound against the polygon";
    EXPECT_NEAR(sum / 2.0, known_area, 1e-9 * known_area);
}

TEST(Triangulation, LargeConvexAndConcavePolygonsCoverTheirArea) {
    const int n = 100000;
    Polygon circle;
    for (int k = 0; k < n; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / n;
        circle.insert(circle.end(), {std::cos(angle), std::sin(angle)});
    }
    const int steps = 50000;
    struct Case {
        std::string name;
        Polygon polygon;
        double area;
    };
    const std::vector<Case> cases{
        {"regular 100,000-gon in the unit circle", circle, n / 2.0 * std::sin(2.0 * std::numbers::pi / n)},
        {"staircase of 100,002 corners", staircase(steps), steps * (steps + 1.0) / 2.0},
        // Each tooth 1 by 9 on a spine of height 1 whose top ends half a unit
        // short of its bottom (the last edge runs from (2 * teeth, 0) to
        // (2 * teeth - 0.5, 1)): 9 * teeth + 2 * teeth - 0.25.
        {"comb of 20,003 corners", comb(5000), 11.0 * 5000 - 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_complete_with_area(c.polygon, c.area);
        expect_complete_with_area(reversed(c.polygon), c.area);
    }
}

TEST(Triangulation, ASmallStaircaseIsAValidTriangulation) {
    // The same shape small enough for the inside test of every triangle.
    expect_valid_triangulation(staircase(300));
    expect_valid_triangulation(reversed(staircase(300)));
}

TEST(Triangulation, ATriangleIsItsOwnTriangulation) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(triangulate_polygon(Polygon{0, 0, 1, 0, 0, 1}), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(triangulate_polygon(Polygon{0, 0, 1, 0, nan, 1}), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(Triangulation, RefusesWhatIsNoPolygonSayingWhy) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Polygon polygon;
        const char* error;
    };
    const std::vector<Case> cases{
        {"two corners", {0, 0, 1, 1}, "a polygon needs at least three corners"},
        {"odd coordinate count", {0, 0, 1, 0, 1, 1, 0}, "the coordinates do not pair up into corners"},
        {"corners on one line", {0, 0, 1, 0, 2, 0, 3, 0}, "the polygon has no area in its plane"},
        {"all corners equal", {1, 1, 1, 1, 1, 1, 1, 1}, "the polygon has no area in its plane"},
        {"NaN corner", {0, 0, 1, 0, 1, nan, 0, 1}, "corner 3 has a coordinate that is not finite"},
        {"infinite corner", {0, 0, inf, 0, 1, 1, 0, 1}, "corner 2 has a coordinate that is not finite"},
    };
    for (const auto& [name, polygon, error] : cases) {
        SCOPED_TRACE(name);
        const auto result = triangulate_polygon(polygon);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), error);
    }
}

TEST(Triangulation, ABowTieEndsWithoutACompleteTriangulation) {
    // No two triangles of the polygon's winding cover a self-intersecting
    // quadrilateral; the triangulator stops and says so through the count.
    const auto result = triangulate_polygon(Polygon{0, 0, 3, 3, 3, 0, 0, 1});
    ASSERT_TRUE(result);
    EXPECT_LT(result->size(), 6u);
}

}  // namespace
}  // namespace arborix::data_io::test
