// Data file paths of a workspace made absolute against the workspace file.
#include "service/workspace/workspace_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "service/record/record.hpp"

namespace arborix::workspace {
namespace workspace_paths_test {

using Json = record::Json;

// Only strings under datainouts change. The lists mix relative, absolute, null, empty and climbing
// paths with a bare number, so one call shows which entries are joined and which pass through.
TEST(WorkspacePaths, RelativeDataPathsAreJoinedToTheWorkspaceFolder) {
    Json document = Json::parse(R"({"datainouts": {
        "inputs": [{"filePath": "data/a.csv"}, {"filePath": "/abs/b.csv"}, {"filePath": null}, {"filePath": ""},
                   {"filePath": "../shared/x.csv"}, 7],
        "outputs": [{"filePath": "out.csv"}]}, "other": {"filePath": "keep.csv"}})");
    const Json absolute = make_workspace_paths_absolute(document, "/home/u/leaf/leaf.arbx");
    // The join is textual. The folder "/home/u/leaf/" put before "../shared/x.csv" keeps the "..",
    // and put before an empty path it leaves the folder with its trailing slash.
    EXPECT_EQ(absolute["datainouts"]["inputs"], Json::parse(R"([{"filePath": "/home/u/leaf/data/a.csv"},
        {"filePath": "/abs/b.csv"}, {"filePath": null}, {"filePath": "/home/u/leaf/"},
        {"filePath": "/home/u/leaf/../shared/x.csv"}, 7])"));
    EXPECT_EQ(absolute["datainouts"]["outputs"][0]["filePath"], "/home/u/leaf/out.csv");
    // A filePath under another top-level key is not a data path and keeps its relative form.
    EXPECT_EQ(absolute["other"]["filePath"], "keep.csv");
    // A workspace path without a folder, or a document of another shape, stays.
    EXPECT_EQ(make_workspace_paths_absolute(document, "leaf.arbx"), document);
    EXPECT_EQ(make_workspace_paths_absolute(Json::array(), "/w/leaf.arbx"), Json::array());
    // An object where the list of inputs is expected comes back untouched instead of failing.
    EXPECT_EQ(make_workspace_paths_absolute(Json::parse(R"({"datainouts": {"inputs": {}}})"), "/w/l.arbx"),
              Json::parse(R"({"datainouts": {"inputs": {}}})"));
}

// Both separators split a path, and empty or "." components after the start drop out, so "/a//b/"
// and "/a/./b" both compare as a root, "a" and "b".
TEST(WorkspacePaths, EqualityComparesComponents) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"/a//b/", "/a/b", true},
        {"/a/./b", "/a/b", true},
        {"a\\b", "a/b", true},
        {"\\a\\b", "/a/b", true},
        {"/a/b/.", "/a/b", true},
        {"/a/../b", "/b", false},   // ".." is a name, not resolved
        {"/w/Data", "/w/data", false},  // names byte for byte
        {"/a/b", "a/b", false},     // a root on one side only
        {"./a", "a", false},        // a leading "." counts
        {"a/./b", "a/b", true},
        {"", "", true},
        {"/", "//", true},
        {"/a/b", "/a/b/c", false},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(paths_equal(a, b), equal) << a << " vs " << b;
        // The swapped call holds the comparison to being symmetric, which the table alone would
        // not show.
        EXPECT_EQ(paths_equal(b, a), equal) << b << " vs " << a;
    }
}

// The workspace's folder is removed only when its components lead the path:
// "/Projects//Leaf/./data/light.csv" loses Projects and Leaf and leaves "data/light.csv". A path
// that does not qualify is returned exactly as given.
TEST(WorkspacePaths, RelativePathFromTheWorkspaceFolder) {
    const std::string workspace = "/Projects/Leaf/leaf.arbx";
    // LeafX shows that a shared text prefix is not enough. The row "a..b.csv" shows that two dots
    // inside a name also keep the path absolute, as a real ".." component does.
    const std::pair<std::string, std::string> cases[] = {
        {"/Projects/Leaf/light.csv", "light.csv"},  // beside the workspace: a bare name
        {"/Projects/Leaf/data/light.csv", "data/light.csv"},
        {"/Projects/Leaf/data\\light.csv", "data/light.csv"},
        {"/Projects//Leaf/./data/light.csv", "data/light.csv"},
        {"/Projects/Leaf/./x.csv", "x.csv"},
        {"/Projects/Leaf", ""},
        {"/Projects/Leaf/", ""},
        {"/Projects/Leaf/data/../light.csv", "/Projects/Leaf/data/../light.csv"},
        {"/Projects/Leaf/a..b.csv", "/Projects/Leaf/a..b.csv"},
        {"/Projects/Shared/light.csv", "/Projects/Shared/light.csv"},  // another folder
        {"/Projects/LeafX/light.csv", "/Projects/LeafX/light.csv"},
        {"/projects/leaf/x.csv", "/projects/leaf/x.csv"},  // other letter case
        {"data/light.csv", "data/light.csv"},              // already relative
        {"/Projects", "/Projects"},
    };
    for (const auto& [path, relative] : cases) EXPECT_EQ(relative_path_from(path, workspace), relative) << path;
    // Workspace paths without a folder leave every path as it is; the root is a folder.
    EXPECT_EQ(relative_path_from("/w/x.csv", "leaf.arbx"), "/w/x.csv");
    // A workspace of "/" or one ending in ".." changes nothing, while "/leaf.arbx" lies in the
    // root, so "/data/x.csv" loses just its leading slash.
    EXPECT_EQ(relative_path_from("/w/x.csv", "/"), "/w/x.csv");
    EXPECT_EQ(relative_path_from("/w/x.csv", "/w/.."), "/w/x.csv");
    EXPECT_EQ(relative_path_from("/data/x.csv", "/leaf.arbx"), "data/x.csv");
    // Neither side needs a root: the relative folder "proj" is matched and removed in the same
    // way.
    EXPECT_EQ(relative_path_from("proj/data/x.csv", "proj/leaf.arbx"), "data/x.csv");
}

// Reading and then saving must give back the stored document. The empty path makes the trip too,
// as "/home/u/leaf/" and back to "". The modelling path lies inside the folder but outside
// datainouts, so it must stay absolute.
TEST(WorkspacePaths, AWorkspaceSavedAndReadBackKeepsItsDataPaths) {
    const std::string workspace = "/home/u/leaf/leaf.arbx";
    const Json stored = Json::parse(R"({"datainouts": {
        "inputs": [{"filePath": "light.csv"}, {"filePath": "data/temp.csv"}, {"filePath": ""},
                   {"filePath": "/elsewhere/rain.csv"}, {"filePath": null}, {"id": 3}]},
        "modelling": {"filePath": "/home/u/leaf/model.txt"}})");
    const Json absolute = make_workspace_paths_absolute(stored, workspace);
    EXPECT_EQ(absolute["datainouts"]["inputs"], Json::parse(R"([{"filePath": "/home/u/leaf/light.csv"},
        {"filePath": "/home/u/leaf/data/temp.csv"}, {"filePath": "/home/u/leaf/"},
        {"filePath": "/elsewhere/rain.csv"}, {"filePath": null}, {"id": 3}])"));
    // A section without outputs still has its inputs rewritten; nothing outside them moves.
    EXPECT_EQ(make_workspace_paths_relative(absolute, workspace), stored);

    // A path that climbs out of the folder is read back joined and saved absolute.
    const Json climbing = Json::parse(R"({"datainouts": {"outputs": [{"filePath": "../shared/x.csv"}]}})");
    // This case does not return to its stored form. The joined path starts with the workspace
    // folder, but its ".." stops it from being shortened, so saving keeps what reading produced.
    const Json read_back = make_workspace_paths_absolute(climbing, workspace);
    EXPECT_EQ(read_back["datainouts"]["outputs"][0]["filePath"], "/home/u/leaf/../shared/x.csv");
    EXPECT_EQ(make_workspace_paths_relative(read_back, workspace), read_back);
    EXPECT_EQ(make_workspace_paths_relative(Json("text"), workspace), Json("text"));
}

TEST(WorkspacePaths, CanonicalFormsFollowLinksAndKeepMissingFiles) {
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder; the removal below clears what an earlier run with the same id may have left.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("arborix-canonical-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "real");
    std::fclose(std::fopen((folder / "real" / "leaf.arbx").c_str(), "w"));
    std::filesystem::create_directory_symlink(folder / "real", folder / "link");
    // The expected text is itself canonical because the temporary directory may be reached through
    // a link of its own.
    const std::string canonical = std::filesystem::canonical(folder / "real" / "leaf.arbx").string();

    EXPECT_EQ(canonicalize_or_keep((folder / "link" / "leaf.arbx").string()), canonical);
    EXPECT_EQ(canonicalize_or_keep((folder / "real" / ".." / "link" / "." / "leaf.arbx").string()), canonical);
    const std::string missing = (folder / "link" / "Missing.arbx").string();
    // A missing file keeps its whole text, including the "link" component that could have been
    // resolved.
    EXPECT_EQ(canonicalize_or_keep(missing), missing);
    EXPECT_EQ(canonicalize_or_keep(""), "");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace arborix::workspace
