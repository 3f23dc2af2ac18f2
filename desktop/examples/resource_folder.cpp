/*
 * Finds the examples folder by resolving the running executable's link and testing two places
 * relative to its folder.
 */
#include "desktop/examples/resource_folder.hpp"

#include <system_error>

#include "desktop/examples/delivered_catalogue.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

fs::path delivered_examples_folder_from(const fs::path& executable_folder) {
    const fs::path beside = executable_folder / kDeliveredExamplesFolderName;
    const fs::path installed = executable_folder / ".." / "share" / "arborix" / kDeliveredExamplesFolderName;
    std::error_code ignored;
    // The copy beside the executable wins when both exist. Passing an error_code makes a failed
    // lookup count as "not a directory" instead of throwing.
    if (!fs::is_directory(beside, ignored) && fs::is_directory(installed, ignored)) return installed;
    return beside;
}

std::expected<fs::path, std::string> delivered_examples_folder() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot find the running executable: " + error.message());
    return delivered_examples_folder_from(executable.parent_path());
}

}  // namespace arborix::examples
