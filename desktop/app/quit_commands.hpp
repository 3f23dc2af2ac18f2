// The page's ways into quitting and closing, as rows of the command table:
// request_app_quit (no arguments; Ctrl+Q in a page) prints "Frontend
// requested graceful quit via command" and starts a quit; cancel_quit_request
// {windowLabel?} ends a running quit when the asked window stays open (its
// user cancelled, or its save failed), printing who cancelled, and clears the
// pending flag without exiting; while no quit runs it does nothing at all;
// close_listener_ready (no arguments), invoked by a document window's page
// once its close listeners are registered, sends the close requests held for
// that window and lets later ones go at once (close_requests.hpp). Each
// answers null and reports no error of its own.
//
// All take the QuitManager registered under "quitManager" and run on the
// desktop's ShellPlatform, as tasks. They live with the quit sequence rather
// than with the document commands because document management lies below
// the application and cannot see the QuitManager. Failure: the command layer's texts for
// arguments ({"windowLabel": 3} is refused), the platform's text off the
// desktop.
#pragma once

#include <expected>
#include <string>

#include "service/command/command_form.hpp"

namespace arborix::app {

// Adds the three rows; a name the table already holds is refused with the
// table's text.
std::expected<void, std::string> register_quit_commands(command::CommandTable& table);

}  // namespace arborix::app
