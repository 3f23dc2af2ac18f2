// Test helpers of run preparation: a private temporary folder, models built
// from text, console lines kept for the test, and files read back.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"
#include "service/record/json_writer.hpp"
#include "service/runs/driver/run_console.hpp"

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

// The records of a delimited file as Python's csv module reads them (one
// list of fields per record); the test fails when python3 cannot run.
inline std::vector<std::vector<std::string>> python_csv_records(const std::string& path, char delimiter) {
    TempDir dir;
    const std::string script = dir.write("records.py",
                                         "import csv, json, sys\n"
                                         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                         "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))\n");
    const std::string command = fmt::format("python3 '{}' '{}' '{}'", script, path, std::string(1, delimiter));
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "python3 could not be started";
        return {};
    }
    std::string answer;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) answer += buffer;
    if (::pclose(pipe) != 0) {
        ADD_FAILURE() << "python3 failed on " << path;
        return {};
    }
    return record::Json::parse(answer).get<std::vector<std::vector<std::string>>>();
}

// The records of several files, in the order of the paths, read by one run
// of python3 (starting the interpreter is what takes the time).
inline std::vector<std::vector<std::vector<std::string>>> python_csv_records_of(
    const std::vector<std::string>& paths, char delimiter) {
    TempDir dir;
    const std::string script = dir.write("records.py",
                                         "import csv, json, sys\n"
                                         "files = []\n"
                                         "for path in sys.argv[2:]:\n"
                                         "    with open(path, newline='', encoding='utf-8') as f:\n"
                                         "        files.append(list(csv.reader(f, delimiter=sys.argv[1])))\n"
                                         "print(json.dumps(files))\n");
    std::string command = fmt::format("python3 '{}' '{}'", script, std::string(1, delimiter));
    for (const std::string& path : paths) command += fmt::format(" '{}'", path);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "python3 could not be started";
        return {};
    }
    std::string answer;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) answer += buffer;
    if (::pclose(pipe) != 0) {
        ADD_FAILURE() << "python3 failed on " << command;
        return {};
    }
    return record::Json::parse(answer).get<std::vector<std::vector<std::vector<std::string>>>>();
}

}  // namespace arborix::runs::test
