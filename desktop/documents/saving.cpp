/*
 * Writes a window's document to disk and then brings the stored document and the window title in
 * line with it. Each save works on a copy from the manager, merges the content sent by the page,
 * writes the file, and stores the copy back only after the write succeeded. save_document writes
 * to the known path and falls back to the dialog without one; save_document_as goes straight to
 * the dialog.
 */
#include "desktop/documents/saving.hpp"

#include <fmt/core.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "desktop/documents/documents_messages.hpp"
#include "service/files/files.hpp"
#include "service/record/json_writer.hpp"
#include "service/workspace/workspace_paths.hpp"

namespace arborix::documents {

namespace {

std::string with_error(std::string_view text, std::string_view error) {
    return fmt::format(fmt::runtime(text), error);
}

// Step one of every save: a copy of the window's document.
std::expected<Document, std::string> stored_document(const DocumentManager& manager, std::string_view label) {
    auto document = manager.get_document(label);
    if (!document) return std::unexpected(std::move(document.error()));
    // A window without a document is an error here, whereas a cancelled dialog later is a success
    // without a document.
    if (!*document) return std::unexpected(std::string(no_document_text));
    return std::move(**document);
}

// Sent content replaces the stored one (keeping the analysis sections it
// lacks) and marks the document changed now, before any dialog.
void take_content(Document& document, std::optional<Json> content) {
    if (!content) return;
    document.content = preserve_analysis_sections(document.content, std::move(*content));
    document.set_modified(true);
}

std::expected<void, std::string> write_workspace_file(const Json& content, const std::string& path) {
    // The full text is made before the file is touched, so a failed serialization leaves the old
    // file as it was.
    auto text = workspace_file_text(content, path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto written = files::replace_file_content_durably(path, *text); !written)
        return std::unexpected(with_error(write_file_failed_text, written.error()));
    return {};
}

std::expected<void, std::string> retitle(ShellPlatform& app, std::string_view label, const Document& document) {
    if (auto titled = app.shell().set_title(label, document_window_title(document)); !titled)
        return std::unexpected(with_error(set_title_failed_text, titled.error()));
    return {};
}

}  // namespace

command::FileDialogRequest save_dialog_request() {
    command::FileDialogRequest request;
    request.title = "Save Arborix Workspace";
    request.filter = {"Arborix Workspace", {"arbx"}};
    request.proposed_name = "Untitled.arbx";
    request.confirm_overwrite = true;
    return request;
}

// Keys in the saved content win, even with a null value. Stored {calibration: 1, sensitivity: 2}
// and saved {sensitivity: 3} give {calibration: 1, sensitivity: 3}. Leaving one of the three
// sections out therefore does not delete it; other missing keys are not brought back.
Json preserve_analysis_sections(const Json& stored, Json saved) {
    // Without this test, saved[key] could turn a null into an object or throw for an array or a
    // number; such content passes through unchanged.
    if (!stored.is_object() || !saved.is_object()) return saved;
    for (const char* key : {"calibration", "sensitivity", "uncertainty"}) {
        if (saved.contains(key)) continue;
        if (const auto found = stored.find(key); found != stored.end()) saved[key] = *found;
    }
    return saved;
}

std::expected<std::string, std::string> workspace_file_text(const Json& content, std::string_view path) {
    try {
        // Makes a new value, so the document in memory keeps its absolute paths. The paths are
        // made relative for the target path, so the same content can give different text when
        // saved elsewhere.
        const Json relative = workspace::make_workspace_paths_relative(content, path);
        return record::json_text(relative, record::JsonLayout::Indented);
    } catch (const std::exception& error) {
        return std::unexpected(with_error(serialize_failed_text, error.what()));
    }
}

std::expected<std::optional<Document>, std::string> save_document_with_dialog(ShellPlatform& app,
                                                                             std::string_view label,
                                                                             DocumentManager& manager,
                                                                             std::optional<Json> content) {
    auto document = stored_document(manager, label);
    if (!document) return std::unexpected(std::move(document.error()));
    take_content(*document, std::move(content));

    std::optional<std::string> chosen = app.choose_file_to_save(save_dialog_request());
    // Cancelling drops the copy with the merged content; the manager's document is not updated.
    if (!chosen) return std::nullopt;

    if (auto written = write_workspace_file(document->content, *chosen); !written)
        return std::unexpected(std::move(written.error()));

    // Set only after the write, so a failed write leaves the stored document with its former
    // title, path and modified mark.
    document->title = title_for_path(*chosen);
    document->file_path = *chosen;
    document->is_modified = false;
    if (auto stored = manager.update_document(label, *document); !stored) return std::unexpected(stored.error());
    if (auto recorded = manager.add_recent_file(std::move(*chosen)); !recorded)
        return std::unexpected(recorded.error());
    if (auto titled = retitle(app, label, *document); !titled) return std::unexpected(titled.error());
    return std::move(*document);
}

std::expected<std::optional<Document>, std::string> save_document(ShellPlatform& app, std::string_view label,
                                                                 DocumentManager& manager,
                                                                 std::optional<Json> content) {
    auto document = stored_document(manager, label);
    if (!document) return std::unexpected(std::move(document.error()));
    // Tested before take_content, because the content can be moved away only once; the dialog save
    // fetches its own copy and merges there.
    if (!document->file_path) return save_document_with_dialog(app, label, manager, std::move(content));
    take_content(*document, std::move(content));

    if (auto written = write_workspace_file(document->content, *document->file_path); !written)
        return std::unexpected(std::move(written.error()));

    // Title and path stay as they are, and no recent-file entry is added here.
    document->is_modified = false;
    if (auto stored = manager.update_document(label, *document); !stored) return std::unexpected(stored.error());
    if (auto titled = retitle(app, label, *document); !titled) return std::unexpected(titled.error());
    return std::move(*document);
}

std::expected<std::optional<Document>, std::string> save_document_as(ShellPlatform& app, std::string_view label,
                                                                    DocumentManager& manager,
                                                                    std::optional<Json> content) {
    // The chosen path becomes the document's file, so a later save_document writes there.
    return save_document_with_dialog(app, label, manager, std::move(content));
}

}  // namespace arborix::documents
