#include "desktop/app/placeholders.hpp"

namespace arborix::app::placeholder {

void init_quit_hook(Application&) {}

void handle_run_event(Application&, shell::RunEvent&) {}

}  // namespace arborix::app::placeholder
