#include "desktop/app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "desktop/app/app_messages.hpp"
#include "desktop/app/application.hpp"
#include "desktop/app/large_stack_thread.hpp"
#include "desktop/app/print_line.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/shell/context_pages.hpp"
#include "desktop/shell/gtk/gtk_shell.hpp"

namespace arborix::app {

void run() {
    for (std::string_view line : start_lines) print_line(line);

    // The application and the shell are never destroyed: the managed states
    // live until the process ends, and run threads of analyses may still
    // use them while the process exits.
    auto* application = new Application();
    shell::Handlers handlers = application->handlers();

    auto context = run_on_large_stack("app-context", kContextThreadStack,
                                      [] { return context::generate_app_context(); });
    if (!context) {
        std::fprintf(stderr, "%s: %s\n", context_thread_failed_text.data(), context.error().c_str());
        std::abort();
    }

    auto* gtk = new shell::GtkShell(shell::gtk_shell_options(*context));
    application->attach(*gtk);
    const int code = gtk->run({shell::window_options(context->main_window)}, std::move(handlers));

    // Ends here, without destructors: command tasks and run threads may still
    // be working on the states, which must not go away under them.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace arborix::app
