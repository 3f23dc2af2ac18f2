// The command router: every call of a page to one of the application's own
// commands passes through invoke_handler, which the shell calls on the main
// thread. It finds the name (byte for byte: no case folding, trimming or
// prefixes), then either runs the command at once (the few synchronous
// commands) or moves the whole call into a task on the shell's command
// workers or its pool for blocking work and returns. The task reads the
// arguments, runs the command with the calling window's label, the managed
// states and the desktop's command platform, and answers the page; nothing of
// the arguments is read on the main thread for an asynchronous command.
//
// The list of the application's names (command_names.hpp) gives each row of
// the table its mode; a name without a row in the table is declined, and the
// shell answers "Command {} not found".
// A call with a byte body reaches the commands as the record engine's bytes
// marker, so every argument they read fails with the bytes-payload reason.
//
// Ownership: the router refers to the table, the states, the platform and the
// shell, which outlive it. Threads: invoke_handler on the main thread; the
// tasks run on the pools, any number at once (the states guard themselves).
// Cost: one hash lookup of the name and one task hand-over per call
// (bench/desktop/app/router). Failure: every outcome is an answer to the
// page; a call is answered exactly once (a task the pool drops unrun rejects
// through its responder).
#pragma once

#include <string_view>
#include <unordered_map>

#include "desktop/app/command_names.hpp"
#include "desktop/shell/invocation.hpp"
#include "desktop/shell/shell.hpp"
#include "service/command/command_form.hpp"

namespace arborix::app {

// The command table of the desktop: the service's rows (app_command_table)
// and the rows of the desktop's own modules. Built once, on first use; a row
// that cannot be added (a name given twice) ends the process, since the
// table is fixed when the application is built.
const command::CommandTable& desktop_command_table();

class Router {
  public:
    Router(const command::CommandTable& table, const command::StateRegistry& states,
           command::CommandPlatform& platform, shell::Shell& shell);

    // Takes the call when its name is a command (answering it now or from a
    // task) and answers true; false leaves the answer to the shell.
    bool invoke_handler(shell::Invocation& call);

  private:
    struct Route {
        const command::Command* row = nullptr;
        Mode mode = Mode::Asynchronous;
    };

    // Reads the arguments, runs the command and answers, on this thread.
    void run(const Route& route, shell::Invocation& call) const;

    const command::StateRegistry& states_;
    command::CommandPlatform& platform_;
    shell::Shell& shell_;
    std::unordered_map<std::string_view, Route> routes_;
};

}  // namespace arborix::app
