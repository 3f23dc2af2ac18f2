/*
 * Connects the names in the command table to the document operations. A handler decodes its
 * arguments, obtains the DocumentManager and, where the operation works on windows, the shell
 * platform, then runs the operation and turns its result into JSON text or an error text.
 * on_documents and answer_document carry the steps that handlers share. Nothing is kept here
 * between calls: a handler that works on the caller's Document finds it by context.window_label.
 * register_commands is the one entry point, and it also settles how each handler is run.
 */
#include "desktop/documents/document_commands.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/utils/utf8.hpp"
#include "desktop/documents/botaniq_import_commands.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/documents_messages.hpp"
#include "desktop/documents/example_opening.hpp"
#include "desktop/documents/loading.hpp"
#include "desktop/documents/open_workspace.hpp"
#include "desktop/documents/saving.hpp"
#include "desktop/documents/shell_platform.hpp"
#include "desktop/documents/window_commands.hpp"
#include "desktop/examples/examples_commands.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"

namespace arborix::documents {

namespace {

using command::CommandContext;
using command::CommandResult;

// Three outcomes are kept apart: a failed operation passes its text on, an operation without a
// Document succeeds with JSON null, and a Document is written out. The writing can itself fail on
// a path that is not UTF-8, and by then the operation has already run.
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
    // Types and keys pair up by position. The array's size comes from the number of types, so a
    // key too many does not compile, but a key too few does and leaves an empty name; change both
    // lists together.
    return command::with_state<DocumentManager, T...>(
        context, arguments, kDocumentManagerKey, keys, [&](DocumentManager& manager, auto&&... values) {
            auto app = shell_platform_of(context);
            // The lambda declares no return type, so all its returns must agree on one. That is
            // why the error is built as a CommandResult here and in the handlers below, and why
            // run has to return a CommandResult as well.
            if (!app) return CommandResult(std::unexpect, std::move(app.error()));
            return run(**app, manager, std::move(values)...);
        });
}

CommandResult save_document_command(CommandContext& context, command::Json arguments) {
    return on_documents<std::optional<Json>>(
        context, arguments, {"content"}, [&](ShellPlatform& app, DocumentManager& manager, std::optional<Json> content) {
            // An empty content is handed on as it is; what it means is left to save_document.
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
    // "filePath" may be empty and arrives as an optional, while "showDialog" is a plain bool. Both
    // are passed on unchanged, so load_workspace_file settles how they combine.
    return on_documents<std::optional<std::string>, bool>(
        context, arguments, {"filePath", "showDialog"},
        [&](ShellPlatform& app, DocumentManager& manager, std::optional<std::string> file_path, bool show_dialog) {
            return answer_document(
                load_workspace_file(app, context.window_label, manager, std::move(file_path), show_dialog));
        });
}

CommandResult open_recent_file_command(CommandContext& context, command::Json arguments) {
    // Unlike in load_workspace_file, the path is a plain string here, so this command has no form
    // without one.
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
    // Uses with_state directly, because reading the list needs no window; the command therefore
    // does not depend on a shell platform being found.
    return command::with_state<DocumentManager>(
        context, arguments, kDocumentManagerKey, {}, [](DocumentManager& manager) -> CommandResult {
            // The manager hands out a copy, so moving the strings into the answer below leaves its
            // own list intact.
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
            // The mark is set on a copy and takes effect only when update_document stores it;
            // dropping that last call would lose the change without an error.
            auto document = manager.get_document(context.window_label);
            if (!document) return std::unexpected(std::move(document.error()));
            // A window without a Document is an error here. Storing one anyway would add an entry
            // for that label, since update_document inserts labels it does not know.
            if (!*document) return std::unexpected(std::string(no_document_text));
            (*document)->set_modified(modified);
            return command::answer_null(manager.update_document(context.window_label, std::move(**document)));
        });
}

CommandResult get_document_command(CommandContext& context, command::Json arguments) {
    // Only reads, so a window without a Document gets null rather than the error that
    // set_document_modified gives.
    return command::with_state<DocumentManager>(
        context, arguments, kDocumentManagerKey, {},
        [&](DocumentManager& manager) { return answer_document(manager.get_document(context.window_label)); });
}

CommandResult create_new_document_command(CommandContext& context, command::Json arguments) {
    return on_documents<>(context, arguments, {}, [&](ShellPlatform& app, DocumentManager& manager) {
        auto document = create_new_document(app, context.window_label, manager);
        if (!document) return CommandResult(std::unexpect, std::move(document.error()));
        // A new document is not optional, so the null case of answer_document does not arise and
        // the Document is written directly.
        return CommandResult(document_json(*document));
    });
}

CommandResult create_new_window_command(CommandContext& context, command::Json arguments) {
    return on_documents<>(context, arguments, {}, [&](ShellPlatform& app, DocumentManager& manager) {
        auto label = create_document_window(app, manager);
        if (!label) return CommandResult(std::unexpect, std::move(label.error()));
        // Wrapping the label in Json makes the answer a JSON string, with quotes and escapes,
        // instead of bare text.
        return CommandResult(record::json_text(Json(*label)));
    });
}

// Both close commands: the states are found before anything is done, so a
// missing one closes nothing.
CommandResult close_command(CommandContext& context, command::Json& arguments, std::string_view answer) {
    return on_documents<>(context, arguments, {}, [&](ShellPlatform& app, DocumentManager& manager) {
        auto models = context.state<modelling::ModelManager>(modelling::model_manager_key);
        if (!models) return CommandResult(std::unexpect, std::move(models.error()));
        auto data_io = context.state<data_io::DataIOManager>(data_io::data_io_manager_key);
        if (!data_io) return CommandResult(std::unexpect, std::move(data_io.error()));
        // The fixed answer below is reached only when close_window reports success; otherwise its
        // error text is the answer.
        if (auto closed = close_window(app, context.window_label, {manager, **models, **data_io}); !closed)
            return CommandResult(std::unexpect, std::move(closed.error()));
        return CommandResult(std::string(answer));
    });
}

// Shares every step with force_close_window and differs only in the answer, "true" here and "null"
// there. Both are finished JSON texts, so close_command returns them as they stand.
CommandResult close_document_window_command(CommandContext& context, command::Json arguments) {
    return close_command(context, arguments, "true");
}

CommandResult force_close_window_command(CommandContext& context, command::Json arguments) {
    return close_command(context, arguments, "null");
}

CommandResult open_example_command(CommandContext& context, command::Json arguments) {
    return on_documents<std::string, bool>(
        context, arguments, {"exampleId", "overwriteModified"},
        [&](ShellPlatform& app, DocumentManager& manager, std::string id, bool overwrite) {
            // Looked up before open_example is called, so a missing ExamplesManager ends the
            // command before an example is opened.
            auto examples = context.state<examples::ExamplesManager>(examples::kExamplesKey);
            if (!examples) return CommandResult(std::unexpect, std::move(examples.error()));
            return CommandResult(open_example(app, context.window_label, manager, **examples, id, overwrite));
        });
}

CommandResult import_botaniq_workspace_command(CommandContext& context, command::Json arguments) {
    return on_documents<std::string>(
        context, arguments, {"filePath"}, [&](ShellPlatform& app, DocumentManager& manager, std::string path) {
            auto imported = import_botaniq_workspace(app, context.window_label, manager, path);
            if (!imported) return CommandResult(std::unexpect, std::move(imported.error()));
            // The answer is an object with "target" and "data", not a Document, so it does not go
            // through answer_document.
            return CommandResult(record::json_text(*imported));
        });
}

CommandResult get_pending_botaniq_import_command(CommandContext& context, command::Json arguments) {
    return command::with_state<DocumentManager>(
        context, arguments, kDocumentManagerKey, {}, [&](DocumentManager& manager) -> CommandResult {
            // The data has left the manager before the answer is written, so the page must keep
            // what it receives: asking again gives null, just like a window that never had an
            // import.
            auto pending = manager.take_pending_import(context.window_label);
            if (!pending) return std::unexpected(std::move(pending.error()));
            if (!*pending) return std::string("null");
            return record::json_text(**pending);
        });
}

}  // namespace

std::expected<void, std::string> register_commands(command::CommandTable& table) {
    using command::Runs;
    // The names are what callers use, so renaming a row breaks them even though this code still
    // compiles. Handlers that may wait for a dialog are marked Blocking; one that gains a dialog
    // has to change its mark too.
    const command::Command rows[] = {
        {"save_document", save_document_command, Runs::Blocking},
        {"save_document_as", save_document_as_command, Runs::Blocking},
        {"load_workspace_file", load_workspace_file_command, Runs::Blocking},
        {"open_recent_file", open_recent_file_command, Runs::Task},
        {"open_document_dialog", open_document_dialog_command, Runs::Blocking},
        {"get_recent_files", get_recent_files_command, Runs::Task},
        {"set_document_modified", set_document_modified_command, Runs::Task},
        {"get_document", get_document_command, Runs::Task},
        {"create_new_document", create_new_document_command, Runs::Task},
        {"create_new_window", create_new_window_command, Runs::Task},
        {"close_document_window", close_document_window_command, Runs::Task},
        {"force_close_window", force_close_window_command, Runs::Task},
        // Installing copies and hashes the example's files.
        {"open_example", open_example_command, Runs::Blocking},
        {"import_botaniq_workspace", import_botaniq_workspace_command, Runs::Task},
        {"get_pending_botaniq_import", get_pending_botaniq_import_command, Runs::Task},
    };
    // Rows go in as listed and the loop stops at the first refusal. If "open_example" were
    // refused, the twelve rows before it would stay and the two after it would not be tried.
    for (const command::Command& row : rows)
        if (auto added = table.add(row); !added) return added;
    return {};
}

}  // namespace arborix::documents
