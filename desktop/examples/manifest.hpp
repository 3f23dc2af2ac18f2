// The examples manifest: "examples.json" at the root of the delivered examples
// folder lists the catalogue's categories and every example with its files.
// load_examples_manifest reads and validates it, collecting every problem
// instead of stopping at the first, so that one run shows whoever maintains
// the catalogue everything that is wrong.
//
// Reading: the four records refuse unknown members ("unknown field", naming
// the expected ones), a member given twice ("duplicate field") and a missing
// required one ("missing field"); each also reads as an array of its member
// values in declared order ("invalid length" when it ends before a required
// one). Numbers beyond the unsigned 32-bit range are refused.
//
// Ownership: the load answers plain values. Threads: any. Cost: one read of
// the manifest, hash sets for the duplicate and reference checks, one
// recursive listing per example's source folder. Failure: a ManifestLoad, or
// the full non-empty list of messages; a file that cannot be read or parsed
// and an unsupported schema version give exactly one message. Nothing is
// written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "service/record/record_fwd.hpp"

namespace arborix::examples {

struct ExampleSubcategory {
    std::string id;
    std::string name;
    bool operator==(const ExampleSubcategory&) const = default;
};

struct ExampleCategory {
    std::string id;
    std::string name;
    // Image source of the category on the Examples page, among the front end's assets.
    std::string icon;
    std::optional<std::string> description;
    std::vector<ExampleSubcategory> subcategories;
    bool operator==(const ExampleCategory&) const = default;
};

struct ExampleEntry {
    // Also the name of the example's folder once installed.
    std::string id;
    std::string name;
    std::string description;
    // Revision of the delivered content, recorded with an installed copy.
    std::uint32_t revision = 0;
    std::vector<std::string> category_ids;
    std::vector<std::string> subcategory_ids;
    std::optional<std::string> thumbnail;
    // "<page>#<section>" of the front end's documentation.
    std::optional<std::string> documentation;
    // The example's folder, relative to the manifest's folder.
    std::string source_dir;
    // The workspace document to open, relative to source_dir; one of `files`.
    std::string workspace_file;
    // Every file of the example, relative to source_dir, '/'-separated.
    std::vector<std::string> files;
    bool operator==(const ExampleEntry&) const = default;
};

struct ExamplesManifest {
    std::uint32_t schema_version = 0;
    std::vector<ExampleCategory> categories;
    std::vector<ExampleEntry> examples;
    bool operator==(const ExamplesManifest&) const = default;
};

const record::Record<ExampleSubcategory>& json_format(std::type_identity<ExampleSubcategory>);
const record::Record<ExampleCategory>& json_format(std::type_identity<ExampleCategory>);
const record::Record<ExampleEntry>& json_format(std::type_identity<ExampleEntry>);
const record::Record<ExamplesManifest>& json_format(std::type_identity<ExamplesManifest>);

// The manifest's file name in the examples folder.
inline constexpr std::string_view kManifestFileName = "examples.json";

struct ManifestLoad {
    ExamplesManifest manifest;
    // Undeclared files found in source folders; they never fail the load.
    std::vector<std::string> warnings;
};

std::expected<ManifestLoad, std::vector<std::string>> load_examples_manifest(
    const std::filesystem::path& root);

// Every file below `folder`, as paths relative to it joined with '/', in the
// order the directory listing yields them; folders themselves are not listed.
// Links to folders are followed; a link that leads back into a folder being
// walked ends the walk with an error, as does any listing error at any depth.
// Errors name the path at fault as `shown_as` (the folder's own path when
// empty) joined with the path inside the folder, so that a caller can show a
// path relative to a folder the user knows instead of an absolute one.
std::expected<std::vector<std::string>, std::string> list_source_files(const std::filesystem::path& folder,
                                                                       std::string_view shown_as = {});

// Example id -> its position in the list.
std::unordered_map<std::string, std::size_t> index_examples_by_id(const std::vector<ExampleEntry>& examples);

}  // namespace arborix::examples
