// A model text over the size limit of every model text, in the desktop: the
// opening of a workspace that holds one and the editor's commands refuse it
// with one line, before anything reads it as model text, and leave the
// window's document and model as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_fixture.hpp"
#include "service/record/json_parse.hpp"

namespace arborix::app::testing {
namespace model_text_size_test {

using Answer = shell::FakeShell::PageAnswer;
using Json = nlohmann::json;

// Comment lines that pass the limit of 16 MiB by one line.
std::string oversized_model_text() {
    std::string code = "indepvar(t)\nparam(k, 0.5)\n";
    const std::string comment = "// " + std::string(96, 'c') + "\n";
    while (code.size() <= (std::size_t{16} << 20)) code += comment;
    return code;
}

TEST_F(AppTest, AWorkspaceWithAModelTextOverTheLimitIsNotOpened) {
    start();
    const auto folder = config_.path() / "workspaces";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "large.arbx").string();
    std::ofstream(path, std::ios::binary)
        << Json{{"modelling", {{"modelCode", oversized_model_text()}}}}.dump();

    const Answer opened =
        call("main", "load_workspace_file", Json{{"filePath", path}, {"showDialog", false}}.dump());
    EXPECT_EQ(opened, (Answer{false,
                              "Invalid modelling.modelCode: the text is larger than 16 MiB, the limit for "
                              "model code"}));
    // The window keeps its untitled document, and the file is no recent file.
    const auto document = app_->documents().get_document("main");
    ASSERT_TRUE(document.has_value());
    EXPECT_FALSE(*document && (*document)->file_path);
    EXPECT_EQ(call("main", "get_recent_files"), (Answer{true, "[]"}));
    EXPECT_EQ(shell_.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(AppTest, TheEditorsCommandsRefuseAModelTextOverTheLimit) {
    start();
    const std::string taken = "indepvar(t)\nparam(k, 2)";
    ASSERT_EQ(call("main", "set_model_code", Json{{"code", taken}}.dump()), (Answer{true, "[]"}));
    const std::string code = Json{{"code", oversized_model_text()}}.dump();
    for (const char* command : {"set_model_code", "reset_model_code"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call("main", command, code),
                  (Answer{false, "the model code is larger than 16 MiB, the limit for model code"}));
        // The window's text and model stay those of the last text taken.
        EXPECT_EQ(call("main", "get_model_code"), (Answer{true, Json(taken).dump()}));
        EXPECT_EQ(call("main", "get_component_value", Json{{"componentName", "k"}}.dump()),
                  (Answer{true, "2.0"}));
    }
}

}  // namespace model_text_size_test
}  // namespace arborix::app::testing
