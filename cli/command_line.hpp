// The command line of the `arborix` executable: the records a parse fills and
// the definition that parses the process arguments into them.
//
// The definition (subcommands, options, help texts, value ranges) is built on
// CLI11; the header keeps CLI11 out so that callers only see the records.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utils/version.hpp"

namespace arborix::cli {

namespace detail {
inline constexpr std::string_view kVersionLinePrefix = "Arborix ";
inline constexpr auto kVersionLineText = [] {
    std::array<char, kVersionLinePrefix.size() + utils::kVersion.size()> text{};
    std::ranges::copy(kVersionLinePrefix, text.begin());
    std::ranges::copy(utils::kVersion, text.begin() + kVersionLinePrefix.size());
    return text;
}();
}  // namespace detail

// The one version line: the product name and the project's version, put
// together at compile time (not from the command-line definition).
inline constexpr std::string_view kVersionLine{detail::kVersionLineText.data(), detail::kVersionLineText.size()};

// Terminal output level of the headless runs; ordered quiet < normal < detailed.
enum class Verbosity { quiet, normal, detailed };

// The light solver a run subcommand may force; written as "cpu" or, for the
// GPU solver, as the scene's light settings write it.
enum class LightSolverChoice { cpu, gpu };
inline constexpr std::string_view kCpuLightSolverText = "cpu";
inline constexpr std::string_view kGpuLightSolverText = "wgpu";

// Light overrides of the four run subcommands; each is absent unless given.
struct LightCliArgs {
    std::optional<LightSolverChoice> light_solver;
    std::optional<std::string> gpu_preference;
    std::optional<std::uint64_t> light_seed;
    std::optional<std::uint32_t> light_global_ray_count;
    std::optional<double> geometry_light_update_interval;  // model time units; may be inf or NaN here
    std::optional<std::filesystem::path> light_diagnostics_jsonl;

    bool operator==(const LightCliArgs&) const = default;
};

// What every run subcommand carries.
struct RunArgs {
    std::string file;  // the workspace path as typed; always present after a parse
    bool compile_model = false;
    Verbosity verbosity = Verbosity::normal;
    LightCliArgs light;

    bool operator==(const RunArgs&) const = default;
};

struct Simulate : RunArgs {};     // run-simulation
struct Calibrate : RunArgs {};    // run-calibration
struct Sensitivity : RunArgs {};  // run-sensitivity
struct Uncertainty : RunArgs {};  // run-uncertainty

// validate-model
struct ValidateModel {
    std::optional<std::string> file;
    bool use_stdin = false;  // --stdin

    bool operator==(const ValidateModel&) const = default;
};

using Subcommand = std::variant<Simulate, Calibrate, Sensitivity, Uncertainty, ValidateModel>;

// A successful parse: the version flag and the subcommand, if one was given.
struct Cli {
    bool version = false;
    std::optional<Subcommand> subcommand;
};

// A parse that ends the program at once: help (exit code 0, text for standard
// output) or a parse failure (exit code 2, text for standard error).
struct ParseExit {
    int exit_code = 0;
    std::string out;
    std::string err;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// The complete command-line definition. Build one per parse.
class CliCommand {
  public:
    CliCommand();
    ~CliCommand();
    CliCommand(const CliCommand&) = delete;
    CliCommand& operator=(const CliCommand&) = delete;

    // Parses the whole argument list, program name first. Never throws.
    ParseOutcome parse(const std::vector<std::string>& args);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::unique_ptr<CliCommand> build_cli_command();

// Convenience: build the definition and parse `args` with it.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace arborix::cli
