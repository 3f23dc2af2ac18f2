/*
 * Holds open descriptors and writes through them: a caller opens a path, passes the resulting fd
 * to the write loop, then closes explicitly if it needs the error, which the destructor drops.
 */
#include "service/files/descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace arborix::files {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd >= 0) ::close(fd);
}

int FileDescriptor::close() noexcept {
    if (fd < 0) return 0;
    const int open_fd = fd;
    // Forgotten before the system call, so even after a failed close the destructor cannot close a
    // number that may since be reused.
    fd = -1;
    return ::close(open_fd) == 0 ? 0 : errno;
}

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::expected<FileDescriptor, int> open_for_writing(std::string_view path, int flags) {
    if (has_nul(path)) return std::unexpected(EINVAL);
    const std::string path_text(path);
    FileDescriptor file(::open(path_text.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (file.fd < 0) return std::unexpected(errno);
    const int current = ::fcntl(file.fd, F_GETFL);
    // Left non-blocking, a full pipe would make write_all fail with EAGAIN instead of waiting.
    if (current >= 0) ::fcntl(file.fd, F_SETFL, current & ~O_NONBLOCK);
    return file;
}

int write_all(int fd, std::string_view bytes, std::size_t& done) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without progress the loop would never end.
        if (written == 0) return EIO;
        done += static_cast<std::size_t>(written);
        // If 4 of 10 bytes are taken, done grows by 4 and the next pass offers the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int write_all(int fd, std::string_view bytes) {
    std::size_t ignored = 0;
    return write_all(fd, bytes, ignored);
}

}  // namespace arborix::files
