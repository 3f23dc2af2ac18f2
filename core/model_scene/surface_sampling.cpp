/*
 * Spreads a requested number of sample points over a list of triangles, grouped by the object path
 * each triangle carries. sample_surfaces builds a running sum of triangle areas per object, asks
 * allocate_counts for each object's share, and then fills a preallocated array in which a slot's
 * position alone decides its object and index. Each point takes three Sobol integers, scrambled
 * with a key hashed from the seed and the object path: one picks the triangle by area, two place
 * the point inside it. The per-object arrays all follow the order of one map, so the same ordinal
 * indexes them.
 */
#include "core/model_scene/surface_sampling.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <new>

#include "core/utils/number_text.hpp"

namespace arborix::model_scene {

namespace sampling_detail {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// Direction numbers of the first three Sobol dimensions (Joe-Kuo): dimension
// 0 is van der Corput; dimension 1 comes from x + 1 (m1 = 1); dimension 2 from
// x^2 + x + 1 (m1 = 1, m2 = 3). V[d][b] = m_(b+1) * 2^(31-b).
constexpr std::array<std::array<std::uint32_t, 32>, 3> make_direction_numbers() {
    // Built one-based in 64 bits. m_k stays below 2^k, so the shift by 31 - b at the end always
    // fits into 32 bits.
    std::array<std::array<std::uint64_t, 33>, 3> m{};
    for (int k = 1; k <= 32; ++k) m[0][k] = 1;
    m[1][1] = 1;
    // Gives 1, 3, 5, 15, ...: for example m_3 = 6 ^ 3 = 5.
    for (int k = 2; k <= 32; ++k) m[1][k] = (2 * m[1][k - 1]) ^ m[1][k - 1];
    m[2][1] = 1;
    m[2][2] = 3;
    // The first steps are m_3 = 6 ^ 4 ^ 1 = 3 and m_4 = 6 ^ 12 ^ 3 = 9.
    for (int k = 3; k <= 32; ++k) m[2][k] = (2 * m[2][k - 1]) ^ (4 * m[2][k - 2]) ^ m[2][k - 2];
    std::array<std::array<std::uint32_t, 32>, 3> v{};
    for (int d = 0; d < 3; ++d) {
        for (int b = 0; b < 32; ++b) v[d][b] = static_cast<std::uint32_t>(m[d][b + 1] << (31 - b));
    }
    return v;
}

constexpr auto kDirectionNumbers = make_direction_numbers();

}  // namespace

std::uint64_t fnv1a64(std::span<const unsigned char> bytes, std::uint64_t hash) {
    for (unsigned char byte : bytes) {
        // FNV-1a mixes the byte in before it multiplies; the other order is a different hash and
        // would change every object's points.
        hash ^= byte;
        hash *= kFnvPrime;
    }
    return hash;
}

std::uint64_t fnv1a64(std::string_view text, std::uint64_t hash) {
    return fnv1a64(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), hash);
}

std::uint64_t splitmix64_mix(std::uint64_t z) {
    // Each step can be undone (a shifted xor, or a product with an odd constant modulo 2^64), so
    // different inputs never give the same output.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t object_seed(std::uint64_t seed, std::string_view object_path) {
    // The profile name goes in first, so a change of that string changes every sample sequence.
    std::uint64_t hash = fnv1a64(kSurfaceSamplingProfile);
    std::array<unsigned char, 8> seed_bytes{};
    // Shifts write the low byte first on any machine, so the hash does not depend on the
    // platform's byte order.
    for (int k = 0; k < 8; ++k) seed_bytes[k] = static_cast<unsigned char>(seed >> (8 * k));
    hash = fnv1a64(seed_bytes, hash);
    hash = fnv1a64(object_path, hash);
    return splitmix64_mix(hash);
}

std::uint32_t sobol_integer(int dimension, std::uint64_t k) {
    // Only 32 bits of the Gray code are kept, one per direction number, so `bit` stays inside the
    // table. For k = 2 the code is 3, and the result is V[0] ^ V[1] of that dimension.
    auto gray = static_cast<std::uint32_t>(k ^ (k >> 1));
    std::uint32_t x = 0;
    while (gray != 0) {
        const int bit = std::countr_zero(gray);
        x ^= kDirectionNumbers[dimension][bit];
        // Clears the lowest set bit, so the loop runs once per set bit.
        gray &= gray - 1;
    }
    return x;
}

std::uint32_t scramble(std::uint32_t x, std::uint64_t seed, int dimension) {
    const std::uint64_t base = seed ^ (static_cast<std::uint64_t>(dimension) * 0x9E3779B97F4A7C15ull);
    std::uint32_t prefix = 0;
    for (std::uint32_t level = 0; level < 32; ++level) {
        // The flip of a bit depends on its level and on the scrambled bits above it. Two integers
        // that agree in their top n bits therefore still agree there afterwards, which keeps the
        // even spread of the Sobol points. The level is mixed in because the prefix alone cannot
        // tell 0 from 00.
        const std::uint64_t flip =
            splitmix64_mix(base ^ (static_cast<std::uint64_t>(level) * 0xBF58476D1CE4E5B9ull) ^ prefix) & 1u;
        const std::uint32_t bit = ((x >> (31 - level)) & 1u) ^ static_cast<std::uint32_t>(flip);
        prefix = (prefix << 1) | bit;
    }
    return prefix;
}

std::vector<std::uint64_t> allocate_counts(std::span<const double> areas, std::uint64_t requested) {
    const std::size_t n = areas.size();
    // Every object starts with its 64 samples, even when the request is smaller than the sum of
    // these minimums.
    std::vector<std::uint64_t> counts(n, 64);
    double total = 0.0;
    for (double area : areas) total += area;
    const std::uint64_t minimum = 64 * static_cast<std::uint64_t>(n);
    // With areas 1 and 2 and 201 requested, spare is 201 - 128 = 73 and the shares are 24.33 and
    // 48.67. The floors use 72, the last one goes to the larger fraction, and the counts become 88
    // and 113.
    const std::uint64_t spare = requested > minimum ? requested - minimum : 0;
    struct Remainder {
        std::size_t object;
        double fraction;
    };
    std::vector<Remainder> remainders;
    remainders.reserve(n);
    std::uint64_t allotted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double share = (areas[i] * static_cast<double>(spare)) / total;
        const double floor_share = std::floor(share);
        std::uint64_t whole = 0;
        // Casting a double of 2^64 or more to a 64-bit integer is undefined, so such shares are
        // capped first.
        if (floor_share >= 18446744073709551616.0) {
            whole = std::numeric_limits<std::uint64_t>::max();
        } else if (floor_share > 0.0) {  // negative and NaN give 0
            whole = static_cast<std::uint64_t>(floor_share);
        }
        // Saturates, as a wrapped sum would turn a huge count into a small one.
        counts[i] = counts[i] > std::numeric_limits<std::uint64_t>::max() - whole
                        ? std::numeric_limits<std::uint64_t>::max()
                        : counts[i] + whole;
        remainders.push_back({i, share - static_cast<double>(whole)});
        allotted = allotted > std::numeric_limits<std::uint64_t>::max() - whole
                       ? std::numeric_limits<std::uint64_t>::max()
                       : allotted + whole;
    }
    // Largest fraction first (total order of doubles); ties keep path order.
    auto total_order_key = [](double x) {
        const auto bits = std::bit_cast<std::int64_t>(x);
        // Flips the low 63 bits of negative values, so that comparing the integers orders the
        // doubles. Even NaN gets a fixed place, where a plain > would break the strict ordering
        // the sort needs.
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    std::stable_sort(remainders.begin(), remainders.end(), [&](const Remainder& a, const Remainder& b) {
        return total_order_key(a.fraction) > total_order_key(b.fraction);
    });
    // Each floor loses less than one, so `rounds` is normally 0 and only the first `extra` objects
    // gain a sample. Rounding of very large shares can leave more than n, which the full rounds
    // take up.
    if (allotted < spare && n > 0) {
        // One more each, in that order, round after round.
        const std::uint64_t left = spare - allotted;
        const std::uint64_t rounds = left / n;
        const std::uint64_t extra = left % n;
        for (std::size_t k = 0; k < n; ++k) counts[remainders[k].object] += rounds + (k < extra ? 1 : 0);
    }
    return counts;
}

}  // namespace sampling_detail

std::expected<SurfaceSampleSet, std::string> sample_surfaces(std::span<const SceneTriangle> triangles,
                                                             std::uint64_t requested, std::uint64_t seed,
                                                             utils::ParallelExecutor* executor) {
    using namespace sampling_detail;
    if (requested == 0)
        return std::unexpected(std::string("global primary sample count must be at least one"));

    SurfaceSampleSet set;
    set.requested = requested;
    // The map orders objects by path bytes, and its keys view the path characters of the input
    // instead of copying them.
    std::map<std::string_view, std::vector<std::uint64_t>> groups;
    // Light triangles come object by object: look the group up only when the path changes.
    std::vector<std::uint64_t>* group = nullptr;
    std::string_view group_path;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const std::string_view path = triangles[t].object_path;
        if (group == nullptr || path != group_path) {
            // A path that comes back later continues its old list. Map nodes do not move, so the
            // pointer survives later insertions.
            group = &groups[path];
            group_path = path;
        }
        group->push_back(t);
    }
    // No triangles is not an error: the set comes back empty with an effective count of 0.
    if (groups.empty()) return set;

    // Per object: running sums of triangle areas, each area computed in single
    // precision and then widened.
    std::vector<std::vector<double>> running(groups.size());
    std::vector<double> areas;
    areas.reserve(groups.size());
    std::size_t g = 0;
    for (const auto& [path, members] : groups) {
        auto& sums = running[g++];
        sums.reserve(members.size());
        double sum = 0.0;
        for (std::uint64_t t : members) {
            const auto& tri = triangles[t];
            const float e1[3] = {tri.b[0] - tri.a[0], tri.b[1] - tri.a[1], tri.b[2] - tri.a[2]};
            const float e2[3] = {tri.c[0] - tri.a[0], tri.c[1] - tri.a[1], tri.c[2] - tri.a[2]};
            const float nx = e1[1] * e2[2] - e1[2] * e2[1];
            const float ny = e1[2] * e2[0] - e1[0] * e2[2];
            const float nz = e1[0] * e2[1] - e1[1] * e2[0];
            const float area32 = 0.5f * std::sqrt(nx * nx + ny * ny + nz * nz);
            const auto area = static_cast<double>(area32);
            // The negated comparison also catches NaN. Positive areas keep the running sums in
            // ascending order, which the binary search in `generate` relies on.
            if (!(area > 0.0) || !std::isfinite(area)) {
                return std::unexpected(fmt::format(
                    "surface sampling requires positive finite triangle areas; object '{}' triangle {} has area {}",
                    path, t, utils::format_plain(area)));
            }
            sum += area;
            sums.push_back(sum);
        }
        areas.push_back(sum);
    }
    double total = 0.0;
    for (double area : areas) total += area;
    if (!(total > 0.0) || !std::isfinite(total)) {
        return std::unexpected(std::string("participating optical area must be positive and finite"));
    }

    const std::vector<std::uint64_t> counts = allocate_counts(areas, requested);
    std::uint64_t effective = 0;
    for (std::uint64_t count : counts) {
        // A saturated total makes the resize below fail with an error, where a wrapped one would
        // reserve too few slots.
        effective = effective > std::numeric_limits<std::uint64_t>::max() - count
                        ? std::numeric_limits<std::uint64_t>::max()
                        : effective + count;
    }
    // Where each object's samples start in the set.
    std::vector<std::uint64_t> first_sample;
    first_sample.reserve(groups.size() + 1);
    // One entry more than there are objects, the last being the end: counts 88 and 113 give 0, 88,
    // 201.
    first_sample.push_back(0);
    for (std::uint64_t count : counts) first_sample.push_back(first_sample.back() + count);
    std::vector<std::span<const std::uint64_t>> member_lists;
    std::vector<std::uint64_t> object_keys;
    try {
        set.objects.reserve(groups.size());
        member_lists.reserve(groups.size());
        object_keys.reserve(groups.size());
        std::uint64_t ordinal = 0;
        for (const auto& [path, members] : groups) {
            set.objects.push_back({std::string(path), areas[ordinal], counts[ordinal]});
            member_lists.emplace_back(members);
            object_keys.push_back(object_seed(seed, path));
            ++ordinal;
        }
        // All slots exist before generation starts, so tasks can write to their own elements
        // without locks or reallocation.
        set.samples.resize(static_cast<std::size_t>(effective));
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("surface sampling cannot hold {} samples in memory", effective));
    } catch (const std::length_error&) {
        return std::unexpected(fmt::format("surface sampling cannot hold {} samples in memory", effective));
    }

    // The samples [first, last) of the set, each written in its own slot.
    const auto generate = [&](std::uint64_t first, std::uint64_t last) {
        // Finds the last object that starts at or before `first`. With starts 0, 88, 201 and first
        // = 100, the ordinal is 1 and k begins at 12.
        auto ordinal = static_cast<std::uint64_t>(
            std::upper_bound(first_sample.begin(), first_sample.end(), first) - first_sample.begin() - 1);
        for (std::uint64_t at = first; at < last; ++at) {
            while (at >= first_sample[ordinal + 1]) ++ordinal;
            const std::uint64_t k = at - first_sample[ordinal];
            const double area = areas[ordinal];
            const std::vector<double>& sums = running[ordinal];
            const double weight = area / static_cast<double>(counts[ordinal]);
            const std::uint64_t object_key = object_keys[ordinal];
            double u[3];
            for (int d = 0; d < 3; ++d) {
                // Scaling by 2^-32 maps the integer exactly into [0, 1).
                u[d] = static_cast<double>(scramble(sobol_integer(d, k), object_key, d)) * 0x1p-32;
            }
            // The first running sum above the target names the triangle, so each is chosen in
            // proportion to its area. With sums 1 and 4, target 0.5 picks the first and target 1
            // the second.
            const double target = u[0] * area;
            const auto passed =
                static_cast<std::size_t>(std::upper_bound(sums.begin(), sums.end(), target) - sums.begin());
            // Keeps the index valid even if the target should reach the last sum.
            const std::size_t position = std::min(passed, sums.size() - 1);
            const std::uint64_t triangle_index = member_lists[ordinal][position];
            const SceneTriangle& tri = triangles[triangle_index];
            // The square root makes the points uniform over the area; without it they would crowd
            // towards corner a. The three weights sum to one: u[1] = 0.25 and u[2] = 0.5 give 0.5,
            // 0.25 and 0.25.
            const double root = std::sqrt(u[1]);
            const double wa = 1.0 - root;
            const double wb = root * (1.0 - u[2]);
            const double wc = root * u[2];
            Point3 point;
            for (int axis = 0; axis < 3; ++axis) {
                point[axis] = static_cast<float>(wa * static_cast<double>(tri.a[axis]) +
                                                 wb * static_cast<double>(tri.b[axis]) +
                                                 wc * static_cast<double>(tri.c[axis]));
            }
            set.samples[static_cast<std::size_t>(at)] = {ordinal, k, triangle_index, weight, point};
        }
    };
    // A sample costs about a microsecond (96 mixes of the scrambling).
    constexpr std::uint64_t samples_per_task = 512;
    // Rounds up: 1000 samples make 2 tasks, and the min below ends the second at 1000.
    const std::uint64_t tasks = (effective + samples_per_task - 1) / samples_per_task;
    if (executor == nullptr || executor->worker_count() < 2 || tasks < 2) {
        generate(0, effective);
    } else {
        // The tasks use this function's locals by reference, so `run` has to finish them all
        // before it returns.
        executor->run(static_cast<std::size_t>(tasks), [&](std::size_t task, std::size_t) {
            const std::uint64_t first = task * samples_per_task;
            generate(first, std::min(effective, first + samples_per_task));
        });
    }
    set.effective = effective;
    return set;
}

}  // namespace arborix::model_scene
