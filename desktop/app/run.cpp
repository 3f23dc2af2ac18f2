#include "desktop/app/run.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/utils/console_lines.hpp"
#include "desktop/app/app_messages.hpp"
#include "desktop/app/application.hpp"
#include "desktop/app/large_stack_thread.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/shell/context_pages.hpp"
#include "desktop/shell/gtk/gtk_shell.hpp"

namespace arborix::app {

void run() {
    for (std::string_view line : start_lines) utils::print_line(line);

    // The application and the shell are never destroyed: the managed states
    // live until the process ends, and run threads of analyses may still
    // use them while the process exits.
    auto* application = new Application();
    shell::Handlers handlers = application->handlers();

    auto context = run_on_large_stack("app-context", kContextThreadStack,
                                      [] { return context::generate_app_context(); });
    if (!context) {
        utils::print_error_line(fmt::format("{}: {}", context_thread_failed_text, context.error()));
        std::abort();
    }

    auto* gtk = new shell::GtkShell(shell::gtk_shell_options(*context));
    application->attach(*gtk);
    const int code = gtk->run({shell::window_options(context->main_window)}, std::move(handlers));

    // Ends here, without destructors: command tasks and run threads may still
    // be working on the states, which must not go away under them.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace arborix::app
