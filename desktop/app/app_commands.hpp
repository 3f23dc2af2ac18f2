// The application's own two commands, answered on the thread that delivers
// the call: greet {name} answers "Hello, {name}! You've been greeted from
// C++!" (a page's first sign that the back end answers), and
// log_to_terminal {message} prints the message and a line feed on standard
// output (where a page's log reaches a developer's terminal) and answers
// null.
//
// Threads: the main thread (Runs::Main); both do next to nothing. Failure:
// the command layer's argument texts; printing never fails.
#pragma once

#include <expected>
#include <string>

#include "service/command/command_form.hpp"

namespace arborix::app {

// Adds greet and log_to_terminal; a name the table holds already is refused
// with the table's text.
std::expected<void, std::string> register_commands(command::CommandTable& table);

}  // namespace arborix::app
