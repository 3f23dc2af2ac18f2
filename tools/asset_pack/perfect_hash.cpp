#include "tools/asset_pack/perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

#include "desktop/context/asset_format.hpp"

namespace arborix::asset_pack {
namespace {

namespace format = context::asset_format;

// Tries per bucket before the seed is given up. A bucket of one key among f
// free slots of n needs n/f tries on average; the last bucket (one free slot)
// needs n, so the limit stays far above any table of front-end files.
constexpr std::uint32_t kTriesPerBucket = 1u << 22;

std::optional<PerfectHash> try_seed(const std::vector<std::string>& keys, std::uint64_t seed) {
    const auto n = static_cast<std::uint32_t>(keys.size());
    const std::uint32_t bucket_count = std::max<std::uint32_t>(1, (n + 1) / 2);
    std::vector<std::uint64_t> hashes(n);
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) {
        hashes[i] = format::key_hash(keys[i], seed);
        buckets[format::bucket_of(hashes[i], bucket_count)].push_back(i);
    }
    // Largest buckets first; equal sizes in bucket order, so a pack is the
    // same on every build.
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHash result{seed, std::vector<std::uint32_t>(bucket_count, 0), std::vector<std::uint32_t>(n, 0)};
    std::vector<bool> taken(n, false);
    std::vector<std::uint32_t> slots;
    for (const std::uint32_t bucket : order) {
        const auto& members = buckets[bucket];
        if (members.empty()) break;  // sorted: the rest are empty too
        bool placed = false;
        for (std::uint32_t d = 0; d < kTriesPerBucket && !placed; ++d) {
            slots.clear();
            bool fits = true;
            for (const std::uint32_t key : members) {
                const std::uint32_t slot = format::slot_of(hashes[key], d, n);
                if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                    fits = false;
                    break;
                }
                slots.push_back(slot);
            }
            if (!fits) continue;
            for (std::size_t m = 0; m < members.size(); ++m) {
                taken[slots[m]] = true;
                result.slot_of_key[members[m]] = slots[m];
            }
            result.displacements[bucket] = d;
            placed = true;
        }
        if (!placed) return std::nullopt;  // e.g. two keys with one whole hash
    }
    return result;
}

}  // namespace

PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
    if (keys.empty()) return {};
    for (std::uint64_t seed = 0;; ++seed) {
        if (auto hash = try_seed(keys, seed)) return std::move(*hash);
    }
}

}  // namespace arborix::asset_pack
