#pragma once
// Temporary folders and small file trees for the examples catalogue's tests.
// Header only; each test owns its folder, removed at the end.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/examples/delivered_catalogue.hpp"

namespace arborix::examples::testing {

namespace fs = std::filesystem;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "arborix-examples-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // Restore write permission on folders a test made read-only, so they can go.
        for (auto it = fs::recursive_directory_iterator(path_, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

  private:
    fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Relative path -> content of every regular file below `folder`, links not
// followed: what a test compares before and after an operation.
inline std::map<std::string, std::string> file_tree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    std::error_code ignored;
    if (!fs::exists(folder, ignored)) return tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), folder).generic_string();
        if (it->is_symlink())
            tree[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            tree[relative] = read_file(it->path());
        else if (it->is_directory() && fs::is_empty(it->path()))
            tree[relative + "/"] = "";
    }
    return tree;
}

// One example of a fixture catalogue: its files (relative path -> content)
// below "src/{id}"; the workspace document is one of them.
struct FixtureExample {
    std::string id;
    std::map<std::string, std::string> files;
    std::string workspace_file = "main.arbx";
    std::uint32_t revision = 1;
};

// Writes a delivered examples folder: "examples.json" listing the examples in
// order (one category "plants"), and every example's files.
inline void write_catalogue(const fs::path& root, const std::vector<FixtureExample>& examples) {
    nlohmann::ordered_json manifest = {
        {"schemaVersion", 1},
        {"categories", {{{"id", "plants"}, {"name", "Plants"}, {"icon", "icons/plants.png"}}}},
        {"examples", nlohmann::ordered_json::array()},
    };
    for (const FixtureExample& example : examples) {
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const auto& [path, content] : example.files) {
            files.push_back(path);
            write_file(root / "src" / example.id / path, content);
        }
        manifest["examples"].push_back({{"id", example.id},
                                        {"name", "Example " + example.id},
                                        {"description", "About " + example.id},
                                        {"revision", example.revision},
                                        {"categoryIds", {"plants"}},
                                        {"sourceDir", "src/" + example.id},
                                        {"workspaceFile", example.workspace_file},
                                        {"files", files}});
    }
    write_file(root / "examples.json", manifest.dump(2));
}

// The delivered example of a fixture catalogue, loaded as the application loads it.
inline DeliveredExample delivered(const fs::path& root, std::string_view id) {
    auto catalogue = build_delivered_catalogue(root);
    if (!catalogue) throw std::runtime_error(examples_error_to_string(catalogue.error()));
    const DeliveredExample* example = find_delivered_example(*catalogue, id);
    if (example == nullptr) throw std::runtime_error("no example " + std::string(id));
    return *example;
}

}  // namespace arborix::examples::testing
