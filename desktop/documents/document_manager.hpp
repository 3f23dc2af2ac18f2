// DocumentManager: the documents of all document windows by window label,
// the application's list of recently used workspace files, and the converted
// Botaniq workspaces that wait for the new window that will show them.
//
// Created once at start-up and registered among the managed states under
// "docManager"; it lives for the whole run and is shared by every window and
// command task. Each of the three members has its own lock, so a document
// lookup never waits for a recent-file update; every operation locks only
// the member it uses, for the operation alone, and calls nothing else while
// holding it. Everything handed out is a copy. Callers change a document by
// taking a copy, changing it and storing it back whole (two tasks doing this
// for one window at once: the later write wins).
//
// Ownership: the manager owns its members (shared through std::shared_ptr by
// its holders). Threads: any number of command tasks at once. Cost: a map
// lookup plus the copy of the document or list. Failure: only a member whose
// lock a failing task left behind: every later operation on that member
// answers "poisoned lock: another task failed inside" and changes nothing;
// the other members keep working.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/documents/document.hpp"
#include "service/locks/guarded.hpp"

namespace arborix::documents {

// The key of the manager among the managed states.
inline constexpr std::string_view kDocumentManagerKey = "docManager";
// The most files the recent-file list keeps.
inline constexpr std::size_t kMaxRecentFiles = 10;

class DocumentManager {
  public:
    using Done = std::expected<void, std::string>;

    // Stores a new "Untitled" document under the label (both times read once,
    // before locking), replacing any document the label had; answers a copy.
    std::expected<Document, std::string> create_document(std::string_view label);
    // A copy of the label's document; none is not an error.
    std::expected<std::optional<Document>, std::string> get_document(std::string_view label) const;
    // Stores the document under the label, replacing any earlier one.
    Done update_document(std::string_view label, Document document);
    // Removes the label's document; an unknown label is no error.
    Done remove_document(std::string_view label);
    // The labels of all windows that hold a document, in byte order.
    std::expected<std::vector<std::string>, std::string> window_labels() const;

    // Puts the path, exactly as given, at the front of the recent files,
    // after removing every entry equal to it by path equality
    // (workspace::paths_equal); keeps the newest kMaxRecentFiles.
    Done add_recent_file(std::string path);
    // A copy of the recent files, newest first.
    std::expected<std::vector<std::string>, std::string> get_recent_files() const;

    // Keeps the import data under the label, replacing an earlier value.
    Done store_pending_import(std::string_view label, Json value);
    // The label's import data, removed as it is answered: a second call answers none.
    std::expected<std::optional<Json>, std::string> take_pending_import(std::string_view label);

  private:
    using Documents = std::map<std::string, Document, std::less<>>;
    using PendingImports = std::map<std::string, Json, std::less<>>;
    locks::Guarded<Documents> documents_;
    locks::Guarded<std::vector<std::string>> recent_files_;
    locks::Guarded<PendingImports> pending_imports_;
};

}  // namespace arborix::documents
