// Installed examples: the sidecar, contained paths, inspection, the decision
// and the status, on a three-file fixture example.
#include "desktop/examples/installed_example.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/examples/manifest_rules.hpp"
#include "desktop/examples/sha256.hpp"
#include "desktop/examples/sidecar.hpp"
#include "tests/desktop/examples/example_fixture.hpp"

namespace arborix::examples {
namespace installed_example_test {

using testing::delivered;
using testing::read_file;
using testing::TempFolder;
using testing::write_catalogue;
using testing::write_file;
namespace fs = std::filesystem;
using D = ExampleDecision;
using Files = std::map<std::string, std::string>;

// Revision 2 as delivered; revision 1 as an earlier installation wrote it.
const Files kDelivered = {{"data/a.csv", "a,2\n"}, {"main.arbx", "{\"v\": 2}"}, {"notes.txt", "notes"}};
// Against the delivered files, data/a.csv and main.arbx differ, notes.txt is the same in both, and
// old.txt is no longer delivered. The expected lists below follow from this.
const Files kRevision1 = {
    {"data/a.csv", "a,1\n"}, {"main.arbx", "{\"v\": 1}"}, {"notes.txt", "notes"}, {"old.txt", "old"}};

// Gives the form in which a sidecar records files: relative path to the SHA-256 of the content, in
// hexadecimal.
std::map<std::string, std::string> hashes_of(const Files& files) {
    std::map<std::string, std::string> hashes;
    for (const auto& [path, content] : files) hashes[path] = sha256_hex(content);
    return hashes;
}

// `recorded` need not match what is on disk; a difference between the two is how the cases below
// stand for a user's edit. A failed ASSERT_TRUE leaves only this helper, not the test that called
// it.
void write_sidecar(const fs::path& folder, const Files& recorded, std::uint32_t revision,
                   ExampleInstallState state = ExampleInstallState::Installed, std::string id = "leaf") {
    ExampleFileSystem files;
    ASSERT_TRUE(write_sidecar_file(
        files, folder / kSidecarFileName,
        new_example_sidecar(std::move(id), revision, "main.arbx", hashes_of(recorded), state)));
}

// Writes the files without a sidecar, so a case decides for itself what is recorded, if anything.
void install_files(const fs::path& folder, const Files& files) {
    for (const auto& [path, content] : files) write_file(folder / path, content);
}

TEST(InstalledExample, SidecarIsWrittenAndReadBack) {
    TempFolder folder;
    ExampleSidecar sidecar =
        new_example_sidecar("leaf", 7, "main.arbx", hashes_of(kDelivered), ExampleInstallState::Installing);
    // A fixed time makes the text predictable: 1709294400 seconds is 2024-03-01 12:00:00 UTC, and
    // 250000000 nanoseconds are written as .250.
    sidecar.installed_at = {1'709'294'400, 250'000'000};
    ExampleFileSystem files;
    ASSERT_TRUE(write_sidecar_file(files, folder / kSidecarFileName, sidecar));
    // The exact text is checked: order of members, two spaces of indentation and no newline at the
    // end. new_example_sidecar is given no version, so "2.3.0" comes from the application and must
    // change here when that does.
    EXPECT_EQ(
        read_file(folder / kSidecarFileName),
        "{\n  \"schemaVersion\": 1,\n  \"exampleId\": \"leaf\",\n  \"revision\": 7,\n  \"appVersion\": \"2.3.0\",\n"
        "  \"installedAt\": \"2024-03-01T12:00:00.250Z\",\n  \"state\": \"installing\",\n"
        "  \"workspaceFile\": \"main.arbx\",\n  \"files\": {\n"
        "    \"data/a.csv\": \"" +
            sha256_hex("a,2\n") +
            "\",\n"
            "    \"main.arbx\": \"" +
            sha256_hex("{\"v\": 2}") +
            "\",\n"
            "    \"notes.txt\": \"" +
            sha256_hex("notes") + "\"\n  }\n}");
    EXPECT_EQ(read_example_sidecar(folder.path(), "leaf"), sidecar);

    // Members in another order, an offset, an unknown member, the array form.
    const std::string hash = sha256_hex("x");
    write_file(folder / kSidecarFileName, R"({"files": {"a.arbx": ")" + hash + R"("}, "state": "installed",
        "installedAt": "2024-03-01T13:00:00+01:00", "future": 1, "workspaceFile": "A.ARBX", "appVersion": "2.4.0",
        "revision": 3, "exampleId": "leaf", "schemaVersion": 1})");
    auto read = read_example_sidecar(folder.path(), "leaf");
    ASSERT_TRUE(read);
    // 13:00 at an offset of +01:00 is 12:00 UTC, the same second as above, here without a
    // fraction.
    EXPECT_EQ(read->installed_at, (utils::UtcInstant{1'709'294'400, 0}));
    EXPECT_EQ(read->workspace_file, "A.ARBX");
    // The array form has no names, so the values must stand in the order in which the writer puts
    // the members, from the schema version to the files.
    write_file(folder / kSidecarFileName,
               R"([1, "leaf", 3, "2.3.0", "2024-03-01T12:00:00Z", "installed", "a.arbx", {"a.arbx": ")" +
                   hash + R"("}])");
    EXPECT_TRUE(read_example_sidecar(folder.path(), "leaf"));

    // Whatever breaks a rule counts as no sidecar.
    const std::string good = R"("schemaVersion": 1, "exampleId": "leaf", "revision": 3, "appVersion": "2.3.0",
        "installedAt": "2024-03-01T12:00:00Z", "state": "installed")";
    // Each text has one fault. The repeated "state" is refused even though both values agree. The
    // entries with "x" as a hash fail for their path, not the hash, since the same "x" is accepted
    // further down. The byte \xe9 in the last text is not valid UTF-8.
    const std::vector<std::string> broken = {
        "{" + good + R"(, "workspaceFile": "a.arbx"})",  // files missing
        "{" + good +
            R"(, "workspaceFile": "a.arbx", "files": {}, "state": "installed"})",  // a repeated member
        R"({"schemaVersion": 2, "exampleId": "leaf", "revision": 3, "appVersion": "2.3.0",
            "installedAt": "2024-03-01T12:00:00Z", "state": "installed", "workspaceFile": "a.arbx", "files": {}})",
        R"({"schemaVersion": 1, "exampleId": "leaf", "revision": 3, "appVersion": "2.3.0",
            "installedAt": "2024-03-01T12:00:00Z", "state": "done", "workspaceFile": "a.arbx", "files": {}})",
        R"({"schemaVersion": 1, "exampleId": "leaf", "revision": 3, "appVersion": "2.3.0",
            "installedAt": "yesterday", "state": "installed", "workspaceFile": "a.arbx", "files": {}})",
        "{" + good + R"(, "workspaceFile": "a.txt", "files": {}})",
        "{" + good + R"(, "workspaceFile": "../a.arbx", "files": {}})",
        "{" + good + R"(, "workspaceFile": "a.arbx", "files": {".Arborix-Example.JSON": "x"}})",
        "{" + good + R"(, "workspaceFile": "a.arbx", "files": {"a//b": "x"}})",
        "not json",
        "{\"exampleId\": \"l\xe9\"}",
    };
    for (const std::string& text : broken) {
        write_file(folder / kSidecarFileName, text);
        EXPECT_EQ(read_example_sidecar(folder.path(), "leaf"), std::nullopt) << text;
    }
    // A deeper file of the sidecar's name is an ordinary file; another example's sidecar is none.
    write_file(folder / kSidecarFileName,
               "{" + good + R"(, "workspaceFile": "a.arbx", "files": {"d/.arborix-example.json": "x"}})");
    EXPECT_TRUE(read_example_sidecar(folder.path(), "leaf"));
    // The id must match exactly, case included; otherwise the record is treated as missing.
    EXPECT_EQ(read_example_sidecar(folder.path(), "Leaf"), std::nullopt);
}

TEST(InstalledExample, ContainedPaths) {
    TempFolder folder;
    const fs::path root = folder / "leaf";
    fs::create_directories(root / "data");
    fs::create_directories(folder / "outside");
    // `link` leads out of the example folder and `inner` leads to a folder within it, so the test
    // can tell a refused link from an allowed one.
    fs::create_directory_symlink(folder / "outside", root / "link");
    fs::create_directory_symlink("data", root / "inner");
    EXPECT_EQ(resolve_contained_path(root, "data/a.csv"), root / "data/a.csv");
    EXPECT_EQ(resolve_contained_path(root, "new/deep/a.csv"), root / "new/deep/a.csv");
    // The link is followed only for the check. The returned path keeps the spelling it was asked
    // with, inner/a.csv and not data/a.csv.
    EXPECT_EQ(resolve_contained_path(root, "inner/a.csv"), root / "inner/a.csv");
    // Neither the root nor the file has to exist, so paths can be resolved before anything is
    // installed.
    EXPECT_EQ(resolve_contained_path(folder / "missing", "a/b"), folder / "missing/a/b");
    EXPECT_EQ(resolve_contained_path(root, "../x").error(),
              ExamplesError(ExamplesError::UnsafePath{"../x", "must not contain '..'"}));
    EXPECT_EQ(resolve_contained_path(root, "/etc/passwd").error(),
              ExamplesError(ExamplesError::UnsafePath{"/etc/passwd", "must be relative"}));
    // The message names the canonical root, which can differ from `root` when the temporary folder
    // is itself reached through a link.
    EXPECT_EQ(examples_error_to_string(resolve_contained_path(root, "link/a.csv").error()),
              "Refusing to access unsafe example path '" + (root / "link/a.csv").string() +
                  "': resolves outside " + fs::canonical(root).string());

    // The same answers from one root made canonical once, also for a link in
    // the last part of the path and for a root reached through a link.
    write_file(folder / "outside/secret.txt", "s");
    fs::create_symlink(folder / "outside/secret.txt", root / "data/secret.txt");
    // data/a.csv is never created in this test, so the alias points at nothing. It is still
    // accepted, because its target would lie inside the root.
    fs::create_symlink("a.csv", root / "data/alias.csv");
    fs::create_directory_symlink(root, folder / "linked-leaf");
    for (const fs::path& base : {root, folder / "linked-leaf"}) {
        SCOPED_TRACE(base.string());
        auto contained = ContainedPaths::below(base);
        ASSERT_TRUE(contained);
        // Both functions must agree on errors as well as on paths. "data/secret.txt/x" goes on
        // past a link to a file, and "link/new/a.csv" past a link into a folder that does not
        // exist.
        for (const char* relative :
             {"data/a.csv", "new/deep/a.csv", "inner/a.csv", "./data/a.csv", "data/alias.csv", "../x",
              "link/a.csv", "link/new/a.csv", "data/secret.txt", "data/secret.txt/x"})
            EXPECT_EQ(contained->resolve(relative), resolve_contained_path(base, relative)) << relative;
        // Agreement alone would also hold if both functions accepted these paths, so the important
        // answers are stated outright.
        EXPECT_FALSE(contained->resolve("data/secret.txt"));
        EXPECT_FALSE(contained->resolve("link/new/a.csv"));
        EXPECT_EQ(contained->resolve("data/alias.csv"), base / "data/alias.csv");
    }

    // A folder below the root may be a link to elsewhere: its paths are then
    // checked against where it leads, as for a root given directly.
    auto below_folder = ContainedPaths::below(folder.path());
    ASSERT_TRUE(below_folder);
    for (const char* name : {"leaf", "linked-leaf", "missing"}) {
        SCOPED_TRACE(name);
        auto inner = below_folder->inner(name);
        ASSERT_TRUE(inner);
        // The inner root keeps the name it was asked for, linked-leaf and not leaf, so the paths
        // it returns compare equal to those of resolve_contained_path.
        EXPECT_EQ(inner->root(), folder / name);
        for (const char* relative : {"data/a.csv", "data/secret.txt", "link/a.csv", "new/a.csv"})
            EXPECT_EQ(inner->resolve(relative), resolve_contained_path(folder / name, relative)) << relative;
    }
    // The name of an inner folder is checked like any other relative path, so it cannot step up
    // out of the root.
    EXPECT_FALSE(below_folder->inner("../leaf"));
}

struct StatusCase {
    std::string name;
    // The folder is left uncreated so that a case can put a file in its place or leave it missing.
    std::function<void(const fs::path& folder)> setup;  // the example folder, not created
    // The decision says what an installation would do, the status what the catalogue shows. Both
    // are worked out from the same inspected state and need not move together, so each case names
    // both.
    D expected;
    ExampleStatus status;
};

TEST(InstalledExample, DecisionAndStatus) {
    // The lists are expected in path order, as the file maps give them.
    const auto all = std::vector<std::string>{"data/a.csv", "main.arbx", "notes.txt"};
    const std::vector<StatusCase> cases = {
        {"a file in the folder's place",
         [](const fs::path& f) { write_file(f, "occupied"); },
         {D::Blocked{}},
         ExampleStatus::Blocked},
        {"no folder", [](const fs::path&) {}, {D::Update{all, {}, {}}}, ExampleStatus::NotInstalled},
        {"empty folder",
         [](const fs::path& f) { fs::create_directories(f); },
         {D::Update{all, {}, {}}},
         ExampleStatus::NotInstalled},
        {"unrelated files only",
         [](const fs::path& f) { write_file(f / "results/run.csv", "t"); },
         {D::Update{all, {}, {}}},
         ExampleStatus::NotInstalled},
        {"all delivered, no sidecar",
         [](const fs::path& f) { install_files(f, kDelivered); },
         {D::Current{true}},
         ExampleStatus::UpToDate},
        {"all delivered, invalid sidecar",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             // A sidecar that cannot be parsed counts as none. The files are right, so the
             // decision is Current with true: only the record has to be written again.
             write_file(f / kSidecarFileName, "{");
         },
         {D::Current{true}},
         ExampleStatus::UpToDate},
        {"all delivered, sidecar of an older revision with the same files",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             // The recorded hashes are right but the revision is 1 and not 2, which is enough to
             // make the record stale.
             write_sidecar(f, kDelivered, 1);
         },
         {D::Current{true}},
         ExampleStatus::UpToDate},
        {"all delivered, current sidecar",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             // Files, revision and state all match, so this is the one case where not even the
             // record needs writing.
             write_sidecar(f, kDelivered, 2);
         },
         {D::Current{false}},
         ExampleStatus::UpToDate},
        {"an interrupted installation",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             write_file(f / "old.txt", "old");
             // All delivered files already have the right content, yet they are all listed for
             // writing: while the state is Installing, the copy on disk is not relied on. old.txt
             // matches its recorded hash and can go.
             write_sidecar(f, kRevision1, 2, ExampleInstallState::Installing);
         },
         {D::Update{all, {"old.txt"}, {}}},
         ExampleStatus::UpdateAvailable},
        {"a new revision over an untouched installation",
         [](const fs::path& f) {
             install_files(f, kRevision1);
             // Each file on disk still has its recorded hash, so nothing belongs to the user and
             // no confirmation is needed. notes.txt is the same in both revisions and is not
             // written.
             write_sidecar(f, kRevision1, 1);
         },
         {D::Update{{"data/a.csv", "main.arbx"}, {"old.txt"}, {}}},
         ExampleStatus::UpdateAvailable},
        {"the user edited a file",
         [](const fs::path& f) {
             install_files(f, kRevision1);
             // main.arbx now matches neither the recorded nor the delivered hash, which makes it
             // the user's. data/a.csv still matches the record, so it is written but missing from
             // the last list, the files to ask about.
             write_file(f / "main.arbx", "{\"mine\": true}");
             write_sidecar(f, kRevision1, 1);
         },
         {D::Modified{{"data/a.csv", "main.arbx"}, {"old.txt"}, {}, {"main.arbx"}}},
         ExampleStatus::Modified},
        {"the user edited a file of the current revision",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             write_file(f / "notes.txt", "my notes");
             // The revision is already current, so the edit alone makes the difference: writing
             // notes.txt would overwrite the user's text.
             write_sidecar(f, kDelivered, 2);
         },
         {D::Modified{{"notes.txt"}, {}, {}, {"notes.txt"}}},
         ExampleStatus::Modified},
        {"a differing file the sidecar does not record",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             write_file(f / "data/a.csv", "other");
             // With no recorded hash there is no telling who wrote the content, so the differing
             // file is treated as the user's and asked about.
             write_sidecar(f, {{"main.arbx", "{\"v\": 2}"}, {"notes.txt", "notes"}}, 2);
         },
         {D::Modified{{"data/a.csv"}, {}, {}, {"data/a.csv"}}},
         ExampleStatus::Modified},
        {"a deleted delivered file",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             fs::remove(f / "notes.txt");
             // A deleted file holds nothing that could be lost, so it is an Update without a
             // question. It stands in both the written and the restored list.
             write_sidecar(f, kDelivered, 2);
         },
         {D::Update{{"notes.txt"}, {}, {"notes.txt"}}},
         ExampleStatus::UpdateAvailable},
        {"every delivered file deleted, an obsolete one left",
         [](const fs::path& f) {
             write_file(f / "old.txt", "old");
             // No delivered file is left, but the valid sidecar shows that the example was
             // installed. The status is therefore UpdateAvailable, where a folder with unrelated
             // files and no sidecar gives NotInstalled.
             write_sidecar(f, kRevision1, 1);
         },
         {D::Update{all, {"old.txt"}, all}},
         ExampleStatus::UpdateAvailable},
        {"a folder where a delivered file belongs",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             fs::remove(f / "notes.txt");
             // The inspection sees no regular file at this path and plans as if notes.txt were
             // deleted. The folder is only refused later, when an installation tries to back it
             // up.
             fs::create_directories(f / "notes.txt");
             write_sidecar(f, kDelivered, 2);
         },
         {D::Update{{"notes.txt"}, {}, {"notes.txt"}}},
         ExampleStatus::UpdateAvailable},
        {"an unchanged obsolete file",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             write_file(f / "old.txt", "old");
             // The decision is still an Update, because old.txt can be removed. The status stays
             // UpToDate, as no delivered file has to be written and the user would gain nothing.
             write_sidecar(f,
                           {{"data/a.csv", "a,2\n"},
                            {"main.arbx", "{\"v\": 2}"},
                            {"notes.txt", "notes"},
                            {"old.txt", "old"}},
                           2);
         },
         {D::Update{{}, {"old.txt"}, {}}},
         ExampleStatus::UpToDate},
        {"an edited obsolete file",
         [](const fs::path& f) {
             install_files(f, kDelivered);
             write_file(f / "old.txt", "my old");
             // The edited file stays on disk and drops out of the plan. The record still lists it,
             // so it is stale although revision, state and delivered files all match.
             write_sidecar(f,
                           {{"data/a.csv", "a,2\n"},
                            {"main.arbx", "{\"v\": 2}"},
                            {"notes.txt", "notes"},
                            {"old.txt", "old"}},
                           2);
         },
         {D::Current{true}},
         ExampleStatus::UpToDate},
        {"a sidecar of another example",
         [](const fs::path& f) {
             install_files(f, kRevision1);
             // A record under another id is ignored, so the two differing files count as the
             // user's. old.txt is not removed either, since without a record nothing ties it to
             // this example.
             write_sidecar(f, kRevision1, 1, ExampleInstallState::Installed, "stem");
         },
         {D::Modified{{"data/a.csv", "main.arbx"}, {}, {}, {"data/a.csv", "main.arbx"}}},
         ExampleStatus::Modified},
    };
    TempFolder catalogue;
    write_catalogue(catalogue.path(), {{"leaf", kDelivered, "main.arbx", 2}});
    const DeliveredExample example = delivered(catalogue.path(), "leaf");
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The delivered example is shared by all cases, but each one gets a new examples folder,
        // so no files carry over.
        TempFolder examples;
        const fs::path folder = examples / "leaf";
        c.setup(folder);
        auto state = inspect_installed_example(example, folder);
        ASSERT_TRUE(state) << examples_error_to_string(state.error());
        EXPECT_EQ(decide_example_status(example, *state), c.expected);
        EXPECT_EQ(catalogue_status(example, *state), c.status);
    }
}

TEST(InstalledExample, ObsoleteListsAndInspection) {
    TempFolder catalogue;
    write_catalogue(catalogue.path(), {{"leaf", kDelivered, "main.arbx", 2}});
    const DeliveredExample example = delivered(catalogue.path(), "leaf");
    TempFolder examples;
    const fs::path folder = examples / "leaf";
    install_files(folder, kDelivered);
    write_file(folder / "kept.txt", "mine now");
    write_file(folder / "gone-unchanged.txt", "g");
    // Three recorded files are no longer delivered, one for each outcome: kept.txt was edited,
    // gone-unchanged.txt still has its recorded content, and absent.txt is not on disk.
    write_sidecar(
        folder,
        {{"main.arbx", "{\"v\": 2}"}, {"kept.txt", "k"}, {"gone-unchanged.txt", "g"}, {"absent.txt", "a"}},
        2);
    auto state = inspect_installed_example(example, folder);
    ASSERT_TRUE(state);
    // The three delivered files and the three obsolete ones make six; main.arbx is both delivered
    // and recorded but counts once.
    EXPECT_EQ(state->installed_hashes.size(), 6u);
    // A file that was looked for and not found has an entry without a hash. It then appears in
    // neither list below, as there is nothing to remove or keep.
    EXPECT_EQ(state->installed_hashes.at("absent.txt"), std::nullopt);
    EXPECT_EQ(state->installed_hashes.at("kept.txt"), sha256_hex("mine now"));
    EXPECT_EQ(removable_obsolete_files(example, *state), std::vector<std::string>{"gone-unchanged.txt"});
    EXPECT_EQ(kept_obsolete_files(example, *state), std::vector<std::string>{"kept.txt"});
    // Obsolete files are known only through the record. Without it both lists are empty and the
    // files are left alone.
    state->sidecar.reset();
    EXPECT_TRUE(removable_obsolete_files(example, *state).empty());
    EXPECT_TRUE(kept_obsolete_files(example, *state).empty());

    // A file reached through a link out of the example folder fails the inspection.
    write_file(examples / "elsewhere/a.csv", "a,2\n");
    fs::remove_all(folder / "data");
    fs::create_directory_symlink(examples / "elsewhere", folder / "data");
    auto out = inspect_installed_example(example, folder);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(),
              ExamplesError(ExamplesError::UnsafePath{(folder / "data/a.csv").string(),
                                                      "resolves outside " + fs::canonical(folder).string()}));
    // The examples folder made canonical once gives the same answers.
    auto examples_folder = ContainedPaths::below(examples.path());
    ASSERT_TRUE(examples_folder);
    EXPECT_EQ(inspect_installed_example(example, *examples_folder), out);
    // This removes the link and not the folder it leads to. The path is then simply missing, which
    // gives an entry without a hash where the link gave an error.
    fs::remove(folder / "data");
    EXPECT_EQ(inspect_installed_example(example, *examples_folder),
              inspect_installed_example(example, folder));
    EXPECT_EQ(inspect_installed_example(example, *examples_folder)->installed_hashes.at("data/a.csv"),
              std::nullopt);
}

}  // namespace
}  // namespace arborix::examples
