// The texts of document management, word for word, in one place. Each "{}"
// is the underlying error's text.
//
// Plain constants: no state, no cost, nothing fails.
#pragma once

#include <string_view>

namespace arborix::documents {

// The title of a document that has no file, and of a file whose name gives none.
inline constexpr std::string_view untitled_title = "Untitled";
// The window title of a document without a file, and of one with a file (title, path).
inline constexpr std::string_view untitled_window_title = "Arborix - Untitled";
inline constexpr std::string_view file_window_title = "Arborix - {} ({})";

// A Document whose file path is no UTF-8 text cannot be answered as JSON.
inline constexpr std::string_view path_not_utf8_text = "path contains invalid UTF-8 characters";

// Window operations and file reads shared by the opening and saving commands.
inline constexpr std::string_view focus_window_failed_text = "Failed to focus window: {}";
inline constexpr std::string_view read_file_failed_text = "Failed to read file: {}";
inline constexpr std::string_view parse_file_failed_text = "Failed to parse file: {}";
inline constexpr std::string_view create_window_failed_text = "Failed to create window: {}";
inline constexpr std::string_view set_title_failed_text = "Failed to set window title: {}";
inline constexpr std::string_view set_new_title_failed_text = "Failed to set new window title: {}";
inline constexpr std::string_view document_not_found_text = "Document not found";

// Saving and the file commands.
inline constexpr std::string_view no_document_text = "No document found";
inline constexpr std::string_view serialize_failed_text = "Failed to serialize content: {}";
inline constexpr std::string_view write_file_failed_text = "Failed to write file: {}";
inline constexpr std::string_view file_missing_text = "File no longer exists";
inline constexpr std::string_view path_or_dialog_text = "Either file_path must be provided or show_dialog must be true";

// The commands reach the shell through the desktop's platform only.
inline constexpr std::string_view no_shell_text = "command `{}` needs the desktop application's shell";

}  // namespace arborix::documents
