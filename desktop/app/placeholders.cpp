#include "desktop/app/placeholders.hpp"

namespace arborix::app::placeholder {

std::expected<shell::Menu, std::string> build_app_menu(Application&) { return shell::Menu{}; }

void init_quit_hook(Application&) {}

void handle_run_event(Application&, shell::RunEvent&) {}

void handle_menu_event(Application&, std::string_view) {}

void handle_window_event(Application&, shell::WindowEvent&) {}

}  // namespace arborix::app::placeholder
