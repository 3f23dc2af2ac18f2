// The commands of the auxiliary windows and of the menu, as rows of the
// command table, each for its calling window:
//   open_dashboard_settings_window {itemId, curveId?}, open_simulation_3d_scene_window,
//   open_data_preview_window {inputId} (tasks);
//   set_simulation_3d_scene_visible {visible}, set_simulation_3d_scene_module_visible
//   {visible}, set_simulation_module_active {active} (on the main thread);
//   update_recent_files_menu {recentFiles} (a task).
// Each answers null or the text of its operation (windows.hpp, menu.hpp).
//
// The rows take the Simulation3DScenePopupManager registered under
// kPopupManagerKey (update_recent_files_menu the DocumentManager, which it
// does not read) and run on the desktop's ShellPlatform. Failure: the
// command layer's texts for arguments and states.
#pragma once

#include <expected>
#include <string>

#include "service/command/command_form.hpp"

namespace arborix::app {

// Adds the rows above; a name the table already holds is refused with the
// table's text.
std::expected<void, std::string> register_window_commands(command::CommandTable& table);

}  // namespace arborix::app
