// The texts of the shell, word for word, in one place.
//
// Plain constants: no state, no cost, nothing fails.
#pragma once

#include <string_view>

namespace arborix::shell {

// A window command or query for a label that no window has (the label).
inline constexpr std::string_view window_not_found_text = "window not found: {}";
// create_window with a label already in use (the label).
inline constexpr std::string_view window_exists_text = "a window with the label {} already exists";
// A label that cannot name a window (empty).
inline constexpr std::string_view window_label_empty_text = "a window label must not be empty";
// A job that the main thread can no longer run: the loop has ended.
inline constexpr std::string_view shell_ended_text = "the application shell has ended";
// A command whose responder went away unanswered (the command).
inline constexpr std::string_view command_dropped_text = "command {} ended without an answer";
// The router declined the command (the name as the page sent it).
inline constexpr std::string_view command_not_found_text = "Command {} not found";
// An accelerator text that does not read (the text, the reason).
inline constexpr std::string_view invalid_accelerator_text = "invalid accelerator `{}`: {}";
// Menu faults found before a menu is installed.
inline constexpr std::string_view menu_bar_item_text = "the menu bar holds only submenus, not `{}`";
inline constexpr std::string_view menu_item_without_id_text = "the menu item `{}` has no id";
inline constexpr std::string_view menu_duplicate_id_text = "the menu id `{}` is used twice";
// The set-up hook failed (its error).
inline constexpr std::string_view setup_failed_text = "Failed to setup app: {}";

}  // namespace arborix::shell
