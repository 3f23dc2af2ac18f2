// The shell port of tests: a CommandPlatform that touches no shell.
//
// Ownership: a plain value. Threads: as safe as its members (none yet). Cost
// and failure: none.
#pragma once

#include "service/command/command.hpp"

namespace arborix::command {

class FakePlatform final : public CommandPlatform {};

}  // namespace arborix::command
