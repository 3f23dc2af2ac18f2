/*
 * Checks that a workspace file is read from disk byte for byte, byte order mark included, and that
 * each kind of failure gives its own message. The fixture makes a temporary folder per test, and
 * write() puts a file there and returns the path to hand to the reader.
 */
#include "desktop/botaniq/botaniq_file.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/botaniq/botaniq_parser.hpp"

namespace arborix::botaniq {
namespace botaniq_file_test {

namespace fs = std::filesystem;

class BotaniqFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("arborix-botaniq-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run may have left, since TearDown did not run then.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string write(const std::string& name, const std::string& content) {
        const auto path = folder_ / name;
        // The stream is a temporary, so the file is flushed and closed before the path is
        // returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    fs::path folder_;
};

TEST_F(BotaniqFileTest, ReadsTheWholeTextWithItsByteOrderMark) {
    const std::string text = "\xEF\xBB\xBF<W><Model Name=\"m\"/></W>";
    const auto read = read_botaniq_file(write("w.bqw", text));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, text);
    const auto parsed = parse_botaniq_workspace(*read);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->model->name, "m");
}

TEST_F(BotaniqFileTest, MissingAndUnreadableFiles) {
    const std::string missing = (folder_ / "missing.bqw").string();
    EXPECT_EQ(read_botaniq_file(missing).error(), "Botaniq file not found: " + missing);
    // A path that runs through a regular file fails with a different system error than a missing
    // name, yet must give the same message.
    const std::string under_file = write("plain.txt", "x") + "/w.bqw";
    EXPECT_EQ(read_botaniq_file(under_file).error(), "Botaniq file not found: " + under_file);
    EXPECT_EQ(read_botaniq_file("").error(), "Botaniq file not found: ");
    EXPECT_EQ(read_botaniq_file(folder_.string()).error(), "Failed to read Botaniq file: not a regular file");
    // 0xE9 opens a three-byte sequence in UTF-8, but a plain quote follows.
    EXPECT_EQ(read_botaniq_file(write("latin1.bqw", "<W Name=\"\xE9\"/>")).error(),
              "Failed to read Botaniq file: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace arborix::botaniq
