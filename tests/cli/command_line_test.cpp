/*
 * Checks parse_command_line by feeding it argument lists and inspecting what comes back: either a
 * Cli holding the parsed values, or a ParseExit holding an exit code and the texts in out and err.
 * Tests of accepted lines go through parsed, and tests of help output go through exited; both
 * build their arguments with line and report a failure when the other outcome arrives. Rejected
 * lines are covered by a table that calls the parser directly, so the outcome can be asserted per
 * case. The help tests compare literal text and positions, so a change of wording, spacing or
 * order in the help has to be repeated here.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace arborix::cli {
namespace command_line_test {

// Puts a program name in front of the words, since the parser is given the whole argument vector;
// an empty list therefore yields one element, not zero.
std::vector<std::string> line(std::initializer_list<const char*> words) {
    std::vector<std::string> args{"arborix"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

// Uses ADD_FAILURE because gtest's ASSERT macros need a function returning void. The failure is
// recorded with the parser's own message, and the default Cli lets the calling test carry on to
// its checks.
Cli parsed(std::initializer_list<const char*> words) {
    auto outcome = parse_command_line(line(words));
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        ADD_FAILURE() << "unexpected exit " << exit->exit_code << ": " << exit->err;
        return {};
    }
    return std::get<Cli>(outcome);
}

// The mirror image of parsed, for lines that must end in an exit. The result is copied out because
// the pointer refers to the local outcome.
ParseExit exited(std::initializer_list<const char*> words) {
    auto outcome = parse_command_line(line(words));
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        return *exit;
    }
    ADD_FAILURE() << "the line parsed";
    // The code -1 matches neither 0 nor 2, the codes the tests expect, so a line that parsed by
    // mistake also fails the caller's exit code check.
    return {-1, "", ""};
}

TEST(CommandLine, RunSubcommandWithOnlyAFileHasTheDefaults) {
    const Cli cli = parsed({"run-simulation", "ws.arbx"});
    EXPECT_FALSE(cli.version);
    // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(cli.subcommand.has_value());
    const auto* sim = std::get_if<Simulate>(&*cli.subcommand);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->file, "ws.arbx");
    EXPECT_FALSE(sim->compile_model);
    EXPECT_EQ(sim->verbosity, Verbosity::normal);
    // Compares the whole struct with a default one, so a light option that gained a value without
    // being given on the line would show up here.
    EXPECT_EQ(sim->light, LightCliArgs{});
}

// The one line mixes the forms a value can take: a separate word, a word with spaces, and one
// joined with an equals sign. It also holds edge values: the largest 64-bit seed, a ray count of
// 0, and -inf, which must be read as a value although it starts with a dash.
TEST(CommandLine, EachRunSubcommandReadsAllItsOptions) {
    for (const char* name : {"run-simulation", "run-calibration", "run-sensitivity", "run-uncertainty"}) {
        SCOPED_TRACE(name);
        const Cli cli =
            parsed({name, "a b.arbx", "--compile-model", "--verbosity", "quiet", "--light-solver", "wgpu",
                    "--gpu-preference", "NVIDIA RTX", "--light-seed", "18446744073709551615",
                    "--light-global-ray-count=0", "--geometry-light-update-interval", "-inf",
                    "--light-diagnostics-jsonl", "out/light.jsonl"});
        ASSERT_TRUE(cli.subcommand.has_value());
        // Reaches the shared options through the RunArgs base whichever alternative is held. The
        // branch must be if constexpr, because the address of a type not derived from RunArgs
        // would not convert to the return type. The pointer refers into cli, which lives until the
        // end of the loop body.
        const RunArgs* run = std::visit(
            [](const auto& sub) -> const RunArgs* {
                if constexpr (std::is_base_of_v<RunArgs, std::decay_t<decltype(sub)>>) {
                    return &sub;
                } else {
                    return nullptr;
                }
            },
            *cli.subcommand);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->file, "a b.arbx");
        EXPECT_TRUE(run->compile_model);
        EXPECT_EQ(run->verbosity, Verbosity::quiet);
        // The word on the command line is wgpu while the enumerator is gpu; the word gpu itself is
        // rejected, as the failure table shows.
        EXPECT_EQ(run->light.light_solver, LightSolverChoice::gpu);
        EXPECT_EQ(run->light.gpu_preference, "NVIDIA RTX");
        EXPECT_EQ(run->light.light_seed, std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(run->light.light_global_ray_count, 0u);
        EXPECT_EQ(run->light.geometry_light_update_interval, -std::numeric_limits<double>::infinity());
        EXPECT_EQ(run->light.light_diagnostics_jsonl, std::filesystem::path("out/light.jsonl"));
    }
    // The loop above sees only the common base, so it could not tell a calibration from a
    // simulation. These lines pin which alternative each name selects.
    EXPECT_TRUE(std::holds_alternative<Calibrate>(*parsed({"run-calibration", "x"}).subcommand));
    EXPECT_TRUE(std::holds_alternative<Sensitivity>(*parsed({"run-sensitivity", "x"}).subcommand));
    EXPECT_TRUE(std::holds_alternative<Uncertainty>(*parsed({"run-uncertainty", "x"}).subcommand));
}

// The parser accepts NaN as a floating-point value and does not judge it. The check uses isnan
// because NaN compares unequal even to itself.
TEST(CommandLine, NotANumberIntervalIsLeftToTheRun) {
    const Cli cli = parsed({"run-simulation", "x", "--geometry-light-update-interval", "NaN"});
    const auto& sim = std::get<Simulate>(*cli.subcommand);
    ASSERT_TRUE(sim.light.geometry_light_update_interval.has_value());
    EXPECT_TRUE(std::isnan(*sim.light.geometry_light_update_interval));
}

// The byte 0xFF cannot occur in valid UTF-8. This option keeps it as raw path bytes, whereas the
// workspace file and --gpu-preference turn invalid UTF-8 into a parse failure.
TEST(CommandLine, DiagnosticsPathNeedNotBeUtf8) {
    const Cli cli = parsed({"run-simulation", "x", "--light-diagnostics-jsonl", "d\xFF.jsonl"});
    EXPECT_EQ(std::get<Simulate>(*cli.subcommand).light.light_diagnostics_jsonl,
              std::filesystem::path("d\xFF.jsonl"));
}

TEST(CommandLine, ValidateModelTakesAnOptionalFileAndStdin) {
    // The expected value stands in parentheses because the preprocessor would otherwise split the
    // macro argument at the comma inside the braces.
    EXPECT_EQ(std::get<ValidateModel>(*parsed({"validate-model"}).subcommand),
              (ValidateModel{std::nullopt, false}));
    EXPECT_EQ(std::get<ValidateModel>(*parsed({"validate-model", "m.txt"}).subcommand),
              (ValidateModel{"m.txt", false}));
    // A file and --stdin together are accepted, and both are kept in the result; the parser does
    // not pick one over the other.
    EXPECT_EQ(std::get<ValidateModel>(*parsed({"validate-model", "--stdin", "m.txt"}).subcommand),
              (ValidateModel{"m.txt", true}));
    // A second subcommand name is a FILE here, not a second subcommand.
    EXPECT_EQ(std::get<ValidateModel>(*parsed({"validate-model", "run-simulation"}).subcommand),
              (ValidateModel{"run-simulation", false}));
}

// Asking for the version is a normal parse that sets a flag, not a ParseExit as help is. The flag
// counts only before the subcommand: after one, -v and --version are failures.
TEST(CommandLine, VersionFlagIsReadBeforeAnySubcommand) {
    EXPECT_TRUE(parsed({"-v"}).version);
    EXPECT_TRUE(parsed({"--version"}).version);
    const Cli cli = parsed({"-v", "run-simulation", "x"});
    EXPECT_TRUE(cli.version);
    EXPECT_TRUE(cli.subcommand.has_value());
}

TEST(CommandLine, NothingOrOnlyTheEndOfOptionsMeansNoSubcommand) {
    for (auto words : {std::initializer_list<const char*>{}, std::initializer_list<const char*>{"--"}}) {
        const Cli cli = parsed(words);
        EXPECT_FALSE(cli.version);
        EXPECT_FALSE(cli.subcommand.has_value());
    }
}

// Every rejected line must give exit code 2, leave out empty and put the message in err. Only a
// fragment of the message is matched, so the surrounding wording is free to change.
TEST(CommandLine, ParseFailuresExitWithTwo) {
    struct Case {
        std::vector<std::string> words;
        const char* message_part;
    };
    // Several rows sit just past a limit: 4294967296 is one above the 32-bit maximum of
    // 4294967295, and -1 is one below zero. Others pin strictness: Normal fails because choices
    // are case-sensitive, 0x10 because seeds are decimal, and a repeated --light-seed fails
    // instead of the last one winning. In messages an invalid byte appears as EF BF BD, the UTF-8
    // form of the replacement character U+FFFD.
    const Case cases[] = {
        {{"run-simulation"}, "FILE is required"},
        {{"run-calibration", "--compile-model"}, "FILE is required"},
        {{"run-simulation", "x", "--verbosity", "Normal"}, "possible values are quiet, normal, detailed"},
        {{"run-simulation", "x", "--light-global-ray-count", "4294967296"}, "not in 0..=4294967295"},
        {{"run-simulation", "x", "--light-global-ray-count", "-1"}, "not in 0..=4294967295"},
        {{"run-simulation", "x", "--light-seed", "0x10"}, "decimal integer"},
        {{"run-simulation", "x", "--light-seed", "-1"}, "decimal integer"},
        {{"run-simulation", "x", "--light-solver", "gpu"}, "possible values are cpu, wgpu"},
        {{"run-simulation", "x", "--geometry-light-update-interval", "fast"}, "floating-point number"},
        {{"run-simulation", "x", "--light-seed", "1", "--light-seed", "2"}, "--light-seed"},
        {{"run-simulation", "x", "-v"}, "-v"},
        {{"validate-model", "--version"}, "--version"},
        {{"run-simulaton", "x"}, "run-simulaton"},
        {{"workspace.arbx"}, "workspace.arbx"},
        {{""}, "not expected"},
        {{"validate-model", "a", "b"}, "b"},
        {{"run-simulation", "bad\xFF.arbx"}, "invalid UTF-8 in 'bad\xEF\xBF\xBD.arbx'"},
        {{"run-simulation", "x", "--gpu-preference", "\xC3"}, "invalid UTF-8"},
        {{"\xFF"}, "\xEF\xBF\xBD"},
        {{"help", "run-simulaton"}, "unrecognized subcommand 'run-simulaton'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"arborix"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        // Prints the full argument list with any failure, which is what identifies the row.
        SCOPED_TRACE(testing::PrintToString(args));
        const auto outcome = parse_command_line(args);
        const auto* exit = std::get_if<ParseExit>(&outcome);
        // A row that parses ends the whole test here, so later rows are not run; the EXPECT checks
        // below let the loop continue.
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->exit_code, 2);
        EXPECT_EQ(exit->out, "");
        EXPECT_NE(exit->err.find(c.message_part), std::string::npos) << exit->err;
    }
}

TEST(CommandLine, RootHelpListsSubcommandsInOrderWithTheAfterHelp) {
    for (auto words : {std::initializer_list<const char*>{"-h"}, std::initializer_list<const char*>{"--help"},
                       std::initializer_list<const char*>{"help"}}) {
        const ParseExit exit = exited(words);
        EXPECT_EQ(exit.exit_code, 0);
        EXPECT_EQ(exit.err, "");
        const std::string& help = exit.out;
        EXPECT_NE(help.find("-v,--version"), std::string::npos);
        EXPECT_NE(help.find("Print version information"), std::string::npos);
        std::size_t previous = 0;
        // The surrounding spaces tie each match to a whole name in an indented row. Each search
        // starts from the beginning of the text, so the first occurrences themselves must be in
        // this order.
        for (const char* sub : {"  run-simulation ", "  run-calibration ", "  run-sensitivity ",
                                "  run-uncertainty ", "  validate-model ", "  help "}) {
            const auto at = help.find(sub);
            ASSERT_NE(at, std::string::npos) << sub;
            EXPECT_GT(at, previous) << sub;
            previous = at;
        }
        // The newline in the pattern means the row ends there: the list shows a one-line summary,
        // not the long description that the subcommand's own help prints.
        EXPECT_NE(help.find("Validate model code in a workspace file\n"), std::string::npos);
        // Compared as one block, so line order, blank lines and indentation all count.
        const std::string after_help =
            "Subcommand options:\n"
            "  run-simulation <FILE> [--compile-model] [--verbosity <quiet|normal|detailed>]\n"
            "  run-calibration <FILE> [--compile-model] [--verbosity <quiet|normal|detailed>]\n"
            "  run-sensitivity <FILE> [--compile-model] [--verbosity <quiet|normal|detailed>]\n"
            "  run-uncertainty <FILE> [--compile-model] [--verbosity <quiet|normal|detailed>]\n"
            "\n"
            "Run 'Arborix help <command>' for full command options.\n"
            "\n"
            "Output files: read a run's results through Arborix, or after its next run; a stopped run's "
            "leftovers beside them ('.arborix-*' journal, '.old' and '.tmp' files) are settled by the next "
            "run or read in that folder.";
        EXPECT_NE(help.find(after_help), std::string::npos) << help;
    }
}

// The environment variables that set the worker counts are named, with what
// they do, in the root's help and in the help of the analyses they concern.
TEST(CommandLine, HelpNamesTheWorkerCountVariables) {
    const std::string root = exited({"help"}).out;
    // After the rest of the after-help, as its last paragraph.
    const auto after_help = root.find("Run 'Arborix help <command>' for full command options.\n");
    // The leading blank line is part of the pattern, so the heading has to open a paragraph of its
    // own.
    const auto environment = root.find("\n\nEnvironment:\n");
    ASSERT_NE(after_help, std::string::npos) << root;
    ASSERT_NE(environment, std::string::npos) << root;
    EXPECT_LT(after_help, environment);
    const auto analysis = root.find(
        "  ARBORIX_ANALYSIS_WORKERS=<N>  Threads for the model runs of sensitivity and uncertainty analyses, 1 to 1024 (default: one per hardware thread).");
    const auto light = root.find(
        "  ARBORIX_LIGHT_WORKERS=<N>     Threads for light interception on the processor, 1 to 1024 (default: one per hardware thread).");
    ASSERT_NE(analysis, std::string::npos) << root;
    ASSERT_NE(light, std::string::npos) << root;
    EXPECT_LT(environment, analysis);
    EXPECT_LT(analysis, light);
    const struct {
        const char* name;
        bool names_analysis_workers;
    } cases[] = {{"run-simulation", false},
                 {"run-calibration", false},
                 {"run-sensitivity", true},
                 {"run-uncertainty", true},
                 {"validate-model", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string help = exited({"help", c.name}).out;
        // Comparing two booleans checks presence and absence in one line: the variable must appear
        // for sensitivity and uncertainty and must be missing from the other three.
        EXPECT_EQ(help.find("ARBORIX_ANALYSIS_WORKERS=<N>") != std::string::npos, c.names_analysis_workers)
            << help;
        EXPECT_EQ(help.find("ARBORIX_LIGHT_WORKERS"), std::string::npos) << help;
    }
}

// The help of a run subcommand: the texts of that subcommand, the six light
// options after --verbosity in their order, no after-help of the root.
TEST(CommandLine, RunSubcommandHelpHasItsOwnTexts) {
    struct Case {
        const char* name;
        const char* about;
        const char* compile_help;
        const char* quiet_line;
    };
    const Case cases[] = {
        {"run-simulation", "Run a simulation from a workspace file",
         "Force model compilation before simulation (overrides modelling.useCompiledModel in workspace)",
         "quiet     Suppress simulation progress and status output. Fatal errors are still printed."},
        {"run-calibration", "Run a calibration from a workspace file",
         "Force model compilation before calibration (overrides modelling.useCompiledModel in workspace)",
         "quiet     Suppress calibration progress and status output where supported. Fatal errors are still printed."},
        {"run-sensitivity", "Run a sensitivity analysis from a workspace file",
         "Force model compilation before sensitivity analysis (overrides modelling.useCompiledModel in workspace)",
         "quiet     Suppress sensitivity progress and status output. Fatal errors are still printed."},
        {"run-uncertainty", "Run an uncertainty analysis from a workspace file",
         "Force model compilation before uncertainty analysis (overrides modelling.useCompiledModel in workspace)",
         "quiet     Suppress uncertainty progress and status output. Fatal errors are still printed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of asking must give the same texts. The second, with --help after the name,
        // has no FILE, so help has to take effect before the missing argument is reported.
        for (auto how : {0, 1}) {
            const ParseExit exit = how == 0 ? exited({"help", c.name}) : exited({c.name, "--help"});
            EXPECT_EQ(exit.exit_code, 0);
            const std::string& help = exit.out;
            // Searching backwards from position 0 can match only at position 0, so this is a
            // starts-with test; a mismatch gives npos.
            EXPECT_EQ(help.rfind(c.about, 0), 0u) << help;
            EXPECT_NE(help.find(std::string("Usage: Arborix ") + c.name), std::string::npos) << help;
            EXPECT_NE(help.find(c.compile_help), std::string::npos);
            EXPECT_NE(help.find(c.quiet_line), std::string::npos);
            EXPECT_NE(help.find("Path to workspace (.arbx) file"), std::string::npos);
            EXPECT_EQ(help.find("Subcommand options:"), std::string::npos);
            // The start of the order check: every text below must first occur after the previous
            // one. As option names alternate with their descriptions, this also ties each
            // description to its option, and a text that also appeared earlier in the help would
            // fail.
            std::size_t previous = help.find("--verbosity VERBOSITY");
            ASSERT_NE(previous, std::string::npos);
            for (const char* option :
                 {"--light-solver LIGHT_SOLVER", "Override the workspace light-interception solver",
                  "--gpu-preference GPU_PREFERENCE", "Prefer a GPU adapter whose name contains this text",
                  "--light-seed LIGHT_SEED", "Override the light solver random seed",
                  "--light-global-ray-count LIGHT_GLOBAL_RAY_COUNT", "Override the global ray count",
                  "--geometry-light-update-interval GEOMETRY_LIGHT_UPDATE_INTERVAL",
                  "Override the shared geometry/light update interval in model time units",
                  "--light-diagnostics-jsonl LIGHT_DIAGNOSTICS_JSONL",
                  "Write one structured JSON object per accepted light event"}) {
                const auto at = help.find(option);
                ASSERT_NE(at, std::string::npos) << option;
                EXPECT_GT(at, previous) << option;
                previous = at;
            }
        }
    }
}

TEST(CommandLine, ValidateModelHelpShowsTheLongTexts) {
    const ParseExit exit = exited({"help", "validate-model"});
    EXPECT_EQ(exit.exit_code, 0);
    const std::string long_about =
        "Validate model code in a workspace or model file\n\n"
        "Supports two file formats:\n"
        "  - .arbx files: Extracts modelCode from workspace JSON\n"
        "  - Other files: Treats entire file as model code\n\n"
        "Examples:\n"
        "  Arborix validate-model workspace.arbx\n"
        "  Arborix validate-model model.txt\n"
        "  cat model.txt | Arborix validate-model --stdin\n"
        "  echo \"indepvar(t, h)\" | Arborix validate-model --stdin\n";
    // The long description must open the output exactly as written, while the argument and option
    // texts below may stand anywhere.
    EXPECT_EQ(exit.out.rfind(long_about, 0), 0u) << exit.out;
    EXPECT_NE(exit.out.find("Path to workspace (.arbx) or model file"), std::string::npos);
    EXPECT_NE(exit.out.find("Read model code from stdin instead of file"), std::string::npos);
    EXPECT_NE(exit.out.find("Use with: cat file.txt | Arborix validate-model --stdin"), std::string::npos);
    EXPECT_NE(exit.out.find("Or: echo \"code\" | Arborix validate-model --stdin"), std::string::npos);
}

}  // namespace
}  // namespace arborix::cli
