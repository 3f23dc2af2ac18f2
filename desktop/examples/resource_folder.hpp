// Where the running application keeps its delivered examples: the folder
// "arborix-examples" beside the executable (a build tree), else
// "../share/arborix/arborix-examples" from the executable's folder (an
// installation under a prefix). The executable is found through
// /proc/self/exe.
//
// Ownership: none. Threads: any. Cost: one link read and a stat or two.
// Failure: the text of a failed read of /proc/self/exe. A folder that exists in
// neither place answers the path beside the executable, which the catalogue
// load then reports as missing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace arborix::examples {

std::expected<std::filesystem::path, std::string> delivered_examples_folder();

// The same rule from a given executable folder.
std::filesystem::path delivered_examples_folder_from(const std::filesystem::path& executable_folder);

}  // namespace arborix::examples
