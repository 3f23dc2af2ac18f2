/*
 * Carries out the operations that a page requests under "plugin:" names. run_page_operation checks
 * the permissions first, then run_operation parses the body once and passes the arguments to the
 * runner for dialogs, text files or windows. The runners return JSON text or an error text, and
 * the responder is called in one place, at the end. PagePermissions is the state that links calls:
 * a path picked in a dialog is recorded there, and the text file operations ask it before touching
 * a file. Page events take their own way through send_page_event, not through run_operation.
 */
#include "desktop/shell/page_operations.hpp"

#include <fmt/core.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/json_writer.hpp"
#include "service/record/record.hpp"

namespace arborix::shell {

namespace op = page_operation;

// Tests the prefix alone, so an unknown name such as "plugin:x|y" also counts and is turned down
// later, by the permissions or by the last line of run_operation.
bool is_page_operation(std::string_view command) { return command.starts_with("plugin:"); }

// A name not listed here answers false, so a new operation that waits has to be added or it will
// not be sent to the blocking pool.
bool page_operation_blocks(std::string_view operation) {
    return operation == op::kDialogAsk || operation == op::kDialogConfirm || operation == op::kDialogOpen ||
           operation == op::kDialogSave || operation == op::kFsReadTextFile ||
           operation == op::kFsWriteTextFile || operation == op::kShellOpen ||
           operation == op::kDialogMessage;
}

namespace {

using Answer = std::expected<std::string, std::string>;

// The argument object of an operation, or the text of a body that is none.
std::expected<Json, std::string> arguments_of(const Invocation& invocation) {
    if (invocation.body_is_bytes)
        return std::unexpected(
            fmt::format("invalid args for command `{}`: expected a JSON object, not a bytes payload",
                        invocation.command));
    // An empty body counts as {}, so an operation without arguments needs no body, and one that
    // lacks a required key fails on that key rather than on JSON syntax.
    auto value = record::parse_json(invocation.body.empty() ? std::string_view("{}") : invocation.body);
    if (!value)
        return std::unexpected(
            fmt::format("invalid args for command `{}`: {}", invocation.command, value.error()));
    return std::move(*value);
}

// The arguments are passed as mutable, so don't rely on a key staying intact once taken; the
// runners below read each key once per invocation.
template <class T>
std::expected<T, std::string> take(Json& arguments, std::string_view command, std::string_view key) {
    return record::take_argument<T>(arguments, command, key);
}

std::string json_of(const Json& value) { return record::json_text(value); }

// An empty optional equals no text, so a missing kind, an unknown word and "Warning" with a
// capital all end as Info.
MessageKind message_kind(const std::optional<std::string>& kind) {
    if (kind == "warning") return MessageKind::Warning;
    if (kind == "error") return MessageKind::Error;
    return MessageKind::Info;
}

// The first filter of a page's list ({name, extensions}); none shows every file.
std::expected<command::FileFilter, std::string> first_filter(const std::optional<Json>& filters,
                                                             std::string_view command) {
    command::FileFilter filter;
    if (!filters || filters->is_null()) return filter;
    const auto invalid = [&] {
        return std::unexpected(fmt::format(
            "invalid args `filters` for command `{}`: a list of {{name, extensions}} with texts", command));
    };
    if (!filters->is_array()) return invalid();
    if (filters->empty()) return filter;
    const Json& first = filters->front();
    // The order matters: `first` is const, and operator[] on a const object needs the key to
    // exist, so contains has to come before each lookup.
    if (!first.is_object() || !first.contains("name") || !first["name"].is_string() ||
        !first.contains("extensions") || !first["extensions"].is_array())
        return invalid();
    filter.name = first["name"].get<std::string>();
    // Entries after the first filter are neither used nor checked:
    // [{"name":"CSV","extensions":["csv"]}, 5] gives the CSV filter, while a number inside the
    // first list of extensions rejects the call.
    for (const Json& extension : first["extensions"]) {
        if (!extension.is_string()) return invalid();
        filter.extensions.push_back(extension.get<std::string>());
    }
    return filter;
}

// Arguments are all read before a dialog appears, so a mistyped key is rejected without disturbing
// the user. A message answers null, a question true or false.
Answer run_dialog_message(Shell& shell, Json& arguments, std::string_view command) {
    auto message = take<std::string>(arguments, command, "message");
    if (!message) return std::unexpected(message.error());
    auto title = take<std::optional<std::string>>(arguments, command, "title");
    if (!title) return std::unexpected(title.error());
    auto kind = take<std::optional<std::string>>(arguments, command, "kind");
    if (!kind) return std::unexpected(kind.error());
    MessageDialogRequest request{title->value_or("Arborix"), std::move(*message), message_kind(*kind)};
    if (command == op::kDialogMessage) {
        shell.show_message(request);
        return std::string("null");
    }
    const bool yes =
        shell.ask(request, command == op::kDialogAsk ? QuestionButtons::YesNo : QuestionButtons::OkCancel);
    return std::string(yes ? "true" : "false");
}

Answer run_file_dialog(Shell& shell, PagePermissions& permissions, Json& arguments,
                       std::string_view command) {
    auto title = take<std::optional<std::string>>(arguments, command, "title");
    if (!title) return std::unexpected(title.error());
    auto filters = take<std::optional<Json>>(arguments, command, "filters");
    if (!filters) return std::unexpected(filters.error());
    auto default_path = take<std::optional<std::string>>(arguments, command, "defaultPath");
    if (!default_path) return std::unexpected(default_path.error());
    // Checked even when a folder is to be chosen, where the filter goes unused: a malformed list
    // is rejected in either case.
    auto filter = first_filter(*filters, command);
    if (!filter) return std::unexpected(filter.error());

    std::optional<std::string> chosen;
    if (command == op::kDialogOpen) {
        auto directory = take<std::optional<bool>>(arguments, command, "directory");
        if (!directory) return std::unexpected(directory.error());
        if (directory->value_or(false)) {
            chosen = shell.choose_folder(FolderDialogRequest{title->value_or("Open"), *default_path});
        } else {
            command::FileDialogRequest request;
            request.title = title->value_or("Open");
            request.filter = std::move(*filter);
            // Opening takes the whole default path as the folder to start in; only saving splits
            // it into folder and name.
            request.starting_folder = *default_path;
            chosen = shell.choose_file_to_open(request);
        }
    } else {
        command::FileDialogRequest request;
        request.title = title->value_or("Save");
        request.filter = std::move(*filter);
        request.confirm_overwrite = true;
        if (*default_path) {
            // "folder/" proposes a folder; "folder/name.csv" a folder and a name.
            const std::filesystem::path path(**default_path);
            // "/home/a/out.csv" gives the name "out.csv" and the folder "/home/a"; "/home/a/"
            // gives only the folder; "out.csv" gives only the name. A last part without a closing
            // slash is thus read as a file name.
            if (path.has_filename()) request.proposed_name = path.filename().string();
            if (path.has_parent_path()) request.starting_folder = path.parent_path().string();
        }
        chosen = shell.choose_file_to_save(request);
    }
    // Cancelling is a success that answers null, and it leaves the permissions unchanged.
    if (!chosen) return std::string("null");
    // Recorded before the answer goes out, so the page can read or write the path as soon as it
    // learns it.
    permissions.allow_picked_path(*chosen);
    return json_of(Json(*chosen));
}

Answer run_text_file(PagePermissions& permissions, Json& arguments, std::string_view command) {
    auto path = take<std::string>(arguments, command, "path");
    if (!path) return std::unexpected(path.error());
    if (command == op::kFsReadTextFile) {
        auto allowed = permissions.check_text_file(*path);
        if (!allowed) return std::unexpected(allowed.error());
        // Reads the path that the check returned, not the text the page sent; the error text still
        // shows the page's own path.
        auto text = files::read_regular_text_file(*allowed);
        if (!text)
            return std::unexpected(
                fmt::format("failed to read {}: {}", files::display_path(*path), text.error()));
        return json_of(Json(std::move(*text)));
    }
    // Taken before the permission check, so missing contents are reported ahead of a refused path,
    // and nothing is written in either case.
    auto contents = take<std::string>(arguments, command, "contents");
    if (!contents) return std::unexpected(contents.error());
    auto allowed = permissions.check_text_file(*path);
    if (!allowed) return std::unexpected(allowed.error());
    auto written = files::replace_file_content(*allowed, *contents);
    if (!written)
        return std::unexpected(
            fmt::format("failed to write {}: {}", files::display_path(*path), written.error()));
    return std::string("null");
}

// Turns a success without a value into the JSON text null, since the page expects JSON.
Answer done_as_null(const Done& done) {
    if (!done) return std::unexpected(done.error());
    return std::string("null");
}

Answer run_window(Shell& shell, Json& arguments, std::string_view command) {
    // Handled before the label is taken, because this operation has none.
    if (command == op::kWindowGetAll) return json_of(Json(shell.window_labels()));
    auto label = take<std::string>(arguments, command, "label");
    if (!label) return std::unexpected(label.error());
    if (command == op::kWindowClose) return done_as_null(shell.request_close(*label));
    if (command == op::kWindowHide) return done_as_null(shell.hide(*label));
    if (command == op::kWindowShow) return done_as_null(shell.show(*label));
    if (command == op::kWindowSetFocus) return done_as_null(shell.focus(*label));
    if (command == op::kWindowStartDragging) return done_as_null(shell.start_dragging(*label));
    // Whatever reaches this point is treated as setting the cursor icon. A window operation newly
    // let through by run_operation needs its own branch above.
    auto icon = take<std::string>(arguments, command, "value");
    if (!icon) return std::unexpected(icon.error());
    return done_as_null(shell.set_cursor_icon(*label, *icon));
}

// `command` is a view into the invocation, which must outlive this call. The body is parsed before
// the name is matched, so a bad body is reported even for an unknown operation.
Answer run_operation(Shell& shell, PagePermissions& permissions, const Invocation& invocation) {
    const std::string_view command = invocation.command;
    auto arguments = arguments_of(invocation);
    if (!arguments) return std::unexpected(arguments.error());
    if (command == op::kDialogMessage || command == op::kDialogAsk || command == op::kDialogConfirm)
        return run_dialog_message(shell, *arguments, command);
    if (command == op::kDialogOpen || command == op::kDialogSave)
        return run_file_dialog(shell, permissions, *arguments, command);
    if (command == op::kFsReadTextFile || command == op::kFsWriteTextFile)
        return run_text_file(permissions, *arguments, command);
    if (command == op::kShellOpen) {
        auto address = take<std::string>(*arguments, command, "path");
        if (!address) return std::unexpected(address.error());
        auto allowed = permissions.check_open_address(*address);
        if (!allowed) return std::unexpected(allowed.error());
        return done_as_null(shell.open_address(*address));
    }
    if (command == op::kEventListen) return std::string("null");
    if (command == op::kWindowClose || command == op::kWindowGetAll || command == op::kWindowHide ||
        command == op::kWindowShow || command == op::kWindowSetFocus || command == op::kWindowStartDragging ||
        command == op::kWindowSetCursorIcon)
        return run_window(shell, *arguments, command);
    // The two emit names also end here, as they have no branch above. fmt::runtime defers the
    // check of the format text to run time, where a mismatch throws and is caught by
    // run_page_operation.
    return std::unexpected(fmt::format(fmt::runtime(command_not_found_text), command));
}

}  // namespace

void run_page_operation(Shell& shell, PagePermissions& permissions, Invocation invocation,
                        bool served_from_store) {
    // Comes before the body is parsed, so a page without permission learns nothing about its
    // arguments.
    auto allowed = permissions.check(invocation.command, served_from_store);
    if (!allowed) {
        invocation.responder.reject(allowed.error());
        return;
    }
    try {
        // run_operation finishes before answer is called, so an exception thrown inside it finds
        // the invocation still unanswered and becomes its rejection.
        invocation.responder.answer(run_operation(shell, permissions, invocation));
    } catch (const std::exception& error) {
        invocation.responder.reject(error.what());
    }
}

Done send_page_event(Shell& shell, const PagePermissions& permissions, bool served_from_store,
                     std::string source, std::string name, std::optional<std::string> target,
                     std::string payload_json) {
    // The presence of a target decides which permission applies, and it has to be tested here,
    // before `target` is moved into the message.
    auto allowed = permissions.check(target ? op::kEventEmitTo : op::kEventEmit, served_from_store);
    if (!allowed) return allowed;
    return shell.send_event(
        EventMessage{std::move(name), std::move(payload_json), std::move(source), std::move(target)});
}

}  // namespace arborix::shell
