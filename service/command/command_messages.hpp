// The texts of the command layer, word for word, in one place.
//
// Plain constants: no state, no cost, nothing fails.
#pragma once

#include <string_view>

namespace arborix::command {

// A name that no command of the table has (the name as it was sent).
inline constexpr std::string_view command_not_found_text = "Command {} not found";
// A second row under a name the table already holds.
inline constexpr std::string_view duplicate_command_text = "Command {} is already registered";
// A managed state that nobody registered (the state's key, the command).
inline constexpr std::string_view state_not_registered_text =
    "state `{}` is not registered for command `{}`: register it in the state registry before invoking this command";
// A second registration of a managed state's type (its readable name).
inline constexpr std::string_view state_already_managed_text = "state for type '{}' is already being managed";
// A handler that threw something other than a standard exception (the command).
inline constexpr std::string_view unknown_exception_text = "Command {} failed with an unknown exception";

}  // namespace arborix::command
