// The names of the application's commands, as data: every command the pages
// may call, with the way it runs; the desktop's command table holds a row for
// each of them.
//
// Plain data: no state, any thread. Cost: find_command_name is one lookup in
// an ordered index built on first use. Failure: none.
#pragma once

#include <span>
#include <string_view>

namespace arborix::app {

enum class Mode {
    // A task on the command workers (or the pool for blocking work, as the
    // command's row says); its arguments are read on that task.
    Asynchronous,
    // Runs on the thread that delivered the call before the router returns;
    // for a handful of commands that only set a flag or print a line.
    Synchronous,
    // Asynchronous, and takes nothing from the call (not even the window):
    // its task starts without looking at the arguments.
    WithoutParameters,
};

struct CommandName {
    std::string_view name;
    Mode mode = Mode::Asynchronous;
};

// Every command name, grouped by the part of the application that owns it.
std::span<const CommandName> command_names();

// The entry of `name` (compared byte for byte), or null.
const CommandName* find_command_name(std::string_view name);

}  // namespace arborix::app
