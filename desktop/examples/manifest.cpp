/*
 * Loads the examples manifest, checks it against its own rules and the files on disk, and lists
 * the files of a source folder. Loading stops with one message if the text cannot be read, parsed
 * or matched to the supported schema version; after that ManifestChecks gathers all its findings
 * in one run. Errors refuse the manifest, while warnings are handed on with it. Categories are
 * checked before examples, because the id sets filled there are what the examples' references are
 * looked up in. SourceWalk does the recursive listing behind list_source_files, which the source
 * folder check uses to find undeclared files.
 */
#include "desktop/examples/manifest.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "desktop/examples/manifest_rules.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

// The argument only selects the overload for the type. The format is built on the first call and
// kept until the program ends, so the returned reference stays valid.
const record::Record<ExampleSubcategory>& json_format(std::type_identity<ExampleSubcategory>) {
    using record::field;
    using R = ExampleSubcategory;
    static const auto record = record::Record<R>{
        "ExampleSubcategory",
        {
            field("id", &R::id),
            field("name", &R::name),
        }}.reject_unknown_keys();
    return record;
}

const record::Record<ExampleCategory>& json_format(std::type_identity<ExampleCategory>) {
    using record::field;
    using R = ExampleCategory;
    static const auto record = record::Record<R>{
        "ExampleCategory",
        {
            field("id", &R::id),
            field("name", &R::name),
            field("icon", &R::icon),
            field("description", &R::description).omit_when_none(),
            field("subcategories", &R::subcategories).defaulted(),
        }}.reject_unknown_keys();
    return record;
}

// The format settles only the shape of an entry; blank ids, bad paths and unknown references are
// left to ManifestChecks. thumbnail and documentation are optional values but, unlike a category's
// description, are not marked omit_when_none.
const record::Record<ExampleEntry>& json_format(std::type_identity<ExampleEntry>) {
    using record::field;
    using R = ExampleEntry;
    static const auto record = record::Record<R>{
        "ExampleEntry",
        {
            field("id", &R::id),
            field("name", &R::name),
            field("description", &R::description),
            field("revision", &R::revision),
            field("categoryIds", &R::category_ids).defaulted(),
            field("subcategoryIds", &R::subcategory_ids).defaulted(),
            field("thumbnail", &R::thumbnail),
            field("documentation", &R::documentation),
            field("sourceDir", &R::source_dir),
            field("workspaceFile", &R::workspace_file),
            field("files", &R::files),
        }}.reject_unknown_keys();
    return record;
}

const record::Record<ExamplesManifest>& json_format(std::type_identity<ExamplesManifest>) {
    using record::field;
    using R = ExamplesManifest;
    static const auto record = record::Record<R>{
        "ExamplesManifest",
        {
            field("schemaVersion", &R::schema_version),
            field("categories", &R::categories).defaulted(),
            field("examples", &R::examples),
        }}.reject_unknown_keys();
    return record;
}

namespace {

// Collects the messages of the checks that follow the reading, in order.
class ManifestChecks {
  public:
    ManifestChecks(const fs::path& root, const ExamplesManifest& manifest)
        : root_(root), manifest_(manifest) {}

    // check_categories must come first: with empty id sets, every category and subcategory an
    // example names would be reported as unknown.
    void run() {
        check_categories();
        for (const ExampleEntry& example : manifest_.examples) {
            check_identity(example);
            check_paths(example);
            check_source_folder(example);
        }
    }

    std::vector<std::string> errors;
    std::vector<std::string> warnings;

  private:
    // The format string is checked against the argument types when compiling, so it has to be a
    // constant.
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) {
        errors.push_back(fmt::format(format, std::forward<Args>(args)...));
    }

    void check_categories() {
        for (const ExampleCategory& category : manifest_.categories) {
            // Ids are compared by their lower_case_key, and the references of the examples are
            // looked up by the same key.
            if (!category_ids_.insert(lower_case_key(category.id)).second)
                error("duplicate category id '{}'", category.id);
            // A blank category id has already entered the set, so a second identical one is
            // reported both as duplicate and as empty. Blank subcategory ids are skipped before
            // the insertion below.
            if (is_blank(category.id)) error("category id must not be empty");
            if (auto reason = check_manifest_image(category.icon))
                error("category '{}' icon '{}': {}", category.id, category.icon, *reason);
            for (const ExampleSubcategory& subcategory : category.subcategories) {
                if (is_blank(subcategory.id)) {
                    error("category '{}' has a subcategory with an empty id", category.id);
                    continue;
                }
                // One set serves all categories, so the same subcategory id under two different
                // categories is an error.
                if (!subcategory_ids_.insert(lower_case_key(subcategory.id)).second)
                    error("duplicate subcategory id '{}'", subcategory.id);
            }
        }
        // This needs a second pass: a category may collide with a subcategory of a later category,
        // which the first loop had not yet seen.
        for (const ExampleCategory& category : manifest_.categories)
            if (subcategory_ids_.contains(lower_case_key(category.id)))
                error("category '{}' collides with a subcategory id", category.id);
    }

    // `known` must be filled already, and `kind` is only wording for the messages. The tests are
    // independent: an unknown id listed twice gives three messages, unknown for each entry and one
    // for the repetition.
    void check_references(const ExampleEntry& example, const std::vector<std::string>& entries,
                          const std::unordered_set<std::string>& known, std::string_view kind) {
        std::unordered_set<std::string> seen;
        for (const std::string& entry : entries) {
            if (is_blank(entry)) {
                error("example '{}' lists an empty {} id", example.id, kind);
                continue;
            }
            const std::string key = lower_case_key(entry);
            if (!seen.insert(key).second)
                error("example '{}' lists {} '{}' more than once", example.id, kind, entry);
            if (!known.contains(key))
                error("example '{}' references unknown {} '{}'", example.id, kind, entry);
        }
    }

    void check_identity(const ExampleEntry& example) {
        if (!example_ids_.insert(lower_case_key(example.id)).second)
            error("duplicate example id '{}'", example.id);
        if (auto reason = check_example_id(example.id)) error("example id '{}': {}", example.id, *reason);
        check_references(example, example.category_ids, category_ids_, "category");
        check_references(example, example.subcategory_ids, subcategory_ids_, "subcategory");
    }

    // The tests do not stop at the first failure, so one bad value can give several messages.
    void check_paths(const ExampleEntry& example) {
        if (auto reason = check_manifest_path(example.source_dir))
            error("example '{}' sourceDir: {}", example.id, *reason);
        if (auto reason = check_manifest_path(example.workspace_file))
            error("example '{}' workspaceFile: {}", example.id, *reason);
        for (const std::string& file : example.files)
            if (auto reason = check_manifest_path(file))
                error("example '{}' file '{}': {}", example.id, file, *reason);
        if (example.thumbnail)
            if (auto reason = check_manifest_image(*example.thumbnail))
                error("example '{}' thumbnail '{}': {}", example.id, *example.thumbnail, *reason);
        if (example.documentation)
            if (auto reason = check_documentation_anchor(*example.documentation))
                error("example '{}' documentation '{}': {}", example.id, *example.documentation, *reason);
        const std::string_view workspace = example.workspace_file;
        // The length is tested first because size() - 5 would wrap around for a shorter name and
        // make substr throw. A four-letter name is thus refused without the suffix being looked
        // at.
        if (workspace.size() < 5 ||
            !equals_ignoring_ascii_case(workspace.substr(workspace.size() - 5), ".arbx"))
            error("example '{}' workspaceFile '{}' is not a .arbx", example.id, example.workspace_file);
        // An exact comparison, unlike the duplicate test below: a workspace file "Main.arbx" is
        // not found in a list that holds "main.arbx".
        if (std::find(example.files.begin(), example.files.end(), example.workspace_file) ==
            example.files.end())
            error("example '{}' workspaceFile '{}' is missing from files", example.id,
                  example.workspace_file);
        // Names that differ only in case would land on one file where the file system ignores
        // case, so the key is compared rather than the name.
        std::unordered_set<std::string> seen;
        for (const std::string& file : example.files) {
            if (!seen.insert(lower_case_key(file)).second)
                error("example '{}' lists file '{}' more than once", example.id, file);
            // The whole relative path is compared, so a file of that name inside a subfolder is
            // not refused here.
            if (equals_ignoring_ascii_case(file, kSidecarFileName))
                error("example '{}' may not ship the reserved file '{}'", example.id, kSidecarFileName);
        }
        // An empty list has already drawn the message that the workspace file is missing from it.
        if (example.files.empty()) error("example '{}' declares no files", example.id);
    }

    // Runs even when the example failed earlier checks, so that missing and
    // undeclared files show up in the same run.
    void check_source_folder(const ExampleEntry& example) {
        const fs::path folder = root_ / example.source_dir;
        std::error_code ignored;
        if (!fs::is_directory(folder, ignored)) {
            error("example '{}' sourceDir '{}' is not a directory", example.id, example.source_dir);
            return;
        }
        std::unordered_set<std::string> declared;
        for (const std::string& file : example.files) {
            // Entered before the file is looked for; whether it exists is a separate question from
            // whether it is declared.
            declared.insert(lower_case_key(file));
            if (!fs::is_regular_file(folder / file, ignored))
                error("example '{}' declares missing file '{}'", example.id, file);
        }
        // Listing errors name paths relative to the examples folder: the
        // folder's absolute place (a build tree, an installation) means
        // nothing to whoever reads the message.
        auto listed = list_source_files(folder, example.source_dir);
        if (!listed) {
            error("example '{}' sourceDir cannot be listed: {}", example.id, listed.error());
            return;
        }
        std::vector<std::string> undeclared;
        // Undeclared files only warn, so a stray file in the source folder does not make the
        // manifest unusable.
        for (std::string& path : *listed)
            if (!is_ignored_example_file(path) && !declared.contains(lower_case_key(path)))
                undeclared.push_back(std::move(path));
        // Directory iteration has no fixed order; sorting keeps the warnings the same from run to
        // run.
        std::sort(undeclared.begin(), undeclared.end());
        for (const std::string& path : undeclared)
            warnings.push_back(fmt::format("example '{}' has undeclared file '{}' in its source directory",
                                           example.id, files::display_path(path)));
    }

    // Both references are borrowed, so the manifest must stay alive and unmoved until run has
    // finished.
    const fs::path& root_;
    const ExamplesManifest& manifest_;
    std::unordered_set<std::string> category_ids_;
    std::unordered_set<std::string> subcategory_ids_;
    std::unordered_set<std::string> example_ids_;
};

// A folder's identity, to notice a link that leads back into a folder being walked.
struct FolderId {
    // Inode numbers are unique only within one file system, so the device is part of the identity.
    dev_t device;
    ino_t inode;
    // std::set orders its elements, and this comparison provides that order.
    auto operator<=>(const FolderId&) const = default;
};

// Walks depth first, with open_folders_ holding just the chain from the starting folder to the
// current one. After a failure that chain and a partial list are left behind, so an instance
// serves a single walk.
class SourceWalk {
  public:
    explicit SourceWalk(std::string shown_as) : shown_as_(std::move(shown_as)) {}

    // `prefix` is the folder's path relative to the start, empty for the start itself; an entry
    // b.txt met with prefix "a" is listed as "a/b.txt".
    std::expected<void, std::string> walk(const fs::path& folder, const std::string& prefix) {
        // stat follows links, so a linked folder has the identity of its target, which is what
        // exposes a loop.
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0)
            return std::unexpected(fmt::format("{}: {}", shown(prefix), files::system_error_text(errno)));
        const FolderId id{info.st_dev, info.st_ino};
        // If src/a/loop links to src, the identity of src is still open when loop is entered, the
        // insertion fails, and the walk ends with an error instead of recursing without end.
        if (!open_folders_.insert(id).second)
            return std::unexpected(fmt::format("{}: links back to a folder that contains it", shown(prefix)));
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        // A failed open or increment sets `error` and ends the loop; the test after the loop tells
        // that from having reached the last entry.
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            const fs::directory_entry& entry = *entries;
            std::string name = entry.path().filename().string();
            // Separators are '/' in every listing, whatever the platform wrote.
            std::replace(name.begin(), name.end(), '\\', '/');
            std::string relative = prefix.empty() ? name : prefix + "/" + name;
            // Kept apart from `error`, so an entry whose kind cannot be read does not end the
            // loop. Such an entry, for instance a link without a target, is listed as a file.
            std::error_code kind_error;
            if (entry.is_directory(kind_error)) {
                // A failure in any subfolder ends the whole walk, since a partial listing would
                // pass for a complete one.
                if (auto inner = walk(entry.path(), relative); !inner) return inner;
            } else {
                listed.push_back(std::move(relative));
            }
        }
        if (error) return std::unexpected(fmt::format("{}: {}", shown(prefix), error.message()));
        // Closing the folder lets it be entered again by another route: two sibling links to one
        // folder are no loop, and its files are listed under both names.
        open_folders_.erase(id);
        return {};
    }

    std::vector<std::string> listed;

  private:
    // The display text of the folder `prefix` (relative to the walked folder).
    std::string shown(const std::string& prefix) const {
        return files::display_path(prefix.empty() ? shown_as_ : shown_as_ + "/" + prefix);
    }

    std::string shown_as_;
    std::set<FolderId> open_folders_;
};

}  // namespace

// The failures before the checks each return a list with a single message, so callers handle them
// in the same way as the many messages of the checks.
std::expected<ManifestLoad, std::vector<std::string>> load_examples_manifest(const fs::path& root) {
    const fs::path path = root / kManifestFileName;
    const std::string shown = files::display_path(path.string());
    auto text = files::read_regular_text_file(path.string());
    if (!text) return std::unexpected(std::vector{fmt::format("cannot read {}: {}", shown, text.error())});
    // A repeated key has to be refused while parsing, because a parsed object holds one value per
    // key and the repetition would no longer show.
    auto value = record::parse_json(*text, {.refuse_repeated_keys = true});
    if (!value) return std::unexpected(std::vector{fmt::format("cannot parse {}: {}", shown, value.error())});
    auto manifest = record::read_json<ExamplesManifest>(std::move(*value));
    if (!manifest)
        return std::unexpected(std::vector{fmt::format("cannot parse {}: {}", shown, manifest.error())});
    // Tested only after the whole manifest has been read, so a file of another schema that no
    // longer fits the formats above fails there, with a parse message instead of this one.
    if (manifest->schema_version != 1)
        return std::unexpected(
            std::vector{fmt::format("unsupported schemaVersion {} (expected 1)", manifest->schema_version)});

    ManifestChecks checks(root, *manifest);
    checks.run();
    // Warnings gathered in the same run are dropped when there are errors.
    if (!checks.errors.empty()) return std::unexpected(std::move(checks.errors));
    // The manifest may be moved from now because the checks, which refer to it, are finished.
    return ManifestLoad{std::move(*manifest), std::move(checks.warnings)};
}

// `shown_as` replaces the folder's path in error messages only; when empty, the path itself is
// used. The listing comes in directory order, so a caller that needs a stable order must sort it.
std::expected<std::vector<std::string>, std::string> list_source_files(const fs::path& folder,
                                                                       std::string_view shown_as) {
    SourceWalk walk(shown_as.empty() ? folder.string() : std::string(shown_as));
    if (auto walked = walk.walk(folder, ""); !walked) return std::unexpected(std::move(walked.error()));
    // A member of a local object is not moved on return by itself, so without std::move the list
    // would be copied.
    return std::move(walk.listed);
}

// The values are positions in `examples`, valid only while that vector keeps its order. Ids are
// matched exactly, and emplace keeps the first of equal ids: {x, y, x} gives x at 0 and y at 1.
std::unordered_map<std::string, std::size_t> index_examples_by_id(const std::vector<ExampleEntry>& examples) {
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(examples.size());
    for (std::size_t i = 0; i < examples.size(); ++i) index.emplace(examples[i].id, i);
    return index;
}

}  // namespace arborix::examples
