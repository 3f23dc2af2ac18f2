/*
 * Builds the desktop's command table and carries page calls to its rows. The constructor joins the
 * name list and the table into routes_, which is not changed afterwards, so pool tasks can read
 * routes without a lock. invoke_handler picks the thread from the row's runs value, and run then
 * prepares the arguments according to the route's mode and answers through the call's responder.
 */
#include "desktop/app/router.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/utils/console_lines.hpp"
#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_messages.hpp"
#include "desktop/app/quit_commands.hpp"
#include "desktop/app/window_commands.hpp"
#include "desktop/documents/document_commands.hpp"
#include "desktop/examples/examples_commands.hpp"
#include "service/command_table/command_table.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::app {

namespace {

void add_rows_or_die(const std::expected<void, std::string>& added) {
    if (added) return;
    utils::print_error_line(fmt::format(fmt::runtime(command_table_failed_text), added.error()));
    std::abort();
}

}  // namespace

const command::CommandTable& desktop_command_table() {
    // A function-local static: the lambda runs once even if several threads arrive together, and
    // the rows keep their addresses for the routes that point at them.
    static const command::CommandTable table = [] {
        command::CommandTable rows = app_command_table();
        add_rows_or_die(documents::register_commands(rows));
        examples::register_commands(rows);
        add_rows_or_die(register_commands(rows));
        add_rows_or_die(register_quit_commands(rows));
        add_rows_or_die(register_window_commands(rows));
        return rows;
    }();
    return table;
}

Router::Router(const command::CommandTable& table, const command::StateRegistry& states,
               command::CommandPlatform& platform, shell::Shell& shell)
    : states_(states), platform_(platform), shell_(shell) {
    // A listed name without a row gets no route, so invoke_handler later declines it.
    for (const CommandName& entry : command_names())
        if (const command::Command* row = table.find(entry.name)) routes_[entry.name] = Route{row, entry.mode};
    // Rows beyond the list (a test's own commands) run as their row says.
    for (std::string_view name : table.names()) {
        const command::Command* row = table.find(name);
        // try_emplace leaves a route from the list untouched, so the listed mode wins. Only a
        // newly added row takes its mode from runs: Main becomes Synchronous, Task and Blocking
        // stay Asynchronous.
        auto [route, added] = routes_.try_emplace(row->name, Route{row, Mode::Asynchronous});
        if (added && row->runs == command::Runs::Main) route->second.mode = Mode::Synchronous;
    }
}

bool Router::invoke_handler(shell::Invocation& call) {
    const auto found = routes_.find(call.command);
    if (found == routes_.end()) return false;
    const Route& route = found->second;
    // The row's runs value, not the route's mode, decides the thread.
    switch (route.row->runs) {
        case command::Runs::Main:
            run(route, call);
            break;
        case command::Runs::Task:
            // The call is moved into the task because the caller's object may be gone when it
            // runs. The route is captured by reference, which holds as long as the router lives
            // and routes_ is not modified.
            shell_.command_pool().run([this, &route, call = std::move(call)]() mutable { run(route, call); });
            break;
        case command::Runs::Blocking:
            shell_.blocking_pool().run(
                [this, &route, call = std::move(call)]() mutable { run(route, call); });
            break;
    }
    return true;
}

void Router::run(const Route& route, shell::Invocation& call) const {
    command::Json arguments;
    // Tested before the body is looked at, so a malformed or byte body cannot fail a command that
    // takes no parameters.
    if (route.mode == Mode::WithoutParameters) {
        arguments = command::Json::object();
    } else if (call.body_is_bytes) {
        arguments = record::bytes_body_arguments();
    } else {
        auto parsed = record::parse_json(call.body);
        if (!parsed) {
            // The rejection is this call's one answer; returning keeps the command from running on
            // missing arguments.
            call.responder.reject(
                fmt::format(fmt::runtime(arguments_not_json_text), route.row->name, parsed.error()));
            return;
        }
        arguments = std::move(*parsed);
    }
    command::CommandContext context{call.window_label, states_, platform_};
    call.responder.answer(command::CommandTable::run(*route.row, context, std::move(arguments)));
}

}  // namespace arborix::app
