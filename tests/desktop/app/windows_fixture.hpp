// The desktop's window handling on FakeShell with a clock moved by hand: the
// shell runs the window event handler and the menu handler of the
// application, the pop-up manager's refresh waits for the test's clock, and
// every status line is kept.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app/menu.hpp"
#include "desktop/app/window_events.hpp"
#include "desktop/app/windows.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/shell/fake/fake_shell.hpp"

namespace arborix::app::testing {

inline shell::WindowOptions document_window(std::string label) {
    shell::WindowOptions options;
    options.label = std::move(label);
    options.title = "Arborix - Untitled";
    return options;
}

class WindowsTest : public ::testing::Test {
  protected:
    // Runs the shell with `windows`, the window events and menu choices
    // going to the application's handlers.
    void start(std::vector<std::string> windows = {"main", "document-1"}) {
        std::vector<shell::WindowOptions> options;
        for (const std::string& label : windows) options.push_back(document_window(label));
        shell::Handlers handlers;
        handlers.window_event = [this](shell::WindowEvent& event) { handle_window_event(window_events(), event); };
        handlers.menu_event = [this](std::string_view id) { handle_menu_event(menu_actions(), id); };
        ASSERT_EQ(shell_.run(std::move(options), std::move(handlers)), shell::FakeShell::still_running);
        // Every page has loaded and listens for close requests.
        for (const std::string& label : windows) ASSERT_TRUE(close_requests_.page_listens(shell_, label));
        shell_.run_main_queue();
        settle();
    }

    Lines lines() {
        return {[this](std::string_view line) { out_.emplace_back(line); },
                [this](std::string_view line) { err_.emplace_back(line); }};
    }
    WindowEvents window_events() {
        return {shell_, popups_, close_requests_, nullptr,
                [this](std::string_view label) { saves_.emplace_back(label); }, lines()};
    }
    MenuActions menu_actions() {
        return {shell_, popups_, close_requests_, [this] { ++quits_; }, lines()};
    }

    // Lets the pending focus refresh run: the clock passes the delay, the
    // refresh posts the rule, the main queue runs it.
    void settle() {
        shell_.run_main_queue();
        clock_->advance(kPopupRefreshDelay);
        wait_for_refresh();
        shell_.run_main_queue();
    }
    void wait_for_refresh() {
        for (int i = 0; i < 5000 && popups_.refresh().pending(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(popups_.refresh().pending());
    }

    // The user focuses `label` (none: another application) and the focus
    // refresh runs.
    void focus(std::optional<std::string> label) {
        shell_.user_focus(std::move(label));
        settle();
    }

    bool visible(std::string_view label) {
        auto window = shell_.window(label);
        return window && window->visible;
    }

    // The events sent to `target` named `name`, as their payload texts.
    std::vector<std::string> payloads(std::string_view name, std::optional<std::string> target) {
        std::vector<std::string> found;
        for (const shell::EventMessage& event : shell_.events())
            if (event.name == name && event.target == target) found.push_back(event.payload_json);
        return found;
    }

    std::vector<std::string> scripts_in(std::string_view label) {
        std::vector<std::string> found;
        for (const auto& call : shell_.scripts())
            if (call.label == label) found.push_back(call.script);
        return found;
    }

    // The shell is declared first so that it goes last: the pop-up manager's
    // refresh thread posts to it.
    shell::FakeShell shell_;
    std::shared_ptr<ManualDebounceClock> clock_ = std::make_shared<ManualDebounceClock>();
    Simulation3DScenePopupManager popups_{clock_};
    documents::DocumentManager documents_;
    CloseRequests close_requests_;
    std::vector<std::string> out_;
    std::vector<std::string> err_;
    std::vector<std::string> saves_;
    int quits_ = 0;
};

}  // namespace arborix::app::testing
