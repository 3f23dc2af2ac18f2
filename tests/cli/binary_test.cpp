// The real `arborix` executable, run as a user runs it: arguments, standard
// input, exit code, standard output and standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/engine/compiled_model.hpp"
#include "tests/service/runs/lifecycle_workspace.hpp"
#include "tests/support/program_paths.hpp"
#include "tests/support/required_tool.hpp"

extern char** environ;

namespace arborix::cli {
namespace {

namespace fs = std::filesystem;

const std::string kData = ARBORIX_TEST_DATA_DIR;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ArborixBinary : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               (std::string("arborix_binary_") + info->name() + "_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Runs the executable with `args` (after the program name) and `input` on
    // standard input (an empty standard input when none is given).
    Outcome run(const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt) {
        return run_program(ARBORIX_CLI_BINARY, args, input);
    }

    // Runs `program` so, with `extra_env` added to this process's environment.
    Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::optional<std::string>& input = std::nullopt,
                        const std::vector<std::string>& extra_env = {}) {
        const fs::path in = file("stdin", input.value_or(""));
        const fs::path out = dir_ / "stdout";
        const fs::path err = dir_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_words(extra_env);
        for (char** e = environ; *e; ++e) env_words.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& word : env_words) envp.push_back(word.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        Outcome outcome;
        int status = 0;
        if (spawned == 0 && ::waitpid(pid, &status, 0) == pid) {
            // A crash (a signal) never counts as an exit code.
            outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        outcome.out = slurp(out);
        outcome.err = slurp(err);
        return outcome;
    }

    // Runs the executable with `args`, sends it `signal` once its standard
    // output has shown a line that starts with `hook`, and waits for its end:
    // the raw wait status, standard output and standard error. The three stop
    // signals take their default disposition in the child, whatever this
    // process inherited (a test run in the background may ignore them).
    struct Signalled {
        int status = 0;
        std::string out;
        std::string err;
    };
    Signalled run_and_signal(const std::vector<std::string>& args, std::string_view hook, int signal) {
        int pipe_fds[2];
        EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        const fs::path err = dir_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, stop);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<std::string> words{ARBORIX_CLI_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipe_fds[1]);
        Signalled outcome;
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) {
            ::close(pipe_fds[0]);
            return outcome;
        }
        bool sent = false;
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0) {
                if (errno == EINTR) continue;
                break;
            }
            outcome.out.append(buffer, static_cast<std::size_t>(got));
            if (!sent && (outcome.out.starts_with(hook) ||
                          outcome.out.find("\n" + std::string(hook)) != std::string::npos)) {
                ::kill(pid, signal);
                sent = true;
            }
        }
        ::close(pipe_fds[0]);
        EXPECT_TRUE(sent) << "no line starting with " << hook << " in:\n" << outcome.out;
        ::waitpid(pid, &outcome.status, 0);
        outcome.err = slurp(err);
        return outcome;
    }

    fs::path dir_;
};

const std::string kVersion = "Arborix 2.3.0\n";
// The delivered example of one decaying carbon pool, inside a copy of `examples`.
const fs::path kDecayExample = "examples/arborix-examples/carbon_decay_ode";
const std::string kValid = "\u2713 Model is valid\n";

std::string error_line(std::string_view message) { return "Error: " + std::string(message) + "\n"; }

TEST_F(ArborixBinary, ExitCodesAndOutputs) {
    const fs::path big = dir_ / "big.txt";
    { std::ofstream(big) << "indepvar(t, h)\n"; }
    fs::resize_file(big, 50u << 20);
    const fs::path model = file("model.txt", "indepvar(t, h)\n");
    // Blocks nested far deeper than any model needs: a verdict, not a crash.
    std::string deep = "indepvar(t, h)\nparam(a, 1)\n";
    for (int i = 0; i < 20000; ++i) deep += "if (a > 0) {\n";
    for (int i = 0; i < 20000; ++i) deep += "}\n";

    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> input;
        int code;
        std::string out;       // exact
        std::string err_part;  // exact when `err_exact`, else a part of it
        bool err_exact = true;
    };
    const Case cases[] = {
        // The version line, and nothing else, whatever follows.
        {{"-v"}, {}, 0, kVersion, ""},
        {{"--version"}, {}, 0, kVersion, ""},
        {{"-v", "run-simulation", "x"}, {}, 0, kVersion, ""},
        // Parse failures: exit 2, nothing on standard output.
        {{"run-simulation"}, {}, 2, "", "FILE is required", false},
        {{"run-simulation", "x", "--verbosity", "Normal"},
         {},
         2,
         "",
         "possible values are quiet, normal, detailed",
         false},
        {{"run-simulation", "x", "--light-global-ray-count", "4294967296"},
         {},
         2,
         "",
         "not in 0..=4294967295",
         false},
        {{"run-simulation", "x", "--light-global-ray-count", "-1"},
         {},
         2,
         "",
         "not in 0..=4294967295",
         false},
        {{"run-simulation", "x", "-v"}, {}, 2, "", "-v", false},
        {{"run-simulaton", "x"}, {}, 2, "", "run-simulaton", false},
        {{"workspace.arbx"}, {}, 2, "", "workspace.arbx", false},
        {{"run-simulation", "bad\xFF.arbx"}, {}, 2, "", "invalid UTF-8", false},
        // Accepted lines reach their handler.
        {{"run-simulation", "no-such-workspace.arbx", "--light-seed", "18446744073709551615"},
         {},
         1,
         "",
         error_line("Workspace file 'no-such-workspace.arbx' does not exist")},
        {{"run-calibration", "no-such-workspace.arbx", "--verbosity", "quiet"},
         {},
         1,
         "",
         error_line("Workspace file 'no-such-workspace.arbx' does not exist")},
        {{"run-sensitivity", "x", "--light-global-ray-count", "0", "--geometry-light-update-interval", "nan"},
         {},
         1,
         "",
         error_line("Workspace file 'x' does not exist")},
        {{"run-uncertainty", "no-such-workspace.arbx", "--verbosity", "detailed"},
         {},
         1,
         "",
         error_line("Workspace file 'no-such-workspace.arbx' does not exist")},
        // Help.
        {{"help", "run-sensitivity"}, {}, 0, "", ""},
        // validate-model: every way the code cannot be read.
        {{"validate-model"}, {}, 1, "", error_line("Please provide a workspace file or use --stdin")},
        {{"validate-model", kData + "/binary.dat"},
         {},
         1,
         "",
         error_line("Failed to read file '" + kData +
                    "/binary.dat': the file holds binary data (a NUL byte on line 1), not model text")},
        {{"validate-model", big.string()},
         {},
         1,
         "",
         error_line("Failed to read file '" + big.string() +
                    "': the file is larger than 16 MiB, the limit for model code")},
        {{"validate-model", kData + "/empty.txt"},
         {},
         1,
         "",
         error_line("Failed to read file '" + kData + "/empty.txt': the file is empty")},
        {{"validate-model", kData + "/latin1_model.txt"},
         {},
         1,
         "",
         error_line("Failed to read file '" + kData +
                    "/latin1_model.txt': the file is not valid UTF-8 text (first invalid byte on line 3)")},
        {{"validate-model", "--stdin"},
         std::string("indepvar(t, h)\n\xFF\n"),
         1,
         "",
         error_line(
             "Failed to read from stdin: the input is not valid UTF-8 text (first invalid byte on line 2)")},
        {{"validate-model", "--stdin"},
         std::string(),
         1,
         "",
         error_line("Failed to read from stdin: the input is empty")},
        {{"validate-model", (dir_ / "absent.txt").string()},
         {},
         1,
         "",
         error_line("Failed to read file '" + (dir_ / "absent.txt").string() +
                    "': No such file or directory")},
        {{"validate-model", file("ws.arbx", "{}").string()},
         {},
         1,
         "",
         error_line("Workspace file does not contain modelling.modelCode")},
        // Readable code reaches the model build; "X.ARBX" is plain code.
        {{"validate-model", model.string()}, {}, 0, kValid, ""},
        {{"validate-model", kData + "/X.ARBX"}, {}, 0, kValid, ""},
        {{"validate-model", "--stdin", (dir_ / "ignored.arbx").string()},
         std::string("indepvar(t, h)\n"),
         0,
         kValid,
         ""},
        {{"validate-model", "--stdin"},
         deep,
         1,
         "\u2717 Model has 1 error(s)\n  Line 203: Block statements are nested too deeply (more than 200 levels).\n",
         error_line("Validation failed with 1 error(s)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = run(c.args, c.input);
        EXPECT_EQ(outcome.code, c.code);
        if (c.code == 0 && c.out.empty()) {
            EXPECT_FALSE(outcome.out.empty());  // help
        } else {
            EXPECT_EQ(outcome.out, c.out);
        }
        if (c.err_exact) {
            EXPECT_EQ(outcome.err, c.err_part);
        } else {
            EXPECT_NE(outcome.err.find(c.err_part), std::string::npos) << outcome.err;
        }
    }
}

TEST_F(ArborixBinary, HelpOfASubcommandNamesItsOptions) {
    const Outcome outcome = run({"help", "run-sensitivity"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind("Run a sensitivity analysis from a workspace file\n", 0), 0u);
    EXPECT_NE(outcome.out.find("--light-global-ray-count"), std::string::npos);
}

// The command line loads nothing of the desktop: no toolkit, no web engine,
// none of the libraries only the windows use, nor those only some runs use.
// Linking one of them back into the executable makes every headless command
// pay for loading it.
TEST_F(ArborixBinary, TheCommandLineLoadsNoLibraryOfTheDesktopNorOfSomeRunsAlone) {
    // What the dynamic loader would load, as ldd lists it, without running the program.
    const Outcome listed =
        run_program(ARBORIX_CLI_BINARY, {"--version"}, std::nullopt, {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    ASSERT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out;
    for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libsoup",
                                "libglib-2.0", "libgobject-2.0", "libgio-2.0", "libcairo", "libpango",
                                "libcrypto", "libbrotli", "libuuid", "libpng"}) {
        EXPECT_EQ(listed.out.find(library), std::string::npos) << library << " is loaded:\n" << listed.out;
    }
    // Nor those of a few runs alone: the Vulkan loader is opened when the device
    // light path is chosen, SUNDIALS and PCRE2 are linked into the executable.
    for (const char* library : {"libvulkan", "libsundials", "libpcre2"}) {
        EXPECT_EQ(listed.out.find(library), std::string::npos) << library << " is loaded:\n" << listed.out;
    }
}

// Without arguments the executable loads the desktop module from the place
// the build gives relative to the executable's own folder, wherever the
// executable was started from (here a copy in a folder of its own, reached
// once through a symbolic link); a module that is missing or unusable ends
// the start with one "Error:" line and exit code 1, before anything else.
TEST_F(ArborixBinary, TheDesktopModuleIsFoundBesideTheExecutable) {
    const fs::path prefix = dir_ / "prefix";
    const fs::path binary = prefix / "bin" / "arborix";
    const fs::path module = (binary.parent_path() / ARBORIX_DESKTOP_MODULE).lexically_normal();
    fs::create_directories(binary.parent_path());
    fs::create_directories(module.parent_path());
    fs::copy_file(ARBORIX_CLI_BINARY, binary);
    const fs::path link = dir_ / "elsewhere" / "arborix";
    fs::create_directories(link.parent_path());
    fs::create_symlink(binary, link);
    const std::string cannot_load =
        "Error: cannot load the desktop application from '" + module.string() + "': ";

    struct Case {
        std::string what;
        std::optional<fs::path> module_file;  // copied to the module's place; none: no module there
        std::string program;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err_start;  // the start of standard error
        std::string err_holds;  // a part of it
    };
    const std::vector<Case> cases{
        {"no module", std::nullopt, binary, {}, 1, "", cannot_load, "No such file or directory"},
        {"no module, end of options alone", std::nullopt, binary, {"--"}, 1, "", cannot_load, ""},
        {"not a shared object", kData + "/binary.dat", binary, {}, 1, "", cannot_load, ""},
        {"a module without the entry",
         ARBORIX_FAKE_DESKTOP_WITHOUT_ENTRY,
         binary,
         {},
         1,
         "",
         cannot_load,
         "arborix_desktop_run"},
        {"the module", ARBORIX_FAKE_DESKTOP, binary, {}, 0, "fake desktop started\n", "", ""},
        {"the module, through a link", ARBORIX_FAKE_DESKTOP, link, {}, 0, "fake desktop started\n", "", ""},
        // Arguments that name no subcommand do not start the desktop.
        {"a version line, not the desktop", ARBORIX_FAKE_DESKTOP, binary, {"--version"}, 0, kVersion, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(module);
        if (c.module_file) fs::copy_file(*c.module_file, module);
        const Outcome outcome = run_program(c.program, c.args);
        EXPECT_EQ(outcome.code, c.code) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err.rfind(c.err_start, 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err_holds), std::string::npos) << outcome.err;
        // One line: the error and nothing else.
        if (c.code == 1) {
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        }
    }
}

// A reader that goes away early must not make the program fail or crash.
TEST_F(ArborixBinary, ClosedOutputIsNotACrash) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = ARBORIX_CLI_BINARY;
    std::string help = "--help";
    char* argv[] = {program.data(), help.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
}

// The verdicts of the model build, with its own line messages.
TEST_F(ArborixBinary, VerdictsOfTheModelBuild) {
    Outcome outcome = run({"validate-model", "--stdin"}, std::string("indepvar(t, h)\n"));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, "\u2713 Model is valid\n");
    EXPECT_EQ(outcome.err, "");

    outcome = run({"validate-model", kData + "/X.ARBX"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, "\u2713 Model is valid\n");

    outcome = run({"validate-model", kData + "/errors_on_lines_3_and_7.txt"});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.out,
              "\u2717 Model has 2 error(s)\n"
              "  Line 3: Invalid parameter value.\n"
              "  Line 7: Not an equation (should contain one '=' sign).\n");
    EXPECT_EQ(outcome.err, "Error: Validation failed with 2 error(s)\n");

    outcome = run({"validate-model", std::string(ARBORIX_SOURCE_DIR) + "/examples/shoot_growth.txt"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, "\u2713 Model is valid\n");
}

// Reads a comma-separated results file into its header and rows of numbers.
struct ResultsFile {
    std::string header;
    std::vector<std::vector<double>> rows;
};

ResultsFile read_results(const fs::path& path) {
    ResultsFile results;
    std::istringstream text(slurp(path));
    std::getline(text, results.header);
    for (std::string line; std::getline(text, line);) {
        std::vector<double> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
        results.rows.push_back(row);
    }
    return results;
}

// The litter decay example run as a compiled model: the same results as the
// interpreted run, and no build folder left behind.
TEST_F(ArborixBinary, RunSimulationWithACompiledModel) {
    REQUIRE_TOOL(arborix::engine::find_rustc().has_value(),
                 "rustc not found on PATH or in $HOME/.cargo/bin: compiled models not tested");
    fs::copy(fs::path(ARBORIX_SOURCE_DIR) / "examples", dir_ / "examples", fs::copy_options::recursive);
    const Outcome outcome =
        run({"run-simulation", (dir_ / kDecayExample / "carbon_decay_ode.arbx").string(), "--compile-model"});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("Starting model compilation\nModel compilation successful in "),
              std::string::npos)
        << outcome.out;
    const ResultsFile decay = read_results(dir_ / kDecayExample / "results/carbon_decay_ode.csv");
    ASSERT_EQ(decay.rows.size(), 74u);
    for (std::size_t row = 0; row < decay.rows.size(); ++row) {
        const double exact = 500.0 * std::exp(-0.002 * 10.0 * static_cast<double>(row));
        EXPECT_NEAR(decay.rows[row][1], exact, 1e-6 * exact) << "row " << row;
    }
}

// The shipped example workspaces, run headless by the real executable on
// copies in a private folder (their results go next to the workspace).
TEST_F(ArborixBinary, RunSimulationOnTheShippedExamples) {
    const fs::path examples = fs::path(ARBORIX_SOURCE_DIR) / "examples";
    fs::copy(examples, dir_ / "examples", fs::copy_options::recursive);

    // Litter carbon decay: C0 = 500 g m-2, k = 0.002 per day, against
    // C0 e^(-kt) every 10 days.
    const fs::path decay_workspace = dir_ / kDecayExample / "carbon_decay_ode.arbx";
    const fs::path decay_results = dir_ / kDecayExample / "results/carbon_decay_ode.csv";
    Outcome outcome = run({"run-simulation", decay_workspace.string()});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("Starting simulation\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Progress: 100% ("), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Simulation completed successfully in "), std::string::npos) << outcome.out;
    const ResultsFile decay = read_results(decay_results);
    EXPECT_EQ(decay.header, "t (d),C (g.m^-2)");
    ASSERT_EQ(decay.rows.size(), 74u);
    for (std::size_t row = 0; row < decay.rows.size(); ++row) {
        ASSERT_EQ(decay.rows[row].size(), 2u);
        const double t = 10.0 * static_cast<double>(row);
        EXPECT_NEAR(decay.rows[row][0], t, 1e-9);
        const double exact = 500.0 * std::exp(-0.002 * t);
        EXPECT_NEAR(decay.rows[row][1], exact, 1e-6 * exact) << "t " << t;
    }

    // Quiet: nothing at all on either stream, and the same results.
    fs::remove(decay_results);
    outcome = run({"run-simulation", decay_workspace.string(), "--verbosity", "quiet"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_results(decay_results).rows.size(), 74u);

    // Logistic growth driven by a temperature column: with T linear between
    // the daily values, the integral of r over whole days is the trapezoid
    // sum, so N(d) = K / (1 + (K/N0 - 1) e^(-r20/20 * integral of T)).
    outcome =
        run({"run-simulation", (dir_ / "examples/logistic_input.arbx").string(), "--verbosity", "quiet"});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    std::vector<double> temperature;
    {
        std::istringstream csv(slurp(dir_ / "examples/data/logistic_temperature.csv"));
        std::string line;
        std::getline(csv, line);
        std::getline(csv, line);
        while (std::getline(csv, line)) temperature.push_back(std::stod(line.substr(line.find(',') + 1)));
    }
    const ResultsFile growth = read_results(dir_ / "examples/results/logistic_input.csv");
    EXPECT_EQ(growth.header.rfind("t (d),T (°C),r (", 0), 0u) << growth.header;
    ASSERT_EQ(growth.rows.size(), 31u);
    double integral = 0.0;
    for (std::size_t day = 0; day < growth.rows.size(); ++day) {
        if (day > 0) integral += 0.5 * (temperature[day - 1] + temperature[day]);
        const double exact = 500.0 / (1.0 + (500.0 / 5.0 - 1.0) * std::exp(-0.4 / 20.0 * integral));
        ASSERT_EQ(growth.rows[day].size(), 4u);
        EXPECT_NEAR(growth.rows[day][1], temperature[day], 1e-9) << "day " << day;
        EXPECT_NEAR(growth.rows[day].back(), exact, 1e-5 * exact) << "day " << day;
    }
}

// Whether every object of the value lists its keys in ascending byte order.
bool keys_sorted(const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        std::string previous;
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first && !(previous < key)) return false;
            previous = key;
            first = false;
            if (!keys_sorted(member)) return false;
        }
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (!keys_sorted(element)) return false;
    }
    return true;
}

// The light-driven example: a clear sky over three leaves, light every hour.
TEST_F(ArborixBinary, RunSimulationWithClearSkyLight) {
    const fs::path examples = fs::path(ARBORIX_SOURCE_DIR) / "examples";
    fs::copy(examples, dir_ / "examples", fs::copy_options::recursive);
    const fs::path diagnostics = dir_ / "diagnostics.jsonl";
    const Outcome outcome = run({"run-simulation", (dir_ / "examples/canopy_light.arbx").string(),
                                 "--verbosity", "quiet", "--light-diagnostics-jsonl", diagnostics.string()});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");

    const ResultsFile results = read_results(dir_ / "examples/results/canopy_light.csv");
    EXPECT_EQ(results.header, "t (d),apar (\u00b5mol.s^-1),A (\u00b5mol)");
    ASSERT_EQ(results.rows.size(), 25u);
    // Dark at midnight (UTC, 5 degrees east on 21 June), lit at noon; the
    // integral never decreases.
    EXPECT_EQ(results.rows.front()[1], 0.0);
    EXPECT_GT(results.rows[12][1], 0.0);
    for (std::size_t i = 1; i < results.rows.size(); ++i)
        EXPECT_GE(results.rows[i][2], results.rows[i - 1][2]);

    // One JSON object per light evaluation, each labelled with the run and
    // written with its keys sorted.
    std::istringstream lines(slurp(diagnostics));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const auto record = nlohmann::ordered_json::parse(line, nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << line;
        EXPECT_EQ(record["runId"], "simulation:cli-canopy_light");
        EXPECT_TRUE(keys_sorted(record)) << line;
    }
    EXPECT_GE(count, 24u);
}

// The light example on the graphics device (Mesa's software device in CI,
// admitted by ARBORIX_ALLOW_CPU_ADAPTER): the clear sky's sun and 46 sectors
// traced to the end on the device, without falling back to the processor,
// and the same results as the processor's within the device's single
// precision. A quarter of the example's surface samples keeps the software
// device's day short.
TEST_F(ArborixBinary, RunSimulationWithClearSkyLightOnTheGraphicsDevice) {
    const fs::path examples = fs::path(ARBORIX_SOURCE_DIR) / "examples";
    fs::copy(examples, dir_ / "cpu", fs::copy_options::recursive);
    fs::copy(examples, dir_ / "device", fs::copy_options::recursive);
    const Outcome on_cpu = run({"run-simulation", (dir_ / "cpu/canopy_light.arbx").string(), "--verbosity",
                                "quiet", "--light-solver", "cpu", "--light-global-ray-count", "1000"});
    ASSERT_EQ(on_cpu.code, 0) << on_cpu.err;
    const fs::path diagnostics = dir_ / "device.jsonl";
    ASSERT_EQ(::setenv("ARBORIX_ALLOW_CPU_ADAPTER", "1", 1), 0);
    const Outcome on_device =
        run({"run-simulation", (dir_ / "device/canopy_light.arbx").string(), "--verbosity", "quiet",
             "--light-solver", "wgpu", "--light-global-ray-count", "1000", "--light-diagnostics-jsonl",
             diagnostics.string()});
    ::unsetenv("ARBORIX_ALLOW_CPU_ADAPTER");
    ASSERT_EQ(on_device.code, 0) << on_device.err;

    std::istringstream lines(slurp(diagnostics));
    std::size_t evaluations = 0;
    for (std::string line; std::getline(lines, line); ++evaluations) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << line;
        EXPECT_EQ(record["solver"].get<std::string>().rfind("wgpu (", 0), 0u) << record["solver"];
        EXPECT_TRUE(record["fallback"].is_null()) << record["fallback"];
    }
    EXPECT_GE(evaluations, 24u);

    const ResultsFile cpu = read_results(dir_ / "cpu/results/canopy_light.csv");
    const ResultsFile device = read_results(dir_ / "device/results/canopy_light.csv");
    EXPECT_EQ(device.header, cpu.header);
    ASSERT_EQ(device.rows.size(), cpu.rows.size());
    for (std::size_t r = 0; r < cpu.rows.size(); ++r) {
        ASSERT_EQ(device.rows[r].size(), cpu.rows[r].size());
        for (std::size_t c = 0; c < cpu.rows[r].size(); ++c) {
            const double scale = std::max(std::fabs(cpu.rows[r][c]), std::fabs(device.rows[r][c]));
            EXPECT_LE(std::fabs(device.rows[r][c] - cpu.rows[r][c]), 1e-3 * scale)
                << "row " << r << ", column " << c << ": " << device.rows[r][c] << " on the device, "
                << cpu.rows[r][c] << " on the processor";
        }
    }
    EXPECT_GT(cpu.rows[12][1], 0.0);
}

// Light on every core: the files of each light example are the same, byte
// for byte, whether its light is traced on one, two or eight workers.
TEST_F(ArborixBinary, LightExamplesWriteTheSameFilesOnOneTwoAndEightWorkers) {
    const fs::path examples = fs::path(ARBORIX_SOURCE_DIR) / "examples";
    const std::vector<std::string> workspaces = {
        "canopy_light.arbx", "arborix-examples/light_calculations/light_calculations.arbx",
        "arborix-examples/corvane_logo/corvane_logo.arbx"};
    // Every file below a folder, by its path inside the folder.
    auto files_below = [](const fs::path& root) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), root).string()] = slurp(entry.path());
        return files;
    };
    const char* previous = std::getenv("ARBORIX_LIGHT_WORKERS");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    std::map<std::string, std::string> one_worker;
    for (const char* workers : {"1", "2", "8"}) {
        const fs::path copy = dir_ / (std::string("workers") + workers);
        fs::copy(examples, copy, fs::copy_options::recursive);
        ASSERT_EQ(::setenv("ARBORIX_LIGHT_WORKERS", workers, 1), 0);
        for (const std::string& workspace : workspaces) {
            const Outcome outcome =
                run({"run-simulation", (copy / workspace).string(), "--verbosity", "quiet"});
            EXPECT_EQ(outcome.code, 0) << workspace << " on " << workers << " workers: " << outcome.err;
        }
        auto files = files_below(copy);
        if (one_worker.empty()) {
            one_worker = std::move(files);
            // Each example wrote its results.
            for (const std::string results :
                 {"results/canopy_light.csv",
                  "arborix-examples/light_calculations/results/light_calculations.csv",
                  "arborix-examples/corvane_logo/results/corvane_logo.csv"})
                EXPECT_TRUE(one_worker.contains(results)) << results;
            continue;
        }
        ASSERT_EQ(files.size(), one_worker.size()) << workers << " workers";
        for (const auto& [name, content] : one_worker) {
            const auto found = files.find(name);
            ASSERT_NE(found, files.end()) << name;
            EXPECT_TRUE(found->second == content) << name << " differs on " << workers << " workers";
        }
    }
    if (saved)
        ::setenv("ARBORIX_LIGHT_WORKERS", saved->c_str(), 1);
    else
        ::unsetenv("ARBORIX_LIGHT_WORKERS");
}

// A model with line errors: one "Line {}: {}" block, exit 1, no results.
TEST_F(ArborixBinary, RunSimulationReportsModelErrors) {
    const nlohmann::json document = {
        {"modelling", {{"modelCode", slurp(kData + "/errors_on_lines_3_and_7.txt")}}},
        {"datainouts",
         {{"inputs", nlohmann::json::array()},
          {"outputs",
           {{{"id", "o"},
             {"name", "o"},
             {"type", "Simulation"},
             {"filePath", "out.csv"},
             {"selectedColumns", {{"N", true}}},
             {"outputInterval", 1},
             {"formatSettings", {{"delimiter", "Comma (,)"}}},
             {"enabled", true}}}}}},
        {"simulation",
         {{"solver", "Euler"},
          {"simulationFrom", 0},
          {"simulationTill", 1},
          {"userParameterValues", nlohmann::json::object()},
          {"userDerivedInitialValues", nlohmann::json::object()},
          {"inputVariableAssignments", nlohmann::json::object()},
          {"solverSettings",
           {{"Algebraic", {{"stepSize", 1}}},
            {"Euler", {{"stepSize", 0.1}}},
            {"RK4Fixed", {{"stepSize", 0.1}}},
            {"RK4Adaptive", {{"accuracy", 1e-6}, {"maxStepSize", 0.5}}}}}}}};
    const fs::path workspace = file("broken.arbx", document.dump());
    const Outcome outcome = run({"run-simulation", workspace.string(), "--verbosity", "quiet"});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err.rfind("Error: Line 3: Invalid parameter value.\nLine 7: Not an equation", 0), 0u)
        << outcome.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
}

// ---- run-calibration on fixture workspaces (copied with their data into the
// test's folder, where their results are written).

using Cells = std::vector<std::vector<std::string>>;

// Comma-separated cells; the files of these workspaces quote nothing.
Cells read_cells(const fs::path& path) {
    Cells rows;
    std::istringstream text(slurp(path));
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> row;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = line.find(',', start);
            row.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::size_t column_of(const std::vector<std::string>& header, std::string_view name) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

const fs::path kCalibrationData = fs::path(kData) / "calibration";

// NIST StRD Misra1a, certified values.
constexpr double kMisraB1 = 2.3894212918E+02;
constexpr double kMisraB2 = 5.5015643181E-04;
constexpr double kMisraRss = 1.2455138894E-01;
constexpr double kMisraSd1 = 2.7070075241E+00;
constexpr double kMisraSd2 = 7.2668688436E-06;
// Student's t at 97.5 % for the 12 degrees of freedom of Misra1a.
constexpr double kMisraT = 2.17873;

// Misra1a from both of NIST's starts through the real executable: the
// evaluation file's lowest objective and the confidence file's best values
// are the certified ones; the confidence file's standard deviations and
// limits agree with the certified standard deviations.
TEST_F(ArborixBinary, RunCalibrationReachesTheCertifiedMisra1aValues) {
    const std::pair<double, double> starts[] = {{500, 1e-4}, {250, 5e-4}};
    for (const auto& [b1, b2] : starts) {
        SCOPED_TRACE(b1);
        fs::remove_all(dir_ / "results");
        fs::copy_file(kCalibrationData / "misra1a.csv", dir_ / "misra1a.csv",
                      fs::copy_options::overwrite_existing);
        auto workspace = nlohmann::json::parse(slurp(kCalibrationData / "misra1a.arbx"));
        workspace["calibration"]["optimiserVariables"][0]["initialValue"] = b1;
        workspace["calibration"]["optimiserVariables"][1]["initialValue"] = b2;
        const fs::path path = file("misra1a.arbx", workspace.dump());
        const Outcome outcome = run({"run-calibration", path.string(), "--verbosity", "quiet"});
        ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
        EXPECT_EQ(outcome.err, "");
        // Quiet: the per-variable lines, the notes and the matrices only.
        EXPECT_EQ(outcome.out.rfind("  - b1 (-): ", 0), 0u) << outcome.out;
        EXPECT_NE(outcome.out.find("Covariance matrix"), std::string::npos);
        EXPECT_EQ(outcome.out.find("Calibration started"), std::string::npos);
        EXPECT_EQ(outcome.out.find("Best objective value"), std::string::npos);

        const Cells evaluations = read_cells(dir_ / "results/misra1a.csv");
        ASSERT_GT(evaluations.size(), 10u);
        EXPECT_EQ(evaluations[0],
                  (std::vector<std::string>{"Evaluation", "Objective", "Objective (y)", "b1 (-)", "b2 (-)"}));
        std::size_t lowest = 1;
        for (std::size_t i = 1; i < evaluations.size(); ++i) {
            ASSERT_EQ(evaluations[i].size(), 5u) << i;
            EXPECT_EQ(evaluations[i][0], std::to_string(i));
            if (std::stod(evaluations[i][1]) < std::stod(evaluations[lowest][1])) lowest = i;
        }
        EXPECT_NEAR(std::stod(evaluations[lowest][1]) / kMisraRss, 1.0, 1e-3);
        EXPECT_NEAR(std::stod(evaluations[lowest][3]) / kMisraB1, 1.0, 1e-4);
        EXPECT_NEAR(std::stod(evaluations[lowest][4]) / kMisraB2, 1.0, 1e-4);

        const Cells confidence = read_cells(dir_ / "results/misra1a_confidence.csv");
        ASSERT_EQ(confidence.size(), 3u);
        const std::size_t best_column = column_of(confidence[0], "Best value");
        const std::size_t lower_column = column_of(confidence[0], "95% CI lower limit");
        const std::size_t upper_column = column_of(confidence[0], "95% CI upper limit");
        const std::size_t covariance_column = column_of(confidence[0], "covariance");
        const double certified_best[] = {kMisraB1, kMisraB2};
        const double certified_sd[] = {kMisraSd1, kMisraSd2};
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& row = confidence[k + 1];
            ASSERT_GT(row.size(), covariance_column + 2);
            const double best = std::stod(row[best_column]);
            EXPECT_NEAR(best / certified_best[k], 1.0, 1e-4) << row[0];
            const double sd = std::sqrt(std::stod(row[covariance_column + 1 + k]));
            EXPECT_NEAR(sd / certified_sd[k], 1.0, 1e-2) << row[0];
            EXPECT_NEAR(std::stod(row[lower_column]), best - kMisraT * sd, 1e-5 * sd) << row[0];
            EXPECT_NEAR(std::stod(row[upper_column]), best + kMisraT * sd, 1e-5 * sd) << row[0];
        }

        // The best-fit state: t first, then the parameters and y at the best values.
        const Cells state = read_cells(dir_ / "results/misra1a_state.csv");
        ASSERT_GT(state.size(), 2u);
        EXPECT_EQ(state[0], (std::vector<std::string>{"t", "b1", "b2", "y"}));
        const auto& last = state.back();
        const double t = std::stod(last[0]);
        EXPECT_NEAR(std::stod(last[3]), std::stod(last[1]) * (1 - std::exp(-std::stod(last[2]) * t)),
                    1e-9 * 100);
    }
}

// y = 100 e^{-k t} with k 0.1 before t = 50 and 0.2 after, every 1 from 0 to 100.
void write_decay_data(const fs::path& path) {
    std::ofstream out(path);
    out << "t,y\n";
    for (int i = 0; i <= 100; ++i) {
        const double t = i;
        const double y =
            t <= 50 ? 100 * std::exp(-0.1 * t) : 100 * std::exp(-5.0) * std::exp(-0.2 * (t - 50));
        out << i << ',' << std::setprecision(17) << y << '\n';
    }
}

fs::path decay_workspace(const fs::path& dir, double start, double period, double window, bool confidence) {
    write_decay_data(dir / "decay.csv");
    auto workspace = nlohmann::json::parse(slurp(kCalibrationData / "decay_windows.arbx"));
    auto& settings = workspace["calibration"]["movingWindowSettings"];
    settings["start"] = start;
    settings["period"] = period;
    settings["windowSize"] = window;
    settings["calculateConfidenceInformation"] = confidence;
    const fs::path path = dir / "decay_windows.arbx";
    std::ofstream(path) << workspace.dump();
    return path;
}

// Each window finds the rate of its own data; the entire-period state holds
// every stored time once, in order, from the start to the end.
TEST_F(ArborixBinary, RunCalibrationFollowsAChangingRateWindowByWindow) {
    const fs::path path = decay_workspace(dir_, 50, 25, 25, false);
    const Outcome outcome = run({"run-calibration", path.string()});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    EXPECT_NE(outcome.out.find("Calibration started\nCalibrating window 1/3 (25 to 50)\n"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("Calibrating window 2/3 (50 to 75)\n"), std::string::npos) << outcome.out;
    // Detailed lines only at detailed verbosity.
    EXPECT_EQ(outcome.out.find("Calibration overview"), std::string::npos);
    EXPECT_EQ(outcome.out.find("Moving window settings"), std::string::npos);

    const Cells windows = read_cells(dir_ / "out/result.csv");
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_EQ(windows[0],
              (std::vector<std::string>{"Window", "From", "Till", "Objective", "Objective (y)", "k (-)"}));
    const double expected[] = {0.1, 0.2, 0.2};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(windows[i + 1][0], std::to_string(i + 1));
        EXPECT_NEAR(std::stod(windows[i + 1][5]), expected[i], 1e-5) << i;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out/result_confidence.csv"));
    EXPECT_FALSE(fs::exists(dir_ / "out/result_window2_confidence.csv"));

    const Cells state = read_cells(dir_ / "out/result_state.csv");
    ASSERT_GT(state.size(), 2u);
    EXPECT_EQ(state[0], (std::vector<std::string>{"t", "k", "y"}));
    EXPECT_EQ(std::stod(state[1][0]), 0.0);
    for (std::size_t i = 2; i < state.size(); ++i)
        ASSERT_LT(std::stod(state[i - 1][0]), std::stod(state[i][0])) << i;
    EXPECT_NEAR(std::stod(state.back()[0]), 100.0, 1e-9);

    // The second window's own state: its rows from 50 to 75.
    const Cells second = read_cells(dir_ / "out/result_window2_state.csv");
    ASSERT_GT(second.size(), 2u);
    EXPECT_NEAR(std::stod(second[1][0]), 50.0, 1e-9);
    EXPECT_NEAR(std::stod(second.back()[0]), 75.0, 1e-9);
}

// Twelve windows: two-digit window numbers, per-window evaluation, state and
// confidence files, and one confidence summary row per window.
TEST_F(ArborixBinary, RunCalibrationNamesTwelveWindowsWithTwoDigits) {
    const fs::path path = decay_workspace(dir_, 45, 5, 5, true);
    const Outcome outcome = run({"run-calibration", path.string(), "--verbosity", "quiet"});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    EXPECT_EQ(outcome.out, "");
    for (const char* name :
         {"result_window03.csv", "result_window03_state.csv", "result_window03_confidence.csv",
          "result_window12.csv", "result_window12_state.csv"})
        EXPECT_TRUE(fs::exists(dir_ / "out" / name)) << name;
    EXPECT_FALSE(fs::exists(dir_ / "out/result_window3.csv"));
    EXPECT_FALSE(fs::exists(dir_ / "out/result_window13.csv"));
    const Cells summary = read_cells(dir_ / "out/result_confidence.csv");
    ASSERT_EQ(summary.size(), 13u);
    EXPECT_EQ(summary[0], (std::vector<std::string>{"Window", "From", "Till", "k (-)", "k 95% CI lower limit",
                                                    "k 95% CI upper limit"}));
    EXPECT_EQ(read_cells(dir_ / "out/result.csv").size(), 13u);
    // Window 3 runs from 50 to 55: its evaluations and its own rows.
    const Cells third = read_cells(dir_ / "out/result_window03_state.csv");
    EXPECT_NEAR(std::stod(third[1][0]), 50.0, 1e-9);
    EXPECT_NEAR(std::stod(third.back()[0]), 55.0, 1e-9);
    EXPECT_GT(read_cells(dir_ / "out/result_window03.csv").size(), 2u);
}

// A misspelt optimiser fails before any file is touched; an output folder
// that cannot be created fails the run.
TEST_F(ArborixBinary, RunCalibrationFailuresLeaveEarlierResults) {
    fs::copy_file(kCalibrationData / "misra1a.csv", dir_ / "misra1a.csv");
    auto workspace = nlohmann::json::parse(slurp(kCalibrationData / "misra1a.arbx"));
    fs::create_directories(dir_ / "results");
    file("results/misra1a.csv", "earlier results\n");
    file("results/misra1a_state.csv", "earlier state\n");
    workspace["calibration"]["optimiser"] = "simplex";
    Outcome outcome = run({"run-calibration", file("misra1a.arbx", workspace.dump()).string()});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, error_line("Unsupported optimiser 'simplex'"));
    EXPECT_EQ(slurp(dir_ / "results/misra1a.csv"), "earlier results\n");
    EXPECT_EQ(slurp(dir_ / "results/misra1a_state.csv"), "earlier state\n");

    workspace["calibration"]["optimiser"] = "Simplex";
    file("blocked", "a file where a folder should be");
    workspace["datainouts"]["outputs"][0]["filePath"] = "blocked/misra1a.csv";
    outcome =
        run({"run-calibration", file("misra1a.arbx", workspace.dump()).string(), "--verbosity", "quiet"});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_NE(outcome.err.find("Error: Failed to create calibration output directory"), std::string::npos)
        << outcome.err;
}

// A calibration that fails publishes none of its files: the earlier result
// stays byte for byte, though the run evaluated and printed rows. k above
// 0.07 makes the derivative NaN and the adaptive solver's step underflow.
TEST_F(ArborixBinary, RunCalibrationThatFailsLeavesTheEarlierResult) {
    write_decay_data(dir_ / "decay.csv");
    auto workspace = nlohmann::json::parse(slurp(kCalibrationData / "decay_windows.arbx"));
    workspace["modelling"]["modelCode"] =
        "indepvar(t)\nparam(k, 0.1)\ndervar(y, 100)\nderiv(y) = -k * y * sqrt(0.07 - k) / sqrt(0.07 - k)\n";
    workspace["simulation"]["solver"] = "RK4Adaptive";
    workspace["calibration"]["method"] = "Static calibration";
    const std::string earlier = "Evaluation,Objective\n1,0.5\n";
    fs::create_directories(dir_ / "out");
    file("out/result.csv", earlier);
    ASSERT_EQ(slurp(dir_ / "out/result.csv"), earlier);
    const Outcome outcome =
        run({"run-calibration", file("failing.arbx", workspace.dump()).string(), "--verbosity", "detailed"});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err,
              error_line("Calibration failed: Step size underflow at 0: no step that advances the time "
                         "axis meets the accuracy 0.000001."));
    EXPECT_NE(outcome.out.find("Evaluation "), std::string::npos);
    EXPECT_NE(outcome.out.find("Calibration overview: optimiser 'Simplex'"), std::string::npos);
    EXPECT_EQ(slurp(dir_ / "out/result.csv"), earlier);
}

// A state file that cannot be written does not stop the calibration, but the
// run ends as incomplete instead of succeeding, names the file that failed
// (once, and no other file) and the reason, never prints the success line
// and puts none of its files in place: the best-fit state file of a static
// run, the entire-period and a per-window state file of a moving-window run.
TEST_F(ArborixBinary, RunCalibrationWithAnUnwritableStateFileEndsAsIncomplete) {
    struct Case {
        std::string name;
        std::function<fs::path()> workspace;
        std::string blocked;  // where a folder stands in the state file's way
        std::string line;     // the run's failure, before the state file's path
        std::vector<std::string> not_written;
    };
    const std::vector<Case> cases = {
        {"the best-fit state file",
         [&] {
             fs::copy_file(kCalibrationData / "misra1a.csv", dir_ / "misra1a.csv");
             return file("misra1a.arbx", slurp(kCalibrationData / "misra1a.arbx"));
         },
         "results/misra1a_state.csv",
         "Failed to create static state output: Failed to write state output header '",
         {"results/misra1a.csv", "results/misra1a_confidence.csv"}},
        {"the entire-period state file",
         [&] { return decay_workspace(dir_, 50, 25, 25, false); },
         "out/result_state.csv",
         "Failed to create moving window state output: Failed to write state output header '",
         {"out/result.csv", "out/result_window2_state.csv"}},
        {"a per-window state file",
         [&] { return decay_workspace(dir_, 50, 25, 25, false); },
         "out/result_window2_state.csv",
         "Failed to create per-window state output: Failed to write state output header '",
         {"out/result.csv", "out/result_state.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path path = c.workspace();
        fs::create_directories(dir_ / c.blocked);
        file(c.blocked + "/keep", "a folder where the state file should be");
        const Outcome outcome = run({"run-calibration", path.string()});
        EXPECT_EQ(outcome.code, 1);
        const std::string blocked = (dir_ / c.blocked).string();
        EXPECT_EQ(outcome.err,
                  "Error: Calibration output incomplete: " + c.line + blocked + "': not a regular file\n");
        EXPECT_EQ(outcome.out.find("Calibration completed successfully"), std::string::npos);
        for (const std::string& name : c.not_written) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    }
}

// Eight runs of one workspace started together, each a whole process,
// writing the same twelve files of one folder: each run ends whole (no run
// fails to put its files in place), and the folder holds the whole set of
// one of them, with nothing of a publication's own left beside it. Each run
// gets its copy of the workspace with its own value of k, so that every
// file tells which run wrote it.
TEST_F(ArborixBinary, EightRunsOfOneWorkspaceStartedTogetherEachEndWhole) {
    constexpr int kRuns = 8;
    constexpr int kFiles = 12;
    auto workspace = nlohmann::json::parse(runs::test::kLifecycleWorkspace);
    file("obs.csv", std::string(runs::test::kLifecycleObservations));
    nlohmann::json outputs = nlohmann::json::array();
    for (int i = 0; i < kFiles; ++i)
        outputs.push_back({{"id", "out" + std::to_string(i)},
                           {"name", "out" + std::to_string(i)},
                           {"type", "Simulation"},
                           {"filePath", "results/out" + std::to_string(i) + ".csv"},
                           {"enabled", true},
                           {"formatSettings", {{"delimiter", "Comma (,)"}}},
                           {"selectedColumns", {{"y", true}}},
                           {"outputInterval", 1}});
    workspace["datainouts"]["outputs"] = outputs;
    std::vector<fs::path> copies;
    for (int r = 1; r <= kRuns; ++r) {
        workspace["modelling"]["modelCode"] =
            "indepvar(t)\nparam(k, " + std::to_string(r) + ")\nparam(a, 1)\nalgvar(y)\ny = a * k * t\n";
        copies.push_back(file("run" + std::to_string(r) + ".arbx", workspace.dump()));
    }
    // One run first, so that the folder holds earlier results too.
    ASSERT_EQ(run({"run-simulation", copies[0].string(), "--verbosity", "quiet"}).code, 0);

    std::vector<pid_t> children;
    for (int r = 0; r < kRuns; ++r) {
        const fs::path out = dir_ / ("out" + std::to_string(r));
        const fs::path err = dir_ / ("err" + std::to_string(r));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> words{ARBORIX_CLI_BINARY, "run-simulation", copies[r].string()};
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, ARBORIX_CLI_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        children.push_back(pid);
    }
    for (int r = 0; r < kRuns; ++r) {
        int status = 0;
        ASSERT_EQ(::waitpid(children[r], &status, 0), children[r]);
        const std::string err = slurp(dir_ / ("err" + std::to_string(r)));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << r + 1 << ": " << status << err;
        EXPECT_EQ(err, "") << "run " << r + 1;
        EXPECT_NE(slurp(dir_ / ("out" + std::to_string(r))).find("Simulation completed successfully"),
                  std::string::npos)
            << "run " << r + 1;
    }

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "results"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 0; i < kFiles; ++i) expected.push_back("out" + std::to_string(i) + ".csv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // y = k t: the row at t = 1 names the run.
    std::set<std::string> runs_seen;
    for (int i = 0; i < kFiles; ++i) {
        const std::string text = slurp(dir_ / "results" / ("out" + std::to_string(i) + ".csv"));
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        std::getline(lines, line);
        std::getline(lines, line);
        runs_seen.insert(line);
    }
    EXPECT_EQ(runs_seen.size(), 1u) << ::testing::PrintToString(runs_seen);
}

// --- run-sensitivity and run-uncertainty ---------------------------------------

const fs::path kAnalysisData = fs::path(kData) / "analysis";

// A fixture workspace copied into the test's folder, optionally changed.
fs::path analysis_workspace(const fs::path& dir, const std::string& name,
                            const std::function<void(nlohmann::json&)>& change = {}) {
    auto workspace = nlohmann::json::parse(slurp(kAnalysisData / name));
    if (change) change(workspace);
    const fs::path path = dir / name;
    std::ofstream(path) << workspace.dump(2);
    return path;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> progress_lines(const std::string& out) {
    std::vector<std::string> found;
    for (const auto& line : lines_of(out))
        if (line.rfind("Progress: ", 0) == 0) found.push_back(line);
    return found;
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Extended FAST on Ishigami's function (a = 7, b = 0.1) against its analytic
// first-order and total indices.
TEST_F(ArborixBinary, RunSensitivityExtendedFastOnIshigami) {
    const double pi4 = std::pow(M_PI, 4);
    const double v1 = 0.5 * std::pow(1 + 0.1 * pi4 / 5, 2);
    const double v2 = 49.0 / 8;
    const double v13 = 0.01 * pi4 * pi4 * 8 / 225;
    const double variance = v1 + v2 + v13;
    // V = a²/8 + b π⁴/5 + b² π⁸/18 + 1/2 = V1 + V2 + V13.
    ASSERT_NEAR(variance, 49.0 / 8 + 0.1 * pi4 / 5 + 0.01 * pi4 * pi4 / 18 + 0.5, 1e-12);
    const std::map<std::string, double> expected{
        {"x1 first-order", v1 / variance}, {"x1 total", (v1 + v13) / variance},
        {"x2 first-order", v2 / variance}, {"x2 total", v2 / variance},
        {"x3 first-order", 0.0},           {"x3 total", v13 / variance}};

    const fs::path path = analysis_workspace(dir_, "ishigami.arbx");
    const Outcome outcome = run({"run-sensitivity", path.string(), "--verbosity", "detailed"});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(
        outcome.out.find("Starting sensitivity analysis (Extended FAST)\nSensitivity overview:\n"
                         "  - Method: Extended FAST\n  - Enabled sources: 3\n  - Enabled targets: 1\n"
                         "  - Source components: x1, x2, x3\n  - Target components: y\n"
                         "  - Extended FAST settings: repetitions 1, frequency 64, interference factor 6\n"
                         "Progress: 0% ("),
        std::string::npos)
        << outcome.out;
    const auto progress = progress_lines(outcome.out);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_LE(progress.size(), 11u);
    EXPECT_EQ(progress[0].rfind("Progress: 0% (", 0), 0u);
    EXPECT_NE(progress.back().find("100% ("), std::string::npos);
    EXPECT_NE(progress.back().find(" - Sensitivity simulations completed"), std::string::npos);
    EXPECT_NE(outcome.out.find("Sensitivity analysis completed successfully in "), std::string::npos);

    const fs::path effects = dir_ / "results/ishigami_fast_effects_y.csv";
    auto check_indices = [&] {
        const Cells rows = read_cells(effects);
        ASSERT_EQ(rows.size(), 3u);  // t = 0 and 1
        for (const auto& [column, value] : expected) {
            const std::size_t at = column_of(rows[0], column);
            for (std::size_t r = 1; r < rows.size(); ++r)
                EXPECT_NEAR(std::stod(rows[r][at]), value, 0.02) << column;
        }
    };
    check_indices();

    // Quiet: nothing printed, the same files (the search curves' random
    // phases make the digits differ from run to run, not the indices).
    const std::vector<std::string> files = files_in(dir_ / "results");
    fs::remove_all(dir_ / "results");
    const Outcome quiet = run({"run-sensitivity", path.string(), "--verbosity", "quiet"});
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(files_in(dir_ / "results"), files);
    check_indices();
}

// Morris screening of y = 1.5 x1 − 2 x2 + 0.25 x3: every elementary effect
// is the coefficient times the source's range.
TEST_F(ArborixBinary, RunSensitivityMorrisOnALinearFunction) {
    const fs::path path = analysis_workspace(dir_, "morris_linear.arbx");
    const Outcome outcome = run({"run-sensitivity", path.string()});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    EXPECT_LE(progress_lines(outcome.out).size(), 11u);
    const Cells rows = read_cells(dir_ / "results/linear_morris_effects_y.csv");
    ASSERT_EQ(rows.size(), 3u);
    const std::map<std::string, double> means{
        {"x1 mean", 1.5 * 2}, {"x2 mean", -2.0 * 3}, {"x3 mean", 0.25 * 8}};
    for (const auto& [column, value] : means) {
        const std::size_t at = column_of(rows[0], column);
        for (std::size_t r = 1; r < rows.size(); ++r)
            EXPECT_NEAR(std::stod(rows[r][at]), value, 1e-12 * std::abs(value)) << column;
    }
}

// Sobol's g-function (a = 0, 1, 4.5, 9, 99, 99, 99, 99): the ranking's mean*
// column puts x1 > x2 > x3 > x4 > each of x5 … x8.
TEST_F(ArborixBinary, RunSensitivityMorrisRanksTheSobolGFunction) {
    const fs::path path = analysis_workspace(dir_, "sobol_g.arbx");
    const Outcome outcome = run({"run-sensitivity", path.string(), "--verbosity", "quiet"});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    EXPECT_EQ(outcome.out, "");
    const Cells rows = read_cells(dir_ / "results/g_morris_ranking.csv");
    ASSERT_EQ(rows.size(), 9u);
    const std::size_t star = column_of(rows[0], "mean*");
    std::map<std::string, double> mu_star;
    for (std::size_t r = 1; r < rows.size(); ++r) mu_star[rows[r][star]] = std::stod(rows[r][star + 1]);
    ASSERT_EQ(mu_star.size(), 8u);
    EXPECT_GT(mu_star["x1"], mu_star["x2"]);
    EXPECT_GT(mu_star["x2"], mu_star["x3"]);
    EXPECT_GT(mu_star["x3"], mu_star["x4"]);
    for (const char* small : {"x5", "x6", "x7", "x8"}) EXPECT_GT(mu_star["x4"], mu_star[small]) << small;
}

// Local analysis of y' = −k y with steps of 1 % of k: the relative
// sensitivity by central differences is −100 sinh(0.01 k t).
TEST_F(ArborixBinary, RunSensitivityLocalOnExponentialDecay) {
    const fs::path path = analysis_workspace(dir_, "local_decay.arbx");
    const Outcome outcome = run({"run-sensitivity", path.string()});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    const auto progress = progress_lines(outcome.out);
    ASSERT_EQ(progress.size(), 4u) << outcome.out;
    EXPECT_NE(progress[0].find(" - Performing reference simulation"), std::string::npos);
    EXPECT_NE(progress[1].find("33% ("), std::string::npos);
    EXPECT_NE(progress[1].find(" - Performing forward simulation for k"), std::string::npos);
    EXPECT_NE(progress[2].find(" - Performing backward simulation for k"), std::string::npos);
    EXPECT_NE(progress[3].find("100% ("), std::string::npos);

    const double k = 0.5;
    const Cells rows = read_cells(dir_ / "results/decay_local_y.csv");
    ASSERT_EQ(rows.size(), 12u);  // t = 0 … 10
    const std::size_t relative = column_of(rows[0], "d(y)/d(k)*(k/y)");
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const double t = std::stod(rows[r][0]);
        const double expected = -100 * std::sinh(0.01 * k * t);
        EXPECT_NEAR(std::stod(rows[r][relative]), expected, 1e-6 * std::abs(expected) + 1e-15) << t;
    }
}

// The standard normal quantile, by bisection on the distribution function.
double normal_quantile(double p) {
    double low = -40;
    double high = 40;
    for (int i = 0; i < 200; ++i) {
        const double middle = 0.5 * (low + high);
        (0.5 * std::erfc(-middle / std::sqrt(2.0)) < p ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

// y = 2 x + 5 with x ~ Normal(3, 0.5) in 1000 Latin-hypercube evaluations:
// the percentiles lie in their strata, the mean and the variance agree.
TEST_F(ArborixBinary, RunUncertaintyOfANormalSource) {
    const double a = 2;
    const double c = 5;
    const double mu = 3;
    const double sigma = 0.5;
    const int n = 1000;
    const fs::path path = analysis_workspace(dir_, "normal_linear.arbx");
    const Outcome outcome = run({"run-uncertainty", path.string(), "--verbosity", "detailed"});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    EXPECT_NE(outcome.out.find("Starting uncertainty analysis (1000 simulations)\nUncertainty overview:\n"
                               "  - Simulation count: 1000\n  - Enabled sources: 1\n  - Enabled targets: 1\n"
                               "  - Source components: x\n  - Target components: y\nProgress: 0% ("),
              std::string::npos)
        << outcome.out;
    const auto progress = progress_lines(outcome.out);
    EXPECT_LE(progress.size(), 11u);
    EXPECT_NE(progress.back().find("100% ("), std::string::npos);

    const Cells rows = read_cells(dir_ / "results/normal_y.csv");
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::string> times{"0", "3", "6", "9", "10"};
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r][0], times[r - 1]);
        for (const auto& [column, p] :
             std::vector<std::pair<std::string, double>>{{"5th", 0.05}, {"50th", 0.5}, {"95th", 0.95}}) {
            const int k = static_cast<int>(std::floor(n * p + 1e-9));
            const double low = a * (mu + sigma * normal_quantile(double(k) / n)) + c;
            const double high = a * (mu + sigma * normal_quantile(double(k + 1) / n)) + c;
            const double value = std::stod(rows[r][column_of(rows[0], column)]);
            EXPECT_GE(value, low - 1e-9) << column;
            EXPECT_LE(value, high + 1e-9) << column;
        }
        EXPECT_NEAR(std::stod(rows[r][column_of(rows[0], "mean")]), a * mu + c, 3 * a * sigma / std::sqrt(n));
    }
    const Cells summary = read_cells(dir_ / "results/normal.csv");
    ASSERT_EQ(summary.size(), static_cast<std::size_t>(n + 1));
    const double variance = std::stod(summary.back()[column_of(summary[0], "average variance y")]);
    EXPECT_NEAR(variance, a * a * sigma * sigma, 0.03 * a * a * sigma * sigma);
}

// What ends a run before its analysis, and what it leaves behind.
TEST_F(ArborixBinary, RunSensitivityAndUncertaintyFailures) {
    // No section.
    fs::path path = analysis_workspace(dir_, "local_decay.arbx", [](auto& w) { w.erase("sensitivity"); });
    Outcome outcome = run({"run-sensitivity", path.string()});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, error_line("Workspace is missing 'sensitivity' section"));
    path = analysis_workspace(dir_, "normal_linear.arbx", [](auto& w) { w.erase("uncertainty"); });
    outcome = run({"run-uncertainty", path.string()});
    EXPECT_EQ(outcome.err, error_line("Workspace is missing 'uncertainty' section"));

    // An invalid section fails before any input is read: the input's file is
    // a folder, which would fail the reading.
    fs::create_directories(dir_ / "folder.csv");
    auto unreadable_input = [](nlohmann::json& w) {
        w["datainouts"]["inputs"] = nlohmann::json::array({{{"id", "in"},
                                                            {"name", "In"},
                                                            {"filePath", "folder.csv"},
                                                            {"formatSettings",
                                                             {{"headerRows", 1},
                                                              {"delimiter", "Comma (,)"},
                                                              {"decimalSeparator", "Point (.)"},
                                                              {"extractTitles", false},
                                                              {"extractTitlesRow", 1},
                                                              {"extractUnits", false},
                                                              {"extractUnitsRow", 2}}},
                                                            {"timeSettings",
                                                             {{"independentVariableColumnIndex", 0},
                                                              {"dateColumnEnabled", false},
                                                              {"dateColumnIndex", 1},
                                                              {"dateFormat", "dd/MM/yyyy"},
                                                              {"timeColumnEnabled", false},
                                                              {"timeColumnIndex", 1},
                                                              {"timeFormat", "HH:mm:ss"},
                                                              {"decimalTime", 0},
                                                              {"decimalTimeUnit", "d"}}},
                                                            {"columnUnits", nlohmann::json::array()},
                                                            {"columnTitles", nlohmann::json::array()}}});
    };
    path = analysis_workspace(dir_, "local_decay.arbx", [&](auto& w) {
        unreadable_input(w);
        w["sensitivity"]["targetComponents"][0]["interval"] = 0;
    });
    outcome = run({"run-sensitivity", path.string()});
    EXPECT_EQ(outcome.err,
              error_line("Sensitivity workspace validation failed: Target component interval must be "
                         "larger than 0 for fixed interval type."));
    EXPECT_EQ(outcome.out, "");
    path = analysis_workspace(dir_, "normal_linear.arbx", [&](auto& w) {
        unreadable_input(w);
        w["uncertainty"]["simulationNumber"] = 0;
    });
    outcome = run({"run-uncertainty", path.string()});
    EXPECT_EQ(
        outcome.err,
        error_line("Uncertainty workspace validation failed: Number of simulations must be at least 1."));
    EXPECT_EQ(outcome.out, "");
    // The same workspace with a valid section does read the input.
    path = analysis_workspace(dir_, "normal_linear.arbx", unreadable_input);
    outcome = run({"run-uncertainty", path.string()});
    EXPECT_EQ(outcome.err.rfind("Error: Failed to read input file '", 0), 0u) << outcome.err;

    // A target reading a missing input: the analysis does not run, no file.
    auto missing_input = [](const char* section) {
        return [section](nlohmann::json& w) {
            auto& target = w[section]["targetComponents"][0];
            target["intervalType"] = "Data I/O column";
            target["inputId"] = "gone";
            target["columnIndex"] = 0;
        };
    };
    path = analysis_workspace(dir_, "local_decay.arbx", missing_input("sensitivity"));
    outcome = run({"run-sensitivity", path.string()});
    EXPECT_EQ(outcome.err, error_line("Sensitivity target 'y' references missing input 'gone'"));
    path = analysis_workspace(dir_, "normal_linear.arbx", missing_input("uncertainty"));
    outcome = run({"run-uncertainty", path.string()});
    EXPECT_EQ(outcome.err, error_line("Uncertainty target 'y' references missing input 'gone'"));
    EXPECT_EQ(files_in(dir_ / "results"), std::vector<std::string>{});
}

// The overview shows the section as read: the Morris defaults; a method
// text in another case (analysed locally, announced with 100 runs, no
// settings line and no step texts); no source line without enabled sources.
TEST_F(ArborixBinary, RunSensitivityOverviewShowsTheSectionAsRead) {
    fs::path path = analysis_workspace(dir_, "morris_linear.arbx", [](nlohmann::json& w) {
        w["sensitivity"].erase("morrisScreeningSettings");
    });
    Outcome outcome = run({"run-sensitivity", path.string(), "--verbosity", "detailed"});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    EXPECT_NE(outcome.out.find("  - Target components: y\n"
                               "  - Morris settings: sample size 10, resolution 4, interactions true\n"
                               "Progress: 0% ("),
              std::string::npos)
        << outcome.out;

    path = analysis_workspace(dir_, "morris_linear.arbx", [](nlohmann::json& w) {
        w["sensitivity"]["method"] = "morris screening";
        w["sensitivity"]["sourceComponents"][1]["enabled"] = false;
        w["sensitivity"]["sourceComponents"][2]["enabled"] = false;
    });
    outcome = run({"run-sensitivity", path.string(), "--verbosity", "detailed"});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    EXPECT_EQ(outcome.out.find("Morris settings"), std::string::npos);
    EXPECT_NE(outcome.out.find("  - Method: morris screening\n  - Enabled sources: 1\n"), std::string::npos);
    std::vector<std::string> percents;
    for (const auto& line : progress_lines(outcome.out)) percents.push_back(line.substr(0, line.find(" (")));
    // The first line counts the announced 100 runs, the analysis' own reports
    // its three; every report prints.
    EXPECT_EQ(percents,
              (std::vector<std::string>{"Progress: 0%", "Progress: 33%", "Progress: 66%", "Progress: 100%"}));
    EXPECT_EQ(progress_lines(outcome.out)[0].find(" - "), std::string::npos);
    // A local analysis writes local files.
    EXPECT_TRUE(fs::exists(dir_ / "results/linear_local_y.csv"));

    path = analysis_workspace(dir_, "morris_linear.arbx", [](nlohmann::json& w) {
        for (auto& source : w["sensitivity"]["sourceComponents"]) source["enabled"] = false;
    });
    outcome = run({"run-sensitivity", path.string(), "--verbosity", "detailed"});
    EXPECT_NE(outcome.out.find("  - Enabled sources: 0\n  - Enabled targets: 1\n  - Target components: y\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(outcome.out.find("Source components:"), std::string::npos);
}

// Progress of three simulations and of a source the model calculates.
TEST_F(ArborixBinary, RunUncertaintyProgressAndCalculatedSources) {
    const fs::path path = analysis_workspace(dir_, "normal_linear.arbx", [](nlohmann::json& w) {
        w["uncertainty"]["simulationNumber"] = 3;
        w["modelling"]["modelCode"] =
            "indepvar(t)\nparam(x, 0)\nparam(z, 1)\ninitial(z) = 2 * x\nalgvar(y)\n"
            "y = 2 * x + z\n";
        auto source = w["uncertainty"]["sourceComponents"][0];
        source["variableName"] = "z";
        w["uncertainty"]["sourceComponents"].push_back(source);
    });
    Outcome outcome = run({"run-uncertainty", path.string(), "--verbosity", "detailed"});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    std::vector<std::string> percents;
    for (const auto& line : progress_lines(outcome.out)) percents.push_back(line.substr(0, line.find(" (")));
    EXPECT_EQ(percents,
              (std::vector<std::string>{"Progress: 0%", "Progress: 33%", "Progress: 67%", "Progress: 100%"}));
    // The overview counts the source; it is disabled afterwards.
    EXPECT_NE(outcome.out.find("  - Enabled sources: 2\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("Source components disabled because the model calculates them:\n  - z\n"),
              std::string::npos)
        << outcome.out;
    const Cells summary = read_cells(dir_ / "results/normal.csv");
    ASSERT_EQ(summary.size(), 4u);
    EXPECT_EQ(summary[0].size(), 3u) << "x only, then y";  // evaluation, x, average variance y

    outcome = run({"run-uncertainty", path.string(), "--verbosity", "quiet"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(read_cells(dir_ / "results/normal.csv")[0].size(), 3u);
}

// Misra1a through a compiled model: the compile lines and the certified values.
TEST_F(ArborixBinary, RunCalibrationWithACompiledModel) {
    REQUIRE_TOOL(arborix::engine::find_rustc().has_value(),
                 "rustc not found on PATH or in $HOME/.cargo/bin: compiled models not tested");
    fs::copy_file(kCalibrationData / "misra1a.csv", dir_ / "misra1a.csv");
    auto workspace = nlohmann::json::parse(slurp(kCalibrationData / "misra1a.arbx"));
    workspace["modelling"]["useCompiledModel"] = true;
    workspace["calibration"]["staticSettings"]["calculateConfidenceInformation"] = false;
    const Outcome outcome = run({"run-calibration", file("misra1a.arbx", workspace.dump()).string()});
    ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
    EXPECT_EQ(outcome.out.rfind("Compiling model from workspace...\nModel compilation successful in ", 0), 0u)
        << outcome.out;
    const Cells evaluations = read_cells(dir_ / "results/misra1a.csv");
    ASSERT_GT(evaluations.size(), 10u);
    std::size_t lowest = 1;
    for (std::size_t i = 1; i < evaluations.size(); ++i)
        if (std::stod(evaluations[i][1]) < std::stod(evaluations[lowest][1])) lowest = i;
    EXPECT_NEAR(std::stod(evaluations[lowest][3]) / kMisraB1, 1.0, 1e-4);
    EXPECT_NEAR(std::stod(evaluations[lowest][4]) / kMisraB2, 1.0, 1e-4);
}

// NIST StRD Thurber from NIST's second start, x read as time by the
// algebraic solver in steps of 0.001 (the data's resolution, so every
// observation is a step). The evaluation file's lowest objective is the
// certified residual sum of squares, the confidence file's best values the
// certified estimates and its standard deviations the certified ones within
// 1e-3. The simplex asks for 1e-13: its test compares the vertices'
// objectives, which at the optimum differ by their rounding (some 3e-14 of
// the sum here), so a stricter accuracy is never met and the run would spend
// its whole evaluation limit at the optimum.
TEST_F(ArborixBinary, RunCalibrationReachesTheCertifiedThurberValues) {
    fs::copy_file(kCalibrationData / "thurber.csv", dir_ / "thurber.csv");
    const fs::path path = file("thurber.arbx", slurp(kCalibrationData / "thurber.arbx"));
    const Outcome outcome = run({"run-calibration", path.string(), "--verbosity", "quiet"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;

    const Cells evaluations = read_cells(dir_ / "results/thurber.csv");
    ASSERT_GT(evaluations.size(), 10u);
    std::size_t lowest = 1;
    for (std::size_t i = 1; i < evaluations.size(); ++i)
        if (std::stod(evaluations[i][1]) < std::stod(evaluations[lowest][1])) lowest = i;
    EXPECT_NEAR(std::stod(evaluations[lowest][1]) / 5.6427082397E+03, 1.0, 1e-9);

    const Cells confidence = read_cells(dir_ / "results/thurber_confidence.csv");
    ASSERT_EQ(confidence.size(), 8u);
    const std::size_t best_column = column_of(confidence[0], "Best value");
    const std::size_t covariance_column = column_of(confidence[0], "covariance");
    const double certified_best[] = {1.2881396800E+03, 1.4910792535E+03, 5.8323836877E+02, 7.5416644291E+01,
                                     9.6629502864E-01, 3.9797285797E-01, 4.9727297349E-02};
    const double certified_sd[] = {4.6647963344E+00, 3.9571156086E+01, 2.8698696102E+01, 5.5675370270E+00,
                                   3.1333340687E-02, 1.4984928198E-02, 6.5842344623E-03};
    for (std::size_t k = 0; k < 7; ++k) {
        ASSERT_GT(confidence[k + 1].size(), covariance_column + 1 + k);
        EXPECT_NEAR(std::stod(confidence[k + 1][best_column]) / certified_best[k], 1.0, 1e-6)
            << confidence[k + 1][0];
        const double sd = std::sqrt(std::stod(confidence[k + 1][covariance_column + 1 + k]));
        EXPECT_NEAR(sd / certified_sd[k], 1.0, 1e-3) << confidence[k + 1][0];
    }
}

}  // namespace
}  // namespace arborix::cli

namespace arborix::cli {
namespace {

// SIGINT, SIGTERM and SIGHUP, sent while a run of any kind goes on (after a
// line each kind prints before its model runs begin), end it as a stopped
// run: one line on standard error, death by the same signal, every earlier
// result byte for byte and no temporary beside them.
TEST_F(ArborixBinary, AStopSignalEndsEveryRunKindAsAStoppedRunThatKeepsEarlierResults) {
    for (const runs::test::Kind kind : runs::test::kKinds) {
        for (const auto& [signal, name] : std::vector<std::pair<int, std::string>>{
                 {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
            SCOPED_TRACE(std::string(runs::test::kind_name(kind)) + ", " + name);
            // 4 × 10^7 steps per model run: none ends before the signal, and
            // what a run stores (640 MB at its end) stays below the memory
            // check that refuses a run at its start, so the signal never
            // races that refusal.
            runs::test::StoppableFolder files(1e-7);
            const std::string_view hook = kind == runs::test::Kind::simulation
                                              ? std::string_view("Starting simulation")
                                              : runs::test::before_first_stop_check(kind);
            const auto ended = run_and_signal(
                {"run-" + std::string(runs::test::kind_name(kind)), files.folder.path}, hook, signal);
            EXPECT_TRUE(WIFSIGNALED(ended.status)) << ended.status;
            if (WIFSIGNALED(ended.status)) {
                EXPECT_EQ(WTERMSIG(ended.status), signal);
            }
            EXPECT_EQ(ended.err, "Run stopped by " + name + "; earlier results are kept\n");
            for (const auto& [path, content] : files.earlier) EXPECT_EQ(slurp(path), content) << path;
            EXPECT_EQ(files.strays(), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace arborix::cli
