// The perfect hash of an asset pack: a seed and one displacement per bucket
// that give every key a slot of its own (the lookup side is in
// desktop/context/asset_format.hpp).
//
// Ownership: plain values. Threads: any. Cost: expected linear in the number
// of keys (about two keys per bucket; the largest buckets are placed first,
// while the table is still empty). Failure: none for distinct keys: a seed
// under which two keys share their whole 64-bit hash, or a bucket finds no
// displacement, is replaced by the next seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace arborix::asset_pack {

struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<std::uint32_t> displacements;  // one per bucket; empty for no keys
    std::vector<std::uint32_t> slot_of_key;    // slot of keys[i]
};

// Keys must be distinct.
PerfectHash build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace arborix::asset_pack
