// The per-user folders of the desktop application.
//
// `app_config_dir` is the application's configuration folder, which holds
// "settings.json" (the examples folder) and "window-state.json" (window
// geometry): `$APPDATA/Arborix` when APPDATA is set, else
// `$XDG_CONFIG_HOME/Arborix`, else `$HOME/.config/Arborix`. `web_data_dir` is
// where the web views keep their data (the pages' local storage among it), so
// that it survives from one run to the next: `$XDG_DATA_HOME/<identifier>`,
// else `$HOME/.local/share/<identifier>`.
//
// An empty variable counts as unset, and a relative XDG_CONFIG_HOME or
// XDG_DATA_HOME is ignored, as the XDG base-directory rules say; so no folder
// is ever resolved against the working directory by accident. APPDATA is an
// explicit override and is taken as it is.
//
// Ownership: returns a fresh path. Threads: any thread, but the environment
// is the process's: do not call while another thread changes it. Cost: a few
// getenv calls. Failure: kNoConfigDir or kNoDataDir when no variable gives a
// folder. Neither function checks or creates the folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace arborix::context {

inline constexpr std::string_view kNoConfigDir = "Could not find APPDATA directory";
inline constexpr std::string_view kNoDataDir = "Could not find the local data directory";

std::expected<std::filesystem::path, std::string> app_config_dir();
std::expected<std::filesystem::path, std::string> web_data_dir();

}  // namespace arborix::context
