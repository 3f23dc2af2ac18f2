// The texts of start-up and of the command router, word for word, in one
// place. Every line of start-up goes to standard output.
//
// Plain constants: no state, no cost, nothing fails.
#pragma once

#include <array>
#include <string_view>

namespace arborix::app {

// The first three lines of every start, in order. The address names the web
// server that earlier versions of the desktop talked to; nothing connects to
// it any more, but the lines are what users and their scripts know.
inline constexpr std::array<std::string_view, 3> start_lines = {
    "\U0001F331 Starting Arborix Desktop App...",
    "\U0001F4E1 Connecting to backend server at http://127.0.0.1:8080",
    "\u26A0\uFE0F  Make sure the Arborix backend server is running!",
};

// The set-up hook's lines, in the order it prints them.
inline constexpr std::string_view setting_up_text = "Setting up application...";
inline constexpr std::string_view setting_menu_text = "Setting menu on app...";
inline constexpr std::string_view menu_set_text = "Menu set successfully!";
inline constexpr std::string_view creating_document_text = "Creating document for window: {}";
inline constexpr std::string_view setup_complete_text = "Application setup complete!";

// The thread that builds the application context could not be started (the
// system's reason follows after ": ").
inline constexpr std::string_view context_thread_failed_text = "unable to create thread with 8MiB stack";
// A row of the desktop's command table could not be added (the table's text).
inline constexpr std::string_view command_table_failed_text =
    "the desktop's command table could not be built: {}";

// A call whose argument body is not JSON text (the page API always sends
// JSON, so only a broken sender gets this).
inline constexpr std::string_view arguments_not_json_text =
    "Command {} received arguments that are not JSON: {}";

// The delivered examples were asked for before the shell was attached (only
// a test that runs commands without a shell meets it).
inline constexpr std::string_view no_shell_for_examples_text =
    "the delivered examples are not reachable before the desktop's shell runs";

// The answer of greet (the name as given).
inline constexpr std::string_view greeting_text = "Hello, {}! You've been greeted from C++!";

}  // namespace arborix::app
