// The asset packer: every file of the front-end folder, compressed, behind a
// perfect hash, in one pack (layout: desktop/context/asset_format.hpp), with
// the list of script hashes for a content security policy.
//
// Keys are the files' paths inside the folder with forward slashes and one
// leading "/", in byte order; file names must be UTF-8. Regular files are
// packed, symbolic links to files as the files they name; links to folders
// are not followed. A folder that does not exist packs to an empty store, so
// the application builds before its front end has any file.
//
// Files with the same bytes share one stored value. Every value is checked to
// decompress to its file before the pack is written; a mismatch fails the
// pack. With a cache folder, compressed values are kept there by the SHA-256
// of their file and reused by the next pack (checked like fresh ones; a
// damaged cache file is compressed again); files no longer used are removed.
//
// Ownership: plain values; the pack is written to a temporary file beside the
// output and renamed over it, so an interrupted build never leaves half a
// pack. Threads: compression runs on up to `threads` threads of its own.
// Cost: brotli at quality 11 for every value not in the cache. Failure: an
// error text naming the file or folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace arborix::asset_pack {

struct AssetFile {
    std::string key;  // "/index.html"
    std::string content;
};

struct PackSummary {
    std::size_t files = 0;
    std::size_t values = 0;          // distinct contents
    std::size_t compressed_now = 0;  // values not taken from the cache
    std::uint64_t file_bytes = 0;
    std::uint64_t pack_bytes = 0;
};

struct PackOptions {
    std::filesystem::path source;
    std::filesystem::path output;
    std::optional<std::filesystem::path> cache;
    unsigned threads = 4;
};

// The files of a folder as keys and contents, in key order.
std::expected<std::vector<AssetFile>, std::string> read_asset_folder(const std::filesystem::path& folder);

// The pack of these files (distinct keys, in any order). `summary`, when
// given, is filled.
std::expected<std::string, std::string> build_pack(std::vector<AssetFile> files,
                                                   const std::optional<std::filesystem::path>& cache,
                                                   unsigned threads, PackSummary* summary = nullptr);

// read_asset_folder, build_pack, then the pack written to options.output.
std::expected<PackSummary, std::string> pack_folder(const PackOptions& options);

}  // namespace arborix::asset_pack
