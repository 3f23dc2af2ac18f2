#include "desktop/documents/document_commands.hpp"

#include <optional>
#include <utility>

#include "core/utils/utf8.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/documents_messages.hpp"
#include "desktop/documents/loading.hpp"
#include "desktop/documents/saving.hpp"
#include "desktop/documents/shell_platform.hpp"

namespace arborix::documents {

namespace {

using command::CommandContext;
using command::CommandResult;

CommandResult answer_document(std::expected<std::optional<Document>, std::string> document) {
    if (!document) return std::unexpected(std::move(document.error()));
    if (!*document) return std::string("null");
    return document_json(**document);
}

// Decodes the arguments, then finds the manager and the shell platform, then
// runs the operation on them with the arguments.
template <class... T, class F>
CommandResult on_documents(CommandContext& context, command::Json& arguments,
                           const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    return command::with_state<DocumentManager, T...>(
        context, arguments, kDocumentManagerKey, keys, [&](DocumentManager& manager, auto&&... values) {
            auto app = shell_platform_of(context);
            if (!app) return CommandResult(std::unexpect, std::move(app.error()));
            return run(**app, manager, std::move(values)...);
        });
}

CommandResult save_document_command(CommandContext& context, command::Json arguments) {
    return on_documents<std::optional<Json>>(
        context, arguments, {"content"}, [&](ShellPlatform& app, DocumentManager& manager, std::optional<Json> content) {
            return answer_document(save_document(app, context.window_label, manager, std::move(content)));
        });
}

CommandResult save_document_as_command(CommandContext& context, command::Json arguments) {
    return on_documents<std::optional<Json>>(
        context, arguments, {"content"}, [&](ShellPlatform& app, DocumentManager& manager, std::optional<Json> content) {
            return answer_document(save_document_as(app, context.window_label, manager, std::move(content)));
        });
}

CommandResult load_workspace_file_command(CommandContext& context, command::Json arguments) {
    return on_documents<std::optional<std::string>, bool>(
        context, arguments, {"filePath", "showDialog"},
        [&](ShellPlatform& app, DocumentManager& manager, std::optional<std::string> file_path, bool show_dialog) {
            return answer_document(
                load_workspace_file(app, context.window_label, manager, std::move(file_path), show_dialog));
        });
}

CommandResult open_recent_file_command(CommandContext& context, command::Json arguments) {
    return on_documents<std::string>(
        context, arguments, {"filePath"}, [&](ShellPlatform& app, DocumentManager& manager, std::string file_path) {
            return answer_document(open_recent_file(app, context.window_label, manager, file_path));
        });
}

CommandResult open_document_dialog_command(CommandContext& context, command::Json arguments) {
    return on_documents<>(context, arguments, {}, [&](ShellPlatform& app, DocumentManager& manager) {
        return answer_document(open_document_dialog(app, context.window_label, manager));
    });
}

CommandResult get_recent_files_command(CommandContext& context, command::Json arguments) {
    return command::with_state<DocumentManager>(
        context, arguments, kDocumentManagerKey, {}, [](DocumentManager& manager) -> CommandResult {
            auto files = manager.get_recent_files();
            if (!files) return std::unexpected(std::move(files.error()));
            Json answer = Json::array();
            for (std::string& file : *files)
                if (utils::is_valid_utf8(file)) answer.push_back(std::move(file));
            return record::json_text(answer);
        });
}

CommandResult set_document_modified_command(CommandContext& context, command::Json arguments) {
    return command::with_state<DocumentManager, bool>(
        context, arguments, kDocumentManagerKey, {"modified"},
        [&](DocumentManager& manager, bool modified) -> CommandResult {
            auto document = manager.get_document(context.window_label);
            if (!document) return std::unexpected(std::move(document.error()));
            if (!*document) return std::unexpected(std::string(no_document_text));
            (*document)->set_modified(modified);
            return command::answer_null(manager.update_document(context.window_label, std::move(**document)));
        });
}

}  // namespace

std::expected<void, std::string> register_commands(command::CommandTable& table) {
    using command::Runs;
    const command::Command rows[] = {
        {"save_document", save_document_command, Runs::Blocking},
        {"save_document_as", save_document_as_command, Runs::Blocking},
        {"load_workspace_file", load_workspace_file_command, Runs::Blocking},
        {"open_recent_file", open_recent_file_command, Runs::Task},
        {"open_document_dialog", open_document_dialog_command, Runs::Blocking},
        {"get_recent_files", get_recent_files_command, Runs::Task},
        {"set_document_modified", set_document_modified_command, Runs::Task},
    };
    for (const command::Command& row : rows)
        if (auto added = table.add(row); !added) return added;
    return {};
}

}  // namespace arborix::documents
