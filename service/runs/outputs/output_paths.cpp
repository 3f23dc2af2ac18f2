#include "service/runs/outputs/output_paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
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

FileIdentity identity_of(const std::string& path) {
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
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    if (!error) identity.resolved = resolved.lexically_normal().string();
    return identity;
}

}  // namespace

std::expected<void, std::string> check_run_output_paths(std::string_view output_type,
                                                        std::span<const workspace::OutputConfig> outputs,
                                                        std::span<const workspace::InputConfig> inputs,
                                                        std::optional<std::string_view> workspace_file) {
    std::vector<std::pair<const std::string*, FileIdentity>> checked;
    for (const workspace::OutputConfig& output : outputs) {
        if (output.type != output_type || !output.enabled || output.file_path.empty()) continue;
        checked.emplace_back(&output.file_path, identity_of(output.file_path));
    }
    if (checked.empty()) return {};

    if (workspace_file) {
        const FileIdentity workspace = identity_of(std::string(*workspace_file));
        for (const auto& [path, identity] : checked)
            if (identity.same_as(workspace))
                return std::unexpected(fmt::format(fmt::runtime(kOutputIsWorkspaceFile), display_path(*path)));
    }
    for (const workspace::InputConfig& input : inputs) {
        if (!input.file_path || input.file_path->empty()) continue;
        const FileIdentity data = identity_of(*input.file_path);
        for (const auto& [path, identity] : checked)
            if (identity.same_as(data))
                return std::unexpected(
                    fmt::format(fmt::runtime(input.input_type == workspace::InputType::Object3d ? kOutputIsObjectFile
                                                                                                : kOutputIsInputFile),
                                display_path(*path), input.name));
    }
    for (std::size_t i = 0; i < checked.size(); ++i)
        for (std::size_t j = i + 1; j < checked.size(); ++j)
            if (checked[i].second.same_as(checked[j].second))
                return std::unexpected(fmt::format(fmt::runtime(kOutputsShareOneFile),
                                                   display_path(*checked[i].first),
                                                   display_path(*checked[j].first)));
    return {};
}

}  // namespace arborix::runs
