/*
 * Answers a default-constructed menu and returns from both handlers without reading or changing
 * their arguments.
 */
#include "desktop/app/placeholders.hpp"

namespace arborix::app::placeholder {

std::expected<shell::Menu, std::string> build_app_menu(Application&) { return shell::Menu{}; }

void handle_menu_event(Application&, std::string_view) {}

void handle_window_event(Application&, shell::WindowEvent&) {}

}  // namespace arborix::app::placeholder
