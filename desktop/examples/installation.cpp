/*
 * Brings a delivered example's files into its installed folder in steps that can be undone, and
 * answers beforehand whether that would change anything. ensure_example_installed inspects the
 * folder, obtains a decision and passes both to install_example_files, which stages and verifies
 * copies, backs up what is about to change, and then commits. The attempt folder links the steps:
 * staged copies lie under "new", backups under "backup", and the commit renames from the first
 * while a rollback copies from the second. Writes go through the ExampleFileSystem passed in,
 * while checks, hashing and reading use the disk directly. Backups must be complete before the
 * commit starts, and the attempt folder must outlive a rollback.
 */
#include "desktop/examples/installation.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "desktop/examples/app_settings.hpp"
#include "desktop/examples/manifest_rules.hpp"
#include "desktop/examples/sha256.hpp"
#include "desktop/examples/sidecar.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

using E = ExamplesError;

std::string shown(const fs::path& path) { return files::display_path(path.string()); }

// Ties the operating system's message to the path it concerns, since an error_code alone does not
// say which file failed.
E file_error(const fs::path& path, const std::error_code& error) {
    return E::File{shown(path), error.message()};
}

// stat follows symbolic links, so a link whose target is missing counts as absent, and a link to a
// file counts as that file.
bool path_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// False for a folder as well as for a missing path, so callers that must tell the two apart ask
// path_exists first, as back_up does.
bool is_regular(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// One attempt's failure before the commit: the text that goes after the phase.
struct PhaseFailure {
    // "stage" or "validate"; install_example_files copies it unchanged into
    // InstallFailedUnchanged.
    std::string phase;
    std::string text;
};

// Flattens the structured error to its text here, because InstallFailedUnchanged carries a phase
// and a text rather than a nested error.
PhaseFailure in_phase(std::string phase, const ExamplesError& error) {
    return {std::move(phase), examples_error_to_string(error)};
}

// Copies a file into a staging tree: its folders first, then the bytes.
std::expected<void, ExamplesError> copy_into(ExampleFileSystem& files, const fs::path& from,
                                             const fs::path& to) {
    // The parent is created per file because example paths may contain folders: for "data/a.json"
    // the folder "data" has to exist under the staging or backup root before the copy.
    if (auto made = files.create_folders(to.parent_path()); !made)
        return std::unexpected(file_error(to.parent_path(), made.error()));
    if (auto copied = files.copy_file(from, to); !copied)
        return std::unexpected(file_error(to, copied.error()));
    return {};
}

// Hashes the file as it is on disk now. Staging compares the result with the delivered hash, and
// the backup compares two such digests with each other.
std::expected<std::string, ExamplesError> digest_of(const fs::path& path) {
    auto digest = sha256_file_hex(path);
    if (!digest) return std::unexpected(E::File{shown(path), digest.error()});
    return std::move(*digest);
}

// Stage and validate (steps that change nothing installed). The staging
// folder is made even when nothing is to be copied (an update that only
// removes obsolete files), since the backups go beside it.
std::expected<void, PhaseFailure> stage_and_validate(ExampleFileSystem& files,
                                                     const DeliveredExample& example,
                                                     const fs::path& staged_root,
                                                     const std::vector<std::string>& to_copy) {
    if (auto made = files.create_folders(staged_root); !made)
        return std::unexpected(in_phase("stage", file_error(staged_root, made.error())));
    for (const std::string& path : to_copy) {
        auto target = resolve_contained_path(staged_root, path);
        if (!target) return std::unexpected(in_phase("stage", target.error()));
        if (auto copied = copy_into(files, example.source_dir / path, *target); !copied)
            return std::unexpected(in_phase("stage", copied.error()));
        // Installed files are writable even when the delivered ones are read-only.
        if (auto writable = files.make_writable(*target); !writable)
            return std::unexpected(in_phase("stage", file_error(*target, writable.error())));
    }
    // A second pass, started when all copies are done, reads back what was written. A path without
    // a delivered hash is therefore reported here, after its copy has succeeded; if its source
    // file does not exist, the first pass fails with phase "stage" instead.
    for (const std::string& path : to_copy) {
        auto staged = resolve_contained_path(staged_root, path);
        if (!staged) return std::unexpected(in_phase("stage", staged.error()));
        const auto delivered = example.file_hashes.find(path);
        if (delivered == example.file_hashes.end())
            return std::unexpected(
                PhaseFailure{"validate", fmt::format("'{}' is not part of this example", path)});
        auto digest = digest_of(*staged);
        if (!digest) return std::unexpected(in_phase("stage", digest.error()));
        // The comparison is with the hash recorded for the delivered example, not with a new
        // digest of the source, so a source file that changed after its hash was taken is refused
        // just like a damaged copy.
        if (*digest != delivered->second)
            return std::unexpected(
                PhaseFailure{"validate", fmt::format("'{}' did not copy correctly", path)});
    }
    const std::string& workspace = example.entry.workspace_file;
    // The workspace document is parsed only when it is among the copies; otherwise nothing was
    // staged for it and reading it would fail an update that is in order.
    if (std::find(to_copy.begin(), to_copy.end(), workspace) != to_copy.end()) {
        // Joined directly, because the same path has already passed resolve_contained_path in both
        // loops above.
        const fs::path document = staged_root / workspace;
        auto text = files::read_regular_text_file(document.string());
        // A document that cannot be read fails as "stage", one that reads but does not parse as
        // "validate".
        if (!text) return std::unexpected(in_phase("stage", E::File{shown(document), text.error()}));
        if (auto parsed = record::parse_json(*text); !parsed)
            return std::unexpected(
                PhaseFailure{"validate", fmt::format("{} is not valid JSON: {}", workspace, parsed.error())});
    }
    return {};
}

// Backs up every touched file that exists; answers the paths backed up, or
// the failure's text.
std::expected<std::set<std::string>, std::string> back_up(ExampleFileSystem& files,
                                                          const fs::path& example_folder,
                                                          const fs::path& backup_root,
                                                          const std::set<std::string>& touched) {
    // The set is what a rollback uses to tell a replaced file from a newly created one, so a path
    // belongs in it exactly when a verified backup exists.
    std::set<std::string> backed_up;
    for (const std::string& path : touched) {
        auto target = resolve_contained_path(example_folder, path);
        if (!target) return std::unexpected(examples_error_to_string(target.error()));
        // An absent file needs no backup. Leaving it out of the set tells the rollback to delete
        // whatever the commit puts there.
        if (!path_exists(*target)) continue;
        // A folder or other special entry at a file's path stops the installation here, while
        // nothing installed has been changed yet.
        if (!is_regular(*target))
            return std::unexpected(
                examples_error_to_string(E::UnsafePath{shown(*target), "is not a regular file"}));
        auto copy = resolve_contained_path(backup_root, path);
        if (!copy) return std::unexpected(examples_error_to_string(copy.error()));
        if (auto copied = copy_into(files, *target, *copy); !copied)
            return std::unexpected(examples_error_to_string(copied.error()));
        // Both sides are hashed after the copy, so a file that changes between copying and hashing
        // also shows up as a mismatch and ends the attempt before the commit.
        auto original = digest_of(*target);
        if (!original) return std::unexpected(examples_error_to_string(original.error()));
        auto saved = digest_of(*copy);
        if (!saved) return std::unexpected(examples_error_to_string(saved.error()));
        if (*original != *saved) return std::unexpected(fmt::format("'{}' did not back up correctly", path));
        backed_up.insert(path);
    }
    return backed_up;
}

// Moves one staged copy into place. A rename refused because the target is in
// the way is tried once more after deleting the target.
std::expected<void, ExamplesError> move_into_place(ExampleFileSystem& files, const fs::path& staged,
                                                   const fs::path& target) {
    if (auto made = files.create_folders(target.parent_path()); !made)
        return std::unexpected(file_error(target.parent_path(), made.error()));
    // The usual case ends here. Otherwise an existing target is deleted and the rename repeated;
    // when there is no target the deletion is skipped and the rename is still repeated once.
    if (files.rename(staged, target)) return {};
    if (path_exists(target) && !files.remove_file(target))
        return std::unexpected(E::FileInUse{shown(target)});
    // If this fails after the deletion, the old file is gone from its place. The caller has to
    // restore it from the backup, so this function must run only for paths that back_up has
    // covered.
    if (!files.rename(staged, target)) return std::unexpected(E::FileInUse{shown(target)});
    return {};
}

// Progress of a commit, filled through a reference as steps succeed. A failed commit's lists are
// dropped: the rollback works from the full set of touched paths instead.
struct Commit {
    std::vector<std::string> written;
    std::vector<std::string> removed;
};

// Stops at the first failure and undoes nothing itself; install_example_files then rolls back. The
// order matters: marker, renames, deletions, final sidecar.
std::expected<void, ExamplesError> commit(ExampleFileSystem& files, const DeliveredExample& example,
                                          const fs::path& example_folder, const fs::path& staged_root,
                                          const ExampleDecision::Update& update, Commit& done) {
    const fs::path sidecar_path = example_folder / kSidecarFileName;
    // Built from the same id, revision, workspace file and hashes as the final sidecar, with only
    // the state differing. Writing it before the first rename means that a process ending mid-way
    // leaves a record saying "installing", not the old record beside a mixture of old and new
    // files.
    const ExampleSidecar installing =
        new_example_sidecar(example.entry.id, example.entry.revision, example.entry.workspace_file,
                            example.file_hashes, ExampleInstallState::Installing);
    if (auto written = write_sidecar_file(files, sidecar_path, installing); !written)
        return std::unexpected(E::File{shown(sidecar_path), written.error()});
    for (const std::string& path : update.to_copy) {
        auto staged = resolve_contained_path(staged_root, path);
        if (!staged) return std::unexpected(std::move(staged.error()));
        auto target = resolve_contained_path(example_folder, path);
        if (!target) return std::unexpected(std::move(target.error()));
        if (auto moved = move_into_place(files, *staged, *target); !moved) return moved;
        // Recorded after the move, so the list holds finished moves in the order of to_copy.
        done.written.push_back(path);
    }
    for (const std::string& path : update.obsolete) {
        auto target = resolve_contained_path(example_folder, path);
        if (!target) return std::unexpected(std::move(target.error()));
        if (auto removed = files.remove_file(*target); !removed) {
            // ENOENT (no such file) and ENOTDIR (a parent in the path is not a folder) both mean
            // there is nothing left to delete, so the path is passed over and not listed as
            // removed. The numbers are compared only within the generic category, so an
            // ExampleFileSystem has to report them there for this to apply.
            const int code = removed.error().value();
            if (removed.error().category() == std::generic_category() && (code == ENOENT || code == ENOTDIR))
                continue;
            return std::unexpected(file_error(*target, removed.error()));
        }
        done.removed.push_back(path);
    }
    // Last on purpose: "installed" must not be on disk while a rename or deletion is outstanding.
    // If this write fails the commit fails, and files already in place are rolled back too.
    return write_example_sidecar(files, example, example_folder);
}

// Removes an attempt folder, and the staging folder with it when no other
// attempt is left there.
void remove_attempt(ExampleFileSystem& files, const fs::path& attempt) {
    // The attempt goes first, since while it exists its parent is not empty.
    files.remove_all(attempt);
    (void)files.remove_empty_folder(attempt.parent_path());
}

// Names of attempt folders: the id, "-" and 32 lowercase hexadecimal digits.
bool is_attempt_of(std::string_view name, std::string_view example_id) {
    // The 33 is the dash plus 32 digits. For "leaf" a name must have 4 + 33 = 37 characters, so
    // "leaf-area-" followed by 32 digits, which has 42, is refused by length alone. Checking the
    // size first also keeps the index of the dash within the name.
    if (name.size() != example_id.size() + 33 || !name.starts_with(example_id) ||
        name[example_id.size()] != '-')
        return false;
    // Starts one past the dash. Uppercase digits are refused, so the names made in
    // install_example_files must stay lowercase.
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(example_id.size()) + 1, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Serves both as the final step of a commit and as the whole work for a Current decision whose
// sidecar is stale.
ExamplesResult<void> write_example_sidecar(ExampleFileSystem& files, const DeliveredExample& example,
                                           const fs::path& example_folder) {
    const fs::path path = example_folder / kSidecarFileName;
    const ExampleSidecar sidecar =
        new_example_sidecar(example.entry.id, example.entry.revision, example.entry.workspace_file,
                            example.file_hashes, ExampleInstallState::Installed);
    if (auto written = write_sidecar_file(files, path, sidecar); !written)
        return std::unexpected(E::File{shown(path), written.error()});
    return {};
}

// Expects `state` and `decision` to come from the same inspection of example_folder. Up to the
// commit a failure just drops the attempt; from the commit on it has to go through the rollback.
ExamplesResult<InstallReport> install_example_files(ExampleFileSystem& files, const DeliveredExample& example,
                                                    const fs::path& examples_folder,
                                                    const fs::path& example_folder,
                                                    const InstalledExampleState& state,
                                                    const ExampleDecision& decision) {
    const std::string& id = example.entry.id;
    InstallReport report;
    // Filled before the decision is looked at, so a Current decision reports the kept files as
    // well.
    report.kept = kept_obsolete_files(example, state);

    // Plan.
    if (std::holds_alternative<ExampleDecision::Modified>(decision.kind))
        return std::unexpected(E::InstallFailedUnchanged{
            id, "plan", "the example was modified and overwriting was not confirmed"});
    if (std::holds_alternative<ExampleDecision::Blocked>(decision.kind))
        return std::unexpected(E::InstallFailedUnchanged{
            id, "plan", fmt::format("{} is not a directory", shown(example_folder))});
    if (const auto* current = std::get_if<ExampleDecision::Current>(&decision.kind)) {
        // With nothing stale, this path returns without writing or creating anything, not even the
        // staging folder.
        if (!current->sidecar_stale) return report;
        if (auto made = files.create_folders(example_folder); !made)
            return std::unexpected(file_error(example_folder, made.error()));
        if (auto written = write_example_sidecar(files, example, example_folder); !written)
            return std::unexpected(std::move(written.error()));
        return report;
    }
    // Modified, Blocked and Current have returned by now. std::get throws for any other
    // alternative, so a new kind of decision needs its own branch above.
    const auto& update = std::get<ExampleDecision::Update>(decision.kind);

    // Stage and validate in a fresh attempt folder.
    const fs::path attempt = examples_folder / kStagingFolderName / (id + "-" + random_uuid_hex());
    const fs::path staged_root = attempt / "new";
    auto staged = stage_and_validate(files, example, staged_root, update.to_copy);
    if (!staged) {
        remove_attempt(files, attempt);
        return std::unexpected(E::InstallFailedUnchanged{id, staged.error().phase, staged.error().text});
    }

    // The example folder; on failure the attempt stays for a later clean-up.
    if (auto made = files.create_folders(example_folder); !made)
        return std::unexpected(file_error(example_folder, made.error()));

    // Backup.
    const fs::path backup_root = attempt / "backup";
    // A set, so a path in both lists is backed up once. With to_copy {a, b}, obsolete {c} and only
    // a and c present, touched is {a, b, c} and backed_up becomes {a, c}; a rollback then restores
    // a and c and deletes b.
    std::set<std::string> touched(update.to_copy.begin(), update.to_copy.end());
    touched.insert(update.obsolete.begin(), update.obsolete.end());
    // Kept in memory rather than in the backup folder, and read before the commit, whose first
    // step overwrites the sidecar. An empty value makes the rollback delete the sidecar.
    std::optional<std::string> previous_sidecar;
    if (auto text = files::read_regular_text_file((example_folder / kSidecarFileName).string()))
        previous_sidecar = std::move(*text);
    // Nothing in the example folder has been replaced yet, so a failure here needs no rollback.
    auto backed_up = back_up(files, example_folder, backup_root, touched);
    if (!backed_up) {
        remove_attempt(files, attempt);
        return std::unexpected(E::InstallFailedUnchanged{id, "backup", backed_up.error()});
    }

    // Commit, or roll back.
    Commit done;
    if (auto committed = commit(files, example, example_folder, staged_root, update, done); !committed) {
        // Must run before remove_attempt, which deletes the backups it copies from.
        auto rolled_back = rollback_example_install(files, id, example_folder, backup_root, touched,
                                                    *backed_up, previous_sidecar);
        remove_attempt(files, attempt);
        const std::string text = examples_error_to_string(committed.error());
        // A successful rollback still answers an error: the old files are back, but the requested
        // installation did not happen.
        if (rolled_back) return std::unexpected(E::InstallFailedRestored{id, "commit", text});
        return std::unexpected(E::InstallFailedRestoreFailed{
            id, "commit", text, fmt::format("{}", fmt::join(rolled_back.error(), "; "))});
    }
    remove_attempt(files, attempt);
    // Matches by id, so it would also delete a running attempt of the same example; the install
    // lock rules that out. It runs after a success, when no earlier attempt is needed any more.
    remove_stale_staging(files, examples_folder, id);
    report.written = std::move(done.written);
    report.removed = std::move(done.removed);
    // Taken from the decision, and set only here, after the commit has succeeded.
    report.restored = update.missing;
    return report;
}

// Does not need to know how far the commit came: it goes through all touched paths, and a file the
// commit had not reached is simply overwritten with its own backed-up content. A failure on one
// path is noted and the loop goes on, so one locked file does not keep the others from being
// restored.
std::expected<void, std::vector<std::string>> rollback_example_install(
    ExampleFileSystem& files, std::string_view, const fs::path& example_folder, const fs::path& backup_folder,
    const std::set<std::string>& touched, const std::set<std::string>& backed_up,
    const std::optional<std::string>& previous_sidecar) {
    std::vector<std::string> errors;
    const auto note = [&](const ExamplesError& error) { errors.push_back(examples_error_to_string(error)); };
    for (const std::string& path : touched) {
        auto target = resolve_contained_path(example_folder, path);
        if (!target) {
            note(target.error());
            continue;
        }
        if (backed_up.contains(path)) {
            auto copy = resolve_contained_path(backup_folder, path);
            if (!copy) {
                note(copy.error());
                continue;
            }
            // The parent folder may be missing by now, so it is made again before the copy.
            if (auto made = files.create_folders(target->parent_path()); !made) {
                note(file_error(target->parent_path(), made.error()));
                continue;
            }
            // Copies instead of renaming, which leaves the backup in place whether or not the
            // write succeeds.
            if (auto copied = files.copy_file(*copy, *target); !copied)
                note(file_error(*target, copied.error()));
        } else if (is_regular(*target)) {
            // Without a backup the path did not exist when back_up ran, so a regular file here
            // counts as written by the commit. If the commit never reached it, there is no file
            // and nothing to do.
            if (auto removed = files.remove_file(*target); !removed)
                note(file_error(*target, removed.error()));
        }
    }
    // The sidecar follows the files, so the old record does not return before the files it
    // describes.
    const fs::path sidecar = example_folder / kSidecarFileName;
    if (previous_sidecar) {
        if (auto written = write_json_atomically(files, sidecar, *previous_sidecar); !written)
            note(E::File{shown(sidecar), written.error()});
    } else if (path_exists(sidecar)) {
        if (auto removed = files.remove_file(sidecar); !removed) note(file_error(sidecar, removed.error()));
    }
    if (!errors.empty()) return std::unexpected(std::move(errors));
    return {};
}

void remove_stale_staging(ExampleFileSystem& files, const fs::path& examples_folder,
                          std::string_view example_id) {
    const fs::path staging = examples_folder / kStagingFolderName;
    std::error_code error;
    // With no staging folder the constructor sets `error` and the loop body never runs. An error
    // while advancing ends the loop in the same way, leaving the remaining entries for a later
    // installation.
    for (fs::directory_iterator entries(staging, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const std::string name = files::display_path(entries->path().filename().string());
        if (is_attempt_of(name, example_id)) files.remove_all(entries->path());
    }
    (void)files.remove_empty_folder(staging);
}

// Needs the install lock from the inspection to the end, because the installation acts on the
// state read here and does not inspect again.
ExamplesResult<EnsureOutcome> ensure_example_installed(ExampleFileSystem& files,
                                                       const DeliveredExample& example,
                                                       const fs::path& examples_folder,
                                                       const fs::path& example_folder,
                                                       bool overwrite_modified, bool for_opening) {
    auto state = inspect_installed_example(example, example_folder);
    if (!state) return std::unexpected(std::move(state.error()));
    // Worked out before installing, since afterwards the files would be there. A folder in which
    // none of the inspected files has a hash, for example one holding only the user's own notes,
    // still counts as fresh.
    bool any_hash = false;
    for (const auto& [path, hash] : state->installed_hashes) any_hash = any_hash || hash.has_value();
    const bool fresh = !state->is_directory || !any_hash;
    ExampleDecision decision = decide_example_status(example, *state);
    const bool blocked = std::holds_alternative<ExampleDecision::Blocked>(decision.kind);
    // Blocked is left out of this shortcut so that it reaches install_example_files and is
    // reported as a failure. A missing workspace document also falls through, so opening can still
    // install or repair the example.
    if (for_opening && !overwrite_modified && !blocked &&
        is_regular(example_folder / example.entry.workspace_file))
        return EnsureOutcome{InstallReport{}};
    if (auto* modified = std::get_if<ExampleDecision::Modified>(&decision.kind)) {
        // Returns before anything is written. The caller shows these paths and calls again with
        // overwrite_modified set, which inspects the folder anew.
        if (!overwrite_modified) return EnsureOutcome{EnsureOutcome::NeedsConfirmation{modified->modified}};
        // install_example_files refuses a Modified decision, so the confirmed one is turned into
        // an Update. The lists are moved into the new Update before the assignment replaces the
        // Modified value; `modified` must not be used after this line.
        decision.kind = ExampleDecision::Update{std::move(modified->to_copy), std::move(modified->obsolete),
                                                std::move(modified->missing)};
    }
    auto report = install_example_files(files, example, examples_folder, example_folder, *state, decision);
    if (!report) return std::unexpected(std::move(report.error()));
    report->fresh_install = fresh;
    return EnsureOutcome{std::move(*report)};
}

// Takes the same inspection and decision as ensure_example_installed but stops before acting. The
// answer describes the moment of the call, so an installation has to inspect again rather than
// rely on it.
ExamplesResult<bool> example_has_pending_changes(const DeliveredExample& example,
                                                 const fs::path& example_folder, bool overwrite_modified) {
    auto state = inspect_installed_example(example, example_folder);
    if (!state) return std::unexpected(std::move(state.error()));
    const ExampleDecision decision = decide_example_status(example, *state);
    if (const auto* current = std::get_if<ExampleDecision::Current>(&decision.kind))
        return current->sidecar_stale;
    if (const auto* update = std::get_if<ExampleDecision::Update>(&decision.kind))
        return !update->to_copy.empty() || !update->obsolete.empty() || !update->missing.empty();
    if (const auto* modified = std::get_if<ExampleDecision::Modified>(&decision.kind))
        return overwrite_modified &&
               (!modified->to_copy.empty() || !modified->obsolete.empty() || !modified->missing.empty());
    // Reached for Blocked: installing would fail in the plan phase and change nothing.
    return false;
}

}  // namespace arborix::examples
