// The commands of a window's data inputs, 3D object inputs and data workspace
// section: each decodes its arguments and calls one DataIOManager operation.
//
// Ownership: the handlers keep nothing; the DataIOManager is the managed state
// registered under data_io_manager_key. Threads: any thread; the manager
// guards each window itself, so overlapping commands on one window never lose
// a change. Cost: the manager's operation plus decoding the arguments (large
// texts and columns are moved, not copied) and writing the answer. Failure:
// error texts as values: the "invalid args" texts of the arguments, the
// manager's texts, the unregistered-state text when no manager is registered.
#pragma once

#include <string_view>

#include "service/command/command.hpp"

namespace arborix::data_io {

// The key of the DataIOManager among the managed states.
inline constexpr std::string_view data_io_manager_key = "dataioManager";

// Adds the rows of the data commands to the table.
void register_commands(command::CommandTable& table);

}  // namespace arborix::data_io
