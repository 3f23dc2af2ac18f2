// The layout of a packed asset store: the one description that the packer
// (tools/asset_pack), which writes it at build time, and the store
// (asset_store.hpp), which reads it in place at run time, share.
//
// A pack is one little-endian blob:
//
//   header   kHeaderSize bytes: magic, counts, the hash seed and the offsets
//            of the sections below
//   buckets  bucket_count u32 displacements of the perfect hash
//   slots    entry_count slot records (kSlotSize bytes each), in table order
//   hashes   script_hash_count string records (kStringRecordSize bytes each)
//   data     keys, compressed values and hash texts, referred to by offset
//
// Keys are found by a minimal perfect hash ("hash, displace"): one 64-bit
// hash of the key picks a bucket by its high half; the bucket's displacement
// mixed into the same hash picks the slot. So a lookup hashes the key once
// and compares one stored key. The packer chooses the seed and the
// displacements so that every key lands in a slot of its own.
//
// Header only, constants and pure functions: no state, any thread. Every read
// goes through read_u32/read_u64 (memcpy), so a blob needs no alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace arborix::context::asset_format {

inline constexpr std::string_view kMagic = "ARBXPAK1";  // 8 bytes

// Header fields, by byte offset.
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kEntryCountAt = 8;        // u32
inline constexpr std::size_t kBucketCountAt = 12;      // u32
inline constexpr std::size_t kSeedAt = 16;             // u64
inline constexpr std::size_t kBucketsAt = 24;          // u64 offset
inline constexpr std::size_t kSlotsAt = 32;            // u64 offset
inline constexpr std::size_t kHashesAt = 40;           // u64 offset
inline constexpr std::size_t kScriptHashCountAt = 48;  // u32
inline constexpr std::size_t kBlobSizeAt = 56;         // u64: the whole pack

// A slot: where its key and its compressed value lie, and the value's size
// once decompressed.
inline constexpr std::size_t kSlotSize = 40;
inline constexpr std::size_t kSlotKeyAt = 0;           // u64 offset
inline constexpr std::size_t kSlotValueAt = 8;         // u64 offset
inline constexpr std::size_t kSlotValueSizeAt = 16;    // u64 compressed size
inline constexpr std::size_t kSlotDecodedSizeAt = 24;  // u64
inline constexpr std::size_t kSlotKeySizeAt = 32;      // u32 (then 4 bytes of zero)

// A text of the hash list: u64 offset, u32 size, 4 bytes of zero.
inline constexpr std::size_t kStringRecordSize = 16;

// Compression of every value: one brotli stream with a window of 2^22 bytes at
// the highest quality (the cost is paid once, at build time).
inline constexpr int kBrotliQuality = 11;
inline constexpr int kBrotliWindowBits = 22;

// No value may claim more than this once decompressed: a damaged size then
// fails the check of the pack instead of a huge allocation.
inline constexpr std::uint64_t kMaxDecodedSize = std::uint64_t{1} << 31;

inline std::uint32_t read_u32(const std::byte* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline std::uint64_t read_u64(const std::byte* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// SplitMix64's finaliser: spreads every input bit over the whole word.
constexpr std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// The one hash of a key: FNV-1a over its bytes from a seeded start, mixed.
constexpr std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

// The bucket of a hash, from its high half.
constexpr std::uint32_t bucket_of(std::uint64_t hash, std::uint32_t bucket_count) {
    return static_cast<std::uint32_t>((hash >> 32) % bucket_count);
}

// The slot of a hash under its bucket's displacement.
constexpr std::uint32_t slot_of(std::uint64_t hash, std::uint32_t displacement, std::uint32_t entry_count) {
    return static_cast<std::uint32_t>(mix(hash ^ (std::uint64_t{displacement} * 0x9e3779b97f4a7c15ULL)) %
                                      entry_count);
}

}  // namespace arborix::context::asset_format
