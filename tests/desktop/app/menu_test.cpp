// The application menu: its items, the labels of recent files, what each
// chosen item does in which window, and the Botaniq import dialog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/app/menu.hpp"
#include "windows_fixture.hpp"

namespace arborix::app {
namespace menu_test {

using shell::MenuItem;
using testing::WindowsTest;

const shell::AboutInfo kAbout{"Arborix", "2.3.0", {}, std::nullopt, std::nullopt};

// One row of a submenu as the tests compare it: "id|label|accelerator|enabled",
// "---" for a separator, "[label]" for a nested submenu, "std:N" for a standard item.
std::vector<std::string> rows(const MenuItem& submenu) {
    // Rows keep the order of the items, so comparing two lists also checks the position of each
    // separator. A nested submenu gives only its label; its own items need a second call on that
    // item, as the tests do with `items[2]` and `items[4]` of File.
    std::vector<std::string> out;
    for (const MenuItem& item : submenu.items) {
        // The switch has no default: a kind without a case here would add no row, and the lists
        // compared would come out one short.
        switch (item.kind) {
            case MenuItem::Kind::Separator:
                out.emplace_back("---");
                break;
            case MenuItem::Kind::Submenu:
                out.push_back("[" + item.label + "]");
                break;
            case MenuItem::Kind::Standard:
                out.push_back("std:" + std::to_string(static_cast<int>(item.standard)));
                break;
            case MenuItem::Kind::Action:
                // A missing accelerator leaves its field empty but keeps the bars, so an enabled
                // item without one reads "import_botaniq|Botaniq...||on".
                out.push_back(item.id + "|" + item.label + "|" + item.accelerator.value_or("") + "|" +
                              (item.enabled ? "on" : "off"));
                break;
        }
    }
    return out;
}

// Makes the same cast as `rows`, so the expected lists name the standard item and do not depend on
// the order of the enumeration's values.
std::string std_item(shell::StandardItem item) { return "std:" + std::to_string(static_cast<int>(item)); }

// Covers the full menu, built with recent files. The later expectations reach submenus by
// position, so the counts and titles are settled first.
TEST(AppMenu, TheBarAndItsItems) {
    // The list holds "/a/b/c.arbx" twice on purpose: both entries must stay, as recent_1 and
    // recent_3, because the number in an id is the position in this list and the page uses that
    // number to look the file up.
    const std::vector<std::string> paths{"/home/ann/Models/tree.arbx", "/a/b/c.arbx", "a\\b\\c\\d.arbx",
                                         "/a/b/c.arbx", "//x/./y/../z/w.arbx"};
    auto menu = build_app_menu_with_recent_files(kAbout, paths);
    // The menu is dereferenced from here on, so a failed build has to end the test, with the
    // builder's error as the message.
    ASSERT_TRUE(menu) << menu.error();
    ASSERT_EQ(menu->submenus.size(), 5U);
    std::vector<std::string> titles;
    for (const MenuItem& submenu : menu->submenus) titles.push_back(submenu.label);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Find", "Window", "Help"}));

    // Open Recent and Import show up here only as labels. They are the items at positions 2 and 4,
    // which the next checks open; an item added above them moves those positions too.
    EXPECT_EQ(rows(menu->submenus[0]), (std::vector<std::string>{
                                           "new|New|cmdOrCtrl+N|on",
                                           "open|Open...|cmdOrCtrl+O|on",
                                           "[Open Recent]",
                                           "---",
                                           "[Import]",
                                           "---",
                                           "save|Save|cmdOrCtrl+S|on",
                                           "save_as|Save As...|cmdOrCtrl+Shift+S|on",
                                           "---",
                                           "close|Close|cmdOrCtrl+W|on",
                                           "---",
                                           "app_quit|Exit|cmdOrCtrl+Q|on",
                                       }));
    // A path of more than three parts keeps its last three behind an ellipsis: "a\b\c\d.arbx" has
    // four and becomes "b/c/d.arbx" after the ellipsis, joined with forward slashes. "/a/b/c.arbx"
    // has three and stays whole. The ".." in the last path counts as a part and is not resolved.
    EXPECT_EQ(rows(menu->submenus[0].items[2]), (std::vector<std::string>{
                                                    "recent_0|\u2026/ann/Models/tree.arbx||on",
                                                    "recent_1|/a/b/c.arbx||on",
                                                    "recent_2|\u2026/b/c/d.arbx||on",
                                                    "recent_3|/a/b/c.arbx||on",
                                                    "recent_4|\u2026/../z/w.arbx||on",
                                                }));
    EXPECT_EQ(rows(menu->submenus[0].items[4]), std::vector<std::string>{"import_botaniq|Botaniq...||on"});
    using shell::StandardItem;
    EXPECT_EQ(rows(menu->submenus[1]),
              (std::vector<std::string>{std_item(StandardItem::Undo), std_item(StandardItem::Redo), "---",
                                        std_item(StandardItem::Cut), std_item(StandardItem::Copy),
                                        std_item(StandardItem::Paste), "select_all|Select All|cmdOrCtrl+A|on"}));
    EXPECT_EQ(rows(menu->submenus[2]), (std::vector<std::string>{
                                           "find|Find...|cmdOrCtrl+F|on",
                                           "replace|Replace...|cmdOrCtrl+H|on",
                                           "---",
                                           "find_next|Find Next|cmdOrCtrl+G|on",
                                           "find_previous|Find Previous|cmdOrCtrl+Shift+G|on",
                                           "---",
                                           "jump_to_line|Jump to Line...|Alt+G|on",
                                       }));
    EXPECT_EQ(rows(menu->submenus[3]),
              (std::vector<std::string>{std_item(StandardItem::Minimize), std_item(StandardItem::Maximize), "---",
                                        std_item(StandardItem::CloseWindow)}));
    EXPECT_EQ(rows(menu->submenus[4]),
              (std::vector<std::string>{std_item(StandardItem::About), "---", "help|Arborix Help||on"}));
    // `rows` reduces the About item to its number, so its label and the identity it carries need
    // checks of their own.
    EXPECT_EQ(menu->submenus[4].items[0].label, "About Arborix");
    EXPECT_EQ(menu->submenus[4].items[0].about, kAbout);
}

// An empty list still gives the Open Recent submenu, holding one item that is switched off. The
// menu from `build_app_menu` has neither Open Recent nor Import, and the separator that would
// stand between them is gone as well.
TEST(AppMenu, AnEmptyListGivesOneDisabledItemAndTheStartMenuHasNeitherSubmenu) {
    auto menu = build_app_menu_with_recent_files(kAbout, {});
    ASSERT_TRUE(menu);
    EXPECT_EQ(rows(menu->submenus[0].items[2]), std::vector<std::string>{"no_recent|No Recent Files||off"});

    auto start = build_app_menu(kAbout);
    ASSERT_TRUE(start);
    EXPECT_EQ(rows(start->submenus[0]), (std::vector<std::string>{
                                            "new|New|cmdOrCtrl+N|on",
                                            "open|Open...|cmdOrCtrl+O|on",
                                            "---",
                                            "save|Save|cmdOrCtrl+S|on",
                                            "save_as|Save As...|cmdOrCtrl+Shift+S|on",
                                            "---",
                                            "close|Close|cmdOrCtrl+W|on",
                                            "---",
                                            "app_quit|Exit|cmdOrCtrl+Q|on",
                                        }));
    // Only the File submenu gets shorter; the bar keeps its five titles.
    EXPECT_EQ(start->submenus.size(), 5U);
}

TEST(AppMenu, RecentFileLabels) {
    // The pairs fix both sides of the three-part limit. "C:\Models\tree.arbx" has exactly three
    // parts with the drive counted, so it is returned untouched, backslashes included, while a
    // longer backslash path is rebuilt with forward slashes. A bare file name and an empty path
    // come back as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/ann/Models/tree.arbx", "\u2026/ann/Models/tree.arbx"},
        {"/a/b/c.arbx", "/a/b/c.arbx"},
        {"a\\b\\c\\d.arbx", "\u2026/b/c/d.arbx"},
        {"//x/./y/../z/w.arbx", "\u2026/../z/w.arbx"},
        {"C:\\Models\\tree.arbx", "C:\\Models\\tree.arbx"},
        {"tree.arbx", "tree.arbx"},
        {"", ""},
    };
    for (const auto& [path, label] : cases) EXPECT_EQ(recent_file_label(path), label) << path;
}

TEST(AppMenu, AboutComesFromTheApplicationsIdentity) {
    context::AppContext context;
    context.product_name = "Arborix";
    context.version = *context::parse_semantic_version("2.3.0");
    // With no publisher set the third value has to be an empty list, not a list holding an empty
    // string; once "Forest Lab" is set it becomes a list of one.
    EXPECT_EQ(about_info(context), (shell::AboutInfo{"Arborix", "2.3.0", {}, std::nullopt, std::nullopt}));
    context.publisher = "Forest Lab";
    context.copyright = "(c) 2026";
    EXPECT_EQ(about_info(context), (shell::AboutInfo{"Arborix", "2.3.0", {"Forest Lab"}, "(c) 2026", std::nullopt}));
    EXPECT_EQ(app_about_info().name, "Arborix");
}

class MenuActionsTest : public WindowsTest {};

// Each item is chosen with document-1 focused, and both its printed lines and the script it runs
// are compared in full, so a change to the wording of either has to be made here too.
TEST_F(MenuActionsTest, EachItemsLinesAndScriptInTheFocusedDocument) {
    // This is the condition that guards a script: it tests each object on the way to the editor,
    // so a page without one skips the branch. `call` below is the bare path, used only inside a
    // branch this condition has let through.
    const std::string editor =
        "window.arborixApp && window.arborixApp.modellingModule && window.arborixApp.modellingModule.modelEditor && "
        "window.arborixApp.modellingModule.modelEditor.editor";
    const std::string call = "window.arborixApp.modellingModule.modelEditor.editor";
    const std::string documentation =
        "window.arborixApp && window.arborixApp.currentPage === 'documentation' && "
        "window.arborixApp.documentationModule";
    struct Case {
        std::string id;
        std::vector<std::string> lines;
        std::string script;
    };
    // The find items test the documentation page first, so they act on it there even if an editor
    // exists; replace and jump_to_line have only the editor branch. For recent_2 the script
    // carries the number 2, not a path: the page takes the file from its own list, and does
    // nothing if that entry is absent.
    const std::vector<Case> cases{
        {"new",
         {"New menu item clicked - creating new window"},
         "if (window.arborixApp) { window.arborixApp.newWindow(); }"},
        {"open",
         {"Open menu item clicked - opening document dialog"},
         "if (window.arborixApp) { window.arborixApp.openDocument(); }"},
        {"save",
         {"Save menu item clicked - finding focused window", "Executing save on window: document-1"},
         "if (window.arborixApp) { window.arborixApp.saveDocument(); }"},
        {"save_as",
         {"Save As menu item clicked - finding focused window", "Executing save as on window: document-1"},
         "if (window.arborixApp) { window.arborixApp.saveDocumentAs(); }"},
        {"find",
         {"Find menu item clicked - opening find dialog", "Executing find on window: document-1"},
         "if (" + documentation + ") { window.arborixApp.documentationModule.showFindBar(); } else if (" +
             editor + ") { " + call + ".focus(); " + call + ".execCommand('find'); }"},
        {"replace",
         {"Replace menu item clicked - opening replace dialog", "Executing replace on window: document-1"},
         "if (" + editor + ") { " + call + ".focus(); " + call + ".execCommand('replace'); }"},
        {"find_next",
         {"Find Next menu item clicked", "Executing find next on window: document-1"},
         "if (" + documentation + ") { window.arborixApp.documentationModule.findNext(); } else if (" +
             editor + ") { " + call + ".focus(); " + call + ".execCommand('findNext'); }"},
        {"find_previous",
         {"Find Previous menu item clicked", "Executing find previous on window: document-1"},
         "if (" + documentation + ") { window.arborixApp.documentationModule.findPrevious(); } else if (" +
             editor + ") { " + call + ".focus(); " + call + ".execCommand('findPrev'); }"},
        {"jump_to_line",
         {"Jump to Line menu item clicked", "Executing jump to line on window: document-1"},
         "if (" + editor + ") { " + call + ".focus(); " + call + ".execCommand('jumpToLine'); }"},
        {"help",
         {"Help menu item clicked - navigating to Documentation page"},
         "if (window.arborixApp) { window.arborixApp.navigateTo('documentation'); }"},
        {"recent_2",
         {},
         "if (window.arborixApp && window.arborixApp.recentFiles) { if (window.arborixApp.recentFiles[2]) { const "
         "filePath = window.arborixApp.recentFiles[2]; window.arborixApp.openRecentFile(filePath); } }"},
    };
    start();
    focus("document-1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Lines and scripts are compared as whole lists, so what the previous item left has to go
        // before the next one is chosen.
        out_.clear();
        shell_.clear_logs();
        shell_.user_choose_menu(c.id);
        shell_.run_main_queue();
        // Each choice prints its id first, before the lines of its own action. Building the list
        // in that order checks the order as well as the text.
        std::vector<std::string> expected{"Menu event triggered: " + c.id};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(out_, expected);
        // Only the focused document acts, whatever the item.
        EXPECT_EQ(shell_.scripts(), (std::vector<shell::FakeShell::ScriptCall>{{"document-1", c.script}}));
    }
}

// Select All goes to the window the keyboard is in, a settings window of a
// document too (what it selects there is checked in the real window); the
// document's own actions still go to the document.
TEST_F(MenuActionsTest, SelectAllActsInTheFocusedWindowOfAnyKind) {
    // The label ends in the label of the document the settings belong to, and the save case
    // expects the action to reach that document, document-1.
    const std::string settings = "dashboard-settings-document-1";
    struct Case {
        std::optional<std::string> focused;
        std::string id;
        std::string target;
        std::string line;
    };
    // The two settings rows differ only in the item: select_all stays in the settings window,
    // while save goes on to its document.
    const Case cases[] = {
        {"document-1", "select_all", "document-1", "Executing select all on window: document-1"},
        {settings, "select_all", settings, "Executing select all on window: " + settings},
        {settings, "save", "document-1", "Executing save on window: document-1"},
        // No window of the application has the keyboard: the document window.
        {std::nullopt, "select_all", "document-1", "Executing select all on window: document-1"},
    };
    // With main open beside document-1, the row without a focused window also shows that the
    // document window is preferred to main.
    start({"main", "document-1", settings});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focused.value_or("none") + " " + c.id);
        focus(c.focused);
        out_.clear();
        shell_.clear_logs();
        shell_.user_choose_menu(c.id);
        shell_.run_main_queue();
        // Calling `back()` on an empty vector is undefined, so an item that printed nothing must
        // end the test here. The same holds for the script count checked before `[0]`.
        ASSERT_FALSE(out_.empty());
        EXPECT_EQ(out_.back(), c.line);
        ASSERT_EQ(shell_.scripts().size(), 1u);
        EXPECT_EQ(shell_.scripts()[0].label, c.target);
    }
}

// The one window open is a data preview, which does not count as a document window. Each item then
// ends with a line saying that no window was found, worded for that item.
TEST_F(MenuActionsTest, WithoutADocumentWindowOnlyTheLines) {
    start({"data-preview-x"});
    focus(std::nullopt);
    const std::pair<std::string, std::string> cases[] = {
        {"save", "No window found for save menu"},
        {"close", "No window found for close menu"},
        {"find_next", "No window found for find next menu"},
        {"import_botaniq", "No window found for import menu action"},
        {"recent_2", "No window found for recent file menu item: recent_2"},
    };
    for (const auto& [id, line] : cases) {
        out_.clear();
        shell_.user_choose_menu(id);
        shell_.run_main_queue();
        ASSERT_FALSE(out_.empty());
        EXPECT_EQ(out_.back(), line);
    }
    // The logs are not cleared inside the loop, so these two checks cover the five choices
    // together: none ran a script, and the import opened no dialog without a window to receive its
    // file.
    EXPECT_TRUE(shell_.scripts().empty());
    EXPECT_TRUE(shell_.dialogs().empty());
}

// Covers the items that act without a script. Close emits an event, both quit ids ask for one
// quit, and the rest do nothing beyond their lines.
TEST_F(MenuActionsTest, CloseQuitAndIdsWithoutAnAction) {
    start();
    focus("document-1");
    struct Case {
        std::string id;
        std::vector<std::string> lines;
        int quits;
    };
    // no_recent lacks the "recent_" prefix and is reported as unhandled. The last three ids have
    // the prefix but no usable number after it ("x", nothing, "-1"), and they are dropped with no
    // line after the common first one.
    const Case cases[] = {
        {"close",
         {"Close menu item clicked - finding focused window", "Emitting targeted close event to window: document-1"},
         0},
        {"app_quit", {"\u2713 Quit menu item clicked (id: app_quit) - initiating graceful shutdown"}, 1},
        {"quit", {"\u2713 Quit menu item clicked (id: quit) - initiating graceful shutdown"}, 1},
        {"no_recent", {"Unhandled menu event: no_recent"}, 0},
        {"recent_x", {}, 0},
        {"recent_", {}, 0},
        {"recent_-1", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        out_.clear();
        // The counter is set back for each case, so `quits` is the number of quits that one choice
        // asks for and not a running total.
        quits_ = 0;
        shell_.clear_logs();
        shell_.user_choose_menu(c.id);
        shell_.run_main_queue();
        std::vector<std::string> expected{"Menu event triggered: " + c.id};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(out_, expected);
        EXPECT_EQ(quits_, c.quits);
        EXPECT_TRUE(shell_.scripts().empty());
    }
    // The loop cleared the event log after its own close case, so close is chosen once more on an
    // empty log to see its event alone.
    shell_.clear_logs();
    shell_.user_choose_menu("close");
    shell_.run_main_queue();
    // To every window, the target named in the payload.
    EXPECT_EQ(shell_.events(), (std::vector<shell::EventMessage>{{"menu-close", "\"document-1\"", std::nullopt,
                                                                  std::nullopt}}));
}

// What a script hands to importBotaniqWorkspace when node runs it, as JSON.
std::string run_import_script(const std::string& script) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const auto folder = std::filesystem::temp_directory_path() / ("arborix-menu-script-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "script.js";
    std::ofstream(file) << "const window = { arborixApp: { importBotaniqWorkspace: (path) => "
                           "process.stdout.write(JSON.stringify(path)) } };\n"
                        << script << "\n";
    std::string out;
    // Error output is joined to the normal output, so a syntax error in the script appears in the
    // text the test compares.
    if (FILE* pipe = ::popen(("node " + file.string() + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        // `pclose` waits for node and returns its status. A failure puts a prefix before the
        // output, so the result cannot equal an expected path; a missing node ends up here too,
        // since the command shell then exits with an error.
        if (::pclose(pipe) != 0) out = "node failed: " + out;
    }
    std::filesystem::remove_all(folder);
    return out;
}

TEST_F(MenuActionsTest, TheChosenBotaniqFileReachesThePageAsItsText) {
    // The path holds the characters that could break a script's string literal: double quotes, a
    // backslash and a real line break.
    const std::string path = "/data/old \"model\"\\v1\nfinal.bqw";
    start();
    focus("document-1");
    // The answer has to be queued before the item is chosen, because the dialog that takes it
    // opens as a result of that choice.
    shell_.queue_dialog_answer(shell::DialogAnswer::chosen(path));
    shell_.user_choose_menu("import_botaniq");
    shell_.run_main_queue();
    // The dialog and the answer run on the pool for blocking work.
    for (int i = 0; i < 5000 && scripts_in("document-1").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above gives up after 5000 pauses of a millisecond, about five seconds at least.
    // This check turns a wait that ran out into a failure and makes the later access to the first
    // script valid.
    ASSERT_EQ(scripts_in("document-1").size(), 1U);
    ASSERT_EQ(shell_.dialogs().size(), 1U);
    EXPECT_EQ(shell_.dialogs()[0].file.title, "Import Botaniq Workspace");
    EXPECT_EQ(shell_.dialogs()[0].file.filter, (command::FileFilter{"Botaniq Workspace", {"bqw"}}));
    // The printed line holds the path as it is, with its line break; only the script gets the
    // escaped form.
    EXPECT_EQ(out_, (std::vector<std::string>{"Menu event triggered: import_botaniq",
                                              "Import Botaniq menu item clicked", "Botaniq file selected: " + path}));
    const std::string script = scripts_in("document-1").at(0);
    // In the script each quote becomes \", the backslash before v1 is doubled, and the line break
    // becomes \n, so the call stays on one line.
    EXPECT_EQ(script, "if (window.arborixApp) { window.arborixApp.importBotaniqWorkspace(\"/data/old "
                      "\\\"model\\\"\\\\v1\\nfinal.bqw\"); }");
    // Without node the test ends here as skipped; the dialog, the lines and the text of the script
    // have been checked by then.
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node to run the script";
    // Node reads the literal back to the path that was chosen, which shows that the escaping loses
    // nothing, beyond matching an expected text.
    EXPECT_EQ(run_import_script(script), "\"/data/old \\\"model\\\"\\\\v1\\nfinal.bqw\"");
    // The simple path keeps the text the page has always received.
    EXPECT_EQ(botaniq_import_script("C:\\Data\\old model.bqw"),
              "if (window.arborixApp) { window.arborixApp.importBotaniqWorkspace(\"C:\\\\Data\\\\old model.bqw\"); }");
}

// Calls the handler of the dialog's answer directly, so no dialog or pool is involved. No path
// means the user cancelled.
TEST_F(MenuActionsTest, ACancelledDialogOrAClosedWindowDropsTheImport) {
    start();
    on_botaniq_file_selected(shell_, "document-1", std::nullopt, lines());
    EXPECT_EQ(out_, std::vector<std::string>{"No file selected"});
    out_.clear();
    // No window is labelled document-9, as when the document closes while its dialog is still
    // open. The chosen file is still printed, but no script is run.
    on_botaniq_file_selected(shell_, "document-9", "/data/a.bqw", lines());
    EXPECT_EQ(out_, std::vector<std::string>{"Botaniq file selected: /data/a.bqw"});
    EXPECT_TRUE(shell_.scripts().empty());
}

TEST_F(MenuActionsTest, TheRecentFilesMenuIsInstalledOrItsFailureAnswered) {
    start();
    const std::vector<std::string> paths{"/a/b/c.arbx"};
    ASSERT_TRUE(update_recent_files_menu(shell_, kAbout, paths));
    ASSERT_TRUE(shell_.menu());
    // The installed menu must equal the one the builder returns for the same identity and paths,
    // so its content needs no second list here.
    EXPECT_EQ(*shell_.menu(), *build_app_menu_with_recent_files(kAbout, paths));
    // Makes the shell refuse the menu. The refusal has to come back as an error, with the shell's
    // own reason after the prefix.
    shell_.fail("set_menu", "no menu bar");
    EXPECT_EQ(update_recent_files_menu(shell_, kAbout, paths).error(), "Failed to update menu: no menu bar");
}

}  // namespace
}  // namespace arborix::app
