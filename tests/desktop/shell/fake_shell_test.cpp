// FakeShell: the shell port in memory. These tests pin the behaviour that the
// desktop modules' own tests rely on: start-up order, window records and
// their failures, the close and exit sequences with their handlers, one-shot
// listeners, dialogs, page calls and the event ports.
#include "desktop/shell/fake/fake_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace arborix::shell {
namespace fake_shell_test {

using ::testing::ElementsAre;

// The title and size are fixed, so tests differ only in label and visibility. The 1100 x 600 here
// is in logical pixels, and the geometry test relies on it: at scale 2 it expects 2200 x 1200
// physical pixels.
WindowOptions window(std::string label, bool visible = true) {
    WindowOptions options;
    options.label = std::move(label);
    options.title = "Arborix";
    options.inner_size = {1100, 600};
    options.visible = visible;
    return options;
}

// These short names are the vocabulary of the Recorder's log lines, so changing one changes the
// expected lists below. The switch has no default, which lets a compiler that checks enum switches
// point out a kind added later; a value outside the enum falls through to "?".
std::string kind_name(WindowEventKind kind) {
    switch (kind) {
        case WindowEventKind::Resized:
            return "resized";
        case WindowEventKind::Moved:
            return "moved";
        case WindowEventKind::CloseRequested:
            return "close";
        case WindowEventKind::Destroyed:
            return "destroyed";
        case WindowEventKind::FocusGained:
            return "focus";
        case WindowEventKind::FocusLost:
            return "blur";
        case WindowEventKind::Other:
            return "other";
    }
    return "?";
}

// Handlers that write what they see into one log, in order.
struct Recorder {
    std::vector<std::string> log;
    // Read at each close request rather than when the handlers are built, so a test may flip it
    // while the shell is running.
    bool prevent_close = false;
    // A countdown of exit requests still to be refused: with 1, the first request is prevented and
    // the second goes through.
    int prevent_exits = 0;

    // The lambdas keep a pointer to this Recorder, and the set-up also keeps a reference to the
    // shell. The Recorder must therefore stay at its address and live as long as a handler can
    // still be called.
    Handlers handlers(FakeShell& shell) {
        Handlers h;
        h.setup = [this, &shell]() -> Done {
            // The count is taken while the set-up runs, so "setup windows=2" shows that both
            // windows already existed by then.
            log.push_back("setup windows=" + std::to_string(shell.window_labels().size()));
            return {};
        };
        h.run_event = [this](RunEvent& event) {
            switch (event.kind) {
                case RunEventKind::Ready:
                    log.push_back("ready");
                    break;
                case RunEventKind::ExitRequested:
                    // The code is empty when the request comes from closing the last window, which
                    // logs "none"; a request made through request_exit carries its number.
                    log.push_back("exit-requested " +
                                  (event.exit_code ? std::to_string(*event.exit_code) : "none"));
                    // The request is logged before it may be refused, so a prevented exit still
                    // leaves its line in the log.
                    if (prevent_exits > 0) {
                        --prevent_exits;
                        event.prevent_exit();
                    }
                    break;
                case RunEventKind::Exit:
                    // -9 is a code that no test asks for, so an Exit event without a code shows up
                    // as "exit -9" and cannot pass for a real one.
                    log.push_back("exit " + std::to_string(event.exit_code.value_or(-9)));
                    break;
                case RunEventKind::Window:
                    // The same window event also reaches window_event below. The "run:" prefix
                    // keeps the two apart, so the expected lists can pin that the window handler
                    // is called first.
                    log.push_back("run:" + kind_name(event.window->kind) + " " + event.window->label);
                    break;
            }
        };
        h.window_event = [this](WindowEvent& event) {
            log.push_back(kind_name(event.kind) + " " + event.label);
            if (event.kind == WindowEventKind::CloseRequested && prevent_close) event.prevent_close();
        };
        h.menu_event = [this](std::string_view id) { log.push_back("menu " + std::string(id)); };
        return h;
    }
};

TEST(FakeShell, StartUpCreatesTheWindowsThenRunsTheSetUpThenReportsReady) {
    FakeShell shell;
    Recorder recorder;
    // The fake's run does not block: it returns still_running after start-up and the test carries
    // on with the live shell. The log is complete without a call to run_main_queue, so the focus
    // events of the two creations were delivered within run, after "ready".
    EXPECT_EQ(shell.run({window("main"), window("second")}, recorder.handlers(shell)),
              FakeShell::still_running);
    EXPECT_THAT(shell.window_labels(), ElementsAre("main", "second"));
    // The focus moved from main to second as they were created.
    EXPECT_THAT(recorder.log, ElementsAre("setup windows=2", "ready", "focus main", "run:focus main",
                                          "blur main", "run:blur main", "focus second", "run:focus second"));
    EXPECT_EQ(shell.focused_window(), "second");
    EXPECT_EQ(shell.exit_code(), std::nullopt);
}

TEST(FakeShell, AFailedSetUpEndsTheRunWithItsText) {
    FakeShell shell;
    Handlers handlers;
    bool ready = false;
    handlers.setup = []() -> Done { return std::unexpected(std::string("menu refused")); };
    // The "ready ||" keeps the flag set once Ready has been seen; a later event of another kind
    // cannot clear it.
    handlers.run_event = [&](RunEvent& event) { ready = ready || event.kind == RunEventKind::Ready; };
    // A failed set-up gives the code 1 twice, as the result of run and from exit_code. The shell
    // puts its own prefix before the handler's text, and Ready is never reported.
    EXPECT_EQ(shell.run({window("main")}, handlers), 1);
    EXPECT_EQ(shell.setup_failure(), "Failed to setup app: menu refused");
    EXPECT_FALSE(ready);
    EXPECT_EQ(shell.exit_code(), 1);
}

TEST(FakeShell, EveryWindowOperationOnAMissingWindowNamesTheLabel) {
    FakeShell shell;
    // Queries, changes and page operations share this exact text, so a caller can compare it
    // without knowing which operation failed.
    const std::string expected = "window not found: ghost";
    EXPECT_EQ(shell.show("ghost").error(), expected);
    EXPECT_EQ(shell.hide("ghost").error(), expected);
    EXPECT_EQ(shell.focus("ghost").error(), expected);
    EXPECT_EQ(shell.destroy("ghost").error(), expected);
    EXPECT_EQ(shell.request_close("ghost").error(), expected);
    EXPECT_EQ(shell.set_title("ghost", "t").error(), expected);
    EXPECT_EQ(shell.title("ghost").error(), expected);
    EXPECT_EQ(shell.is_focused("ghost").error(), expected);
    EXPECT_EQ(shell.is_visible("ghost").error(), expected);
    EXPECT_EQ(shell.is_minimized("ghost").error(), expected);
    EXPECT_EQ(shell.outer_position("ghost").error(), expected);
    EXPECT_EQ(shell.inner_size("ghost").error(), expected);
    EXPECT_EQ(shell.set_position("ghost", {1, 2}).error(), expected);
    EXPECT_EQ(shell.set_inner_size("ghost", {1, 2}).error(), expected);
    EXPECT_EQ(shell.set_cursor_icon("ghost", "grab").error(), expected);
    EXPECT_EQ(shell.start_dragging("ghost").error(), expected);
    EXPECT_EQ(shell.eval_script("ghost", "1").error(), expected);
    EXPECT_EQ(shell.emit_to("ghost", "e", nullptr).error(), expected);
    // The one question here that a missing label does not turn into an error: it simply answers
    // false.
    EXPECT_FALSE(shell.has_window("ghost"));
}

TEST(FakeShell, WindowsKeepTheirOptionsTitleVisibilityAndGeometry) {
    // With a scale of 2, logical and physical sizes differ, so a mix-up of the two units shows in
    // the numbers.
    FakeShell shell(FakeShell::Options{.scale_factor = 2.0});
    ASSERT_TRUE(shell.create_window(window("main")));
    // A label identifies one window. The duplicate is refused and the first window stays usable,
    // as the checks below go on with it.
    EXPECT_EQ(shell.create_window(window("main")).error(), "a window with the label main already exists");
    EXPECT_EQ(shell.create_window(window("")).error(), "a window label must not be empty");

    // Created at 1100 x 600 logical pixels on a display of scale 2.
    EXPECT_EQ(shell.inner_size("main"), (PhysicalSize{2200, 1200}));
    ASSERT_TRUE(shell.set_title("main", "Arborix - leaf (/data/leaf.arbx)"));
    EXPECT_EQ(shell.title("main"), "Arborix - leaf (/data/leaf.arbx)");
    // The negative x is read back unchanged: positions are not clamped to the display.
    ASSERT_TRUE(shell.set_position("main", {-40, 25}));
    // Unlike the size given at creation, this one is already in physical pixels: 1280 x 860 is
    // read back as it is, not doubled.
    ASSERT_TRUE(shell.set_inner_size("main", {1280, 860}));
    EXPECT_EQ(shell.outer_position("main"), (PhysicalPosition{-40, 25}));
    EXPECT_EQ(shell.inner_size("main"), (PhysicalSize{1280, 860}));

    // Hiding also takes the focus away, so no hidden window counts as focused.
    ASSERT_TRUE(shell.hide("main"));
    EXPECT_EQ(shell.is_visible("main"), false);
    EXPECT_EQ(shell.is_focused("main"), false);
    // Focusing a hidden window leaves it hidden and unfocused.
    ASSERT_TRUE(shell.focus("main"));
    EXPECT_EQ(shell.is_focused("main"), false);
    // The window has to be shown before focus can take effect; the same call succeeded above on
    // the hidden window without changing anything.
    ASSERT_TRUE(shell.show("main"));
    ASSERT_TRUE(shell.focus("main"));
    EXPECT_EQ(shell.is_focused("main"), true);

    shell.user_minimize("main", true);
    EXPECT_EQ(shell.is_minimized("main"), true);
    EXPECT_EQ(shell.is_focused("main"), false);
}

TEST(FakeShell, AHiddenWindowIsCreatedWithoutTheFocus) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(window("main")));
    // A visible window created second would take the focus from main, as the start-up test shows;
    // a hidden one leaves it where it was.
    ASSERT_TRUE(shell.create_window(window("simulation-3d-scene-main", /*visible=*/false)));
    EXPECT_EQ(shell.focused_window(), "main");
}

TEST(FakeShell, ScriptedFailuresAnswerTheirTextUntilCleared) {
    FakeShell shell;
    // Failures are scripted by operation name, and the given text becomes the error of that
    // operation. Passing nullopt removes the script.
    shell.fail("create_window", "no display");
    EXPECT_EQ(shell.create_window(window("main")).error(), "no display");
    shell.fail("create_window", std::nullopt);
    // The same label is accepted now, so the refused attempt left no window record behind.
    ASSERT_TRUE(shell.create_window(window("main")));
    shell.fail("focus", "refused");
    // The window main exists here, so this error can only come from the script.
    EXPECT_EQ(shell.focus("main").error(), "refused");
}

TEST(FakeShell, APreventedCloseKeepsTheWindowAndBothHandlersSeeTheRequest) {
    FakeShell shell;
    Recorder recorder;
    recorder.prevent_close = true;
    shell.run({window("main")}, recorder.handlers(shell));
    // Drops the start-up lines, so the expected list holds the close sequence alone.
    recorder.log.clear();

    shell.user_close("main");
    shell.run_main_queue();
    // The window handler refuses the close, yet the run handler still hears of the request. No
    // "destroyed" line follows, because the sequence stops there.
    EXPECT_THAT(recorder.log, ElementsAre("close main", "run:close main"));
    EXPECT_TRUE(shell.has_window("main"));
}

TEST(FakeShell, ClosingTheLastWindowRequestsAnExitThatTheHandlerMayPrevent) {
    FakeShell shell;
    Recorder recorder;
    // This single refusal is used up by the exit request that follows the last window's closing;
    // the later request_exit(0) then finds the countdown at 0.
    recorder.prevent_exits = 1;
    shell.run({window("main")}, recorder.handlers(shell));
    recorder.log.clear();

    shell.user_close("main");
    shell.run_main_queue();
    EXPECT_THAT(recorder.log, ElementsAre("close main", "run:close main", "destroyed main",
                                          "run:destroyed main", "exit-requested none"));
    EXPECT_FALSE(shell.has_window("main"));
    // After a prevented exit the shell keeps running without windows, so there is no exit code
    // yet.
    EXPECT_EQ(shell.exit_code(), std::nullopt);

    // The handler then asks for the exit itself, and lets it through.
    recorder.log.clear();
    // An explicit request passes through the same ExitRequested event, so the handler could refuse
    // this one too.
    shell.request_exit(0);
    shell.run_main_queue();
    EXPECT_THAT(recorder.log, ElementsAre("exit-requested 0", "exit 0"));
    EXPECT_EQ(shell.exit_code(), 0);
    // The list holds the codes passed to request_exit. The request raised by closing the last
    // window is not in it, although the handler saw it.
    EXPECT_THAT(shell.exit_requests(), ElementsAre(0));
}

TEST(FakeShell, AnExitClosesEveryWindowAndDropsWhatIsStillQueued) {
    FakeShell shell;
    Recorder recorder;
    shell.run({window("main"), window("document-1")}, recorder.handlers(shell));
    recorder.log.clear();

    bool late_job_ran = false;
    shell.request_exit(3);
    // The job is posted after the exit request but before the queue runs. The request is handled
    // first and ends the loop, so the job is dropped rather than run late.
    shell.post_to_main([&] { late_job_ran = true; });
    shell.run_main_queue();
    // Neither window logs a close request or a destruction, though both are gone afterwards: a
    // handler that needs to act at the end must watch for Exit.
    EXPECT_THAT(recorder.log, ElementsAre("exit-requested 3", "exit 3"));
    EXPECT_FALSE(late_job_ran);
    EXPECT_TRUE(shell.window_labels().empty());
    EXPECT_EQ(shell.exit_code(), 3);
}

TEST(FakeShell, DestroyingAWindowRemovesItAtOnceAndReportsItOnTheMainQueue) {
    FakeShell shell;
    Recorder recorder;
    shell.run({window("main"), window("data-preview-7")}, recorder.handlers(shell));
    recorder.log.clear();
    // destroy skips the close request, so a handler has no chance to prevent it. The record goes
    // within the call, while the event waits for the queue; main remains, so no exit request
    // follows.
    ASSERT_TRUE(shell.destroy("data-preview-7"));
    EXPECT_FALSE(shell.has_window("data-preview-7"));
    EXPECT_TRUE(recorder.log.empty());
    shell.run_main_queue();
    EXPECT_THAT(recorder.log, ElementsAre("destroyed data-preview-7", "run:destroyed data-preview-7"));
}

TEST(FakeShell, FocusMovesReportTheLossBeforeTheGain) {
    FakeShell shell;
    Recorder recorder;
    shell.run({window("main"), window("document-1")}, recorder.handlers(shell));
    recorder.log.clear();
    // document-1 holds the focus, being the last window created. This move gives its blur and then
    // main's focus; the next one gives main's blur with no gain, as no window takes over.
    shell.user_focus("main");
    shell.user_focus(std::nullopt);  // the user switches to another application
    shell.run_main_queue();
    EXPECT_THAT(recorder.log, ElementsAre("blur document-1", "run:blur document-1", "focus main",
                                          "run:focus main", "blur main", "run:blur main"));
    EXPECT_EQ(shell.focused_window(), std::nullopt);
}

TEST(FakeShell, MenuChoicesReachTheMenuHandlerOnTheMainQueue) {
    FakeShell shell;
    Recorder recorder;
    // Start-up with no windows is allowed and does not end the run, so the menu can be tried
    // without one.
    shell.run({}, recorder.handlers(shell));
    recorder.log.clear();
    shell.user_choose_menu("recent_2");
    EXPECT_TRUE(recorder.log.empty());
    shell.run_main_queue();
    EXPECT_THAT(recorder.log, ElementsAre("menu recent_2"));
}

TEST(FakeShell, TheMenuIsCheckedBeforeItReplacesTheOneInPlace) {
    FakeShell shell;
    const Menu good{{MenuItem::submenu("File", {MenuItem::action("new", "New", "cmdOrCtrl+N")})}};
    ASSERT_TRUE(shell.set_menu(good));
    // The accelerator stops after the plus sign, with modifiers but no key.
    const Menu bad{{MenuItem::submenu("File", {MenuItem::action("new", "New", "cmdOrCtrl+")})}};
    EXPECT_EQ(shell.set_menu(bad).error(), "invalid accelerator `cmdOrCtrl+`: it names no key");
    // The refused menu has changed nothing: the check covers the nested items before the menu in
    // place is touched.
    EXPECT_EQ(shell.menu(), good);
}

TEST(FakeShell, AOneShotListenerHearsItsWindowsPageOrEventsAddressedToItOnce) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(window("main")));
    ASSERT_TRUE(shell.create_window(window("dashboard-settings-main", false)));
    ASSERT_TRUE(shell.create_window(window("dashboard-settings-other", false)));

    std::vector<std::string> heard;
    // The tag is copied into the listener because the listener outlives this call. heard is held
    // by reference and must stay alive until the queue has run.
    const auto record = [&](std::string tag) {
        return [&heard, tag](const Event& event) {
            heard.push_back(tag + ":" + event.name + " from " + event.source.value_or("back end") +
                            " payload " + event.payload.dump());
        };
    };
    shell.once("dashboard-settings-main", "settings-window-ready", record("ready"));
    shell.once("simulation-3d-scene-main", "init-simulation-3d-scene", record("init"));
    // Removed by its id before its event is sent, so the "ready-for-settings" emitted below must
    // leave no line in heard.
    const ListenerId dropped = shell.once("dashboard-settings-main", "ready-for-settings", record("dropped"));
    shell.unlisten(dropped);

    // Another settings page is ready first: not this listener's window.
    shell.page_emit("dashboard-settings-other", "settings-window-ready", nullptr);
    // A back-end event to every window is addressed to no window in particular.
    ASSERT_TRUE(shell.emit("settings-window-ready", nullptr));
    // Draining the queue here proves that the two events were ignored, not merely still waiting.
    // They did not use up the one-shot listener either, as it hears the next event.
    shell.run_main_queue();
    EXPECT_TRUE(heard.empty());

    shell.page_emit("dashboard-settings-main", "settings-window-ready", Json{{"n", 1}});
    // Sent before the queue has run for the first event, yet still not heard: the listener is
    // spent by n = 1 even though its callback is still waiting.
    shell.page_emit("dashboard-settings-main", "settings-window-ready", Json{{"n", 2}});
    shell.page_emit("dashboard-settings-main", "ready-for-settings", nullptr);
    // Registered before its window exists; hears an event sent to that label.
    ASSERT_TRUE(shell.create_window(window("simulation-3d-scene-main", false)));
    ASSERT_TRUE(shell.emit_to("simulation-3d-scene-main", "init-simulation-3d-scene",
                              Json{{"mainWindowLabel", "main"}}));
    EXPECT_TRUE(heard.empty()) << "listeners run on the main queue";
    shell.run_main_queue();
    EXPECT_THAT(
        heard,
        ElementsAre("ready:settings-window-ready from dashboard-settings-main payload {\"n\":1}",
                    "init:init-simulation-3d-scene from back end payload {\"mainWindowLabel\":\"main\"}"));
}

TEST(FakeShell, EventsAreLoggedWithTheirSourceTargetAndPayloadText) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(window("main")));
    // Payloads are logged as JSON text, so the string main appears with its quotes.
    ASSERT_TRUE(shell.emit("app-quit-requested", "main"));
    ASSERT_TRUE(
        shell.emit_to("main", "simulation-progress", Json{{"progress", 40}, {"windowLabel", "main"}}));
    shell.page_emit("main", "init-preview", Json{{"inputId", "7"}});
    // An event for a window that does not exist goes nowhere.
    shell.page_emit("main", "preview-window-ready", nullptr, "data-preview-1");
    // The last two fields are source and target. The back end's events have no source, emit_to
    // fills in the target, and a page's event names its window as source.
    EXPECT_THAT(shell.events(),
                ElementsAre(EventMessage{"app-quit-requested", "\"main\"", std::nullopt, std::nullopt},
                            EventMessage{"simulation-progress", "{\"progress\":40,\"windowLabel\":\"main\"}",
                                         std::nullopt, "main"},
                            EventMessage{"init-preview", "{\"inputId\":\"7\"}", "main", std::nullopt}));
}

TEST(FakeShell, DialogsTakeQueuedAnswersThenAskTheHandlerThenCancel) {
    FakeShell shell;
    // Answers are taken in the order they were queued: the path goes to the open dialog, the
    // confirmation to the question after it.
    shell.queue_dialog_answer(DialogAnswer::chosen("/data/leaf.arbx"));
    shell.queue_dialog_answer(DialogAnswer::confirmed(true));

    command::FileDialogRequest open{"Open Arborix Workspace", {"Arborix Workspace", {"arbx"}}, {}, {}, false};
    EXPECT_EQ(shell.choose_file_to_open(open), "/data/leaf.arbx");
    EXPECT_TRUE(shell.ask({"Delete", "Delete the input?", MessageKind::Warning}, QuestionButtons::OkCancel));
    // Nothing queued, no handler: cancelled.
    EXPECT_EQ(shell.choose_file_to_save(open), std::nullopt);
    EXPECT_FALSE(shell.ask({"Q", "?", MessageKind::Info}, QuestionButtons::YesNo));

    // The queue is used up by now, so the folder dialog is answered from this handler, which sees
    // the recorded call and can decide by its kind.
    shell.dialog_handler = [](const FakeShell::DialogCall& call) {
        return call.kind == FakeShell::DialogCall::Kind::Folder ? DialogAnswer::chosen("/home/ann/examples")
                                                                : DialogAnswer::cancelled();
    };
    EXPECT_EQ(shell.choose_folder({"Choose Examples Folder", "/home/ann"}), "/home/ann/examples");
    // An answer of the wrong kind cancels.
    shell.queue_dialog_answer(DialogAnswer::confirmed(true));
    EXPECT_EQ(shell.choose_file_to_open(open), std::nullopt);
    // A message has no answer to return, but it is recorded like the other dialogs.
    shell.show_message({"Error", "Run failed", MessageKind::Error});

    const auto calls = shell.dialogs();
    // The calls are open, ask, save, ask, folder, open and message, at indexes 0 to 6; cancelled
    // ones are included. The assertion stops the test before the indexing below could run past the
    // end.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].kind, FakeShell::DialogCall::Kind::Open);
    EXPECT_EQ(calls[0].file, open);
    EXPECT_EQ(calls[1].message.text, "Delete the input?");
    EXPECT_EQ(calls[2].kind, FakeShell::DialogCall::Kind::Save);
    EXPECT_EQ(calls[3].buttons, QuestionButtons::YesNo);
    EXPECT_EQ(calls[4].folder.starting_folder, "/home/ann");
    EXPECT_EQ(calls[6].kind, FakeShell::DialogCall::Kind::Message);
    EXPECT_EQ(calls[6].message.kind, MessageKind::Error);
}

TEST(FakeShell, PageCallsReachTheRouterWhichMayAnswerFromAPoolThread) {
    FakeShell shell;
    Handlers handlers;
    std::vector<std::string> seen;
    // Returning true means the router has taken the call, and its responder settles the page's
    // future. Returning false leaves the answer to the shell, which rejects with "Command ... not
    // found".
    handlers.invoke = [&](Invocation& invocation) {
        seen.push_back(invocation.command + " from " + invocation.window_label + " " + invocation.body);
        if (invocation.command == "greet") {
            // The responder is moved into the job, which then owns the duty to answer; the lambda
            // is mutable so that it can use the responder it holds. The invocation must not be
            // answered through its own responder after this.
            shell.command_pool().run([responder = std::move(invocation.responder)]() mutable {
                responder.resolve("\"Hello, Ann! You've been greeted from C++!\"");
            });
            return true;
        }
        if (invocation.command == "drop") return true;  // taken, then never answered
        if (invocation.command == "fail") {
            invocation.responder.reject("Failed to read file: No such file or directory");
            return true;
        }
        return false;
    };
    shell.run({window("main")}, handlers);

    auto greet = shell.page_invoke("main", "greet", "{\"name\":\"Ann\"}");
    // No body is given, and the router sees "{}", so a command can always parse its arguments.
    auto fail = shell.page_invoke("main", "fail");
    // Command names are case-sensitive: "Greet" reaches the router, matches none of its commands
    // and comes back as not found.
    auto unknown = shell.page_invoke("main", "Greet");
    auto plugin = shell.page_invoke("main", "plugin:dialog|open");
    auto drop = shell.page_invoke("main", "drop");
    shell.run_main_queue();

    using Answer = FakeShell::PageAnswer;
    // The greeting is answered on a pool thread, so it may arrive after the queue has been
    // drained. The time limit makes a lost answer fail the test, where get alone would block for
    // good.
    ASSERT_EQ(greet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(greet.get(), (Answer{true, "\"Hello, Ann! You've been greeted from C++!\""}));
    EXPECT_EQ(fail.get(), (Answer{false, "Failed to read file: No such file or directory"}));
    EXPECT_EQ(unknown.get(), (Answer{false, "Command Greet not found"}));
    // Operations of the shell's plug-ins never reach the router.
    EXPECT_EQ(plugin.get(), (Answer{false, "Command plugin:dialog|open not found"}));
    // A call its command dropped still settles.
    EXPECT_EQ(drop.get(), (Answer{false, "command drop ended without an answer"}));
    // Four of the five calls appear: the plug-in operation was refused before the router.
    EXPECT_THAT(seen, ElementsAre("greet from main {\"name\":\"Ann\"}", "fail from main {}",
                                  "Greet from main {}", "drop from main {}"));
}

TEST(FakeShell, AWindowsEventPortEmitsToThatWindowAndOutlivesTheShellQuietly) {
    // Declared outside the block so that it survives the shell, as a port held by a running
    // simulation may.
    std::shared_ptr<command::WindowEventPort> port;
    {
        FakeShell shell;
        ASSERT_TRUE(shell.create_window(window("document-1")));
        port = shell.window_event_port("document-1");
        // The caller names no window here: the port adds its own label as the target, as the
        // logged message shows.
        port->send("simulation-completed", Json{{"windowLabel", "document-1"}});
        EXPECT_THAT(shell.events(),
                    ElementsAre(EventMessage{"simulation-completed", "{\"windowLabel\":\"document-1\"}",
                                             std::nullopt, "document-1"}));
        // The window closed while its run goes on: the port drops the event.
        ASSERT_TRUE(shell.destroy("document-1"));
        port->send("simulation-progress", Json{{"windowLabel", "document-1"}});
        EXPECT_EQ(shell.events().size(), 1u);
    }
    // The shell is gone, so there is no event log left to ask. The test passes if this call
    // returns without a crash or an exception.
    port->send("simulation-failed", Json{{"windowLabel", "document-1"}});
}

TEST(FakeShell, RunOnMainSyncRunsInlineOnTheMainThreadAndWaitsElsewhere) {
    FakeShell shell;
    // The test's thread is the shell's main thread. The job must run inline, because nobody else
    // would drain the queue while this call waited.
    EXPECT_EQ(shell.run_on_main_sync([] { return 7; }), 7);

    // The outer optional tells a worker that never got a result from one whose job failed.
    std::optional<std::expected<std::string, std::string>> from_worker;
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        EXPECT_FALSE(shell.on_main_thread());
        from_worker = shell.run_on_main_sync([&]() -> std::expected<std::string, std::string> {
            EXPECT_TRUE(shell.on_main_thread());
            return std::string("on main");
        });
        // Set only after from_worker is written. The main thread reads the result after join, so
        // the plain variable needs no lock.
        answered = true;
    });
    // The worker stays blocked until its job runs on this thread, so the queue must be pumped
    // before the join; joining first would deadlock.
    ASSERT_TRUE(shell.run_main_queue_until([&] { return answered.load(); }));
    worker.join();
    ASSERT_TRUE(from_worker && from_worker->has_value());
    EXPECT_EQ(**from_worker, "on main");
}

TEST(FakeShell, AJobTheEndedLoopCannotRunAnswersThatTheShellHasEnded) {
    FakeShell shell;
    // The shell was never started with run, yet the request and one drain of the queue are enough
    // to end it.
    shell.request_exit(0);
    shell.run_main_queue();
    ASSERT_EQ(shell.exit_code(), 0);
    // Both start values differ from the expected results, a success here and -1 below, so a call
    // that left them untouched would be noticed.
    std::expected<int, std::string> answer = 0;
    int plain = -1;
    std::thread worker([&] {
        answer = shell.run_on_main_sync([]() -> std::expected<int, std::string> { return 1; });
        // A plain int has no room for an error text, so the caller gets 0 instead of the job's 5.
        // Jobs whose failure matters should return an expected, as above.
        plain = shell.run_on_main_sync([] { return 5; });
    });
    // Nothing drains the queue here. That the join returns shows that a caller is not left waiting
    // for a loop that has ended.
    worker.join();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "the application shell has ended");
    EXPECT_EQ(plain, 0);
}

}  // namespace
}  // namespace arborix::shell
