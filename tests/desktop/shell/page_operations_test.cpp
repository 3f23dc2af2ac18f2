// The shell's own operations as a page calls them: permission first, then
// dialogs (whose picks open files to the page), text files, opening
// addresses and window control, with the texts a page's promise rejects with.
#include "desktop/shell/page_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "desktop/shell/fake/fake_shell.hpp"

namespace arborix::shell {
namespace page_operations_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Answer = FakeShell::PageAnswer;

// Grants a few operations; files only once picked (compared in canonical
// form); web addresses only.
class TestPermissions final : public PagePermissions {
  public:
    // The tests depend on what is absent here as much as on what is present: `plugin:fs|read_dir`,
    // `plugin:webview|create_webview_window` and `plugin:event|emit_to` are refused because they
    // are not listed. The transparent `std::less<>` lets `contains` take a `string_view` without
    // building a string.
    std::set<std::string, std::less<>> granted{
        std::string(page_operation::kDialogOpen),          std::string(page_operation::kDialogSave),
        std::string(page_operation::kDialogMessage),       std::string(page_operation::kDialogAsk),
        std::string(page_operation::kDialogConfirm),       std::string(page_operation::kFsReadTextFile),
        std::string(page_operation::kFsWriteTextFile),     std::string(page_operation::kShellOpen),
        std::string(page_operation::kWindowGetAll),        std::string(page_operation::kWindowHide),
        std::string(page_operation::kWindowShow),          std::string(page_operation::kWindowClose),
        std::string(page_operation::kWindowSetCursorIcon), std::string(page_operation::kEventEmit)};
    // Holds canonical paths only, so lookups must canonicalise first. It is public so that a test
    // can see whether a dialog opened anything to the page.
    std::set<std::string> picked;

    // Both conditions must hold, and the refusal text is the same whichever fails: a granted
    // operation called by a page from elsewhere reads like one never granted.
    std::expected<void, std::string> check(std::string_view operation,
                                           bool served_from_store) const override {
        if (served_from_store && granted.contains(operation)) return {};
        return std::unexpected("Command " + std::string(operation) + " not allowed by ACL");
    }
    void allow_picked_path(std::string_view path) override {
        // `weakly_canonical` accepts a path whose last parts do not exist yet. A save dialog
        // returns such a path, and plain `canonical` would fail on it.
        picked.insert(fs::weakly_canonical(path).string());
    }
    // Success returns the canonical path rather than the caller's spelling, while the refusal
    // repeats the path exactly as the page wrote it.
    std::expected<std::string, std::string> check_text_file(std::string_view path) const override {
        const std::string canonical = fs::weakly_canonical(path).string();
        if (!picked.contains(canonical)) return std::unexpected("path not allowed: " + std::string(path));
        return canonical;
    }
    std::expected<void, std::string> check_open_address(std::string_view address) const override {
        if (address.starts_with("https://") || address.starts_with("mailto:")) return {};
        return std::unexpected("address not allowed: " + std::string(address));
    }
};

class PageOperations : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's name is part of the folder name, so tests of this fixture do not find each
        // other's files.
        folder = fs::temp_directory_path() /
                 ("arborix-page-ops-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        // The shell and the fixture share this one object, so a test can inspect
        // `permissions->picked` after the shell has recorded a pick in it.
        shell.set_page_permissions(permissions);
        WindowOptions main;
        main.label = "main";
        ASSERT_TRUE(shell.create_window(main));
        WindowOptions preview;
        preview.label = "data-preview-1";
        ASSERT_TRUE(shell.create_window(preview));
    }
    void TearDown() override { fs::remove_all(folder); }

    // Plays one call from the page in window `main` through to its answer. The test thread stands
    // in for the main thread, so it has to run the queued jobs itself before it waits for the
    // future. Arguments are JSON text, and `from_store` is what reaches the permission check as
    // `served_from_store`.
    Answer call(std::string_view command, std::string arguments = "{}", bool from_store = true) {
        auto answer = shell.page_invoke("main", command, std::move(arguments), from_store);
        shell.run_main_queue();
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return answer.get();
    }
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = folder / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned.
        std::ofstream(path) << text;
        return path.string();
    }

    fs::path folder;
    FakeShell shell;
    std::shared_ptr<TestPermissions> permissions = std::make_shared<TestPermissions>();
};

TEST_F(PageOperations, AnOperationThePermissionsRefuseDoesNothing) {
    EXPECT_EQ(call("plugin:fs|read_dir", R"({"path":"/"})"),
              (Answer{false, "Command plugin:fs|read_dir not allowed by ACL"}));
    EXPECT_EQ(call("plugin:webview|create_webview_window", R"({"label":"x"})"),
              (Answer{false, "Command plugin:webview|create_webview_window not allowed by ACL"}));
    // A page that did not come from the asset store gets nothing, not even a dialog.
    shell.queue_dialog_answer(DialogAnswer::chosen("/etc/passwd"));
    EXPECT_EQ(call("plugin:dialog|open", "{}", /*from_store=*/false),
              (Answer{false, "Command plugin:dialog|open not allowed by ACL"}));
    // An answer was queued, so a dialog could have completed; the empty list shows that the
    // refusal came before any dialog was asked for.
    EXPECT_TRUE(shell.dialogs().empty());
    // Still the two windows made in `SetUp`: the refused `create_webview_window` added none.
    EXPECT_TRUE(shell.window_labels().size() == 2);
}

TEST_F(PageOperations, AFilePickedInTheOpenDialogReadsAndItsNeighbourDoesNot) {
    const std::string picked = write("data.csv", "time,value\n0,1.5\n");
    const std::string neighbour = write("secret.csv", "do not read");
    shell.queue_dialog_answer(DialogAnswer::chosen(picked));

    // The answer is JSON text, so the expected path needs the same quoting and escaping, which
    // `dump` supplies.
    const Json picked_json = picked;
    EXPECT_EQ(
        call(
            "plugin:dialog|open",
            R"({"title":"Select Data File","filters":[{"name":"Text","extensions":["csv","txt"]},{"name":"All","extensions":["*"]}]})"),
        (Answer{true, picked_json.dump()}));
    const auto dialogs = shell.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].file.title, "Select Data File");
    // The page sent two filters, and the request carries the first of them.
    EXPECT_EQ(dialogs[0].file.filter, (command::FileFilter{"Text", {"csv", "txt"}}));

    // The file's text comes back as a JSON string: each line break in the file is a backslash and
    // an `n` in the answer, which this literal has to escape once more.
    EXPECT_EQ(call("plugin:fs|read_text_file", Json{{"path", picked}}.dump()),
              (Answer{true, "\"time,value\\n0,1.5\\n\""}));
    EXPECT_EQ(call("plugin:fs|read_text_file", Json{{"path", neighbour}}.dump()),
              (Answer{false, "path not allowed: " + neighbour}));
    // Another spelling of the picked file is the same file.
    const std::string dotted = (folder / "." / "data.csv").string();
    // `folder/./data.csv` canonicalises to `folder/data.csv`, the entry already in `picked`, so
    // the check passes without a second pick.
    EXPECT_TRUE(call("plugin:fs|read_text_file", Json{{"path", dotted}}.dump()).ok);
}

TEST_F(PageOperations, WritingNeedsAPathTheSaveDialogReturned) {
    const std::string target = (folder / "out.csv").string();
    // The same path is tried before and after the dialog, so the pick alone accounts for the
    // different outcome.
    EXPECT_EQ(call("plugin:fs|write_text_file", Json{{"path", target}, {"contents", "a"}}.dump()),
              (Answer{false, "path not allowed: " + target}));
    EXPECT_FALSE(fs::exists(target));

    shell.queue_dialog_answer(DialogAnswer::chosen(target));
    EXPECT_EQ(call("plugin:dialog|save", Json{{"defaultPath", (folder / "proposed.csv").string()}}.dump()),
              (Answer{true, Json(target).dump()}));
    const auto dialog = shell.dialogs().back();
    EXPECT_EQ(dialog.kind, FakeShell::DialogCall::Kind::Save);
    // The page did not ask for this; the save operation sets it itself.
    EXPECT_TRUE(dialog.file.confirm_overwrite);
    // `defaultPath` is split into a file name and a starting folder. It is only a proposal: the
    // dialog returns `out.csv`, and that is the path the write below uses.
    EXPECT_EQ(dialog.file.proposed_name, "proposed.csv");
    EXPECT_EQ(dialog.file.starting_folder, folder.string());

    EXPECT_EQ(call("plugin:fs|write_text_file", Json{{"path", target}, {"contents", "é\n"}}.dump()),
              (Answer{true, "null"}));
    std::ifstream in(target);
    // `istreambuf_iterator` skips no white space, so the final line break and the bytes of `é` are
    // compared too.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "é\n");
}

TEST_F(PageOperations, ACancelledDialogAnswersNullAndOpensNothing) {
    shell.queue_dialog_answer(DialogAnswer::cancelled());
    // `directory` turns the open operation into a folder dialog. Cancelling is not a failure: the
    // promise resolves with null instead of rejecting.
    EXPECT_EQ(call("plugin:dialog|open", R"({"directory":true,"defaultPath":"/home"})"),
              (Answer{true, "null"}));
    EXPECT_EQ(shell.dialogs().back().kind, FakeShell::DialogCall::Kind::Folder);
    EXPECT_EQ(shell.dialogs().back().folder.starting_folder, "/home");
    EXPECT_TRUE(permissions->picked.empty());
}

TEST_F(PageOperations, MessagesAndQuestionsShowTheirTextsAndAnswerBooleans) {
    // Two answers serve three dialogs because a message takes none. Had it used up the first,
    // `confirm` would have answered false instead of true.
    shell.queue_dialog_answer(DialogAnswer::confirmed(true));
    shell.queue_dialog_answer(DialogAnswer::confirmed(false));
    EXPECT_EQ(
        call("plugin:dialog|message", R"({"message":"Run failed","title":"Simulation","kind":"error"})"),
        (Answer{true, "null"}));
    EXPECT_EQ(call("plugin:dialog|confirm", R"({"message":"Delete the input?"})"), (Answer{true, "true"}));
    EXPECT_EQ(call("plugin:dialog|ask", R"({"message":"Keep?","kind":"warning"})"), (Answer{true, "false"}));
    const auto dialogs = shell.dialogs();
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0].message, (MessageDialogRequest{"Simulation", "Run failed", MessageKind::Error}));
    // The call gave neither title nor kind, so this shows the defaults: `Arborix` and `Info`.
    EXPECT_EQ(dialogs[1].message, (MessageDialogRequest{"Arborix", "Delete the input?", MessageKind::Info}));
    EXPECT_EQ(dialogs[1].buttons, QuestionButtons::OkCancel);
    EXPECT_EQ(dialogs[2].buttons, QuestionButtons::YesNo);
    EXPECT_EQ(dialogs[2].message.kind, MessageKind::Warning);
}

TEST_F(PageOperations, ArgumentsThatDoNotReadAnswerTheCommandLayersTexts) {
    EXPECT_EQ(call("plugin:dialog|confirm", "{}"),
              (Answer{false,
                      "invalid args `message` for command `plugin:dialog|confirm`: command "
                      "plugin:dialog|confirm missing required key message"}));
    EXPECT_EQ(call("plugin:window|hide", R"({"label":3})").ok, false);
    EXPECT_EQ(call("plugin:dialog|open", R"({"filters":"csv"})"),
              (Answer{false,
                      "invalid args `filters` for command `plugin:dialog|open`: a list of {name, extensions} "
                      "with texts"}));
    // The calls above name granted operations, so they got past the permission check; their
    // arguments were rejected before any dialog was shown.
    EXPECT_TRUE(shell.dialogs().empty());
}

TEST_F(PageOperations, WindowControlActsOnTheNamedWindow) {
    // Labels come back in the order in which `SetUp` created the windows.
    EXPECT_EQ(call("plugin:window|get_all_windows"), (Answer{true, R"(["main","data-preview-1"])"}));
    EXPECT_EQ(call("plugin:window|hide", R"({"label":"data-preview-1"})"), (Answer{true, "null"}));
    EXPECT_EQ(shell.is_visible("data-preview-1"), false);
    EXPECT_EQ(call("plugin:window|set_cursor_icon", R"({"label":"main","value":"ew-resize"})"),
              (Answer{true, "null"}));
    EXPECT_EQ(shell.window("main")->cursor_icon, "ew-resize");
    EXPECT_EQ(call("plugin:window|show", R"({"label":"ghost"})"), (Answer{false, "window not found: ghost"}));
    // Closing is the close button's request: nobody keeps the preview, so it goes.
    EXPECT_EQ(call("plugin:window|close", R"({"label":"data-preview-1"})"), (Answer{true, "null"}));
    // `call` has already run the queue once; this second run carries out anything the close
    // request itself left queued before the labels are read.
    shell.run_main_queue();
    EXPECT_THAT(shell.window_labels(), ElementsAre("main"));
}

TEST_F(PageOperations, OnlyAddressesThePermissionsAdmitAreOpened) {
    EXPECT_EQ(call("plugin:shell|open", R"({"path":"https://arborix.org/docs"})"), (Answer{true, "null"}));
    EXPECT_EQ(call("plugin:shell|open", R"({"path":"file:///etc/passwd"})"),
              (Answer{false, "address not allowed: file:///etc/passwd"}));
    // The refused `file:` address is missing from the list, so the check comes before the opening.
    EXPECT_THAT(shell.opened_addresses(), ElementsAre("https://arborix.org/docs"));
}

TEST_F(PageOperations, APagesEventNeedsItsPermissionAndCarriesItsWindow) {
    // Without a target window the event needs only `kEventEmit`, which is granted. The next call
    // names a target, which makes it an `emit_to`, and that is not.
    ASSERT_TRUE(
        send_page_event(shell, *permissions, true, "main", "preview-window-ready", std::nullopt, "{}"));
    EXPECT_EQ(
        send_page_event(shell, *permissions, true, "main", "init-preview", "data-preview-1", "{}").error(),
        "Command plugin:event|emit_to not allowed by ACL");
    // One entry for two sends: the refused event was not delivered, and the accepted one carries
    // `main` as its sender.
    EXPECT_THAT(shell.events(),
                ElementsAre(EventMessage{"preview-window-ready", "{}", "main", std::nullopt}));
}

}  // namespace
}  // namespace arborix::shell
