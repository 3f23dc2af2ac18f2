// The application's one command table: the rows of every module's commands.
//
// Ownership: the table is built once, on first use, and lives until the
// program ends. Threads: any thread may ask for it and invoke through it; the
// first use builds it under the static-initialisation guard. Cost: building
// adds each module's rows once; afterwards a reference. Failure: none.
#pragma once

#include "service/command/command_form.hpp"

namespace arborix {

const command::CommandTable& app_command_table();

}  // namespace arborix
