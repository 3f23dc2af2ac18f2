#include "service/data_io/triangulation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace arborix::data_io {
namespace {

struct Point {
    double x = 0.0;
    double y = 0.0;
};

bool same_point(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

// Twice the signed area of a, b, c: positive when they turn counter-clockwise.
double turn(const Point& a, const Point& b, const Point& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// The corners that can lie inside an ear: those that are not strictly convex.
// They sit in a k-d tree over all corners (median splits across the wider
// side of each box, leaves of a few corners) whose nodes count the listed
// corners not yet clipped beneath them. An ear test descends only into nodes
// that hold such corners and whose box the ear's triangle may reach, so a
// long thin ear across the polygon costs about the nodes along its edges, and
// corners packed along a line (a staircase, a comb) cost no more than spread
// ones. A corner that stops being a blocker leaves lazily: entries are checked
// against the live flags when visited; a clipped corner leaves the counts.
class BlockerTree {
  public:
    void reset(std::span<const Point> points) {
        points_ = points;
        order_.resize(points.size());
        for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
        leaf_of_.resize(points.size());
        nodes_.clear();
        build(0, static_cast<std::uint32_t>(points.size()), kNone);
    }

    void add(std::uint32_t corner) {
        for (std::uint32_t node = leaf_of_[corner]; node != kNone; node = nodes_[node].parent)
            ++nodes_[node].count;
    }

    void remove(std::uint32_t corner) {
        for (std::uint32_t node = leaf_of_[corner]; node != kNone; node = nodes_[node].parent)
            --nodes_[node].count;
    }

    // Calls visit(corner) for listed corners in every node the triangle a, b, c
    // (wound as `orientation` says) may reach; stops and answers true as soon
    // as visit answers true.
    template <typename Visit>
    bool any_in_triangle(const Point& a, const Point& b, const Point& c, double orientation,
                         Visit&& visit) const {
        return descend(0, a, b, c, orientation, visit);
    }

  private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static constexpr std::uint32_t kLeafSize = 8;

    struct Node {
        Point lower, upper;
        std::uint32_t first = 0, last = 0;
        std::uint32_t parent = kNone, left = kNone, right = kNone;
        std::uint32_t count = 0;
    };

    std::uint32_t build(std::uint32_t first, std::uint32_t last, std::uint32_t parent) {
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        Point lower = points_[order_[first]], upper = lower;
        for (std::uint32_t k = first; k < last; ++k) {
            const Point& p = points_[order_[k]];
            lower.x = std::min(lower.x, p.x);
            lower.y = std::min(lower.y, p.y);
            upper.x = std::max(upper.x, p.x);
            upper.y = std::max(upper.y, p.y);
        }
        std::uint32_t left = kNone, right = kNone;
        if (last - first <= kLeafSize) {
            for (std::uint32_t k = first; k < last; ++k) leaf_of_[order_[k]] = index;
        } else {
            const std::uint32_t middle = first + (last - first) / 2;
            const bool across_x = upper.x - lower.x >= upper.y - lower.y;
            std::nth_element(order_.begin() + first, order_.begin() + middle, order_.begin() + last,
                             [&](std::uint32_t i, std::uint32_t j) {
                                 return across_x ? points_[i].x < points_[j].x : points_[i].y < points_[j].y;
                             });
            left = build(first, middle, index);
            right = build(middle, last, index);
        }
        // Children are built first: emplace_back may have moved the nodes.
        nodes_[index] = Node{lower, upper, first, last, parent, left, right, 0};
        return index;
    }

    // True when the whole box lies strictly outside one edge of the triangle.
    // The turn is computed exactly as the corner test computes it, and each of
    // its rounded steps only grows with each coordinate (or only shrinks), so
    // no point of the box can pass the corner test where all four box corners fail it.
    static bool outside(const Node& node, const Point& a, const Point& b, const Point& c,
                        double orientation) {
        const Point corners[4] = {
            node.lower, {node.upper.x, node.lower.y}, node.upper, {node.lower.x, node.upper.y}};
        const auto beyond = [&](const Point& u, const Point& v) {
            for (const Point& x : corners) {
                if (!(orientation * turn(u, v, x) < 0.0)) return false;
            }
            return true;
        };
        return beyond(a, b) || beyond(b, c) || beyond(c, a);
    }

    template <typename Visit>
    bool descend(std::uint32_t index, const Point& a, const Point& b, const Point& c, double orientation,
                 Visit& visit) const {
        const Node& node = nodes_[index];
        if (node.count == 0 || outside(node, a, b, c, orientation)) return false;
        if (node.left == kNone) {
            for (std::uint32_t k = node.first; k < node.last; ++k) {
                if (visit(order_[k])) return true;
            }
            return false;
        }
        return descend(node.left, a, b, c, orientation, visit) ||
               descend(node.right, a, b, c, orientation, visit);
    }

    std::span<const Point> points_;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> leaf_of_;
    std::vector<Node> nodes_;
};

// A set of corner indices with "the first member at or after i" in about
// n / 4096 word reads at worst: a bit per corner and a bit per word of them.
// Clipping only unlinks corners, so the ring is always the remaining indices
// in cyclic order, and a walk along the ring that skips everything outside the
// set is a walk along the set in index order.
class CornerSet {
  public:
    static constexpr std::size_t kNone = SIZE_MAX;

    void reset(std::size_t n) {
        size_ = n;
        count_ = 0;
        words_.assign((n + 63) / 64, 0);
        summary_.assign((words_.size() + 63) / 64, 0);
    }

    void set(std::uint32_t i, bool member) {
        std::uint64_t& word = words_[i >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (i & 63);
        if (((word & bit) != 0) == member) return;
        const std::uint64_t word_bit = std::uint64_t{1} << ((i >> 6) & 63);
        if (member) {
            word |= bit;
            summary_[i >> 12] |= word_bit;
            ++count_;
        } else {
            word &= ~bit;
            if (word == 0) summary_[i >> 12] &= ~word_bit;
            --count_;
        }
    }

    std::size_t count() const { return count_; }

    // The first member at or after i, or kNone.
    std::size_t first_from(std::size_t i) const {
        if (i >= size_) return kNone;
        const std::size_t w = i >> 6;
        if (const std::uint64_t here = words_[w] & (~std::uint64_t{0} << (i & 63)); here != 0)
            return w * 64 + static_cast<std::size_t>(std::countr_zero(here));
        const std::size_t next_word = w + 1;
        if (next_word >= words_.size()) return kNone;
        std::size_t s = next_word >> 6;
        std::uint64_t marks = summary_[s] & (~std::uint64_t{0} << (next_word & 63));
        while (marks == 0) {
            if (++s >= summary_.size()) return kNone;
            marks = summary_[s];
        }
        const std::size_t found = s * 64 + static_cast<std::size_t>(std::countr_zero(marks));
        return found * 64 + static_cast<std::size_t>(std::countr_zero(words_[found]));
    }

    // The first member at or after i going round the ring; the set must not be empty.
    std::uint32_t cyclic_from(std::size_t i) const {
        const std::size_t found = first_from(i);
        return static_cast<std::uint32_t>(found != kNone ? found : first_from(0));
    }

  private:
    std::size_t size_ = 0;
    std::size_t count_ = 0;
    std::vector<std::uint64_t> words_;
    std::vector<std::uint64_t> summary_;
};

}  // namespace

// Ear clipping over a doubly linked ring of corners.
struct PolygonTriangulator::Work {
    enum class Boundary { Blocks, Allowed };

    std::vector<Point> points;
    double orientation = 1.0;
    std::vector<std::uint32_t> prev, next;
    std::vector<bool> blocker, listed;
    BlockerTree blockers;
    // The strictly convex corners, the only ones that can be ears: the search
    // for the next ear steps over the rest without looking at them, which keeps
    // long runs of reflex or straight corners (a staircase) from making every
    // pass round the ring cost the whole ring.
    CornerSet convex_corners;

    // Loads the corners; false when they are no polygon to clip.
    bool load(std::span<const double> coordinates) {
        const std::size_t n = coordinates.size() / 2;
        points.resize(n);
        double twice_area = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            points[i] = {coordinates[2 * i], coordinates[2 * i + 1]};
            if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Point& a = points[i];
            const Point& b = points[(i + 1) % n];
            twice_area += a.x * b.y - b.x * a.y;
        }
        if (!(twice_area != 0.0) || !std::isfinite(twice_area)) return false;
        orientation = twice_area > 0.0 ? 1.0 : -1.0;

        prev.resize(n);
        next.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            prev[i] = i == 0 ? static_cast<std::uint32_t>(n - 1) : i - 1;
            next[i] = i + 1 == n ? 0 : i + 1;
        }
        blocker.assign(n, false);
        listed.assign(n, false);
        convex_corners.reset(n);
        blockers.reset(points);
        for (std::uint32_t i = 0; i < n; ++i) refresh(i);
        return true;
    }

    void run(std::vector<std::uint32_t>& triangles) {
        triangles.reserve(3 * (points.size() - 2));
        std::size_t remaining = points.size();
        std::uint32_t corner = 0;
        while (remaining > 3) {
            auto ear = find_ear(corner, Boundary::Blocks);
            // A whole pass without an ear: the polygon touches itself or has
            // corners on its own edges. Allow corners on an ear's boundary once;
            // with no such ear either, give up with the triangles found.
            if (!ear) ear = find_ear(corner, Boundary::Allowed);
            if (!ear) return;
            corner = clip(*ear, triangles);
            --remaining;
        }
        const std::uint32_t p = prev[corner], q = next[corner];
        if (convex(p, corner, q)) triangles.insert(triangles.end(), {p, corner, q});
    }

    bool convex(std::uint32_t p, std::uint32_t i, std::uint32_t q) const {
        return orientation * turn(points[p], points[i], points[q]) > 0.0;
    }

    // Re-evaluates whether a corner can block ears; a corner that becomes a
    // blocker again (possible only on self-touching input) is listed again.
    void refresh(std::uint32_t i) {
        blocker[i] = !convex(prev[i], i, next[i]);
        convex_corners.set(i, !blocker[i]);
        if (blocker[i] && !listed[i]) {
            listed[i] = true;
            blockers.add(i);
        }
    }

    bool removed(std::uint32_t i) const { return next[i] == i; }

    bool is_ear(std::uint32_t i, Boundary boundary) const {
        const std::uint32_t p = prev[i], q = next[i];
        if (!convex(p, i, q)) return false;
        const Point& a = points[p];
        const Point& b = points[i];
        const Point& c = points[q];
        return !blockers.any_in_triangle(a, b, c, orientation, [&](std::uint32_t r) {
            if (!blocker[r] || removed(r) || r == p || r == i || r == q) return false;
            const Point& x = points[r];
            // A repeated corner does not block the ears it is a corner of.
            if (same_point(x, a) || same_point(x, b) || same_point(x, c)) return false;
            const double s0 = orientation * turn(a, b, x);
            const double s1 = orientation * turn(b, c, x);
            const double s2 = orientation * turn(c, a, x);
            if (boundary == Boundary::Blocks) return s0 >= 0.0 && s1 >= 0.0 && s2 >= 0.0;
            return s0 > 0.0 && s1 > 0.0 && s2 > 0.0;
        });
    }

    // The first ear going round the ring from `start` (itself included).
    std::optional<std::uint32_t> find_ear(std::uint32_t start, Boundary boundary) const {
        std::size_t left = convex_corners.count();
        if (left == 0) return std::nullopt;
        for (std::uint32_t corner = convex_corners.cyclic_from(start); left > 0;
             --left, corner = convex_corners.cyclic_from(std::size_t{corner} + 1)) {
            if (is_ear(corner, boundary)) return corner;
        }
        return std::nullopt;
    }

    // Emits the ear at i, unlinks i and answers where the search goes on: one
    // corner past the ear, which keeps the triangles from fanning out of one corner.
    std::uint32_t clip(std::uint32_t i, std::vector<std::uint32_t>& triangles) {
        const std::uint32_t p = prev[i], q = next[i];
        triangles.insert(triangles.end(), {p, i, q});
        next[p] = q;
        prev[q] = p;
        next[i] = prev[i] = i;
        convex_corners.set(i, false);
        if (listed[i]) blockers.remove(i);
        refresh(p);
        refresh(q);
        return next[q];
    }
};

PolygonTriangulator::PolygonTriangulator() : work_(std::make_unique<Work>()) {}

PolygonTriangulator::~PolygonTriangulator() = default;

std::expected<void, std::string> PolygonTriangulator::triangulate(std::span<const double> coordinates,
                                                                  std::vector<std::uint32_t>& triangles) {
    const auto failure = [] { return std::unexpected(std::string(kTriangulationFailure)); };
    triangles.clear();
    if (coordinates.size() % 2 != 0 || coordinates.size() < 6) return failure();
    if (coordinates.size() / 2 > UINT32_MAX) return failure();
    if (coordinates.size() == 6) {
        triangles.assign({0, 1, 2});
        return {};
    }
    if (!work_->load(coordinates)) return failure();
    work_->run(triangles);
    return {};
}

std::expected<std::vector<std::uint32_t>, std::string> triangulate_polygon(
    std::span<const double> coordinates) {
    PolygonTriangulator triangulator;
    std::vector<std::uint32_t> triangles;
    if (auto done = triangulator.triangulate(coordinates, triangles); !done)
        return std::unexpected(done.error());
    return triangles;
}

}  // namespace arborix::data_io
