// Ear-clipping triangulation of one simple plane polygon without holes.
//
// Ownership: takes a view of the caller's coordinates, answers a new list.
// Threads: a pure function; any thread, no shared state.
// Cost: O(n) for a convex polygon. The search for the next ear steps only
// over strictly convex corners (reflex and straight ones cannot be ears), and
// an ear test looks only at the reflex and straight corners in the grid
// buckets (a uniform grid over the polygon's box) that the ear's triangle
// crosses, row by row. Corners spread over the polygon's area cost about n in
// all; corners packed along a few lines (a staircase, a comb) fill buckets
// with about sqrt(n) each, so those cost about n^1.5: a staircase of 100,002
// corners takes about a fifth of a second, one of 1,000,002 about ten. A full
// pass without an ear ends the work, so degenerate or self-intersecting
// polygons cannot loop: at most O(n^2) ear tests.
// Failure: a text saying what is wrong: an odd number of coordinates, fewer
// than three corners, and, for a polygon of more than three corners, a corner
// with a coordinate that is not finite or a zero area. A polygon with no ear left
// (self-intersecting, or corners all on one line) answers the triangles found
// so far, fewer than n - 2; callers that need a complete triangulation check
// the count.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::data_io {

// The failure texts of the triangulator.
inline constexpr std::string_view kUnpairedCoordinates = "the coordinates do not pair up into corners";
inline constexpr std::string_view kTooFewCorners = "a polygon needs at least three corners";
inline constexpr std::string_view kTooManyCorners = "a polygon of more corners than 32-bit indices can count";
inline constexpr std::string_view kNonFiniteCorner = "corner {} has a coordinate that is not finite";
inline constexpr std::string_view kNoArea = "the polygon has no area in its plane";

// `coordinates` holds x0, y0, x1, y1, ...; the answer holds corner indices,
// three per triangle. Every triangle has the polygon's own winding (counter-
// clockwise corners give counter-clockwise triangles) and a positive area;
// three corners are their own triangle, whatever their coordinates.
std::expected<std::vector<std::uint32_t>, std::string> triangulate_polygon(
    std::span<const double> coordinates);

// The same triangulation with working memory kept between calls, for callers
// that triangulate many polygons (one OBJ face after another). One object
// per thread; it answers exactly what triangulate_polygon answers.
class PolygonTriangulator {
  public:
    PolygonTriangulator();
    ~PolygonTriangulator();
    PolygonTriangulator(const PolygonTriangulator&) = delete;
    PolygonTriangulator& operator=(const PolygonTriangulator&) = delete;

    // Replaces `triangles` with the corner indices; fails with one of the texts above.
    std::expected<void, std::string> triangulate(std::span<const double> coordinates,
                                                 std::vector<std::uint32_t>& triangles);

  private:
    struct Work;
    std::unique_ptr<Work> work_;
};

}  // namespace arborix::data_io
