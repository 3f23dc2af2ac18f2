/*
 * Bridges calls from a page to the shared QuitManager, which command::with_state hands to each
 * handler's lambda. Starting a quit and reporting a listening page also need the shell, so those
 * two look up the desktop platform first and return its error with nothing changed. Cancelling
 * works on the manager alone, in two steps whose order matters: the walk is ended, then the
 * pending flag is cleared.
 */
#include "desktop/app/quit_commands.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/utils/console_lines.hpp"
#include "desktop/app/quit.hpp"
#include "desktop/app/quit_messages.hpp"
#include "desktop/documents/shell_platform.hpp"
#include "service/command/command.hpp"

namespace arborix::app {

namespace {

using command::CommandContext;
using command::CommandResult;


CommandResult request_app_quit(CommandContext& context, command::Json arguments) {
    return command::with_state<QuitManager>(context, arguments, kQuitManagerKey, {},
                                            [&](QuitManager& quit) -> CommandResult {
                                                auto app = documents::shell_platform_of(context);
                                                // Returning before the print keeps the log from
                                                // announcing a quit that never began.
                                                if (!app) return std::unexpected(std::move(app.error()));
                                                utils::print_line(frontend_quit_text);
                                                begin_graceful_quit((*app)->shell(), (*app)->documents(), quit);
                                                // Null means the request was passed on, not that the
                                                // quit succeeded: begin_graceful_quit reports
                                                // nothing back.
                                                return std::string("null");
                                            });
}

CommandResult cancel_quit_request(CommandContext& context, command::Json arguments) {
    return command::with_state<QuitManager, std::optional<std::string>>(
        context, arguments, kQuitManagerKey, {"windowLabel"},
        [](QuitManager& quit, std::optional<std::string> label) -> CommandResult {
            // A false answer also covers a broken lock. Leaving here keeps a late cancel from
            // printing a line or touching the pending flag.
            if (!quit.cancel()) return std::string("null");
            // The label serves the printed line alone: "main" gives "Quit sequence cancelled by
            // window 'main'", a missing one the user's line.
            utils::print_line(label ? fmt::format(fmt::runtime(cancelled_by_window_text), *label)
                             : std::string(cancelled_by_user_text));
            (void)quit.finalize_quit(false);
            return std::string("null");
        });
}

// Held close requests of the calling window go out now (close_requests.hpp).
CommandResult close_listener_ready(CommandContext& context, command::Json arguments) {
    return command::with_state<QuitManager>(context, arguments, kQuitManagerKey, {},
                                            [&](QuitManager& quit) -> CommandResult {
                                                auto app = documents::shell_platform_of(context);
                                                if (!app) return std::unexpected(std::move(app.error()));
                                                (void)quit.close_requests().page_listens((*app)->shell(),
                                                                                         context.window_label);
                                                return std::string("null");
                                            });
}

}  // namespace

// Stops at the first refused row; rows added before it stay in the table.
std::expected<void, std::string> register_quit_commands(command::CommandTable& table) {
    if (auto added = table.add({"request_app_quit", request_app_quit, command::Runs::Task}); !added) return added;
    if (auto added = table.add({"cancel_quit_request", cancel_quit_request, command::Runs::Task}); !added)
        return added;
    return table.add({"close_listener_ready", close_listener_ready, command::Runs::Task});
}

}  // namespace arborix::app
