// The embedded asset store: every file of the web front end (`ui/`), packed
// into the executable when it is built (tools/asset_pack), and the answers to
// the pages' requests for paths of their own origin.
//
// Keys are the files' paths with forward slashes and one leading "/"
// ("/index.html", "/vendor/three/three.module.js"), compared byte for byte.
// Each value is one brotli stream; it is decompressed when it is asked for,
// every time it is asked for: there is no cache, and nothing happens at
// start-up beyond a bounds check of the pack's index. A lookup hashes the key
// once and compares one stored key (a perfect hash built by the packer).
//
// The shell serves `arborix://app/<path>` with `resolve_request(path)`:
//
//   1. one trailing "/" is removed, then the path is percent-decoded;
//   2. the empty path stands for "index.html"; else one leading "/" is removed;
//   3. the key "/" + path is tried, then with ".html" appended, then with
//      "/index.html" appended, then "/index.html" itself, so a path that names
//      no file answers the document window's page;
//   4. nothing found fails with "asset not found: {path}".
//
// A stored value that does not decompress to its recorded size is an error,
// never a miss: the request fails with "asset corrupt: {key}" instead of
// quietly answering another page. (The packer checks every value when it
// builds the pack, so this means the executable itself is damaged.)
//
// Ownership: a store views its pack and never copies it; the pack must outlive
// the store (the embedded one lives as long as the process). Answers own
// their bytes. Threads: immutable; any number of threads may use one store at
// once. Cost: get and resolve_request decompress the value (brotli, about
// 300 MB/s); entries and script_hashes only build lists of views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::context {

// A stored entry: its key and its compressed bytes, views into the pack.
struct AssetEntry {
    std::string_view key;
    std::span<const std::byte> stored;
    std::uint64_t size = 0;  // once decompressed
};

// The answer to a page's request.
struct AssetResponse {
    std::string key;                 // the key actually served
    std::string_view content_type;   // from the served key's extension
    std::string_view charset;        // "utf-8" for text types, else empty
    std::string body;                // decompressed
};

// The content type of a key by its extension: .js and .mjs
// "text/javascript", .html "text/html", .css "text/css", .svg
// "image/svg+xml", .png "image/png", .json "application/json", anything else
// "application/octet-stream".
std::string_view content_type_of(std::string_view key);

class AssetStore {
  public:
    // A store over a pack (the bytes the packer wrote). Fails with a text when
    // the pack's index points outside it or is not a pack at all.
    static std::expected<AssetStore, std::string> from_pack(std::span<const std::byte> pack);

    // The application's own store, packed from ui/ at build time; checked on
    // first use (a damaged index aborts: the executable is broken).
    static const AssetStore& embedded();

    std::size_t size() const { return entry_count_; }

    // Whether the key is stored (no decompression).
    bool contains(std::string_view key) const;

    // The file's bytes: "asset not found: {key}" when the key is absent,
    // "asset corrupt: {key}" when its value does not decompress.
    std::expected<std::string, std::string> get(std::string_view key) const;

    // Every entry, in table order (the perfect hash's slots).
    std::vector<AssetEntry> entries() const;

    // "'sha256-…'" for each script module (.js, .mjs) of the store, in key
    // order: the hashes a content security policy could list.
    std::vector<std::string_view> script_hashes() const;

    // Hashes of inline scripts by page: none are recorded (the pages' policy
    // allows their inline handlers), so the table is always empty.
    const std::map<std::string, std::vector<std::string>, std::less<>>& inline_script_hashes() const;

    // The answer to a request for a path of the pages' own origin (above).
    std::expected<AssetResponse, std::string> resolve_request(std::string_view path) const;

  private:
    explicit AssetStore(std::span<const std::byte> pack) : pack_(pack) {}

    // The slot holding the key, if any.
    std::optional<std::uint32_t> find_slot(std::string_view key) const;
    AssetEntry entry_at(std::uint32_t slot) const;
    std::expected<std::string, std::string> decode(const AssetEntry& entry) const;

    std::span<const std::byte> pack_;
    std::uint32_t entry_count_ = 0;
    std::uint32_t bucket_count_ = 0;
    std::uint64_t seed_ = 0;
    std::size_t buckets_at_ = 0;
    std::size_t slots_at_ = 0;
    std::size_t hashes_at_ = 0;
    std::uint32_t script_hash_count_ = 0;
};

}  // namespace arborix::context
