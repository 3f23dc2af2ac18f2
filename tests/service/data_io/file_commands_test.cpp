// The data file commands through the command table, on files in a private
// temporary folder and dialogs of the FakePlatform.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "command_test_support.hpp"
#include "obj_test_support.hpp"

namespace arborix::data_io {
namespace file_commands_test {

using command::FileDialogRequest;
using command::Json;
using command::WindowDocument;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so comparing with "" does not by itself show that the file exists.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The arguments are built as Json rather than pasted together, so quotes and backslashes in a path
// come out escaped.
std::string path_args(const std::string& path) { return Json{{"filePath", path}}.dump(); }

// googletest makes a new fixture object for each test, so dialog answers, recorded dialogs and
// files do not carry over from one test to the next.
class FileCommands : public ::testing::Test {
  protected:
    test::CommandHarness harness;
    test::TempDir dir;
};

// --- Reading input files.

TEST_F(FileCommands, LoadInputFileContentReadsRegularFilesOnly) {
    // The byte order mark is expected back in the answer: the command hands on the content
    // unchanged, and removing the mark is left to whoever uses the text.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string with_bom = dir.write("bom.csv", bom + "t,v\n1,2\n");
    EXPECT_EQ(harness.call("load_input_file_content", path_args(with_bom)), bom + "t,v\n1,2\n");
    // A missing file is not an error but answers null, unlike a folder, which fails.
    EXPECT_EQ(harness.call("load_input_file_content", path_args((dir.path() / "missing.csv").string())),
              Json());
    EXPECT_EQ(harness.fail("load_input_file_content", path_args(dir.path().string())),
              "Failed to read file: not a regular file");
    const std::string latin1 = dir.write("latin1.csv", "caf\xE9\n");
    EXPECT_EQ(harness.fail("load_input_file_content", path_args(latin1)),
              "Failed to read file: stream did not contain valid UTF-8 (first invalid byte on line 1)");
    // rfind(prefix, 0) looks at position 0 only, so the result 0 means "starts with". The rest of
    // the message is left open on purpose of the check: just the argument and command names are
    // pinned.
    EXPECT_EQ(harness.fail("load_input_file_content", R"({"filePath":7})")
                  .rfind("invalid args `filePath` for command `load_input_file_content`: ", 0),
              0u);
}

// A FIFO nobody writes to would block a plain read for good.
TEST_F(FileCommands, FifoIsRefusedAtOnce) {
    const std::string fifo = (dir.path() / "pipe.csv").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The dialog answers with the same FIFO, so both ways to the reading code are tried.
    harness.platform.open_answer = fifo;
    // The calls run on a thread of their own, so a blocked read shows as a timeout below instead
    // of hanging the test program.
    auto answers = std::async(std::launch::async, [&] {
        return std::pair(harness.invoke("load_input_file_content", path_args(fifo)),
                         harness.invoke("select_input_file", "{}"));
    });
    if (answers.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Unblock the stuck reader before failing, so the program can end.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A nonblocking open for writing fails when nobody has the FIFO open for reading, hence
        // the test of fd. Opening and closing the write end gives a stuck reader its end of file.
        // Without that, the destructor of the std::async future would wait for the thread for good
        // after FAIL returns.
        if (fd >= 0) ::close(fd);
        FAIL() << "reading a FIFO blocked";
    }
    const auto [load, select] = answers.get();
    ASSERT_FALSE(load);
    ASSERT_FALSE(select);
    EXPECT_EQ(load.error(), "Failed to read file: not a regular file");
    EXPECT_EQ(select.error(), "Failed to read file: not a regular file");
}

TEST_F(FileCommands, ValidateInputFilePathsReportsEachPath) {
    const std::string file = dir.write("a.csv", "1\n");
    const std::string missing = (dir.path() / "b.csv").string();
    // The folder answers true although reading it would fail: the check is for existence, not for
    // a regular file. Answers come in the order of the paths.
    const Json paths = {{"filePaths", {file, missing, dir.path().string()}}};
    EXPECT_EQ(harness.call("validate_input_file_paths", paths.dump()), Json::parse("[true,false,true]"));
    EXPECT_EQ(harness.call("validate_input_file_paths", R"({"filePaths":[]})"), Json::array());
    // One element of the wrong type fails the whole call instead of giving false in its place.
    EXPECT_EQ(harness.fail("validate_input_file_paths", R"({"filePaths":["a",1]})")
                  .rfind("invalid args `filePaths`", 0),
              0u);
}

// --- Writing output files.

TEST_F(FileCommands, WriteReplacesOrAppends) {
    // The old content is longer than the new one, so a write that did not cut the file would leave
    // a visible tail.
    const std::string file = dir.write("out.csv", "old content that is longer\n");
    const auto write = [&](const std::string& path, const std::string& content, bool append) {
        return harness.call("write_output_file",
                            Json{{"filePath", path}, {"content", content}, {"append", append}}.dump());
    };
    EXPECT_EQ(write(file, "new\n", false), Json());
    EXPECT_EQ(read_bytes(file), "new\n");
    EXPECT_EQ(write(file, "more", true), Json());
    EXPECT_EQ(read_bytes(file), "new\nmore");
    EXPECT_EQ(write(file, "", false), Json());
    EXPECT_EQ(read_bytes(file), "");

    // Missing parent folders are created at every level, both when appending and when replacing,
    // and appending to a missing file creates it.
    const auto nested = dir.path() / "a" / "b" / "c.csv";
    EXPECT_EQ(write(nested.string(), "x,y\n", true), Json());
    EXPECT_EQ(read_bytes(nested), "x,y\n");
    EXPECT_EQ(write((dir.path() / "d" / "e.csv").string(), "z", false), Json());
    EXPECT_EQ(read_bytes(dir.path() / "d" / "e.csv"), "z");
    // Nothing but the written files is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        names.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    // The list also shows that out.csv, emptied above, still exists.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a/b", "a/b/c.csv", "d", "d/e.csv", "out.csv"}));
}

TEST_F(FileCommands, BareFileNameGoesToTheWorkingFolder) {
    // The working folder belongs to the whole process. It is put back before the first ASSERT,
    // which would leave the test early and keep later tests in the temporary folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto answer =
        harness.invoke("write_output_file", R"({"filePath":"bare.csv","content":"1,2\n","append":false})");
    std::filesystem::current_path(previous);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_bytes(dir.path() / "bare.csv"), "1,2\n");
}

// The new content cannot even be staged next to the old file: the old file
// stays whole and nothing is left behind. Every way but the read-only folder
// binds root too (CI runs as root), so the check runs everywhere.
TEST_F(FileCommands, FailedReplaceLeavesTheOldFileWhole) {
    struct Case {
        const char* means;
        // Makes the next replace of `file` fail; answers false when it cannot
        // be set up here (the failure is then not checked).
        std::function<bool(const std::filesystem::path& file)> arrange;
        std::function<void(const std::filesystem::path& file)> restore;
        const char* error;
    };
    rlimit descriptors{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    const Case cases[] = {
        // Every descriptor below the limit is taken: the staging file cannot be opened.
        {"descriptor limit",
         [&](const std::filesystem::path&) {
             // dup returns the lowest free descriptor number, which becomes the new limit. If it
             // is 7, descriptors 0 to 6 are taken and the limit of 7 allows no number above 6, so
             // the next open fails.
             const int lowest_free = ::dup(0);
             if (lowest_free < 0) return false;
             ::close(lowest_free);
             rlimit none_left = descriptors;
             // Only the soft limit is lowered; the hard limit stays, so the restore step can raise
             // it again without special rights.
             none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
             return ::setrlimit(RLIMIT_NOFILE, &none_left) == 0;
         },
         [&](const std::filesystem::path&) { ::setrlimit(RLIMIT_NOFILE, &descriptors); },
         "Failed to write file: Too many open files"},
        {"read-only folder",
         [](const std::filesystem::path& file) {
             if (::geteuid() == 0) return false;  // root writes into read-only folders
             // Reading and entering the folder stay allowed, so the old file can still be reached;
             // what is refused is creating a new entry beside it.
             std::filesystem::permissions(
                 file.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
             return true;
         },
         [](const std::filesystem::path& file) {
             // Write permission has to come back, or the folder's content could not be removed
             // afterwards.
             std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all);
         },
         "Failed to write file: Permission denied"},
    };
    // One write through the same path first: the sanitizers check each
    // dynamic type once and need descriptors of their own to do it, which the
    // descriptor limit below leaves them none of.
    ASSERT_TRUE(harness.invoke(
        "write_output_file",
        Json{{"filePath", dir.write("warm.csv", "")}, {"content", "1"}, {"append", false}}.dump()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.means);
        // Each case gets a folder of its own, so the listing at the end holds nothing from the
        // other case.
        const std::filesystem::path folder = dir.path() / c.means;
        std::filesystem::create_directory(folder);
        const std::string name = "out.csv";
        const std::filesystem::path file = dir.write(std::string(c.means) + "/" + name, "old bytes\n");
        if (!c.arrange(file)) continue;
        const auto answer =
            harness.invoke("write_output_file",
                           Json{{"filePath", file.string()}, {"content", "new"}, {"append", false}}.dump());
        // Restoring comes before the ASSERT, which could leave the test with the limit still in
        // force, and before the checks below, which need a free descriptor to read the file and
        // list the folder.
        c.restore(file);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(read_bytes(file), "old bytes\n");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{name});
    }
}

// The staging file's name is short and fixed in length, so a name up to the
// system's limit of 255 bytes is replaced like any other, and nothing is left
// beside it.
TEST_F(FileCommands, LongestNamesAreReplacedWithNothingLeftBehind) {
    // A staging name made by adding to the file's own name would break here: 250 bytes plus a
    // suffix of 6 is already over 255, and at 255 not one more byte fits.
    for (const std::size_t length : {240u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::filesystem::path folder = dir.path() / ("long" + std::to_string(length));
        std::filesystem::create_directory(folder);
        const std::string name(length, 'n');
        const std::filesystem::path file = dir.write(folder.filename().string() + "/" + name, "old bytes\n");
        const auto answer =
            harness.invoke("write_output_file",
                           Json{{"filePath", file.string()}, {"content", "new"}, {"append", false}}.dump());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(read_bytes(file), "new");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{name});
    }
}

// A write that fails part-way (here: beyond the file-size limit, which binds
// root too) leaves the old content whole and no temporary file behind; a
// failed append keeps what it wrote.
TEST_F(FileCommands, WriteFailingPartWayKeepsTheOldContent) {
    const std::string file = dir.write("out.csv", "old bytes\n");
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // The file holds 10 bytes, so a limit of 16 lets an append write 6 of its 64 bytes before it
    // fails. A replacement starts from nothing and fails after at most 16.
    small.rlim_cur = 16;
    // By default SIGXFSZ ends the process. Ignored, it lets the write return the error "File too
    // large" instead. Handler and limit are both put back before the first ASSERT, as they hold
    // for the whole process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string content(64, 'x');
    // Replacing goes first: the append then works on the 10 old bytes, and the final comparison
    // covers both calls at once.
    const auto replaced = harness.invoke(
        "write_output_file", Json{{"filePath", file}, {"content", content}, {"append", false}}.dump());
    const auto appended = harness.invoke(
        "write_output_file", Json{{"filePath", file}, {"content", content}, {"append", true}}.dump());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "Failed to write file: File too large");
    ASSERT_FALSE(appended);
    // The two ways of writing word their failure differently: "write file" for replacing, "write
    // to file" for appending.
    EXPECT_EQ(appended.error(), "Failed to write to file: File too large");
    // 10 old bytes and 6 new ones make up the 16 allowed.
    EXPECT_EQ(read_bytes(file), "old bytes\n" + std::string(6, 'x'));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// Each step has its own message prefix: making the parent folder, opening for append, replacing,
// and reading the arguments. For the first two only the prefix is compared, as the text after it
// comes from the failed step.
TEST_F(FileCommands, WriteFailuresNameTheirStep) {
    const std::string file = dir.write("plain.csv", "x");
    // A folder cannot be made below a file.
    EXPECT_EQ(harness
                  .fail("write_output_file",
                        Json{{"filePath", file + "/sub/out.csv"}, {"content", "1"}, {"append", true}}.dump())
                  .rfind("Failed to create parent directory: ", 0),
              0u);
    EXPECT_EQ(harness
                  .fail("write_output_file",
                        Json{{"filePath", dir.path().string()}, {"content", "1"}, {"append", true}}.dump())
                  .rfind("Failed to open file for appending: ", 0),
              0u);
    EXPECT_EQ(
        harness.fail("write_output_file",
                     Json{{"filePath", dir.path().string()}, {"content", "1"}, {"append", false}}.dump()),
        "Failed to write file: not a regular file");
    EXPECT_EQ(harness.fail("write_output_file", R"({"filePath":"x.csv","content":"1","append":"yes"})")
                  .rfind("invalid args `append` for command `write_output_file`: ", 0),
              0u);
}

// --- Dialogs.

const command::FileFilter data_files{"Data Files", {"csv", "tsv", "txt", "dat"}};

TEST_F(FileCommands, InputDialogShowsTitleFilterAndReadsTheChoice) {
    const std::string file = dir.write("data.csv", "t,v\n");
    harness.platform.open_answer = file;
    const auto answer = harness.invoke("select_input_file", R"({"startingDirectory":"/data/in"})");
    ASSERT_TRUE(answer) << answer.error();
    // Keys in record order.
    EXPECT_EQ(*answer,
              R"({"file_name":"data.csv","file_path":)" + Json(file).dump() + R"(,"content":"t,v\n"})");
    ASSERT_EQ(harness.platform.dialogs().size(), 1u);
    // The input dialog proposes no name and does not ask about overwriting; compare the output
    // dialog in the next test.
    EXPECT_EQ(harness.platform.dialogs()[0],
              (FileDialogRequest{"Select Input Data File", data_files, "/data/in", std::nullopt, false}));
}

TEST_F(FileCommands, OutputDialogProposesTheNameAndConfirmsOverwriting) {
    // This path need not exist: the command answers with the chosen path and leaves creating the
    // file to a later write.
    harness.platform.save_answer = "/data/out/result.csv";
    EXPECT_EQ(
        harness.call("select_output_file", R"({"startingDirectory":"","defaultFilename":"result.csv"})"),
        "/data/out/result.csv");
    EXPECT_EQ(harness.platform.dialogs().at(0),
              (FileDialogRequest{"Select Output Data File", data_files, "", "result.csv", true}));
    // A null name counts as no name, so the dialog gets no proposal rather than an empty one.
    EXPECT_EQ(harness.call("select_output_file", R"({"defaultFilename":null})"), "/data/out/result.csv");
    EXPECT_EQ(harness.platform.dialogs().at(1).proposed_name, std::nullopt);
}

// No answer is set on the platform, which stands for a cancelled dialog. The count at the end
// shows that both dialogs were opened, so null does not come from skipping them.
TEST_F(FileCommands, CancelledDialogsAnswerNull) {
    EXPECT_EQ(harness.call("select_input_file", "{}"), Json());
    EXPECT_EQ(harness.call("select_output_file", "{}"), Json());
    EXPECT_EQ(harness.platform.dialogs().size(), 2u);
}

TEST_F(FileCommands, NameThatIsNotUtf8IsUnknown) {
    const std::string file = dir.write("caf\xE9.csv", "1\n");
    harness.platform.open_answer = file;
    const Json answer = harness.call("select_input_file", "{}");
    EXPECT_EQ(answer["file_name"], "Unknown");
    // EF BF BD is the replacement character U+FFFD, put in for the byte E9 that is not valid
    // UTF-8. The content is still read, so the file is opened by its real path and not by this
    // text, which names no existing file.
    EXPECT_EQ(answer["file_path"], (dir.path() / "caf\xEF\xBF\xBD.csv").string());
    EXPECT_EQ(answer["content"], "1\n");
    harness.platform.save_answer = file;
    EXPECT_EQ(harness.call("select_output_file", "{}"), (dir.path() / "caf\xEF\xBF\xBD.csv").string());
}

TEST_F(FileCommands, ChosenFolderFailsToRead) {
    harness.platform.open_answer = dir.path().string();
    EXPECT_EQ(harness.fail("select_input_file", "{}"), "Failed to read file: not a regular file");
}

// One way to find the starting folder. A document of nullopt means that the window has none, which
// differs from a document whose own path is nullopt because it was never saved. An expected
// nullopt means that the dialog is given no folder.
struct StartCase {
    std::string_view name;
    std::string arguments;
    std::optional<WindowDocument> document;
    bool store_fails = false;
    std::optional<std::string> documents_folder;
    std::optional<std::string> expected;
};

class DialogStartingFolder : public ::testing::TestWithParam<StartCase> {};

// A given folder wins, even an empty one. Next comes the folder of the window's document; if that
// document has no path or no folder part, the dialog gets none, and the documents folder is not
// tried. The documents folder serves when there is no document or the store fails.
TEST_P(DialogStartingFolder, FollowsTheWindowsDocument) {
    const StartCase& c = GetParam();
    for (const std::string_view command : {"select_input_file", "select_output_file"}) {
        // A new harness for each command keeps the count of recorded dialogs at one.
        test::CommandHarness harness;
        if (c.document) harness.platform.documents["main"] = *c.document;
        // Another window's document is present in every case, so looking up the wrong window would
        // show as /elsewhere.
        harness.platform.documents["document-other"] = WindowDocument{"/elsewhere/other.arbx"};
        if (c.store_fails)
            harness.platform.document_store_failure = "poisoned lock: another task failed inside";
        harness.platform.documents_folder_path = c.documents_folder;
        EXPECT_EQ(harness.call(command, c.arguments), Json()) << command;
        ASSERT_EQ(harness.platform.dialogs().size(), 1u);
        EXPECT_EQ(harness.platform.dialogs()[0].starting_folder, c.expected) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogStartingFolder,
    ::testing::Values(
        StartCase{"GivenFolder", R"({"startingDirectory":"/given"})", WindowDocument{"/w/a.arbx"}, false,
                  "/docs", "/given"},
        StartCase{"GivenEmptyText", R"({"startingDirectory":""})", std::nullopt, false, "/docs", ""},
        StartCase{"FolderOfTheWorkspaceFile", R"({"startingDirectory":null})",
                  WindowDocument{"/w/sub/a.arbx"}, false, "/docs", "/w/sub"},
        StartCase{"DocumentNeverSaved", "{}", WindowDocument{std::nullopt}, false, "/docs", std::nullopt},
        StartCase{"FileWithoutFolderPart", "{}", WindowDocument{"a.arbx"}, false, "/docs", std::nullopt},
        StartCase{"NoDocument", "{}", std::nullopt, false, "/docs", "/docs"},
        StartCase{"DocumentStoreFails", "{}", WindowDocument{"/w/a.arbx"}, true, "/docs", "/docs"},
        StartCase{"NoDocumentsFolder", "{}", std::nullopt, false, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialogs wait for the user, and the reads of data files for another run
// writing to their folder: they run on the pool for blocking work.
TEST(FileCommandRows, DialogsAndReadsRunOnThePoolForBlockingWork) {
    test::CommandHarness harness;
    for (const std::string_view name : {"select_input_file", "select_output_file", "load_input_file_content"})
        EXPECT_EQ(harness.table.find(name)->runs, command::Runs::Blocking) << name;
    // Commands that open no dialog and read no data file run as plain tasks. This includes
    // write_output_file, although it touches the disk.
    for (const std::string_view name :
         {"validate_input_file_paths", "write_output_file", "dataio_stop_file_reads"})
        EXPECT_EQ(harness.table.find(name)->runs, command::Runs::Task) << name;
}

}  // namespace file_commands_test
}  // namespace arborix::data_io
