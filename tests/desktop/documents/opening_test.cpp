// Opening workspace files into document windows through the opening
// commands, on FakeShell: the window that shows the file is focused, an
// untouched window takes the file, any other caller gets a new window.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop/documents/open_workspace.hpp"
#include "service/workspace/workspace_paths.hpp"
#include "documents_fixture.hpp"

namespace arborix::documents {
namespace opening_test {

using testing::DocumentsTest;
using testing::write_bytes;

// One input path is relative and one absolute. Only the first may change when the workspace is
// opened from a folder.
constexpr std::string_view kWorkspace = R"({"modelling": {"modelCode": "a = 1"},
    "datainouts": {"inputs": [{"filePath": "light.csv"}, {"filePath": "/abs/rain.csv"}]}})";

// "document-" and a UUID of version 4 in lower-case hyphenated form.
bool is_document_window_label(std::string_view label) {
    constexpr std::string_view prefix = "document-";
    // A hyphenated UUID has 32 hex digits and 4 hyphens, 36 characters in all. Checking the length
    // first also keeps the fixed indexes 14 and 19 below in range.
    if (!label.starts_with(prefix) || label.size() != prefix.size() + 36) return false;
    const std::string_view id = label.substr(prefix.size());
    for (std::size_t i = 0; i < id.size(); ++i) {
        // The hyphens separate groups of 8, 4, 4, 4 and 12 digits, which puts them at indexes 8,
        // 13, 18 and 23.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        // Rejects both a missing hyphen at one of these places and a hyphen anywhere else.
        if (hyphen != (c == '-')) return false;
        if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Index 14 opens the third group and holds the version, 4. Index 19 opens the fourth group and
    // holds the variant, whose top bits 10 allow only 8, 9, a or b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

class OpeningTest : public DocumentsTest {
  protected:
    // A workspace file in the test's folder.
    std::string workspace(std::string_view name, std::string_view text = kWorkspace) {
        const std::string file = path(name);
        // Missing parent folders are created on the way, so a name such as "real/leaf.arbx" works
        // too.
        write_bytes(file, text);
        return file;
    }
    // The answer tells the outcomes apart: the document's JSON if the calling window took the
    // file, and null if another window was focused or a new one was made.
    Json load(std::string_view label, const std::string& file) {
        return answer(label, "load_workspace_file", {{"filePath", file}, {"showDialog", false}});
    }
    // A window with a document whose file is `file`.
    void show_in_window(const std::string& label, const std::string& file) {
        // Both halves are needed: the shell must know the window for it to be focused, and the
        // manager must hold its document for the file to be found. The recent files are not
        // touched. A failing assertion here leaves only this helper, not the calling test.
        shell::WindowOptions options;
        options.label = label;
        ASSERT_TRUE(shell_.create_window(options));
        ASSERT_TRUE(manager_->update_document(label, Document::for_file(file, Json::object())));
    }
    void mark_modified(std::string_view label) {
        EXPECT_EQ(answer(label, "set_document_modified", {{"modified", true}}), Json());
    }
    // The tests rely on creation order: "main" comes first, and the newest window is at the last
    // index.
    std::vector<std::string> windows() { return shell_.window_labels(); }
};

TEST_F(OpeningTest, TheWindowThatShowsTheFileIsFocusedAndNothingElseChanges) {
    const std::string file = workspace("leaf.arbx");
    show_in_window("document-shows", file);
    shell_.user_focus("main");
    const Document untouched = document_of("main");

    // Also under another written form of the same path.
    for (const std::string& form : {file, path("./leaf.arbx"), folder_.string() + "//leaf.arbx"}) {
        // Each round starts from "main" again, because the previous one left the focus on the
        // window that shows the file.
        shell_.user_focus("main");
        EXPECT_EQ(load("main", form), Json()) << form;
        EXPECT_EQ(shell_.focused_window(), "document-shows");
    }
    EXPECT_EQ(document_of("main"), untouched);
    // Focusing a window that already shows the file does not count as opening it, so the recent
    // files stay empty.
    EXPECT_EQ(manager_->get_recent_files().value(), std::vector<std::string>{});
    EXPECT_EQ(windows(), (std::vector<std::string>{"main", "document-shows"}));
}

TEST_F(OpeningTest, AWindowShowingTheFileThroughALinkIsFoundByCanonicalPath) {
    const std::string real = workspace("real/leaf.arbx");
    // The two paths have different texts and meet only once the link is resolved, which requires
    // the file to exist.
    std::filesystem::create_directory_symlink(folder_ / "real", folder_ / "link");
    show_in_window("document-shows", real);
    shell_.user_focus("main");
    EXPECT_EQ(load("main", path("link/leaf.arbx")), Json());
    EXPECT_EQ(shell_.focused_window(), "document-shows");

    // Once the file is gone the texts no longer meet, and the read fails.
    std::filesystem::remove(real);
    // The opening function is called directly here, with default options. Although
    // "document-shows" still has a document for the removed file, the linked path no longer
    // matches it, so the code goes on to read the file.
    const auto outcome = open_workspace_in_window(platform_, "main", *manager_, path("link/leaf.arbx"), {});
    EXPECT_EQ(outcome.error(), "Failed to read file: No such file or directory");
}

TEST_F(OpeningTest, AnUntouchedWindowTakesTheWorkspace) {
    const std::string file = workspace("leaf.arbx");
    std::vector<std::pair<std::string, std::string>> restored;
    // The callback keeps a reference to restored, a local of this test, so it must not be called
    // after the test body ends. It stores the label and path as strings of its own, since the
    // views may not outlive the call.
    platform_.set_geometry_restorer([&](std::string_view label, std::string_view workspace) {
        restored.emplace_back(label, workspace);
    });

    const Json loaded = load("main", file);
    EXPECT_EQ(loaded["title"], "leaf");
    EXPECT_EQ(loaded["file_path"], file);
    EXPECT_EQ(loaded["is_modified"], false);
    // Data paths come back absolute against the workspace's folder.
    EXPECT_EQ(loaded["content"]["datainouts"]["inputs"],
              Json::parse(R"([{"filePath": ")" + path("light.csv") + R"("}, {"filePath": "/abs/rain.csv"}])"));
    // The manager holds the content with the absolute paths as well, so the page and the stored
    // document agree.
    EXPECT_EQ(document_of("main").content, loaded["content"]);
    EXPECT_EQ(shell_.title("main").value(), "Arborix - leaf (" + file + ")");
    EXPECT_EQ(manager_->get_recent_files().value(), std::vector<std::string>{file});
    // The geometry is restored once, for the reused window and under the path of the workspace.
    EXPECT_EQ(restored, (std::vector<std::pair<std::string, std::string>>{{"main", file}}));
    EXPECT_EQ(windows(), std::vector<std::string>{"main"});

    // A window without any document (the page never asked for one) is reused too.
    shell::WindowOptions bare;
    // This window exists only in the shell. The manager has no document for it, which counts as
    // untouched just like an empty untitled document.
    bare.label = "document-bare";
    ASSERT_TRUE(shell_.create_window(bare));
    const std::string other = workspace("other.arbx", "{}");
    EXPECT_EQ(load("document-bare", other)["file_path"], other);
    EXPECT_EQ(document_of("document-bare").title, "other");
}

TEST_F(OpeningTest, AWindowWithEditsOrAFileGetsANewWindow) {
    const std::string file = workspace("leaf.arbx");
    std::vector<std::pair<std::string, std::string>> restored;
    platform_.set_geometry_restorer([&](std::string_view label, std::string_view workspace) {
        restored.emplace_back(label, workspace);
    });
    // The modified mark alone makes the window ineligible for reuse; its document is still
    // untitled and has no file.
    mark_modified("main");
    const Document edited = document_of("main");

    // The caller gets null, because the document went to another window and its own page has
    // nothing new to show.
    EXPECT_EQ(load("main", file), Json());
    ASSERT_EQ(windows().size(), 2u);
    const std::string label = windows()[1];
    EXPECT_TRUE(is_document_window_label(label)) << label;
    const auto window = shell_.window(label).value();
    EXPECT_EQ(window.options.page, "index.html");
    EXPECT_EQ(window.title, "Arborix - leaf (" + file + ")");
    // Opening by path makes a window 900 wide, while the dialog further down makes one 1100 wide;
    // the height is 600 in both.
    EXPECT_EQ(window.options.inner_size, (shell::LogicalSize{900, 600}));
    EXPECT_EQ(window.options.min_inner_size, (shell::LogicalSize{800, 600}));
    EXPECT_EQ(document_of(label).file_path, file);
    EXPECT_EQ(document_of("main"), edited);
    EXPECT_EQ(manager_->get_recent_files().value(), std::vector<std::string>{file});
    // For a new window the restorer is given the new label, not that of the calling window.
    EXPECT_EQ(restored, (std::vector<std::pair<std::string, std::string>>{{label, file}}));

    // The dialog answers the new window's document, in a larger window.
    const std::string other = workspace("other.arbx", "{}");
    // The answer has to be queued before the command runs, because the fake shell takes the place
    // of the user in the dialog.
    shell_.queue_dialog_answer(shell::DialogAnswer::chosen(other));
    EXPECT_EQ(answer("main", "open_document_dialog")["file_path"], other);
    ASSERT_EQ(windows().size(), 3u);
    EXPECT_EQ(shell_.window(windows()[2])->options.inner_size, (shell::LogicalSize{1100, 600}));
    const auto dialogs = shell_.dialogs();
    // Stops the test unless exactly one dialog was recorded, so that reading its first entry below
    // is valid.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, shell::FakeShell::DialogCall::Kind::Open);
    EXPECT_EQ(dialogs[0].file.title, "Open Arborix Workspace");
    EXPECT_EQ(dialogs[0].file.filter, (command::FileFilter{"Arborix Workspace", {"arbx"}}));
    EXPECT_EQ(dialogs[0].file.starting_folder, std::nullopt);
    EXPECT_EQ(dialogs[0].file.proposed_name, std::nullopt);
    // The window that now shows a file is no longer reused either.
    EXPECT_EQ(answer(windows()[2], "open_recent_file", {{"filePath", file}}), Json());
    // The window made for the first file still shows it, so the request focuses that window and
    // opens nothing.
    EXPECT_EQ(shell_.focused_window(), label);
}

TEST_F(OpeningTest, OnlyAnUntouchedUntitledDocumentIsReused) {
    // The default options allow the calling window to be reused; the last two rows of the table
    // switch that off and expect a new window even for an untouched document.
    const OpenWindowOptions reuse;
    OpenWindowOptions never = reuse;
    never.reuse_calling_window = false;
    // The title is "Untitled" here, but there is a file path, and that alone rules out reuse.
    Document saved = Document::for_file("/w/Untitled", Json::object());
    saved.title = "Untitled";
    Document renamed = Document::untitled();
    // One trailing space is enough to make the title differ, so titles are compared exactly and
    // without trimming.
    renamed.title = "Untitled ";
    Document modified = Document::untitled();
    modified.set_modified(true);
    const std::tuple<OpenWindowOptions, std::optional<Document>, bool> cases[] = {
        {reuse, std::nullopt, true},
        {reuse, Document::untitled(), true},
        {reuse, saved, false},
        {reuse, renamed, false},
        {reuse, modified, false},
        {never, std::nullopt, false},
        {never, Document::untitled(), false},
    };
    int row = 0;
    for (const auto& [options, document, reused] : cases)
        EXPECT_EQ(can_reuse_window_for_document(options, document), reused) << "row " << row++;
}

TEST_F(OpeningTest, AnyJsonValueOpensButFaultyTextsAnswerWhy) {
    // The content is an array without "datainouts", so the filePath inside it is left as the
    // relative "x.csv". The untouched main window takes this first file.
    EXPECT_EQ(load("main", workspace("list.arbx", "[1, {\"filePath\": \"x.csv\"}]"))["content"],
              Json::parse(R"([1, {"filePath": "x.csv"}])"));

    mark_modified("main");
    const std::pair<std::string, std::string> faults[] = {
        {"{\"name\": \"bl\xe4tter\"}", "Failed to read file: stream did not contain valid UTF-8"},
        {"{\"a\": }", "Failed to parse file: expected value at line 1 column 7"},
        {"{\n  \"a\": 1\n  \"b\": 2\n}", "Failed to parse file: expected `,` or `}` at line 3 column 3"},
        {"", "Failed to parse file: EOF while parsing a value at line 1 column 0"},
    };
    int n = 0;
    for (const auto& [text, error] : faults) {
        const auto result = invoke("main", "load_workspace_file",
                                   {{"filePath", workspace("fault" + std::to_string(n++) + ".arbx", text)},
                                    {"showDialog", false}});
        EXPECT_EQ(result.error(), error) << text;
    }
    // An empty name yields the test folder itself, which exists but is no regular file.
    EXPECT_EQ(invoke("main", "load_workspace_file", {{"filePath", path("")}, {"showDialog", false}}).error(),
              "Failed to read file: not a regular file");
    // Since main already shows a file and is marked modified, an opening that got through would
    // have needed a new window. None was made, so the faults were found before that step.
    EXPECT_EQ(windows(), std::vector<std::string>{"main"});
}

TEST_F(OpeningTest, FailingWindowRequestsAnswerTheShellsText) {
    const std::string file = workspace("leaf.arbx");
    show_in_window("document-shows", file);
    // The file is already shown elsewhere, so the command takes the focusing path and meets this
    // failure there.
    shell_.fail("focus", "refused");
    EXPECT_EQ(invoke("main", "open_recent_file", {{"filePath", file}}).error(), "Failed to focus window: refused");

    const std::string other = workspace("other.arbx", "{}");
    // The main window is still untouched and is reused, which makes setting its title the step
    // that fails.
    shell_.fail("set_title", "gone");
    EXPECT_EQ(invoke("main", "open_recent_file", {{"filePath", other}}).error(), "Failed to set window title: gone");
    // What came before the title stays done.
    EXPECT_EQ(document_of("main").file_path, other);
    EXPECT_EQ(manager_->get_recent_files().value(), std::vector<std::string>{other});

    // By now main shows other.arbx, so a third file needs a new window, and the request reaches
    // create_window.
    const std::string third = workspace("third.arbx", "{}");
    shell_.fail("create_window", "no display");
    EXPECT_EQ(invoke("main", "open_recent_file", {{"filePath", third}}).error(),
              "Failed to create window: no display");
    // A new window is created before the file is recorded as recent, so a failed creation leaves
    // the list as it was. In a reused window the file is recorded before the title is set.
    EXPECT_EQ(manager_->get_recent_files().value(), std::vector<std::string>{other});
}

TEST(DocumentWindowLabel, IsDocumentAndARandomVersionFourUuid) {
    // The checker is tried first on a valid label and then on three faulty ones: version 1,
    // upper-case digits and no hyphens. Only then does its verdict on generated labels mean
    // something.
    EXPECT_TRUE(is_document_window_label("document-0f8e6c1a-3b2d-4c5e-9a7f-1b2c3d4e5f60"));
    EXPECT_FALSE(is_document_window_label("document-0f8e6c1a-3b2d-1c5e-9a7f-1b2c3d4e5f60"));
    EXPECT_FALSE(is_document_window_label("document-0F8E6C1A-3B2D-4C5E-9A7F-1B2C3D4E5F60"));
    EXPECT_FALSE(is_document_window_label("document-0f8e6c1a3b2d4c5e9a7f1b2c3d4e5f60"));
    const std::string first = new_document_window_label();
    EXPECT_TRUE(is_document_window_label(first)) << first;
    // Two calls in a row must differ, because the label identifies a window in both the shell and
    // the manager.
    EXPECT_NE(new_document_window_label(), first);
}

TEST_F(OpeningTest, ANewEmptyDocumentWindow) {
    const std::string label = create_document_window(platform_, *manager_).value();
    EXPECT_TRUE(is_document_window_label(label)) << label;
    const auto window = shell_.window(label).value();
    EXPECT_EQ(window.title, "Arborix - Untitled");
    EXPECT_EQ(window.options.inner_size, (shell::LogicalSize{900, 600}));
    EXPECT_EQ(window.options.min_inner_size, (shell::LogicalSize{800, 600}));
    EXPECT_EQ(document_of(label).title, "Untitled");
    // An existing empty window is not handed out again: each call makes a window with a label of
    // its own.
    EXPECT_NE(create_document_window(platform_, *manager_).value(), label);

    shell_.fail("create_window", "no display");
    EXPECT_EQ(create_document_window(platform_, *manager_).error(), "Failed to create window: no display");
}

TEST_F(OpeningTest, OpeningConcurrencyTwoOpeningsOfOneFileMakeOneWindow) {
    // Both callers are marked modified, so neither may be reused. Whichever thread comes first has
    // to create a window, and the other has to find it.
    for (const std::string caller : {"document-a", "document-b"}) {
        shell::WindowOptions options;
        options.label = caller;
        ASSERT_TRUE(shell_.create_window(options));
        ASSERT_TRUE(manager_->create_document(caller));
        mark_modified(caller);
    }
    // Every round uses a new file. A file from an earlier round would already have a window, and
    // both openings would then merely focus it.
    for (int round = 0; round < 20; ++round) {
        const std::string file = workspace("leaf" + std::to_string(round) + ".arbx", "{}");
        std::vector<std::thread> openings;
        // The vector has its full size before the threads start, so each thread writes its own
        // element and nothing is reallocated under them.
        std::vector<std::expected<OpenWorkspaceOutcome, std::string>> outcomes(2);
        for (int i = 0; i < 2; ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            // The rest is captured by reference, which holds because the threads are joined before
            // the round's locals go away.
            openings.emplace_back([&, i] {
                // One caller names the file through another written form.
                const std::string form = i == 0 ? file : path("./leaf" + std::to_string(round) + ".arbx");
                outcomes[i] = open_workspace_in_window(platform_, i == 0 ? "document-a" : "document-b", *manager_,
                                                       form, {});
            });
        }
        // The outcomes and documents may be read only after both threads have finished.
        for (std::thread& opening : openings) opening.join();
        int showing = 0;
        // Documents are counted through the manager, with paths_equal, so one stored under the
        // "./" form is counted as well.
        const std::vector<std::string> labels = manager_->window_labels().value();
        for (const std::string& label : labels)
            if (document_of(label).file_path && ::arborix::workspace::paths_equal(*document_of(label).file_path, file)) ++showing;
        EXPECT_EQ(showing, 1) << "round " << round;
        EXPECT_TRUE(outcomes[0] && outcomes[1]);
        // Exactly one of the two may report AlreadyOpen. Which one is left open, since the order
        // of the threads is not fixed.
        EXPECT_TRUE(std::holds_alternative<AlreadyOpen>(*outcomes[0]) != std::holds_alternative<AlreadyOpen>(*outcomes[1]));
    }
}

}  // namespace
}  // namespace arborix::documents
