// What start-up puts in place of the parts of the desktop that are not built
// yet, all in one place, so that each goes when its part lands:
// - the managed state of the 3D scene pop-ups: an empty stand-in, registered
//   in its place so that the order of the states stays as it will be;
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

struct Simulation3DScenePopupManager {};

// The application menu.
std::expected<shell::Menu, std::string> build_app_menu(Application& app);
// A chosen menu item, by its id.
void handle_menu_event(Application& app, std::string_view id);
// Every window event, before the run-event handler sees it.
void handle_window_event(Application& app, shell::WindowEvent& event);

}  // namespace placeholder

}  // namespace arborix::app
