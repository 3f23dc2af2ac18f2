/*
 * Builds the immutable list of delivered examples and looks examples up in it. The build checks
 * the folder, loads the manifest, then resolves each example's source folder and files, proves
 * that they stay inside their allowed folder and hashes them; the first fault ends it, so no
 * partial catalogue comes out. Canonical paths serve only for the containment checks, while the
 * stored paths and the messages keep the form the user knows.
 */
#include "desktop/examples/delivered_catalogue.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "desktop/examples/sha256.hpp"
#include "service/files/files.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) { return files::display_path(path.string()); }

}  // namespace

// Comparing whole components keeps "/a/bc" from passing as inside "/a/b", which a plain text
// prefix would allow; "/a/b/c" and "/a/b" itself do pass.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    auto inner_part = inner.begin();
    for (auto outer_part = outer.begin(); outer_part != outer.end(); ++outer_part, ++inner_part) {
        // A trailing separator gives an empty last component; it adds nothing.
        if (outer_part->empty() && std::next(outer_part) == outer.end()) break;
        // The end test comes first because an inner path shorter than the outer one has no
        // component left to compare.
        if (inner_part == inner.end() || *inner_part != *outer_part) return false;
    }
    return true;
}

ExamplesResult<DeliveredCatalogue> build_delivered_catalogue(
    const std::expected<fs::path, std::string>& resolved) {
    using E = ExamplesError;
    if (!resolved) return std::unexpected(E::DeliveredExamplesMissing{resolved.error()});
    const fs::path& folder = *resolved;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::unexpected(
            E::DeliveredExamplesMissing{fmt::format("{} is not a directory", shown(folder))});
    const fs::path root = fs::canonical(folder, error);
    if (error) return std::unexpected(E::File{shown(folder), error.message()});

    auto load = load_examples_manifest(folder);
    if (!load) return std::unexpected(E::CatalogueInvalid{std::move(load.error())});

    DeliveredCatalogue catalogue;
    catalogue.examples.reserve(load->manifest.examples.size());
    for (const ExampleEntry& entry : load->manifest.examples) {
        // Takes a copy of the entry, since the manifest is still needed whole for the index and
        // the result.
        DeliveredExample example{entry, folder / entry.source_dir, {}};
        // A fault of one example names the example and its path relative to
        // the examples folder; where that folder lies (a build tree, an
        // installation) would only hide which file is at fault.
        const auto of_example = [&entry](const std::string& text) {
            return fmt::format("{} (example '{}')", text, entry.id);
        };
        // Resolves links and "..", so a source folder that leads elsewhere shows its real place
        // before the check.
        const fs::path source = fs::canonical(example.source_dir, error);
        if (error) return std::unexpected(E::File{shown(entry.source_dir), of_example(error.message())});
        if (!lies_within(source, root))
            return std::unexpected(E::UnsafePath{
                shown(entry.source_dir), of_example("bundled source resolves outside the examples resource")});
        for (const std::string& file : entry.files) {
            const fs::path path = example.source_dir / file;
            const std::string relative = shown(fs::path(entry.source_dir) / file);
            const fs::path canonical = fs::canonical(path, error);
            if (error) return std::unexpected(E::File{relative, of_example(error.message())});
            // Measured against the example's own source folder and not the root, so a link into a
            // neighbouring example is refused too.
            if (!lies_within(canonical, source))
                return std::unexpected(
                    E::UnsafePath{relative, of_example("bundled file resolves outside its source directory")});
            // Runs after the containment check, so a file that leads outside is refused before its
            // content is read.
            auto digest = sha256_file_hex(path);
            if (!digest) return std::unexpected(E::File{relative, of_example(digest.error())});
            example.file_hashes.emplace(file, std::move(*digest));
        }
        catalogue.examples.push_back(std::move(example));
    }
    // Must run before the manifest is moved from below. Its positions also fit catalogue.examples,
    // because the loop adds every entry in manifest order or returns.
    catalogue.index_by_id = index_examples_by_id(load->manifest.examples);
    catalogue.manifest = std::move(load->manifest);
    catalogue.warnings = std::move(load->warnings);
    return catalogue;
}

const DeliveredExample* find_delivered_example(const DeliveredCatalogue& catalogue, std::string_view id) {
    const auto found = catalogue.index_by_id.find(std::string(id));
    if (found == catalogue.index_by_id.end()) return nullptr;
    // Points into the catalogue, so it is valid only as long as the catalogue lives.
    return &catalogue.examples[found->second];
}

DeliveredExample clone_delivered_example(const DeliveredExample& example) { return example; }

}  // namespace arborix::examples
