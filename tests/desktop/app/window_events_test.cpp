// What the desktop does with its windows' events: which closes go ahead,
// which are the page's to decide, and the clean-up after a window has gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/app/window_events.hpp"
#include "desktop/examples/examples_watch.hpp"
#include "windows_fixture.hpp"

namespace arborix::app {
namespace window_events_test {

using testing::WindowsTest;

// Drives the application's window event handler through FakeShell: a test has the user close,
// move, resize or focus a window, runs the main queue, then reads the status lines, emitted
// events, saved labels or pop-up state that result. The fixture's start() connects the shell to
// the handler and marks the pages as listening for close requests. The folder watch test also
// calls the handler directly, because the fixture's WindowEvents carries no watch manager. Logs
// add up across steps, so a test that looks for the events or lines of one step clears them just
// before it.
class WindowEventsTest : public WindowsTest {};

TEST_F(WindowEventsTest, TheCloseButtonByKindOfWindow) {
    struct Case {
        std::string label;
        bool closes;
        std::string line;
        bool asks_page;
    };
    // The label alone picks one of three outcomes: refuse and ask the page, refuse without asking,
    // or let the close go ahead. "simulation-3d-scene" lacks the final dash of a pop-up's label,
    // so it is treated as a document window and its page is asked, while "data-preview-" counts as
    // a preview even with nothing after the prefix.
    const Case cases[] = {
        {"main", false, "Window close requested for main - preventing and emitting to JavaScript", true},
        {"document-5", false, "Window close requested for document-5 - preventing and emitting to JavaScript", true},
        {"simulation-3d-scene", false,
         "Window close requested for simulation-3d-scene - preventing and emitting to JavaScript", true},
        {"simulation-3d-scene-main", false,
         "Window close requested for simulation-3d-scene-main - preventing direct close", false},
        {"dashboard-settings-main", true, "Window close requested for dashboard-settings-main - allowing close", false},
        {"data-preview-main-input-1", true, "Window close requested for data-preview-main-input-1 - allowing close",
         false},
        {"data-preview-", true, "Window close requested for data-preview- - allowing close", false},
    };
    // The windows are opened together and closed one after another, so a later case runs in a
    // shell that the closed ones have already left.
    std::vector<std::string> labels;
    for (const Case& c : cases) labels.push_back(c.label);
    start(labels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared for each case because front() below must be the decision on this close; lines
        // that follow it are not checked.
        out_.clear();
        shell_.clear_logs();
        shell_.user_close(c.label);
        shell_.run_main_queue();
        EXPECT_EQ(shell_.has_window(c.label), !c.closes);
        ASSERT_FALSE(out_.empty());
        EXPECT_EQ(out_.front(), c.line);
        // An empty target selects the events sent to every window. The payload is the label as a
        // JSON string, so main arrives with its quotes as "main".
        const auto asked = payloads("window-close", std::nullopt);
        if (c.asks_page)
            EXPECT_EQ(asked, std::vector<std::string>{"\"" + c.label + "\""});
        else
            EXPECT_TRUE(asked.empty());
    }
}

TEST_F(WindowEventsTest, AFailedWindowCloseEventKeepsTheWindow) {
    start({"main"});
    // The failure holds for each send_event from here on. The refusal must not depend on the page
    // being told: a close that went ahead because the event failed would take the document away
    // without its page having had a say.
    shell_.fail("send_event", "page gone");
    shell_.user_close("main");
    shell_.run_main_queue();
    EXPECT_TRUE(shell_.has_window("main"));
}

TEST_F(WindowEventsTest, MovesAndResizesGoToTheGeometryStore) {
    start({"main", "simulation-3d-scene-main"});
    shell_.user_move("main", {10, 20});
    shell_.user_resize("simulation-3d-scene-main", {300, 420});
    shell_.run_main_queue();
    // The save callback receives just the label, in the order of the events; a move and a resize
    // lead to the same call, for a document window and for a pop-up.
    EXPECT_EQ(saves_, (std::vector<std::string>{"main", "simulation-3d-scene-main"}));
}

TEST_F(WindowEventsTest, AClosedWindowIsForgottenAndItsFolderWatchEnds) {
    start({"main", "dashboard-settings-main"});
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("arborix-watch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    examples::ExamplesWatchManager watches;
    ASSERT_TRUE(examples::start_examples_folder_watcher(watches, "dashboard-settings-main",
                                                        shell_.window_event_port("dashboard-settings-main"), folder));
    // Marked by hand, since no page here announces itself; otherwise the check below that the mark
    // has gone would prove nothing.
    popups_.add_ready_window("dashboard-settings-main");

    // A copy of the fixture's wiring with the watch manager filled in. The handler that the shell
    // runs has a null one, so the folder watch can end only through the direct call below.
    WindowEvents events = window_events();
    events.watches = &watches;
    shell::WindowEvent destroyed("dashboard-settings-main", shell::WindowEventKind::Destroyed);
    // The window goes before the handler is called, as with a real Destroyed event, so the
    // clean-up has to work from the label alone. Clearing the logs afterwards leaves exactly the
    // one announcement of the direct call to be counted.
    ASSERT_TRUE(shell_.destroy("dashboard-settings-main"));
    shell_.clear_logs();
    handle_window_event(events, destroyed);
    EXPECT_FALSE(watches.watches("dashboard-settings-main"));
    EXPECT_FALSE(popups_.is_ready_window("dashboard-settings-main"));
    EXPECT_EQ(payloads("dashboard-settings-window-closed", std::nullopt),
              std::vector<std::string>{R"({"settingsWindowLabel":"dashboard-settings-main"})"});
    std::filesystem::remove_all(folder);
}

// An auxiliary window closed by the window manager (not by its own close
// button, whose page says so itself) is reported to every page once it has
// gone, so that its document no longer counts it as open.
TEST_F(WindowEventsTest, AnAuxiliaryWindowThatWentIsReportedToThePages) {
    struct Case {
        std::string label;
        std::string event;
        std::string payload;
    };
    const Case cases[] = {
        {"data-preview-main-input-1", "data-preview-window-closed",
         R"({"previewWindowLabel":"data-preview-main-input-1"})"},
        {"data-preview-document-5-obs", "data-preview-window-closed",
         R"({"previewWindowLabel":"data-preview-document-5-obs"})"},
        {"dashboard-settings-main", "dashboard-settings-window-closed",
         R"({"settingsWindowLabel":"dashboard-settings-main"})"},
    };
    std::vector<std::string> labels{"main", "document-5"};
    for (const Case& c : cases) labels.push_back(c.label);
    start(labels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        shell_.clear_logs();
        shell_.user_close(c.label);
        shell_.run_main_queue();
        ASSERT_FALSE(shell_.has_window(c.label));
        EXPECT_EQ(payloads(c.event, std::nullopt), std::vector<std::string>{c.payload});
        // Each kind of window has its own closed event; sending both would tell a document that a
        // window of the other kind had gone.
        const std::string other = c.event == "data-preview-window-closed" ? "dashboard-settings-window-closed"
                                                                         : "data-preview-window-closed";
        EXPECT_TRUE(payloads(other, std::nullopt).empty());
    }
    // A document window that goes is no auxiliary window.
    shell_.clear_logs();
    // Destroyed rather than closed by the user, because a document window's close button is passed
    // to its page and the window would stay.
    ASSERT_TRUE(shell_.destroy("document-5"));
    shell_.run_main_queue();
    EXPECT_TRUE(payloads("data-preview-window-closed", std::nullopt).empty());
    EXPECT_TRUE(payloads("dashboard-settings-window-closed", std::nullopt).empty());
}

TEST_F(WindowEventsTest, EveryFocusEventSchedulesTheRefresh) {
    start({"main", "document-1"});
    ASSERT_EQ(shell_.focused_window(), "document-1");
    // Measured as a difference, because start() has already caused refreshes of its own.
    const auto before = popups_.refresh().generation();
    // Each move from one window to another is a loss and a gain.
    shell_.user_focus("main");
    shell_.user_focus("document-1");
    shell_.run_main_queue();
    // Two moves with a loss and a gain each make 2 × 2 = 4 schedules. The generation counts
    // schedules, not runs: the debouncer lets just the last of them act.
    EXPECT_EQ(popups_.refresh().generation() - before, 4U);
    settle();
    EXPECT_EQ(popups_.active_document(), "document-1");
}

}  // namespace
}  // namespace arborix::app
