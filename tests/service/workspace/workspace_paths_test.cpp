// Data file paths of a workspace made absolute against the workspace file.
#include "service/workspace/workspace_paths.hpp"

#include <gtest/gtest.h>

namespace arborix::workspace {
namespace {

using Json = record::Json;

TEST(WorkspacePaths, RelativeDataPathsAreJoinedToTheWorkspaceFolder) {
    Json document = Json::parse(R"({"datainouts": {
        "inputs": [{"filePath": "data/a.csv"}, {"filePath": "/abs/b.csv"}, {"filePath": null}, {"filePath": ""},
                   {"filePath": "../shared/x.csv"}, 7],
        "outputs": [{"filePath": "out.csv"}]}, "other": {"filePath": "keep.csv"}})");
    const Json absolute = make_workspace_paths_absolute(document, "/home/u/leaf/leaf.arbx");
    EXPECT_EQ(absolute["datainouts"]["inputs"], Json::parse(R"([{"filePath": "/home/u/leaf/data/a.csv"},
        {"filePath": "/abs/b.csv"}, {"filePath": null}, {"filePath": "/home/u/leaf/"},
        {"filePath": "/home/u/leaf/../shared/x.csv"}, 7])"));
    EXPECT_EQ(absolute["datainouts"]["outputs"][0]["filePath"], "/home/u/leaf/out.csv");
    EXPECT_EQ(absolute["other"]["filePath"], "keep.csv");
    // A workspace path without a folder, or a document of another shape, stays.
    EXPECT_EQ(make_workspace_paths_absolute(document, "leaf.arbx"), document);
    EXPECT_EQ(make_workspace_paths_absolute(Json::array(), "/w/leaf.arbx"), Json::array());
    EXPECT_EQ(make_workspace_paths_absolute(Json::parse(R"({"datainouts": {"inputs": {}}})"), "/w/l.arbx"),
              Json::parse(R"({"datainouts": {"inputs": {}}})"));
}

}  // namespace
}  // namespace arborix::workspace
