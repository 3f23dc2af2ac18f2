// Saving a window's workspace through the save commands, on FakeShell: the
// written file, the Document kept in memory, the dialog, and what a failure
// leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "desktop/documents/saving.hpp"
#include "service/command/fake_platform.hpp"
#include "documents_fixture.hpp"

namespace arborix::documents {
namespace saving_test {

using testing::DocumentsTest;
using testing::read_bytes;
using testing::test_data;
using testing::write_bytes;

// The workspace a page sends: its members in the page's own order, data paths
// absolute under @DIR@ (replaced by the test's folder).
Json sent_workspace(const std::string& folder) {
    // The search resumes at the place just filled, not after it, so the loop ends only while the
    // folder's own path holds no "@DIR@". The 5 in the replacement is the length of that mark.
    std::string text = read_bytes(test_data("sent_leaf.json"));
    for (std::size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@", at))
        text.replace(at, 5, folder);
    return record::parse_json(text).value();
}

// The helpers drive the real save commands instead of writing files directly, so a test starts
// from a Document, a title and a recent list that an earlier save has left behind.
class SavingTest : public DocumentsTest {
  protected:
    // Queues the answer for a later dialog, so it must be called before the command that opens it.
    // With nothing queued the dialog counts as cancelled.
    void choose(const std::string& file) { shell_.queue_dialog_answer(shell::DialogAnswer::chosen(file)); }
    // Gives window `label` the file `file` by saving it there.
    void save_as(std::string_view label, const std::string& file, const Json& content) {
        // An assertion that fails in here leaves only this helper. The calling test runs on, with
        // the failure recorded.
        choose(file);
        ASSERT_EQ(answer(label, "save_document_as", {{"content", content}})["file_path"], file);
    }
};

TEST_F(SavingTest, SaveAsWritesTheIndentedFileWithKeysInOrderAndRelativeDataPaths) {
    const Json content = sent_workspace(folder_.string());
    const std::string file = path("leaf.arbx");
    // The answer has to be waiting before the command runs, because the dialog is asked for and
    // answered within that one call.
    choose(file);
    const Json saved = answer("main", "save_document_as", {{"content", content}});

    // The golden file was written by Python's json.dumps(value, sort_keys=True,
    // indent=2, ensure_ascii=False) from the workspace with relative paths:
    // calibration before datainouts before modelling, bare names beside the file.
    EXPECT_EQ(read_bytes(file), read_bytes(test_data("saved_leaf.arbx")));

    // The Document keeps the paths as the page sent them.
    EXPECT_EQ(saved["content"], content);
    // The title is the file name without its extension, so leaf.arbx gives "leaf".
    EXPECT_EQ(saved["title"], "leaf");
    EXPECT_EQ(saved["file_path"], file);
    EXPECT_EQ(saved["is_modified"], false);
    EXPECT_EQ(document_of("main").content, content);
    EXPECT_EQ(shell_.title("main").value(), "Arborix - leaf (" + file + ")");
    EXPECT_EQ(manager_->get_recent_files().value(), std::vector<std::string>{file});

    const auto dialogs = shell_.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, shell::FakeShell::DialogCall::Kind::Save);
    EXPECT_EQ(dialogs[0].file.title, "Save Arborix Workspace");
    EXPECT_EQ(dialogs[0].file.filter, (command::FileFilter{"Arborix Workspace", {"arbx"}}));
    EXPECT_EQ(dialogs[0].file.proposed_name, "Untitled.arbx");
    EXPECT_EQ(dialogs[0].file.starting_folder, std::nullopt);

    // Read back, the file gives the same workspace.
    ASSERT_TRUE(manager_->create_document("document-b"));
    // Null stands for "nothing to load here": the file is already shown by main, so document-b
    // does not get a second copy of it.
    EXPECT_EQ(answer("document-b", "open_recent_file", {{"filePath", file}}), Json());  // main shows it
    // Main has to let go of the file first. Otherwise the next open could be met by the window
    // that already shows it, and the bytes on disk would go unread. The comparison with the sent
    // content then shows that relative paths become absolute again on reading.
    ASSERT_TRUE(manager_->update_document("main", Document::untitled()));
    EXPECT_EQ(answer("main", "open_recent_file", {{"filePath", file}})["content"], content);
}

TEST_F(SavingTest, ACancelledDialogAnswersNullAndChangesNothing) {
    const Document before = document_of("main");
    const std::string title = shell_.title("main").value();
    // No answer is queued in this test, so both commands meet a cancelled dialog. Plain save gets
    // that far only because main's Document has no file yet.
    EXPECT_EQ(answer("main", "save_document", {{"content", {{"modelling", {}}}}}), Json());
    EXPECT_EQ(answer("main", "save_document_as", {{"content", {{"modelling", {}}}}}), Json());
    EXPECT_EQ(document_of("main"), before);
    EXPECT_EQ(shell_.title("main").value(), title);
    EXPECT_EQ(manager_->get_recent_files().value(), std::vector<std::string>{});
    EXPECT_EQ(shell_.dialogs().size(), 2u);  // the document without a file asked for one
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(SavingTest, SaveWritesToTheDocumentsOwnFileWithoutADialog) {
    // Two dots in the name show that only the last extension is cut off: trial.old.arbx gives the
    // title "trial.old".
    const std::string file = path("trial.old.arbx");
    save_as("main", file, {{"modelling", {{"a", 1}}}, {"calibration", {{"c", 1}}}});
    EXPECT_EQ(document_of("main").title, "trial.old");
    EXPECT_EQ(shell_.title("main").value(), "Arborix - trial.old (" + file + ")");
    const std::string other = path("other.arbx");
    // Puts another path in front of the saved file in the recent list. If a plain save added its
    // file again, that file would move to the front and the later comparison of the lists would
    // fail.
    ASSERT_TRUE(manager_->add_recent_file(other));
    const std::vector<std::string> recent = manager_->get_recent_files().value();

    // Sections the save does not send are kept from the stored document.
    const Json saved = answer("main", "save_document", {{"content", {{"modelling", {{"a", 2}}}, {"sensitivity", nullptr}}}});
    // The three sections show the three outcomes: calibration was not sent and comes from the
    // stored document, modelling is replaced by the sent value, and sensitivity stays null because
    // a null that was sent counts as sent.
    EXPECT_EQ(saved["content"], Json::parse(R"({"calibration": {"c": 1}, "modelling": {"a": 2}, "sensitivity": null})"));
    EXPECT_EQ(read_bytes(file), "{\n  \"calibration\": {\n    \"c\": 1\n  },\n  \"modelling\": {\n    \"a\": 2\n  },\n"
                                "  \"sensitivity\": null\n}");
    EXPECT_EQ(saved["title"], "trial.old");
    EXPECT_EQ(saved["is_modified"], false);
    // The one dialog is the one from save_as at the start of the test, so the plain save opened
    // none.
    EXPECT_EQ(shell_.dialogs().size(), 1u);
    EXPECT_EQ(manager_->get_recent_files().value(), recent);

    // Save As on a document with a file still asks, proposing "Untitled.arbx".
    choose(other);
    // Without a content argument the stored content is what gets written, now to the chosen file,
    // and the window's title follows that file.
    EXPECT_EQ(answer("main", "save_document_as")["title"], "other");
    EXPECT_EQ(shell_.dialogs().back().file.proposed_name, "Untitled.arbx");
    EXPECT_EQ(manager_->get_recent_files().value(), (std::vector<std::string>{other, file}));
}

TEST_F(SavingTest, SavingWithoutContentKeepsTheStoredContentAndItsTime) {
    const std::string file = path("leaf.arbx");
    // The extra braces round the filePath object make "inputs" an array with one element, as the
    // expected bytes below show.
    const Json content = {{"datainouts", {{"inputs", {{{"filePath", path("light.csv")}}}}}}};
    save_as("main", file, content);
    const Document before = document_of("main");

    // A null content is treated like a missing one: the file is written from the stored content,
    // and the modified time stays because nothing new was taken in.
    ASSERT_TRUE(invoke("main", "save_document", {{"content", nullptr}}));
    const Document after = document_of("main");
    EXPECT_EQ(after.modified_at, before.modified_at);
    EXPECT_EQ(after.content, content);
    // In memory the data path stays absolute, while the file holds the bare name, since light.csv
    // lies in the same folder as the workspace.
    EXPECT_EQ(read_bytes(file),
              "{\n  \"datainouts\": {\n    \"inputs\": [\n      {\n        \"filePath\": \"light.csv\"\n      }\n    ]\n  }\n}");

    // Content sent marks the time it was taken.
    const utils::UtcInstant sent = utils::utc_now();
    ASSERT_TRUE(invoke("main", "save_document", {{"content", content}}));
    // At least, not greater: two readings of the clock this close together may be equal.
    EXPECT_GE(document_of("main").modified_at, sent);
    EXPECT_EQ(document_of("main").created_at, before.created_at);
}

TEST_F(SavingTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
    const std::string file = path("leaf.arbx");
    save_as("main", file, {{"modelling", {{"a", 1}}}});
    const std::string old_bytes = read_bytes(file);
    const Document before = document_of("main");

    // Files of this process may grow to 4 KiB only: the write of the larger
    // workspace fails after its first 4 KiB.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Kept so that the old limit can be put back. Only the soft limit is lowered below, because a
    // process without privileges could not raise a lowered hard limit again.
    const struct rlimit saved_limit = limit;
    // By default SIGXFSZ ends the process. With the signal ignored, the write that passes the
    // limit returns the error EFBIG instead, and the command can report it.
    const auto saved_signal = ::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const Json large = {{"modelling", {{"modelCode", std::string(20'000, 'x')}}}};
    // The result is only stored here and checked after the limit and the signal handler are back,
    // so that the test's own output and later file writes are not cut off as well.
    const auto result = invoke("main", "save_document", {{"content", large}});
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ::signal(SIGXFSZ, saved_signal);

    EXPECT_EQ(result.error(), "Failed to write file: File too large");
    EXPECT_EQ(read_bytes(file), old_bytes);
    // The whole Document is compared, so the large content that could not be written must not have
    // replaced the stored one in memory either.
    EXPECT_EQ(document_of("main"), before);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);

    // A folder that is gone cannot take the file either.
    shell_.queue_dialog_answer(shell::DialogAnswer::chosen(path("gone/leaf.arbx")));
    // The missing folder is not created on the way, and the refused save leaves the Document with
    // its earlier file.
    EXPECT_EQ(invoke("main", "save_document_as").error(), "Failed to write file: No such file or directory");
    EXPECT_EQ(document_of("main"), before);
}

TEST_F(SavingTest, FileCommandsAnswerTheirErrors) {
    // A path that is given wins over showDialog: the missing file is reported and no dialog opens,
    // as the empty dialog list below confirms.
    EXPECT_EQ(invoke("main", "load_workspace_file", {{"filePath", path("missing.arbx")}, {"showDialog", true}}).error(),
              "File no longer exists");
    // An empty string counts as a path that was given, so it fails as a missing file. Null and an
    // absent key, further down, count as no path at all.
    EXPECT_EQ(invoke("main", "load_workspace_file", {{"filePath", ""}, {"showDialog", false}}).error(),
              "File no longer exists");
    EXPECT_EQ(invoke("main", "open_recent_file", {{"filePath", path("missing.arbx")}}).error(),
              "File no longer exists");
    EXPECT_EQ(invoke("main", "load_workspace_file", {{"filePath", nullptr}, {"showDialog", false}}).error(),
              "Either file_path must be provided or show_dialog must be true");
    EXPECT_EQ(invoke("main", "load_workspace_file", {{"showDialog", false}}).error(),
              "Either file_path must be provided or show_dialog must be true");
    EXPECT_TRUE(shell_.dialogs().empty());
    // A cancelled open dialog answers null.
    EXPECT_EQ(answer("main", "load_workspace_file", {{"showDialog", true}}), Json());
    EXPECT_EQ(answer("main", "open_document_dialog"), Json());

    // A window without a Document (an auxiliary window) cannot save.
    EXPECT_EQ(invoke("dashboard-settings-main", "save_document", {{"content", Json::object()}}).error(),
              "No document found");
    EXPECT_EQ(invoke("dashboard-settings-main", "save_document_as").error(), "No document found");
    EXPECT_EQ(invoke("dashboard-settings-main", "set_document_modified", {{"modified", true}}).error(),
              "No document found");
    // Both dialogs come from the two cancelled opens above. Save As on the auxiliary window
    // therefore failed before it asked for a file.
    EXPECT_EQ(shell_.dialogs().size(), 2u);
}

TEST_F(SavingTest, TheCommandsCheckTheirArgumentsAndTheirPlatform) {
    EXPECT_EQ(invoke("main", "load_workspace_file", {{"filePath", "/x.arbx"}}).error(),
              "invalid args `showDialog` for command `load_workspace_file`: command load_workspace_file missing "
              "required key showDialog");
    EXPECT_EQ(invoke("main", "open_recent_file").error(),
              "invalid args `filePath` for command `open_recent_file`: command open_recent_file missing required key "
              "filePath");
    EXPECT_EQ(invoke("main", "set_document_modified", {{"modified", "yes"}}).error(),
              "invalid args `modified` for command `set_document_modified`: invalid type: string \"yes\", expected a "
              "boolean");

    // The command is run through the table with a context made by hand, which puts a platform
    // without the desktop shell under it. It must answer with an error rather than use a shell
    // that is not there.
    command::FakePlatform other;
    command::CommandContext context{"main", states_, other};
    EXPECT_EQ(table_.invoke("save_document", context, Json::object()).error(),
              "command `save_document` needs the desktop application's shell");
    // Each of these three commands can put up a dialog, and the table must mark them as blocking.
    EXPECT_EQ(table_.find("save_document")->runs, command::Runs::Blocking);
    EXPECT_EQ(table_.find("open_document_dialog")->runs, command::Runs::Blocking);
    EXPECT_EQ(table_.find("load_workspace_file")->runs, command::Runs::Blocking);
}

TEST_F(SavingTest, TheRecentFilesAnswerKeepsOrderAndLeavesOutWhatIsNoText) {
    ASSERT_TRUE(manager_->add_recent_file("/w/a.arbx"));
    // The byte 0xE4 followed by "t" is not valid UTF-8, so this path cannot stand in a JSON
    // string. It is left out, and the other two keep their order, newest first.
    ASSERT_TRUE(manager_->add_recent_file("/w/bl\xe4tter.arbx"));
    ASSERT_TRUE(manager_->add_recent_file("/w/c.arbx"));
    EXPECT_EQ(answer("main", "get_recent_files"), Json::parse(R"(["/w/c.arbx", "/w/a.arbx"])"));
}

TEST_F(SavingTest, TheEditMarkOfThePageReachesItsDocument) {
    const Document before = document_of("main");
    EXPECT_EQ(answer("main", "set_document_modified", {{"modified", true}}), Json());
    EXPECT_TRUE(document_of("main").is_modified);
    EXPECT_GE(document_of("main").modified_at, before.modified_at);
    const utils::UtcInstant marked = document_of("main").modified_at;
    EXPECT_EQ(answer("main", "set_document_modified", {{"modified", false}}), Json());
    EXPECT_FALSE(document_of("main").is_modified);
    // Clearing the mark leaves the modified time alone; only setting it may move the time forward.
    EXPECT_EQ(document_of("main").modified_at, marked);
}

TEST(PreserveAnalysisSections, AddsOnlyTheAnalysisSectionsTheSaveLacks) {
    // The stored modelling section is there to be ignored: none of the expected results takes it
    // over, although three of the saves lack it.
    const Json stored = Json::parse(R"({"calibration": 1, "sensitivity": 2, "uncertainty": 3, "modelling": 4})");
    const std::pair<Json, Json> cases[] = {
        {Json::parse(R"({"calibration": "c", "uncertainty": "u"})"),
         Json::parse(R"({"calibration": "c", "sensitivity": 2, "uncertainty": "u"})")},
        {Json::parse(R"({"sensitivity": null})"), Json::parse(R"({"calibration": 1, "sensitivity": null, "uncertainty": 3})")},
        {Json::object(), Json::parse(R"({"calibration": 1, "sensitivity": 2, "uncertainty": 3})")},
        {Json::array(), Json::array()},
    };
    for (const auto& [saved, completed] : cases) EXPECT_EQ(preserve_analysis_sections(stored, saved), completed) << saved;
    // A stored value that is not an object has no sections to give, so the save comes back
    // unchanged.
    EXPECT_EQ(preserve_analysis_sections(Json::array(), Json::object()), Json::object());
}

}  // namespace
}  // namespace arborix::documents
