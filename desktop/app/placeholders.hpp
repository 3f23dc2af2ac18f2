// What start-up puts in place of the parts of the desktop that are not built
// yet, all in one place, so that each goes when its part lands:
// - the managed states of quitting and of the window geometry: empty
//   stand-ins, registered in their places so that the order of the states
//   stays as it will be;
// - the quit hook and the run-event handler: nothing is done, so the shell
//   ends as soon as its last window is gone.
//
// Plain functions on the main thread; nothing fails.
#pragma once

#include "desktop/shell/shell.hpp"

namespace arborix::app {

class Application;

namespace placeholder {

struct QuitManager {};
struct WindowStateStore {};

// Prepares quitting once the first window exists.
void init_quit_hook(Application& app);
// Every run event of the shell's loop (ready, exit requested, exit, window events).
void handle_run_event(Application& app, shell::RunEvent& event);

}  // namespace placeholder

}  // namespace arborix::app
