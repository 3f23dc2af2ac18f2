#include "service/files/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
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
    // Read like every other file: a FIFO or a device in its place is no list.
    const auto content = read_regular_file(config + "/user-dirs.dirs");
    if (!content) return std::nullopt;
    std::optional<std::string> entry;
    std::string_view rest = *content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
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

// Where new content for `path` goes: the file itself, or the file a link
// names, and the mode of the file it replaces (none for a new file).
struct ReplaceTarget {
    std::string path;
    std::optional<mode_t> mode;
};

std::expected<ReplaceTarget, std::string> replace_target(std::string_view path) {
    if (has_nul(path) || path.empty())
        return std::unexpected(system_error_text(path.empty() ? ENOENT : EINVAL));
    ReplaceTarget target{std::string(path), std::nullopt};
    struct stat existing {};
    if (::lstat(target.path.c_str(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            // A link keeps linking: the file it names gets the new content.
            std::error_code error;
            const std::filesystem::path resolved = std::filesystem::canonical(target.path, error);
            if (error) return std::unexpected(error.message());
            target.path = resolved.string();
            if (::stat(target.path.c_str(), &existing) != 0) return std::unexpected(system_error_text(errno));
        }
        if (!S_ISREG(existing.st_mode)) return std::unexpected(std::string(kNotRegularFile));
        target.mode = existing.st_mode & 07777;
    }
    return target;
}

// The temporary names beside a target: ".{name}.{process id}.{counter}.tmp".
std::string temporary_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".";
}

// Removes the temporary files of `target` whose process is gone: what a
// killed writer left behind. A file of a live process (another run writing
// the same target) is left alone, and so is every name of another form.
void remove_abandoned_temporaries(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = temporary_prefix(target);
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        // "{pid}.{counter}" between the prefix and ".tmp", digits only.
        const std::string_view middle =
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
        const std::size_t dot = middle.find('.');
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == middle.size()) continue;
        const std::string_view pid_text = middle.substr(0, dot);
        const std::string_view counter_text = middle.substr(dot + 1);
        auto digits = [](std::string_view text) {
            return text.size() <= 19 && text.find_first_not_of("0123456789") == std::string_view::npos;
        };
        if (!digits(pid_text) || !digits(counter_text)) continue;
        const long long pid = std::stoll(std::string(pid_text));
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        ::unlink(entry.path().c_str());
    }
}

// A new empty file of our own next to the target, taken with O_EXCL so that
// nothing else is overwritten, with the replaced file's permissions.
struct Temporary {
    std::string path;
    FileDescriptor file;
};

std::expected<Temporary, std::string> create_temporary(const ReplaceTarget& target) {
    static std::atomic<std::uint64_t> counter{0};
    const std::filesystem::path target_path(target.path);
    remove_abandoned_temporaries(target_path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = target_path;
        candidate.replace_filename(
            fmt::format("{}{}.{}.tmp", temporary_prefix(target_path), ::getpid(), counter.fetch_add(1)));
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(system_error_text(errno));
        }
        Temporary temporary{candidate.string(), FileDescriptor(fd)};
        if (target.mode && ::fchmod(fd, *target.mode) != 0) {
            const int error = errno;
            ::unlink(temporary.path.c_str());
            return std::unexpected(system_error_text(error));
        }
        return temporary;
    }
    return std::unexpected(system_error_text(EEXIST));
}

// Flushes and closes the temporary file and renames it over the target; the
// temporary file is gone afterwards either way. Answers errno, 0 on success.
int install_temporary(Temporary& temporary, const std::string& target) {
    int error = 0;
    if (::fsync(temporary.file.fd) != 0) error = errno;
    if (const int closed = temporary.file.close(); error == 0) error = closed;
    if (error == 0 && ::rename(temporary.path.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.path.c_str());
    return error;
}

std::expected<void, std::string> replace_content(std::string_view path, std::string_view content,
                                                 bool sync_folder) {
    auto target = replace_target(path);
    if (!target) return std::unexpected(std::move(target.error()));
    auto temporary = create_temporary(*target);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    if (const int error = write_all(temporary->file.fd, content); error != 0) {
        ::unlink(temporary->path.c_str());
        return std::unexpected(system_error_text(error));
    }
    if (const int error = install_temporary(*temporary, target->path); error != 0)
        return std::unexpected(system_error_text(error));
    if (sync_folder) {
        std::filesystem::path folder = std::filesystem::path(target->path).parent_path();
        if (folder.empty()) folder = ".";
        FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.fd < 0) return std::unexpected(system_error_text(errno));
        // EINVAL: a file system that cannot flush folders, where there is nothing more to make durable.
        if (::fsync(directory.fd) != 0 && errno != EINVAL) return std::unexpected(system_error_text(errno));
    }
    return {};
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::open(std::string_view path) {
    auto target = replace_target(path);
    if (!target) return std::unexpected(std::move(target.error()));
    auto temporary = create_temporary(*target);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    return StagedFile(std::move(target->path), std::move(temporary->path), std::move(temporary->file));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), file_(std::move(other.file_)) {
    other.temporary_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        file_ = std::move(other.file_);
        other.temporary_.clear();
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

std::expected<void, std::string> StagedFile::write(std::string_view bytes) {
    if (file_.fd < 0) return std::unexpected(system_error_text(EBADF));
    if (const int error = write_all(file_.fd, bytes); error != 0) return std::unexpected(system_error_text(error));
    return {};
}

std::expected<void, std::string> StagedFile::commit() {
    if (temporary_.empty() || file_.fd < 0) return std::unexpected(system_error_text(EBADF));
    Temporary temporary{std::move(temporary_), std::move(file_)};
    temporary_.clear();
    if (const int error = install_temporary(temporary, target_); error != 0)
        return std::unexpected(system_error_text(error));
    return {};
}

void StagedFile::discard() noexcept {
    (void)file_.close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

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

std::expected<FileDescriptor, std::string> open_regular_file(std::string_view path, std::uint64_t limit) {
    if (has_nul(path)) return std::unexpected(system_error_text(EINVAL));
    const std::string path_text(path);
    // Without blocking: a FIFO is refused below instead of waiting for a writer.
    FileDescriptor file(::open(path_text.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) return std::unexpected(system_error_text(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(system_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegularFile));
    if (static_cast<std::uint64_t>(info.st_size) > limit) return std::unexpected(std::string(kTooLarge));
    return file;
}

std::expected<std::string, std::string> read_regular_file(std::string_view path) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    struct stat info {};
    if (::fstat(file->fd, &info) != 0) return std::unexpected(system_error_text(errno));

    std::string text;
    if (info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(file->fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (text.size() + static_cast<std::size_t>(got) > kMaxReadBytes)
            return std::unexpected(std::string(kTooLarge));
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::optional<std::string> utf8_failure(std::string_view text) {
    if (utils::is_valid_utf8(text)) return std::nullopt;
    std::size_t pos = 0;
    std::size_t bad = text.size();
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (!utils::decode_utf8(text, pos)) {
            bad = start;
            break;
        }
    }
    std::size_t line = 1;
    for (std::size_t i = 0; i < bad; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
    return fmt::format("{} (first invalid byte on line {})", kNotUtf8, line);
}

std::expected<std::string, std::string> read_regular_text_file(std::string_view path) {
    auto text = read_regular_file(path);
    if (!text) return text;
    if (!utils::is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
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
