// Reading a Botaniq workspace file from disk, as the import command does
// before it parses the text.
//
// Ownership: the answer owns the text. Threads: any. Cost: one read of the
// whole file. Failure: "Botaniq file not found: {path}" when nothing is at the
// path, "Failed to read Botaniq file: {error}" when it cannot be read as UTF-8
// text (a folder, a FIFO, unreadable, not UTF-8); a byte-order mark stays in
// the text (the parser skips it).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace arborix::botaniq {

std::expected<std::string, std::string> read_botaniq_file(std::string_view path);

}  // namespace arborix::botaniq
