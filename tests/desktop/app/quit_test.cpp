// Quitting on FakeShell, with the whole application started: the walk over
// the document windows, its lines (compared whole), the page's two commands
// through the router, and the shell's exit requests. The page's close flow is
// played by the test: it destroys the window and reports it as the close
// commands do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "desktop/app/quit.hpp"
#include "service/record/json_parse.hpp"

namespace arborix::app::testing {
namespace quit_test {



std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

constexpr const char* kFirst = "document-0b5e4a52-6f0c-4d3e-9a61-2c1f8a7b9d01";
constexpr const char* kSecond = "document-7c2d9e14-1a3b-4f5c-8d6e-9f0a1b2c3d4e";

class QuitTest : public AppTest {
  protected:
    void SetUp() override {
        start();
        quit_ = app_->states().find<QuitManager>(kQuitManagerKey, "test").value();
        ASSERT_TRUE(call("main", "close_listener_ready").ok);
    }

    // A document window as the open commands make it, its page listening
    // unless told otherwise.
    void open_window(const std::string& label, bool listening = true) {
        shell::WindowOptions options = main_window();
        options.label = label;
        ASSERT_TRUE(shell_.create_window(options));
        ASSERT_TRUE(app_->documents().create_document(label));
        if (listening) {
            ASSERT_TRUE(call(label, "close_listener_ready").ok);
        }
    }

    // The page of `label` settled its changes and closed its window through
    // a close command.
    void close_window(const std::string& label) {
        ASSERT_TRUE(shell_.destroy(label));
        ASSERT_TRUE(app_->documents().remove_document(label));
        quit_->advance(shell_, quit_->window_closed(label));
    }

    // The payloads of "app-quit-requested" so far, in order.
    std::vector<std::string> asked() const {
        std::vector<std::string> labels;
        for (const shell::EventMessage& event : shell_.events())
            if (event.name == "app-quit-requested") labels.push_back(record::parse_json(event.payload_json)->get<std::string>());
        return labels;
    }

    // Runs `step` and answers the lines it printed, the main queue run after it.
    template <class F>
    std::vector<std::string> printed(F&& step) {
        ::testing::internal::CaptureStdout();
        step();
        shell_.run_main_queue();
        return lines_of(::testing::internal::GetCapturedStdout());
    }

    QuitManager* quit_ = nullptr;
};

TEST_F(QuitTest, WithNoDocumentWindowTheApplicationExitsAtOnce) {
    ASSERT_TRUE(shell_.destroy("main"));
    // The last window gone, the shell asks to end: held back, then a quit
    // that finds nothing to ask lets it end with 0.
    const auto lines = printed([] {});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Windows: ExitRequested received - preventing immediate exit and initiating graceful shutdown",
                         "Quit requested - beginning graceful shutdown sequence",
                         "Quit workflow targeting 0 window(s): []",
                         "No document windows open - exiting immediately",
                         "Windows: ExitRequested received - quit already pending, allowing exit",
                         "Windows: Exit received"}));
    EXPECT_EQ(shell_.exit_code(), 0);
    EXPECT_TRUE(asked().empty());
}

TEST_F(QuitTest, RequestAppQuitWithoutDocumentWindowsExitsWithZero) {
    ASSERT_TRUE(app_->documents().remove_document("main"));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(call("main", "request_app_quit"), (shell::FakeShell::PageAnswer{true, "null"}));
    shell_.run_main_queue();
    EXPECT_EQ(lines_of(::testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"Frontend requested graceful quit via command",
                                        "Quit requested - beginning graceful shutdown sequence",
                                        "Quit workflow targeting 0 window(s): []",
                                        "No document windows open - exiting immediately",
                                        "Windows: ExitRequested received - quit already pending, allowing exit",
                                        "Windows: Exit received"}));
    EXPECT_EQ(shell_.exit_code(), 0);
}

// Document windows are asked before main, one at a time; the last close
// ends the application with 0.
TEST_F(QuitTest, DocumentWindowsAreAskedBeforeMainAndTheLastCloseExits) {
    open_window(kSecond);
    open_window(kFirst);
    EXPECT_EQ(printed([&] { EXPECT_TRUE(call("main", "request_app_quit").ok); }),
              (std::vector<std::string>{
                  "Frontend requested graceful quit via command",
                  "Quit requested - beginning graceful shutdown sequence",
                  std::string("Quit workflow targeting 3 window(s): [\"") + kFirst + "\", \"" + kSecond + "\", \"main\"]",
                  std::string("QuitManager start invoked. Queue initialized with [\"") + kFirst + "\", \"" + kSecond +
                      "\", \"main\"]",
                  std::string("Requesting window '") + kFirst + "' to close for application quit"}));
    EXPECT_EQ(asked(), std::vector<std::string>{kFirst});

    // A second quit while the first waits changes nothing.
    EXPECT_EQ(printed([&] { EXPECT_TRUE(call("main", "request_app_quit").ok); }),
              (std::vector<std::string>{"Frontend requested graceful quit via command",
                                        "Quit requested - beginning graceful shutdown sequence",
                                        "Quit sequence already in progress - ignoring duplicate request"}));
    EXPECT_EQ(asked(), std::vector<std::string>{kFirst});

    EXPECT_EQ(printed([&] { close_window(kFirst); }),
              (std::vector<std::string>{
                  std::string("QuitManager: window '") + kFirst + "' closed. Next target Some(\"" + kSecond +
                      "\"). Remaining queue: [\"main\"]",
                  std::string("QuitManager action: continue with window '") + kSecond + "'",
                  std::string("Requesting window '") + kSecond + "' to close for application quit"}));
    close_window(kSecond);
    EXPECT_EQ(asked(), (std::vector<std::string>{kFirst, kSecond, "main"}));
    EXPECT_EQ(shell_.exit_code(), std::nullopt);

    EXPECT_EQ(printed([&] { close_window("main"); }),
              (std::vector<std::string>{"QuitManager: all windows closed, triggering exit.",
                                        "All document windows closed - exiting application.",
                                        "Windows quit hook: finalizing quit - allowing exit",
                                        // That exit comes with no quit pending: held back, and a
                                        // fresh quit finds nothing to ask.
                                        "Windows: ExitRequested received - preventing immediate exit and "
                                        "initiating graceful shutdown",
                                        "Quit requested - beginning graceful shutdown sequence",
                                        "Quit workflow targeting 0 window(s): []",
                                        "No document windows open - exiting immediately",
                                        "Windows: ExitRequested received - quit already pending, allowing exit",
                                        "Windows: Exit received"}));
    EXPECT_EQ(shell_.exit_code(), 0);
}

// The user cancels in the second window asked: the walk ends, the pending
// flag is cleared without an exit, and a later quit starts afresh.
TEST_F(QuitTest, ACancelInTheSecondWindowEndsTheWalkAndALaterQuitStartsAfresh) {
    open_window(kFirst);
    EXPECT_TRUE(call("main", "request_app_quit").ok);
    close_window(kFirst);
    ASSERT_EQ(asked(), (std::vector<std::string>{kFirst, "main"}));

    EXPECT_EQ(printed([&] {
                  EXPECT_EQ(call("main", "cancel_quit_request", R"({"windowLabel": "main"})"),
                            (shell::FakeShell::PageAnswer{true, "null"}));
              }),
              (std::vector<std::string>{"QuitManager: cancelling quit sequence. Pending entries before reset: []",
                                        "Quit sequence cancelled by window 'main'",
                                        "Windows quit hook: finalizing quit - cancelling exit"}));
    EXPECT_FALSE(quit_->is_in_progress());
    EXPECT_FALSE(quit_->quit_pending());
    EXPECT_EQ(shell_.exit_code(), std::nullopt);
    EXPECT_TRUE(shell_.has_window("main"));

    EXPECT_EQ(printed([&] { EXPECT_TRUE(call("main", "request_app_quit").ok); }),
              (std::vector<std::string>{"Frontend requested graceful quit via command",
                                        "Quit requested - beginning graceful shutdown sequence",
                                        "Quit workflow targeting 1 window(s): [\"main\"]",
                                        "QuitManager start invoked. Queue initialized with [\"main\"]",
                                        "Requesting window 'main' to close for application quit"}));
    EXPECT_EQ(asked(), (std::vector<std::string>{kFirst, "main", "main"}));
}

// cancel_quit_request while no quit runs prints nothing and leaves the
// pending flag alone; without a label (absent or null) the user cancelled.
TEST_F(QuitTest, CancelRequestsWithAndWithoutALabel) {
    quit_->set_quit_pending();
    EXPECT_EQ(printed([&] { EXPECT_EQ(call("main", "cancel_quit_request").text, "null"); }),
              std::vector<std::string>{});
    EXPECT_TRUE(quit_->quit_pending());
    (void)quit_->finalize_quit(false);

    for (const char* arguments : {"{}", R"({"windowLabel": null})"}) {
        SCOPED_TRACE(arguments);
        EXPECT_TRUE(call("main", "request_app_quit").ok);
        EXPECT_EQ(printed([&] { EXPECT_EQ(call("main", "cancel_quit_request", arguments).text, "null"); }),
                  (std::vector<std::string>{
                      "QuitManager: cancelling quit sequence. Pending entries before reset: []",
                      "Quit sequence cancelled by user", "Windows quit hook: finalizing quit - cancelling exit"}));
        EXPECT_FALSE(quit_->quit_pending());
    }

    EXPECT_EQ(call("main", "cancel_quit_request", R"({"windowLabel": 3})"),
              (shell::FakeShell::PageAnswer{
                  false, "invalid args `windowLabel` for command `cancel_quit_request`: invalid type: integer `3`, "
                         "expected a string"}));
}

// A window the user closes while another is asked only leaves the queue; it
// is never asked.
TEST_F(QuitTest, ATargetClosedBeforeItsTurnLeavesTheQueue) {
    open_window(kFirst);
    open_window(kSecond);
    EXPECT_TRUE(call("main", "request_app_quit").ok);
    EXPECT_EQ(printed([&] { close_window(kSecond); }),
              (std::vector<std::string>{std::string("QuitManager: window '") + kSecond +
                                        "' closed outside expected order. Remaining queue: [\"main\"]"}));
    close_window(kFirst);
    EXPECT_EQ(asked(), (std::vector<std::string>{kFirst, "main"}));
    EXPECT_TRUE(quit_->is_in_progress());
}

// Windows gone by their turn (destroyed without the close commands) are
// skipped; when the last one is gone the exit is requested directly and
// allowed, since the quit is still pending.
TEST_F(QuitTest, WindowsGoneByTheirTurnAreSkippedAndTheLastExitsDirectly) {
    open_window(kFirst);
    EXPECT_TRUE(call("main", "request_app_quit").ok);
    ASSERT_TRUE(shell_.destroy("main"));
    EXPECT_EQ(printed([&] { close_window(kFirst); }),
              (std::vector<std::string>{
                  std::string("QuitManager: window '") + kFirst +
                      "' closed. Next target Some(\"main\"). Remaining queue: []",
                  "QuitManager action: continue with window 'main'",
                  "Target window 'main' not found during quit sequence - skipping",
                  "QuitManager: all windows closed, triggering exit.",
                  "Windows: ExitRequested received - quit already pending, allowing exit",
                  "Windows: Exit received"}));
    EXPECT_EQ(shell_.exit_requests(), std::vector<int>{0});
    EXPECT_EQ(shell_.exit_code(), 0);
    EXPECT_EQ(asked(), std::vector<std::string>{kFirst});
}

// An exit the shell asks for while no quit runs (the window manager ends the
// session) is held back and becomes a quit that asks the windows first.
TEST_F(QuitTest, AShellExitRequestWhileIdleIsPreventedAndBecomesAQuit) {
    EXPECT_EQ(printed([&] { shell_.request_exit(0); }),
              (std::vector<std::string>{
                  "Windows: ExitRequested received - preventing immediate exit and initiating graceful shutdown",
                  "Quit requested - beginning graceful shutdown sequence",
                  "Quit workflow targeting 1 window(s): [\"main\"]",
                  "QuitManager start invoked. Queue initialized with [\"main\"]",
                  "Requesting window 'main' to close for application quit"}));
    EXPECT_EQ(shell_.exit_code(), std::nullopt);
    // Meanwhile another exit request goes through: the quit is pending.
    EXPECT_EQ(printed([&] { shell_.request_exit(0); }),
              (std::vector<std::string>{"Windows: ExitRequested received - quit already pending, allowing exit",
                                        "Windows: Exit received"}));
    EXPECT_EQ(shell_.exit_code(), 0);
}

// A window whose page does not listen yet hears the quit once it does: the
// walk goes on instead of waiting for a request that was never heard.
TEST_F(QuitTest, ATargetWhosePageDoesNotListenYetIsAskedWhenItDoes) {
    open_window(kFirst, false);
    EXPECT_EQ(printed([&] { EXPECT_TRUE(call("main", "request_app_quit").ok); }).back(),
              std::string("Requesting window '") + kFirst + "' to close for application quit");
    EXPECT_TRUE(asked().empty());
    EXPECT_TRUE(call(kFirst, "close_listener_ready").ok);
    shell_.run_main_queue();
    EXPECT_EQ(asked(), std::vector<std::string>{kFirst});
    close_window(kFirst);
    EXPECT_EQ(asked(), (std::vector<std::string>{kFirst, "main"}));
}

// The shell's close button: reported by the run-event handler with the label.
// The window handler stops the close and leaves it to the page; the run-event
// handler then reports the request with its label. Nothing closes, no quit.
TEST_F(QuitTest, ACloseRequestIsReportedWithItsLabel) {
    const auto lines = printed([&] { shell_.user_close("main"); });
    EXPECT_EQ(lines, (std::vector<std::string>{"Window close requested for main - preventing and emitting to JavaScript",
                                               "Windows: CloseRequested received for window 'main'"}));
    EXPECT_TRUE(shell_.has_window("main"));
    EXPECT_FALSE(quit_->quit_pending());
}

}  // namespace
}  // namespace arborix::app::testing
