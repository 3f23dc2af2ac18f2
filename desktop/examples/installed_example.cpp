/*
 * Works out what an example's folder on disk holds and what an installation would have to write,
 * remove or ask about. Data flows one way: ContainedPaths ties relative paths to a root, inspect
 * hashes the files found there into an InstalledExampleState, and the decision functions work from
 * that value and the delivered example without reading the disk again. Their answer is therefore
 * as old as the inspection. A state must be paired with the example it was inspected for, since a
 * path that was not inspected looks the same to them as a file that is absent.
 */
#include "desktop/examples/installed_example.hpp"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "desktop/examples/manifest_rules.hpp"
#include "desktop/examples/sha256.hpp"
#include "service/files/files.hpp"
#include "service/record/record.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) { return files::display_path(path.string()); }

// stat follows links, so a link whose target is gone counts as not existing.
bool path_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// False both for a path that was not inspected and for one inspected without finding a regular
// file.
bool holds_hash(const InstalledExampleState& state, const std::string& path) {
    const auto found = state.installed_hashes.find(path);
    return found != state.installed_hashes.end() && found->second.has_value();
}

std::vector<std::string> delivered_paths(const DeliveredExample& example) {
    std::vector<std::string> paths;
    paths.reserve(example.file_hashes.size());
    for (const auto& [path, hash] : example.file_hashes) paths.push_back(path);
    return paths;
}

}  // namespace

// A root that is not there yet leaves canonical_root_ empty, and resolve and inner take that as
// the sign that there are no links to check.
ExamplesResult<ContainedPaths> ContainedPaths::below(fs::path root) {
    ContainedPaths paths;
    paths.root_ = std::move(root);
    if (!path_exists(paths.root_)) return paths;
    std::error_code error;
    // On failure canonical yields an empty path, which would still fill the optional; the error
    // return keeps such a value from reaching resolve.
    paths.canonical_root_ = fs::canonical(paths.root_, error);
    if (error) return std::unexpected(ExamplesError::File{shown(paths.root_), error.message()});
    return paths;
}

ExamplesResult<fs::path> ContainedPaths::resolve(std::string_view relative) const {
    using E = ExamplesError;
    if (auto reason = check_manifest_path(relative))
        return std::unexpected(E::UnsafePath{std::string(relative), *reason});
    fs::path candidate = root_ / relative;
    if (!canonical_root_) return candidate;
    // Without a link below the root, the nearest existing part of the path is
    // the canonical root joined with that part, inside by construction ('..'
    // is refused above). Looking at each part without following it costs one
    // call a part instead of reading every link of the whole path.
    fs::path part = root_;
    bool through_link = false;
    for (const fs::path& name : fs::path(relative)) {
        part /= name;
        struct stat info {};
        // Nothing can exist below a missing part, and the parts before it were not links, so the
        // search can end here.
        if (::lstat(part.c_str(), &info) != 0) return candidate;
        // The last part is tested too, so a file that is itself a link goes through the canonical
        // check.
        through_link = S_ISLNK(info.st_mode);
        if (through_link) break;
    }
    if (!through_link) return candidate;
    std::error_code error;
    fs::path ancestor = candidate;
    // canonical needs an existing path, so climb to the nearest one. For /ex/link/new/f.txt with
    // only /ex/link present, f.txt and new are dropped and /ex/link is the ancestor.
    while (!path_exists(ancestor)) {
        fs::path parent = ancestor.parent_path();
        // The parent of "/" is "/" and that of a single relative name is empty; without this test
        // the climb would not end.
        if (parent.empty() || parent == ancestor)
            return std::unexpected(E::UnsafePath{shown(candidate), "has no existing ancestor"});
        ancestor = std::move(parent);
    }
    const fs::path canonical = fs::canonical(ancestor, error);
    if (error) return std::unexpected(E::File{shown(ancestor), error.message()});
    if (!lies_within(canonical, *canonical_root_))
        return std::unexpected(
            E::UnsafePath{shown(candidate), "resolves outside " + shown(*canonical_root_)});
    // The joined path is returned, not the canonical one, so links in it are followed again when
    // the caller opens it.
    return candidate;
}

ExamplesResult<ContainedPaths> ContainedPaths::inner(std::string_view relative) const {
    if (auto reason = check_manifest_path(relative))
        return std::unexpected(ExamplesError::UnsafePath{std::string(relative), *reason});
    ContainedPaths paths;
    paths.root_ = root_ / relative;
    // The root was absent when this value was made but may exist by now, so below looks at the
    // disk afresh.
    if (!canonical_root_) return below(std::move(paths.root_));
    fs::path part = root_;
    for (const fs::path& name : fs::path(relative)) {
        part /= name;
        struct stat info {};
        if (::lstat(part.c_str(), &info) != 0) return paths;  // not there: nothing to make canonical
        // below makes the link's target the new canonical root, so later paths are held inside the
        // target rather than inside this root.
        if (S_ISLNK(info.st_mode)) return below(std::move(paths.root_));
    }
    // Every part exists and none is a link, so joining the text gives the canonical form without
    // another canonical call.
    paths.canonical_root_ = (*canonical_root_ / relative).lexically_normal();
    return paths;
}

ExamplesResult<fs::path> resolve_contained_path(const fs::path& root, std::string_view relative) {
    auto paths = ContainedPaths::below(root);
    if (!paths) return std::unexpected(std::move(paths.error()));
    return paths->resolve(relative);
}

namespace {

// `examples_folder`: the folder's contained paths when the caller made it
// canonical already, else null.
ExamplesResult<InstalledExampleState> inspect(const DeliveredExample& example, const fs::path& example_folder,
                                              const ContainedPaths* examples_folder) {
    InstalledExampleState state;
    std::error_code ignored;
    // Follows links. If the status cannot be read, both is_directory and exists answer false, so
    // the path counts neither as a folder nor as blocked.
    const fs::file_status status = fs::status(example_folder, ignored);
    state.is_directory = fs::is_directory(status);
    state.blocked_by_file = fs::exists(status) && !state.is_directory;
    if (!state.blocked_by_file) state.sidecar = read_example_sidecar(example_folder, example.entry.id);
    // installed_hashes stays empty here, which the decisions read as no file being present.
    if (!state.is_directory) return state;

    std::vector<std::string> candidates = delivered_paths(example);
    // Paths known only to the sidecar are needed to find obsolete files. Delivered {a, b} and
    // recorded {b, c} give the candidates a, b, c, each once.
    if (state.sidecar)
        for (const auto& [path, hash] : state.sidecar->files)
            if (!example.file_hashes.contains(path)) candidates.push_back(path);
    // The folder is made canonical once for all its files.
    auto contained =
        examples_folder ? examples_folder->inner(example.entry.id) : ContainedPaths::below(example_folder);
    if (!contained) return std::unexpected(std::move(contained.error()));
    for (const std::string& candidate : candidates) {
        auto path = contained->resolve(candidate);
        // One refused path fails the whole inspection, and this holds for paths from the sidecar
        // as well as delivered ones.
        if (!path) return std::unexpected(std::move(path.error()));
        std::optional<std::string> hash;
        if (fs::is_regular_file(*path, ignored)) {
            auto digest = sha256_file_hex(*path);
            if (!digest) return std::unexpected(ExamplesError::File{shown(*path), digest.error()});
            hash = std::move(*digest);
        }
        // A candidate without a regular file still gets an entry, with no hash.
        state.installed_hashes.emplace(candidate, std::move(hash));
    }
    return state;
}

}  // namespace

ExamplesResult<InstalledExampleState> inspect_installed_example(const DeliveredExample& example,
                                                                const fs::path& example_folder) {
    return inspect(example, example_folder, nullptr);
}

ExamplesResult<InstalledExampleState> inspect_installed_example(const DeliveredExample& example,
                                                                const ContainedPaths& examples_folder) {
    return inspect(example, examples_folder.root() / example.entry.id, &examples_folder);
}

std::vector<std::string> removable_obsolete_files(const DeliveredExample& example,
                                                  const InstalledExampleState& state) {
    std::vector<std::string> removable;
    if (!state.sidecar) return removable;
    for (const auto& [path, recorded] : state.sidecar->files) {
        if (example.file_hashes.contains(path)) continue;
        const auto found = state.installed_hashes.find(path);
        // An empty optional never equals a string, so a file already gone is not listed. With
        // recorded hash h1, a current h1 is removable, h2 belongs to kept_obsolete_files, and no
        // hash to neither list.
        if (found != state.installed_hashes.end() && found->second == recorded) removable.push_back(path);
    }
    return removable;
}

std::vector<std::string> kept_obsolete_files(const DeliveredExample& example,
                                             const InstalledExampleState& state) {
    std::vector<std::string> kept;
    if (!state.sidecar) return kept;
    for (const auto& [path, recorded] : state.sidecar->files) {
        if (example.file_hashes.contains(path)) continue;
        const auto found = state.installed_hashes.find(path);
        if (found != state.installed_hashes.end() && found->second && *found->second != recorded)
            kept.push_back(path);
    }
    return kept;
}

// The order of the tests matters: the early returns settle the cases in which comparing file by
// file would give a misleading answer.
ExampleDecision decide_example_status(const DeliveredExample& example, const InstalledExampleState& state) {
    using D = ExampleDecision;
    if (state.blocked_by_file) return {D::Blocked{}};
    if (!state.sidecar && !state.is_directory) return {D::Update{delivered_paths(example), {}, {}}};
    // The recorded installation did not finish, so every delivered file is written again without
    // comparing hashes.
    if (state.sidecar && state.sidecar->state == ExampleInstallState::Installing)
        return {D::Update{delivered_paths(example), removable_obsolete_files(example, state), {}}};
    bool any_present = false;
    for (const auto& [path, hash] : example.file_hashes) any_present = any_present || holds_hash(state, path);
    // A folder with no sidecar and none of the delivered files is treated as a first installation,
    // so nothing is reported as missing.
    if (!state.sidecar && !any_present) return {D::Update{delivered_paths(example), {}, {}}};

    std::vector<std::string> to_copy;
    std::vector<std::string> missing;
    std::vector<std::string> modified;
    // With delivered h2 and recorded h1, a current h2 needs nothing, h1 is copied, and h3 is
    // copied and listed as modified. Without a record, any current hash other than h2 counts as
    // modified.
    for (const auto& [path, delivered] : example.file_hashes) {
        const auto installed = state.installed_hashes.find(path);
        if (installed == state.installed_hashes.end() || !installed->second) {
            missing.push_back(path);
            to_copy.push_back(path);
            continue;
        }
        const std::string& current = *installed->second;
        if (current == delivered) continue;
        std::optional<std::string> recorded;
        if (state.sidecar)
            if (auto found = state.sidecar->files.find(path); found != state.sidecar->files.end())
                recorded = found->second;
        if (recorded && current == *recorded) {
            to_copy.push_back(path);  // untouched by the user; the delivered file is newer
        } else {
            modified.push_back(path);
            to_copy.push_back(path);
        }
    }
    std::vector<std::string> obsolete = removable_obsolete_files(example, state);
    // A single modified file turns the whole decision into Modified, even when the other files
    // only need a plain update.
    if (!modified.empty())
        return {
            D::Modified{std::move(to_copy), std::move(obsolete), std::move(missing), std::move(modified)}};
    if (!to_copy.empty() || !obsolete.empty())
        return {D::Update{std::move(to_copy), std::move(obsolete), std::move(missing)}};
    // The files already match, so only the record can be out of date, for instance when the
    // revision rose without any file changing, or when there is no sidecar.
    const bool recorded_exactly = state.sidecar && state.sidecar->state == ExampleInstallState::Installed &&
                                  state.sidecar->revision == example.entry.revision &&
                                  state.sidecar->files == example.file_hashes;
    return {D::Current{!recorded_exactly}};
}

const record::Enumeration<ExampleStatus>& json_format(std::type_identity<ExampleStatus>) {
    static const record::Enumeration<ExampleStatus> format{
        "ExampleStatus",
        {
            {"notInstalled", ExampleStatus::NotInstalled},
            {"upToDate", ExampleStatus::UpToDate},
            {"updateAvailable", ExampleStatus::UpdateAvailable},
            {"modified", ExampleStatus::Modified},
            {"blocked", ExampleStatus::Blocked},
        }};
    return format;
}

ExampleStatus catalogue_status(const DeliveredExample& example, const InstalledExampleState& state) {
    // Counts obsolete files too, unlike any_present in decide_example_status, so a folder holding
    // only a recorded but no longer delivered file is not NotInstalled.
    bool any_hash = false;
    for (const auto& [path, hash] : state.installed_hashes) any_hash = any_hash || hash.has_value();
    // A blocked path has no folder either; it is let through so that the decision can report it as
    // Blocked.
    if (!state.blocked_by_file && (!state.is_directory || !any_hash)) return ExampleStatus::NotInstalled;
    const ExampleDecision decision = decide_example_status(example, state);
    if (std::holds_alternative<ExampleDecision::Current>(decision.kind)) return ExampleStatus::UpToDate;
    // An update that would only remove obsolete files is shown as UpToDate, since every delivered
    // file is already in place.
    if (const auto* update = std::get_if<ExampleDecision::Update>(&decision.kind))
        return update->to_copy.empty() ? ExampleStatus::UpToDate : ExampleStatus::UpdateAvailable;
    if (std::holds_alternative<ExampleDecision::Modified>(decision.kind)) return ExampleStatus::Modified;
    return ExampleStatus::Blocked;
}

}  // namespace arborix::examples
