/*
 * Brings a Botaniq file into a document window and chooses which window that is. Reading, parsing
 * and converting run first, so a bad file is reported before a Document or window is touched. The
 * converted data then goes back to a blank calling window, or waits in the DocumentManager under
 * the label of a newly created one. On both routes retitle stores the changed Document first and
 * answers a copy, from which the window title is built.
 */
#include "desktop/documents/botaniq_import_commands.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/utils/console_lines.hpp"
#include "core/utils/utf8.hpp"
#include "desktop/botaniq/botaniq_file.hpp"
#include "desktop/botaniq/botaniq_import.hpp"
#include "desktop/botaniq/botaniq_parser.hpp"
#include "desktop/documents/documents_messages.hpp"
#include "desktop/documents/open_workspace.hpp"

namespace arborix::documents {

namespace {

constexpr std::string_view imported_fallback_title = "Imported Workspace";
constexpr std::string_view new_document_not_found_text = "New document not found";
constexpr std::string_view stored_pending_import_line = "Stored pending Botaniq import data for window: {}";

// The text is a runtime format string, so its placeholders are not checked at compile time; one
// that asks for more than the single argument given here makes fmt throw.
std::string with_error(std::string_view text, std::string_view error) {
    return fmt::format(fmt::runtime(text), error);
}

// All three tests are needed: a file saved as "Untitled.arbx" also gives the title "Untitled", and
// only its file path shows that the window is in use.
bool is_blank(const Document& document) {
    return document.title == untitled_title && !document.is_modified && !document.file_path;
}

// Retitles the label's Document after the import and marks it changed.
std::expected<Document, std::string> retitle(DocumentManager& manager, std::string_view label,
                                             const std::string& title, std::string_view missing_text) {
    auto document = manager.get_document(label);
    if (!document) return std::unexpected(std::move(document.error()));
    // The outer result fails when the manager cannot be read; the inner optional is empty when the
    // label has no Document. The second case takes the caller's text, which tells the current
    // window from the new one.
    if (!*document) return std::unexpected(std::string(missing_text));
    Document changed = std::move(**document);
    changed.title = title;
    changed.set_modified(true);
    // Stores a copy, because the changed Document is still returned for the window title.
    if (auto stored = manager.update_document(label, changed); !stored)
        return std::unexpected(stored.error());
    return changed;
}

}  // namespace

std::string imported_botaniq_title(std::string_view path) {
    const std::filesystem::path file(path);
    std::string stem = file.has_filename() ? file.stem().string() : std::string();
    // "/data/plot.v2.json" gives "plot.v2", while a path ending in "/" has no file name and falls
    // back. A stem that is not UTF-8 falls back too, as the title later becomes part of a JSON
    // answer.
    if (stem.empty() || stem == "." || stem == ".." || !utils::is_valid_utf8(stem))
        return std::string(imported_fallback_title);
    return stem;
}

std::expected<Json, std::string> import_botaniq_workspace(ShellPlatform& app, std::string_view calling_label,
                                                          DocumentManager& manager,
                                                          std::string_view file_path) {
    auto text = botaniq::read_botaniq_file(file_path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = botaniq::parse_botaniq_workspace(*text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Clearing the text invalidates any view into it, so the parsed workspace must own everything
    // the conversion below reads.
    text->clear();
    Json data = botaniq::convert_botaniq_workspace(*parsed, file_path);
    const std::string title = imported_botaniq_title(file_path);

    const auto calling = manager.get_document(calling_label);
    if (!calling) return std::unexpected(calling.error());
    // The test for a missing Document comes first, so is_blank is never given an empty optional.
    if (!*calling || is_blank(**calling)) {
        auto document = retitle(manager, calling_label, title, document_not_found_text);
        if (!document) return std::unexpected(std::move(document.error()));
        if (auto titled = app.shell().set_title(calling_label, document_window_title(*document)); !titled)
            return std::unexpected(with_error(set_title_failed_text, titled.error()));
        return Json{{"target", "current"}, {"data", std::move(data)}};
    }

    auto label = create_document_window(app, manager);
    if (!label) return std::unexpected(std::move(label.error()));
    auto document = retitle(manager, *label, title, new_document_not_found_text);
    if (!document) return std::unexpected(std::move(document.error()));
    // If the shell no longer has the window, only the title is skipped; the import still goes on
    // to store its data.
    if (app.shell().has_window(*label))
        if (auto titled = app.shell().set_title(*label, document_window_title(*document)); !titled)
            return std::unexpected(with_error(set_new_title_failed_text, titled.error()));
    // Passes a copy, since the same data is moved into the answer below.
    if (auto stored = manager.store_pending_import(*label, data); !stored)
        return std::unexpected(stored.error());
    utils::print_line(fmt::format(fmt::runtime(stored_pending_import_line), *label));
    return Json{{"target", *label}, {"data", std::move(data)}};
}

}  // namespace arborix::documents
