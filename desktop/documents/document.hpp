// The workspace document of one document window: its title, the workspace
// itself as a JSON value, the file it came from or was saved to, whether it
// holds unsaved changes, and when the record was made and last marked
// modified.
//
// A Document is a plain value: the DocumentManager hands out copies and takes
// them back whole. The content keeps object members in byte order of their
// keys at every level (record::Json is ordered so), whatever order a writer
// used. Times are UTC with full nanoseconds from the system clock.
//
// Ownership: plain values. Threads: any; a Document is not shared. Cost: a
// copy copies the whole workspace. Failure: the JSON form fails only for a
// file path that is no UTF-8 text (path_not_utf8_text).
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/utils/rfc3339.hpp"
#include "service/record/record.hpp"

namespace arborix::documents {

using Json = record::Json;

struct Document {
    std::string title = "Untitled";
    Json content = Json::object();
    // The workspace file, as the operating system names it (its bytes); none
    // for a document that was never opened from or saved to a file.
    std::optional<std::string> file_path;
    bool is_modified = false;
    utils::UtcInstant created_at;
    utils::UtcInstant modified_at;

    // A new, empty "Untitled" document made now (one clock reading for both times).
    static Document untitled();
    // The document of a workspace file just read: titled by the file's stem,
    // not modified, both times now.
    static Document for_file(std::string path, Json content);

    // Marks the document changed or clean; marking it changed also makes
    // modified_at now, marking it clean keeps modified_at.
    void set_modified(bool modified);

    bool operator==(const Document&) const = default;
};

// The title of a workspace file: the stem of the path's last name (the name
// without its last extension: "model.final.arbx" gives "model.final", a name
// whose only dot leads it is its own stem, ".arbx"), or "Untitled" when the
// path has no last name (a root, a path ending in "..") or the stem is no
// UTF-8 text. Only "/" separates names here, as in the file system.
std::string title_for_path(std::string_view path);

// The JSON answer of the document commands: {"title", "content", "file_path"
// (null when none), "is_modified", "created_at", "modified_at"} in this order,
// times as RFC 3339 texts ending in "Z" with the fewest exact fraction digits.
std::expected<std::string, std::string> document_json(const Document& document);

// The title of the document's window: "Arborix - Untitled" without a file
// (whatever the title), else "Arborix - {title} ({file path})".
std::string document_window_title(const Document& document);

const record::Record<Document>& json_format(std::type_identity<Document>);

}  // namespace arborix::documents
