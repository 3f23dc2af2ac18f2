#include "service/workspace/workspace_paths.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/utils/utf8.hpp"
#include "service/record/record.hpp"

namespace arborix::workspace {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Walks the components of a path text as paths_equal sees them: separators
// of either kind skipped, "." dropped unless it leads a path that has no
// root. `position` is where the next component's search starts.
class Components {
  public:
    explicit Components(std::string_view text) : text_(text) {
        rooted_ = !text.empty() && is_separator(text.front());
    }

    bool rooted() const { return rooted_; }

    // The next component, or none at the end.
    std::optional<std::string_view> next() {
        for (;;) {
            while (position_ < text_.size() && is_separator(text_[position_])) ++position_;
            if (position_ >= text_.size()) return std::nullopt;
            const std::size_t start = position_;
            while (position_ < text_.size() && !is_separator(text_[position_])) ++position_;
            const std::string_view name = text_.substr(start, position_ - start);
            const bool leading = start == 0;
            if (name == "." && !(leading && !rooted_)) continue;
            return name;
        }
    }

    // The text after the components read so far, without the separators and
    // "." components that follow them.
    std::string_view rest() {
        for (;;) {
            while (position_ < text_.size() && is_separator(text_[position_])) ++position_;
            if (position_ < text_.size() && text_[position_] == '.' &&
                (position_ + 1 == text_.size() || is_separator(text_[position_ + 1]))) {
                ++position_;
                continue;
            }
            return text_.substr(position_);
        }
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
    bool rooted_ = false;
};

struct SplitPath {
    bool rooted = false;
    std::vector<std::string_view> names;
};

SplitPath split(std::string_view text) {
    Components components(text);
    SplitPath split{components.rooted(), {}};
    while (auto name = components.next()) split.names.push_back(*name);
    return split;
}

// The folder of the workspace file, for joining: its path without the last
// component; none for a bare file name, a root or an empty path.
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

// Calls rewrite(text) on every rewritten member that holds a string and
// stores what it answers.
template <class F>
record::Json rewrite_file_paths(record::Json document, F&& rewrite) {
    if (!document.is_object()) return document;
    auto section = document.find("datainouts");
    if (section == document.end() || !section->is_object()) return document;
    for (const char* list_key : {"inputs", "outputs"}) {
        auto list = section->find(list_key);
        if (list == section->end() || !list->is_array()) continue;
        for (record::Json& element : *list) {
            if (!element.is_object()) continue;
            auto file_path = element.find("filePath");
            if (file_path == element.end() || !file_path->is_string()) continue;
            if (auto rewritten = rewrite(file_path->get_ref<const std::string&>())) *file_path = std::move(*rewritten);
        }
    }
    return document;
}

}  // namespace

bool paths_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const SplitPath left = split(a);
    const SplitPath right = split(b);
    return left.rooted == right.rooted && left.names == right.names;
}

record::Json make_workspace_paths_absolute(record::Json document, std::string_view workspace_path) {
    const auto folder = workspace_folder(workspace_path);
    if (!folder) return document;
    return rewrite_file_paths(std::move(document), [&](const std::string& path) -> std::optional<std::string> {
        if (path.starts_with('/')) return std::nullopt;
        return utils::utf8_lossy(join_to_folder(*folder, path));
    });
}

record::Json make_workspace_paths_relative(record::Json document, std::string_view workspace_path) {
    return rewrite_file_paths(std::move(document), [&](const std::string& path) -> std::optional<std::string> {
        return relative_path_from(path, workspace_path);
    });
}

std::string relative_path_from(std::string_view file_path, std::string_view workspace_path) {
    // The folder: the workspace path's components without its file name. A
    // bare name, a root or a path ending in ".." has no folder here.
    SplitPath folder = split(workspace_path);
    if (folder.names.empty() || folder.names.back() == ".." || folder.names.back() == ".") return std::string(file_path);
    folder.names.pop_back();
    if (!folder.rooted && folder.names.empty()) return std::string(file_path);

    Components components(file_path);
    if (components.rooted() != folder.rooted) return std::string(file_path);
    for (std::string_view name : folder.names) {
        const auto next = components.next();
        if (!next || *next != name) return std::string(file_path);
    }
    std::string rest(components.rest());
    if (rest.find("..") != std::string::npos) return std::string(file_path);
    for (char& c : rest)
        if (c == '\\') c = '/';
    return rest;
}

std::string canonicalize_or_keep(std::string_view path) {
    const std::string text(path);
    if (text.empty() || text.find('\0') != std::string::npos) return text;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
    if (!resolved) return text;
    return std::string(resolved.get());
}

}  // namespace arborix::workspace
