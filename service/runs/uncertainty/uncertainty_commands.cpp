/*
 * Turns JSON requests about a window's uncertainty analysis into calls on its manager, and the
 * results into JSON or an error text. A constant table pairs command names with handlers, and
 * register_commands adds its rows to the command table. Apart from run_uncertainty, which hands
 * over to the run launch, the handlers go through with_manager, which decodes the named arguments
 * and supplies the manager. The result handlers move the manager's answer into a payload whose
 * available flag is set when there was something to move.
 */
#include "service/runs/uncertainty/uncertainty_commands.hpp"

#include <fmt/core.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "service/command/command.hpp"
#include "service/runs/uncertainty/uncertainty_messages.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"
#include "service/workspace/analysis_payloads.hpp"

namespace arborix::runs::uncertainty_commands {

// The line is printed first, so it appears even when setting the flag fails or the window has no
// run, as neither is checked here. Success means the flag is set, not that a run has ended.
std::expected<void, std::string> request_uncertainty_stop(UncertaintyManager& uncertainties,
                                                          std::string_view window) {
    print_stdout_line(fmt::format(fmt::runtime(kUncertaintyStopRequested), window));
    return uncertainties.set_stop_flag(window, true);
}

namespace {

using command::answer_json;
using command::answer_null;
using command::CommandContext;
using command::CommandResult;
using command::Json;
using Text = std::string;

// T lists the argument types and is written out by the caller, while F is deduced. The size of
// keys follows from T: with_manager<Text> takes one key and with_manager<> takes an empty list, so
// more keys than types do not compile. The lambda receives the manager first, then the decoded
// values.
template <class... T, class F>
CommandResult with_manager(CommandContext& context, Json& arguments,
                           const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    return command::with_state<UncertaintyManager, T...>(context, arguments, uncertainty_manager_key, keys,
                                                         std::forward<F>(run));
}

// The commands, one row each. constexpr: the compiler lays the rows out; no
// code builds them before main at every start.
constexpr command::Command uncertainty_command_rows[] = {
    // --- The section.
    {"unc_get_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](UncertaintyManager& m) { return answer_json(m.get_workspace(c.window_label)); });
     }},
    {"unc_load_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<workspace::UncertaintyWorkspace>(
             c, a, {"workspace"}, [&](UncertaintyManager& m, workspace::UncertaintyWorkspace section) {
                 // The manager checks the section before storing it, so a refused one answers its
                 // error text and leaves the earlier settings in place.
                 return answer_null(m.load_workspace(c.window_label, std::move(section)));
             });
     }},
    {"unc_reset",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](UncertaintyManager& m) { return answer_null(m.reset(c.window_label)); });
     }},

    // --- Runs.
    {"run_uncertainty", [](CommandContext& c, Json a) -> CommandResult { return run_uncertainty_command(c, std::move(a)); }},
    {"stop_uncertainty",
     [](CommandContext& c, Json a) -> CommandResult {
         // The label may differ from the calling window's, so c.window_label must not be used
         // here.
         return with_manager<Text>(c, a, {"windowLabel"}, [&](UncertaintyManager& m, Text label) -> CommandResult {
             return answer_null(request_uncertainty_stop(m, label));
         });
     }},

    // --- Results (names as received).
    {"unc_get_target_distribution_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"targetName"}, [&](UncertaintyManager& m, Text target) -> CommandResult {
             // The answer has two layers: the outer one fails with an error text, while the inner
             // one may be empty without any failure. An empty inner value leaves the payload at
             // its defaults and still answers JSON, so a chart without data is no error.
             auto answer = m.get_target_distribution_data(c.window_label, target);
             if (!answer) return std::unexpected(std::move(answer.error()));
             workspace::TargetDistributionData data;
             if (*answer) {
                 // d refers to this handler's own answer, so its series can be moved out instead
                 // of copied. The median goes out as the 50th percentile.
                 auto& d = **answer;
                 data.available = true;
                 data.independent_values = std::move(d.x);
                 data.minimum_values = std::move(d.minimum);
                 data.percentile95_values = std::move(d.percentile_95);
                 data.percentile50_values = std::move(d.median);
                 data.mean_values = std::move(d.mean);
                 data.percentile5_values = std::move(d.percentile_5);
                 data.maximum_values = std::move(d.maximum);
             }
             return record::write_json(data);
         });
     }},
    {"unc_get_target_average_variance_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"targetName"}, [&](UncertaintyManager& m, Text target) -> CommandResult {
             auto answer = m.get_target_average_variance_data(c.window_label, target);
             if (!answer) return std::unexpected(std::move(answer.error()));
             workspace::AverageVarianceData data;
             // Empty here means the window has no results. A name that is not a target still sets
             // available, with two empty series, because the manager replaces the missing series
             // before answering.
             if (*answer) {
                 data.available = true;
                 data.evaluation_numbers = std::move((*answer)->evaluation_numbers);
                 data.average_variance_values = std::move((*answer)->average_variance);
             }
             return record::write_json(data);
         });
     }},
    {"unc_get_source_distribution_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"sourceName"}, [&](UncertaintyManager& m, Text source) -> CommandResult {
             auto answer = m.get_source_distribution_data(c.window_label, source);
             if (!answer) return std::unexpected(std::move(answer.error()));
             workspace::SourceDistributionData data;
             if (*answer) {
                 auto& d = **answer;
                 // The values are matched by position, available first, then the final pair and
                 // the done pair. A change in the order of the payload's fields has to be repeated
                 // here, or series could be swapped without a compile error.
                 data = workspace::SourceDistributionData{true, std::move(d.final_x), std::move(d.final_y),
                                                          std::move(d.done_x), std::move(d.done_y)};
             }
             return record::write_json(data);
         });
     }},
};

}  // namespace

// The rows have static storage, so they stay valid for as long as the table is used, even if it
// refers to them instead of copying.
void register_commands(command::CommandTable& table) {
    for (const command::Command& row : uncertainty_command_rows) (void)table.add(row);
}

}  // namespace arborix::runs::uncertainty_commands
