// The auxiliary windows: names and owners, the visibility rule with its
// debounced refresh, the readiness handshakes, the open commands and the
// clean-up when windows go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app/debouncer.hpp"
#include "desktop/app/windows.hpp"
#include "windows_fixture.hpp"

namespace arborix::app {
namespace windows_test {

using testing::WindowsTest;

// Checks the auxiliary windows of a document (scene pop-up, settings, data previews) from their
// labels to their clean-up. An open command creates a hidden window, the window's page announces
// itself through events, and the visibility rule then weighs readiness, the document's flags and
// the active document. Focus changes reach that rule through a debouncer on a hand-moved clock, so
// a test has to advance the clock, wait for the refresh thread and run the main queue, in that
// order, before it looks at visibility. The label and debouncer tests stand alone; the others
// share the fixture's shell and pop-up manager.
TEST(WindowLabels, KindAndOwningDocument) {
    struct Case {
        std::string label;
        WindowKind kind;
        std::optional<std::string> owner;
    };
    // An owner is given for document windows, which own themselves, and for scene pop-ups, whose
    // label is the prefix followed by the owner. A bare pop-up prefix gives an empty owner, which
    // differs from no owner at all. Settings and preview labels carry a suffix that may go beyond
    // the document (main-input-1), so no owner is read from them.
    const Case cases[] = {
        {"main", WindowKind::DocumentWindow, "main"},
        {"document-7f0c", WindowKind::DocumentWindow, "document-7f0c"},
        {"simulation-3d-scene-main", WindowKind::ScenePopup, "main"},
        {"simulation-3d-scene-document-7f0c", WindowKind::ScenePopup, "document-7f0c"},
        {"simulation-3d-scene-", WindowKind::ScenePopup, ""},
        // Without the final dash it is no pop-up's label.
        {"simulation-3d-scene", WindowKind::DocumentWindow, "simulation-3d-scene"},
        {"dashboard-settings-main", WindowKind::SettingsWindow, std::nullopt},
        {"data-preview-main-input-1", WindowKind::PreviewWindow, std::nullopt},
        {"data-preview-", WindowKind::PreviewWindow, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(window_kind(c.label), c.kind);
        EXPECT_EQ(owning_document_label(c.label), c.owner);
    }
    // The builders put a fixed prefix before the document's label, and a preview adds the input
    // after a further dash. The pages' ready events and the clean-up use these same labels, so
    // changing a prefix here means changing it there too.
    EXPECT_EQ(preview_window_label("main", "input-1"), "data-preview-main-input-1");
    EXPECT_EQ(settings_window_label("document-2"), "dashboard-settings-document-2");
    EXPECT_EQ(scene_popup_label("document-2"), "simulation-3d-scene-document-2");
}

TEST(WindowLabels, AuxiliaryWindowsAreHiddenFramelessAndOnTop) {
    struct Case {
        shell::WindowOptions options;
        std::string page;
        std::string title;
        shell::LogicalSize size;
    };
    // Each kind has its own page, title and size; the window flags checked below are common to the
    // three. They start hidden because the page's ready event is what allows them to be shown.
    const Case cases[] = {
        {settings_window_options("s"), "dashboard-item-settings-window.html", "Chart Settings", {650, 400}},
        {scene_popup_options("p"), "simulation-3d-scene-window.html", "3D Scene", {280, 400}},
        {preview_window_options("v"), "data-preview-window.html", "Data Preview", {500, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(c.options.page, c.page);
        EXPECT_EQ(c.options.title, c.title);
        EXPECT_EQ(c.options.inner_size, c.size);
        EXPECT_FALSE(c.options.visible);
        EXPECT_FALSE(c.options.decorations);
        EXPECT_FALSE(c.options.shadow);
        EXPECT_TRUE(c.options.transparent);
        EXPECT_TRUE(c.options.always_on_top);
        EXPECT_TRUE(c.options.centered);
        EXPECT_TRUE(c.options.resizable);
    }
}

TEST(Debouncer, OnlyTheLastOfABurstRunsAfterTheDelay) {
    auto clock = std::make_shared<ManualDebounceClock>();
    std::atomic<int> ran{0};
    std::atomic<int> last{0};
    // Declared after the counters that its actions write to, so that it is destroyed before them.
    Debouncer debouncer(std::chrono::milliseconds(120), clock);
    // The actions are scheduled at 0, 100 and 200 ms, each less than 120 ms after the one before,
    // so each replaces its predecessor. The last falls due at 320 ms, and the loop leaves the
    // clock at 300.
    for (int i = 1; i <= 3; ++i) {
        debouncer.schedule([&, i] {
            ++ran;
            last = i;
        });
        clock->advance(std::chrono::milliseconds(100));
    }
    // 100 ms after the last: not yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(debouncer.pending());
    // 300 + 20 = 320 ms, exactly the due time of the third action: a delay that has just been
    // reached counts as over.
    clock->advance(std::chrono::milliseconds(20));
    // The clock is the test's but the action runs on the debouncer's own thread, so its end is
    // awaited in real time, for about five seconds at least before giving up.
    for (int i = 0; i < 5000 && debouncer.pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(last.load(), 3);
    // The generation went up with each schedule, including the two whose actions were dropped.
    EXPECT_EQ(debouncer.generation(), 3U);
}

// Stopping waits for a running action and leaves no other to run: what the
// actions refer to may go right after.
TEST(Debouncer, StopWaitsForTheRunningActionAndRunsNoneAfter) {
    auto clock = std::make_shared<ManualDebounceClock>();
    // Two signals hold the action in the middle: "started" tells the test that it is running, and
    // "release" lets it finish. Without the first, stop() could come before the action and there
    // would be nothing to wait for.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    std::atomic<int> later{0};
    Debouncer debouncer(std::chrono::milliseconds(10), clock);
    debouncer.schedule([&] {
        started.set_value();
        released.wait();
        finished = true;
    });
    clock->advance(std::chrono::milliseconds(10));
    started.get_future().wait();

    // Runs on another thread because stop() blocks until the action ends, and the action ends only
    // when this thread releases it; called here directly, it would deadlock.
    auto stopping = std::async(std::launch::async, [&] { debouncer.stop(); });
    // The stop cannot end while the action runs; once released, it ends.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    stopping.get();
    // The action sets the flag as its last step, so finding it set after stop() has returned shows
    // that the stop waited for the whole action.
    EXPECT_TRUE(finished.load());

    // A schedule after the stop is dropped at once: nothing becomes pending, even though the clock
    // moves ten times the delay.
    debouncer.schedule([&] { ++later; });
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(debouncer.pending());
    EXPECT_EQ(later.load(), 0);
}

// Helpers that take a window to the point where the active document alone decides whether it
// shows. Both go through the open command and the page's own ready event instead of setting the
// ready mark, so the handshake is exercised too. Neither settles the focus refresh; a test that
// depends on the active document calls focus() itself.
class AuxiliaryWindows : public WindowsTest {
  protected:
    // Opens and readies the pop-up of `document`, which asks for it.
    void ready_popup(const std::string& document) {
        ASSERT_TRUE(open_simulation_3d_scene_window(shell_, popups_, documents_, document));
        // The request is a flag of the document, separate from the window's existence: an open and
        // ready pop-up stays hidden without it.
        set_document_flag(shell_, popups_, DocumentFlag::ScenePopupRequested, document, true);
        shell_.page_emit(scene_popup_label(document), "simulation-3d-scene-window-ready", nullptr,
                         scene_popup_label(document));
        // The page's event is handled on the main queue, so the window does not count as ready
        // until this has run.
        shell_.run_main_queue();
    }
    // Opens and readies the settings window of `document`, whose simulation page is active.
    void ready_settings(const std::string& document) {
        // Set before the window is ready, because the settings show only while the document's
        // simulation page is active.
        set_document_flag(shell_, popups_, DocumentFlag::SimulationModuleActive, document, true);
        ASSERT_TRUE(open_dashboard_settings_window(shell_, popups_, document, "chart-1", std::nullopt));
        shell_.page_emit(settings_window_label(document), "settings-window-ready", nullptr);
        shell_.run_main_queue();
    }
};

TEST_F(AuxiliaryWindows, TwoDocumentsPopupsSwap120msAfterTheFocusMoves) {
    start();
    // Makes main the active document before any pop-up is ready, so main's pop-up shows as soon as
    // it is ready and document-1's does not.
    focus("main");
    ready_popup("main");
    ready_popup("document-1");
    EXPECT_TRUE(visible("simulation-3d-scene-main"));
    EXPECT_FALSE(visible("simulation-3d-scene-document-1"));
    EXPECT_EQ(payloads("simulation-3d-scene-set-active", "simulation-3d-scene-main"),
              std::vector<std::string>{R"({"active":true})"});

    shell_.clear_logs();
    shell_.user_focus("document-1");
    shell_.run_main_queue();
    // One millisecond short of the 120 ms delay. The short real sleep gives the refresh thread the
    // chance to run too early, and the queue is run so that a rule posted too early would show.
    clock_->advance(std::chrono::milliseconds(119));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shell_.run_main_queue();
    EXPECT_TRUE(visible("simulation-3d-scene-main"));
    EXPECT_FALSE(visible("simulation-3d-scene-document-1"));

    // 119 + 1 = 120 ms: the refresh falls due.
    clock_->advance(std::chrono::milliseconds(1));
    wait_for_refresh();
    // The refresh thread does not touch windows itself; it posts the rule to the main queue, and
    // the swap happens here.
    shell_.run_main_queue();
    EXPECT_FALSE(visible("simulation-3d-scene-main"));
    EXPECT_TRUE(visible("simulation-3d-scene-document-1"));
    // Both pop-ups are told about the swap: the one that goes hears that it is no longer active,
    // the one that comes hears that it is.
    EXPECT_EQ(payloads("simulation-3d-scene-set-active", "simulation-3d-scene-main"),
              std::vector<std::string>{R"({"active":false})"});
    EXPECT_EQ(payloads("simulation-3d-scene-set-active", "simulation-3d-scene-document-1"),
              std::vector<std::string>{R"({"active":true})"});
}

TEST_F(AuxiliaryWindows, AnotherApplicationFocusedHidesAllAndComingBackShowsThemActive) {
    start();
    focus("main");
    ready_popup("main");
    ready_settings("main");
    // Focused again because a settings window takes the focus when it becomes ready.
    focus("main");
    ASSERT_TRUE(visible("simulation-3d-scene-main"));
    ASSERT_TRUE(visible("dashboard-settings-main"));

    // No focused window stands for another application in front; the always-on-top windows would
    // otherwise cover it.
    focus(std::nullopt);
    EXPECT_FALSE(visible("simulation-3d-scene-main"));
    EXPECT_FALSE(visible("dashboard-settings-main"));

    // With the earlier events gone, the single active event below must come from the return, so a
    // pop-up is told again each time it is shown anew.
    shell_.clear_logs();
    focus("main");
    EXPECT_TRUE(visible("simulation-3d-scene-main"));
    EXPECT_TRUE(visible("dashboard-settings-main"));
    EXPECT_EQ(payloads("simulation-3d-scene-set-active", "simulation-3d-scene-main"),
              std::vector<std::string>{R"({"active":true})"});
}

TEST_F(AuxiliaryWindows, APopupNotReadyOrWithItsModuleHiddenStaysHidden) {
    start();
    focus("main");
    // At this point the window exists, its document is active and has asked for it; the page's
    // ready event is the one condition still open.
    ASSERT_TRUE(open_simulation_3d_scene_window(shell_, popups_, documents_, "main"));
    set_document_flag(shell_, popups_, DocumentFlag::ScenePopupRequested, "main", true);
    focus("main");
    EXPECT_FALSE(visible("simulation-3d-scene-main")) << "shown before its page was ready";

    // Hidden before the page gets ready, so that the ready event meets a rule which still says no.
    // Readiness is remembered all the same: once the module returns, the pop-up shows without a
    // second ready event.
    set_document_flag(shell_, popups_, DocumentFlag::SceneModuleHidden, "main", true);
    shell_.page_emit("simulation-3d-scene-main", "simulation-3d-scene-window-ready", nullptr,
                     "simulation-3d-scene-main");
    shell_.run_main_queue();
    EXPECT_FALSE(visible("simulation-3d-scene-main")) << "shown while its module is hidden";

    // The module returns: shown at once, the document being the focused one.
    set_document_flag(shell_, popups_, DocumentFlag::SceneModuleHidden, "main", false);
    EXPECT_TRUE(visible("simulation-3d-scene-main"));
    // Setting a flag applies the rule at once, with no debounce and no queue run: withdrawing the
    // request hides the pop-up before the next line.
    set_document_flag(shell_, popups_, DocumentFlag::ScenePopupRequested, "main", false);
    EXPECT_FALSE(visible("simulation-3d-scene-main"));
}

// A page can load and say it is ready before the thread that asked for its window
// runs again: nothing it says then may be lost.
TEST_F(AuxiliaryWindows, APageReadyBeforeItsOpenerRunsAgainIsHeard) {
    start();
    focus("main");
    // Both flags stand before any window is opened, because the pages below speak during the
    // creation, and their ready event can show the window only if the rest of the rule already
    // holds.
    set_document_flag(shell_, popups_, DocumentFlag::SimulationModuleActive, "main", true);
    set_document_flag(shell_, popups_, DocumentFlag::ScenePopupRequested, "main", true);
    // The hook runs inside the creation, before the open command gets control back, and sends both
    // messages of the page: that it is ready to be shown and that it listens for its data. An open
    // command must therefore register its listeners before it creates the window; registered
    // afterwards, they would miss both and the window would stay hidden and empty.
    shell_.after_create_window = [this](const std::string& label) {
        const bool popup = label == scene_popup_label("main");
        const bool settings = label == settings_window_label("main");
        const std::string ready = popup      ? "simulation-3d-scene-window-ready"
                                  : settings ? "settings-window-ready"
                                             : "preview-window-ready";
        const std::string listening = popup      ? "ready-for-simulation-3d-scene"
                                      : settings ? "ready-for-settings"
                                                 : "ready-for-preview";
        shell_.page_emit(label, ready, nullptr, label);
        shell_.page_emit(label, listening, nullptr, label);
    };
    ASSERT_TRUE(open_simulation_3d_scene_window(shell_, popups_, documents_, "main"));
    ASSERT_TRUE(open_data_preview_window(shell_, "main", "input-1"));
    shell_.run_main_queue();
    EXPECT_TRUE(visible(scene_popup_label("main")));
    EXPECT_TRUE(visible(preview_window_label("main", "input-1")));
    // Being shown and being sent the document depend on different messages, so the second is
    // checked separately.
    bool initialised = false;
    for (const shell::EventMessage& event : shell_.events())
        initialised = initialised || (event.name == "init-simulation-3d-scene" &&
                                      event.target == scene_popup_label("main"));
    EXPECT_TRUE(initialised) << "the pop-up was never sent its document";

    ASSERT_TRUE(open_dashboard_settings_window(shell_, popups_, "main", "chart-1", std::nullopt));
    shell_.run_main_queue();
    EXPECT_TRUE(visible(settings_window_label("main")));
}

TEST_F(AuxiliaryWindows, SettingsFollowTheSimulationPageAndStayWhileFocusedThemselves) {
    // The preview of document-1 is started as a plain window, because only its label matters to
    // the focus rule.
    start({"main", "document-1", "data-preview-document-1-input-1"});
    focus("main");
    ready_settings("main");
    // Ready, the window took the focus itself: the active document stays main.
    settle();
    // The settings window holds the focus, yet it still shows: focusing an auxiliary window of
    // this kind does not change the active document, or the window would hide itself by being
    // used.
    EXPECT_EQ(shell_.focused_window(), "dashboard-settings-main");
    EXPECT_TRUE(visible("dashboard-settings-main"));

    // A preview window of another document leaves main active.
    focus("data-preview-document-1-input-1");
    EXPECT_TRUE(visible("dashboard-settings-main"));

    focus("main");
    // The flag alone hides and shows the window again; no focus change is involved and the window
    // is not recreated.
    set_document_flag(shell_, popups_, DocumentFlag::SimulationModuleActive, "main", false);
    EXPECT_FALSE(visible("dashboard-settings-main"));
    set_document_flag(shell_, popups_, DocumentFlag::SimulationModuleActive, "main", true);
    EXPECT_TRUE(visible("dashboard-settings-main"));

    // Another document window does become the active document, so main's settings go although its
    // simulation page is still active.
    focus("document-1");
    EXPECT_FALSE(visible("dashboard-settings-main"));
}

TEST_F(AuxiliaryWindows, SettingsAreAskedOfTheDocumentOnceTheirPageListens) {
    start();
    focus("main");
    ASSERT_TRUE(open_dashboard_settings_window(shell_, popups_, "main", "chart-1", "curve-2"));
    // The document is not asked yet: settings sent before the settings page listens would reach
    // nobody.
    EXPECT_TRUE(scripts_in("main").empty());
    shell_.page_emit("dashboard-settings-main", "ready-for-settings", nullptr);
    shell_.run_main_queue();
    // The expected script is compared as a whole. It first tests that the page's application and
    // its simulation module exist, so a document still loading does nothing instead of throwing,
    // and its argument is JSON with the keys in alphabetical order.
    const std::string first =
        "if (window.arborixApp && window.arborixApp.simulationModule) { "
        "window.arborixApp.simulationModule.sendSettingsToWindow("
        R"({"curveId":"curve-2","itemId":"chart-1","settingsWindowLabel":"dashboard-settings-main"}); })";
    EXPECT_EQ(scripts_in("main"), std::vector<std::string>{first});

    // Opening again for another item sends at once; no second window.
    const auto windows = shell_.window_labels().size();
    // The page is already known to listen, so the request goes out within the call, without
    // another ready event or a run of the queue.
    ASSERT_TRUE(open_dashboard_settings_window(shell_, popups_, "main", "chart-3", std::nullopt));
    EXPECT_EQ(shell_.window_labels().size(), windows);
    ASSERT_EQ(scripts_in("main").size(), 2U);
    // No curve is sent as an explicit null, with the key still present.
    EXPECT_NE(scripts_in("main")[1].find(R"({"curveId":null,"itemId":"chart-3",)"), std::string::npos);
}

TEST_F(AuxiliaryWindows, ReopeningThePopupResendsItsDocumentWithoutFocusingIt) {
    start();
    focus("main");
    ASSERT_TRUE(open_simulation_3d_scene_window(shell_, popups_, documents_, "main"));
    // The first send waits for this message from the page; the second open below sends at once,
    // which makes the two equal payloads.
    shell_.page_emit("simulation-3d-scene-main", "ready-for-simulation-3d-scene", nullptr, "simulation-3d-scene-main");
    shell_.run_main_queue();
    ASSERT_TRUE(open_simulation_3d_scene_window(shell_, popups_, documents_, "main"));
    EXPECT_EQ(payloads("init-simulation-3d-scene", "simulation-3d-scene-main"),
              (std::vector<std::string>{R"({"mainWindowLabel":"main"})", R"({"mainWindowLabel":"main"})"}));
    // Unlike the settings and the previews, a pop-up that is opened again leaves the focus with
    // the document.
    EXPECT_EQ(shell_.focused_window(), "main");
    EXPECT_EQ(std::ranges::count(shell_.window_labels(), "simulation-3d-scene-main"), 1);
}

TEST_F(AuxiliaryWindows, TwoDocumentsPreviewsOfOneInputAreTwoWindowsEachWithItsOwnData) {
    start();
    focus("main");
    // The same input id is used for both documents on purpose: the document's label is part of the
    // window's label, and that alone keeps the two previews apart.
    ASSERT_TRUE(open_data_preview_window(shell_, "main", "input-1"));
    ASSERT_TRUE(open_data_preview_window(shell_, "document-1", "input-1"));
    for (const std::string document : {"main", "document-1"}) {
        SCOPED_TRACE(document);
        const std::string label = preview_window_label(document, "input-1");
        ASSERT_TRUE(shell_.window(label));
        EXPECT_FALSE(visible(label));
        // The first message shows and focuses the window, the second asks for its data. A preview
        // needs no flag and no active document: document-1's preview shows although main was the
        // document focused before.
        shell_.page_emit(label, "preview-window-ready", nullptr);
        shell_.page_emit(label, "ready-for-preview", nullptr);
        shell_.run_main_queue();
        EXPECT_TRUE(visible(label));
        EXPECT_EQ(shell_.focused_window(), label);
        EXPECT_EQ(payloads("init-preview", label),
                  std::vector<std::string>{R"({"inputId":"input-1","mainWindowLabel":")" + document + "\"}"});
    }
    // Opening again re-sends and focuses.
    focus("main");
    ASSERT_TRUE(open_data_preview_window(shell_, "main", "input-1"));
    EXPECT_EQ(shell_.focused_window(), "data-preview-main-input-1");
    // The logs are not cleared in between: one send from the handshake and one from opening again
    // make two.
    EXPECT_EQ(payloads("init-preview", "data-preview-main-input-1").size(), 2U);
}

TEST_F(AuxiliaryWindows, OpenCommandsAnswerTheShellsFailures) {
    start();
    // The injected failure stays in force over the three open commands until it is cleared by name
    // with an empty error. Each command puts its own prefix before the shell's text.
    shell_.fail("create_window", "no display");
    EXPECT_EQ(open_dashboard_settings_window(shell_, popups_, "main", "c", std::nullopt).error(),
              "Failed to create settings window: no display");
    EXPECT_EQ(open_simulation_3d_scene_window(shell_, popups_, documents_, "main").error(),
              "Failed to create 3D scene window: no display");
    EXPECT_EQ(open_data_preview_window(shell_, "main", "i").error(), "Failed to create preview window: no display");
    shell_.fail("create_window", std::nullopt);

    // Both windows are opened successfully once, so that the next call finds them and takes the
    // path that focuses an existing window; the focus failure can only appear there.
    ASSERT_TRUE(open_dashboard_settings_window(shell_, popups_, "main", "c", std::nullopt));
    ASSERT_TRUE(open_data_preview_window(shell_, "main", "i"));
    shell_.fail("focus", "gone");
    EXPECT_EQ(open_dashboard_settings_window(shell_, popups_, "main", "c", std::nullopt).error(),
              "Failed to focus window: gone");
    EXPECT_EQ(open_data_preview_window(shell_, "main", "i").error(), "Failed to focus window: gone");
}

TEST_F(AuxiliaryWindows, ClosingADocumentDestroysItsSettingsAndPopupButNotItsPreviews) {
    start();
    focus("main");
    ready_popup("main");
    ready_settings("main");
    // A document can have further settings windows whose label continues after a hyphen; they go
    // with it.
    ASSERT_TRUE(shell_.create_window(settings_window_options("dashboard-settings-main-chart-2")));
    // Another document's settings window whose label only starts with this one's.
    ASSERT_TRUE(shell_.create_window(settings_window_options("dashboard-settings-mainly")));
    // The preview must outlive its document, so it has to be open before the clean-up for the
    // final list of windows to prove that.
    ASSERT_TRUE(open_data_preview_window(shell_, "main", "input-1"));
    focus("main");
    ASSERT_EQ(popups_.active_document(), "main");
    shell_.clear_logs();
    out_.clear();

    // Destroys the document's auxiliary windows and leaves the document window itself to the
    // caller, which is why main is destroyed separately below. They go in the order in which the
    // windows were created, here the pop-up first.
    destroy_auxiliary_windows(shell_, "main", lines());
    EXPECT_EQ(out_, (std::vector<std::string>{
                        "Destroying auxiliary window 'simulation-3d-scene-main' for document window 'main'",
                        "Destroying auxiliary window 'dashboard-settings-main' for document window 'main'",
                        "Destroying auxiliary window 'dashboard-settings-main-chart-2' for document window 'main'",
                    }));
    ASSERT_TRUE(shell_.destroy("main"));
    // What the manager remembers is cleaned up by the handler of the windows' events, so the
    // active document, the ready mark and the request flag are checked after the queue has run.
    // Left behind, they would apply to a later window with the same label.
    shell_.run_main_queue();
    EXPECT_EQ(shell_.window_labels(),
              (std::vector<std::string>{"document-1", "dashboard-settings-mainly", "data-preview-main-input-1"}));
    // Each settings window that went was announced to every window.
    EXPECT_EQ(payloads("dashboard-settings-window-closed", std::nullopt),
              (std::vector<std::string>{R"({"settingsWindowLabel":"dashboard-settings-main"})",
                                        R"({"settingsWindowLabel":"dashboard-settings-main-chart-2"})"}));
    EXPECT_EQ(popups_.active_document(), std::nullopt);
    EXPECT_FALSE(popups_.is_ready_window("simulation-3d-scene-main"));
    EXPECT_FALSE(popups_.has_flag(DocumentFlag::ScenePopupRequested, "main"));
}

TEST_F(AuxiliaryWindows, AFailedDestructionIsReportedAndTheNextGoesOn) {
    start();
    // The settings window is created before the pop-up here, and the failures are reported in that
    // order: it follows the shell's list of windows, not the kind.
    ASSERT_TRUE(shell_.create_window(settings_window_options("dashboard-settings-main")));
    ASSERT_TRUE(shell_.create_window(scene_popup_options("simulation-3d-scene-main")));
    // Both destructions fail with this error. The second report shows that the loop goes on after
    // the first, so one stubborn window does not keep the others open.
    shell_.fail("destroy", "busy");
    destroy_auxiliary_windows(shell_, "main", lines());
    EXPECT_EQ(err_, (std::vector<std::string>{
                        "Failed to destroy auxiliary window 'dashboard-settings-main' for document window 'main': busy",
                        "Failed to destroy auxiliary window 'simulation-3d-scene-main' for document window 'main': busy",
                    }));
}

TEST_F(AuxiliaryWindows, SettingsWindowsOfADocumentAreItsLabelOrItsLabelAndAHyphen) {
    start();
    focus("main");
    set_document_flag(shell_, popups_, DocumentFlag::SimulationModuleActive, "main", true);
    // The two labels differ only in the hyphen after "main". Matching the bare prefix would let
    // main control the settings of a document called mainx.
    for (const std::string label : {"dashboard-settings-main-x", "dashboard-settings-mainx"}) {
        ASSERT_TRUE(shell_.create_window(settings_window_options(label)));
        // No page runs in these windows, so they are marked ready by hand; the label is then the
        // only difference the rule can act on.
        popups_.add_ready_window(label);
    }
    // Called directly: creating a window and marking it ready do not apply the rule by themselves.
    update_auxiliary_windows(shell_, popups_);
    EXPECT_TRUE(visible("dashboard-settings-main-x"));
    EXPECT_FALSE(visible("dashboard-settings-mainx"));
}

TEST_F(AuxiliaryWindows, TheWindowAMenuActionAppliesTo) {
    start({"main", "document-1"});
    ASSERT_TRUE(shell_.create_window(scene_popup_options("simulation-3d-scene-document-1")));
    ASSERT_TRUE(shell_.create_window(settings_window_options("dashboard-settings-document-1")));
    ASSERT_TRUE(shell_.create_window(scene_popup_options("simulation-3d-scene-gone")));
    // Auxiliary windows are created hidden, so they are shown before the cases below give them the
    // focus.
    for (const char* label : {"simulation-3d-scene-document-1", "dashboard-settings-document-1",
                              "simulation-3d-scene-gone"})
        ASSERT_TRUE(shell_.show(label));
    struct Case {
        std::optional<std::string> focused;
        std::optional<std::string> active;
        std::optional<std::string> target;
    };
    // The order of choice is a focused document, then the owner of a focused pop-up if that
    // document is still open, and otherwise the pop-up itself. A focused settings window yields to
    // the active document and answers itself when there is none. With nothing focused, the active
    // document is taken if its window exists, as "closed-document" does not, and main comes last.
    const Case cases[] = {
        {"document-1", std::nullopt, "document-1"},
        {"simulation-3d-scene-document-1", std::nullopt, "document-1"},
        // A pop-up whose document has gone answers itself.
        {"simulation-3d-scene-gone", std::nullopt, "simulation-3d-scene-gone"},
        {"dashboard-settings-document-1", "main", "main"},
        {"dashboard-settings-document-1", std::nullopt, "dashboard-settings-document-1"},
        {std::nullopt, "document-1", "document-1"},
        {std::nullopt, "closed-document", "main"},
        {std::nullopt, std::nullopt, "main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focused.value_or("(none)") + " / " + c.active.value_or("(none)"));
        shell_.user_focus(c.focused);
        shell_.run_main_queue();
        // Focusing a window can itself set the active document, so whatever is set is forgotten
        // after the queue has run; the case then starts from its own value or from none. The call
        // needs the label to forget, and an empty one stands in when there is none.
        popups_.forget_active_document(popups_.active_document().value_or(""));
        if (c.active) popups_.set_active_document(*c.active);
        EXPECT_EQ(focused_document_window(shell_, popups_), c.target);
    }
}

TEST_F(AuxiliaryWindows, NoDocumentWindowNoTarget) {
    // A preview is the only window, so there is no document to fall back on, not even main, and
    // the answer must be empty instead of a label that does not exist.
    start({"data-preview-x"});
    shell_.user_focus(std::nullopt);
    shell_.run_main_queue();
    EXPECT_EQ(focused_document_window(shell_, popups_), std::nullopt);
}

}  // namespace
}  // namespace arborix::app
