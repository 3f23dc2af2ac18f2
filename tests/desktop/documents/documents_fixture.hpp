// The desktop as the document commands see it, in memory: a FakeShell with a
// "main" window holding an untitled document, the DocumentManager, the
// ShellPlatform over both, and a command table with the document commands.
// Files live in a fresh folder per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "desktop/documents/document_commands.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/shell_platform.hpp"
#include "desktop/shell/fake/fake_shell.hpp"
#include "service/command/command.hpp"
#include "service/record/json_parse.hpp"

namespace arborix::documents::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The test data folder of this program (the golden files).
inline std::filesystem::path test_data(std::string_view name) {
    return std::filesystem::path(ARBORIX_TEST_DATA_DIR) / name;
}

class DocumentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        folder_ = std::filesystem::temp_directory_path() /
                  ("arborix-documents-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        states_.add<DocumentManager>(std::string(kDocumentManagerKey), manager_);
        ASSERT_TRUE(register_commands(table_));
        shell::WindowOptions main;
        main.label = "main";
        main.title = "Arborix - Untitled";
        ASSERT_TRUE(shell_.create_window(main));
        ASSERT_TRUE(manager_->create_document("main"));
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A path in the test's folder.
    std::string path(std::string_view name) const { return (folder_ / name).string(); }

    // Runs a command as the page of window `label` would.
    command::CommandResult invoke(std::string_view label, std::string_view name, const Json& arguments = Json::object()) {
        command::CommandContext context{std::string(label), states_, platform_};
        return table_.invoke(name, context, arguments);
    }
    // The JSON value of a command's answer (the test fails on an error).
    Json answer(std::string_view label, std::string_view name, const Json& arguments = Json::object()) {
        const auto result = invoke(label, name, arguments);
        if (!result) {
            ADD_FAILURE() << name << ": " << result.error();
            return Json();
        }
        return record::parse_json(*result).value();
    }

    Document document_of(std::string_view label) const {
        const auto document = manager_->get_document(label).value();
        if (!document) {
            ADD_FAILURE() << "no document in " << label;
            return Document();
        }
        return *document;
    }

    std::filesystem::path folder_;
    shell::FakeShell shell_;
    std::shared_ptr<DocumentManager> manager_ = std::make_shared<DocumentManager>();
    ShellPlatform platform_{shell_, manager_};
    command::StateRegistry states_;
    command::CommandTable table_;
};

}  // namespace arborix::documents::testing
