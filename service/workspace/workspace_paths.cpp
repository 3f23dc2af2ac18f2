#include "service/workspace/workspace_paths.hpp"

#include <filesystem>
#include <optional>

#include "core/utils/utf8.hpp"

namespace arborix::workspace {

namespace {

// The folder of the workspace file: its path without the last component;
// none for a bare file name, a root or an empty path.
std::optional<std::string> workspace_folder(std::string_view workspace_path) {
    const std::filesystem::path path{std::string(workspace_path)};
    if (!path.has_filename()) return std::nullopt;
    std::string folder = path.parent_path().string();
    if (folder.empty()) return std::nullopt;
    return folder;
}

// F, a separator unless F ends in one, then the path as written.
std::string join_to_folder(const std::string& folder, std::string_view path) {
    std::string joined = folder;
    if (!joined.ends_with('/') && !joined.ends_with('\\')) joined += '/';
    joined += path;
    return joined;
}

void rewrite_paths(record::Json& section, const char* list_key, const std::string& folder) {
    auto list = section.find(list_key);
    if (list == section.end() || !list->is_array()) return;
    for (record::Json& element : *list) {
        if (!element.is_object()) continue;
        auto file_path = element.find("filePath");
        if (file_path == element.end() || !file_path->is_string()) continue;
        const std::string& path = file_path->get_ref<const std::string&>();
        if (path.starts_with('/')) continue;
        *file_path = utils::utf8_lossy(join_to_folder(folder, path));
    }
}

}  // namespace

record::Json make_workspace_paths_absolute(record::Json document, std::string_view workspace_path) {
    if (!document.is_object()) return document;
    auto section = document.find("datainouts");
    if (section == document.end() || !section->is_object()) return document;
    const auto folder = workspace_folder(workspace_path);
    if (!folder) return document;
    rewrite_paths(*section, "inputs", *folder);
    rewrite_paths(*section, "outputs", *folder);
    return document;
}

}  // namespace arborix::workspace
