// SHA-256 of a file's contents, streamed, as 64 lowercase hexadecimal digits:
// the fingerprint that tells a delivered, an installed and a user-changed copy
// of an example file apart.
//
// Ownership: none. Threads: any. Cost: one pass over the file in 64 KiB
// blocks; memory does not grow with the file. Failure: the operating system's
// text of opening or reading the file; something other than a regular file
// is refused ("not a regular file") before a byte is read, so a FIFO never
// blocks the caller.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace arborix::examples {

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// The digest of bytes already in memory (for texts about to be written).
std::string sha256_hex(std::string_view bytes);

}  // namespace arborix::examples
