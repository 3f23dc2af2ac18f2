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

}  // namespace arborix::context
