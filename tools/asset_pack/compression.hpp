// Brotli compression of asset values, and the check that a stored value gives
// back its file.
//
// Every value is one brotli stream with the pack's window and quality
// (desktop/context/asset_format.hpp). A file that does not compress is still
// stored as a brotli stream, so the store has one way to read every value.
//
// Ownership: plain values. Threads: any; calls share nothing. Cost: quality 11
// is slow (about a megabyte a second), which is why the packer keeps what it
// compressed in a cache between builds. Failure: the encoder's refusal
// (input too large) and, for the check, "does not decompress" or "decompresses
// to other bytes".
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace arborix::asset_pack {

std::expected<std::string, std::string> compress(std::string_view content);

// Succeeds when `compressed` is one brotli stream whose bytes are `content`.
std::expected<void, std::string> check_decodes_to(std::string_view compressed, std::string_view content);

}  // namespace arborix::asset_pack
