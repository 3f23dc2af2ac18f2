/*
 * Defines the command line with CLI11 and turns the process arguments into the records callers
 * use. Building an Impl registers the options and binds their values to its own fields, so parsing
 * writes straight into that storage. CliCommand::parse then ends in one of three ways: an
 * exception, which is also how CLI11 signals --help, becomes a ParseExit; the `help` subcommand is
 * answered by help_for_topics; anything else is copied out by collect. The storage is not reset
 * between parses, which is why a definition serves for one parse.
 */
#include "cli/command_line.hpp"

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/argument_values.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::cli {
namespace {

constexpr const char* kAbout = "Arborix: a plant modelling and simulation tool";

// Written out by hand, not derived from kRunSubcommands: a renamed run subcommand or a changed
// verbosity level has to be changed here as well.
constexpr const char* kAfterHelp =
    "Subcommand options:\n"
    "  run-simulation <FILE> [--compile-model] [--verbosity <quiet|normal|detailed>]\n"
    "  run-calibration <FILE> [--compile-model] [--verbosity <quiet|normal|detailed>]\n"
    "  run-sensitivity <FILE> [--compile-model] [--verbosity <quiet|normal|detailed>]\n"
    "  run-uncertainty <FILE> [--compile-model] [--verbosity <quiet|normal|detailed>]\n"
    "\n"
    "Run 'Arborix help <command>' for full command options.\n"
    "\n"
    "Output files: read a run's results through Arborix, or after its next run; a stopped run's leftovers beside them ('.arborix-*' journal, '.old' and '.tmp' files) are settled by the next run or read in that folder.";

// The environment variables a run reads, after the help of the root and of
// the runs they concern.
constexpr const char* kEnvironmentTitle = "Environment:\n";
constexpr const char* kAnalysisWorkersHelp =
    "  ARBORIX_ANALYSIS_WORKERS=<N>  Threads for the model runs of sensitivity and uncertainty analyses, 1 to 1024 (default: one per hardware thread). An analysis uses only as many as its runs pay for; its results are the same with any number.\n";
constexpr const char* kLightWorkersHelp =
    "  ARBORIX_LIGHT_WORKERS=<N>     Threads for light interception on the processor, 1 to 1024 (default: one per hardware thread).\n";

struct RunSubcommandTexts {
    const char* name;
    const char* about;
    const char* compile_help;
    const char* verbosity_help;
};

// The order matters: index i also selects run_args[i], run_subs[i] and the record type in the
// switch of Impl::collect. Swapping two entries would still compile, but the typed command would
// arrive as the wrong record.
constexpr std::array<RunSubcommandTexts, 4> kRunSubcommands{{
    {"run-simulation", "Run a simulation from a workspace file",
     "Force model compilation before simulation (overrides modelling.useCompiledModel in workspace)",
     "Terminal output verbosity level.\n\nLevels:\n"
     "  quiet     Suppress simulation progress and status output. Fatal errors are still printed.\n"
     "  normal    Standard simulation output.\n"
     "  detailed  Include additional simulation setup details."},
    {"run-calibration", "Run a calibration from a workspace file",
     "Force model compilation before calibration (overrides modelling.useCompiledModel in workspace)",
     "Terminal output verbosity level.\n\nLevels:\n"
     "  quiet     Suppress calibration progress and status output where supported. Fatal errors are still printed.\n"
     "  normal    Standard calibration output.\n"
     "  detailed  Include additional calibration details where available."},
    {"run-sensitivity", "Run a sensitivity analysis from a workspace file",
     "Force model compilation before sensitivity analysis (overrides modelling.useCompiledModel in workspace)",
     "Terminal output verbosity level.\n\nLevels:\n"
     "  quiet     Suppress sensitivity progress and status output. Fatal errors are still printed.\n"
     "  normal    Standard sensitivity output.\n"
     "  detailed  Include additional sensitivity details where available."},
    {"run-uncertainty", "Run an uncertainty analysis from a workspace file",
     "Force model compilation before uncertainty analysis (overrides modelling.useCompiledModel in workspace)",
     "Terminal output verbosity level.\n\nLevels:\n"
     "  quiet     Suppress uncertainty progress and status output. Fatal errors are still printed.\n"
     "  normal    Standard uncertainty output.\n"
     "  detailed  Include additional uncertainty details where available."},
}};

constexpr const char* kValidateAbout = "Validate model code in a workspace file";
constexpr const char* kValidateLongAbout =
    "Validate model code in a workspace or model file\n\n"
    "Supports two file formats:\n"
    "  - .arbx files: Extracts modelCode from workspace JSON\n"
    "  - Other files: Treats entire file as model code\n\n"
    "Examples:\n"
    "  Arborix validate-model workspace.arbx\n"
    "  Arborix validate-model model.txt\n"
    "  cat model.txt | Arborix validate-model --stdin\n"
    "  echo \"indepvar(t, h)\" | Arborix validate-model --stdin";
constexpr const char* kStdinHelp =
    "Read model code from stdin instead of file\n"
    "Use with: cat file.txt | Arborix validate-model --stdin\n"
    "Or: echo \"code\" | Arborix validate-model --stdin";

constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// CLI11 has one description per command. The list of subcommands shows the
// short about text; a subcommand's own help shows its long about text.
class ArborixFormatter : public CLI::Formatter {
  public:
    void set_long_about(const CLI::App* app, std::string text) { long_about_[app] = std::move(text); }

    std::string make_description(const CLI::App* app) const override {
        if (auto it = long_about_.find(app); it != long_about_.end()) {
            return it->second + "\n";
        }
        return CLI::Formatter::make_description(app);
    }

  private:
    // Keyed by the address of the command, which is compared but not dereferenced. A command
    // without an entry keeps CLI11's own description.
    std::map<const CLI::App*, std::string> long_about_;
};

// Adds an option with one value that is checked by `convert` while parsing
// (so a bad value is a parse failure) and stored in `target`.
template <typename T, typename Convert>
CLI::Option* add_converted_option(CLI::App& app, const std::string& name, T& target, Convert convert,
                                  const std::string& help, const std::string& value_name,
                                  const std::string& values_shown = "") {
    // The dereference has no test of its own. It relies on CLI11 running the check registered
    // below before this callback, so a text that `convert` refuses does not get this far. `target`
    // is captured by reference and must outlive the parse. When it is an optional, this assignment
    // is what makes it non-empty.
    auto* option = app.add_option_function<std::string>(
        name, [&target, convert](const std::string& text) { target = *convert(text); }, help);
    // CLI11 takes an empty string from a validator as acceptance and any other string as the
    // failure message, so the converter's error reaches the user. `values_shown` becomes the
    // validator's description, which the help prints after the value name, as in LIGHT_SEED:UINT
    // in [0 - 18446744073709551615].
    option->check(CLI::Validator(
        [convert](std::string& text) {
            auto value = convert(text);
            return value ? std::string{} : value.error();
        },
        values_shown));
    option->type_name(value_name);
    return option;
}

// A path taken as given, without a UTF-8 requirement.
std::expected<std::filesystem::path, std::string> parse_path(std::string_view text) {
    // There is no failure case. The expected type only gives this function the shape
    // add_converted_option needs, which tests the result and reads its error.
    return std::filesystem::path(std::string(text));
}

// The targets are optionals, so a caller can tell an option that was not given from one given as
// 0. The ranges in the help texts are plain strings; the limits that count are those in the
// converters.
void add_light_cli_args(CLI::App& sub, LightCliArgs& light) {
    // In the format string doubled braces print one brace, so the help shows {cpu,wgpu}.
    add_converted_option(sub, "--light-solver", light.light_solver, parse_light_solver,
                         "Override the workspace light-interception solver", "LIGHT_SOLVER",
                         fmt::format("{{{},{}}}", kCpuLightSolverText, kGpuLightSolverText));
    add_converted_option(sub, "--gpu-preference", light.gpu_preference, parse_utf8_text,
                         "Prefer a GPU adapter whose name contains this text", "GPU_PREFERENCE");
    add_converted_option(sub, "--light-seed", light.light_seed, parse_light_seed,
                         "Override the light solver random seed", "LIGHT_SEED",
                         "UINT in [0 - 18446744073709551615]");
    add_converted_option(sub, "--light-global-ray-count", light.light_global_ray_count, parse_ray_count,
                         "Override the global ray count", "LIGHT_GLOBAL_RAY_COUNT",
                         "UINT in [0 - 4294967295]");
    add_converted_option(sub, "--geometry-light-update-interval", light.geometry_light_update_interval,
                         parse_update_interval,
                         "Override the shared geometry/light update interval in model time units",
                         "GEOMETRY_LIGHT_UPDATE_INTERVAL");
    add_converted_option(sub, "--light-diagnostics-jsonl", light.light_diagnostics_jsonl, parse_path,
                         "Write one structured JSON object per accepted light event",
                         "LIGHT_DIAGNOSTICS_JSONL");
}

}  // namespace

// The options registered in the constructor hold references to the fields below, so an Impl has to
// stay at one address for as long as it parses. CliCommand keeps it behind a pointer and cannot be
// copied.
struct CliCommand::Impl {
    CLI::App app{kAbout, "Arborix"};
    std::shared_ptr<ArborixFormatter> formatter = std::make_shared<ArborixFormatter>();

    // Storage the parser writes into.
    bool version = false;
    // One slot for each run subcommand, in the order of kRunSubcommands, so options of different
    // subcommands do not share storage.
    std::array<RunArgs, 4> run_args;
    ValidateModel validate;
    std::vector<std::string> help_topics;

    // Not owned: the app owns its subcommands, and these pointers serve to ask after the parse
    // which one was selected.
    std::array<CLI::App*, 4> run_subs{};
    CLI::App* validate_sub = nullptr;
    CLI::App* help_sub = nullptr;

    Impl() {
        // Has to come before the subcommands are added: CLI11 copies the parent's formatter and
        // footer into a subcommand when it is created. A formatter set later would not reach them,
        // and the copied footer is why each subcommand below sets its own, even if empty.
        app.formatter(formatter);
        app.footer(std::string(kAfterHelp) + "\n\n" + kEnvironmentTitle + kAnalysisWorkersHelp +
                   kLightWorkersHelp);
        // At most one subcommand: a second subcommand name on the line is a
        // value of the first (or an unexpected argument), as users expect.
        app.require_subcommand(0, 1);
        // A plain flag: unlike --help it does not stop the parse, and the caller finds it in
        // Cli::version.
        app.add_flag("-v,--version", version, "Print version information");

        for (std::size_t i = 0; i < kRunSubcommands.size(); ++i) {
            const auto& texts = kRunSubcommands[i];
            auto& args = run_args[i];
            auto* sub = app.add_subcommand(texts.name, texts.about);
            // The after-help text belongs to the root only; the analyses name
            // the variable of their workers.
            const std::string_view name = texts.name;
            sub->footer(name == "run-sensitivity" || name == "run-uncertainty"
                            ? std::string(kEnvironmentTitle) + kAnalysisWorkersHelp
                            : std::string());
            // Required, so a run subcommand without FILE is a parse failure and RunArgs::file is
            // filled whenever collect copies it.
            add_converted_option(*sub, "FILE", args.file, parse_utf8_text, "Path to workspace (.arbx) file",
                                 "")
                ->required();
            sub->add_flag("--compile-model", args.compile_model, texts.compile_help);
            // default_str only changes what the help prints. The value used when the option is not
            // given is the initializer of RunArgs::verbosity, so the two must be kept equal.
            add_converted_option(*sub, "--verbosity", args.verbosity, parse_verbosity, texts.verbosity_help,
                                 "VERBOSITY", "{quiet,normal,detailed}")
                ->default_str("normal");
            add_light_cli_args(*sub, args.light);
            run_subs[i] = sub;
        }

        validate_sub = app.add_subcommand("validate-model", kValidateAbout);
        validate_sub->footer("");
        formatter->set_long_about(validate_sub, kValidateLongAbout);
        // Not required, because --stdin can take its place. The parse accepts both or neither, and
        // collect passes on what was typed for the caller to decide.
        add_converted_option(*validate_sub, "FILE", validate.file, parse_utf8_text,
                             "Path to workspace (.arbx) or model file", "");
        validate_sub->add_flag("--stdin", validate.use_stdin, kStdinHelp);

        help_sub = app.add_subcommand("help", kHelpAbout);
        help_sub->footer("");
        // Takes any number of names and accepts any text; the names are looked up in
        // help_for_topics after the parse.
        help_sub->add_option("COMMAND", help_topics, "The subcommand whose help to print")->type_name("");
    }

    // The help text for `help [COMMAND...]`, or the failure for an unknown name.
    ParseExit help_for_topics() {
        // Each topic is looked up among the subcommands of the one before it. Without topics the
        // target stays the root and its help is printed. `help run-simulation` gives the path
        // "Arborix run-simulation", while `help run-simulation run-calibration` fails on the
        // second name, since run-simulation has no subcommands.
        CLI::App* target = &app;
        std::string path = app.get_name();  // the command names down to the target, for the usage line
        for (const auto& topic : help_topics) {
            CLI::App* next = nullptr;
            // The empty filter asks for all defined subcommands. Called without an argument,
            // get_subcommands would answer just those selected on the command line.
            for (CLI::App* sub : target->get_subcommands({})) {
                if (sub->get_name() == topic) {
                    next = sub;
                    break;
                }
            }
            if (next == nullptr) {
                return {2, "",
                        fmt::format(
                            "error: unrecognized subcommand '{}'\nRun with --help for more information.\n",
                            utils::utf8_lossy(topic))};
            }
            path += " " + next->get_name();
            target = next;
        }
        // Straight to the formatter: App::help() would show the help of the
        // selected subcommand, which is `help` itself.
        return {0, target->get_formatter()->make_help(target, path, CLI::AppFormatMode::Normal), ""};
    }

    Cli collect() const {
        // With no subcommand on the line, `subcommand` stays empty. At most one is assigned below,
        // because the app allows no more than one.
        Cli cli;
        cli.version = version;
        for (std::size_t i = 0; i < run_subs.size(); ++i) {
            if (run_subs[i]->parsed()) {
                // The cases follow the order of kRunSubcommands. The default case stands for index
                // 3, so a fifth entry would need its own case or it would be reported as
                // Uncertainty.
                switch (i) {
                    case 0:
                        cli.subcommand = Simulate{run_args[i]};
                        break;
                    case 1:
                        cli.subcommand = Calibrate{run_args[i]};
                        break;
                    case 2:
                        cli.subcommand = Sensitivity{run_args[i]};
                        break;
                    default:
                        cli.subcommand = Uncertainty{run_args[i]};
                        break;
                }
            }
        }
        if (validate_sub->parsed()) {
            cli.subcommand = validate;
        }
        return cli;
    }
};

CliCommand::CliCommand() : impl_(std::make_unique<Impl>()) {}
// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
CliCommand::~CliCommand() = default;

ParseOutcome CliCommand::parse(const std::vector<std::string>& args) {
    // CLI11 takes the arguments without the program name, last one first.
    std::vector<std::string> reversed;
    // With an empty list, rend() - 1 would lie before rbegin(), so the range is taken only when
    // there is a program name to drop. {"arborix", "run-simulation", "a.arbx"} becomes {"a.arbx",
    // "run-simulation"}.
    if (!args.empty()) {
        reversed.assign(args.rbegin(), args.rend() - 1);
    }
    try {
        impl_->app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        // App::exit writes help to `out` or the failure message to `err` and returns CLI11's own
        // code, such as 105 for a value refused by a check. The line below reduces those codes to
        // 0 or 2.
        const int code = impl_->app.exit(error, out, err);
        // Help and the version flag end with 0; every parse failure with 2.
        // Messages may quote argument bytes that are not UTF-8: show them lossily.
        return ParseExit{code == 0 ? 0 : 2, utils::utf8_lossy(out.str()), utils::utf8_lossy(err.str())};
    } catch (const std::exception& error) {
        return ParseExit{2, "", fmt::format("error: {}\n", error.what())};
    }
    // Asked before collect, whose Cli has no form for a help request.
    if (impl_->help_sub->parsed()) {
        return impl_->help_for_topics();
    }
    return impl_->collect();
}

std::unique_ptr<CliCommand> build_cli_command() { return std::make_unique<CliCommand>(); }

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    // The definition is destroyed at the end of this statement. The outcome holds its own copies,
    // so nothing in it refers back to the parser's storage.
    return build_cli_command()->parse(args);
}

}  // namespace arborix::cli
