// The desktop application as its handlers and commands see it: the managed
// states, the shell it runs on, the desktop's command platform over that
// shell (documents::ShellPlatform) and the command router. It is made in two
// steps, because the shell is built from the application context, which is
// built after the states: the constructor registers the managed states and
// handlers() gives the hooks; attach joins the shell and makes the platform
// and the router over it.
//
// setup_app, the set-up hook, runs once on the main thread when the loop is
// ready and the context's windows exist: it installs the application menu,
// prepares quitting and gives the first window (main) an untitled document,
// titled "Arborix - Untitled", focused and shown. Its lines on standard
// output, in order: "Setting up application...", "Setting menu on app...",
// "Menu set successfully!", "Creating document for window: {label}",
// "Application setup complete!".
//
// Ownership: the application owns the registry (which shares the states),
// the platform and the router; it refers to the shell, which must outlive
// the handlers' use, and must itself outlive the shell's run (the handlers
// and command tasks refer to it). Threads: construct, attach and take the
// handlers on one thread before the shell runs; afterwards the handlers run
// on the main thread and the commands on the pools. Cost: the states'
// construction. Failure: a state type given twice ends the process;
// setup_app answers the menu's error text (the shell then stops with "Failed
// to setup app: {error}"), errors of the window's title, focus and showing
// are ignored.
#pragma once

#include <memory>
#include <span>

#include "desktop/app/managed_states.hpp"
#include "desktop/app/menu.hpp"
#include "desktop/app/quit.hpp"
#include "desktop/app/router.hpp"
#include "desktop/app/window_events.hpp"
#include "desktop/app/windows.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/shell_platform.hpp"
#include "desktop/documents/window_geometry.hpp"
#include "desktop/examples/examples_watch.hpp"
#include "desktop/shell/shell.hpp"
#include "service/command/command_form.hpp"

namespace arborix::app {

class Application {
  public:
    // Builds and registers `states` in order (they must include the
    // DocumentManager).
    explicit Application(std::span<const ManagedState> states = managed_states());
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const command::StateRegistry& states() const { return states_; }
    documents::DocumentManager& documents() { return *documents_; }
    QuitManager& quit() { return *quit_; }
    documents::WindowStateStore& window_states() { return *window_states_; }
    Simulation3DScenePopupManager& popups() { return *popups_; }

    // The hooks and handlers for the shell's run: setup_app, the run-event,
    // window-event and menu handlers, and the router (which declines every
    // call until attach).
    shell::Handlers handlers();

    // The shell the application runs on; makes the command platform and the
    // router over `table`. Call once, before the shell runs.
    void attach(shell::Shell& shell, const command::CommandTable& table = desktop_command_table());

    shell::Shell& shell() { return *shell_; }
    documents::ShellPlatform& platform() { return *platform_; }

    shell::Done setup_app();

    // What the menu and window event handlers act on (valid after attach).
    MenuActions menu_actions();
    WindowEvents window_events();

  private:
    command::StateRegistry states_;
    std::shared_ptr<documents::DocumentManager> documents_;
    std::shared_ptr<QuitManager> quit_;
    std::shared_ptr<documents::WindowStateStore> window_states_;
    std::shared_ptr<Simulation3DScenePopupManager> popups_;
    std::shared_ptr<examples::ExamplesWatchManager> watches_;
    shell::Shell* shell_ = nullptr;
    std::unique_ptr<documents::ShellPlatform> platform_;
    std::unique_ptr<Router> router_;
};

}  // namespace arborix::app
