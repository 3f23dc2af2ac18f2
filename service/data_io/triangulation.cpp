#include "service/data_io/triangulation.hpp"

#include <fmt/core.h>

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
// They are bucketed in a uniform grid over the polygon's box so that an ear
// test visits only the buckets its triangle's box covers. A corner leaves the
// set lazily: entries are checked against the live flags when visited.
class BlockerGrid {
  public:
    void reset(std::span<const Point> points, std::size_t expected_count) {
        lower_ = upper_ = points.front();
        for (const auto& p : points) {
            lower_.x = std::min(lower_.x, p.x);
            lower_.y = std::min(lower_.y, p.y);
            upper_.x = std::max(upper_.x, p.x);
            upper_.y = std::max(upper_.y, p.y);
        }
        // About one corner per bucket, at most 1024 x 1024 buckets.
        side_ = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(expected_count))));
        side_ = std::clamp<std::size_t>(side_, 1, 1024);
        const double width = upper_.x - lower_.x;
        const double height = upper_.y - lower_.y;
        // A box of zero or non-representable extent puts everything in one row or column.
        scale_x_ = width > 0.0 && std::isfinite(side_ / width) ? side_ / width : 0.0;
        scale_y_ = height > 0.0 && std::isfinite(side_ / height) ? side_ / height : 0.0;
        if (buckets_.size() < side_ * side_) buckets_.resize(side_ * side_);
        for (std::size_t b = 0; b < side_ * side_; ++b) buckets_[b].clear();
    }

    void add(std::uint32_t corner, const Point& p) {
        buckets_[row(p.y) * side_ + column(p.x)].push_back(corner);
    }

    // Calls visit(corner) for every entry in the buckets that the triangle a,
    // b, c may cover; stops and answers true as soon as visit answers true.
    // Entries for which gone(corner) answers true are dropped on the way, so
    // that buckets the clipping has emptied stop costing their old size.
    // Row by row only the columns under the triangle's own span are visited,
    // not its whole box: a long thin ear across the polygon (as on a staircase)
    // then costs the rows it crosses, not the area of its box.
    template <typename Gone, typename Visit>
    bool any_in_triangle(const Point& a, const Point& b, const Point& c, Gone&& gone, Visit&& visit) const {
        const double x_lo = std::min({a.x, b.x, c.x}), x_hi = std::max({a.x, b.x, c.x});
        const double y_lo = std::min({a.y, b.y, c.y}), y_hi = std::max({a.y, b.y, c.y});
        const std::size_t c0 = column(x_lo), c1 = column(x_hi);
        const std::size_t r0 = row(y_lo), r1 = row(y_hi);
        for (std::size_t r = r0; r <= r1; ++r) {
            std::size_t from = c0, to = c1;
            if (r0 != r1 && c0 != c1) {
                // The triangle's x span over the row's band, widened by half a
                // row each way and a column each side so that rounding in the
                // bucket arithmetic never drops a corner on the triangle's edge.
                const double row_height = 1.0 / scale_y_;
                const double band_lo = lower_.y + (static_cast<double>(r) - 0.5) * row_height;
                const double band_hi = lower_.y + (static_cast<double>(r) + 1.5) * row_height;
                double span_lo = x_hi, span_hi = x_lo;
                const auto clip_edge = [&](const Point& u, const Point& v) {
                    double t0 = 0.0, t1 = 1.0;
                    const double dy = v.y - u.y;
                    if (dy == 0.0) {
                        if (u.y < band_lo || u.y > band_hi) return;
                    } else {
                        double ta = (band_lo - u.y) / dy, tb = (band_hi - u.y) / dy;
                        if (ta > tb) std::swap(ta, tb);
                        t0 = std::max(t0, ta);
                        t1 = std::min(t1, tb);
                        if (t0 > t1) return;
                    }
                    const double xa = u.x + t0 * (v.x - u.x), xb = u.x + t1 * (v.x - u.x);
                    span_lo = std::min({span_lo, xa, xb});
                    span_hi = std::max({span_hi, xa, xb});
                };
                clip_edge(a, b);
                clip_edge(b, c);
                clip_edge(c, a);
                if (span_lo > span_hi) continue;
                from = std::max(c0, column(span_lo) - std::min<std::size_t>(column(span_lo), 1));
                to = std::min(c1, column(span_hi) + 1);
            }
            for (std::size_t col = from; col <= to; ++col) {
                auto& bucket = buckets_[r * side_ + col];
                for (std::size_t k = 0; k < bucket.size();) {
                    const std::uint32_t corner = bucket[k];
                    if (gone(corner)) {
                        bucket[k] = bucket.back();
                        bucket.pop_back();
                        continue;
                    }
                    if (visit(corner)) return true;
                    ++k;
                }
            }
        }
        return false;
    }

  private:
    std::size_t cell(double offset, double scale) const {
        const double at = offset * scale;
        if (!(at > 0.0)) return 0;
        return std::min(static_cast<std::size_t>(at), side_ - 1);
    }
    std::size_t column(double x) const { return cell(x - lower_.x, scale_x_); }
    std::size_t row(double y) const { return cell(y - lower_.y, scale_y_); }

    Point lower_, upper_;
    std::size_t side_ = 1;
    double scale_x_ = 0.0;
    double scale_y_ = 0.0;
    // Mutable: a query drops the entries of clipped corners as it meets them.
    mutable std::vector<std::vector<std::uint32_t>> buckets_;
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
    BlockerGrid grid;
    // The strictly convex corners, the only ones that can be ears: the search
    // for the next ear steps over the rest without looking at them, which keeps
    // long runs of reflex or straight corners (a staircase) from making every
    // pass round the ring cost the whole ring.
    CornerSet convex_corners;

    // Loads the corners; false when they are no polygon to clip.
    // Why the polygon cannot be triangulated, or none once it is loaded.
    std::optional<std::string> load(std::span<const double> coordinates) {
        const std::size_t n = coordinates.size() / 2;
        points.resize(n);
        double twice_area = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            points[i] = {coordinates[2 * i], coordinates[2 * i + 1]};
            if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
                return fmt::format(fmt::runtime(kNonFiniteCorner), i + 1);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Point& a = points[i];
            const Point& b = points[(i + 1) % n];
            twice_area += a.x * b.y - b.x * a.y;
        }
        if (!(twice_area != 0.0) || !std::isfinite(twice_area)) return std::string(kNoArea);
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
        std::size_t blockers = 0;
        for (std::uint32_t i = 0; i < n; ++i) blockers += convex(prev[i], i, next[i]) ? 0 : 1;
        grid.reset(points, blockers);
        for (std::uint32_t i = 0; i < n; ++i) refresh(i);
        return std::nullopt;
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
            grid.add(i, points[i]);
        }
    }

    bool removed(std::uint32_t i) const { return next[i] == i; }

    bool is_ear(std::uint32_t i, Boundary boundary) const {
        const std::uint32_t p = prev[i], q = next[i];
        if (!convex(p, i, q)) return false;
        const Point& a = points[p];
        const Point& b = points[i];
        const Point& c = points[q];
        const auto gone = [&](std::uint32_t r) { return removed(r); };
        return !grid.any_in_triangle(a, b, c, gone, [&](std::uint32_t r) {
            if (!blocker[r] || r == p || r == i || r == q) return false;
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
        refresh(p);
        refresh(q);
        return next[q];
    }
};

PolygonTriangulator::PolygonTriangulator() : work_(std::make_unique<Work>()) {}

PolygonTriangulator::~PolygonTriangulator() = default;

std::expected<void, std::string> PolygonTriangulator::triangulate(std::span<const double> coordinates,
                                                                  std::vector<std::uint32_t>& triangles) {
    const auto failure = [](std::string_view text) { return std::unexpected(std::string(text)); };
    triangles.clear();
    if (coordinates.size() % 2 != 0) return failure(kUnpairedCoordinates);
    if (coordinates.size() < 6) return failure(kTooFewCorners);
    if (coordinates.size() / 2 > UINT32_MAX) return failure(kTooManyCorners);
    if (coordinates.size() == 6) {
        triangles.assign({0, 1, 2});
        return {};
    }
    if (auto refused = work_->load(coordinates)) return std::unexpected(std::move(*refused));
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
