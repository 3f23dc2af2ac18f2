/*
 * Exercises the command that checks model code from a file or an open descriptor and prints a
 * verdict. A test writes its input into its own folder, calls the command, and compares the
 * returned result, the printed text and the code that reached the validator. The validator is
 * mostly a fake that records its input, so the expected verdicts do not depend on the model build.
 * A source that is refused must come back as an error, with the validator not called. The last
 * test calls the real model build directly, without the command around it.
 */
#include "cli/validate_model.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/model_validator.hpp"
#include "core/model/component/limits.hpp"

namespace arborix::cli {
namespace validate_model_test {

namespace fs = std::filesystem;

// A folder of its own for each test, removed at the end.
class ValidateModelTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The test name keeps the tests of this suite apart, and the process id keeps two test
        // processes running at the same time from deleting each other's files.
        dir_ = fs::temp_directory_path() /
               (std::string("arborix_validate_") + info->name() + "_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // This runs before the destructor closes the descriptors. On POSIX an open file stays readable
    // after its name is removed, so the order does no harm.
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary, so it is flushed and closed at the end of its statement, and the
    // file is complete when the path is returned. Binary mode keeps the bytes as given, which the
    // tests on invalid text and byte-order marks depend on. A name used twice in one test replaces
    // the earlier file.
    std::string write(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // An open descriptor holding `content`, standing in for standard input.
    int input(const std::string& content) {
        // The counter gives each call a new file. With a fixed name, a second call in a case loop
        // would truncate a file whose descriptor is still open.
        const std::string path = write("stdin." + std::to_string(inputs_++), content);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        fds_.push_back(fd);
        return fd;
    }

    ~ValidateModelTest() override {
        for (int fd : fds_) ::close(fd);
    }

    fs::path dir_;
    int inputs_ = 0;
    std::vector<int> fds_;
};

// A fake model build that reports fixed errors and remembers what it saw.
struct FakeValidator {
    std::vector<ModelLineError> errors;
    // Shared, because the function from get() holds its own copy of the pointer: code recorded
    // through any copy of that function shows up in this struct, where the test looks for it.
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();

    ModelValidator get() const {
        // The errors are captured by value and copied out on each call, so the validator reports
        // the same list every time, whatever code it is given.
        return [errors = errors,
                seen = seen](std::string code) -> std::expected<std::vector<ModelLineError>, std::string> {
            seen->push_back(std::move(code));
            return errors;
        };
    }
};

// A model with errors makes the command fail, yet its verdict is still printed. The returned error
// carries just the count, the stream carries the details.
TEST_F(ValidateModelTest, ReportsTheVerdict) {
    struct Case {
        const char* name;
        std::vector<ModelLineError> errors;
        std::string out;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"valid", {}, "\u2713 Model is valid\n", ""},
        {"one error, singular wording unchanged",
         {{4, "Unrecognized line format."}},
         "\u2717 Model has 1 error(s)\n  Line 4: Unrecognized line format.\n",
         "Validation failed with 1 error(s)"},
        {"sorted by line, stable within a line",
         {{7, "seven"}, {3, "three-a"}, {12, "twelve"}, {3, "three-b"}, {1, "one"}},
         "\u2717 Model has 5 error(s)\n  Line 1: one\n  Line 3: three-a\n  Line 3: three-b\n  Line 7: seven\n"
         "  Line 12: twelve\n",
         "Validation failed with 5 error(s)"},
        {"messages are written as they are",
         {{2, "Invalid constant unit - unknown unit symbol \xC2\xB5X."}},
         "\u2717 Model has 1 error(s)\n  Line 2: Invalid constant unit - unknown unit symbol \xC2\xB5X.\n",
         "Validation failed with 1 error(s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeValidator fake{c.errors};
        std::ostringstream out;
        const auto result =
            validate_model_command({std::nullopt, true}, fake.get(), input("indepvar(t, h)\n"), out);
        EXPECT_EQ(out.str(), c.out);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value());
        } else {
            // This has to stop the test, because reading error() from a result that holds a value
            // is undefined.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
        ASSERT_EQ(fake.seen->size(), 1u);
        EXPECT_EQ(fake.seen->front(), "indepvar(t, h)\n");
    }
}

// Just the exact lower-case extension .arbx marks a workspace. The files here hold plain model
// code and no JSON, so the validator must see their content as it stands, apart from a leading
// byte-order mark.
TEST_F(ValidateModelTest, ChoosesTheSourceOfTheCode) {
    const std::string model = write("model.txt", "const(a, 1)\n");
    const std::string capitals = write("X.ARBX", "indepvar(t, h)\n");
    // For std::filesystem a name that starts with its one dot is all stem, so extension() is empty
    // and the file counts as plain code.
    const std::string no_stem = write(".arbx", "param(p, 2)\n");
    const std::string other = write("model.arbx.txt", "algvar(x)\n");
    // The literal is split after the mark because c is a hexadecimal digit: written in one piece,
    // the escape \xBF would run on into the word const. The second mark at the end must survive,
    // as just a leading one is dropped.
    const std::string bom = write("bom.txt",
                                  "\xEF\xBB\xBF"
                                  "const(b, 2)\n\xEF\xBB\xBF");
    struct Case {
        const char* name;
        ValidateModel args;
        std::string code;  // what the model build must see
    };
    // The last case names a file that does not exist, so success shows that the path was not
    // opened. The descriptor holds text in the other cases too, which would show up in the
    // recorded code if it were read by mistake.
    const Case cases[] = {
        {"plain file", {model, false}, "const(a, 1)\n"},
        {"capital extension is plain code", {capitals, false}, "indepvar(t, h)\n"},
        {"a file named .arbx has no extension", {no_stem, false}, "param(p, 2)\n"},
        {"only the last extension counts", {other, false}, "algvar(x)\n"},
        {"a byte-order mark is no part of the code", {bom, false}, "const(b, 2)\n\xEF\xBB\xBF"},
        {"stdin wins over FILE, which is not opened",
         {(dir_ / "missing.arbx").string(), true},
         "from stdin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeValidator fake;
        std::ostringstream out;
        EXPECT_TRUE(validate_model_command(c.args, fake.get(), input("from stdin\n"), out).has_value());
        ASSERT_EQ(fake.seen->size(), 1u);
        EXPECT_EQ(fake.seen->front(), c.code);
    }
}

TEST_F(ValidateModelTest, RefusesSourcesThatAreNotModelText) {
    const std::string latin1 = write("latin1.txt", "indepvar(t, h)\n// caf\xE9\nconst(a, 1)\n");
    const std::string binary = write("plant.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16));
    // These six bytes are valid UTF-8, since NUL is a valid character there. Just the test for NUL
    // bytes can refuse them.
    const std::string utf16 = write("utf16.txt", std::string("i\0n\0d\0", 6));
    const std::string empty = write("empty.txt", "");
    const std::string bom_only = write("bom.txt", "\xEF\xBB\xBF");
    // The file must exist before resize_file can grow it. The added part reads as zero bytes, so
    // looking at the content before the size could give the message for binary data instead.
    const std::string big = (dir_ / "big.txt").string();
    { std::ofstream(big) << "x"; }
    fs::resize_file(big, 50u << 20);  // sparse: refused by its size before reading

    struct Case {
        const char* name;
        ValidateModel args;
        std::string stdin_content;
        std::string error;
    };
    const Case cases[] = {
        {"no source", {std::nullopt, false}, "", "Please provide a workspace file or use --stdin"},
        {"missing file",
         {(dir_ / "nope.txt").string(), false},
         "",
         "Failed to read file '" + (dir_ / "nope.txt").string() + "': No such file or directory"},
        {"a folder",
         {dir_.string(), false},
         "",
         "Failed to read file '" + dir_.string() + "': Is a directory"},
        {"invalid UTF-8 file",
         {latin1, false},
         "",
         "Failed to read file '" + latin1 +
             "': the file is not valid UTF-8 text (first invalid byte on line 2)"},
        {"binary file",
         {binary, false},
         "",
         "Failed to read file '" + binary +
             "': the file holds binary data (a NUL byte on line 3), not model text"},
        {"UTF-16 file",
         {utf16, false},
         "",
         "Failed to read file '" + utf16 +
             "': the file holds binary data (a NUL byte on line 1), not model text"},
        {"empty file", {empty, false}, "", "Failed to read file '" + empty + "': the file is empty"},
        {"only a byte-order mark",
         {bom_only, false},
         "",
         "Failed to read file '" + bom_only + "': the file is empty"},
        {"50 MB file",
         {big, false},
         "",
         "Failed to read file '" + big + "': the file is larger than 16 MiB, the limit for model code"},
        {"invalid UTF-8 on stdin",
         {std::nullopt, true},
         "a\nb\n\xC3(\n",
         "Failed to read from stdin: the input is not valid UTF-8 text (first invalid byte on line 3)"},
        {"empty stdin", {std::nullopt, true}, "", "Failed to read from stdin: the input is empty"},
        {"binary stdin",
         {std::nullopt, true},
         std::string("\0\x01\x02", 3),
         "Failed to read from stdin: the input holds binary data (a NUL byte on line 1), not model text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeValidator fake;
        std::ostringstream out;
        const auto result = validate_model_command(c.args, fake.get(), input(c.stdin_content), out);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(out.str(), "");
        EXPECT_TRUE(fake.seen->empty());
    }
}

// A pipe delivers more than the limit without a size to look at first: the
// read stops at the limit instead of taking the whole stream into memory.
TEST_F(ValidateModelTest, RefusesAnOversizedStreamWhileReading) {
    // When the read end closes while the writer is still sending, SIGPIPE would end the whole test
    // process. Ignored, it turns into a failed write, which ends the writer's loop. The setting
    // stays in force for the rest of the process.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The writer needs its own thread: a pipe buffers far less than the limit, so writing
    // everything before the command reads would block forever.
    std::thread writer([fd = fds[1]] {
        const std::string chunk(1 << 16, 'a');
        // Partial writes are counted by what was really sent. With a limit of 16 MiB, or 256
        // chunks, full writes stop after the 258th chunk, well past the limit.
        for (std::size_t sent = 0; sent <= model::kMaxModelTextBytes + chunk.size();) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    FakeValidator fake;
    std::ostringstream out;
    const auto result = validate_model_command({std::nullopt, true}, fake.get(), fds[0], out);
    ::close(fds[0]);
    // The read end has to be closed before this join. The command may stop reading while the
    // writer is blocked on a full pipe, and just the close makes that write fail and lets the
    // thread finish.
    writer.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "Failed to read from stdin: the input is larger than 16 MiB, the limit for model code");
    EXPECT_TRUE(fake.seen->empty());
}

TEST_F(ValidateModelTest, CodeUpToTheLimitIsValidated) {
    std::string code = "indepvar(t, h)\n";
    // Padding with spaces gives exactly the limit in bytes without adding anything that would be
    // refused as binary. The limit itself is still allowed.
    code.resize(model::kMaxModelTextBytes, ' ');
    FakeValidator fake;
    std::ostringstream out;
    EXPECT_TRUE(validate_model_command({write("at_limit.txt", code), false}, fake.get(), input(""), out));
    ASSERT_EQ(fake.seen->size(), 1u);
    EXPECT_EQ(fake.seen->front().size(), model::kMaxModelTextBytes);
}

// One fake serves all the commands here, so its record adds up: a size of 1 after the second
// command also shows that the first one never reached it.
TEST_F(ValidateModelTest, ReadsWorkspaceFiles) {
    FakeValidator fake;
    std::ostringstream out;
    const std::string workspace = write("ws.arbx", "{}");
    auto result = validate_model_command({workspace, false}, fake.get(), input(""), out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Workspace file does not contain modelling.modelCode");
    EXPECT_TRUE(fake.seen->empty());

    // The model code of a workspace without a scene goes to the plain validator.
    const std::string code_only = write("code.arbx", R"j({"modelling": {"modelCode": "indepvar(t, d)"}})j");
    // The verdict gets a stream of its own, so that `out` is used by the failing commands alone
    // and can be checked for all three at the end.
    std::ostringstream verdict;
    result = validate_model_command({code_only, false}, fake.get(), input(""), verdict,
                                    model_build_scene_validator());
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(verdict.str(), "\u2713 Model is valid\n");
    ASSERT_EQ(fake.seen->size(), 1u);
    EXPECT_EQ(fake.seen->back(), "indepvar(t, d)");

    // A workspace that cannot be read is still a read failure first.
    result = validate_model_command({(dir_ / "gone.arbx").string(), false}, fake.get(), input(""), out);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("Failed to read file"), std::string::npos);

    // The validator's own failure is the command's error, with nothing printed.
    const ModelValidator failing =
        [](std::string) -> std::expected<std::vector<ModelLineError>, std::string> {
        return std::unexpected(std::string("the model build failed: out of memory"));
    };
    result = validate_model_command({std::nullopt, true}, failing, input("x = 1\n"), out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "the model build failed: out of memory");
    EXPECT_EQ(out.str(), "");
}

// The limit of model code holds for a workspace's model code, not for the
// workspace, which holds more (a scene, settings): a workspace of 17 MiB with
// a small model is validated, one whose model code passes the limit is
// refused before the code reaches the validator.
TEST_F(ValidateModelTest, BoundsAWorkspacesModelCodeNotTheWorkspace) {
    const std::size_t over = model::kMaxModelTextBytes + 1;
    FakeValidator fake;
    std::ostringstream out;
    // The raw strings need a delimiter because the JSON holds a closing parenthesis followed by a
    // quote, which would end a plain raw string early. The notes alone pass the limit, while the
    // model code is 14 characters.
    const std::string large =
        write("large.arbx", R"j({"notes": ")j" + std::string(over, 'n') +
                                R"j(", "modelling": {"modelCode": "indepvar(t, d)"}})j");
    EXPECT_TRUE(validate_model_command({large, false}, fake.get(), input(""), out));
    ASSERT_EQ(fake.seen->size(), 1u);
    EXPECT_EQ(fake.seen->back(), "indepvar(t, d)");

    const std::string oversized = write(
        "oversized.arbx", R"j({"modelling": {"modelCode": ")j" + std::string(over, ' ') + R"j(x = 1"}})j");
    const auto result = validate_model_command({oversized, false}, fake.get(), input(""), out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "Invalid modelling.modelCode: the text is larger than 16 MiB, the limit for model code");
    // The one call is that of the first command; the oversized code did not add another.
    EXPECT_EQ(fake.seen->size(), 1u);
}

TEST_F(ValidateModelTest, TheModelBuildIsTheValidator) {
    const ModelValidator validator = model_build_validator();
    auto errors = validator("indepvar(t, d)\nparam(k, abc)\nalgvar(x)\nx = k * 2\ny = 1\n");
    ASSERT_TRUE(errors.has_value()) << errors.error();
    EXPECT_EQ(*errors, (std::vector<ModelLineError>{
                           {2, "Invalid parameter value."},
                           {4, "Problem parsing equation right hand side: Unknown item (k)."},
                           {5, "Problem parsing equation left hand side: Unknown item (y)."},
                       }));
    // Empty code is valid for the build itself. The command refuses an empty source earlier, with
    // its own message.
    errors = validator("");
    ASSERT_TRUE(errors.has_value());
    EXPECT_TRUE(errors->empty());
    // No scene is attached: a geometry reference cannot be checked.
    errors = validator("algvar(h, m)\nh = stem.geom.length\n");
    ASSERT_TRUE(errors.has_value());
    EXPECT_EQ(*errors,
              (std::vector<ModelLineError>{{2, "Geometry properties require an attached 3D model scene."}}));
}

}  // namespace
}  // namespace arborix::cli
