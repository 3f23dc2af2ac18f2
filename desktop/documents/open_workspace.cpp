/*
 * Decides which window shows a workspace file and fills that window. open_workspace_in_window
 * takes the file's opening lock, searches the open windows, then reads, parses and checks the file
 * before it changes a window or a stored document. The document goes into the calling window or a
 * new one; either way it is stored in the manager under the window's label, and the path joins the
 * recent files. The window search depends on those labels, as it looks up a document for each
 * window of the shell.
 */
#include "desktop/documents/open_workspace.hpp"

#include <fmt/core.h>
#include <uuid/uuid.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "desktop/documents/documents_messages.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/workspace/workspace_model_code.hpp"
#include "service/workspace/workspace_paths.hpp"

namespace arborix::documents {

namespace {

constexpr std::string_view document_page = "index.html";
constexpr shell::LogicalSize minimum_size{800, 600};

// The text is parsed at run time, and one with a second "{}" would throw. "Failed to read file:
// {}" with the error "denied" gives "Failed to read file: denied".
std::string with_error(std::string_view text, std::string_view error) {
    return fmt::format(fmt::runtime(text), error);
}

shell::WindowOptions document_window_options(std::string label, std::string title, double width, double height) {
    shell::WindowOptions options;
    options.label = std::move(label);
    options.page = std::string(document_page);
    options.title = std::move(title);
    options.inner_size = {width, height};
    options.min_inner_size = minimum_size;
    return options;
}

// The documents of the windows, in the shell's order, that have a file.
template <class F>
std::optional<std::string> first_window_whose_file(shell::Shell& shell, const DocumentManager& manager, F&& matches) {
    for (const std::string& label : shell.window_labels()) {
        const auto document = manager.get_document(label);
        // Three cases are passed over alike: a failed lookup, a window without a document, and a
        // document without a file. A failed lookup therefore does not end the search.
        if (!document || !*document || !(*document)->file_path) continue;
        if (matches(*(*document)->file_path)) return label;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Document> into_loaded_document(OpenWorkspaceOutcome outcome) {
    if (auto* loaded = std::get_if<LoadedInCallingWindow>(&outcome)) return std::move(loaded->document);
    return std::nullopt;
}

std::string new_document_window_label() {
    uuid_t id;
    uuid_generate_random(id);
    // Room for 36 characters of UUID and the closing NUL; the finished label has 9 + 36 = 45
    // characters.
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string("document-") + text;
}

std::optional<std::string> find_window_showing_file(shell::Shell& shell, const DocumentManager& manager,
                                                    std::string_view path) {
    // The whole first pass ends before links are followed, so an equal path in the last window
    // wins over a linked one in the first.
    if (auto label = first_window_whose_file(
            shell, manager, [&](const std::string& file) { return workspace::paths_equal(file, path); }))
        return label;
    const std::string canonical = workspace::canonicalize_or_keep(path);
    return first_window_whose_file(
        shell, manager, [&](const std::string& file) { return workspace::canonicalize_or_keep(file) == canonical; });
}

bool can_reuse_window_for_document(const OpenWindowOptions& options, const std::optional<Document>& document) {
    if (!options.reuse_calling_window) return false;
    if (!document) return true;
    // The title alone is not enough, because a file whose name gives no title is called "Untitled"
    // too; the file_path test keeps its window from being taken.
    return document->title == untitled_title && !document->is_modified && !document->file_path;
}

std::expected<OpenWorkspaceOutcome, std::string> open_workspace_in_window(ShellPlatform& app,
                                                                          std::string_view calling_label,
                                                                          DocumentManager& manager,
                                                                          std::string_view path,
                                                                          const OpenWindowOptions& options) {
    shell::Shell& shell = app.shell();
    // Held until the function returns. If it ended after the search, a second opening of the same
    // file could search before this one has stored its document, and make a second window.
    const auto opening = app.lock_opening(workspace::canonicalize_or_keep(path));

    if (const auto shown = find_window_showing_file(shell, manager, path)) {
        if (auto focused = shell.focus(*shown); !focused)
            return std::unexpected(with_error(focus_window_failed_text, focused.error()));
        return AlreadyOpen{};
    }

    auto text = files::read_regular_text_file(path);
    if (!text) return std::unexpected(with_error(read_file_failed_text, text.error()));
    auto value = record::parse_json(*text);
    if (!value) return std::unexpected(with_error(parse_file_failed_text, value.error()));
    // Refused before the page gets the document: its editor would hand the
    // text to a model service that refuses it, and a save would then write
    // the window's earlier model over the file's.
    if (auto refusal = workspace::refuse_workspace_model_code(*value))
        return std::unexpected(std::move(*refusal));
    // Gives up the raw text before the document is built and copied; clear alone would keep the
    // memory.
    text->clear();
    text->shrink_to_fit();
    // The stored document holds absolute paths; workspace_file_text in saving.cpp makes them
    // relative again for the file.
    Json content = workspace::make_workspace_paths_absolute(std::move(*value), path);
    Document document = Document::for_file(std::string(path), std::move(content));

    // Looked up after the reading, so the choice rests on what the window holds by then. Here a
    // failed lookup ends the opening, unlike in the search.
    const auto calling = manager.get_document(calling_label);
    if (!calling) return std::unexpected(calling.error());

    if (can_reuse_window_for_document(options, *calling)) {
        if (auto stored = manager.update_document(calling_label, document); !stored)
            return std::unexpected(stored.error());
        app.restore_document_window_geometry(calling_label, path);
        if (auto recorded = manager.add_recent_file(std::string(path)); !recorded)
            return std::unexpected(recorded.error());
        if (auto titled = shell.set_title(calling_label, document_window_title(document)); !titled)
            return std::unexpected(with_error(set_title_failed_text, titled.error()));
        return LoadedInCallingWindow{std::move(document)};
    }

    std::string label = new_document_window_label();
    // The title is given at creation, so this branch needs no set_title. A failure here leaves the
    // manager and the recent files unchanged.
    if (auto created = shell.create_window(document_window_options(label, document_window_title(document),
                                                                   options.width, options.height));
        !created)
        return std::unexpected(with_error(create_window_failed_text, created.error()));
    app.restore_document_window_geometry(label, path);
    if (auto stored = manager.update_document(label, document); !stored) return std::unexpected(stored.error());
    if (auto recorded = manager.add_recent_file(std::string(path)); !recorded)
        return std::unexpected(recorded.error());
    return OpenedInNewWindow{std::move(label), std::move(document)};
}

// No file is involved, so there is no opening lock and no recent-file entry.
std::expected<std::string, std::string> create_document_window(ShellPlatform& app, DocumentManager& manager) {
    std::string label = new_document_window_label();
    if (auto created = app.shell().create_window(
            document_window_options(label, std::string(untitled_window_title), 900, 600));
        !created)
        return std::unexpected(with_error(create_window_failed_text, created.error()));
    if (auto document = manager.create_document(label); !document) return std::unexpected(document.error());
    return label;
}

}  // namespace arborix::documents
