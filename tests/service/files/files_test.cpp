// The shared file operations: appending, whole and staged replacement, the
// Documents folder.
#include "service/files/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"

namespace arborix::files {
namespace {

namespace fs = std::filesystem;

using arborix::testing::ScopedEnv;

class Files : public ::testing::Test {
  protected:
    Files() {
        std::string pattern = (fs::temp_directory_path() / "arborix-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~Files() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path dir;
};

TEST_F(Files, AppendFileCreatesAndAppends) {
    const fs::path path = dir / "log.txt";
    {
        auto file = AppendFile::open(path.string());
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write("a"));
        ASSERT_TRUE(file->close());
    }
    auto again = AppendFile::open(path.string());
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->write("bc"));
    ASSERT_TRUE(again->close());
    EXPECT_EQ(read(path), "abc");
    EXPECT_EQ(AppendFile::open((dir / "missing" / "x.txt").string()).error(), "No such file or directory");
}

// An append to a FIFO that nobody reads fails at once instead of waiting.
TEST_F(Files, AppendToAFifoWithoutReaderFailsAtOnce) {
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(AppendFile::open(fifo.string()));
}

// What the program reads whole: only regular files, up to the size limit,
// each refusal before a byte is read (a FIFO nobody writes would wait for
// ever, /dev/zero would fill the memory); for data files, text that is not
// UTF-8 names the line of its first bad byte.
TEST_F(Files, OnlyRegularFilesWithinTheLimitAreRead) {
    const fs::path fifo = dir / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Larger than the limit without taking the disk: a sparse file.
    const fs::path huge = dir / "huge.csv";
    {
        std::ofstream(huge, std::ios::binary) << "t,y\n";
    }
    fs::resize_file(huge, kMaxReadBytes + 1);
    const fs::path at_limit = dir / "limit.csv";
    write(at_limit, "");
    fs::resize_file(at_limit, kMaxReadBytes);
    const struct {
        std::string path;
        std::string error;
    } refused[] = {
        {fifo.string(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.string(), "not a regular file"},
        {huge.string(), "file larger than 512 MiB (the limit for files read)"},
        {(dir / "missing.csv").string(), "No such file or directory"},
        {std::string("a\0b", 3), "Invalid argument"},
    };
    for (const auto& [path, error] : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read_regular_file(path).error(), error);
        EXPECT_EQ(read_regular_text_file(path).error(), error);
        EXPECT_EQ(open_regular_file(path).error(), error);
    }
    // A file of exactly the limit is opened (its reading is the same loop).
    EXPECT_TRUE(open_regular_file(at_limit.string()));
    // A reader with a smaller limit of its own.
    write(dir / "small.txt", "12345");
    EXPECT_EQ(open_regular_file((dir / "small.txt").string(), 4).error(), std::string(kTooLarge));
    EXPECT_TRUE(open_regular_file((dir / "small.txt").string(), 5));

    write(dir / "text.csv", "\xEF\xBB\xBFt,y\n0,1\n");
    EXPECT_EQ(read_regular_text_file((dir / "text.csv").string()).value(), "\xEF\xBB\xBFt,y\n0,1\n");
    const struct {
        std::string bytes;
        int line;
    } not_utf8[] = {{"t\xe9\n", 1}, {"t,y\n0,1\n1,\xff\n", 3}, {"a\r\nb\rc\xc3", 3}, {"a\n\xed\xa0\x80\n", 2}};
    for (const auto& [bytes, line] : not_utf8) {
        write(dir / "latin1.csv", bytes);
        EXPECT_EQ(read_regular_text_file((dir / "latin1.csv").string()).error(),
                  "stream did not contain valid UTF-8");
        const auto read = read_regular_file((dir / "latin1.csv").string());
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, bytes);
        EXPECT_EQ(utf8_failure(*read),
                  "stream did not contain valid UTF-8 (first invalid byte on line " + std::to_string(line) + ")");
    }
    EXPECT_EQ(utf8_failure("t,y\n0,1\n"), std::nullopt);
}

TEST_F(Files, DocumentsFolderFollowsUserDirsThenHome) {
    const fs::path home = dir / "home";
    fs::create_directories(home / "Dokumente");
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
    // No user-dirs file: the home folder.
    EXPECT_EQ(user_documents_folder(), home.string());
    // "$HOME/..." as xdg-user-dirs writes it.
    write(
        home / ".config" / "user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(user_documents_folder(), (home / "Dokumente").string());
    // An absolute path, read from XDG_CONFIG_HOME.
    fs::create_directories(dir / "shared-docs");
    write(dir / "config" / "user-dirs.dirs",
          "XDG_DOCUMENTS_DIR=\"" + (dir / "shared-docs").string() + "\"\n");
    {
        ScopedEnv other_config("XDG_CONFIG_HOME", (dir / "config").string());
        EXPECT_EQ(user_documents_folder(), (dir / "shared-docs").string());
    }
    // A named folder that does not exist: the home folder.
    write(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n");
    EXPECT_EQ(user_documents_folder(), home.string());
    // Neither exists: none.
    ScopedEnv gone_home("HOME", (dir / "nobody").string());
    EXPECT_EQ(user_documents_folder(), std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(user_documents_folder(), std::nullopt);
}

// Both forms: the plain one of run outputs and the durable one of the user's files.
TEST_F(Files, ReplaceKeepsPermissionsAndLinks) {
    for (auto replace : {&replace_file_content, &replace_file_content_durably}) {
        const fs::path target = dir / "data.csv";
        write(target, "old");
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(target, dir / "link.csv");
        ASSERT_TRUE(replace((dir / "link.csv").string(), "new"));
        EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
        EXPECT_EQ(read(target), "new");
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // A new file, then a refused target; neither leaves a temporary file behind.
        ASSERT_TRUE(replace((dir / "new.json").string(), "{}"));
        EXPECT_EQ(read(dir / "new.json"), "{}");
        fs::create_directory(dir / "folder");
        EXPECT_EQ(replace((dir / "folder").string(), "x").error(), kNotRegularFile);
        EXPECT_EQ(replace((dir / "missing" / "x.json").string(), "x").error(), "No such file or directory");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"data.csv", "folder", "link.csv", "new.json"}));
        fs::remove_all(dir);
        fs::create_directory(dir);
    }
}

// The names in the folder, sorted: no temporary file may stay behind.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The target keeps its earlier content while the new one is written, gets
// the new one whole at the commit (through a link, keeping its permissions),
// and keeps the earlier one when the writer is dropped or discarded.
TEST_F(Files, StagedFileReplacesTheTargetOnlyAtTheCommit) {
    const fs::path target = dir / "result.csv";
    write(target, "t,x\n0,1\n");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, dir / "link.csv");
    {
        auto staged = StagedFile::open((dir / "link.csv").string());
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_EQ(staged->target(), fs::canonical(target).string());
        ASSERT_TRUE(staged->write("t,y\n"));
        ASSERT_TRUE(staged->write("0,2\n"));
        EXPECT_EQ(read(target), "t,x\n0,1\n");
        EXPECT_EQ(read(staged->staging_path()), "t,y\n0,2\n");
        ASSERT_TRUE(staged->commit());
        EXPECT_TRUE(staged->staging_path().empty());
    }
    EXPECT_EQ(read(target), "t,y\n0,2\n");
    EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    for (const bool explicit_discard : {false, true}) {
        auto staged = StagedFile::open(target.string());
        ASSERT_TRUE(staged);
        ASSERT_TRUE(staged->write("half a row"));
        if (explicit_discard) {
            staged->discard();
            EXPECT_FALSE(staged->commit());
        } else {
            staged = StagedFile::open((dir / "other.csv").string());
            ASSERT_TRUE(staged);
            staged->discard();
        }
        EXPECT_EQ(read(target), "t,y\n0,2\n");
        EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"link.csv", "result.csv"}));
    }

    fs::create_directory(dir / "folder");
    EXPECT_EQ(StagedFile::open((dir / "folder").string()).error(), kNotRegularFile);
    EXPECT_EQ(StagedFile::open((dir / "missing" / "x.csv").string()).error(), "No such file or directory");
}

// A writer killed in the middle leaves the earlier file byte for byte; the
// next writer in that folder removes what the killed one left, but never the
// temporary file of a writer that still runs, nor a name of another form.
TEST_F(Files, AKilledWriterLeavesTheEarlierFileAndItsLeftoverIsRemovedNextTime) {
    const fs::path target = dir / "result.csv";
    const std::string earlier = "t,x\n0,1\n1,2\n";
    write(target, earlier);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto staged = StagedFile::open(target.string());
        if (!staged || !staged->write("t,x\n0,5\n")) ::_exit(2);
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(read(target), earlier);
    const std::vector<std::string> after_kill = folder_names(dir);
    ASSERT_EQ(after_kill.size(), 2u);  // the killed writer's file and the target
    EXPECT_EQ(after_kill[0].size(), kTemporaryNameLength);

    write(dir / ".arborix-other.tmp", "other");
    auto live = StagedFile::open((dir / "another.csv").string());
    ASSERT_TRUE(live) << live.error();
    {
        auto staged = StagedFile::open(target.string());
        ASSERT_TRUE(staged);
        // The killed writer's file went; the live one, this one and the other name stay.
        const std::vector<std::string> names = folder_names(dir);
        EXPECT_EQ(names.size(), 4u);
        EXPECT_EQ(std::count(names.begin(), names.end(), after_kill[0]), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), fs::path(live->staging_path()).filename().string()), 1);
    }
    live->discard();
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{".arborix-other.tmp", "result.csv"}));
    EXPECT_EQ(read(target), earlier);
}

// The temporary's name has the same short length whatever the target is
// called, so a target name of the file system's longest length still works.
TEST_F(Files, TargetNamesUpToTheLongestWork) {
    for (const std::size_t length : {std::size_t{241}, std::size_t{250}, std::size_t{255}}) {
        const fs::path target = dir / (std::string(length - 4, 'n') + ".csv");
        ASSERT_TRUE(replace_file_content(target.string(), "a\n")) << length;
        auto staged = StagedFile::open(target.string());
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_EQ(fs::path(staged->staging_path()).filename().string().size(), kTemporaryNameLength);
        ASSERT_TRUE(staged->write("b\n"));
        ASSERT_TRUE(staged->commit());
        EXPECT_EQ(read(target), "b\n");
        fs::remove(target);
    }
}

// A link swapped in for the temporary while it is written is never written
// through: the writes go to the file created, and the commit refuses the
// swapped name, so neither the link's file nor the target changes.
TEST_F(Files, ALinkSwappedInForTheTemporaryIsNotWrittenThrough) {
    const fs::path target = dir / "result.csv";
    const fs::path victim = dir / "victim.txt";
    write(target, "earlier\n");
    write(victim, "keep\n");
    auto staged = StagedFile::open(target.string());
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->write("t,x\n"));
    const std::string temporary = staged->staging_path();
    fs::remove(temporary);
    fs::create_symlink(victim, temporary);
    ASSERT_TRUE(staged->write("0,1\n"));
    ASSERT_TRUE(staged->rewrite_from(4, "0,2\n"));
    EXPECT_EQ(staged->commit().error(), "File exists");
    EXPECT_EQ(read(victim), "keep\n");
    EXPECT_EQ(read(target), "earlier\n");
    EXPECT_TRUE(fs::is_symlink(temporary));  // not ours: left where it is
}

// Cutting and rewriting the end of the new content, through the descriptor.
TEST_F(Files, StagedContentIsRewrittenFromAnOffset) {
    const fs::path target = dir / "state.csv";
    auto staged = StagedFile::open(target.string());
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("h\n1\n2\n"));
    ASSERT_TRUE(staged->rewrite_from(4, "3\n4\n"));
    EXPECT_EQ(staged->size(), 8u);
    EXPECT_FALSE(staged->rewrite_from(9, "x"));
    ASSERT_TRUE(staged->commit());
    EXPECT_EQ(read(target), "h\n1\n3\n4\n");
}

// A set publishes every content or none: a content whose temporary is gone
// stops the publication before any target changes, and a rename that fails
// after others gives the targets renamed before it their earlier files back.
TEST_F(Files, AFileSetPublishesEveryFileOrNone) {
    const fs::path a = dir / "a.csv";
    const fs::path b = dir / "b.csv";
    const fs::path c = dir / "sub" / "c.csv";
    write(a, "old a\n");
    write(c, "old c\n");
    const auto earlier = [&]() {
        EXPECT_EQ(read(a), "old a\n");
        EXPECT_FALSE(fs::exists(b));
        EXPECT_EQ(read(c), "old c\n");
        EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"a.csv", "sub"}));
        EXPECT_EQ(folder_names(dir / "sub"), (std::vector<std::string>{"c.csv"}));
    };
    {
        StagedFileSet set;
        ASSERT_TRUE(set.replace(a.string(), "new a\n"));
        ASSERT_TRUE(set.replace(b.string(), "new b\n"));
        auto staged = set.stage(c.string());
        ASSERT_TRUE(staged);
        ASSERT_TRUE((*staged)->write("new c\n"));
        fs::remove((*staged)->staging_path());  // as a removed folder would
        const auto published = set.publish();
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().path, c.string());
        EXPECT_EQ(published.error().error, "No such file or directory");
        earlier();
    }
    {
        StagedFileSet set;
        ASSERT_TRUE(set.replace(a.string(), "new a\n"));
        ASSERT_TRUE(set.replace(b.string(), "new b\n"));
        ASSERT_TRUE(set.replace(c.string(), "new c\n"));
        // The last target became a folder after it was staged: its rename fails.
        fs::remove(c);
        fs::create_directory(c);
        fs::create_directory(c / "inside");
        const auto published = set.publish();
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().path, c.string());
        EXPECT_EQ(read(a), "old a\n");
        EXPECT_FALSE(fs::exists(b));
        EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"a.csv", "sub"}));
        EXPECT_EQ(folder_names(dir / "sub"), (std::vector<std::string>{"c.csv"}));
        fs::remove_all(c);
        write(c, "old c\n");
    }
    {
        StagedFileSet set;
        ASSERT_TRUE(set.replace(a.string(), "first a\n"));
        ASSERT_TRUE(set.replace(b.string(), "new b\n"));
        ASSERT_TRUE(set.replace(a.string(), "new a\n"));  // the later content wins
        ASSERT_TRUE(set.publish());
        EXPECT_TRUE(set.empty());
        EXPECT_EQ(read(a), "new a\n");
        EXPECT_EQ(read(b), "new b\n");
        EXPECT_EQ(read(c), "old c\n");
        EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"a.csv", "b.csv", "sub"}));
    }
    {
        // Dropped without publishing: nothing changes, nothing stays behind.
        StagedFileSet set;
        ASSERT_TRUE(set.replace(a.string(), "never\n"));
    }
    EXPECT_EQ(read(a), "new a\n");
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"a.csv", "b.csv", "sub"}));
}

// A set takes away the files an earlier run wrote and this one does not, in
// the same publication; never a file it stages, a link or a folder, and
// nothing when its publication fails.
TEST_F(Files, AFileSetTakesAwayTheFilesItReplacesByNothing) {
    const fs::path out = dir / "out.csv";
    const fs::path confidence = dir / "out_confidence.csv";
    write(out, "old out\n");
    write(confidence, "old confidence\n");
    fs::create_directory(dir / "out_window1.csv");
    fs::create_symlink(out, dir / "out_state.csv");
    {
        // A failed publication takes nothing away.
        StagedFileSet set;
        ASSERT_TRUE(set.replace(out.string(), "new out\n"));
        set.remove(confidence.string());
        fs::remove(*set.staging_path(out.string()));
        ASSERT_FALSE(set.publish());
        EXPECT_EQ(read(confidence), "old confidence\n");
        EXPECT_EQ(read(out), "old out\n");
    }
    StagedFileSet set;
    ASSERT_TRUE(set.replace(out.string(), "new out\n"));
    for (const char* name :
         {"out_confidence.csv", "out_window1.csv", "out_state.csv", "out.csv", "missing.csv"})
        set.remove((dir / name).string());
    const auto removed = set.publish();
    ASSERT_TRUE(removed) << removed.error().error;
    EXPECT_EQ(*removed, (std::vector<std::string>{confidence.string()}));
    EXPECT_EQ(read(out), "new out\n");
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"out.csv", "out_state.csv", "out_window1.csv"}));
}

// The step of a publication at which the child below stops itself.
std::size_t kill_at_step = 0;
void kill_at(std::size_t step) {
    if (step == kill_at_step) ::raise(SIGKILL);
}

// A writer killed between any two steps of a publication in two folders
// leaves, once the folder is settled (by a reader, or by the next set staged
// there), each folder's earlier set whole or its new set whole, and no file
// of the publication's own behind.
TEST_F(Files, AKilledPublicationIsUndoneOrWholeInEachFolder) {
    const fs::path sub = dir / "sub";
    const std::map<std::string, std::string> earlier = {
        {"a.csv", "old a\n"}, {"gone.csv", "old gone\n"}, {"sub/c.csv", "old c\n"}};
    const std::map<std::string, std::string> later = {
        {"a.csv", "new a\n"}, {"b.csv", "new b\n"}, {"sub/c.csv", "new c\n"}};
    const auto contents = [&]() {
        std::map<std::string, std::string> found;
        for (const fs::path& folder : {dir, sub})
            for (const auto& entry : fs::directory_iterator(folder))
                // A killed writer's temporaries go with the next set's clean-up.
                if (entry.is_regular_file() && !entry.path().filename().string().ends_with(".tmp"))
                    found[fs::relative(entry.path(), dir).string()] = read(entry.path());
        return found;
    };
    const auto part = [](const std::map<std::string, std::string>& files, bool in_sub) {
        std::map<std::string, std::string> kept;
        for (const auto& [name, text] : files)
            if (name.starts_with("sub/") == in_sub) kept.emplace(name, text);
        return kept;
    };
    bool finished = false;
    std::set<std::pair<bool, bool>> outcomes;
    for (std::size_t step = 0; !finished && step < 100; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        fs::remove_all(dir);
        for (const auto& [name, text] : earlier) write(dir / name, text);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kill_at_step = step;
            set_publication_step_hook(kill_at);
            StagedFileSet set;
            for (const auto& [name, text] : later)
                if (!set.replace((dir / name).string(), text)) ::_exit(2);
            set.remove((dir / "gone.csv").string());
            ::_exit(set.publish() ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        finished = WIFEXITED(status);
        if (finished)
            ASSERT_EQ(WEXITSTATUS(status), 0);
        else
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // A reader settles the top folder; the next set staged in the other settles that one.
        settle_publications((dir / "a.csv").string());
        {
            StagedFileSet next;
            ASSERT_TRUE(next.stage((sub / "other.csv").string()));
        }
        const auto found = contents();
        const bool top_new = part(found, false) == part(later, false);
        const bool sub_new = part(found, true) == part(later, true);
        EXPECT_TRUE(top_new || part(found, false) == part(earlier, false));
        EXPECT_TRUE(sub_new || part(found, true) == part(earlier, true));
        outcomes.emplace(top_new, sub_new);
        // Nothing of the publication's own stays: no journal, no second name.
        for (const fs::path& folder : {dir, sub})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(entry.path().filename().string().ends_with(".journal") ||
                             entry.path().filename().string().ends_with(".old"))
                    << entry.path();
    }
    EXPECT_TRUE(finished);
    // Both ends were seen: stops before the first journal went and after the last.
    EXPECT_TRUE(outcomes.contains({false, false}));
    EXPECT_TRUE(outcomes.contains({true, true}));
}

// The journal a publication stopped midway leaves, as journal_text writes it:
// a header, one line per file ("{dev} {ino}" of the new content), "end".
std::string journal_of(const std::vector<std::string>& lines) {
    std::string text = "arborix publication 1\n";
    for (const std::string& line : lines) text += line + "\n";
    return text + "end\n";
}

std::string identity(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "0 0";
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino);
}

// The name a journal that was not used has now; none when no such name is there.
std::optional<std::string> set_aside_name(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("arborix-unused-") && name.ends_with(".journal")) return name;
    }
    return std::nullopt;
}

// A journal (planted, or damaged on disk) that names as its own files, the
// second names and temporaries, anything but a regular file of the module's
// own name form in its folder is never followed: a user's file, another
// result, a link to a file outside, a file named twice. Nothing it names is
// touched; it is set aside under a name that says it was not used, and the
// reader is told in one line what became of it and what to do.
TEST_F(Files, AJournalNamingFilesItDidNotMakeMovesNothing) {
    const fs::path outside = dir / "outside" / "elsewhere.csv";
    const fs::path folder = dir / "results";
    struct Case {
        std::string name;
        // The journal's lines; "{notes}" and the like: the identity of that file.
        std::vector<std::string> lines;
        std::string named;  // the name the line says is no file of the module's
    };
    const std::vector<Case> cases = {
        {"a user's file as the second name",
         {"replace linear.csv .arborix-aaaaaaaa.tmp notes.txt {tmp}"},
         "notes.txt"},
        {"another result as the second name",
         {"replace linear.csv .arborix-aaaaaaaa.tmp linear_state.csv {tmp}"},
         "linear_state.csv"},
        {"a link to a file outside as the second name",
         {"replace linear.csv .arborix-aaaaaaaa.tmp outside.csv {tmp}"},
         "outside.csv"},
        {"a link of the module's own form as the second name",
         {"replace linear.csv .arborix-aaaaaaaa.tmp .arborix-linkname.old {tmp}"},
         ".arborix-linkname.old"},
        {"a user's file as the second name of a removal", {"remove linear.csv notes.txt"}, "notes.txt"},
        {"a user's file as the temporary", {"replace linear.csv notes.txt - {notes}"}, "notes.txt"},
        {"one second name twice",
         {"replace linear.csv .arborix-aaaaaaaa.tmp .arborix-bbbbbbbb.old {tmp}",
          "remove linear_state.csv .arborix-bbbbbbbb.old"},
         ".arborix-bbbbbbbb.old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        write(outside, "outside\n");
        const std::map<std::string, std::string> files = {{"linear.csv", "result\n"},
                                                          {"linear_state.csv", "state\n"},
                                                          {"notes.txt", "the user's notes\n"},
                                                          {".arborix-aaaaaaaa.tmp", "new content\n"},
                                                          {".arborix-bbbbbbbb.old", "earlier result\n"}};
        for (const auto& [name, text] : files) write(folder / name, text);
        fs::create_symlink(outside, folder / "outside.csv");
        fs::create_symlink(outside, folder / ".arborix-linkname.old");
        std::vector<std::string> lines;
        for (std::string line : c.lines) {
            for (const auto& [key, file] :
                 {std::pair{"{tmp}", ".arborix-aaaaaaaa.tmp"}, {"{notes}", "notes.txt"}})
                if (const auto at = line.find(key); at != std::string::npos)
                    line.replace(at, std::string(key).size(), identity(folder / file));
            lines.push_back(line);
        }
        const std::string journal_text = journal_of(lines);
        write(folder / ".arborix-jjjjjjjj.journal", journal_text);

        std::vector<std::string> notices;
        PublicationWait wait;
        wait.notice = [&](std::string_view line) { notices.emplace_back(line); };
        settle_publications((folder / "linear.csv").string(), wait);

        for (const auto& [name, text] : files) {
            if (name != ".arborix-aaaaaaaa.tmp" && name != ".arborix-bbbbbbbb.old") {
                EXPECT_EQ(read(folder / name), text) << name;
            }
        }
        EXPECT_EQ(read(outside), "outside\n");
        EXPECT_TRUE(fs::is_symlink(folder / "outside.csv"));
        // Every copy of an earlier file stays while the journal that may name it is kept.
        EXPECT_EQ(read(folder / ".arborix-bbbbbbbb.old"), "earlier result\n");
        EXPECT_TRUE(fs::is_symlink(folder / ".arborix-linkname.old"));
        ASSERT_FALSE(fs::exists(folder / ".arborix-jjjjjjjj.journal"));
        ASSERT_EQ(set_aside_name(folder), std::optional<std::string>("arborix-unused-jjjjjjjj.journal"));
        EXPECT_EQ(read(folder / "arborix-unused-jjjjjjjj.journal"), journal_text);
        const std::string aside = (folder / "arborix-unused-jjjjjjjj.journal").string();
        EXPECT_EQ(notices, (std::vector<std::string>{
                               "Journal '" + (folder / ".arborix-jjjjjjjj.journal").string() +
                               "' of an interrupted Arborix run was not used (it names '" + c.named +
                               "', which is no file Arborix made in that folder) and nothing it names was "
                               "changed; it was renamed '" +
                               aside +
                               "': check the files of that folder, then "
                               "delete '" +
                               aside +
                               "' (until then the folder's copies of earlier files, "
                               "'.arborix-*.old', are kept too)"}));
    }
}

// The line that says a journal was set aside, for its reason.
std::string set_aside_line(const fs::path& folder, const std::string& journal, const std::string& reason) {
    const std::string aside = (folder / ("arborix-unused-" + journal.substr(9, 8) + ".journal")).string();
    return "Journal '" + (folder / journal).string() + "' of an interrupted Arborix run was not used (" +
           reason + ") and nothing it names was changed; it was renamed '" + aside +
           "': check the files of that folder, then delete '" + aside +
           "' (until then the folder's copies of earlier files, '.arborix-*.old', are kept too)";
}

// A journal whose second name has the module's own form but is another name
// of some other file (a hard link: of the user's notes, of another result,
// of a file outside the folder) is not followed: a second name counts only
// while it is another name of the file at its target, or the only name left
// of that earlier file once the target went or became the new content.
// Nothing it names is touched, and the reader is told.
TEST_F(Files, AJournalWhoseSecondNameLinksAnotherFileMovesNothing) {
    const fs::path outside = dir / "outside" / "elsewhere.csv";
    const fs::path folder = dir / "results";
    const std::string second = ".arborix-bbbbbbbb.old";
    struct Case {
        std::string name;
        std::string line;  // the journal's line; {tmp}: the identity of the new content
        fs::path linked;   // the file the second name is a hard link of
    };
    const std::vector<Case> cases = {
        {"a user's file", "replace linear.csv .arborix-aaaaaaaa.tmp " + second + " {tmp}",
         folder / "notes.txt"},
        {"another result", "replace linear_state.csv .arborix-aaaaaaaa.tmp " + second + " {tmp}",
         folder / "linear.csv"},
        {"a file outside the folder", "replace linear_state.csv .arborix-aaaaaaaa.tmp " + second + " {tmp}",
         outside},
        {"a user's file, for a removal", "remove linear.csv " + second, folder / "notes.txt"},
        {"a user's file, for a target that is gone",
         "replace gone.csv .arborix-aaaaaaaa.tmp " + second + " {tmp}", folder / "notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        const std::map<fs::path, std::string> files = {{folder / "linear.csv", "result\n"},
                                                       {folder / "linear_state.csv", "state\n"},
                                                       {folder / "notes.txt", "the user's notes\n"},
                                                       {folder / ".arborix-aaaaaaaa.tmp", "new content\n"},
                                                       {outside, "outside\n"}};
        for (const auto& [path, text] : files) write(path, text);
        fs::create_hard_link(c.linked, folder / second);
        std::string line = c.line;
        if (const auto at = line.find("{tmp}"); at != std::string::npos)
            line.replace(at, 5, identity(folder / ".arborix-aaaaaaaa.tmp"));
        write(folder / ".arborix-jjjjjjjj.journal", journal_of({line}));

        std::vector<std::string> notices;
        PublicationWait wait;
        wait.notice = [&](std::string_view text) { notices.emplace_back(text); };
        settle_publications((folder / "linear.csv").string(), wait);

        for (const auto& [path, text] : files)
            if (path.filename() != ".arborix-aaaaaaaa.tmp") {
                EXPECT_EQ(read(path), text) << path;
            }
        EXPECT_FALSE(fs::exists(folder / "gone.csv"));
        EXPECT_EQ(identity(folder / second), identity(c.linked));
        EXPECT_EQ(notices, (std::vector<std::string>{set_aside_line(
                               folder, ".arborix-jjjjjjjj.journal",
                               "it names '" + second + "', which is no file Arborix made in that folder")}));
    }
}

// Two journals that give one second name as their own: the journal of a
// stopped publication of linear.csv (its new content in place, the earlier
// file under the second name) and another naming that second name for
// linear_state.csv, which is not there. Followed one after the other, in one
// of the two orders linear_state.csv would become the earlier linear.csv;
// neither is followed, whichever of the two comes first, and both are named.
TEST_F(Files, TwoJournalsNamingOneSecondNameAreBothSetAside) {
    for (const bool stopped_first : {true, false}) {
        SCOPED_TRACE(stopped_first ? "the stopped publication's journal first" : "the other journal first");
        fs::remove_all(dir);
        write(dir / "linear.csv", "new result\n");
        write(dir / ".arborix-bbbbbbbb.old", "earlier result\n");
        const std::string stopped = stopped_first ? ".arborix-jjjjjjjj.journal" : ".arborix-kkkkkkkk.journal";
        const std::string other = stopped_first ? ".arborix-kkkkkkkk.journal" : ".arborix-jjjjjjjj.journal";
        write(dir / stopped, journal_of({"replace linear.csv .arborix-aaaaaaaa.tmp .arborix-bbbbbbbb.old " +
                                         identity(dir / "linear.csv")}));
        write(dir / other,
              journal_of({"replace linear_state.csv .arborix-cccccccc.tmp .arborix-bbbbbbbb.old 1 2"}));

        std::vector<std::string> notices;
        PublicationWait wait;
        wait.notice = [&](std::string_view text) { notices.emplace_back(text); };
        settle_publications((dir / "linear.csv").string(), wait);

        EXPECT_EQ(read(dir / "linear.csv"), "new result\n");
        EXPECT_EQ(read(dir / ".arborix-bbbbbbbb.old"), "earlier result\n");
        EXPECT_FALSE(fs::exists(dir / "linear_state.csv"));
        const std::string reason =
            "it names '.arborix-bbbbbbbb.old', which another journal in that folder names too";
        EXPECT_EQ(notices,
                  (std::vector<std::string>{set_aside_line(dir, ".arborix-jjjjjjjj.journal", reason),
                                            set_aside_line(dir, ".arborix-kkkkkkkk.journal", reason)}));
    }
}

// A FIFO, a folder or a link under a journal's name is no journal: it is
// neither followed nor read, it is set aside under its own line, and the
// folder's copies of earlier files are kept with it; the next reader says
// nothing more.
TEST_F(Files, SomethingOtherThanAFileUnderAJournalsNameIsSetAsideAndSaidSo) {
    const std::string journal = ".arborix-jjjjjjjj.journal";
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"a folder", [](const fs::path& path) { fs::create_directories(path / "inside"); }},
        {"a link to a journal elsewhere",
         [this](const fs::path& path) {
             write(dir / "elsewhere" / "journal",
                   journal_of({"replace a.csv .arborix-aaaaaaaa.tmp .arborix-bbbbbbbb.old " +
                               identity(dir / "a.csv")}));
             fs::create_symlink(dir / "elsewhere" / "journal", path);
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(dir);
        write(dir / "a.csv", "result\n");
        write(dir / ".arborix-bbbbbbbb.old", "earlier\n");
        make(dir / journal);
        const fs::file_type type = fs::symlink_status(dir / journal).type();
        std::vector<std::string> notices;
        PublicationWait wait;
        wait.notice = [&](std::string_view text) { notices.emplace_back(text); };
        settle_publications((dir / "a.csv").string(), wait);
        EXPECT_EQ(notices,
                  (std::vector<std::string>{set_aside_line(dir, journal, "it is not a regular file")}));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / journal)));
        EXPECT_EQ(fs::symlink_status(dir / "arborix-unused-jjjjjjjj.journal").type(), type);
        EXPECT_EQ(read(dir / "a.csv"), "result\n");
        EXPECT_EQ(read(dir / ".arborix-bbbbbbbb.old"), "earlier\n");
        notices.clear();
        settle_publications((dir / "a.csv").string(), wait);
        EXPECT_EQ(notices, std::vector<std::string>{});
        EXPECT_EQ(read(dir / ".arborix-bbbbbbbb.old"), "earlier\n");
    }
}

// A journal that is not one (garbage, cut short) or is far larger than any
// publication writes (refused from its size: it is never read) is set aside
// once, and said so; the folder's copies of earlier files stay until the
// user deletes it, and the next reader says nothing more. A publication whose
// journal would be that large is refused before anything changes.
TEST_F(Files, AJournalThatIsNoneOrTooLargeIsSetAsideAndSaidSo) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"garbage", [](const fs::path& path) { write(path, "\x01\x02 not a journal at all"); },
         "it is not in the form Arborix writes"},
        {"cut short",
         [](const fs::path& path) {
             write(path,
                   "arborix publication 1\nreplace a.csv .arborix-aaaaaaaa.tmp .arborix-bbbbbbbb.old 1 2\n");
         },
         "it is not in the form Arborix writes"},
        {"larger than the limit",
         [](const fs::path& path) {
             write(path, journal_of({}));
             fs::resize_file(path, kMaxJournalBytes + 1);
         },
         "it is larger than 16 MiB, far more than any run writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        write(dir / "a.csv", "result\n");
        write(dir / ".arborix-bbbbbbbb.old", "earlier\n");
        c.make(dir / ".arborix-jjjjjjjj.journal");
        std::vector<std::string> notices;
        PublicationWait wait;
        wait.notice = [&](std::string_view line) { notices.emplace_back(line); };
        settle_publications((dir / "a.csv").string(), wait);
        const std::string aside = (dir / "arborix-unused-jjjjjjjj.journal").string();
        EXPECT_EQ(
            notices,
            (std::vector<std::string>{
                "Journal '" + (dir / ".arborix-jjjjjjjj.journal").string() +
                "' of an interrupted Arborix run was not used (" + c.reason +
                ") and nothing it names was changed; it was renamed '" + aside +
                "': check the files of that folder, then delete '" + aside +
                "' (until then the folder's copies of earlier files, '.arborix-*.old', are kept too)"}));
        EXPECT_EQ(folder_names(dir), (std::vector<std::string>{".arborix-bbbbbbbb.old", "a.csv",
                                                               "arborix-unused-jjjjjjjj.journal"}));
        // The next reader, and the next set staged there, say nothing and keep the copies.
        notices.clear();
        settle_publications((dir / "a.csv").string(), wait);
        {
            StagedFileSet set;
            set.set_wait(wait);
            ASSERT_TRUE(set.replace((dir / "a.csv").string(), "new\n"));
            ASSERT_TRUE(set.publish());
        }
        EXPECT_EQ(notices, std::vector<std::string>{});
        EXPECT_EQ(read(dir / ".arborix-bbbbbbbb.old"), "earlier\n");
        // Once the user deleted it, the copies go with the next reader.
        fs::remove(aside);
        settle_publications((dir / "a.csv").string(), wait);
        EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"a.csv"}));
        EXPECT_EQ(notices, std::vector<std::string>{});
    }

    // 255-byte names of '%', each written "%25" in a journal: a removal line
    // takes about 800 bytes, so 21,500 of them pass the limit.
    fs::remove_all(dir);
    const fs::path many = dir / "many";
    fs::create_directories(many);
    std::vector<std::string> names;
    for (int i = 0; i < 21'500; ++i) {
        std::string name = std::to_string(i) + std::string(250, '%');
        name.resize(255, '%');
        names.push_back((many / name).string());
        FileDescriptor(::open(names.back().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    write(dir / "a.csv", "earlier\n");
    StagedFileSet set;
    ASSERT_TRUE(set.replace((many / "a.csv").string(), "new\n"));
    for (const std::string& name : names) set.remove(name);
    const auto published = set.publish();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().path, (many / "").string());
    EXPECT_EQ(published.error().error,
              "too many files for one publication (its journal would be larger than 16 MiB)");
    EXPECT_FALSE(fs::exists(many / "a.csv"));
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(many)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".arborix-")) << entry.path();
        ++left;
    }
    EXPECT_EQ(left, names.size());
}

// A wait for another run's live publication in the folder (its journal
// locked) is said once, within a second of the wait's clock, naming the
// folder; it lasts as long as that publication does, then the reader goes
// on; a stop asked of the reader ends the wait at once with the folder as it
// is. The clock is the test's: each pause advances it by its length.
TEST_F(Files, AWaitForALivePublicationIsSaidAndLastsWhileItLives) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped while waiting" : "waited for");
        fs::remove_all(dir);
        // The other run has put its a.csv in place; the earlier one is kept
        // under its second name until the publication is over.
        write(dir / "a.csv", "new a\n");
        write(dir / ".arborix-bbbbbbbb.old", "old a\n");
        const fs::path journal = dir / ".arborix-jjjjjjjj.journal";
        write(journal, journal_of({"replace a.csv .arborix-aaaaaaaa.tmp .arborix-bbbbbbbb.old " +
                                   identity(dir / "a.csv")}));
        // The other run: its journal open and locked.
        FileDescriptor writer(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(writer.fd, LOCK_EX | LOCK_NB), 0);

        std::chrono::nanoseconds now{0};
        std::vector<std::pair<std::chrono::nanoseconds, std::string>> notices;
        PublicationWait wait;
        wait.clock.now = [&] { return now; };
        wait.clock.pause = [&](std::chrono::nanoseconds length) {
            now += length;
            // The other run ends after 30 s.
            if (now >= std::chrono::seconds(30)) (void)writer.close();
        };
        wait.notice = [&](std::string_view line) { notices.emplace_back(now, line); };
        wait.stop_requested = [&] { return stopped && !notices.empty(); };
        settle_publications((dir / "a.csv").string(), wait);

        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].second, "Another Arborix run is writing its results to '" + dir.string() +
                                         "'; waiting for it to finish");
        EXPECT_LE(notices[0].first, std::chrono::seconds(1));
        if (stopped) {
            EXPECT_LT(now, std::chrono::seconds(2));
            EXPECT_TRUE(fs::exists(journal));
            EXPECT_EQ(read(dir / "a.csv"), "new a\n");
        } else {
            // Undone once the other run (killed, as its journal is left) let go.
            EXPECT_GE(now, std::chrono::seconds(30));
            EXPECT_FALSE(fs::exists(journal));
            EXPECT_EQ(read(dir / "a.csv"), "old a\n");
            EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"a.csv"}));
        }
    }
}

// A write the file system refuses (here: past the file size limit, as a full
// disk would) is answered with the system's text; the target stays whole.
TEST_F(Files, AFailedStagedWriteLeavesTheTarget) {
    const fs::path target = dir / "result.csv";
    write(target, "earlier\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {64, 64};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        auto staged = StagedFile::open(target.string());
        if (!staged) ::_exit(3);
        auto written = staged->write(std::string(1000, 'x'));
        if (written || written.error() != "File too large") ::_exit(4);
        staged->discard();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read(target), "earlier\n");
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"result.csv"}));
}

}  // namespace
}  // namespace arborix::files
