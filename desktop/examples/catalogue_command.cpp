/*
 * Builds the JSON answer that lists the delivered examples together with the state of their
 * installed copies. It takes the shared catalogue from the manager, inspects each example's folder
 * in a first pass when an examples folder is known, and in a second pass merges manifest data,
 * inspection result and open window into one entry per example. The passes are joined by position,
 * so both must walk the catalogue in the same order. A failed load or an exception during loading
 * or inspection ends the call with an error text, while a settings error and catalogue warnings
 * travel inside the answer.
 */
#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/examples/examples_commands.hpp"
#include "desktop/examples/installed_example.hpp"
#include "desktop/examples/manifest_rules.hpp"
#include "service/files/files.hpp"
#include "service/record/record.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

// One example as the answer shows it. Most members are copied from the manifest entry,
// category_ids is worked out by categories_of, and the members from status on depend on the
// examples folder and the open windows.
struct ExampleCatalogueEntry {
    std::string id;
    std::string name;
    std::string description;
    std::uint32_t revision = 0;
    std::vector<std::string> category_ids;
    std::vector<std::string> subcategory_ids;
    std::optional<std::string> thumbnail;
    std::optional<std::string> documentation;
    ExampleStatus status = ExampleStatus::NotInstalled;
    // Taken from the installed copy's sidecar, so it has no value when the inspection failed or
    // found no sidecar.
    std::optional<std::uint32_t> installed_revision;
    // Display text and not a path to open; set only when the status is something other than
    // NotInstalled.
    std::optional<std::string> installed_path;
    std::optional<std::string> open_in_window;
};

struct ExamplesCatalogue {
    std::uint32_t schema_version = 1;
    // Has no value when the manager knows no examples folder; every example is then answered as
    // NotInstalled.
    std::optional<ExamplesFolderInfo> folder;
    std::optional<std::string> settings_error;
    std::vector<ExampleCategory> categories;
    std::vector<ExampleCatalogueEntry> examples;
    std::vector<std::string> warnings;
};

const record::Record<ExampleCatalogueEntry>& json_format(std::type_identity<ExampleCatalogueEntry>) {
    using R = ExampleCatalogueEntry;
    using record::field;
    // The quoted names are the keys of the answer, so renaming one changes what the receiver has
    // to read, while the C++ members can be renamed freely.
    static const record::Record<R> record{"ExampleCatalogueEntry",
                                          {
                                              field("id", &R::id),
                                              field("name", &R::name),
                                              field("description", &R::description),
                                              field("revision", &R::revision),
                                              field("categoryIds", &R::category_ids),
                                              field("subcategoryIds", &R::subcategory_ids),
                                              field("thumbnail", &R::thumbnail),
                                              field("documentation", &R::documentation),
                                              field("status", &R::status),
                                              field("installedRevision", &R::installed_revision),
                                              field("installedPath", &R::installed_path),
                                              field("openInWindow", &R::open_in_window),
                                          }};
    return record;
}

const record::Record<ExamplesCatalogue>& json_format(std::type_identity<ExamplesCatalogue>) {
    using R = ExamplesCatalogue;
    using record::field;
    static const record::Record<R> record{"ExamplesCatalogue",
                                          {
                                              field("schemaVersion", &R::schema_version),
                                              field("folder", &R::folder),
                                              field("settingsError", &R::settings_error),
                                              field("categories", &R::categories),
                                              field("examples", &R::examples),
                                              field("warnings", &R::warnings),
                                          }};
    return record;
}

// The catalogue's categories (in its order) that the example belongs to: it
// lists the category's id, or the id of one of its subcategories (compared as
// the manifest's references are, without case).
std::vector<std::string> categories_of(const ExamplesManifest& manifest, const ExampleEntry& entry) {
    // Both id lists are turned into lower-case keys up front, because the lookup below lowers only
    // the id it searches for and expects the list to be lowered already.
    std::vector<std::string> listed;
    for (const std::string& id : entry.category_ids) listed.push_back(lower_case_key(id));
    std::vector<std::string> listed_subcategories;
    for (const std::string& id : entry.subcategory_ids) listed_subcategories.push_back(lower_case_key(id));
    const auto contains = [](const std::vector<std::string>& keys, const std::string& id) {
        return std::find(keys.begin(), keys.end(), lower_case_key(id)) != keys.end();
    };
    std::vector<std::string> categories;
    for (const ExampleCategory& category : manifest.categories) {
        // An entry that lists only the subcategory "Bars" still belongs to the category "charts"
        // if that one has a subcategory "bars".
        bool belongs = contains(listed, category.id);
        for (const ExampleSubcategory& subcategory : category.subcategories)
            belongs = belongs || contains(listed_subcategories, subcategory.id);
        // Added at most once per category, however many of its subcategories match, and in the
        // manifest category's own spelling instead of the entry's.
        if (belongs) categories.push_back(category.id);
    }
    return categories;
}

// One example's folder and what its inspection found.
struct StatusItem {
    fs::path example_folder;
    // Holds an error for a failed inspection, so one faulty folder does not stop the others from
    // being listed.
    ExamplesResult<InstalledExampleState> state;
};

}  // namespace

std::expected<std::string, std::string> examples_catalogue_json(ExamplesManager& manager,
                                                                const DocumentWindows& windows) {
    // Shared ownership keeps this one catalogue alive until the answer is written, so both passes
    // index the same examples.
    std::shared_ptr<const DeliveredCatalogue> catalogue;
    try {
        // Loading can fail by a returned error or by an exception; both are turned into the text
        // this function returns.
        auto loaded = manager.load_delivered_catalogue();
        if (!loaded) return std::unexpected(examples_error_to_string(loaded.error()));
        catalogue = std::move(*loaded);
    } catch (const std::exception& error) {
        return std::unexpected(std::string("Catalogue task failed: ") + error.what());
    }

    ExamplesCatalogue answer;
    answer.schema_version = catalogue->manifest.schema_version;
    answer.settings_error = manager.settings_error();
    // Read once, so the folder description and all the inspections below refer to the same folder.
    const std::optional<fs::path> folder = manager.current_examples_folder();
    std::vector<StatusItem> items;
    if (folder) {
        answer.folder = examples_folder_info(*folder, manager.uses_default_examples_folder());
        try {
            items.reserve(catalogue->examples.size());
            // Made canonical once for all the examples; when it cannot be,
            // each example's inspection meets (and reports) that itself.
            const auto contained = ContainedPaths::below(*folder);
            for (const DeliveredExample& example : catalogue->examples) {
                fs::path example_folder = *folder / example.entry.id;
                auto state = contained ? inspect_installed_example(example, *contained)
                                       : inspect_installed_example(example, example_folder);
                // Each example adds exactly one item, failed or not, which is what lets items[i]
                // stand for examples[i] later. The folder is moved only after the inspection has
                // used it.
                items.push_back({std::move(example_folder), std::move(state)});
            }
        } catch (const std::exception& error) {
            // Unlike an error held in an item's state, an exception gives up the whole answer.
            return std::unexpected(std::string("Example status task failed: ") + error.what());
        }
    }

    // Copied and not moved, since the catalogue is shared and const.
    answer.categories = catalogue->manifest.categories;
    answer.warnings = catalogue->warnings;
    answer.examples.reserve(catalogue->examples.size());
    for (std::size_t i = 0; i < catalogue->examples.size(); ++i) {
        const DeliveredExample& example = catalogue->examples[i];
        const ExampleEntry& entry = example.entry;
        // Starts as not installed; the block below overrides that from what the inspection found.
        // Designated initialisers must keep the order in which the members are declared.
        ExampleCatalogueEntry item{
            .id = entry.id,
            .name = entry.name,
            .description = entry.description,
            .revision = entry.revision,
            .category_ids = categories_of(catalogue->manifest, entry),
            .subcategory_ids = entry.subcategory_ids,
            .thumbnail = entry.thumbnail,
            .documentation = entry.documentation,
            .status = ExampleStatus::NotInstalled,
            .installed_revision = std::nullopt,
            .installed_path = std::nullopt,
            .open_in_window = std::nullopt,
        };
        // Empty means that no folder is known. Otherwise there are as many items as examples, so
        // the index is in range.
        if (!items.empty()) {
            const StatusItem& status = items[i];
            // After a failed inspection the status stays NotInstalled and neither revision nor
            // path is filled in.
            if (status.state) {
                item.status = catalogue_status(example, *status.state);
                // With a delivered revision 3 and a sidecar that says 2, the entry carries
                // revision 3 and installedRevision 2, so the receiver can show both.
                if (status.state->sidecar) item.installed_revision = status.state->sidecar->revision;
            }
            // Depends on the status assigned just above, so it has to come after it.
            if (item.status != ExampleStatus::NotInstalled)
                item.installed_path = files::display_path(status.example_folder.string());
            // Asked whatever the status is, and with the real path, not the display text.
            item.open_in_window =
                windows.find_window_showing_file(status.example_folder / entry.workspace_file);
        }
        answer.examples.push_back(std::move(item));
    }
    return record::write_json(answer);
}

}  // namespace arborix::examples
