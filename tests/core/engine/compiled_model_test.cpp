/*
 * Checks the path from a model's equations to native code: Rust source is generated for the model,
 * built by rustc into a shared library, loaded, and run through hooks that read and write the
 * model by component index. The source tests compare text, the build tests put a shell script
 * named rustc first on PATH, and the host tests call the callback table from C++, so these need no
 * real compiler. The tests that open with REQUIRE_RUSTC build real libraries and compare their
 * results with the interpreter or with known values. Build tests change PATH, HOME and TMPDIR for
 * the process through scoped objects, so the order in which those objects and the temporary
 * folders are destroyed matters.
 */
#include "core/engine/compiled_model.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/compiled_model_source.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/expression/function_node.hpp"
#include "engine_test_support.hpp"
#include "tests/core/engine/rustc_test_support.hpp"

namespace arborix::engine {
namespace compiled_model_test {

namespace fs = std::filesystem;
using ::arborix::testing::ScopedEnv;
using testing::build_model;
using testing::history_of;
using testing::value_of;

// Tests that run the real compiler skip without one, except on CI machines,
// which have one: there a missing compiler fails the test.
// A fresh folder of its own, removed at the end of the scope.
class TempFolder {
  public:
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of a
    // std::string, and the path is taken from that buffer only after the call. A failure is
    // recorded by EXPECT and does not stop the constructor, because ASSERT cannot return from one.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "compiled_model_test_XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor. A folder
    // that is already gone is not an error either.
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // Counts the direct children only: a build folder with several files in it adds one. That is
    // what the tests want when they ask whether a build folder was left behind.
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
    }

  private:
    fs::path path_;
};

// The stream is a temporary, so the file is flushed and closed at the end of its statement. This
// matters for scripts: Linux refuses to execute a file that is still open for writing. An
// executable file gets owner permissions only (0700).
void write_file(const fs::path& file, std::string_view text, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    if (executable) fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
}

// A file that cannot be opened gives an empty string rather than an error, so a missing golden
// file shows up as a failed comparison.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts a line feed after each line, the last one included, so {"a", "b"} becomes "a\nb\n" and an
// empty list becomes an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Stricter than ==: 0.0 and -0.0 differ here, while a NaN equals another NaN with the same bits.
// Comparing bits shows that two calculations took the same rounding steps, which a tolerance would
// hide.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The declared k is 0.5 but its initial equation gives 0.25. A later test uses that difference to
// see whether the library's initialisation really ran: with k = 0.25 and y = 1, rate must be
// -0.25.
constexpr const char* kDecayText =
    "indepvar(t, d)\n"
    "param(k, 0.5_d^-1)\n"
    "dervar(y, 1)\n"
    "algvar(rate, d^-1)\n"
    "initial(k) = 0.25_d^-1\n"
    "rate = -k * y\n"
    "deriv(y) = rate\n";

// --- the source ---------------------------------------------------------------------

TEST(CompiledModelSource, MatchesTheGoldenTextOfASmallModel) {
    const model::Model model = build_model(kDecayText);
    const auto lines = rust_cdylib_code(model, "m");
    ASSERT_TRUE(lines) << lines.error();
    const std::string golden = read_file(fs::path(ARBORIX_TEST_DATA_DIR) / "compiled_decay_model.rs");
    // The file ends after the last line's line feed, as "generated.rs" does.
    EXPECT_EQ(joined(*lines), golden);
}

TEST(CompiledModelSource, ModelsWithoutBlocksAndOtherPrefixes) {
    const model::Model empty = build_model("indepvar(t, d)\n");
    const auto lines = rust_cdylib_code(empty, "p");
    ASSERT_TRUE(lines);
    const std::string text = joined(*lines);
    // With no equations the two inner functions still carry their fixed steps: initialisation ends
    // in finalize_initialize, and compute refreshes the input variables before it answers 0.
    EXPECT_NE(text.find("fn p_initialize_inner(model: &ModelCtx) -> Result<i32, String> {\n"
                        "    Ok(finalize_initialize(model))\n"
                        "}\n"),
              std::string::npos);
    EXPECT_NE(text.find("fn p_compute_inner(model: &ModelCtx) -> Result<i32, String> {\n"
                        "    update_input_variables(model);\n"
                        "    Ok(0)\n"
                        "}\n"),
              std::string::npos);
    EXPECT_EQ(lines->back(), "}");

    // The same model under two prefixes: only the prefixed names differ.
    const model::Model model = build_model(kDecayText);
    auto first = rust_cdylib_code(model, "alpha");
    auto second = rust_cdylib_code(model, "beta");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), second->size());
    for (std::size_t i = 0; i < first->size(); ++i) {
        std::string renamed = (*first)[i];
        // Only the five letters are replaced and the underscore stays. The search resumes at the
        // same position, where the text now reads "beta_" and cannot match again, so the loop
        // moves on to the next name and ends.
        for (std::size_t at = renamed.find("alpha_"); at != std::string::npos;
             at = renamed.find("alpha_", at))
            renamed.replace(at, 5, "beta");
        EXPECT_EQ(renamed, (*second)[i]) << "line " << i;
    }
}

TEST(CompiledModelSource, PrefixesMustStartIdentifiers) {
    const model::Model model = build_model(kDecayText);
    for (const char* good : {"m", "_", "Model_1", "arborix_cache_0123456789abcdef"}) {
        EXPECT_TRUE(is_valid_compiled_model_prefix(good)) << good;
    }
    // One character over the limit, so an off-by-one in the length check is noticed.
    const std::string too_long(max_compiled_model_prefix + 1, 'a');
    // The string with the embedded zero is built with an explicit length of 3. Built from the
    // literal alone it would end at the zero and become "m", which is a valid prefix.
    for (std::string bad :
         {std::string(), std::string("1m"), std::string("m-1"), std::string("m x"), std::string("../m"),
          std::string("m;fn"), std::string("m\0x", 3), std::string("mé"), too_long}) {
        EXPECT_FALSE(is_valid_compiled_model_prefix(bad)) << bad;
        const auto lines = rust_cdylib_code(model, bad);
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error(), invalid_prefix_message(bad));
        // The source is empty and this test does not require rustc, so the prefix has to be
        // rejected before the compiler's absence could be reported as an Io error.
        const auto built = compile_generated_model({}, bad);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().kind, CompileError::Kind::InvalidPrefix);
    }
    EXPECT_EQ(invalid_prefix_message("1m"),
              "invalid compiled model prefix '1m': a letter or '_' then letters, digits or '_'");
}

TEST(CompiledModelSource, LongOperatorChainsAreWrittenInPartialSums) {
    // 600 terms: segments of 256, 256 and 87 operators, evaluated left to right.
    std::string text = "indepvar(t, d)\nparam(x[600], 1)\nalgvar(total)\ntotal = sum i in x { x[i] }\n";
    // Component 0 is t, so the terms x[i] are components 1 to 600. The first segment joins 257
    // terms with its 256 operators (1 to 257). The later ones start from the partial sum, so each
    // operator adds one term: 258 to 513, then 514 to 600.
    const model::Model model = build_model(text);
    const auto lines = rust_cdylib_code(model, "m");
    ASSERT_TRUE(lines);
    // Keeps the last matching line. The model has a single equation, so this is the assignment to
    // total, with all its segments on one line.
    std::string line;
    for (const std::string& l : *lines)
        if (l.find("set_value(model,") != std::string::npos) line = l;
    ASSERT_FALSE(line.empty());
    // One function per segment, without its outermost parentheses.
    EXPECT_NE(line.find("({ fn segment_0(model: &ModelCtx) -> f64 { " + std::string(255, '(') +
                        "component_value(model, 1) + "),
              std::string::npos);
    EXPECT_NE(line.find("fn segment_1(model: &ModelCtx, partial: f64) -> f64 { " + std::string(255, '(') +
                        "partial + component_value(model, 258))"),
              std::string::npos);
    EXPECT_NE(line.find("fn segment_2(model: &ModelCtx, partial: f64) -> f64 { " + std::string(86, '(') +
                        "partial + component_value(model, 514))"),
              std::string::npos);
    EXPECT_NE(line.find(" + component_value(model, 600) } let mut partial = segment_0(model); partial = "
                        "segment_1(model, partial); partial = segment_2(model, partial); partial })"),
              std::string::npos);
    // The deepest nesting is a full segment's 256 parentheses less the outermost pair, which is
    // 255. A run of 256 anywhere would mean that a segment grew too long or kept its outer pair.
    EXPECT_EQ(line.find(std::string(256, '(')), std::string::npos);
}

// --- finding and running the compiler -------------------------------------------------

TEST(CompiledModelBuild, FindRustcSearchesPathThenTheCargoFolderOfHome) {
    TempFolder folder;
    const fs::path with_directory = folder.path() / "a";
    const fs::path with_file = folder.path() / "b";
    const fs::path home = folder.path() / "home";
    // A directory called rustc exists and can carry the execute permission, so a search that
    // tested only those two things would wrongly stop here.
    fs::create_directories(with_directory / "rustc");
    write_file(with_file / "rustc", "#!/bin/sh\n", true);
    write_file(home / ".cargo" / "bin" / "rustc", "#!/bin/sh\n", true);

    {
        // An empty entry and a directory named rustc are skipped.
        ScopedEnv path("PATH", ":" + with_directory.string() + ":" + with_file.string());
        ScopedEnv home_env("HOME", home.string());
        EXPECT_EQ(find_rustc(), with_file / "rustc");
    }
    {
        ScopedEnv path("PATH", with_directory.string());
        ScopedEnv home_env("HOME", home.string());
        EXPECT_EQ(find_rustc(), home / ".cargo" / "bin" / "rustc");
    }
    {
        // An unset PATH is a different case from one without a match, and it too must fall through
        // to the folder under HOME.
        ScopedEnv path("PATH", std::nullopt);
        ScopedEnv home_env("HOME", home.string());
        EXPECT_EQ(find_rustc(), home / ".cargo" / "bin" / "rustc");
    }
    {
        ScopedEnv path("PATH", with_directory.string());
        ScopedEnv home_env("HOME", std::nullopt);
        // With HOME unset there is no folder to fall back to, and the search answers nothing
        // instead of a path built from an empty home.
        EXPECT_EQ(find_rustc(), std::nullopt);
    }
}

// A stand-in compiler on PATH: the script's text decides how it ends.
struct FakeCompilerRun {
    // After a successful run these paths are good for their names only: the folder they lie in is
    // removed when run_fake_compiler returns.
    std::expected<CompiledLibrary, CompileError> result;
    // Entries in the temporary folder right after the build, counted while the result is still
    // held. Failed builds must leave 0.
    std::size_t folders_left = 0;
};

// The script's folder comes first on PATH so that it wins over an installed rustc, and the system
// folders follow so that the script finds sleep, head and tr. Locals are destroyed in reverse
// order, so TMPDIR and PATH are restored before the folders they name are removed.
FakeCompilerRun run_fake_compiler(std::string_view script, const ProcessWatch& watch = {}) {
    TempFolder bin;
    TempFolder temp;
    write_file(bin.path() / "rustc", script, true);
    ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    FakeCompilerRun run{compile_generated_model({"fn main() {}"}, "m", std::nullopt, watch)};
    run.folders_left = temp.entries();
    return run;
}

TEST(CompiledModelBuild, CompilerFailuresAreReportedAndTheFolderRemoved) {
    struct Case {
        const char* script;
        const char* message;
    };
    // The three cases are an ordinary exit, whose message carries the code and the error output, a
    // death by signal, which has no exit code and here no output, and output that is not text: the
    // shell's printf turns \377 into the single byte 0xFF.
    const Case cases[] = {
        {"#!/bin/sh\necho 'error: bad' >&2\nexit 3\n", "rustc failed (exit code: 3): error: bad\n"},
        {"#!/bin/sh\nkill -9 $$\n", "rustc failed (signal: 9): "},
        // Invalid UTF-8 in the messages is replaced.
        {"#!/bin/sh\nprintf 'x\\377y' >&2\nexit 1\n", "rustc failed (exit code: 1): x\xEF\xBF\xBDy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const FakeCompilerRun run = run_fake_compiler(c.script);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().kind, CompileError::Kind::RustcFailed);
        EXPECT_EQ(run.result.error().message(), c.message);
        EXPECT_EQ(run.folders_left, 0U);
    }
}

// Whether the process has ended: gone, or a zombie waiting for its parent.
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The line reads "pid (name) state ...", and the name may itself hold spaces or parentheses,
    // so the last ')' is the reliable mark. In "42 (sleep) Z 1" it is at index 9 and the state
    // letter at 11, two further on.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits up to five seconds for the process to end.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 500 && !has_ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return has_ended(pid);
}

TEST(CompiledModelBuild, AStoppedOrTimedOutCompilerIsKilledWithWhatItStarted) {
    // The fake compiler starts a helper that outlives it unless killed (as
    // rustc starts its linker) and then hangs; one also closes its outputs
    // first, so only the wait for its end can notice the stop.
    TempFolder scratch;
    const std::string helper_pid = (scratch.path() / "helper.pid").string();
    // The helper runs in the background and $! is its process id, written to a file because the
    // test has no other way to learn it. The path is in single quotes for the shell.
    const std::string hang = "#!/bin/sh\nsleep 60 &\necho $! > '" + helper_pid + "'\n";
    struct Case {
        std::string script;
        bool stop;
        CompileError::Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {hang + "sleep 60\n", false, CompileError::Kind::TimedOut, "did not finish within 1.5 s"},
        {hang + "exec >&- 2>&-\nsleep 60\n", false, CompileError::Kind::TimedOut, "did not finish within 1.5 s"},
        {hang + "sleep 60\n", true, CompileError::Kind::Stopped, "was stopped before it finished"},
        {hang + "exec >&- 2>&-\nsleep 60\n", true, CompileError::Kind::Stopped, "was stopped before it finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Without this the process id left by the previous case would satisfy the stop condition
        // at once, before the new compiler had started a helper, and the final check would look at
        // the wrong process.
        std::filesystem::remove(helper_pid);
        ProcessWatch watch;
        const auto started = std::chrono::steady_clock::now();
        // The stop comes once the helper has been started, so a slow machine
        // cannot stop the compiler before it has anything to leave behind; the
        // time limit leaves the same room.
        if (c.stop)
            watch.stop_requested = [&helper_pid] {
                // Reading fails while the file is missing, and also while it is empty: the shell
                // creates it for the redirection before echo writes the number. Only a readable
                // number counts as a started helper.
                std::ifstream written(helper_pid);
                pid_t pid = 0;
                return static_cast<bool>(written >> pid);
            };
        else
            watch.time_limit = std::chrono::milliseconds(1500);
        const FakeCompilerRun run = run_fake_compiler(c.script, watch);
        // Well before the fake compiler's own end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().kind, c.kind);
        // The message begins with the full path of the fake compiler, which lies in a randomly
        // named folder, so only its end can be compared.
        EXPECT_TRUE(run.result.error().message().ends_with("/rustc " + c.message)) << run.result.error().message();
        EXPECT_EQ(run.folders_left, 0U);
        std::ifstream pid_file(helper_pid);
        pid_t helper = 0;
        ASSERT_TRUE(pid_file >> helper);
        EXPECT_TRUE(ends_soon(helper)) << "the compiler's helper " << helper << " still runs";
    }
}

TEST(CompiledModelBuild, AFinishedCompilerLeavesNothingRunning) {
    // A helper left behind by a compiler that ended well goes with it.
    TempFolder scratch;
    const std::string helper_pid = (scratch.path() / "helper.pid").string();
    // The helper sends its outputs to /dev/null first. Otherwise it would hold the compiler's
    // pipes open, and a reader waiting for their end would wait for the helper as well. $5 is the
    // path after -o, where the library is expected: the arguments are the edition, the crate type,
    // the source, -o and the library.
    const FakeCompilerRun run = run_fake_compiler("#!/bin/sh\n(exec >/dev/null 2>&1; sleep 60) &\necho $! > '" +
                                                  helper_pid + "'\ntouch \"$5\"\nexit 0\n");
    ASSERT_TRUE(run.result) << run.result.error().message();
    std::ifstream pid_file(helper_pid);
    pid_t helper = 0;
    ASSERT_TRUE(pid_file >> helper);
    EXPECT_TRUE(ends_soon(helper));
}

TEST(CompiledModelBuild, BothOutputsAreDrainedAndTheArgumentsFixed) {
    // Far more output than a pipe holds, on both streams; the arguments are
    // echoed to the error output, and the library written where -o says.
    const FakeCompilerRun run = run_fake_compiler(
        "#!/bin/sh\n"
        "head -c 1000000 /dev/zero\n"
        "head -c 1000000 /dev/zero | tr '\\0' 'e' >&2\n"
        "echo \"$@\" >&2\n"
        "cat \"$3\" >&2\n"
        "touch \"$5\"\n"
        "exit 4\n");
    ASSERT_FALSE(run.result);
    // A reader that emptied one pipe before the other would hang here: the script would block on
    // the full pipe while the reader waited on the other. The failing exit code is deliberate,
    // because the error's detail is how the test sees what the script printed.
    const std::string& output = run.result.error().detail;
    ASSERT_GT(output.size(), 1000000U);
    // Exactly one million letters come first, so nothing was lost, and none of the zero bytes
    // written to the standard output got mixed in. What follows is the echoed arguments and then
    // the source file.
    EXPECT_EQ(output.find_first_not_of('e'), 1000000U);
    const std::string arguments = output.substr(1000000);
    EXPECT_EQ(arguments.rfind("--edition=2021 --crate-type=cdylib ", 0), 0U) << arguments;
    EXPECT_NE(arguments.find("/generated.rs -o "), std::string::npos);
    // The optimisation level follows the five arguments of the build.
    EXPECT_NE(arguments.find(fmt::format("/m.so -C opt-level={}\nfn main() {{}}\n", compiled_model_opt_level)),
              std::string::npos)
        << arguments;
    EXPECT_EQ(run.folders_left, 0U);
}

TEST(CompiledModelBuild, ALargeSourceIsBuiltUnoptimised) {
    // rustc's optimising passes take minutes on a source of megabytes, where
    // the unoptimised build takes seconds. The size counts each line's feed.
    const std::size_t limit = compiled_model_optimised_source_bytes;
    struct Case {
        std::vector<std::string> lines;
        int level;
    };
    // A source of exactly the limit is still optimised. One line of limit - 1 characters counts as
    // limit bytes with its feed, and one of limit characters as limit + 1. With two lines, limit/2
    // and limit/2 - 1 characters plus two feeds make limit + 1, and one character less makes
    // limit. The halves rely on the limit being even.
    const Case cases[] = {
        {{}, compiled_model_opt_level},
        {{"fn main() {}"}, compiled_model_opt_level},
        {{std::string(limit - 1, 'x')}, compiled_model_opt_level},
        {{std::string(limit, 'x')}, 0},
        {{std::string(limit / 2, 'x'), std::string(limit / 2 - 1, 'x')}, 0},
        {{std::string(limit / 2 - 1, 'x'), std::string(limit / 2 - 1, 'x')}, compiled_model_opt_level},
    };
    for (const Case& c : cases) {
        std::size_t bytes = 0;
        for (const auto& line : c.lines) bytes += line.size() + 1;
        EXPECT_EQ(compiled_model_opt_level_for(c.lines), c.level) << bytes << " bytes";
    }
}

TEST(CompiledModelBuild, TheBuildFolderIsPrivate) {
    const FakeCompilerRun run = run_fake_compiler("#!/bin/sh\ntouch \"$5\"\n");
    ASSERT_TRUE(run.result) << run.result.error().message();
    // The scoped temporary folder is gone; the build folder was inside it.
    EXPECT_EQ(run.result->library_path.filename(), "m.so");
    // The name must begin with the prefix and the id of this process, which keeps the folders of
    // test processes running side by side apart. What follows the second underscore is left open.
    EXPECT_EQ(
        run.result->build_dir.filename().string().rfind(fmt::format("arborix_codegen_{}_", ::getpid()), 0),
        0U);
}

TEST(CompiledModelBuild, AMissingCompilerIsAnIoError) {
    TempFolder temp;
    ScopedEnv path("PATH", temp.path().string());
    // HOME must point at the empty folder too, or a rustc installed in the user's own cargo folder
    // would be found and the build would go ahead.
    ScopedEnv home("HOME", temp.path().string());
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    const auto built = compile_generated_model({"fn main() {}"}, "m");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, CompileError::Kind::Io);
    EXPECT_EQ(built.error().message().rfind("I/O error: rustc: ", 0), 0U) << built.error().message();
    EXPECT_EQ(temp.entries(), 0U);
}

// --- host callbacks ---------------------------------------------------------------------

TEST(CompiledModelHost, CallbacksReadAndWriteComponentsByPosition) {
    model::Model model = build_model(
        "indepvar(t, d)\n"
        "param(k, 2)\n"
        "dervar(y, 1)\n"
        "algvar(a)\n");
    ASSERT_TRUE(model.add_component(
        model::GeometryComponent::create("stem", model_scene::GeometryProperty::Area, 5.0)));
    const ModelVTable& host = host_callback_table();
    RunContext host_run;
    // The callbacks receive this object as an untyped pointer. It refers to the model and the run
    // context without owning them, so both must outlive the calls.
    HostContext host_context{&model, &host_run};
    void* ctx = &host_context;
    const std::size_t k = *model.component_index("k");
    const std::size_t y = *model.component_index("y");
    const std::size_t a = *model.component_index("a");
    const std::size_t area = *model.component_index("stem.geom.area");
    // The component count is the first index past the end, the nearest one that must be handled as
    // out of range.
    const std::size_t beyond = model.component_count();

    // For a derived variable set_initial changes both the stored initial value and the current
    // value. The derivative written next touches neither: component_initial still answers 7.
    host.set_initial(ctx, y, 7.0);
    EXPECT_EQ(model.get_derived_variable_mut("y")->initial_value, 7.0);
    EXPECT_EQ(host.component_value(ctx, y), 7.0);
    host.set_derivative(ctx, y, -3.0);
    EXPECT_EQ(host.component_derivative(ctx, y), -3.0);
    EXPECT_EQ(host.component_initial(ctx, y), 7.0);
    host.set_derivative(ctx, k, 9.0);  // not a derived variable: nothing
    // A component without a derivative or an initial value of its own answers its current value to
    // both questions, here the 2 that k was declared with.
    EXPECT_EQ(host.component_derivative(ctx, k), 2.0);
    EXPECT_EQ(host.component_initial(ctx, k), 2.0);
    // An algebraic variable has no separate initial value, so set_initial writes its current
    // value. set_residual leaves that value alone.
    host.set_initial(ctx, a, 4.0);
    EXPECT_EQ(value_of(model, "a"), 4.0);
    host.set_residual(ctx, a, 1.0);
    EXPECT_EQ(value_of(model, "a"), 4.0);

    // Area is measured: set_initial clears the outside mark and nothing else.
    auto* geometry = model.get_geometry_component_mut("stem.geom.area");
    geometry->external_pending = true;
    host.set_initial(ctx, area, 1.0);
    EXPECT_FALSE(geometry->external_pending);
    EXPECT_EQ(geometry->committed_value, 5.0);
    EXPECT_FALSE(geometry->pending_value);

    // Beyond the last component: reads give 0.0, writes change nothing.
    EXPECT_EQ(host.component_value(ctx, beyond), 0.0);
    EXPECT_EQ(host.component_initial(ctx, beyond), 0.0);
    EXPECT_EQ(host.component_value_at(ctx, beyond, 1.0), 0.0);
    host.set_value(ctx, beyond, 1.0);
    host.set_initial(ctx, beyond, 1.0);

    // Bounds in the wrong order give NaN instead of a number from the swapped range, and equal
    // bounds give that bound.
    EXPECT_TRUE(std::isnan(host.sample_uniform(2.0, 1.0)));
    EXPECT_EQ(host.sample_uniform(3.0, 3.0), 3.0);
    const std::string text = "a failure";
    // The text is passed as a pointer and a length, with no terminating zero needed, and ends up
    // in the run context rather than in the model.
    host.report_error(ctx, text.data(), text.size());
    EXPECT_EQ(host_run.callback_error, "a failure");
}

// A library's entry written in C++ (no rustc needed): y' = -k y with
// a = k y, every read and write through the table as generated code does,
// plus a read beyond the last component and a derivative written to a
// parameter, which must change nothing.
struct DecayIndices {
    std::size_t k = 0, y = 0, a = 0, beyond = 0;
};
// The entries are plain functions and cannot capture anything, so the indices reach them through
// this variable. It must be filled from the model about to run before the simulation starts.
DecayIndices decay_indices;

std::int32_t decay_initialize(void* ctx, const ModelVTable* table) { return table->finalize_initialize(ctx); }

std::int32_t decay_compute(void* ctx, const ModelVTable* table) {
    const DecayIndices& at = decay_indices;
    table->update_input_variables(ctx);
    // The order matters: a is stored first because the next line reads it back to form the
    // derivative, -k y.
    table->set_value(ctx, at.a, table->component_value(ctx, at.k) * table->component_value(ctx, at.y));
    table->set_derivative(ctx, at.y, -table->component_value(ctx, at.a));
    table->set_derivative(ctx, at.k, 99.0);
    // Both checks test what the table promises. The read beyond the end must give 0. The
    // derivative of k must still answer its value 0.5 and not the 99 just written, as a parameter
    // has no derivative. A failure is reported as text first and then as a nonzero result.
    if (table->component_value(ctx, at.beyond) != 0.0 || table->component_derivative(ctx, at.k) != 0.5) {
        const std::string text = "unexpected read";
        table->report_error(ctx, text.data(), text.size());
        return 1;
    }
    return 0;
}

TEST(CompiledModelHost, AnEntryRunsThroughTheBoundAddressesOfASimulation) {
    Simulation simulation(build_model(
        "indepvar(t)\n"
        "param(k, 0.5)\n"
        "dervar(y, 2)\n"
        "algvar(a)\n"));
    model::Model& model = simulation.model;
    decay_indices = {*model.component_index("k"), *model.component_index("y"), *model.component_index("a"),
                     model.component_count()};
    // With the model's own blocks gone the interpreter has nothing to evaluate, so a correct
    // result can only come from the installed entries.
    model.compute_blocks.clear();
    install_compiled_model(simulation.context,
                           std::make_shared<const CompiledModel>(std::nullopt, decay_initialize, decay_compute, nullptr));
    simulation.solver = std::make_unique<RK4FixedSolver>(0.01);
    // Twice: the second run finds its addresses bound already.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(simulation.run(0.0, 2.0)) << run;
        // y = 2 e^{-t/2}; RK4's error at this step is far below the tolerance.
        EXPECT_NEAR(value_of(model, "y"), 2.0 * std::exp(-1.0), 1e-9) << run;
        // The 99 written as the derivative of k at each compute must not have moved the parameter
        // during the run.
        EXPECT_EQ(value_of(model, "k"), 0.5);
    }
}

// --- building, loading and running with rustc ------------------------------------------

// Every function the interpreter has a Rust text for, a conditional, a
// bounded while loop and history reads, over two state variables.
constexpr const char* kRichText =
    "indepvar(t)\n"
    "param(k, 0.5)\n"
    "param(c, 3)\n"
    "dervar(y, 1)\n"
    "dervar(z, 0)\n"
    "algvar(rate)\n"
    "algvar(w)\n"
    "algvar(n)\n"
    "algvar(h)\n"
    "initial(k) = c / 10 + 0.05\n"
    "initial(y) = 1.5\n"
    "rate = -k * y + sin(t * 1_rad) * 0.1 - cos(2_rad * t) / 7\n"
    "w = exp(-y) + expint(y + 0.25) + sqrt(abs(y)) + y ^ 1.5 + ln(1 + y * y) + log10(2 + y) + tanh(y) "
    "+ 10 ^ (y / 5) + y % 0.3 + pi() * y\n"
    "if (y > 1) {\n"
    "  n = 1\n"
    "} else {\n"
    "  n = 0\n"
    "  while (n < 3) {\n"
    "    n = n + 1\n"
    "  }\n"
    "}\n"
    "h = previous(y) + average(y, 0, t) + integral(y, 0, t)\n"
    "deriv(y) = rate\n"
    "deriv(z) = w + n + h\n";

// Runs the model in the context (a compiled model's hooks, or none) with
// Euler and answers every component's history.
std::vector<std::vector<double>> euler_histories(model::Model model, RunContext context = {}) {
    // The names are copied first because add_storage_component receives the model for changing,
    // and the list should not be walked while that happens. Storage must also be added before the
    // model and the context are moved into the simulation.
    std::vector<std::string> names;
    for (const auto& component : model.components()) names.push_back(component->name());
    for (std::string& name : names) add_storage_component(model, context, std::move(name));
    Simulation simulation(std::move(model));
    // Replaces the simulation's context as a whole, which brings in the hooks together with the
    // storage added above. With the default context there are no hooks and the model's blocks are
    // interpreted.
    simulation.context = std::move(context);
    simulation.solver = std::make_unique<EulerSolver>(0.01);
    const auto done = simulation.run(0.0, 2.0);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().description);
    std::vector<std::vector<double>> histories;
    for (const auto& component : simulation.model.components()) histories.push_back(component->values());
    return histories;
}

TEST(CompiledModelRun, AnEulerRunEqualsTheInterpretedRunBitForBit) {
    REQUIRE_RUSTC();
    const model::Model source = build_model(kRichText);
    auto compiled = compile_model(source, "rich");
    ASSERT_TRUE(compiled) << compiled.error().message();
    EXPECT_FALSE(source.compute_blocks.empty());  // the given model keeps its blocks
    EXPECT_TRUE(compiled->model.compute_blocks.empty());
    ASSERT_TRUE(compiled->compiled->build_dir());
    EXPECT_TRUE(fs::exists(*compiled->compiled->build_dir() / "generated.rs"));

    const auto interpreted = euler_histories(build_model(kRichText));
    const auto run = euler_histories(std::move(compiled->model), std::move(compiled->context));
    ASSERT_EQ(interpreted.size(), run.size());
    std::size_t compared = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        ASSERT_EQ(interpreted[i].size(), run[i].size()) << "component " << i;
        for (std::size_t j = 0; j < run[i].size(); ++j) {
            ASSERT_TRUE(same_bits(interpreted[i][j], run[i][j]))
                << "component " << i << " sample " << j << ": " << interpreted[i][j] << " vs " << run[i][j];
            ++compared;
        }
    }
    // Nine components (t, two parameters, two derived and four algebraic variables) with 201
    // samples each: 200 steps of 0.01 from 0 to 2 plus the start. Without this count two sets of
    // empty histories would pass the loop unnoticed.
    EXPECT_EQ(compared, 9U * 201U);
}

TEST(CompiledModelRun, TheExponentialIntegralAgreesWithTheInterpreterEverywhere) {
    REQUIRE_RUSTC();
    // One parameter and one result per argument, across every method's range
    // and its edges, with NaN and the infinities.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> xs = {-700.0, -50.0,  -10.0,  -2.000001,   -2.0,  -1.999999, -1.0,
                                    -0.5,   -1e-10, 1e-300, 1e-10,       0.3,   1.0,       2.0,
                                    10.0,   39.99,  40.0,   40.01,       100.0, 700.0,     709.5,
                                    720.0,  inf,    -inf,   std::nan("")};
    std::string text = "indepvar(t)\n";
    for (std::size_t i = 0; i < xs.size(); ++i) text += fmt::format("param(x{0}, 0)\nalgvar(e{0})\n", i);
    for (std::size_t i = 0; i < xs.size(); ++i) text += fmt::format("e{0} = expint(x{0})\n", i);
    const model::Model source = build_model(text);
    auto compiled = compile_model(source, "ei");
    ASSERT_TRUE(compiled) << compiled.error().message();
    model::Model& model = compiled->model;
    // The arguments are set after the build, so the generated code has to read them from the model
    // at run time and cannot have the declared 0 worked into it.
    for (std::size_t i = 0; i < xs.size(); ++i)
        model.get_parameter_mut(fmt::format("x{}", i))->set_value(xs[i]);
    ASSERT_TRUE(engine::compute(model, compiled->context));
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double expected = model::exponential_integral(xs[i]);
        const double got = value_of(model, fmt::format("e{}", i));
        // Two NaNs are accepted whatever their bits, since the sign and payload of a NaN may
        // differ between two correct calculations. Other results must agree in every bit.
        EXPECT_TRUE(same_bits(expected, got) || (std::isnan(expected) && std::isnan(got)))
            << "x = " << xs[i] << ": " << expected << " vs " << got;
    }
}

TEST(CompiledModelRun, FailuresOfTheGeneratedCodeReachTheCaller) {
    REQUIRE_RUSTC();
    // A while loop that never ends, and an initial equation whose right side
    // has no Rust text (a history function of a component the model lacks is
    // not possible to write, so use the loop in both phases).
    const model::Model source = build_model(
        "indepvar(t)\n"
        "algvar(n)\n"
        "param(p, 1)\n"
        "n = 0\n"
        "while (p > 0) {\n"
        "  n = n + 1\n"
        "}\n");
    auto compiled = compile_model(source, "loop");
    ASSERT_TRUE(compiled) << compiled.error().message();
    model::Model& model = compiled->model;
    ASSERT_TRUE(engine::initialize(model, compiled->context, nullptr, 0.0));
    const auto done = engine::compute(model, compiled->context);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "InfiniteWhileLoop");
    // The failure comes back as the result of compute, and no callback error is left in the
    // context that a later call could mistake for its own.
    EXPECT_FALSE(compiled->context.callback_error);
    // Values written before the failure stay in the model. Starting from 0 with one added per
    // pass, n shows that the body ran 1000001 times before the loop was given up.
    EXPECT_EQ(value_of(model, "n"), 1000001.0);
}

TEST(CompiledModelRun, HooksKeepTheirLibraryAfterTheCompiledModelIsReleased) {
    REQUIRE_RUSTC();
    // Two libraries installed on one thread; each model keeps calling its own.
    auto decay_built = compile_model(build_model(kDecayText), "decay");
    ASSERT_TRUE(decay_built) << decay_built.error().message();
    auto decay = std::make_optional(std::move(*decay_built));
    // Overwriting the moved-from result makes sure that it holds nothing of the library, so that
    // the reset of decay below really releases everything except the copied hooks.
    decay_built = std::unexpected(CompiledModelError{});
    auto growth = compile_model(build_model(kDecayText), "growth");
    ASSERT_TRUE(growth) << growth.error().message();
    const fs::path decay_dir = *decay->compiled->build_dir();

    // Another model holding the decay hooks: release everything else.
    model::Model holder = build_model(kDecayText);
    engine::RunContext holder_run;
    holder_run.initialize_hook = decay->context.initialize_hook;
    holder_run.compute_hook = decay->context.compute_hook;
    // Both kinds of block are removed so that k = 0.25 and the rate below can only have been
    // computed by the library behind the hooks.
    holder.compute_blocks.clear();
    holder.initial_blocks.clear();
    decay.reset();
    EXPECT_TRUE(fs::exists(decay_dir));

    ASSERT_TRUE(engine::initialize(holder, holder_run, nullptr, 0.0));
    EXPECT_EQ(value_of(holder, "k"), 0.25);  // the library's initial(k)
    ASSERT_TRUE(engine::compute(holder, holder_run));
    // k is now 0.25 from the library's initialisation and y is 1, so rate = -0.25 * 1. With the
    // declared k it would have been -0.5.
    EXPECT_EQ(value_of(holder, "rate"), -0.25);
    ASSERT_TRUE(engine::initialize(growth->model, growth->context, nullptr, 0.0));
    ASSERT_TRUE(engine::compute(growth->model, growth->context));

    // The last holder gone, the folder goes with the library.
    holder_run.initialize_hook = nullptr;
    holder_run.compute_hook = nullptr;
    // Both hooks had to be cleared for this, since either one alone would keep the library and its
    // folder alive.
    EXPECT_FALSE(fs::exists(decay_dir));
}

TEST(CompiledModelRun, TheLoaderChecksTheAbiAndTheEntryPoints) {
    REQUIRE_RUSTC();
    // One library, several prefixes: each answers its own ABI version.
    std::vector<std::string> lines;
    // Adds an initialise and a compute function that do nothing but answer 0. The doubled braces
    // are fmt's way of writing single ones into the Rust text.
    const auto entries = [&](std::string_view prefix) {
        lines.push_back(fmt::format(
            "#[no_mangle] pub extern \"C\" fn {}_initialize(_c: *mut u8, _v: *const u8) -> i32 {{ 0 }}",
            prefix));
        lines.push_back(fmt::format(
            "#[no_mangle] pub extern \"C\" fn {}_compute(_c: *mut u8, _v: *const u8) -> i32 {{ 0 }}",
            prefix));
    };
    for (auto [prefix, version] : {std::pair{"one", 1}, std::pair{"two", 2}, std::pair{"three", 3}}) {
        lines.push_back(fmt::format("#[no_mangle] pub extern \"C\" fn {}_abi_version() -> u32 {{ {} }}",
                                    prefix, version));
        entries(prefix);
    }
    // This prefix has both entry points but no version function, while "half" below has a matching
    // version and an initialise function but no compute. Each therefore fails at a different step
    // of the loader.
    entries("none");
    lines.push_back("#[no_mangle] pub extern \"C\" fn half_abi_version() -> u32 { 2 }");
    lines.push_back("#[no_mangle] pub extern \"C\" fn half_initialize() -> i32 { 0 }");
    auto built = compile_generated_model(lines, "abi");
    ASSERT_TRUE(built) << built.error().message();

    // No folder is handed over here, so releasing the loaded model leaves the library in place for
    // the loads that follow.
    EXPECT_TRUE(load_compiled_model(built->library_path, "two", std::nullopt));
    // Version 1 and version 3 are both turned away, so the loader wants exactly 2 and not at least
    // 2.
    for (const char* prefix : {"one", "three"}) {
        const auto loaded = load_compiled_model(built->library_path, prefix, std::nullopt);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), "symbol not found: Incompatible compiled model ABI");
    }
    auto loaded = load_compiled_model(built->library_path, "none", std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message().rfind("symbol not found: Compiled model requires regeneration: ", 0),
              0U);
    loaded = load_compiled_model(built->library_path, "half", std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message().rfind("symbol not found: symbol 'half_compute': ", 0), 0U);
    loaded = load_compiled_model(built->build_dir / "absent.so", "two", std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message().rfind(
                  "failed to open library: " + (built->build_dir / "absent.so").string() + ": ", 0),
              0U);
    // A failing load leaves the folder; the loaded model removes it.
    EXPECT_TRUE(fs::exists(built->build_dir));
    // This time the folder is handed over. The loaded model is a temporary that dies at the end of
    // this statement, so the folder must be gone by the next line.
    EXPECT_TRUE(load_compiled_model(built->library_path, "two", built->build_dir));
    EXPECT_FALSE(fs::exists(built->build_dir));
}

TEST(CompiledModelRun, RealCompilerErrorsAreReported) {
    REQUIRE_RUSTC();
    TempFolder temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    const auto built = compile_generated_model({"this is not rust"}, "bad");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, CompileError::Kind::RustcFailed);
    EXPECT_EQ(built.error().status, "exit code: 1");
    EXPECT_NE(built.error().detail.find("error"), std::string::npos);
    EXPECT_EQ(temp.entries(), 0U);
}

TEST(CompiledModelRun, ASumOfAHundredThousandTermsCompiles) {
    REQUIRE_RUSTC();
    // The 99999 additions make 390 segments of 256 operators and one of 159. Written as one nested
    // expression they would be far too deep for the compiler to parse.
    const model::Model source =
        build_model("indepvar(t)\nparam(x[100000], 0.5)\nalgvar(total)\ntotal = sum i in x { x[i] }\n");
    auto compiled = compile_model(source, "large");
    // The compiler's messages may quote the enormous source line, so only the first 2000
    // characters are printed.
    ASSERT_TRUE(compiled) << compiled.error().message().substr(0, 2000);
    ASSERT_TRUE(engine::compute(compiled->model, compiled->context));
    // Exact equality is right here: 0.5 and all its multiples up to 50000 are exact in a double,
    // so no addition rounds.
    EXPECT_EQ(value_of(compiled->model, "total"), 50000.0);
}

}  // namespace
}  // namespace arborix::engine
