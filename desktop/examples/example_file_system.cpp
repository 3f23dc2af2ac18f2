/*
 * Carries out the examples' file changes with system calls and with the std::filesystem overloads
 * that report through an error code instead of throwing. The operations neither share state nor
 * call one another, so the order of a multi-step change belongs to the caller.
 */
#include "desktop/examples/example_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "service/files/descriptor.hpp"
#include "service/files/files.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::error_code> failure(int error) {
    return std::unexpected(std::error_code(error, std::generic_category()));
}

}  // namespace

std::expected<void, std::string> ExampleFileSystem::replace_file(const fs::path& target,
                                                                 std::string_view bytes) {
    return files::replace_file_content_durably(target.string(), bytes);
}

std::expected<void, std::error_code> ExampleFileSystem::create_folders(const fs::path& folder) {
    std::error_code error;
    // A folder that already exists is no error here, so repeating the call succeeds.
    fs::create_directories(folder, error);
    if (error) return std::unexpected(error);
    return {};
}

std::expected<void, std::error_code> ExampleFileSystem::copy_file(const fs::path& from, const fs::path& to) {
    // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer. The type is
    // checked afterwards on the descriptor itself, so the file checked is the file read.
    files::FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (source.fd < 0) return failure(errno);
    struct stat info {};
    if (::fstat(source.fd, &info) != 0) return failure(errno);
    if (!S_ISREG(info.st_mode)) return failure(EINVAL);
    // Truncation happens at the open, so a failure after this point leaves an empty or partial
    // file at `to`.
    files::FileDescriptor target(::open(
        to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, info.st_mode & 0777));
    if (target.fd < 0) return failure(errno);
    // The mode given to open is narrowed by the umask and ignored for an existing file. With umask
    // 022 a 0666 source would arrive as 0644; this sets 0666.
    if (::fchmod(target.fd, info.st_mode & 0777) != 0) return failure(errno);
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t got = ::read(source.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (got == 0) break;
        if (const int error =
                files::write_all(target.fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            error != 0)
            return failure(error);
    }
    // Closed by hand because some file systems report a failed write only at close, and leaving
    // the scope could not return that error.
    if (const int error = target.close(); error != 0) return failure(error);
    return {};
}

std::expected<void, std::error_code> ExampleFileSystem::make_writable(const fs::path& path) {
    std::error_code error;
    // Adds one bit and keeps the rest: 0444 becomes 0644.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);
    if (error) return std::unexpected(error);
    return {};
}

std::expected<void, std::error_code> ExampleFileSystem::rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
    return {};
}

std::expected<void, std::error_code> ExampleFileSystem::remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return failure(errno);
    return {};
}

void ExampleFileSystem::remove_all(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::expected<void, std::error_code> ExampleFileSystem::remove_empty_folder(const fs::path& folder) {
    if (::rmdir(folder.c_str()) != 0) return failure(errno);
    return {};
}

}  // namespace arborix::examples
