/*
 * Turns three counts into an on-disk tree: the constructor writes the files and a JSON manifest
 * naming them, and the destructor deletes everything. Contents depend only on the arguments, so
 * runs with equal arguments read the same bytes. A caller must keep the object alive while it uses
 * either path.
 */
#pragma once
// Generated delivered-examples folders for the benchmarks: `examples` examples
// of `files_per_example` files, `bytes_per_file` bytes each, in a temporary
// folder removed when the value goes.

#include <fmt/format.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace arborix::bench {

class GeneratedCatalogue {
  public:
    GeneratedCatalogue(std::size_t examples, std::size_t files_per_example, std::size_t bytes_per_file) {
        std::string pattern = (std::filesystem::temp_directory_path() / "arborix-bench-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so pattern must be writable and
        // afterwards holds the created path.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        root_ = folder_ / "arborix-examples";
        std::string manifest = R"({"schemaVersion": 1, "categories": [{"id": "plants", "name": "Plants",
            "icon": "icons/plants.png", "subcategories": [{"id": "leaves", "name": "Leaves"}]}], "examples": [)";
        std::string content(bytes_per_file, 'x');
        // 31 % 26 steps five letters per byte, and i / 7 adds one more every seventh: i = 1 gives
        // 'f', i = 6 'e', i = 7 'k'.
        for (std::size_t i = 0; i < bytes_per_file; ++i)
            content[i] = static_cast<char>('a' + (i * 31 + i / 7) % 26);
        for (std::size_t e = 0; e < examples; ++e) {
            const std::string id = fmt::format("example-{:05}", e);
            std::string files;
            for (std::size_t f = 0; f < files_per_example; ++f) {
                const std::string name = f == 0 ? "main.arbx" : fmt::format("data/series-{:03}.csv", f);
                const std::filesystem::path path = root_ / "src" / id / name;
                std::filesystem::create_directories(path.parent_path());
                // The workspace document is JSON (installation checks it); the data files are text.
                if (f == 0)
                    std::ofstream(path, std::ios::binary) << "{\"notes\": \"" << content << e << "\"}";
                else
                    std::ofstream(path, std::ios::binary) << content << e;
                files += fmt::format("{}\"{}\"", f == 0 ? "" : ", ", name);
            }
            manifest += fmt::format(
                R"({}{{"id": "{}", "name": "Example {}", "description": "A generated example.", "revision": 1,
                "categoryIds": ["plants"], "subcategoryIds": ["leaves"], "thumbnail": "thumbs/{}.png",
                "documentation": "examples#{}", "sourceDir": "src/{}", "workspaceFile": "main.arbx", "files": [{}]}})",
                e == 0 ? "" : ",", id, e, id, id, id, files);
        }
        manifest += "]}";
        // Only the loop creates root_, so with zero examples this stream fails to open without
        // throwing, leaving just the empty folder_.
        std::ofstream(root_ / "examples.json", std::ios::binary) << manifest;
    }
    ~GeneratedCatalogue() {
        // The error_code overload reports failures here instead of throwing, which would terminate
        // the program from a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // A copy would delete the shared folder while the other object still used it.
    GeneratedCatalogue(const GeneratedCatalogue&) = delete;
    GeneratedCatalogue& operator=(const GeneratedCatalogue&) = delete;

    // Anything a benchmark puts here, beside root_, is removed too.
    const std::filesystem::path& folder() const { return folder_; }
    // The delivered examples folder ("arborix-examples").
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path root_;
};

}  // namespace arborix::bench
