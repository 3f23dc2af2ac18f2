// Opening delivered examples through open_example on FakeShell, with a
// fixture catalogue of one example installed into a temporary examples
// folder: installing and opening, the window that already shows it, the
// confirmation before overwriting the user's edits, and the exact answers.
#include "desktop/documents/example_opening.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/examples/examples_commands.hpp"
#include "documents_fixture.hpp"

namespace arborix::documents {
namespace example_opening_test {

namespace fs = std::filesystem;
using testing::DocumentsTest;
using testing::read_bytes;
using testing::write_bytes;

// The data path is relative, so a test can see it become absolute on opening. Installed copies are
// compared with this text byte for byte, including its line break.
constexpr std::string_view kLeafWorkspace = R"json({"modelling": {"modelCode": "indepvar(t, d)"},
    "datainouts": {"inputs": [{"filePath": "data/light.csv"}]}})json";

// Adds a delivered examples folder and an ExamplesManager to the document fixture, so open_example
// runs through the same command table, shell and DocumentManager as the other document commands.
class ExampleOpeningTest : public DocumentsTest {
  protected:
    // The base set-up has to come first, because it creates folder_, and delivered_ lies inside
    // it. The delivered files are on disk before start_examples builds the manager that uses them.
    void SetUp() override {
        DocumentsTest::SetUp();
        delivered_ = folder_ / "delivered";
        // Delivered files are found by joining sourceDir with each entry of files: "leaf" and
        // "data/light.csv" give delivered/leaf/data/light.csv, which is written below.
        write_bytes(delivered_ / "examples.json", R"({"schemaVersion": 1,
            "categories": [{"id": "plants", "name": "Plants", "icon": "plants.svg"}],
            "examples": [{"id": "leaf", "name": "Leaf light", "description": "A leaf.", "revision": 1,
                "categoryIds": ["plants"], "sourceDir": "leaf", "workspaceFile": "leaf.arbx",
                "files": ["leaf.arbx", "data/light.csv"]}]})");
        write_bytes(delivered_ / "leaf/leaf.arbx", kLeafWorkspace);
        write_bytes(delivered_ / "leaf/data/light.csv", "t,I\n0,100\n");
        start_examples();
    }

    // A manager that reads the settings as they are now; without places it
    // has no examples folder at all.
    void start_examples(bool with_places = true) {
        examples::ExamplesEnvironment environment;
        // Each callback holds its own copy of its path, so it does not depend on later changes to
        // the fixture's members.
        environment.delivered_folder = [d = delivered_] { return std::expected<fs::path, std::string>(d); };
        const bool places = with_places;
        environment.config_folder = [places, c = folder_ / "config"] {
            return places ? std::optional<fs::path>(c) : std::nullopt;
        };
        environment.documents_folder = [places, d = folder_ / "Documents"] {
            return places ? std::optional<fs::path>(d) : std::nullopt;
        };
        // There is no home folder in either mode. With with_places false all three user folders
        // are therefore missing, and no fallback can supply a place to install into.
        environment.home_folder = [] { return std::optional<fs::path>(); };
        examples_ = std::make_shared<examples::ExamplesManager>(std::move(environment));
        // As after a restart: a registry holds one state per type for good.
        states_ = command::StateRegistry();
        // The fresh registry is empty, so the document manager is registered again. It is the same
        // object as before, which means open documents outlive this restart of the examples side.
        states_.add<DocumentManager>(std::string(kDocumentManagerKey), manager_);
        // Any other state a test added to the registry is gone after start_examples and must be
        // added again.
        states_.add<examples::ExamplesManager>(std::string(examples::kExamplesKey), examples_);
    }

    fs::path installed() const { return folder_ / "Documents" / "Arborix" / "Examples" / "leaf"; }
    std::string workspace() const { return (installed() / "leaf.arbx").string(); }

    // The answer's text, exactly as the page receives it.
    std::string open(std::string_view label, bool overwrite) {
        // The answer stays unparsed text, so comparisons also fix the order of its members and the
        // absence of spaces.
        const auto result =
            invoke(label, "open_example", {{"exampleId", "leaf"}, {"overwriteModified", overwrite}});
        // A failed command is reported here and yields an empty text, which makes the caller's
        // comparison fail as well instead of reading a value that is not there.
        if (!result) {
            ADD_FAILURE() << result.error();
            return "";
        }
        return *result;
    }
    std::string opened_text(std::string_view target, bool installed, bool updated,
                            std::string_view restored = "[]") const {
        // The workspace path is inserted without JSON escaping, so the test folder's path must
        // contain no quote or backslash. The restored argument is JSON text itself, for example
        // ["leaf.arbx"], while removed and kept are expected to be empty throughout.
        return std::string(R"({"outcome":"opened","example_id":"leaf","workspace_path":")") + workspace() +
               R"(","target":")" + std::string(target) + R"(","installed":)" +
               (installed ? "true" : "false") + R"(,"updated":)" + (updated ? "true" : "false") +
               R"(,"restored":)" + std::string(restored) + R"(,"removed":[],"kept":[]})";
    }
    std::string already_open_text(const std::string& label, bool deferred) const {
        return std::string(
                   R"({"outcome":"alreadyOpen","example_id":"leaf","name":"Leaf light","workspace_path":")") +
               workspace() + R"(","window_label":")" + label + R"(","deferred":)" +
               (deferred ? "true" : "false") + "}";
    }
    // The window other than main that shows the example.
    std::string example_window() {
        // The first label other than "main" is returned, which is unambiguous only while a single
        // further window exists.
        for (const std::string& label : shell_.window_labels())
            if (label != "main") return label;
        ADD_FAILURE() << "no example window";
        return "";
    }

    fs::path delivered_;
    std::shared_ptr<examples::ExamplesManager> examples_;
};

TEST_F(ExampleOpeningTest, AFirstOpeningInstallsAndOpensANewWindowLeavingTheCallerAlone) {
    // Kept to show that the calling window's document is left as it was, its times included.
    const Document before = document_of("main");
    // The main window is untouched and untitled, which load_workspace_file would reuse, yet an
    // example is answered with "newWindow".
    EXPECT_EQ(open("main", false), opened_text("newWindow", true, false));
    EXPECT_EQ(read_bytes(installed() / "data/light.csv"), "t,I\n0,100\n");

    const std::string label = example_window();
    EXPECT_TRUE(label.starts_with("document-"));
    EXPECT_EQ(shell_.window_labels().size(), 2u);
    EXPECT_EQ(document_of("main"), before);
    const Document shown = document_of(label);
    EXPECT_EQ(shown.file_path, workspace());
    // The relative "data/light.csv" of the workspace is resolved against the installed folder, not
    // against the delivered one.
    EXPECT_EQ(shown.content["datainouts"]["inputs"][0]["filePath"],
              (installed() / "data/light.csv").string());
    EXPECT_EQ(shell_.title(label).value(), "Arborix - leaf (" + workspace() + ")");
    EXPECT_EQ(manager_->get_recent_files().value(), std::vector<std::string>{workspace()});
}

TEST_F(ExampleOpeningTest, AnOpenExampleIsFocusedAndSaysWhetherChangesWait) {
    ASSERT_EQ(open("main", false), opened_text("newWindow", true, false));
    const std::string label = example_window();
    // Focus is moved away first; otherwise the later focus check could pass without the command
    // having focused anything.
    shell_.user_focus("main");
    EXPECT_EQ(open("main", false), already_open_text(label, false));
    EXPECT_TRUE(shell_.is_focused(label).value());

    // A new revision is delivered: without overwrite nothing is asked; with
    // it the answer says the update waits for the window, and no file changes.
    write_bytes(delivered_ / "leaf/data/light.csv", "t,I\n0,200\n");
    // The manager is built again after the delivered file has changed. The catalogue itself is not
    // rewritten, so only the bytes of light.csv tell the two deliveries apart.
    start_examples();
    EXPECT_EQ(open("main", false), already_open_text(label, false));
    EXPECT_EQ(open("main", true), already_open_text(label, true));
    EXPECT_EQ(read_bytes(installed() / "data/light.csv"), "t,I\n0,100\n");
    EXPECT_EQ(shell_.window_labels().size(), 2u);
    EXPECT_EQ(manager_->get_recent_files().value(), std::vector<std::string>{workspace()});
}

TEST_F(ExampleOpeningTest, AnInstalledExampleOpensAsItIsEvenWithAnUpdateAvailable) {
    ASSERT_EQ(open("main", false), opened_text("newWindow", true, false));
    // Only the document is removed; the shell still lists the window. As long as a document has
    // the file, open_example would answer "alreadyOpen" instead of opening it.
    ASSERT_TRUE(manager_->remove_document(example_window()));
    EXPECT_EQ(open("main", false), opened_text("newWindow", false, false));

    write_bytes(delivered_ / "leaf/data/light.csv", "t,I\n0,200\n");
    start_examples();
    // Two example windows are listed by now, and the first has already lost its document above.
    // Removing it once more must succeed too for this loop to pass.
    for (const std::string& label : shell_.window_labels()) {
        if (label != "main") {
            ASSERT_TRUE(manager_->remove_document(label));
        }
    }
    // Both flags are false: the files were already installed, and without overwrite the changed
    // delivery is not applied, so light.csv still reads 100 and not 200.
    EXPECT_EQ(open("main", false), opened_text("newWindow", false, false));
    EXPECT_EQ(read_bytes(installed() / "data/light.csv"), "t,I\n0,100\n");
}

TEST_F(ExampleOpeningTest, UserEditsAreOverwrittenOnlyAfterConfirmation) {
    ASSERT_EQ(open("main", false), opened_text("newWindow", true, false));
    ASSERT_TRUE(manager_->remove_document(example_window()));
    write_bytes(installed() / "data/light.csv", "t,I\n0,999\n");
    // The user's data file differs and the workspace is gone: restoring the
    // workspace would also overwrite the edited file.
    fs::remove(installed() / "leaf.arbx");
    const std::size_t windows = shell_.window_labels().size();
    // Only the edited file is listed as modified. The missing workspace is not named, since
    // restoring it loses nothing of the user's.
    EXPECT_EQ(
        open("main", false),
        R"({"outcome":"needsConfirmation","example_id":"leaf","name":"Leaf light","modified":["data/light.csv"]})");
    // Asking for confirmation has no effects: no window is added and the missing workspace is not
    // restored until the second call agrees.
    EXPECT_EQ(shell_.window_labels().size(), windows);
    EXPECT_FALSE(fs::exists(installed() / "leaf.arbx"));

    // With consent the example counts as updated, not installed. Only the missing leaf.arbx
    // appears under restored; light.csv is overwritten as well but is not listed there.
    EXPECT_EQ(open("main", true), opened_text("newWindow", false, true, R"(["leaf.arbx"])"));
    EXPECT_EQ(read_bytes(installed() / "data/light.csv"), "t,I\n0,100\n");
    EXPECT_EQ(read_bytes(installed() / "leaf.arbx"), kLeafWorkspace);
}

TEST_F(ExampleOpeningTest, FailuresAnswerTheirTexts) {
    // Examples are looked up by their exact id, so "Leaf" does not match "leaf".
    EXPECT_EQ(invoke("main", "open_example", {{"exampleId", "Leaf"}, {"overwriteModified", false}}).error(),
              "There is no example called 'Leaf'.");
    EXPECT_EQ(
        invoke("main", "open_example", {{"exampleId", "leaf"}}).error(),
        "invalid args `overwriteModified` for command `open_example`: command open_example missing required key "
        "overwriteModified");

    start_examples(/*with_places=*/false);
    const auto no_folder =
        invoke("main", "open_example", {{"exampleId", "leaf"}, {"overwriteModified", false}});
    // Stops the test if the command succeeded, because error() is meaningful only on a failed
    // result; the unexpected answer is printed.
    ASSERT_FALSE(no_folder.has_value()) << *no_folder;
    EXPECT_EQ(no_folder.error(), "No examples folder is available. Choose one to install examples into.");

    // The folders have to be back before the window failure is tested, or the command would stop
    // earlier with the missing folder error.
    start_examples();
    shell_.fail("create_window", "no room");
    EXPECT_EQ(invoke("main", "open_example", {{"exampleId", "leaf"}, {"overwriteModified", false}}).error(),
              "Failed to create window: no room");
    // The installation stays in place.
    EXPECT_EQ(read_bytes(installed() / "leaf.arbx"), kLeafWorkspace);
}

// The examples catalogue's view of the documents: the window whose
// Document has the file, also when the file is named through a link.
TEST_F(ExampleOpeningTest, TheCatalogueFindsTheWindowShowingAFile) {
    ASSERT_EQ(open("main", false), opened_text("newWindow", true, false));
    const DocumentWindowFinder finder(shell_, *manager_);
    EXPECT_EQ(finder.find_window_showing_file(workspace()), example_window());
    // The link gives the same file a second path whose text differs, so comparing the written
    // paths alone would not find the window.
    fs::create_directory_symlink(installed(), folder_ / "linked");
    EXPECT_EQ(finder.find_window_showing_file(folder_ / "linked" / "leaf.arbx"), example_window());
    EXPECT_EQ(finder.find_window_showing_file(installed() / "other.arbx"), std::nullopt);
}

// The Examples page's catalogue, with the finder registered as the desktop
// registers it, names the window that shows an opened example.
TEST_F(ExampleOpeningTest, TheCatalogueNamesTheWindowOfAnOpenedExample) {
    examples::register_commands(table_);
    // The finder is added after the set-up's start_examples call, which replaces the whole
    // registry. Calling start_examples after this line would drop it.
    states_.add<examples::DocumentWindows>(std::string(examples::kDocumentWindowsKey),
                                           std::make_shared<DocumentWindowFinder>(shell_, *manager_));
    // Before the example is opened no document has its workspace, so the entry names no window and
    // holds null.
    EXPECT_TRUE(answer("main", "get_examples_catalogue")["examples"][0]["openInWindow"].is_null());
    ASSERT_EQ(open("main", false), opened_text("newWindow", true, false));
    const Json catalogue = answer("main", "get_examples_catalogue");
    EXPECT_EQ(catalogue["examples"][0]["openInWindow"], example_window());
    EXPECT_EQ(catalogue["examples"][0]["status"], "upToDate");
}

}  // namespace
}  // namespace arborix::documents
