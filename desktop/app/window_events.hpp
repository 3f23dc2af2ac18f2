// What the desktop does with the events of its windows: moves and resizes go
// to the window-geometry store; a document window's close is always its
// page's decision (the close is stopped and the page told by "window-close"
// with its label, and it answers with one of the close commands or keeps the
// window); a 3D scene pop-up is never closed directly (it hides and goes with
// its document); settings and preview windows close. "window-close" waits
// for a page that does not listen yet (close_requests.hpp). A window that has
// gone is forgotten by the pop-up manager and the close requests, and its
// examples folder watch ends.
// Every focus change schedules the pop-up refresh.
//
// Ownership: WindowEvents refers to the shell and the states, which outlive
// it. Threads: the main thread, one event at a time. Cost: constant per
// event. Failure: a failed "window-close" leaves the close stopped (the user
// may ask again); nothing else is reported.
#pragma once

#include <functional>
#include <string_view>

#include "desktop/app/close_requests.hpp"
#include "desktop/app/windows.hpp"
#include "desktop/examples/examples_watch.hpp"
#include "desktop/shell/shell.hpp"

namespace arborix::app {

inline constexpr std::string_view kWindowCloseEvent = "window-close";

struct WindowEvents {
    shell::Shell& shell;
    Simulation3DScenePopupManager& popups;
    CloseRequests& close_requests;
    // None: no watch to stop.
    examples::ExamplesWatchManager* watches = nullptr;
    // Saves the window's geometry once its moves have settled; none: not kept.
    std::function<void(std::string_view label)> schedule_geometry_save;
    Lines lines;
};

void handle_window_event(const WindowEvents& app, shell::WindowEvent& event);

}  // namespace arborix::app
