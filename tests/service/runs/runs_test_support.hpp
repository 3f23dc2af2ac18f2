// Test helpers of run preparation: a private temporary folder, models built
// from text, console lines kept for the test, and files read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"
#include "service/runs/run_console.hpp"

namespace arborix::runs::test {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "arborix-runs-XXXXXX").string();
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
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes the bytes to a file of that name and answers its path.
    std::string write(const std::string& name, std::string_view text) const {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out << text;
        return file.string();
    }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A model built from the text; the test fails on parse errors.
inline model::Model model_from(std::string_view text, const std::string& name = "test") {
    model::Model model(name);
    const auto errors = model::parse_source(model, text);
    for (const auto& error : errors) ADD_FAILURE() << "line " << error.line << ": " << error.message;
    return model;
}

// Console lines, kept in order.
struct ConsoleLines {
    std::vector<std::string> lines;
    ConsoleSink sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

}  // namespace arborix::runs::test
