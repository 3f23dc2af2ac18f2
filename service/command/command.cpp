#include "service/command/command.hpp"

#include <exception>

namespace arborix::command {

std::expected<void, std::string> CommandTable::add(Command command) {
    if (commands_.contains(command.name))
        return std::unexpected(fmt::format(fmt::runtime(duplicate_command_text), command.name));
    commands_.emplace(command.name, command);
    return {};
}

const Command* CommandTable::find(std::string_view name) const {
    auto found = commands_.find(name);
    return found == commands_.end() ? nullptr : &found->second;
}

CommandResult CommandTable::invoke(std::string_view name, CommandContext& context, Json arguments) const {
    const Command* command = find(name);
    if (command == nullptr) return std::unexpected(fmt::format(fmt::runtime(command_not_found_text), name));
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
