/*
 * Holds the state that document commands share: Documents by window label, recent files and
 * pending imports. Each operation hands a lambda to the guard of the one member it needs, and the
 * guard's result, including a lock failure, goes straight back to the caller. Values are moved or
 * copied across that border, so no reference into a map or list outlives its lambda.
 */
#include "desktop/documents/document_manager.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "service/workspace/workspace_paths.hpp"

namespace arborix::documents {

std::expected<Document, std::string> DocumentManager::create_document(std::string_view label) {
    Document document = Document::untitled();
    return documents_.with([&](Documents& documents) -> Document {
        // Stores a copy, as the same Document is also the answer. The label becomes a std::string
        // because the map owns its keys.
        documents.insert_or_assign(std::string(label), document);
        return document;
    });
}

std::expected<std::optional<Document>, std::string> DocumentManager::get_document(std::string_view label) const {
    return documents_.with([&](const Documents& documents) -> std::optional<Document> {
        // The map's std::less<> lets find compare the string_view directly, without building a
        // std::string for each lookup.
        const auto found = documents.find(label);
        if (found == documents.end()) return std::nullopt;
        return found->second;
    });
}

DocumentManager::Done DocumentManager::update_document(std::string_view label, Document document) {
    return documents_.with(
        [&](Documents& documents) { documents.insert_or_assign(std::string(label), std::move(document)); });
}

DocumentManager::Done DocumentManager::remove_document(std::string_view label) {
    return documents_.with([&](Documents& documents) {
        // Erasing the end iterator is undefined, so an unknown label must be caught here.
        if (const auto found = documents.find(label); found != documents.end()) documents.erase(found);
    });
}

std::expected<std::vector<std::string>, std::string> DocumentManager::window_labels() const {
    return documents_.with([](const Documents& documents) {
        std::vector<std::string> labels;
        labels.reserve(documents.size());
        for (const auto& entry : documents) labels.push_back(entry.first);
        return labels;
    });
}

DocumentManager::Done DocumentManager::add_recent_file(std::string path) {
    return recent_files_.with([&](std::vector<std::string>& files) {
        // Equal entries go before the insert, while path still holds its text; after the move
        // there would be nothing to compare. With ten files listed, a new path makes eleven and
        // the oldest is cut, whereas a path already listed once drops to nine, returns to ten and
        // pushes nothing out.
        std::erase_if(files, [&](const std::string& entry) { return workspace::paths_equal(entry, path); });
        files.insert(files.begin(), std::move(path));
        if (files.size() > kMaxRecentFiles) files.resize(kMaxRecentFiles);
    });
}

std::expected<std::vector<std::string>, std::string> DocumentManager::get_recent_files() const {
    return recent_files_.with([](const std::vector<std::string>& files) { return files; });
}

DocumentManager::Done DocumentManager::store_pending_import(std::string_view label, Json value) {
    return pending_imports_.with(
        [&](PendingImports& imports) { imports.insert_or_assign(std::string(label), std::move(value)); });
}

std::expected<std::optional<Json>, std::string> DocumentManager::take_pending_import(std::string_view label) {
    return pending_imports_.with([&](PendingImports& imports) -> std::optional<Json> {
        const auto found = imports.find(label);
        if (found == imports.end()) return std::nullopt;
        // The value is moved out before erase destroys its entry. Both happen in one lambda, so
        // two calls for one label cannot both receive the data.
        Json value = std::move(found->second);
        imports.erase(found);
        return value;
    });
}

}  // namespace arborix::documents
