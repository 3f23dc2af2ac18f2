#include "service/files/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/utils/utf8.hpp"
#include "service/files/descriptor.hpp"

namespace arborix::files {

namespace {

bool is_folder(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// The XDG_DOCUMENTS_DIR entry of "user-dirs.dirs": a quoted absolute path or
// "$HOME/..." (the form xdg-user-dirs writes); none when absent or unreadable.
std::optional<std::string> xdg_documents_entry(const std::string& home) {
    std::string config;
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && *value == '/')
        config = value;
    else if (!home.empty())
        config = home + "/.config";
    else
        return std::nullopt;
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    std::optional<std::string> entry;
    while (std::getline(file, line)) {
        std::string_view text = utils::trim(line);
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (!text.starts_with(key)) continue;
        text.remove_prefix(key.size());
        if (text.size() < 2 || text.front() != '"' || text.back() != '"') continue;
        text = text.substr(1, text.size() - 2);
        if (text.starts_with("$HOME")) {
            if (home.empty()) continue;
            entry = home + std::string(text.substr(5));
        } else if (text.starts_with('/')) {
            entry = std::string(text);
        }
    }
    return entry;
}

}  // namespace

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

std::string display_path(std::string_view path) { return utils::utf8_lossy(path); }

namespace {

std::expected<void, std::string> replace_content(std::string_view path, std::string_view content,
                                                 bool sync_folder) {
    if (has_nul(path) || path.empty())
        return std::unexpected(system_error_text(path.empty() ? ENOENT : EINVAL));
    std::string target(path);
    struct stat existing {};
    bool replaces_file = false;
    if (::lstat(target.c_str(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            // A link keeps linking: the file it names gets the new content.
            std::error_code error;
            const std::filesystem::path resolved = std::filesystem::canonical(target, error);
            if (error) return std::unexpected(error.message());
            target = resolved.string();
            if (::stat(target.c_str(), &existing) != 0) return std::unexpected(system_error_text(errno));
        }
        if (!S_ISREG(existing.st_mode)) return std::unexpected(std::string(kNotRegularFile));
        replaces_file = true;
    }

    // A name of our own next to the target: process id and a counter, taken
    // with O_EXCL so that nothing else is overwritten.
    static std::atomic<std::uint64_t> counter{0};
    const std::filesystem::path target_path(target);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::filesystem::path candidate = target_path;
        candidate.replace_filename(
            fmt::format(".{}.{}.{}.tmp", target_path.filename().string(), ::getpid(), counter.fetch_add(1)));
        temporary = candidate.string();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
    }
    if (fd < 0) return std::unexpected(system_error_text(EEXIST));
    FileDescriptor file(fd);
    auto fail = [&](int error) -> std::expected<void, std::string> {
        ::unlink(temporary.c_str());
        return std::unexpected(system_error_text(error));
    };
    // The replaced file's permissions carry over.
    if (replaces_file && ::fchmod(file.fd, existing.st_mode & 07777) != 0) return fail(errno);
    if (const int error = write_all(file.fd, content); error != 0) return fail(error);
    if (::fsync(file.fd) != 0) return fail(errno);
    if (const int error = file.close(); error != 0) return fail(error);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
    if (sync_folder) {
        std::filesystem::path folder = target_path.parent_path();
        if (folder.empty()) folder = ".";
        FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.fd < 0) return std::unexpected(system_error_text(errno));
        // EINVAL: a file system that cannot flush folders, where there is nothing more to make durable.
        if (::fsync(directory.fd) != 0 && errno != EINVAL) return std::unexpected(system_error_text(errno));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> replace_file_content(std::string_view path, std::string_view content) {
    return replace_content(path, content, false);
}

std::expected<void, std::string> replace_file_content_durably(std::string_view path,
                                                              std::string_view content) {
    return replace_content(path, content, true);
}

std::expected<void, FolderError> create_parent_folders(std::string_view path) {
    const std::filesystem::path folder = std::filesystem::path(std::string(path)).parent_path();
    if (folder.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(FolderError{display_path(folder.string()), error.message()});
    return {};
}

std::expected<std::string, std::string> read_regular_text_file(std::string_view path) {
    if (has_nul(path)) return std::unexpected(system_error_text(EINVAL));
    const std::string path_text(path);
    // Without blocking: a FIFO is refused below instead of waiting for a writer.
    FileDescriptor file(::open(path_text.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) return std::unexpected(system_error_text(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(system_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegularFile));

    std::string text;
    if (info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (!utils::is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8));
    return text;
}

std::expected<AppendFile, std::string> AppendFile::open(std::string_view path) {
    auto file = open_for_writing(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!file) return std::unexpected(system_error_text(file.error()));
    return AppendFile(std::move(*file));
}

std::expected<void, std::string> AppendFile::write(std::string_view bytes) {
    if (file_.fd < 0) return std::unexpected(system_error_text(EBADF));
    if (const int error = write_all(file_.fd, bytes); error != 0)
        return std::unexpected(system_error_text(error));
    return {};
}

std::expected<void, std::string> AppendFile::close() {
    if (const int error = file_.close(); error != 0) return std::unexpected(system_error_text(error));
    return {};
}

std::optional<std::string> user_documents_folder() {
    const char* home_value = std::getenv("HOME");
    const std::string home = home_value != nullptr ? home_value : "";
    if (auto documents = xdg_documents_entry(home); documents && is_folder(*documents)) return documents;
    if (is_folder(home)) return home;
    return std::nullopt;
}

}  // namespace arborix::files
