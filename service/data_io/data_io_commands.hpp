// The data commands: those of a window's data inputs, 3D object inputs, output
// definitions and data workspace section, each decoding its arguments and
// calling one DataIOManager operation; the file commands (dialogs through the
// CommandPlatform, reading, checking and writing files; no window state); and
// the stateless text parsing and unit commands.
//
// Ownership: the handlers keep nothing; the DataIOManager is the managed state
// registered under data_io_manager_key. Threads: any thread; the manager
// guards each window itself, so overlapping commands on one window never lose
// a change. Cost: the manager's operation plus decoding the arguments (large
// texts and columns are moved, not copied) and writing the answer. Failure:
// error texts as values: the "invalid args" texts of the arguments, the
// manager's texts, the unregistered-state text when no manager is registered,
// the file commands' "Failed to ..." texts. The two dialog commands block until
// the dialog closes and are rows of Runs::Blocking.
#pragma once

#include <string_view>

#include "service/command/command_form.hpp"

namespace arborix::data_io {

// The key of the DataIOManager among the managed states.
inline constexpr std::string_view data_io_manager_key = "dataioManager";

// Adds the rows of the data commands to the table.
void register_commands(command::CommandTable& table);

}  // namespace arborix::data_io
