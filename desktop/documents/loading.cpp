/*
 * Turns a path or a dialog choice into a call of open_workspace_in_window and reduces the outcome
 * to the Document that the page receives. Paths handed in go through open_existing, which checks
 * that something is there; paths chosen in the dialog skip that check. An empty optional is a
 * success without a document to load, while failures travel as error text.
 */
#include "desktop/documents/loading.hpp"

#include <sys/stat.h>

#include <utility>
#include <variant>

#include "desktop/documents/documents_messages.hpp"
#include "desktop/documents/open_workspace.hpp"

namespace arborix::documents {

namespace {

constexpr OpenWindowOptions load_options{900, 600, true};
constexpr OpenWindowOptions dialog_options{1100, 600, true};

// Whether anything can be found at the path (links followed).
bool entry_exists(const std::string& path) {
    // stat reads up to the first NUL, so a path with one inside would be tested as a shorter path;
    // it counts as missing instead. Any stat failure gives the same answer, also a folder on the
    // way that may not be searched.
    struct stat info {};
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

std::expected<std::optional<Document>, std::string> open_existing(ShellPlatform& app, std::string_view label,
                                                                 DocumentManager& manager,
                                                                 const std::string& path) {
    if (!entry_exists(path)) return std::unexpected(std::string(file_missing_text));
    auto outcome = open_workspace_in_window(app, label, manager, path, load_options);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return into_loaded_document(std::move(*outcome));
}

}  // namespace

command::FileDialogRequest open_dialog_request() {
    command::FileDialogRequest request;
    request.title = "Open Arborix Workspace";
    request.filter = {"Arborix Workspace", {"arbx"}};
    return request;
}

std::expected<std::optional<Document>, std::string> load_workspace_file(ShellPlatform& app,
                                                                       std::string_view label,
                                                                       DocumentManager& manager,
                                                                       std::optional<std::string> file_path,
                                                                       bool show_dialog) {
    // A path wins over show_dialog when both are given. An empty string is still a path and ends
    // as a missing file.
    if (file_path) return open_existing(app, label, manager, *file_path);
    if (!show_dialog) return std::unexpected(std::string(path_or_dialog_text));
    const std::optional<std::string> chosen = app.choose_file_to_open(open_dialog_request());
    if (!chosen) return std::nullopt;
    // Opens with 900 x 600, while open_document_dialog uses 1100 x 600; the size counts only when
    // a new window is made.
    auto outcome = open_workspace_in_window(app, label, manager, *chosen, load_options);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // A new window's document is dropped here, because that window's page asks for its own.
    return into_loaded_document(std::move(*outcome));
}

std::expected<std::optional<Document>, std::string> open_recent_file(ShellPlatform& app, std::string_view label,
                                                                    DocumentManager& manager,
                                                                    const std::string& file_path) {
    return open_existing(app, label, manager, file_path);
}

std::expected<std::optional<Document>, std::string> open_document_dialog(ShellPlatform& app,
                                                                        std::string_view label,
                                                                        DocumentManager& manager) {
    const std::optional<std::string> chosen = app.choose_file_to_open(open_dialog_request());
    if (!chosen) return std::nullopt;
    auto outcome = open_workspace_in_window(app, label, manager, *chosen, dialog_options);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::visit(
        [](auto&& result) -> std::optional<Document> {
            using Result = std::decay_t<decltype(result)>;
            // AlreadyOpen has no document member, so the branch must be chosen at compile time.
            // The lambda's explicit return type joins the two different results.
            if constexpr (std::is_same_v<Result, AlreadyOpen>)
                return std::nullopt;
            else
                return std::move(result.document);
        },
        std::move(*outcome));
}

}  // namespace arborix::documents
