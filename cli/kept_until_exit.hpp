// What the command line's process keeps until it exits: a model built for
// one command is not taken apart when the command ends, since the process
// ends right after it and tearing a large model down costs a few percent of
// its start-up. Only what no destructor needs to flush is handed here.
#pragma once

#include <memory>

namespace arborix::cli {

// Holds `kept` until the process exits, never destroying it. Any thread.
void keep_until_exit(std::shared_ptr<void> kept);

}  // namespace arborix::cli
