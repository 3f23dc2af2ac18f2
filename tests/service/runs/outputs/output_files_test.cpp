// Files of runs on disk: appending lines, replacing a file whole, and reading
// the data files a workspace names (regular files only).
#include "service/runs/outputs/output_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace output_files_test {

using Lines = std::vector<std::string>;

TEST(AppendLines, NoLinesTouchNothingEvenInAMissingFolder) {
    TempDir dir;
    const std::string path = dir.file("missing/out.csv");
    // With nothing to append the call succeeds before any file is opened; the same path with a
    // line to write fails in a later test.
    EXPECT_TRUE(append_lines_to_output_file(path, Lines{}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(AppendLines, LinesFollowTheExistingContentEachWithOneLineFeed) {
    TempDir dir;
    const std::string path = dir.write("out.csv", "x\n");
    ASSERT_TRUE(append_lines_to_output_file(path, Lines{"a", "b"}));
    // The old content stays in front, and the last line ends with a line feed too, so the next
    // append starts on a line of its own.
    EXPECT_EQ(read_file(path), "x\na\nb\n");
    // A missing file is created.
    const std::string fresh = dir.file("fresh.csv");
    ASSERT_TRUE(append_lines_to_output_file(fresh, Lines{"1,2"}));
    EXPECT_EQ(read_file(fresh), "1,2\n");
}

TEST(AppendLines, FailuresNameThePathAndTheSystemError) {
    TempDir dir;
    const std::string path = dir.file("missing/out.csv");
    auto appended = append_lines_to_output_file(path, Lines{"a"});
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), "Failed to open output file '" + path + "': No such file or directory");
    // A FIFO nobody reads fails at once instead of waiting for a reader.
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open for writing would wait here for a reader and hang the test.
    auto to_fifo = append_lines_to_output_file(fifo, Lines{"a"});
    ASSERT_FALSE(to_fifo);
    EXPECT_TRUE(to_fifo.error().starts_with("Failed to open output file '" + fifo + "': "))
        << to_fifo.error();
}

TEST(ReplaceFile, TheNewContentReplacesTheOldWholeAndNoTemporaryFileStays) {
    TempDir dir;
    const std::string path = dir.write("out.csv", "old content that is longer\n");
    ::chmod(path.c_str(), 0640);
    // The new content is shorter than the old one, so a write over the old bytes without
    // truncation would leave a tail behind.
    ASSERT_TRUE(replace_file_content(path, "new\n"));
    EXPECT_EQ(read_file(path), "new\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits. The mode 0640 of the old file
    // must carry over to the new content.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    // The one entry is the file itself; a temporary file left behind would make it two.
    EXPECT_EQ(entries, 1u);
    // A folder under the name is refused and left alone.
    std::filesystem::create_directory(dir.path() / "folder");
    // The refusal has to come before anything is moved into place, and the folder must still be
    // there afterwards.
    auto refused = replace_file_content(dir.file("folder"), "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not a regular file");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder"));
}

TEST(ReadDataFile, OnlyRegularFilesHoldingUtf8AreRead) {
    TempDir dir;
    EXPECT_EQ(read_regular_text_file(dir.write("a.csv", "t,x\n1,2\n")), "t,x\n1,2\n");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    // The kind of file must be checked before reading: a FIFO could block and /dev/zero has no
    // end. In the Latin-1 case, the byte E9 opens a sequence of several bytes in UTF-8, but a line
    // feed follows, so the text is invalid.
    const std::vector<Case> cases = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.path().string(), "not a regular file"},
        {dir.write("latin1.csv", "t\xe9\n"), "stream did not contain valid UTF-8"},
        {dir.file("missing.csv"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        auto read = read_regular_text_file(c.path);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error(), c.error) << c.path;
    }
}

TEST(ParentFolders, EveryMissingAncestorIsCreatedAndAFileInTheWayIsReported) {
    TempDir dir;
    EXPECT_TRUE(create_parent_folders(dir.file("a/b/c/out.csv")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a/b/c"));
    // A bare file name has no parent folder, so there is nothing to create and the call succeeds.
    EXPECT_TRUE(create_parent_folders("bare.csv"));
    dir.write("file", "x");
    auto blocked = create_parent_folders(dir.file("file/sub/out.csv"));
    ASSERT_FALSE(blocked);
    // The error names the folder that was asked for, "file/sub", and not the regular file "file"
    // that stands in the way.
    EXPECT_EQ(blocked.error().folder, dir.file("file/sub"));
}

}  // namespace
}  // namespace arborix::runs::test
