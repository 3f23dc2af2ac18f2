// The desktop application, loaded when it starts.
//
// The desktop (GTK, WebKitGTK, the embedded front end and everything only the
// windows use) is a shared module of its own, so that a command-line run never
// loads it: `arborix --version` or a headless run starts in milliseconds
// instead of paying for some 175 shared libraries it would not use. The module
// lies at a fixed path relative to the executable's own folder, the same in
// the build tree and once installed (`cmake --install`), and is found from
// /proc/self/exe, never from the working folder or the environment.
//
// Ownership: the module stays loaded until the process ends. Threads: call on
// the main thread, before anything touched GTK. Cost: loading the module and
// the libraries it needs (the desktop's start-up). Failure: an error text
// naming the module's path and the loader's reason; nothing has started then.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace arborix::cli {

// The desktop's entry in the loaded module: runs the application and never
// returns (it ends the process when the application exits).
using DesktopRun = void (*)();

// Where the desktop module of the executable at `executable` lies.
std::filesystem::path desktop_module_path(const std::filesystem::path& executable);

// Opens the module at `module` and answers its entry.
std::expected<DesktopRun, std::string> load_desktop_module(const std::filesystem::path& module);

// The module of the running executable, opened.
std::expected<DesktopRun, std::string> load_desktop();

}  // namespace arborix::cli
