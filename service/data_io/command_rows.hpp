// The rows of the data commands kept outside data_io_commands.cpp: the file
// commands (file_commands.cpp) and the text and unit commands
// (text_commands.cpp). register_commands adds them with the others.
//
// Static tables: no state, any thread, nothing fails.
#pragma once

#include <span>

#include "service/command/command_form.hpp"

namespace arborix::data_io {

std::span<const command::Command> file_command_rows();
std::span<const command::Command> text_command_rows();

}  // namespace arborix::data_io
