// Who the desktop application is: its product name and its identifier, which
// also names the folders the system keeps for it (the web view's data folder,
// the desktop entry, the icons' theme names).
//
// Compile-time constants only: no state, no threads, no cost, no failure.
#pragma once

#include <string_view>

namespace arborix::context {

inline constexpr std::string_view kProductName = "Arborix";
inline constexpr std::string_view kIdentifier = "com.arborix.desktop.v2";

// The desktop entry "com.arborix.desktop.v2.desktop" names the identifier as
// its icon and as its StartupWMClass, so the shell gives the program that
// name (g_set_prgname) and its GtkApplication that id: the desktop then finds
// the entry and the icon of the application's windows on X11 and Wayland.

}  // namespace arborix::context
