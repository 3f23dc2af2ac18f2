/*
 * Defines two commands and enters them in a command table, both marked to run as Runs::Main. Each
 * handler unpacks one named string from its JSON arguments, hands an unpacking error back to the
 * caller, and otherwise answers with JSON text.
 */
#include "desktop/app/app_commands.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/utils/console_lines.hpp"
#include "desktop/app/app_messages.hpp"
#include "service/command/command.hpp"
#include "service/record/json_writer.hpp"

namespace arborix::app {

namespace {

using command::CommandContext;
using command::CommandResult;

CommandResult greet(CommandContext& context, command::Json arguments) {
    auto values = command::take_arguments<std::string>(context, arguments, {"name"});
    if (!values) return std::unexpected(std::move(values.error()));
    // The format string is checked only when the command runs; one that does not fit a single
    // string argument makes fmt throw.
    return record::json_text(command::Json(fmt::format(fmt::runtime(greeting_text), std::get<0>(*values))));
}

CommandResult log_to_terminal(CommandContext& context, command::Json arguments) {
    auto values = command::take_arguments<std::string>(context, arguments, {"message"});
    if (!values) return std::unexpected(std::move(values.error()));
    utils::print_line(std::get<0>(*values));
    // The JSON text for "no value", not an empty string.
    return std::string("null");
}

}  // namespace

std::expected<void, std::string> register_commands(command::CommandTable& table) {
    // A failed first entry ends registration, and its error is the answer.
    if (auto added = table.add({"greet", greet, command::Runs::Main}); !added) return added;
    return table.add({"log_to_terminal", log_to_terminal, command::Runs::Main});
}

}  // namespace arborix::app
