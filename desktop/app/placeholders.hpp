// What start-up puts in place of the parts of the desktop that are not built
// yet, all in one place, so that each goes when its part lands:
// - the managed states of quitting, of the 3D scene pop-ups and of the window
//   geometry: empty stand-ins, registered in
//   their places so that the order of the states stays as it will be;
// - the quit hook and the run-event handler: nothing is done, so the shell
//   ends as soon as its last window is gone;
// - the application menu: an empty menu bar; the menu handler and the window
//   event handler do nothing.
//
// Plain functions on the main thread; nothing fails.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/shell/menu.hpp"
#include "desktop/shell/shell.hpp"

namespace arborix::app {

class Application;

namespace placeholder {

struct QuitManager {};
struct Simulation3DScenePopupManager {};
struct WindowStateStore {};

// The application menu.
std::expected<shell::Menu, std::string> build_app_menu(Application& app);
// Prepares quitting once the first window exists.
void init_quit_hook(Application& app);
// Every run event of the shell's loop (ready, exit requested, exit, window events).
void handle_run_event(Application& app, shell::RunEvent& event);
// A chosen menu item, by its id.
void handle_menu_event(Application& app, std::string_view id);
// Every window event, before the run-event handler sees it.
void handle_window_event(Application& app, shell::WindowEvent& event);

}  // namespace placeholder

}  // namespace arborix::app
