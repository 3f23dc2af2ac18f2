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
// system calls themselves. Failure: the operating system's error text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace arborix::examples {

class ExampleFileSystem {
  public:
    virtual ~ExampleFileSystem() = default;

    // Replaces the file's whole content: written beside it, flushed, renamed
    // over it, the folder flushed (files::replace_file_content_durably).
    virtual std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                          std::string_view bytes);
};

}  // namespace arborix::examples
