// The delivered catalogue: the examples that ship with the application,
// validated, with the SHA-256 of every delivered file. The hashes decide later
// whether an installed copy is current, outdated or changed by the user, and
// installation checks its copies against them.
//
// Ownership: a DeliveredCatalogue is immutable once built and shared
// (std::shared_ptr<const>); a DeliveredExample copied out of it owns its data.
// Threads: any number of readers at once. Cost: building hashes every
// delivered file once (streamed); lookups are one hash probe. Failure:
// ExamplesError values, see build_delivered_catalogue.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/examples/examples_error.hpp"
#include "desktop/examples/manifest.hpp"

namespace arborix::examples {

// The name of the delivered examples' folder among the application's resources.
inline constexpr std::string_view kDeliveredExamplesFolderName = "arborix-examples";

struct DeliveredExample {
    ExampleEntry entry;
    // The examples resource folder as resolved (not made canonical) joined with sourceDir.
    std::filesystem::path source_dir;
    // Each `files` entry as written -> SHA-256 of the delivered file (64 lowercase
    // hexadecimal digits), in byte order of the entries.
    std::map<std::string, std::string> file_hashes;
    bool operator==(const DeliveredExample&) const = default;
};

struct DeliveredCatalogue {
    ExamplesManifest manifest;
    std::vector<DeliveredExample> examples;  // manifest order
    std::vector<std::string> warnings;       // undeclared files, as the manifest load gave them
    std::unordered_map<std::string, std::size_t> index_by_id;
};

// Loads the catalogue from the delivered examples folder (`resolved`: the
// folder, or the resource resolver's failure text). In order, the first
// failure ends the load:
//   DeliveredExamplesMissing ({resolver text}), or ("{path} is not a directory");
//   File ({folder}, {error}) when the folder cannot be made canonical;
//   CatalogueInvalid ({every manifest message});
//   per example: File for a source folder that cannot be made canonical,
//   UnsafePath ({source folder}, "bundled source resolves outside the examples
//   resource") for one that leads out of the examples folder; per file: File
//   when it cannot be made canonical, UnsafePath ({file}, "bundled file
//   resolves outside its source directory"), File when it cannot be hashed.
// Messages carry the paths as the user would recognise them, not canonical ones.
ExamplesResult<DeliveredCatalogue> build_delivered_catalogue(
    const std::expected<std::filesystem::path, std::string>& resolved);

// The example with exactly this id (case matters), or null.
const DeliveredExample* find_delivered_example(const DeliveredCatalogue& catalogue, std::string_view id);

// An independent copy, so that a task can work on an example without keeping
// the catalogue alive.
DeliveredExample clone_delivered_example(const DeliveredExample& example);

// Whether `inner` (a canonical path) is `outer` (canonical) or lies below it,
// compared component by component.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace arborix::examples
