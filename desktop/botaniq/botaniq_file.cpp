/*
 * Loads a whole file as text, asking stat first so that a missing file gets its own message.
 */
#include "desktop/botaniq/botaniq_file.hpp"

#include <cerrno>

#include <sys/stat.h>

#include <fmt/core.h>

#include "service/files/files.hpp"

namespace arborix::botaniq {

std::expected<std::string, std::string> read_botaniq_file(std::string_view path) {
    const std::string path_text(path);
    struct stat status {};
    // Other stat errors fall through to the read, whose own error is then the one reported.
    if (::stat(path_text.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::unexpected(fmt::format("Botaniq file not found: {}", files::display_path(path)));
    auto text = files::read_regular_text_file(path);
    if (!text) return std::unexpected(fmt::format("Failed to read Botaniq file: {}", text.error()));
    return text;
}

}  // namespace arborix::botaniq
