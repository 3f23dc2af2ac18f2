// The shell port of tests: a CommandPlatform that touches no shell.
//
// Ownership: a plain value; the event port is shared with the runs it is
// handed to. Threads: set the members before invoking; afterwards read only.
// Cost and failure: none.
#pragma once

#include <memory>
#include <string_view>

#include "service/command/command.hpp"

namespace arborix::command {

class FakePlatform final : public CommandPlatform {
  public:
    // The port every window's events go to; null drops them.
    std::shared_ptr<WindowEventPort> events;

    std::shared_ptr<WindowEventPort> window_event_port(std::string_view) override { return events; }
};

}  // namespace arborix::command
