// The file operations through which the examples catalogue changes files on
// disk: the settings file, example records, and the copies, renames and
// removals of an installation. Everything goes through this one seam so that
// tests can make any single operation fail (CI runs as root, where a folder
// without write permission does not fail, and Linux has no mandatory locks
// to hold a file in use).
//
// Ownership: an instance is shared by whoever writes examples' files (a
// std::shared_ptr in ExamplesManager). Threads: every member may be called
// from any thread at once; the default members keep no state. Cost: the
// system calls themselves. Failure: the operating system's error (text or
// code); never an exception.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace arborix::examples {

class ExampleFileSystem {
  public:
    virtual ~ExampleFileSystem() = default;

    // Replaces the file's whole content: written beside it, flushed, renamed
    // over it, the folder flushed (files::replace_file_content_durably).
    virtual std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                          std::string_view bytes);
    // Creates the folder and its missing ancestors.
    virtual std::expected<void, std::error_code> create_folders(const std::filesystem::path& folder);
    // Copies a file's bytes and permission bits to `to`, replacing a file there;
    // a link at `to` is refused (ELOOP), never followed.
    virtual std::expected<void, std::error_code> copy_file(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);
    // Gives the owner write permission (clears a read-only copy's protection).
    virtual std::expected<void, std::error_code> make_writable(const std::filesystem::path& path);
    // Renames within one file system, replacing a file at `to`.
    virtual std::expected<void, std::error_code> rename(const std::filesystem::path& from,
                                                        const std::filesystem::path& to);
    // Removes a file (not a folder); a missing file is ENOENT.
    virtual std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);
    // Removes a folder with everything in it; failures are left to a later clean-up.
    virtual void remove_all(const std::filesystem::path& path);
    // Removes an empty folder.
    virtual std::expected<void, std::error_code> remove_empty_folder(const std::filesystem::path& folder);
};

}  // namespace arborix::examples
