// Helpers of the desktop context tests: a temporary folder, whole-file reads
// and writes, a shell command's output, and the fixture front end packed.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/asset_pack/pack.hpp"

namespace arborix::context::testing {

inline const std::filesystem::path& fixture_ui() {
    static const std::filesystem::path folder =
        std::filesystem::path(ARBORIX_SOURCE_DIR) / "tests/desktop/context/data/ui";
    return folder;
}

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "arborix-context-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The standard output of a shell command and its exit status.
struct CommandOutput {
    int status = -1;
    std::string out;
};
inline CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    result.status = ::pclose(pipe);
    return result;
}

// The fixture front end packed in-process, once per test program.
inline const std::string& fixture_pack() {
    static const std::string pack = [] {
        auto files = asset_pack::read_asset_folder(fixture_ui());
        if (!files) throw std::runtime_error(files.error());
        auto packed = asset_pack::build_pack(std::move(*files), std::nullopt, 2);
        if (!packed) throw std::runtime_error(packed.error());
        return std::move(*packed);
    }();
    return pack;
}

inline std::span<const std::byte> as_bytes(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace arborix::context::testing
