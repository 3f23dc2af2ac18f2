/*
 * Makes Documents, derives titles from file paths and gives Documents their JSON form. A path
 * passes through last_name to title_for_path, which cuts the extension; for_file keeps the result
 * as the title, and document_window_title later joins it with the full path. document_json refuses
 * a path that JSON cannot carry before it starts writing, and json_format holds the field table,
 * with the times read and written as RFC 3339 text.
 */
#include "desktop/documents/document.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/utils/utf8.hpp"
#include "desktop/documents/documents_messages.hpp"
#include "service/record/record_messages.hpp"

namespace arborix::documents {

namespace {

// The last name of a path as the file system reads it: "/" separates, empty
// and "." names are skipped except a "." that leads a relative path; none
// when the last component is no name (a root, ".", "..", nothing).
std::optional<std::string_view> last_name(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t position = 0;
    bool first = true;
    while (position < path.size()) {
        // On the last name find gives npos, which min turns into the path's size; position then
        // ends one past the size and the loop stops. "a/./b/" visits "a", "." and "b" and keeps
        // "b".
        const std::size_t end = std::min(path.find('/', position), path.size());
        const std::string_view name = path.substr(position, end - position);
        if (!name.empty() && !(name == "." && !first)) last = name;
        first = false;
        position = end + 1;
    }
    // "a/." has already dropped its "." and gives "a"; a lone "." was kept as the leading name and
    // is refused here, as is the ".." of "a/..".
    if (!last || *last == "." || *last == "..") return std::nullopt;
    return last;
}

// Documents are only written; reading the times back serves the tests and
// any later reader of the answer.
record::ReadFailure read_time(utils::UtcInstant& out, Json& value) {
    constexpr std::string_view expected = "an RFC 3339 date-time";
    // The type test has to come first, because get_ref throws when the value is not a string.
    if (!value.is_string()) return record::invalid_type(record::found_text(value), expected);
    const auto instant = utils::parse_rfc3339(value.get_ref<const std::string&>());
    if (!instant) return record::invalid_value(record::found_text(value), expected);
    // Written only once the text has parsed, so a failed read leaves the earlier time in place.
    out = *instant;
    return {};
}

void write_time(record::JsonWriter& writer, const utils::UtcInstant& instant) {
    writer.write_string(utils::rfc3339_text(instant, utils::UtcDesignator::Z));
}

}  // namespace

Document Document::untitled() {
    Document document;
    document.created_at = utils::utc_now();
    document.modified_at = document.created_at;
    return document;
}

Document Document::for_file(std::string path, Json content) {
    Document document;
    // The title must be taken before the path is moved into file_path below.
    document.title = title_for_path(path);
    document.content = std::move(content);
    document.file_path = std::move(path);
    document.created_at = utils::utc_now();
    document.modified_at = document.created_at;
    return document;
}

void Document::set_modified(bool modified) {
    is_modified = modified;
    if (modified) modified_at = utils::utc_now();
}

std::string title_for_path(std::string_view path) {
    const auto name = last_name(path);
    if (!name) return std::string(untitled_title);
    std::string_view stem = *name;
    // In "model.final.arbx" the last dot is at 11, so the first 11 characters, "model.final",
    // remain. In ".arbx" it is at 0 and the whole name stays; "model." loses just its dot.
    if (const std::size_t dot = name->rfind('.'); dot != std::string_view::npos && dot != 0)
        stem = name->substr(0, dot);
    // Only the stem is tested, so bad bytes in the extension alone do not cost the file its title.
    if (!utils::is_valid_utf8(stem)) return std::string(untitled_title);
    return std::string(stem);
}

std::string document_window_title(const Document& document) {
    if (!document.file_path) return std::string(untitled_window_title);
    // The lossy form lets a path that is not UTF-8 still appear in the window title, whereas
    // document_json answers an error for the same path.
    return fmt::format(fmt::runtime(file_window_title), document.title, utils::utf8_lossy(*document.file_path));
}

std::expected<std::string, std::string> document_json(const Document& document) {
    if (document.file_path && !utils::is_valid_utf8(*document.file_path))
        return std::unexpected(std::string(path_not_utf8_text));
    return record::write_json(document);
}

const record::Record<Document>& json_format(std::type_identity<Document>) {
    using record::custom_field;
    using record::field;
    // Built on the first call and shared by later ones; the language makes this initialization
    // safe between threads. The order of the entries is the order of the members in the answer, so
    // moving one changes the JSON text.
    static const record::Record<Document> record{
        "Document",
        {
            field("title", &Document::title),
            field("content", &Document::content),
            field("file_path", &Document::file_path),
            field("is_modified", &Document::is_modified),
            custom_field<Document>(
                "created_at",
                [](Document& document, Json& value, const record::ReadContext&) {
                    return read_time(document.created_at, value);
                },
                [](record::JsonWriter& writer, const Document& document) { write_time(writer, document.created_at); }),
            custom_field<Document>(
                "modified_at",
                [](Document& document, Json& value, const record::ReadContext&) {
                    return read_time(document.modified_at, value);
                },
                [](record::JsonWriter& writer, const Document& document) {
                    write_time(writer, document.modified_at);
                }),
        }};
    return record;
}

}  // namespace arborix::documents
