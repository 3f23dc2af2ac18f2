#include "service/runs/outputs/output_paths.hpp"

#include <fmt/core.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/outputs_messages.hpp"

namespace arborix::runs {

namespace {

// What makes two paths one file: the device and inode of an existing file
// (links and hard links included), or the path with its folders and ".."
// resolved as far as they exist (an output a run would create, whose folders
// the run would create too).
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;

    bool same_as(const FileIdentity& other) const {
        if (exists && other.exists && device == other.device && inode == other.inode) return true;
        return !resolved.empty() && resolved == other.resolved;
    }
};

// The resolved folders of one check: a run's many files (an analysis's
// per-target files, a moving window's numbered files) share a few folders,
// resolved once each.
using ResolvedFolders = std::unordered_map<std::string, std::string>;

FileIdentity identity_of(const std::string& path, ResolvedFolders& folders) {
    FileIdentity identity;
    if (path.empty() || path.find('\0') != std::string::npos) return identity;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return identity;
    // No file can have a name longer than the system takes, so there is
    // nothing to resolve; and resolving such a path folder by folder would
    // cost its length squared (100,000 characters: minutes).
    if (absolute.native().size() >= PATH_MAX) {
        identity.resolved = absolute.lexically_normal().string();
        return identity;
    }
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0) {
        // There is something at the path (a link, perhaps to nothing yet):
        // resolved whole.
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
        if (!error) identity.resolved = resolved.lexically_normal().string();
        return identity;
    }
    const std::string parent = absolute.parent_path().string();
    auto folder = folders.find(parent);
    if (folder == folders.end()) {
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute.parent_path(), error);
        if (error) return identity;
        folder = folders.emplace(parent, resolved.string()).first;
    }
    identity.resolved = (std::filesystem::path(folder->second) / absolute.filename()).lexically_normal().string();
    return identity;
}

}  // namespace

std::vector<std::string> run_output_file_paths(std::string_view output_type,
                                               std::span<const workspace::OutputConfig> outputs) {
    std::vector<std::string> paths;
    for (const workspace::OutputConfig& output : outputs)
        if (output.type == output_type && output.enabled && !output.file_path.empty())
            paths.push_back(output.file_path);
    return paths;
}

std::expected<void, std::string> check_run_output_paths(std::string_view output_type,
                                                        std::span<const workspace::OutputConfig> outputs,
                                                        std::span<const workspace::InputConfig> inputs,
                                                        std::optional<std::string_view> workspace_file) {
    const std::vector<std::string> paths = run_output_file_paths(output_type, outputs);
    return check_run_output_files(paths, inputs, workspace_file);
}

std::expected<void, std::string> check_run_output_files(std::span<const std::string> files,
                                                        std::span<const workspace::InputConfig> inputs,
                                                        std::optional<std::string_view> workspace_file) {
    ResolvedFolders folders;
    std::vector<std::pair<const std::string*, FileIdentity>> checked;
    checked.reserve(files.size());
    for (const std::string& path : files)
        if (!path.empty()) checked.emplace_back(&path, identity_of(path, folders));
    if (checked.empty()) return {};

    if (workspace_file) {
        const FileIdentity workspace = identity_of(std::string(*workspace_file), folders);
        for (const auto& [path, identity] : checked)
            if (identity.same_as(workspace))
                return std::unexpected(fmt::format(fmt::runtime(kOutputIsWorkspaceFile), display_path(*path)));
    }
    for (const workspace::InputConfig& input : inputs) {
        if (!input.file_path || input.file_path->empty()) continue;
        const FileIdentity data = identity_of(*input.file_path, folders);
        for (const auto& [path, identity] : checked)
            if (identity.same_as(data))
                return std::unexpected(
                    fmt::format(fmt::runtime(input.input_type == workspace::InputType::Object3d ? kOutputIsObjectFile
                                                                                                : kOutputIsInputFile),
                                display_path(*path), input.name));
    }
    // Two files of the run on one file: the first such pair in list order.
    // Sorted by each half of the identity, equal files are neighbours, so a
    // run of many files (an analysis with files per target) is not compared
    // pair by pair.
    std::optional<std::pair<std::size_t, std::size_t>> shared;
    const auto neighbours = [&](auto has_key, auto key) {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < checked.size(); ++i)
            if (has_key(checked[i].second)) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return key(checked[a].second) < key(checked[b].second); });
        for (std::size_t k = 0; k + 1 < order.size(); ++k)
            if (key(checked[order[k]].second) == key(checked[order[k + 1]].second)) {
                const std::pair pair{order[k], order[k + 1]};
                if (!shared || pair < *shared) shared = pair;
            }
    };
    neighbours([](const FileIdentity& f) { return f.exists; },
               [](const FileIdentity& f) { return std::pair{f.device, f.inode}; });
    neighbours([](const FileIdentity& f) { return !f.resolved.empty(); },
               [](const FileIdentity& f) -> const std::string& { return f.resolved; });
    if (shared)
        return std::unexpected(fmt::format(fmt::runtime(kOutputsShareOneFile),
                                           display_path(*checked[shared->first].first),
                                           display_path(*checked[shared->second].first)));
    return {};
}

}  // namespace arborix::runs
