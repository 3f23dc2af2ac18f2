// Installing, updating and repairing one delivered example in the examples
// folder, as a small transaction on the file system: new copies are staged
// and verified in a staging folder inside the examples folder, every installed
// file they replace or delete is backed up and verified, and only then are the
// copies moved into place; if moving fails, the backups are put back. Files
// the user changed are overwritten only when the caller confirmed it; files
// the user added are never touched.
//
// Staging: "{examples folder}/.arborix-staging/{id}-{32 hex digits}/new" holds
// the staged copies, ".../backup" the backups; the attempt folder is removed
// when the installation ends, and the staging folder with it when it is empty
// (left only when the example folder could not be created, or the process
// ended mid-way: the example's next successful installation clears it). The sidecar says "installing" from
// the first replaced file to the last change, then "installed".
//
// Ownership: plain values. Threads: call ensure_example_installed and
// install_example_files with the example's install lock held
// (ExamplesManager::example_install_lock), so installations of one example
// never interleave; different examples install in parallel. Cost: every staged
// and backed-up copy is verified by a full SHA-256 of both sides; moving into
// place is a rename within the examples folder's file system. Failure:
// ExamplesError values; the phase texts are "plan", "stage", "validate",
// "backup" and "commit" (see install_example_files).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/examples/delivered_catalogue.hpp"
#include "desktop/examples/example_file_system.hpp"
#include "desktop/examples/examples_error.hpp"
#include "desktop/examples/installed_example.hpp"

namespace arborix::examples {

inline constexpr std::string_view kStagingFolderName = ".arborix-staging";

struct InstallReport {
    std::vector<std::string> written;   // moved into the example folder, ascending
    std::vector<std::string> removed;   // obsolete files deleted (one already gone is not listed)
    std::vector<std::string> restored;  // the decision's missing files, written again
    std::vector<std::string> kept;      // obsolete files the user changed, left in place
    // Before the installation no delivered or recorded file of the example was there.
    bool fresh_install = false;
    bool operator==(const InstallReport&) const = default;
};

struct EnsureOutcome {
    struct NeedsConfirmation {
        std::vector<std::string> modified;
        bool operator==(const NeedsConfirmation&) const = default;
    };
    std::variant<InstallReport, NeedsConfirmation> kind;  // InstallReport: installed
    bool operator==(const EnsureOutcome&) const = default;
};

// Inspects, decides and installs. Overwrite turns a Modified decision into an
// Update of the same lists; without it a Modified decision asks for
// confirmation and writes nothing. For opening (without overwrite), an example
// whose workspace document exists is left as it is (an empty report): a
// pending update waits for an explicit one.
ExamplesResult<EnsureOutcome> ensure_example_installed(ExampleFileSystem& files,
                                                       const DeliveredExample& example,
                                                       const std::filesystem::path& examples_folder,
                                                       const std::filesystem::path& example_folder,
                                                       bool overwrite_modified, bool for_opening);

// Carries a decision out (the report's fresh_install is left false):
//   plan: a Modified decision ("the example was modified and overwriting was
//     not confirmed") or Blocked ("{folder} is not a directory") fail unchanged;
//     Current writes at most the sidecar;
//   stage: copies to the staging folder, made writable; validate: each staged
//     copy is part of the example ("'{}' is not part of this example") with the
//     delivered hash ("'{}' did not copy correctly"), a staged workspace
//     document is JSON ("{} is not valid JSON: {}");
//   creating the example folder: File, the attempt folder left for later;
//   backup: each replaced or deleted file copied and verified ("'{}' did not
//     back up correctly"; a folder in its place: UnsafePath "is not a regular file");
//   commit: sidecar "installing", renames (a rename that fails twice, once after
//     deleting the target, is FileInUse), obsolete files deleted, sidecar
//     "installed". A commit failure is rolled back: InstallFailedRestored, or
//     InstallFailedRestoreFailed with the rollback's texts joined by "; ".
// Failures before the commit are InstallFailedUnchanged.
ExamplesResult<InstallReport> install_example_files(ExampleFileSystem& files, const DeliveredExample& example,
                                                    const std::filesystem::path& examples_folder,
                                                    const std::filesystem::path& example_folder,
                                                    const InstalledExampleState& state,
                                                    const ExampleDecision& decision);

// Puts the touched files back from their backups (deletes those that did not
// exist before) and the previous sidecar content (or deletes the sidecar when
// there was none). Best effort: every failure's text is collected; files
// outside `touched` are never affected.
std::expected<void, std::vector<std::string>> rollback_example_install(
    ExampleFileSystem& files, std::string_view example_id, const std::filesystem::path& example_folder,
    const std::filesystem::path& backup_folder, const std::set<std::string>& touched,
    const std::set<std::string>& backed_up, const std::optional<std::string>& previous_sidecar);

// Removes the attempt folders this example's interrupted installations left:
// only names made of the id, "-" and 32 lowercase hexadecimal digits, so an
// example whose id extends this one ("leaf" and "leaf-area") keeps its
// running attempt. The staging folder goes when it is empty. Errors ignored.
void remove_stale_staging(ExampleFileSystem& files, const std::filesystem::path& examples_folder,
                          std::string_view example_id);

// Writes the "installed" sidecar of the delivered example; File on failure.
ExamplesResult<void> write_example_sidecar(ExampleFileSystem& files, const DeliveredExample& example,
                                           const std::filesystem::path& example_folder);

// Whether installing now would change anything (taken without the install
// lock; only reads). A Modified example counts only with overwrite.
ExamplesResult<bool> example_has_pending_changes(const DeliveredExample& example,
                                                 const std::filesystem::path& example_folder,
                                                 bool overwrite_modified);

}  // namespace arborix::examples
