// The descriptor-level pieces under the file operations of this module, for
// other modules' own writes that need more than a whole-file replacement or
// an append: a descriptor closed on scope exit, an open that never hangs on a
// FIFO, and a write of all bytes that tells how many reached the file.
//
// Ownership: a FileDescriptor owns its descriptor until it is closed or
// destroyed. Threads: any thread. Cost: the system calls themselves. Failure:
// errno values (text them with `system_error_text`), never exceptions.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

namespace arborix::files {

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    // Closes now; answers errno of a failed close (a delayed write's
    // failure), 0 on success or when nothing is open.
    int close() noexcept;
};

// A path handed to the operating system must not hold a NUL byte.
bool has_nul(std::string_view path);

// Opens `path` with `flags` (plus O_CLOEXEC and O_NOCTTY; mode 0666 when
// O_CREAT creates it) without blocking, so a FIFO nobody reads fails at once
// instead of waiting; writes themselves then block again, like any file
// write. Answers errno on failure, EINVAL for a path holding a NUL byte.
std::expected<FileDescriptor, int> open_for_writing(std::string_view path, int flags);

// Writes all bytes; answers errno of the first failure (0 on success) and
// adds the bytes that did reach the file to `done`.
int write_all(int fd, std::string_view bytes, std::size_t& done);
int write_all(int fd, std::string_view bytes);

}  // namespace arborix::files
