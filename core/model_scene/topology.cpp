/*
 * Checks that an indexed triangle mesh is a closed, consistently wound surface without crossings,
 * then describes its connected components. analyze_mesh_topology runs its checks in a fixed order
 * and returns the message of the first that fails. Later stages lean on earlier ones: the
 * neighbour lists need exactly two triangles per edge, and the nesting and volume tests need
 * closed shells that do not cross. BoxTree only proposes candidate pairs; boxes_overlap and
 * pair_contact decide them. Coordinates are widened from float to double, and the contact tests
 * allow a few ulps of slack, so touching counts as contact.
 */
#include "core/model_scene/topology.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

namespace arborix::model_scene {

namespace topology_detail {

// Returns k times the gap between |x| and the next double, so a tolerance grows with the size of
// the numbers it guards. For x = 1 and k = 32 it is 32 * 2^-52; for x = 0 it is k times the
// smallest subnormal, still above zero.
double ulp_tolerance(double x, double k) {
    const double magnitude = std::fabs(x);
    // Written as a negation so that NaN lands here too, along with infinity; stepping their bit
    // patterns would not give a usable gap.
    if (!(magnitude <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::infinity();
    // The next double above a finite non-negative one has the next bit pattern
    // (the largest finite double steps to infinity).
    const double next = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) + 1);
    return k * (next - magnitude);
}

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
// The sign tells on which side of a the vector b lies; zero means they are parallel.
double cross2(const Vec2& a, const Vec2& b) { return a[0] * b[1] - a[1] * b[0]; }

}  // namespace

// Looks for one axis along which the boxes are apart, which is enough to rule out contact. Boxes
// that just touch overlap, and each comparison gives way by 8 ulps of the larger bound involved.
bool boxes_overlap(const Box& a, const Box& b) {
    for (int axis = 0; axis < 3; ++axis) {
        if (b.lower[axis] >
            a.upper[axis] + ulp_tolerance(std::max(std::fabs(a.upper[axis]), std::fabs(b.lower[axis])), 8))
            return false;
        if (a.lower[axis] >
            b.upper[axis] + ulp_tolerance(std::max(std::fabs(b.upper[axis]), std::fabs(a.lower[axis])), 8))
            return false;
    }
    return true;
}

// Solves p + t * d = a + u * e1 + v * e2 by Cramer's rule (the Moller-Trumbore method). The
// segment hits when u and v are not negative, u + v is at most 1 and t lies in [0, 1], each limit
// widened by 32 ulps. Touching a border or ending on the triangle is therefore a hit.
bool segment_hits_triangle(const Vec3& p, const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 e1 = sub(b, a);
    const Vec3 e2 = sub(c, a);
    const Vec3 d = sub(q, p);
    const Vec3 pv = cross(d, e2);
    const double det = dot(e1, pv);
    const double det_scale = std::fabs(e1[0] * pv[0]) + std::fabs(e1[1] * pv[1]) + std::fabs(e1[2] * pv[2]);
    // A determinant no larger than the rounding of its own terms means the segment runs parallel
    // to the plane. It counts as a miss, since dividing by it would give noise; pair_contact sends
    // triangles of one plane to coplanar_contact instead.
    if (std::fabs(det) <= ulp_tolerance(det_scale, 32)) return false;
    const double inverse = 1.0 / det;
    const Vec3 s = sub(p, a);
    const double u = dot(s, pv) * inverse;
    // The tolerance is taken at 1 or more, because u is compared with 0 and 1. An ulp of a u close
    // to 0 would be far smaller than the rounding error in it.
    const double tau_u = ulp_tolerance(std::max(std::fabs(u), 1.0), 32);
    if (u < -tau_u || u > 1.0 + tau_u) return false;
    const Vec3 qv = cross(s, e1);
    const double v = dot(d, qv) * inverse;
    if (v < -ulp_tolerance(std::max(std::fabs(v), 1.0), 32)) return false;
    if (u + v > 1.0 + ulp_tolerance(std::max(std::fabs(u + v), 1.0), 32)) return false;
    // The place of the hit along the segment, 0 at p and 1 at q.
    const double t = dot(e2, qv) * inverse;
    const double tau_t = ulp_tolerance(std::max(std::fabs(t), 1.0), 32);
    return t >= -tau_t && t <= 1.0 + tau_t;
}

bool point_strictly_inside_triangle_2d(const Vec2& x, const Vec2& v0, const Vec2& v1, const Vec2& v2) {
    const Vec2* corners[3] = {&v0, &v1, &v2};
    int above = 0;
    int below = 0;
    for (int k = 0; k < 3; ++k) {
        const Vec2& from = *corners[k];
        const Vec2& to = *corners[(k + 1) % 3];
        const Vec2 edge{to[0] - from[0], to[1] - from[1]};
        const Vec2 w{x[0] - from[0], x[1] - from[1]};
        const double first = edge[0] * w[1];
        const double second = edge[1] * w[0];
        const double orientation = first - second;
        // Scaled by the two products, not by their difference, because the rounding error comes
        // from them when they nearly cancel.
        const double tau = ulp_tolerance(std::fabs(first) + std::fabs(second), 32);
        if (orientation > tau) ++above;
        if (orientation < -tau) ++below;
    }
    return above == 3 || below == 3;
}

// Adds up the signed solid angles of the triangles as seen from p. For a closed, consistently
// wound surface the sum is about 4 pi in size when p is inside and about 0 when it is outside. On
// an open surface the result has no such meaning.
bool point_inside_closed_surface(const Vec3& p, std::span<const std::array<Vec3, 3>> triangles) {
    double total = 0.0;
    for (const auto& triangle : triangles) {
        const Vec3 a = sub(triangle[0], p);
        const Vec3 b = sub(triangle[1], p);
        const Vec3 c = sub(triangle[2], p);
        const double la = norm(a);
        const double lb = norm(b);
        const double lc = norm(c);
        // The triple product carries the sign: a triangle facing the other way contributes a
        // negative angle.
        const double numerator = dot(a, cross(b, c));
        const double denominator = la * lb * lc + dot(a, b) * lc + dot(a, c) * lb + dot(b, c) * la;
        // The quotient is the tangent of half the solid angle, hence the factor 2. atan2 also
        // gives the right angle when the denominator is negative, which happens for triangles that
        // fill more than half the view.
        total += 2.0 * std::atan2(numerator, denominator);
    }
    // The limit is 2 pi, halfway between the two expected sums, so rounding cannot easily tip the
    // answer. The absolute value makes either winding work.
    return std::fabs(total) > 6.283185307179586;
}

}  // namespace topology_detail

namespace {

using namespace topology_detail;

// Marks a triangle without a component and a vertex not yet counted, so no triangle or component
// number may reach it.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A triangle with its corners in double precision, its original vertex indices and its exact box.
// The indices decide whether two triangles share a corner; equal coordinates do not.
struct WorkTriangle {
    std::array<Vec3, 3> v;
    std::array<std::uint32_t, 3> index;
    Box box;
};

std::string triple_text(const std::array<std::uint32_t, 3>& t) {
    return fmt::format("[{}, {}, {}]", t[0], t[1], t[2]);
}

// Total order of doubles (so -0 sorts before +0), as an unsigned key.
std::uint64_t total_order_key(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    // Negative values are inverted whole, so larger magnitudes sort lower; the others get the top
    // bit set and sort above all negatives.
    return (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
}

bool shares_index(const WorkTriangle& t, std::uint32_t index) {
    return t.index[0] == index || t.index[1] == index || t.index[2] == index;
}

// Which of the two hit kinds is reported depends only on whether both triangles belong to the same
// component.
enum class Contact { None, SelfIntersection, BetweenComponents };

// Projects onto the coordinate plane that drops the dominant axis of `normal`.
struct Projection {
    int u = 0;
    int v = 1;
    explicit Projection(const Vec3& normal) {
        const double nx = std::fabs(normal[0]);
        const double ny = std::fabs(normal[1]);
        const double nz = std::fabs(normal[2]);
        // Dropping the largest component of the normal keeps the projected triangle from
        // collapsing into a line. A normal of (0.1, 0.2, -5) drops z and keeps x and y. The
        // projection may mirror the triangle, which the tests that use it tolerate.
        if (nx >= ny && nx >= nz) {
            u = 1, v = 2;
        } else if (ny >= nz) {
            u = 0, v = 2;
        } else {
            u = 0, v = 1;
        }
    }
    Vec2 operator()(const Vec3& p) const { return {p[u], p[v]}; }
};

// The outcome of two coplanar edges meeting: a point contact, or a stretch.
enum class EdgeContact { None, Point, Stretch };

// Solves p0 + s * dp = q0 + t * dq. Edges that are not parallel can share one point at most;
// parallel ones are first checked for lying on one line and then compared as intervals.
EdgeContact coplanar_edges_contact(const Vec2& p0, const Vec2& p1, const Vec2& q0, const Vec2& q1) {
    const Vec2 dp{p1[0] - p0[0], p1[1] - p0[1]};
    const Vec2 dq{q1[0] - q0[0], q1[1] - q0[1]};
    const Vec2 w{q0[0] - p0[0], q0[1] - p0[1]};
    const double denominator = dp[0] * dq[1] - dp[1] * dq[0];
    const double denominator_scale = std::fabs(dp[0] * dq[1]) + std::fabs(dp[1] * dq[0]);
    if (std::fabs(denominator) > ulp_tolerance(denominator_scale, 32)) {
        // For p from (0,0) to (2,0) and q from (1,-1) to (1,1) the denominator is 4 and both s and
        // t are 0.5, so the result is Point.
        const double s = cross2(w, dq) / denominator;
        const double t = cross2(w, dp) / denominator;
        auto within = [](double parameter) {
            const double tau = ulp_tolerance(std::max(std::fabs(parameter), 1.0), 32);
            return parameter >= -tau && parameter <= 1.0 + tau;
        };
        return within(s) && within(t) ? EdgeContact::Point : EdgeContact::None;
    }
    const double first = dp[0] * w[1];
    const double second = dp[1] * w[0];
    // The edges are parallel here. If the step from p0 to q0 leaves their direction, they lie on
    // two separate lines and cannot meet.
    if (std::fabs(first - second) > ulp_tolerance(std::fabs(first) + std::fabs(second), 32))
        return EdgeContact::None;
    // Measuring along the larger component of dp gives the better conditioned division.
    const int axis = std::fabs(dp[0]) >= std::fabs(dp[1]) ? 0 : 1;
    const double a = (q0[axis] - p0[axis]) / dp[axis];
    const double b = (q1[axis] - p0[axis]) / dp[axis];
    // Cuts the range of q, in units of edge p, down to [0, 1]; a and b may come in either order.
    // With p from 0 to 4, a q from 5 to 3 gives a = 1.25 and b = 0.75, so the overlap is 0.75 to
    // 1, a Stretch. A q from 4 to 6 leaves only 1 to 1, a Point.
    const double lo = std::max(std::min(a, b), 0.0);
    const double hi = std::min(std::max(a, b), 1.0);
    if (hi < lo - ulp_tolerance(std::max(lo, 1.0), 32)) return EdgeContact::None;
    if (hi - lo <= ulp_tolerance(std::max({std::fabs(lo), std::fabs(hi), 1.0}), 32))
        return EdgeContact::Point;
    return EdgeContact::Stretch;
}

// Compares all nine edge pairs first, then looks for a corner of one triangle inside the other.
// Within one component, contact that follows from a shared edge or corner is allowed; between
// components, even touching is a hit.
Contact coplanar_contact(const WorkTriangle& ti, const WorkTriangle& tj, const Vec3& normal_i,
                         bool same_component) {
    // Both triangles go through the projection of i's normal, so that their 2D coordinates can be
    // compared.
    const Projection project(normal_i);
    std::array<Vec2, 3> pi, pj;
    for (int k = 0; k < 3; ++k) {
        pi[k] = project(ti.v[k]);
        pj[k] = project(tj.v[k]);
    }
    const Contact hit = same_component ? Contact::SelfIntersection : Contact::BetweenComponents;
    for (int ei = 0; ei < 3; ++ei) {
        const int ei1 = (ei + 1) % 3;
        for (int ej = 0; ej < 3; ++ej) {
            const int ej1 = (ej + 1) % 3;
            const std::uint32_t p0 = ti.index[ei], p1 = ti.index[ei1];
            const std::uint32_t q0 = tj.index[ej], q1 = tj.index[ej1];
            // The same edge of one component never counts, whatever the contact.
            if (same_component && ((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) continue;
            const EdgeContact contact = coplanar_edges_contact(pi[ei], pi[ei1], pj[ej], pj[ej1]);
            if (contact == EdgeContact::None) continue;
            if (!same_component) return Contact::BetweenComponents;
            if (contact == EdgeContact::Point) {
                // Edges with a common vertex meet there by construction, so a single point of
                // contact says nothing about a crossing.
                if (p0 == q0 || p0 == q1 || p1 == q0 || p1 == q1) continue;
                return Contact::SelfIntersection;
            }
            // Different edges that run along each other are a hit even when they share one vertex,
            // as when a triangle folds back onto its neighbour.
            return Contact::SelfIntersection;
        }
    }
    for (int k = 0; k < 3; ++k) {
        // Finds a triangle that lies wholly within the other, where no edges meet. Corners that
        // both triangles use are skipped.
        if (!shares_index(tj, ti.index[k]) && point_strictly_inside_triangle_2d(pi[k], pj[0], pj[1], pj[2]))
            return hit;
        if (!shares_index(ti, tj.index[k]) && point_strictly_inside_triangle_2d(pj[k], pi[0], pi[1], pi[2]))
            return hit;
    }
    return Contact::None;
}

// Goes from cheap to costly: reject when one triangle lies on one side of the other's plane, hand
// pairs in one plane to the 2D test, and otherwise test each edge against the other triangle.
Contact pair_contact(const WorkTriangle& ti, const WorkTriangle& tj, bool same_component) {
    double largest = DBL_MIN;
    for (const auto* t : {&ti, &tj})
        for (const auto& p : t->v)
            for (double x : p) largest = std::max(largest, std::fabs(x));
    const Vec3 ni = cross(sub(ti.v[1], ti.v[0]), sub(ti.v[2], ti.v[0]));
    const Vec3 nj = cross(sub(tj.v[1], tj.v[0]), sub(tj.v[2], tj.v[0]));
    auto l1 = [](const Vec3& n) { return std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]); };
    // The distances below are products of a normal and a coordinate difference, so their rounding
    // error grows with both sizes, and the tolerance does too.
    const double tol_i = ulp_tolerance(largest * l1(ni), 64);
    const double tol_j = ulp_tolerance(largest * l1(nj), 64);

    // Signed distances (scaled by the normal) of one triangle's vertices from
    // the other's plane; all on one side means no contact.
    std::array<double, 3> d, e;
    for (int k = 0; k < 3; ++k) d[k] = dot(ni, sub(tj.v[k], ti.v[0]));
    auto one_side = [](const std::array<double, 3>& values, double tol) {
        return (values[0] > tol && values[1] > tol && values[2] > tol) ||
               (values[0] < -tol && values[1] < -tol && values[2] < -tol);
    };
    if (one_side(d, tol_i)) return Contact::None;
    // Both planes have to be tried: a triangle can straddle the plane of the other while the other
    // stays clear of its own plane.
    for (int k = 0; k < 3; ++k) e[k] = dot(nj, sub(ti.v[k], tj.v[0]));
    if (one_side(e, tol_j)) return Contact::None;

    auto within = [](const std::array<double, 3>& values, double tol) {
        return std::fabs(values[0]) <= tol && std::fabs(values[1]) <= tol && std::fabs(values[2]) <= tol;
    };
    // Pairs in one plane must leave here, because segment_hits_triangle treats parallel segments
    // as misses and would find nothing.
    if (within(d, tol_i) && within(e, tol_j)) return coplanar_contact(ti, tj, ni, same_component);

    // When two triangles that are not in one plane cross, an edge of at least one of them passes
    // through the other, so the six edge tests are enough.
    for (int edge = 0; edge < 3; ++edge) {
        const int next = (edge + 1) % 3;
        // i's edge against j, then j's edge against i.
        for (int side = 0; side < 2; ++side) {
            const WorkTriangle& owner = side == 0 ? ti : tj;
            const WorkTriangle& other = side == 0 ? tj : ti;
            // Within one component, a hit of an edge that ends at a vertex of
            // the other triangle is ignored, so such edges need no test.
            const bool ignored = same_component && (shares_index(other, owner.index[edge]) ||
                                                    shares_index(other, owner.index[next]));
            if (ignored) continue;
            if (!segment_hits_triangle(owner.v[edge], owner.v[next], other.v[0], other.v[1], other.v[2]))
                continue;
            return same_component ? Contact::SelfIntersection : Contact::BetweenComponents;
        }
    }
    return Contact::None;
}

// A bounding-volume hierarchy over the triangle boxes, used only to list the
// pairs of boxes that may overlap; which pairs are tested, and which hit is
// reported, is decided by the sweep order alone. Its boxes are single
// precision, widened outward past the overlap tolerance, so it never misses a
// pair the exact test would accept.
class BoxTree {
  public:
    struct FBox {
        std::array<float, 3> lower;
        std::array<float, 3> upper;
    };

    // `slack` must be larger than the tolerance of boxes_overlap for the coordinates in use, or
    // the tree could leave out a pair. Boxes and centres are indexed by triangle number, while
    // items_ is the list that build reorders.
    BoxTree(const std::vector<WorkTriangle>& triangles, double slack) : slack_(slack) {
        const auto n = static_cast<std::uint32_t>(triangles.size());
        items_.resize(n);
        boxes_.resize(n);
        std::vector<std::array<float, 3>> centres(n);
        for (std::uint32_t t = 0; t < n; ++t) {
            items_[t] = t;
            boxes_[t] = widen(triangles[t].box);
            for (int axis = 0; axis < 3; ++axis)
                centres[t][axis] = 0.5f * (boxes_[t].lower[axis] + boxes_[t].upper[axis]);
        }
        nodes_.reserve(2 * (n / kLeafSize + 1));
        build(centres);
    }

    // Calls `visit(t)` for every triangle whose box may meet the given one.
    template <typename Visit>
    void for_each_overlap(const Box& box, Visit&& visit) const {
        // The query box is widened in the same way as the stored ones, so the slack applies on
        // both sides.
        const FBox query = widen(box);
        // Taking out an inner node and adding its two children grows the stack by one per level at
        // most. Halving a 32-bit count gives a depth of little more than 30, so 128 entries are
        // plenty.
        std::uint32_t stack[128];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const Node& node = nodes_[stack[--top]];
            // A node's box encloses everything below it, so a miss here rules out the whole
            // subtree.
            if (!touches(node.box, query)) continue;
            if (node.count > 0) {
                for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
                    if (touches(boxes_[items_[k]], query)) visit(items_[k]);
                }
            } else {
                stack[top++] = node.first + 1;
                stack[top++] = node.first;
            }
        }
    }

    // Calls `visit(t)` for every triangle, in the tree's spatial order.
    template <typename Visit>
    void for_each_item(Visit&& visit) const {
        for (std::uint32_t t : items_) visit(t);
    }

  private:
    static constexpr std::uint32_t kLeafSize = 6;

    struct Node {
        FBox box;
        std::uint32_t first = 0;  // first item (leaf) or left child (inner)
        std::uint32_t count = 0;  // items of a leaf; 0 for an inner node
    };

    FBox widen(const Box& box) const {
        FBox wide;
        for (int axis = 0; axis < 3; ++axis) {
            // The cast to float rounds to nearest and may move a bound inward; one step outward
            // makes up for that.
            wide.lower[axis] = std::nextafter(static_cast<float>(box.lower[axis] - slack_), -HUGE_VALF);
            wide.upper[axis] = std::nextafter(static_cast<float>(box.upper[axis] + slack_), HUGE_VALF);
        }
        return wide;
    }

    // Strict comparisons: boxes that share only a border still touch.
    static bool touches(const FBox& a, const FBox& b) {
        return !(a.lower[0] > b.upper[0] || b.lower[0] > a.upper[0] || a.lower[1] > b.upper[1] ||
                 b.lower[1] > a.upper[1] || a.lower[2] > b.upper[2] || b.lower[2] > a.upper[2]);
    }

    // Median splits along the widest spread of box centres keep the depth
    // near log2(n), far below the query stack's size.
    void build(const std::vector<std::array<float, 3>>& centres) {
        struct Task {
            std::uint32_t node, begin, end;
        };
        // Node 0 is the root, where for_each_overlap starts.
        nodes_.push_back({});
        std::vector<Task> tasks{{0, 0, static_cast<std::uint32_t>(items_.size())}};
        while (!tasks.empty()) {
            const Task task = tasks.back();
            tasks.pop_back();
            // Starts inverted, so that the first item sets every bound.
            FBox box{{HUGE_VALF, HUGE_VALF, HUGE_VALF}, {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF}};
            std::array<float, 3> centre_lo{HUGE_VALF, HUGE_VALF, HUGE_VALF};
            std::array<float, 3> centre_hi{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
            for (std::uint32_t k = task.begin; k < task.end; ++k) {
                const std::uint32_t t = items_[k];
                for (int axis = 0; axis < 3; ++axis) {
                    box.lower[axis] = std::min(box.lower[axis], boxes_[t].lower[axis]);
                    box.upper[axis] = std::max(box.upper[axis], boxes_[t].upper[axis]);
                    centre_lo[axis] = std::min(centre_lo[axis], centres[t][axis]);
                    centre_hi[axis] = std::max(centre_hi[axis], centres[t][axis]);
                }
            }
            nodes_[task.node].box = box;
            const std::uint32_t count = task.end - task.begin;
            // A leaf owns the range of items_ from begin to end; no later task reorders that
            // range.
            if (count <= kLeafSize) {
                nodes_[task.node].first = task.begin;
                nodes_[task.node].count = count;
                continue;
            }
            int axis = 0;
            for (int a = 1; a < 3; ++a) {
                if (centre_hi[a] - centre_lo[a] > centre_hi[axis] - centre_lo[axis]) axis = a;
            }
            // Splits by count, not by position, so both halves have items even when all centres
            // coincide. Seven items become 3 and 4.
            const std::uint32_t middle = task.begin + count / 2;
            // Only partitions around the middle, which is cheaper than a full sort. Breaking ties
            // by triangle number gives a strict order, so equal centres do not leave the split to
            // chance.
            std::nth_element(items_.begin() + task.begin, items_.begin() + middle, items_.begin() + task.end,
                             [&](std::uint32_t x, std::uint32_t y) {
                                 return centres[x][axis] < centres[y][axis] ||
                                        (centres[x][axis] == centres[y][axis] && x < y);
                             });
            // The two children sit next to each other, so the parent stores only the left one and
            // the right one is `first` + 1. The parent is reached by index again afterwards,
            // because push_back may have moved the nodes.
            const auto left = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back({});
            nodes_.push_back({});
            nodes_[task.node].first = left;
            nodes_[task.node].count = 0;
            tasks.push_back({left + 1, middle, task.end});
            tasks.push_back({left, task.begin, middle});
        }
    }

    double slack_;
    // Triangle numbers, permuted by build so that each leaf covers one contiguous stretch. boxes_
    // keeps the original numbering and is read through this list.
    std::vector<std::uint32_t> items_;
    std::vector<FBox> boxes_;
    std::vector<Node> nodes_;
};

// Unpacks an edge key: the smaller vertex index is in the high half, the larger in the low half.
std::string edge_text(std::uint64_t key) { return fmt::format("({}, {})", key >> 32, key & 0xffffffffull); }

}  // namespace

// Triangle numbers in the messages are positions in the input, where triangle t uses indices[3t]
// to indices[3t + 2]. The output keeps that order; only the winding of a triangle may differ from
// the input.
std::expected<MeshTopology, std::string> analyze_mesh_topology(std::string_view object_path,
                                                               std::span<const std::array<float, 3>> vertices,
                                                               std::span<const std::uint32_t> indices) {
    using std::unexpected;
    if (vertices.empty() || indices.empty() || indices.size() % 3 != 0) {
        return unexpected(std::string("mesh must contain indexed triangles"));
    }
    for (const auto& vertex : vertices) {
        for (float x : vertex) {
            if (!std::isfinite(x)) return unexpected(std::string("mesh vertices must be finite"));
        }
    }
    // Has to come before the first vertex lookup, which uses these indices unchecked.
    for (std::uint32_t index : indices) {
        if (index >= vertices.size())
            return unexpected(std::string("mesh index is outside the vertex array"));
    }
    // Keeps every triangle number below the kNone marker, and makes the cast to 32 bits lossless.
    if (indices.size() / 3 >= kNone) return unexpected(std::string("mesh must contain indexed triangles"));
    const auto triangle_count = static_cast<std::uint32_t>(indices.size() / 3);

    // Duplicates: a triangle whose sorted vertex triple an earlier one has.
    struct SortedTriple {
        std::array<std::uint32_t, 3> indices;
        std::uint32_t triangle;
    };
    std::vector<SortedTriple> triples(triangle_count);
    for (std::uint32_t t = 0; t < triangle_count; ++t) {
        // Sorting makes rotated and mirrored copies equal: [2, 0, 1] and [1, 0, 2] both become [0,
        // 1, 2].
        std::array<std::uint32_t, 3> sorted{indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
        std::sort(sorted.begin(), sorted.end());
        triples[t] = {sorted, t};
    }
    std::sort(triples.begin(), triples.end(), [](const SortedTriple& a, const SortedTriple& b) {
        // Equal triples are ordered by triangle number, so the earliest copy comes first and only
        // the later ones are marked as duplicates.
        return a.indices != b.indices ? a.indices < b.indices : a.triangle < b.triangle;
    });
    std::vector<char> duplicate(triangle_count, 0);
    for (std::size_t k = 1; k < triples.size(); ++k) {
        if (triples[k].indices == triples[k - 1].indices) duplicate[triples[k].triangle] = 1;
    }

    std::vector<WorkTriangle> work(triangle_count);
    for (std::uint32_t t = 0; t < triangle_count; ++t) {
        const std::array<std::uint32_t, 3> index{indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
        // The three checks run together per triangle, so the message names the lowest triangle
        // that fails one of them, not the first duplicate in sorted order.
        if (duplicate[t]) {
            std::array<std::uint32_t, 3> sorted = index;
            std::sort(sorted.begin(), sorted.end());
            return unexpected(fmt::format("mesh contains duplicated triangle {} with vertex indices {}", t,
                                          triple_text(sorted)));
        }
        if (index[0] == index[1] || index[1] == index[2] || index[0] == index[2]) {
            return unexpected(
                fmt::format("mesh triangle {} has repeated vertex indices {}", t, triple_text(index)));
        }
        WorkTriangle& w = work[t];
        w.index = index;
        for (int k = 0; k < 3; ++k) {
            const auto& p = vertices[index[k]];
            w.v[k] = {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
        }
        for (int axis = 0; axis < 3; ++axis) {
            w.box.lower[axis] = std::min({w.v[0][axis], w.v[1][axis], w.v[2][axis]});
            w.box.upper[axis] = std::max({w.v[0][axis], w.v[1][axis], w.v[2][axis]});
        }
        const Vec3 n = topology_detail::cross(topology_detail::sub(w.v[1], w.v[0]),
                                              topology_detail::sub(w.v[2], w.v[0]));
        // Only a normal that is exactly zero in double precision fails; very thin triangles pass.
        if (topology_detail::dot(n, n) == 0.0)
            return unexpected(fmt::format("mesh triangle {} has zero area", t));
    }

    // Edges keyed by (smaller, larger) vertex index, visited in key order.
    struct EdgeUse {
        std::uint64_t key;
        std::uint32_t triangle;
        bool forward;
    };
    std::vector<EdgeUse> edges;
    edges.reserve(3 * static_cast<std::size_t>(triangle_count));
    for (std::uint32_t t = 0; t < triangle_count; ++t) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t from = work[t].index[k];
            const std::uint32_t to = work[t].index[(k + 1) % 3];
            // The direction is left out of the key, so both triangles at an edge get the same one:
            // 7 to 3 and 3 to 7 both give (3, 7). `forward` keeps the direction for the winding
            // check.
            const std::uint64_t key =
                (static_cast<std::uint64_t>(std::min(from, to)) << 32) | std::max(from, to);
            edges.push_back({key, t, from < to});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const EdgeUse& a, const EdgeUse& b) {
        return a.key != b.key ? a.key < b.key : a.triangle < b.triangle;
    });
    // Three slots are enough: a triangle has three different edges, and the checks below let
    // through only edges with exactly one other triangle.
    std::vector<std::array<std::uint32_t, 3>> neighbours(triangle_count);
    std::vector<std::uint8_t> neighbour_count(triangle_count, 0);
    // Each pass takes the whole run of equal keys, that is, all uses of one edge.
    for (std::size_t k = 0; k < edges.size();) {
        std::size_t end = k + 1;
        while (end < edges.size() && edges[end].key == edges[k].key) ++end;
        const std::size_t uses = end - k;
        if (uses == 1) {
            return unexpected(fmt::format("mesh has boundary edge {} incident to triangle {}",
                                          edge_text(edges[k].key), edges[k].triangle));
        }
        if (uses >= 3) {
            return unexpected(fmt::format("mesh has non-manifold edge {} incident to {} triangles",
                                          edge_text(edges[k].key), uses));
        }
        const EdgeUse& first = edges[k];
        const EdgeUse& second = edges[k + 1];
        // Neighbours with the same winding walk their common edge in opposite directions. Equal
        // flags mean that one of the two is turned over.
        if (first.forward == second.forward) {
            return unexpected(
                fmt::format("mesh has inconsistent winding across edge {} between triangles {} and {}",
                            edge_text(first.key), first.triangle, second.triangle));
        }
        neighbours[first.triangle][neighbour_count[first.triangle]++] = second.triangle;
        neighbours[second.triangle][neighbour_count[second.triangle]++] = first.triangle;
        k = end;
    }

    // Connected components, breadth first from the smallest unvisited triangle.
    std::vector<std::uint32_t> component_of(triangle_count, kNone);
    std::vector<std::uint32_t> component_start;  // offsets into `component_triangles`
    std::vector<std::uint32_t> component_triangles;
    component_triangles.reserve(triangle_count);
    // Starting from the lowest triangle left gives the components fixed numbers, with triangle 0
    // in component 0.
    for (std::uint32_t seed = 0; seed < triangle_count; ++seed) {
        if (component_of[seed] != kNone) continue;
        const auto component = static_cast<std::uint32_t>(component_start.size());
        component_start.push_back(static_cast<std::uint32_t>(component_triangles.size()));
        component_of[seed] = component;
        // component_triangles is both the queue and the result: `head` walks over entries while
        // new ones are appended, and when it catches up the component is complete.
        std::size_t head = component_triangles.size();
        component_triangles.push_back(seed);
        while (head < component_triangles.size()) {
            const std::uint32_t t = component_triangles[head++];
            // Only shared edges connect triangles; a vertex in common is not enough to join two
            // parts.
            for (int k = 0; k < neighbour_count[t]; ++k) {
                const std::uint32_t n = neighbours[t][k];
                if (component_of[n] != kNone) continue;
                component_of[n] = component;
                component_triangles.push_back(n);
            }
        }
    }
    const auto component_count = static_cast<std::uint32_t>(component_start.size());
    // The closing offset lets component_span read component_start[c + 1] for the last component as
    // well.
    component_start.push_back(triangle_count);
    auto component_span = [&](std::uint32_t c) {
        return std::span<const std::uint32_t>(component_triangles.data() + component_start[c],
                                              component_start[c + 1] - component_start[c]);
    };

    // Intersections: triangles in order of their lower x bound; each one is
    // tested against the triangles after it whose lower x bound does not pass
    // its upper x bound, when their boxes overlap.
    std::vector<std::uint32_t> order(triangle_count);
    for (std::uint32_t t = 0; t < triangle_count; ++t) order[t] = t;
    std::vector<std::uint64_t> sort_key(triangle_count);
    for (std::uint32_t t = 0; t < triangle_count; ++t) sort_key[t] = total_order_key(work[t].box.lower[0]);
    // Triangles with equal bounds keep their input order, so the sweep order, and with it the
    // reported pair, is fully determined.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return sort_key[a] < sort_key[b]; });
    std::vector<std::uint32_t> position(triangle_count);
    std::vector<double> sorted_lower_x(triangle_count);
    for (std::uint32_t p = 0; p < triangle_count; ++p) {
        // `position` is the inverse of `order`: for the order 2, 0, 1, triangle 2 has position 0
        // and triangle 0 has position 1.
        position[order[p]] = p;
        sorted_lower_x[p] = work[order[p]].box.lower[0];
    }

    // The largest coordinate in size sets the slack of the tree and of the component sweep. Eight
    // ulps are less than 2e-15 of it, well below the 1e-12 used, and the added 1e-300 keeps the
    // slack above zero if all coordinates are zero.
    double largest = 0.0;
    for (const auto& w : work)
        for (int axis = 0; axis < 3; ++axis)
            largest = std::max({largest, std::fabs(w.box.lower[axis]), std::fabs(w.box.upper[axis])});
    // Wider than any overlap tolerance (8 ulps of the largest coordinate).
    const BoxTree tree(work, largest * 1e-12 + 1e-300);

    // The first hit of the sweep is the hit with the smallest (i position,
    // j position); pairs are visited in the tree's spatial order, which keeps
    // the work local, and the smallest hit is kept.
    std::uint64_t first_hit = std::numeric_limits<std::uint64_t>::max();
    Contact first_contact = Contact::None;
    tree.for_each_item([&](std::uint32_t i) {
        const std::uint32_t p = position[i];
        // Even the smallest key this triangle could produce is past the best hit. With a hit at
        // (4, 9), a triangle at position 5 is skipped, but the one at position 4 still has to look
        // for a smaller partner.
        if ((static_cast<std::uint64_t>(p) << 32) > first_hit) return;
        const double upper_x = work[i].box.upper[0];
        // The sweep of i ends at the first triangle whose lower x bound lies
        // beyond i's upper x bound; lower bounds ascend, so bisect.
        auto beyond = [&](std::uint32_t q) {
            const double lower_x = sorted_lower_x[q];
            // The same tolerance as in boxes_overlap, so the sweep does not end before a pair that
            // test would accept.
            return lower_x > upper_x + ulp_tolerance(std::max(std::fabs(upper_x), std::fabs(lower_x)), 8);
        };
        std::uint32_t lo = p + 1, hi = triangle_count;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (beyond(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        const std::uint32_t sweep_end = lo;
        // No later triangle starts within i's x range, so the tree need not be asked.
        if (sweep_end == p + 1) return;
        tree.for_each_overlap(work[i].box, [&](std::uint32_t j) {
            const std::uint32_t q = position[j];
            // The tree offers a pair from both of its triangles, and i itself too. Only the one
            // earlier in the sweep handles the pair, so it is tested once.
            if (q <= p || q >= sweep_end) return;
            // With p in the high half, comparing keys compares p first and then q. That is the
            // order in which a plain double loop would find the hits.
            const std::uint64_t key = (static_cast<std::uint64_t>(p) << 32) | q;
            if (key > first_hit || !boxes_overlap(work[i].box, work[j].box)) return;
            const Contact contact = pair_contact(work[i], work[j], component_of[i] == component_of[j]);
            if (contact == Contact::None) return;
            // Keys above the best were turned away before, so this one can only lower it.
            first_hit = key;
            first_contact = contact;
        });
    });
    if (first_contact != Contact::None) {
        const std::uint32_t i = order[first_hit >> 32];
        const std::uint32_t j = order[first_hit & 0xffffffffull];
        return unexpected(fmt::format("mesh has {} between triangles {} and {}",
                                      first_contact == Contact::SelfIntersection
                                          ? "self-intersection"
                                          : "intersection between connected components",
                                      i, j));
    }

    // Nesting: a component whose first vertex lies inside another component.
    if (component_count > 1) {
        // Box of each whole component, used to leave out pairs that are clearly apart before the
        // costly solid-angle sums.
        std::vector<Box> component_box(component_count);
        for (std::uint32_t c = 0; c < component_count; ++c) {
            Box box{{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
            for (std::uint32_t t : component_span(c)) {
                for (int axis = 0; axis < 3; ++axis) {
                    box.lower[axis] = std::min(box.lower[axis], work[t].box.lower[axis]);
                    box.upper[axis] = std::max(box.upper[axis], work[t].box.upper[axis]);
                }
            }
            component_box[c] = box;
        }
        // Pairs whose boxes overlap, found by a sweep along x and then checked
        // in ascending (i, j) order.
        std::vector<std::uint32_t> by_lower(component_count);
        for (std::uint32_t c = 0; c < component_count; ++c) by_lower[c] = c;
        std::stable_sort(by_lower.begin(), by_lower.end(), [&](std::uint32_t a, std::uint32_t b) {
            return component_box[a].lower[0] < component_box[b].lower[0];
        });
        const double slack = largest * 1e-12 + 1e-300;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::uint32_t k = 0; k < component_count; ++k) {
            const std::uint32_t a = by_lower[k];
            for (std::uint32_t m = k + 1; m < component_count; ++m) {
                const std::uint32_t b = by_lower[m];
                // Lower bounds ascend, so no later component can overlap a either. The slack
                // exceeds the tolerance of boxes_overlap, so no pair is cut off too early.
                if (component_box[b].lower[0] > component_box[a].upper[0] + slack) break;
                if (boxes_overlap(component_box[std::min(a, b)], component_box[std::max(a, b)])) {
                    // The smaller number goes first, so after sorting the message names the lowest
                    // pair that fails.
                    pairs.emplace_back(std::min(a, b), std::max(a, b));
                }
            }
        }
        std::sort(pairs.begin(), pairs.end());
        // The triangles of every component, contiguous in component order.
        std::vector<std::array<Vec3, 3>> shells;
        if (!pairs.empty()) {
            shells.reserve(triangle_count);
            // Copied in the order of component_triangles, so the offsets in component_start also
            // cut this array into components.
            for (std::uint32_t t : component_triangles) shells.push_back(work[t].v);
        }
        auto shell = [&](std::uint32_t c) {
            return std::span<const std::array<Vec3, 3>>(shells.data() + component_start[c],
                                                        component_start[c + 1] - component_start[c]);
        };
        for (const auto& [ci, cj] : pairs) {
            // One vertex per component is enough: the shells are known not to meet, so each lies
            // wholly inside or wholly outside the other. Both directions are tried below, since
            // either one may be the inner shell.
            const Vec3& first_i = work[component_span(ci)[0]].v[0];
            const Vec3& first_j = work[component_span(cj)[0]].v[0];
            if (point_inside_closed_surface(first_i, shell(cj)) ||
                point_inside_closed_surface(first_j, shell(ci))) {
                return unexpected(
                    fmt::format("mesh connected components {} and {} are nested or overlapping", ci, cj));
            }
        }
    }

    // Volumes and winding.
    MeshTopology topology;
    topology.object_path = std::string(object_path);
    // Counts the whole vertex array, including entries that no triangle uses; the counts per
    // component cover used vertices only.
    topology.vertex_count = vertices.size();
    topology.triangle_count = triangle_count;
    topology.connected_component_count = component_count;
    topology.components.reserve(component_count);
    std::vector<char> reversed(component_count, 0);
    // Holds the last component that counted each vertex, so one array serves all components
    // without being cleared in between.
    std::vector<std::uint32_t> seen_in(vertices.size(), kNone);
    for (std::uint32_t c = 0; c < component_count; ++c) {
        double signed_volume = 0.0;
        double absolute_sum = 0.0;
        std::uint64_t distinct = 0;
        for (std::uint32_t t : component_span(c)) {
            const auto& v = work[t].v;
            // The signed volume of the tetrahedron between the origin and the triangle. Over a
            // closed shell the parts outside cancel and the enclosed volume remains. Corners
            // (1,0,0), (0,1,0), (0,0,1) give 1/6.
            const double term = topology_detail::dot(v[0], topology_detail::cross(v[1], v[2])) / 6.0;
            signed_volume += term;
            // Keeps the size of the terms before they cancel, which is what the rounding error of
            // the sum depends on.
            absolute_sum += std::fabs(term);
            for (std::uint32_t index : work[t].index) {
                if (seen_in[index] != c) {
                    seen_in[index] = c;
                    ++distinct;
                }
            }
        }
        const auto count = component_span(c).size();
        // The allowance grows with the number of triangles, as each adds its own rounding. A
        // volume within it has no reliable sign, so the winding could not be decided.
        if (std::fabs(signed_volume) <= ulp_tolerance(absolute_sum, 16.0 * static_cast<double>(count))) {
            return unexpected(fmt::format("mesh connected component {} encloses zero signed volume", c));
        }
        // A negative volume means that the triangles of this component face inward.
        reversed[c] = signed_volume < 0.0;
        topology.components.push_back({c, distinct, count, std::fabs(signed_volume), signed_volume < 0.0});
    }
    topology.triangles.resize(triangle_count);
    for (std::uint32_t t = 0; t < triangle_count; ++t) {
        const auto& index = work[t].index;
        const std::uint32_t c = component_of[t];
        // Swapping the last two corners turns a triangle over and keeps its first corner. After
        // this every component in the output faces outward, while the `reversed` flag array
        // records which ones were turned.
        topology.triangles[t] = reversed[c] ? TopologyTriangle{index[0], index[2], index[1], c}
                                            : TopologyTriangle{index[0], index[1], index[2], c};
    }
    return topology;
}

}  // namespace arborix::model_scene
