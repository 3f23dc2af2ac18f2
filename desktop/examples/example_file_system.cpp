#include "desktop/examples/example_file_system.hpp"

#include "service/files/files.hpp"

namespace arborix::examples {

std::expected<void, std::string> ExampleFileSystem::replace_file(const std::filesystem::path& target,
                                                                 std::string_view bytes) {
    return files::replace_file_content_durably(target.string(), bytes);
}

}  // namespace arborix::examples
