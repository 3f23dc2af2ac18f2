// The Examples page's commands through a command table: the catalogue with
// each example's status, and the folder commands with a fake shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "desktop/examples/examples_commands.hpp"
#include "desktop/examples/examples_watch.hpp"
#include "desktop/examples/installation.hpp"
#include "desktop/examples/manifest_rules.hpp"
#include "service/command/fake_platform.hpp"
#include "tests/desktop/examples/example_fixture.hpp"

namespace arborix::examples {
namespace commands_test {

using testing::file_tree;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// Document management as the catalogue sees it: workspace file -> window.
class FakeDocumentWindows final : public DocumentWindows {
  public:
    // Tests fill this map directly. The lookup compares paths as written, so a key must be spelled
    // as the manager builds it, such as examples / "leaf/leaf.arbx".
    std::map<fs::path, std::string> windows;
    // A file with no entry gives nullopt, which the catalogue answer shows as "openInWindow":null.
    std::optional<std::string> find_window_showing_file(const fs::path& path) const override {
        const auto found = windows.find(path);
        if (found == windows.end()) return std::nullopt;
        return found->second;
    }
};

// Replaces every occurrence of the placeholder. The search goes on after the inserted value, so a
// value that itself contains the placeholder is not expanded again and cannot loop forever. The
// placeholder must not be empty, because an empty one is found at every position and the loop
// would not end.
std::string replaced(std::string text, std::string_view placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// Gives each test its own temporary folder with a delivered catalogue of four examples. The
// manager is not built here: a test first puts the disk into the state it needs, then calls
// start(), and only then invokes commands that need the registered states.
class ExamplesCommands : public ::testing::Test {
  protected:
    // The four examples differ in how they name their categories. "leaf" gives a category id,
    // "root" only the subcategory "Leaves", "stem" two categories in reverse order and with other
    // letter case, and "seed" none. The catalogue test relies on how these come out.
    ExamplesCommands() {
        register_commands(table);
        write_file(delivered / "examples.json", R"({"schemaVersion": 1,
            "categories": [
                {"id": "plants", "name": "Plants", "icon": "icons/plants.png", "description": "Green things",
                 "subcategories": [{"id": "leaves", "name": "Leaves"}]},
                {"id": "soil", "name": "Soil", "icon": "icons/soil.svg"}],
            "examples": [
                {"id": "leaf", "name": "Leaf", "description": "A leaf.", "revision": 2, "categoryIds": ["plants"],
                 "thumbnail": "thumbs/leaf.png", "documentation": "models#leaf", "sourceDir": "src/leaf",
                 "workspaceFile": "leaf.arbx", "files": ["leaf.arbx"]},
                {"id": "root", "name": "Root", "description": "A root.", "revision": 1, "subcategoryIds": ["Leaves"],
                 "sourceDir": "src/root", "workspaceFile": "root.arbx", "files": ["root.arbx"]},
                {"id": "stem", "name": "Stem", "description": "A stem.", "revision": 1, "categoryIds": ["soil", "PLANTS"],
                 "sourceDir": "src/stem", "workspaceFile": "stem.arbx", "files": ["stem.arbx"]},
                {"id": "seed", "name": "Seed", "description": "A seed.", "revision": 4,
                 "sourceDir": "src/seed", "workspaceFile": "seed.arbx", "files": ["seed.arbx"]}]})");
        // Every workspace file that the manifest declares has to exist, because a declared but
        // missing file makes the whole catalogue invalid.
        for (const char* id : {"leaf", "root", "stem", "seed"})
            write_file(delivered / "src" / id / (std::string(id) + ".arbx"), "{}");
        // The manifest does not list this file. It leads to an entry under "warnings" in the
        // answer, not to a failed load.
        write_file(delivered / "src/seed/extra.txt", "");
    }

    // The lambdas hold copies of the paths, so the environment can be moved into a manager without
    // pointing back into the fixture. The default examples folder lies below the documents folder
    // given here, at Documents/Arborix/Examples.
    ExamplesEnvironment environment(bool with_config = true) const {
        ExamplesEnvironment environment;
        environment.delivered_folder = [d = delivered] { return std::expected<fs::path, std::string>(d); };
        if (with_config)
            environment.config_folder = [c = folder / "config"] { return std::optional<fs::path>(c); };
        environment.documents_folder = [d = folder / "Documents"] { return std::optional<fs::path>(d); };
        return environment;
    }

    // Registers a manager (built now, so it reads the settings as they are).
    ExamplesManager& start() {
        manager = std::make_shared<ExamplesManager>(environment());
        // As after a restart: a registry holds one state per type for good.
        states = command::StateRegistry();
        states.add<ExamplesManager>("examples", manager);
        // Registered under the interface type, not the fake's own type, since the type is what a
        // state is looked up by.
        states.add<DocumentWindows>("docManager", documents);
        states.add<ExamplesWatchManager>("watches", watches);
        return *manager;
    }

    // Runs one command as the frontend would and gives back its JSON text or its error. The
    // context is built anew for each call, so a test can speak for another window by passing its
    // label, as the watch test does with "document-a".
    command::CommandResult invoke(std::string_view name, command::Json arguments = command::Json::object(),
                                  std::string window = "main") {
        command::CommandContext context{std::move(window), states, platform};
        return table.invoke(name, context, std::move(arguments));
    }

    // Must stay the first member: the two paths below are initialised from it in declaration
    // order. Being first, it is also destroyed last, after the manager and the watches that work
    // inside it.
    TempFolder folder;
    fs::path delivered = folder / "arborix-examples";
    // Where the manager puts examples while no other folder is set. Nothing creates it in advance,
    // so tests that need it on disk make it themselves or install something.
    fs::path examples = folder / "Documents/Arborix/Examples";
    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;
    // Null until start() runs. It is shared with the registry, so tests can look at the very
    // object that the commands change.
    std::shared_ptr<ExamplesManager> manager;
    // Unlike the manager, the windows and the watches are made once per test and survive a second
    // start().
    std::shared_ptr<FakeDocumentWindows> documents = std::make_shared<FakeDocumentWindows>();
    std::shared_ptr<ExamplesWatchManager> watches = std::make_shared<ExamplesWatchManager>();
};

// Brings the examples into different conditions on disk and compares the complete answer, so the
// order of keys and the explicit nulls are checked too.
TEST_F(ExamplesCommands, CatalogueWithStatuses) {
    ExamplesManager& m = start();
    ASSERT_EQ(install_example(m, "leaf", false), R"({"outcome":"installed","example_id":"leaf"})");
    ASSERT_EQ(install_example(m, "seed", false), R"({"outcome":"installed","example_id":"seed"})");
    // Spoils the record of an installed example. The answer still says "upToDate" for it, but
    // "installedRevision" becomes null because no revision can be read.
    write_file(examples / "seed" / kSidecarFileName, "not a record");
    // A plain file stands where the example's folder would go. This gives "blocked", and the path
    // is reported although nothing is installed there.
    write_file(examples / "stem", "a file in the way");
    // Only "leaf" is shown in a window, so the other three entries keep a null "openInWindow".
    documents->windows[examples / "leaf/leaf.arbx"] = "document-1";

    // {F} stands for the examples folder, whose place changes with each run. Categories come back
    // as ids in manifest order: stem's ["soil", "PLANTS"] turns into ["plants","soil"], and root
    // gets "plants" through its subcategory, whose text "Leaves" is kept as written.
    const std::string expected = replaced(
        R"({"schemaVersion":1,"folder":{"path":"{F}","isDefault":true,"exists":true,"writable":true},)"
        R"("settingsError":null,"categories":[)"
        R"({"id":"plants","name":"Plants","icon":"icons/plants.png","description":"Green things","subcategories":[{"id":"leaves","name":"Leaves"}]},)"
        R"({"id":"soil","name":"Soil","icon":"icons/soil.svg","subcategories":[]}],"examples":[)"
        R"({"id":"leaf","name":"Leaf","description":"A leaf.","revision":2,"categoryIds":["plants"],"subcategoryIds":[],)"
        R"("thumbnail":"thumbs/leaf.png","documentation":"models#leaf","status":"upToDate","installedRevision":2,)"
        R"("installedPath":"{F}/leaf","openInWindow":"document-1"},)"
        R"({"id":"root","name":"Root","description":"A root.","revision":1,"categoryIds":["plants"],"subcategoryIds":["Leaves"],)"
        R"("thumbnail":null,"documentation":null,"status":"notInstalled","installedRevision":null,"installedPath":null,"openInWindow":null},)"
        R"({"id":"stem","name":"Stem","description":"A stem.","revision":1,"categoryIds":["plants","soil"],"subcategoryIds":[],)"
        R"("thumbnail":null,"documentation":null,"status":"blocked","installedRevision":null,"installedPath":"{F}/stem","openInWindow":null},)"
        R"({"id":"seed","name":"Seed","description":"A seed.","revision":4,"categoryIds":[],"subcategoryIds":[],)"
        R"("thumbnail":null,"documentation":null,"status":"upToDate","installedRevision":null,"installedPath":"{F}/seed","openInWindow":null}],)"
        R"("warnings":["example 'seed' has undeclared file 'extra.txt' in its source directory"]})",
        "{F}", examples.string());
    EXPECT_EQ(invoke("get_examples_catalogue"), expected);
    // After the window closes the example is open nowhere; the catalogue changes nothing on disk.
    documents->windows.clear();
    // Taken after the first call and just before the second, so a difference can only come from
    // reading the catalogue again.
    const auto before = file_tree(folder.path());
    EXPECT_EQ(invoke("get_examples_catalogue"),
              replaced(expected, R"("openInWindow":"document-1")", R"("openInWindow":null)"));
    EXPECT_EQ(file_tree(folder.path()), before);
}

// With unreadable settings there is no folder in force, yet the catalogue must still be listed so
// that the page can show the examples and the error.
TEST_F(ExamplesCommands, CatalogueWithoutAFolder) {
    // Has to be written before start(), because the manager reads the settings when it is built.
    // The closing brace that breaks the JSON is the 15th character, which gives the "column 15"
    // expected below.
    write_file(folder / "config/settings.json", "{\"examples\": [}");
    start();
    const std::string settings = (folder / "config/settings.json").string();
    // With no folder to look in, every example counts as not installed and has a null path.
    const std::string entries =
        R"({"id":"leaf","name":"Leaf","description":"A leaf.","revision":2,"categoryIds":["plants"],"subcategoryIds":[],"thumbnail":"thumbs/leaf.png","documentation":"models#leaf","status":"notInstalled","installedRevision":null,"installedPath":null,"openInWindow":null},)"
        R"({"id":"root","name":"Root","description":"A root.","revision":1,"categoryIds":["plants"],"subcategoryIds":["Leaves"],"thumbnail":null,"documentation":null,"status":"notInstalled","installedRevision":null,"installedPath":null,"openInWindow":null},)"
        R"({"id":"stem","name":"Stem","description":"A stem.","revision":1,"categoryIds":["plants","soil"],"subcategoryIds":[],"thumbnail":null,"documentation":null,"status":"notInstalled","installedRevision":null,"installedPath":null,"openInWindow":null},)"
        R"({"id":"seed","name":"Seed","description":"A seed.","revision":4,"categoryIds":[],"subcategoryIds":[],"thumbnail":null,"documentation":null,"status":"notInstalled","installedRevision":null,"installedPath":null,"openInWindow":null})";
    auto answer = invoke("get_examples_catalogue");
    ASSERT_TRUE(answer) << answer.error();
    // Only the start is compared here; the entries are checked separately below. The settings path
    // is put in as it is, which matches the JSON text as long as the path needs no escaping.
    EXPECT_TRUE(answer->starts_with(R"({"schemaVersion":1,"folder":null,"settingsError":"Cannot parse )" +
                                    settings + ": expected value at line 1 column 15\",\"categories\":["))
        << *answer;
    EXPECT_NE(answer->find(R"("examples":[)" + entries + "]"), std::string::npos) << *answer;
    // Installing needs a folder too.
    EXPECT_EQ(invoke("install_example", {{"exampleId", "leaf"}, {"overwriteModified", false}}).error(),
              "No examples folder is available. Choose one to install examples into.");
}

// Covers three failures at different stages: loading the bundle, finding a state, and reading the
// arguments.
TEST_F(ExamplesCommands, CatalogueFailuresAndStates) {
    // Removing the bundle does not stop start() from working. The error appears when a command
    // first asks for the catalogue.
    fs::remove_all(delivered);
    start();
    EXPECT_EQ(invoke("get_examples_catalogue").error(),
              "The bundled examples could not be found. This usually means the installation is incomplete (" +
                  delivered.string() + " is not a directory).");
    // Uses the same command table with a registry that holds nothing, so the error has to name the
    // missing state instead of crashing.
    command::StateRegistry empty;
    command::CommandContext context{"main", empty, platform};
    EXPECT_EQ(
        table.invoke("get_examples_catalogue", context, command::Json::object()).error(),
        "state `examples` is not registered for command `get_examples_catalogue`: register it in the state "
        "registry before invoking this command");
    // The bundle is still missing at this point, but the argument error is the one reported:
    // arguments are checked before the catalogue is loaded.
    EXPECT_EQ(
        invoke("install_example", {{"exampleId", "leaf"}}).error(),
        "invalid args `overwriteModified` for command `install_example`: command install_example missing "
        "required key overwriteModified");
}

TEST_F(ExamplesCommands, RevealTheFolder) {
    start();
    // The examples folder does not exist yet: the folder it would be created in.
    fs::create_directories(examples.parent_path());
    // A null id means the same as leaving the key out, as the last successful call below shows.
    EXPECT_EQ(invoke("reveal_examples_folder", {{"exampleId", nullptr}}), "null");
    fs::create_directories(examples / "leaf");
    EXPECT_EQ(invoke("reveal_examples_folder", {{"exampleId", "leaf"}}), "null");
    // "root" is a well-formed id without a folder of its own, so the command falls back to the
    // examples folder and does not fail.
    EXPECT_EQ(invoke("reveal_examples_folder", {{"exampleId", "root"}}),
              "null");  // not installed: the folder
    EXPECT_EQ(invoke("reveal_examples_folder", command::Json::object()), "null");
    // One entry for each of the four calls above, in order. The first is the parent folder,
    // because Examples itself did not exist yet.
    EXPECT_EQ(platform.opened_folders(),
              (std::vector<std::string>{(folder / "Documents/Arborix").string(), (examples / "leaf").string(),
                                        examples.string(), examples.string()}));
    // An id that is no example id opens nothing.
    for (const char* id : {"../x", "/etc", "..", "Leaf"}) {
        // "Leaf" would be harmless as a path but breaks the id rule, which wants a lowercase
        // letter or digit first. The id is judged before anything is opened.
        auto refused = invoke("reveal_examples_folder", {{"exampleId", id}});
        ASSERT_FALSE(refused) << id;
        EXPECT_TRUE(
            refused.error().starts_with(std::string("Refusing to access unsafe example path '") + id + "': "))
            << refused.error();
    }
    // Still the four folders from before, so none of the refused ids reached the file manager.
    EXPECT_EQ(platform.opened_folders().size(), 4u);
    platform.file_manager_failure = "no file manager";
    EXPECT_EQ(invoke("reveal_examples_folder", command::Json::object()).error(),
              "Failed to reveal folder: no file manager");
    // Neither the folder nor its parent exists.
    ASSERT_TRUE(manager->save_app_settings(folder / "gone/deeper/Examples"));
    // Cleared so that the next error can only come from the search for a folder. Only the direct
    // parent, gone/deeper, may stand in for a missing examples folder; the temporary folder
    // further up exists but is not opened.
    platform.file_manager_failure.reset();
    EXPECT_EQ(invoke("reveal_examples_folder", command::Json::object()).error(),
              "No examples folder is available. Choose one to install examples into.");
}

// Follows the folder setting through one session. The steps build on each other: dialogs are
// counted from the start, and each change replaces the folder set before.
TEST_F(ExamplesCommands, ChooseSetAndResetTheFolder) {
    start();
    // Cancelled: null, and the settings file is not written.
    EXPECT_EQ(invoke("choose_examples_folder"), "null");
    EXPECT_FALSE(fs::exists(folder / "config/settings.json"));
    ASSERT_EQ(platform.folder_dialogs().size(), 1u);
    EXPECT_EQ(platform.folder_dialogs()[0].title, "Choose the folder to install examples into");
    // Documents/Arborix/Examples, Documents/Arborix and Documents are all missing, so the walk
    // upwards ends at the temporary folder.
    EXPECT_EQ(platform.folder_dialogs()[0].starting_folder,
              folder.path().string());  // nearest existing ancestor

    const fs::path chosen = folder / "mine";
    // The answer stays set, so both of the following dialogs return this folder.
    platform.folder_answer = chosen.string();
    // Choosing a folder saves it without creating it. "writable" is true although "exists" is
    // false, so a folder that could still be made counts as writable.
    EXPECT_EQ(invoke("choose_examples_folder"),
              R"({"path":")" + chosen.string() + R"(","isDefault":false,"exists":false,"writable":true})");
    EXPECT_EQ(manager->current_examples_folder(), chosen);
    fs::create_directories(chosen);
    EXPECT_EQ(invoke("choose_examples_folder"),
              R"({"path":")" + chosen.string() + R"(","isDefault":false,"exists":true,"writable":true})");
    // Index 2 is the third dialog, after the cancelled one and the first choice. The chosen folder
    // exists by now, so the dialog opens right there.
    EXPECT_EQ(platform.folder_dialogs()[2].starting_folder, chosen.string());

    // Refused folders report the path as it was given, followed by the reason.
    EXPECT_EQ(invoke("set_examples_folder", {{"folder", "rel/dir"}}).error(),
              "Cannot write to 'rel/dir': must be an absolute path");
    write_file(folder / "file", "");
    EXPECT_EQ(invoke("set_examples_folder", {{"folder", (folder / "file").string()}}).error(),
              "Cannot write to '" + (folder / "file").string() + "': not a directory");
    // As with the dialog, a missing folder is accepted and only remembered.
    EXPECT_EQ(invoke("set_examples_folder", {{"folder", (folder / "other").string()}}),
              R"({"path":")" + (folder / "other").string() +
                  R"(","isDefault":false,"exists":false,"writable":true})");

    // "exists" is false because no step of this test has created the default folder.
    EXPECT_EQ(invoke("reset_examples_folder"),
              R"({"path":")" + examples.string() + R"(","isDefault":true,"exists":false,"writable":true})");
    // Resetting keeps the settings file and leaves an empty "examples" object in it. The
    // comparison is exact, down to the two-space indent and the missing final newline.
    EXPECT_EQ(read_file(folder / "config/settings.json"),
              "{\n  \"schemaVersion\": 1,\n  \"examples\": {}\n}");
    EXPECT_TRUE(manager->uses_default_examples_folder());
}

// Watches belong to the window that asked for them, so the commands are sent as "document-a" and
// "main" must stay without one.
TEST_F(ExamplesCommands, WatchCommands) {
    start();
    fs::create_directories(examples);
    EXPECT_EQ(invoke("start_examples_folder_watch", command::Json::object(), "document-a"), "null");
    // Starting twice is not counted: the single stop below is enough to end the watch.
    EXPECT_EQ(invoke("start_examples_folder_watch", command::Json::object(), "document-a"), "null");
    EXPECT_TRUE(watches->watches("document-a"));
    EXPECT_FALSE(watches->watches("main"));
    EXPECT_EQ(invoke("stop_examples_folder_watch", command::Json::object(), "document-a"), "null");
    EXPECT_FALSE(watches->watches("document-a"));
    // Stopping when no watch is running succeeds quietly, so a window may stop without knowing its
    // state.
    EXPECT_EQ(invoke("stop_examples_folder_watch", command::Json::object(), "document-a"), "null");

    // No folder in force.
    write_file(folder / "config/settings.json", "[");
    // A second manager is built, which now reads the broken settings. The folder exists on disk,
    // but it is not in force.
    start();
    EXPECT_EQ(invoke("start_examples_folder_watch").error(),
              "No examples folder is available to watch. Choose one or restore the default.");
    // Resetting also gets out of unreadable settings. "exists" is true here because the folder was
    // created at the start of this test.
    EXPECT_EQ(invoke("reset_examples_folder"),
              R"({"path":")" + examples.string() + R"(","isDefault":true,"exists":true,"writable":true})");
}

}  // namespace
}  // namespace arborix::examples
