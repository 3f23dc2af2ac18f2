/*
 * Answers lookups from one packed blob, reading its index in place and decompressing a value only
 * when its bytes are wanted. Stores are made through from_pack, which copies counts and section
 * offsets out of the header; the const methods then follow those offsets with no bounds checks of
 * their own, so the checking has to come first. A key goes through find_slot to a slot number,
 * entry_at to views into the blob, and decode to owned bytes; resolve_request tries up to four
 * keys along that route.
 */
#include "desktop/context/asset_store.hpp"

#include <brotli/decode.h>

#include <cstdio>
#include <cstdlib>

#include "core/utils/console_lines.hpp"
#include "desktop/context/asset_format.hpp"

// The pack and its size, placed in the executable by embedded_assets.S.
extern "C" {
extern const std::byte arborix_asset_pack_data[];
extern const std::uint64_t arborix_asset_pack_size;
}

namespace arborix::context {
namespace {

namespace format = asset_format;

constexpr std::string_view kNotFound = "asset not found: ";
constexpr std::string_view kCorrupt = "asset corrupt: ";

// Whether [offset, offset + count * size) lies inside a pack of `total` bytes.
bool fits(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t total) {
    // Testing the offset first keeps total - offset from wrapping, and dividing keeps count * size
    // from overflowing. With total 100, offset 60, count 3 and size 16, 40 / 3 gives 13, below 16,
    // so the range is refused: it would end at 108.
    if (offset > total) return false;
    return count == 0 || (total - offset) / count >= size;
}

// -1 marks a character that is no hex digit, so callers must test the sign first.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays.
std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign: "%41" (size 3, i = 0) becomes "A", while
        // "%4" is copied unchanged. Output is not scanned again, so "%2541" yields "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool is_text_type(std::string_view type) {
    return type.starts_with("text/") || type == "image/svg+xml" || type == "application/json";
}

}  // namespace

// The suffix match is case-sensitive, so "/A.PNG" gets the default. No listed extension ends in
// another (".mjs" does not end in ".js"), so table order does not matter; an addition such as
// ".min.js" would have to precede ".js".
std::string_view content_type_of(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Type types[] = {
        {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".html", "text/html"},
        {".css", "text/css"},       {".svg", "image/svg+xml"},   {".png", "image/png"},
        {".json", "application/json"},
    };
    for (const auto& t : types)
        if (key.ends_with(t.extension)) return t.type;
    return "application/octet-stream";
}

std::expected<AssetStore, std::string> AssetStore::from_pack(std::span<const std::byte> pack) {
    const std::uint64_t total = pack.size();
    const std::byte* base = pack.data();
    // The size is tested before the magic, so a pack shorter than the 64-byte header, even an
    // empty one, is refused unread.
    if (total < format::kHeaderSize ||
        std::string_view(reinterpret_cast<const char*>(base), format::kMagic.size()) != format::kMagic)
        return std::unexpected(std::string("not an asset pack"));
    if (format::read_u64(base + format::kBlobSizeAt) != total)
        return std::unexpected(std::string("asset pack: size does not match its header"));

    AssetStore store(pack);
    store.entry_count_ = format::read_u32(base + format::kEntryCountAt);
    store.bucket_count_ = format::read_u32(base + format::kBucketCountAt);
    store.seed_ = format::read_u64(base + format::kSeedAt);
    const std::uint64_t buckets_at = format::read_u64(base + format::kBucketsAt);
    const std::uint64_t slots_at = format::read_u64(base + format::kSlotsAt);
    const std::uint64_t hashes_at = format::read_u64(base + format::kHashesAt);
    store.script_hash_count_ = format::read_u32(base + format::kScriptHashCountAt);
    // Entries and buckets must both be present or both absent: once there are entries, find_slot
    // takes a remainder by bucket_count_, which must not be zero.
    if ((store.entry_count_ > 0) != (store.bucket_count_ > 0) || !fits(buckets_at, store.bucket_count_, 4, total) ||
        !fits(slots_at, store.entry_count_, format::kSlotSize, total) ||
        !fits(hashes_at, store.script_hash_count_, format::kStringRecordSize, total))
        return std::unexpected(std::string("asset pack: index outside the pack"));
    store.buckets_at_ = buckets_at;
    store.slots_at_ = slots_at;
    store.hashes_at_ = hashes_at;

    // Every slot must point inside the pack and hold the key that hashes to
    // it, so that a lookup never reads outside the pack or misses a key.
    for (std::uint32_t slot = 0; slot < store.entry_count_; ++slot) {
        const std::byte* record = base + slots_at + std::size_t{slot} * format::kSlotSize;
        const std::uint64_t key_at = format::read_u64(record + format::kSlotKeyAt);
        const std::uint32_t key_size = format::read_u32(record + format::kSlotKeySizeAt);
        const std::uint64_t value_at = format::read_u64(record + format::kSlotValueAt);
        const std::uint64_t value_size = format::read_u64(record + format::kSlotValueSizeAt);
        // decode allocates this many bytes before it decompresses, hence the ceiling of 2^31
        // below.
        const std::uint64_t decoded = format::read_u64(record + format::kSlotDecodedSizeAt);
        if (!fits(key_at, key_size, 1, total) || !fits(value_at, value_size, 1, total) ||
            decoded > format::kMaxDecodedSize)
            return std::unexpected(std::string("asset pack: entry outside the pack"));
        if (store.find_slot(store.entry_at(slot).key) != slot)
            return std::unexpected(std::string("asset pack: entry in the wrong slot"));
    }
    for (std::uint32_t h = 0; h < store.script_hash_count_; ++h) {
        const std::byte* record = base + hashes_at + std::size_t{h} * format::kStringRecordSize;
        if (!fits(format::read_u64(record), format::read_u32(record + 8), 1, total))
            return std::unexpected(std::string("asset pack: script hash outside the pack"));
    }
    return store;
}

const AssetStore& AssetStore::embedded() {
    // A function-local static is initialised once, even when several threads arrive together, so
    // the pack is checked once. The returned reference cannot carry an error, so a failed check
    // prints its reason and ends the process.
    static const AssetStore store = [] {
        auto checked = from_pack(std::span(arborix_asset_pack_data, arborix_asset_pack_size));
        if (!checked) {
            utils::print_error_line("The embedded front end is damaged: " + checked.error());
            std::abort();
        }
        return std::move(*checked);
    }();
    return store;
}

std::optional<std::uint32_t> AssetStore::find_slot(std::string_view key) const {
    if (entry_count_ == 0) return std::nullopt;
    const std::byte* base = pack_.data();
    const std::uint64_t hash = format::key_hash(key, seed_);
    // For hash 0x0000000700000003 and 4 buckets, the high half gives 7 % 4 = 3, so the
    // displacement is read 12 bytes into the bucket section.
    const std::uint32_t bucket = format::bucket_of(hash, bucket_count_);
    const std::uint32_t displacement = format::read_u32(base + buckets_at_ + std::size_t{bucket} * 4);
    const std::uint32_t slot = format::slot_of(hash, displacement, entry_count_);
    // A key that was never packed still hashes to some slot; only this comparison tells a hit from
    // a miss.
    if (entry_at(slot).key != key) return std::nullopt;
    return slot;
}

// The slot must be below entry_count_. The views alias the pack, and nothing is decompressed here.
AssetEntry AssetStore::entry_at(std::uint32_t slot) const {
    const std::byte* base = pack_.data();
    const std::byte* record = base + slots_at_ + std::size_t{slot} * format::kSlotSize;
    const std::uint64_t key_at = format::read_u64(record + format::kSlotKeyAt);
    const std::uint32_t key_size = format::read_u32(record + format::kSlotKeySizeAt);
    const std::uint64_t value_at = format::read_u64(record + format::kSlotValueAt);
    const std::uint64_t value_size = format::read_u64(record + format::kSlotValueSizeAt);
    return {std::string_view(reinterpret_cast<const char*>(base + key_at), key_size),
            pack_.subspan(value_at, value_size), format::read_u64(record + format::kSlotDecodedSizeAt)};
}

std::expected<std::string, std::string> AssetStore::decode(const AssetEntry& entry) const {
    std::string bytes(entry.size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written. A stream
    // needing more room than recorded fails in the decoder; one that ends early succeeds there and
    // is caught by comparing sizes.
    std::size_t size = bytes.size();
    const auto result =
        BrotliDecoderDecompress(entry.stored.size(), reinterpret_cast<const std::uint8_t*>(entry.stored.data()),
                                &size, reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size)
        return std::unexpected(std::string(kCorrupt) + std::string(entry.key));
    return bytes;
}

bool AssetStore::contains(std::string_view key) const { return find_slot(key).has_value(); }

std::expected<std::string, std::string> AssetStore::get(std::string_view key) const {
    const auto slot = find_slot(key);
    if (!slot) return std::unexpected(std::string(kNotFound) + std::string(key));
    return decode(entry_at(*slot));
}

std::vector<AssetEntry> AssetStore::entries() const {
    std::vector<AssetEntry> list;
    list.reserve(entry_count_);
    for (std::uint32_t slot = 0; slot < entry_count_; ++slot) list.push_back(entry_at(slot));
    return list;
}

// The texts are views into the pack and outlive the returned vector.
std::vector<std::string_view> AssetStore::script_hashes() const {
    std::vector<std::string_view> list;
    list.reserve(script_hash_count_);
    for (std::uint32_t h = 0; h < script_hash_count_; ++h) {
        const std::byte* record = pack_.data() + hashes_at_ + std::size_t{h} * format::kStringRecordSize;
        list.emplace_back(reinterpret_cast<const char*>(pack_.data() + format::read_u64(record)),
                          format::read_u32(record + 8));
    }
    return list;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& AssetStore::inline_script_hashes() const {
    static const std::map<std::string, std::vector<std::string>, std::less<>> none;
    return none;
}

std::expected<AssetResponse, std::string> AssetStore::resolve_request(std::string_view requested) const {
    // Only a literal slash is dropped, since decoding comes later: "docs%2F" keeps its final
    // slash. "/" becomes empty here and so stands for index.html.
    if (requested.ends_with('/')) requested.remove_suffix(1);
    std::string path = percent_decoded(requested);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // "/docs/guide/" gives "/docs/guide", "/docs/guide.html", "/docs/guide/index.html" and
    // "/index.html", so an exact file wins over a page. Keys are only compared with stored ones,
    // so ".." has no special meaning.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        const auto slot = find_slot(key);
        if (!slot) continue;
        auto body = decode(entry_at(*slot));
        if (!body) return std::unexpected(std::move(body.error()));
        // The type follows the key that matched: "docs/guide" answered by "/docs/guide.html" is
        // sent as text/html.
        const std::string_view type = content_type_of(key);
        return AssetResponse{key, type, is_text_type(type) ? std::string_view("utf-8") : std::string_view(),
                             std::move(*body)};
    }
    // Reached only when the pack lacks "/index.html" too; the text shows the decoded path without
    // its leading slash.
    return std::unexpected(std::string(kNotFound) + path);
}

}  // namespace arborix::context
