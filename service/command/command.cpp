/*
 * Keeps the command rows by name and runs them, turning whatever a handler throws into an error
 * value. A call goes from invoke through find to run, which names the command in the context
 * before the handler starts. Registering a second state of one type ends here too, with a message
 * and an abort.
 */
#include "service/command/command.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/utils/console_lines.hpp"

namespace arborix::command {

std::expected<void, std::string> CommandTable::add(Command command) {
    if (commands_.contains(command.name))
        return std::unexpected(fmt::format(fmt::runtime(duplicate_command_text), command.name));
    // The key is a view of the row's own name, so that text has to outlive the table.
    commands_.emplace(command.name, command);
    return {};
}

const Command* CommandTable::find(std::string_view name) const {
    auto found = commands_.find(name);
    // Points into the map, whose entries stay in place when later rows are added.
    return found == commands_.end() ? nullptr : &found->second;
}

void StateRegistry::state_already_managed(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so free has to release it.
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    const std::string message = fmt::format(fmt::runtime(state_already_managed_text),
                                            status == 0 && readable ? readable.get() : type.name());
    utils::print_error_line(message);
    std::abort();
}

CommandResult CommandTable::invoke(std::string_view name, CommandContext& context, Json arguments) const {
    const Command* command = find(name);
    if (command == nullptr) return std::unexpected(fmt::format(fmt::runtime(command_not_found_text), name));
    return run(*command, context, std::move(arguments));
}

CommandResult CommandTable::run(const Command& row, CommandContext& context, Json arguments) {
    const Command* command = &row;
    // Must come before the handler: take_arguments and CommandContext::state put this name into
    // their error texts.
    context.command = command->name;
    // The command layer is the edge of every module a handler calls into.
    try {
        return command->handler(context, std::move(arguments));
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    } catch (...) {
        return std::unexpected(fmt::format(fmt::runtime(unknown_exception_text), command->name));
    }
}

std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> names;
    names.reserve(commands_.size());
    for (const auto& [name, command] : commands_) names.push_back(name);
    return names;
}

}  // namespace arborix::command
