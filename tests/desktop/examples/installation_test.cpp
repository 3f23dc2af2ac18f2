// Installing examples: each case compares the example folder's files before
// and after; failures are injected through the file operations.
#include "desktop/examples/installation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/examples/example_outcomes.hpp"
#include "desktop/examples/examples_commands.hpp"
#include "desktop/examples/examples_manager.hpp"
#include "desktop/examples/manifest_rules.hpp"
#include "desktop/examples/sha256.hpp"
#include "desktop/examples/sidecar.hpp"
#include "tests/desktop/examples/example_fixture.hpp"

namespace arborix::examples {
namespace installation_test {

using testing::delivered;
using testing::file_tree;
using testing::read_file;
using testing::TempFolder;
using testing::write_catalogue;
using testing::write_file;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Between the two revisions data/a.csv and main.arbx change, old.txt and keep.txt are dropped, and
// new.txt is added. That gives an update one file or more to replace, to delete and to create, and
// the expected reports below rest on these differences.
const Files kRevision1 = {
    {"data/a.csv", "a,1\n"}, {"main.arbx", "{\"v\": 1}"}, {"old.txt", "old"}, {"keep.txt", "k"}};
const Files kRevision2 = {{"data/a.csv", "a,2\n"}, {"main.arbx", "{\"v\": 2}"}, {"new.txt", "new"}};

// File operations that fail where a test says, counting what they did.
class ScriptedFiles final : public ExampleFileSystem {
  public:
    // The n-th rename (from 1) fails, and so does every later one of the same source.
    int failing_rename = 0;
    // Copies into the staging folder still succeed with this set, so an installation gets through
    // staging and backup and only the copying back into the example folder fails.
    bool fail_copies_into_example = false;  // copies whose target is not in the staging folder
    // The counters are atomic because the concurrency test calls one ScriptedFiles from two
    // threads.
    std::atomic<int> copies{0};
    std::atomic<int> renames{0};

    // The failing call remembers its source, so a retry of the same move fails too while other
    // sources go through. With failing_rename = 2, rename 1 succeeds, rename 2 fails and stores
    // its source, and a third rename from that source fails as well. At 0 nothing fails and
    // failed_source_ is not looked at.
    std::expected<void, std::error_code> rename(const fs::path& from, const fs::path& to) override {
        const int n = ++renames;
        if (failing_rename != 0 && (n == failing_rename || from == failed_source_)) {
            failed_source_ = from;
            return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
        }
        return ExampleFileSystem::rename(from, to);
    }
    // The count goes up before the failure check, so refused copies are counted too. A target is
    // taken as staged when its path contains the staging folder's name anywhere.
    std::expected<void, std::error_code> copy_file(const fs::path& from, const fs::path& to) override {
        ++copies;
        if (fail_copies_into_example && to.string().find(kStagingFolderName) == std::string::npos)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        return ExampleFileSystem::copy_file(from, to);
    }

  private:
    fs::path failed_source_;
};

// The order of the members matters: the three paths are built from `folder`, so it must be
// declared before them. Only the temporary folder itself exists at first; neither the examples
// folder nor the example folder has been created yet.
struct Install {
    TempFolder folder;
    fs::path delivered_root = folder / "delivered";
    fs::path examples = folder / "Examples";
    fs::path example = examples / "leaf";

    // The delivered folder is wiped first, so no file of an earlier revision stays behind. A
    // DeliveredExample returned by an earlier call then no longer matches the files on disk, which
    // is why the tests ask for a revision just before they install it.
    DeliveredExample revision(const Files& files, std::uint32_t number, const std::string& id = "leaf") {
        fs::remove_all(delivered_root);
        write_catalogue(delivered_root, {{id, files, "main.arbx", number}});
        return delivered(delivered_root, id);
    }
    // The parameter `example` hides the member path of the same name, so the target folder is put
    // together from the examples folder and the id.
    ExamplesResult<EnsureOutcome> ensure(ExampleFileSystem& files, const DeliveredExample& example,
                                         bool overwrite = false, bool for_opening = false) {
        return ensure_example_installed(files, example, examples, examples / example.entry.id, overwrite,
                                        for_opening);
    }
};

}  // namespace

// Googletest finds PrintTo through the namespace of the printed type. It therefore stands in
// arborix::examples, and installation_test is closed before it and opened again after it.
void PrintTo(const InstallReport& report, std::ostream* out) {
    *out << "written " << ::testing::PrintToString(report.written) << ", removed "
         << ::testing::PrintToString(report.removed) << ", restored "
         << ::testing::PrintToString(report.restored) << ", kept " << ::testing::PrintToString(report.kept)
         << ", fresh " << report.fresh_install;
}

namespace installation_test {

// Neither an error nor a confirmation request is handled here: the caller must have asserted
// success, and std::get throws when the outcome holds another kind. The reference points into the
// outcome passed in, so that has to be a named variable that lives on while the report is used.
const InstallReport& report_of(const ExamplesResult<EnsureOutcome>& outcome) {
    return std::get<InstallReport>(outcome->kind);
}

// Files below the examples folder, with the example's sidecar as it is on disk.
Files with_sidecar(Files files, const fs::path& example_folder) {
    // The sidecar holds the time of installation, so its bytes cannot be written down in advance.
    // Taking them from disk makes a tree comparison check only that the file is there: if it were
    // missing, read_file would give an empty string, and the extra entry would still make the
    // comparison fail.
    files[example_folder.filename().string() + "/" + std::string(kSidecarFileName)] =
        read_file(example_folder / kSidecarFileName);
    return files;
}

TEST(ExampleInstallation, FreshInstallIntoAMissingFolder) {
    Install t;
    ExampleFileSystem files;
    const DeliveredExample example = t.revision(kRevision1, 1);
    auto outcome = t.ensure(files, example);
    ASSERT_TRUE(outcome) << examples_error_to_string(outcome.error());
    // In the report the lists stand in the order written, removed, restored, kept. A first
    // installation lists its files as written only; although all of them were missing, none counts
    // as restored.
    EXPECT_EQ(report_of(outcome),
              (InstallReport{{"data/a.csv", "keep.txt", "main.arbx", "old.txt"}, {}, {}, {}, true}));
    // Comparing whole trees also catches files that should not be there. file_tree lists empty
    // folders with a trailing slash, so even an empty leftover folder would show.
    EXPECT_EQ(file_tree(t.examples), with_sidecar({{"leaf/data/a.csv", "a,1\n"},
                                                   {"leaf/keep.txt", "k"},
                                                   {"leaf/main.arbx", "{\"v\": 1}"},
                                                   {"leaf/old.txt", "old"}},
                                                  t.example));
    EXPECT_FALSE(fs::exists(t.examples / kStagingFolderName));
    auto sidecar = read_example_sidecar(t.example, "leaf");
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(sidecar->state, ExampleInstallState::Installed);
    // These recorded hashes are what later runs compare the installed files with to tell a user's
    // edit from an untouched old file.
    EXPECT_EQ(sidecar->files, example.file_hashes);
    EXPECT_EQ(sidecar->revision, 1u);
}

// Delivered files may be read-only (an installation under a system prefix);
// installed copies are always the user's to change.
TEST(ExampleInstallation, InstalledCopiesAreWritable) {
    Install t;
    ExampleFileSystem files;
    const DeliveredExample example = t.revision(kRevision1, 1);
    // The source becomes 0440 and the copy is expected as 0640: the owner's write bit is added and
    // the read bits carry over. The catalogue was loaded before this change, so only the
    // installation meets the read-only file.
    fs::permissions(t.delivered_root / "src/leaf/main.arbx", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_TRUE(t.ensure(files, example));
    EXPECT_EQ(fs::status(t.example / "main.arbx").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The answers are compared as exact text, so the order of the members counts as well as their
// values. The quotes in the first name check that strings are escaped.
TEST(ExampleInstallation, OutcomesAsThePageReadsThem) {
    EXPECT_EQ(
        install_example_outcome_json(
            {InstallExampleOutcome::NeedsConfirmation{"leaf", "Leaf \"1\"", {"a", "b/c"}}}),
        R"({"outcome":"needsConfirmation","example_id":"leaf","name":"Leaf \"1\"","modified":["a","b/c"]})");
    EXPECT_EQ(
        open_example_outcome_json(
            {OpenExampleOutcome::AlreadyOpen{"leaf", "Leaf", "/x/leaf/main.arbx", "document-1", true}}),
        R"({"outcome":"alreadyOpen","example_id":"leaf","name":"Leaf","workspace_path":"/x/leaf/main.arbx","window_label":"document-1","deferred":true})");
    EXPECT_EQ(
        open_example_outcome_json({OpenExampleOutcome::NeedsConfirmation{"leaf", "Leaf", {"main.arbx"}}}),
        R"({"outcome":"needsConfirmation","example_id":"leaf","name":"Leaf","modified":["main.arbx"]})");
    // The two reports tell `installed` and `updated` apart: a fresh installation has written files
    // yet answers updated false, while the other report answers installed false and updated true.
    const InstallReport fresh{{"a", "main.arbx"}, {}, {}, {}, true};
    const InstallReport update{{"a"}, {"old"}, {"a"}, {"kept"}, false};
    EXPECT_EQ(
        open_example_outcome_json(
            {opened_example("leaf", "/x/leaf/main.arbx", OpenExampleTarget::NewWindow, fresh)}),
        R"({"outcome":"opened","example_id":"leaf","workspace_path":"/x/leaf/main.arbx","target":"newWindow","installed":true,"updated":false,"restored":[],"removed":[],"kept":[]})");
    EXPECT_EQ(
        open_example_outcome_json(
            {opened_example("leaf", "/x/leaf/main.arbx", OpenExampleTarget::Existing, update)}),
        R"({"outcome":"opened","example_id":"leaf","workspace_path":"/x/leaf/main.arbx","target":"existing","installed":false,"updated":true,"restored":["a"],"removed":["old"],"kept":["kept"]})");
    // A report with no files in it, as an example that was already in place gives, must not be
    // announced as an update.
    EXPECT_FALSE(opened_example("leaf", "p", OpenExampleTarget::Existing, InstallReport{}).updated);
}

TEST(ExampleInstallation, UpToDateWritesNothingAndAStaleRecordOnlyItself) {
    Install t;
    ExampleFileSystem files;
    const DeliveredExample example = t.revision(kRevision1, 1);
    ASSERT_TRUE(t.ensure(files, example));
    // The snapshot holds the sidecar's bytes too, so a needless rewrite of the record with a newer
    // time would show as a difference.
    const Files before = file_tree(t.examples);
    auto again = t.ensure(files, example);
    ASSERT_TRUE(again);
    EXPECT_EQ(report_of(again), InstallReport{});
    EXPECT_EQ(file_tree(t.examples), before);

    // Without a record, only the record is written.
    fs::remove(t.example / kSidecarFileName);
    // The counting file system shows that the four files, still in place and correct, are not
    // copied again when only the record is missing.
    ScriptedFiles counted;
    auto stale = t.ensure(counted, example);
    ASSERT_TRUE(stale);
    // Writing the record alone is not reported: the report lists example files, and none of them
    // changed.
    EXPECT_EQ(report_of(stale), InstallReport{});
    EXPECT_EQ(counted.copies.load(), 0);
    // Only the number of entries is compared, because the new record carries its own installation
    // time and so need not match the old bytes.
    EXPECT_EQ(file_tree(t.examples).size(), before.size());
    EXPECT_TRUE(read_example_sidecar(t.example, "leaf"));
}

TEST(ExampleInstallation, ModifiedFilesNeedConfirmation) {
    Install t;
    ExampleFileSystem files;
    ASSERT_TRUE(t.ensure(files, t.revision(kRevision1, 1)));
    write_file(t.example / "main.arbx", "{\"mine\": 1}");  // changed by the user
    write_file(t.example / "keep.txt", "changed");         // changed, and no longer delivered
    write_file(t.example / "results/run.csv", "t,x");      // added by the user
    const DeliveredExample revision2 = t.revision(kRevision2, 2);
    // Taken after the user's edits, so the comparison below shows that asking for confirmation
    // leaves those edits as they are.
    const Files before = file_tree(t.examples);

    auto asked = t.ensure(files, revision2);
    ASSERT_TRUE(asked);
    // Only main.arbx is asked about. keep.txt was edited too, but revision 2 does not deliver it,
    // so nothing would overwrite it; results/run.csv belongs to neither revision.
    EXPECT_EQ(asked->kind, (EnsureOutcome{EnsureOutcome::NeedsConfirmation{{"main.arbx"}}}.kind));
    EXPECT_EQ(file_tree(t.examples), before);
    // The installer refuses an unconfirmed Modified decision by itself too.
    auto state = inspect_installed_example(revision2, t.example);
    // This call goes around ensure_example_installed and hands over the Modified decision
    // directly, so the refusal has to come from the installer.
    auto refused = install_example_files(files, revision2, t.examples, t.example, *state,
                                         decide_example_status(revision2, *state));
    EXPECT_EQ(
        examples_error_to_string(refused.error()),
        "Installing 'leaf' failed during plan: the example was modified and overwriting was not confirmed. No "
        "installed example files were changed.");

    auto confirmed = t.ensure(files, revision2, true);
    ASSERT_TRUE(confirmed) << examples_error_to_string(confirmed.error());
    // old.txt still had its recorded content and is removed, while the edited keep.txt is kept.
    // new.txt counts as restored as well as written because it was not on disk, even though
    // revision 1 never had it.
    EXPECT_EQ(report_of(confirmed),
              (InstallReport{
                  {"data/a.csv", "main.arbx", "new.txt"}, {"old.txt"}, {"new.txt"}, {"keep.txt"}, false}));
    EXPECT_EQ(file_tree(t.examples), with_sidecar({{"leaf/data/a.csv", "a,2\n"},
                                                   {"leaf/main.arbx", "{\"v\": 2}"},
                                                   {"leaf/new.txt", "new"},
                                                   {"leaf/keep.txt", "changed"},
                                                   {"leaf/results/run.csv", "t,x"}},
                                                  t.example));
}

TEST(ExampleInstallation, FailuresBeforeTheCommitChangeNothing) {
    Install t;
    ExampleFileSystem files;
    ASSERT_TRUE(t.ensure(files, t.revision(kRevision1, 1)));
    const Files before = file_tree(t.examples);

    // A delivered file changed after the catalogue was loaded.
    DeliveredExample revision2 = t.revision(kRevision2, 2);
    // The catalogue entry in revision2 still holds the hash of the first content. The staged copy
    // of the changed file does not match it, so the installation stops at validation, before the
    // example folder is touched.
    write_file(t.delivered_root / "src/leaf/data/a.csv", "tampered");
    EXPECT_EQ(
        examples_error_to_string(t.ensure(files, revision2).error()),
        "Installing 'leaf' failed during validate: 'data/a.csv' did not copy correctly. No installed example "
        "files were changed.");
    EXPECT_EQ(file_tree(t.examples), before);

    // A workspace document that is not JSON.
    revision2 = t.revision({{"main.arbx", "{\"v\": "}, {"data/a.csv", "a,2\n"}}, 2);
    // Here the hashes match, since the catalogue was loaded with the broken document, and only the
    // JSON check can object. The text ends after six characters, which is why the message names
    // column 6.
    EXPECT_EQ(
        examples_error_to_string(t.ensure(files, revision2).error()),
        "Installing 'leaf' failed during validate: main.arbx is not valid JSON: EOF while parsing a value at "
        "line 1 column 6. No installed example files were changed.");
    EXPECT_EQ(file_tree(t.examples), before);

    // A folder where an installed file should be.
    revision2 = t.revision(kRevision2, 2);
    // The folder takes the place of an installed file that the update has to back up. The failure
    // therefore comes at the backup step, after staging and validation have passed.
    fs::remove(t.example / "data/a.csv");
    fs::create_directories(t.example / "data/a.csv");
    EXPECT_EQ(examples_error_to_string(t.ensure(files, revision2).error()),
              "Installing 'leaf' failed during backup: Refusing to access unsafe example path '" +
                  (t.example / "data/a.csv").string() +
                  "': is not a regular file. No installed example files were changed.");
    // The folder is swapped back for the original file by hand; only then can the tree be compared
    // with the first snapshot, which shows that nothing else moved.
    fs::remove(t.example / "data/a.csv");
    write_file(t.example / "data/a.csv", "a,1\n");
    EXPECT_EQ(file_tree(t.examples), before);

    // A file in the example folder's place.
    Install blocked;
    // write_file creates the examples folder and puts a regular file where the example's folder
    // would go. The plan step refuses it before a staging folder is made.
    write_file(blocked.example, "occupied");
    EXPECT_EQ(examples_error_to_string(blocked.ensure(files, blocked.revision(kRevision1, 1)).error()),
              "Installing 'leaf' failed during plan: " + blocked.example.string() +
                  " is not a directory. No installed example files were changed.");
    EXPECT_EQ(read_file(blocked.example), "occupied");
    EXPECT_FALSE(fs::exists(blocked.examples / kStagingFolderName));
}

TEST(ExampleInstallation, CommitFailureRestoresThePreviousCopy) {
    Install t;
    ExampleFileSystem plain;
    ASSERT_TRUE(t.ensure(plain, t.revision(kRevision1, 1)));
    write_file(t.example / "results/run.csv", "t,x");
    const Files before = file_tree(t.examples);
    const DeliveredExample revision2 = t.revision(kRevision2, 2);

    // The second file cannot be moved into place (busy twice, also after deleting the target).
    ScriptedFiles busy;
    // The files are moved in order of their paths: data/a.csv goes into place with the first
    // rename, main.arbx fails at the second. One file is already replaced by then, so there is
    // something to restore.
    busy.failing_rename = 2;
    auto failed = t.ensure(busy, revision2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        examples_error_to_string(failed.error()),
        "Installing 'leaf' failed during commit: '" + (t.example / "main.arbx").string() +
            "' is in use by another program and could not be replaced.. The previous copy was restored.");
    // data/a.csv has its revision 1 content again, new.txt has not appeared, and the user's
    // results/run.csv is still there.
    EXPECT_EQ(file_tree(t.examples), before);  // identical bytes, the sidecar included

    // The restore fails too.
    ScriptedFiles broken;
    broken.failing_rename = 2;
    // The restore copies the backups into the example folder, so refusing such copies breaks it
    // while the backups themselves can still be made.
    broken.fail_copies_into_example = true;
    auto unrestored = t.ensure(broken, revision2);
    ASSERT_FALSE(unrestored);
    const std::string text = examples_error_to_string(unrestored.error());
    // Only the start of the message is compared, because the text after the last colon describes
    // the underlying failure and is not fixed here. The first file that could not be restored is
    // data/a.csv, the one already replaced.
    EXPECT_TRUE(
        text.starts_with("Installing 'leaf' failed during commit: '" + (t.example / "main.arbx").string() +
                         "' is in use by another program and could not be replaced.. Restoring the previous "
                         "copy also failed: '" +
                         (t.example / "data/a.csv").string() + "': "))
        << text;
    EXPECT_FALSE(fs::exists(t.examples / kStagingFolderName));
    // Half updated; a confirmed installation puts it right.
    auto repaired = t.ensure(plain, revision2, true);
    ASSERT_TRUE(repaired) << examples_error_to_string(repaired.error());
    EXPECT_EQ(read_file(t.example / "main.arbx"), "{\"v\": 2}");
}

TEST(ExampleInstallation, ObsoleteFilesAndStagingLeftovers) {
    Install t;
    ExampleFileSystem files;
    ASSERT_TRUE(t.ensure(files, t.revision(kRevision1, 1)));
    fs::remove(t.example / "old.txt");  // already deleted by the user: not listed as removed
    // Attempt folders: one this example left, one of a running "leaf-area"
    // installation, and names that only look alike.
    const fs::path staging = t.examples / kStagingFolderName;
    // An attempt folder is named after the example's id, a hyphen and 32 lowercase hexadecimal
    // digits. One name below has a 33rd digit and one has capitals, so neither counts as an
    // attempt. The explicit std::string in the list gives all its elements one type, which the
    // loop needs.
    const std::string hex = "0123456789abcdef0123456789abcdef";
    for (const std::string& name : {"leaf-" + hex, "leaf-area-" + hex, "leaf-" + hex + "0",
                                   std::string("leaf-0123456789ABCDEF0123456789ABCDEF")})
        write_file(staging / name / "new/x", "x");
    auto updated = t.ensure(files, t.revision(kRevision2, 2));
    ASSERT_TRUE(updated) << examples_error_to_string(updated.error());
    EXPECT_EQ(report_of(updated).removed, std::vector<std::string>{"keep.txt"});
    Files left;
    for (const auto& [path, content] : file_tree(staging)) left[path] = content;
    // Only the folder of "leaf" itself is gone. Matching on the prefix "leaf-" alone would also
    // have deleted the staging of "leaf-area" in the middle of its installation.
    EXPECT_EQ(left, (Files{{"leaf-" + hex + "0/new/x", "x"},
                           {"leaf-0123456789ABCDEF0123456789ABCDEF/new/x", "x"},
                           {"leaf-area-" + hex + "/new/x", "x"}}));

    // With only this example's leftovers, the staging folder goes entirely.
    fs::remove_all(staging);
    write_file(staging / ("leaf-" + hex) / "backup/main.arbx", "x");
    remove_stale_staging(files, t.examples, "leaf");
    EXPECT_FALSE(fs::exists(staging));
}

TEST(ExampleInstallation, OpeningLeavesAnExistingWorkspaceAlone) {
    Install t;
    ExampleFileSystem files;
    ASSERT_TRUE(t.ensure(files, t.revision(kRevision1, 1)));
    const Files before = file_tree(t.examples);
    const DeliveredExample revision2 = t.revision(kRevision2, 2);
    // With for_opening set, a workspace document that is present is enough: the newer revision is
    // not installed, and the pending change is only reported by example_has_pending_changes.
    auto opened = t.ensure(files, revision2, false, true);
    ASSERT_TRUE(opened);
    EXPECT_EQ(report_of(opened), InstallReport{});
    EXPECT_EQ(file_tree(t.examples), before);
    EXPECT_EQ(example_has_pending_changes(revision2, t.example, false), true);
    // Without its workspace document the example is installed first.
    fs::remove(t.example / "main.arbx");
    auto installed = t.ensure(files, revision2, false, true);
    ASSERT_TRUE(installed);
    // main.arbx had been deleted and new.txt is new in revision 2, so both were missing and count
    // as restored. A deleted file is not a user's edit, so no confirmation was needed.
    EXPECT_EQ(report_of(installed).restored, (std::vector<std::string>{"main.arbx", "new.txt"}));
    EXPECT_EQ(example_has_pending_changes(revision2, t.example, false), false);
    // A user's change is pending only for an overwrite.
    write_file(t.example / "new.txt", "mine");
    // Without overwriting, an edited file would only lead to a question, so nothing counts as
    // pending; with it, the delivered content would replace the edit.
    EXPECT_EQ(example_has_pending_changes(revision2, t.example, false), false);
    EXPECT_EQ(example_has_pending_changes(revision2, t.example, true), true);
}

// The folder functions capture copies of the paths, not `t` itself. The folders on disk still
// belong to `t`, so it must outlive the manager. `files` may be null, as the command test passes
// it.
ExamplesEnvironment environment_of(const Install& t, std::shared_ptr<ExampleFileSystem> files) {
    ExamplesEnvironment environment;
    environment.delivered_folder = [root = t.delivered_root] {
        return std::expected<fs::path, std::string>(root);
    };
    environment.config_folder = [config = t.folder / "config"] { return std::optional<fs::path>(config); };
    environment.documents_folder = [documents = t.folder / "Documents"] {
        return std::optional<fs::path>(documents);
    };
    environment.files = std::move(files);
    return environment;
}

TEST(ExampleInstallation, InstallCommandAnswers) {
    Install t;
    // The returned example is not needed: the manager loads the catalogue from the delivered
    // folder itself.
    t.revision(kRevision1, 1);
    // The setting points the manager at t.examples, so the files it installs can be edited through
    // t.example. The path goes into the JSON without escaping, so it must hold no quote or
    // backslash.
    write_file(t.folder / "config/settings.json",
               R"({"examples": {"folder": ")" + t.examples.string() + R"("}})");
    ExamplesManager manager(environment_of(t, nullptr));
    EXPECT_EQ(install_example(manager, "leaf", false), R"({"outcome":"installed","example_id":"leaf"})");
    write_file(t.example / "main.arbx", "{}");
    EXPECT_EQ(install_example(manager, "leaf", true), R"({"outcome":"installed","example_id":"leaf"})");
    write_file(t.example / "main.arbx", "{}");
    write_file(t.example / "keep.txt", "mine");
    // keep.txt is listed here, unlike in the confirmation test above, because revision 1 still
    // delivers it and an installation would overwrite the edit.
    EXPECT_EQ(
        install_example(manager, "leaf", false),
        R"({"outcome":"needsConfirmation","example_id":"leaf","name":"Example leaf","modified":["keep.txt","main.arbx"]})");
    // Ids are compared with their case, so 'Leaf' is an unknown example.
    EXPECT_EQ(install_example(manager, "Leaf", false).error(), "There is no example called 'Leaf'.");

    // A broken settings file leaves no folder to install into.
    write_file(t.folder / "config/settings.json", R"({"schemaVersion": 2})");
    ExamplesManager broken(environment_of(t, nullptr));
    EXPECT_EQ(install_example(broken, "leaf", false).error(),
              "No examples folder is available. Choose one to install examples into.");
}

TEST(ExampleInstallation, ConcurrencySecondInstallFindsTheFirstDone) {
    Install t;
    t.revision(kRevision1, 1);
    auto files = std::make_shared<ScriptedFiles>();
    ExamplesManager manager(environment_of(t, files));
    // The catalogue is loaded before the threads start, so the two calls differ only in which of
    // them installs first.
    ASSERT_TRUE(manager.load_delivered_catalogue());
    std::expected<std::string, std::string> first;
    std::expected<std::string, std::string> second;
    // Each thread writes its own result variable, and both are read only after the joins, so the
    // test itself needs no lock.
    std::thread a([&] { first = install_example(manager, "leaf", false); });
    std::thread b([&] { second = install_example(manager, "leaf", false); });
    a.join();
    b.join();
    EXPECT_EQ(first, R"({"outcome":"installed","example_id":"leaf"})");
    EXPECT_EQ(second, R"({"outcome":"installed","example_id":"leaf"})");
    // One installation staged the four files; the other found them in place.
    EXPECT_EQ(files->copies.load(), 4);
    // The lock belongs to the id: asking twice gives the same one, so two installations of one
    // example wait for each other, while "leaf" and "leaf-area" do not.
    EXPECT_EQ(manager.example_install_lock("leaf"), manager.example_install_lock("leaf"));
    EXPECT_NE(manager.example_install_lock("leaf"), manager.example_install_lock("leaf-area"));
}

}  // namespace
}  // namespace arborix::examples
