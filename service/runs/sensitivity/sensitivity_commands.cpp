/*
 * Turns the sensitivity requests of a window into calls on the SensitivityManager and writes what
 * comes back as JSON. A table row pairs a command name with a handler. Starting a run goes
 * straight to the run launch; the other handlers have with_manager decode their arguments and then
 * run a lambda on the manager and the decoded values. Chart handlers trim the names, answer an
 * empty curve list for a blank one and otherwise pass the manager's map through curve_answer.
 * Errors travel as values, and a result that is not stored is an ordinary empty answer, not an
 * error.
 */
#include "service/runs/sensitivity/sensitivity_commands.hpp"

#include <fmt/core.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/utf8.hpp"
#include "service/command/command.hpp"
#include "service/runs/sensitivity/sensitivity_messages.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/workspace/analysis_payloads.hpp"

namespace arborix::runs::sensitivity_commands {

// Kept outside the unnamed namespace because callers other than the stop_sensitivity row use it
// too. It returns once the flag is set and does not wait for a run to end.
std::expected<void, std::string> request_sensitivity_stop(SensitivityManager& sensitivities,
                                                          std::string_view window) {
    // Printed before the flag is touched, so the line appears even when setting the flag then
    // fails. fmt::runtime means the text is checked against its one argument only when this line
    // runs: a mismatch throws here instead of failing the build.
    print_stdout_line(fmt::format(fmt::runtime(kSensitivityStopRequested), window));
    // The manager creates a flag for a window that has none, so asking for a stop with no run
    // going still succeeds.
    return sensitivities.request_stop(window, true);
}

namespace {

using command::answer_json;
using command::answer_null;
using command::CommandContext;
using command::CommandResult;
using command::Json;
using workspace::FastEffectsCurve;
using workspace::MorrisElementaryCurve;
using workspace::MorrisInteractionCurve;
using workspace::RelativeCurve;
using workspace::SensitivityCurveResponse;
using Text = std::string;

// T lists the argument types and keys their JSON names, matched by position. The array length is
// sizeof...(T), so more names than types do not compile, while one name too few would leave an
// empty key. The lambda takes the manager first, then the decoded values in the same order.
template <class... T, class F>
CommandResult with_manager(CommandContext& context, Json& arguments,
                           const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    return command::with_state<SensitivityManager, T...>(context, arguments, sensitivity_manager_key, keys,
                                                         std::forward<F>(run));
}

// A curve list from the manager's map (curve name to series): one curve per
// entry; the writer lists them in byte order of their names.
template <class Curve, class Series, class MakeCurve>
CommandResult curve_answer(const SensitivityManager::Answer<std::optional<NameMap<Series>>>& answer,
                           MakeCurve make_curve) {
    // Two layers are unpacked here: the expected carries a failed call, passed on as the error,
    // and the optional inside it says whether anything is stored.
    if (!answer) return std::unexpected(answer.error());
    SensitivityCurveResponse<Curve> response;
    // With nothing stored the response stays as constructed, which is the same answer no_curves
    // gives.
    if (*answer) {
        for (const auto& [name, series] : **answer) response.curves.push_back(make_curve(name, series));
    }
    return record::write_json(response);
}

// The answer for a blank name. It has the shape of any other curve list, so the reader needs no
// special case, and the manager is not asked at all.
template <class Curve>
CommandResult no_curves() {
    return record::write_json(SensitivityCurveResponse<Curve>{});
}

// Serves both selection types: the name is a target when the curves were selected by source, and a
// source when they were selected by target.
RelativeCurve relative_curve(const std::string& name, const SensitivitySeries& series) {
    return RelativeCurve{name, series.independent_values, series.values};
}

// Trimmed and with its ASCII capitals lowered.
std::string selection_key(std::string_view text) {
    // Works on a copy, so the handler still holds the text as received for its error message.
    std::string key(utils::trim(text));
    for (char& c : key) {
        // A byte range test instead of std::tolower keeps the locale out of it, and the bytes of
        // multi-byte UTF-8 characters, all above 0x7F, stay as they are. " Source " becomes
        // "source".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// The commands, one row each. constexpr: the compiler lays the rows out; no
// code builds them before main at every start.
constexpr command::Command sensitivity_command_rows[] = {
    // --- The section.
    {"sens_get_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         // No types and no keys: the window comes from the context, so the command needs no
         // arguments.
         return with_manager<>(c, a, {}, [&](SensitivityManager& m) { return answer_json(m.get_workspace(c.window_label)); });
     }},
    {"sens_load_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<workspace::SensitivityWorkspace>(
             c, a, {"workspace"}, [&](SensitivityManager& m, workspace::SensitivityWorkspace section) {
                 // The manager validates the section and stores only one that passes, so a refused
                 // load leaves the window's earlier section in place.
                 return answer_null(m.load_workspace(c.window_label, std::move(section)));
             });
     }},
    {"sens_reset",
     [](CommandContext& c, Json a) -> CommandResult {
         // Drops more than the section: the window's stop flag and its stored results of all three
         // methods go as well.
         return with_manager<>(c, a, {}, [&](SensitivityManager& m) { return answer_null(m.reset(c.window_label)); });
     }},

    // --- Runs.
    {"run_sensitivity", [](CommandContext& c, Json a) -> CommandResult { return run_sensitivity_command(c, std::move(a)); }},
    {"stop_sensitivity",
     [](CommandContext& c, Json a) -> CommandResult {
         // The window is the one named in the argument, not the calling one, so one window can
         // stop the analysis of another.
         return with_manager<Text>(c, a, {"windowLabel"}, [&](SensitivityManager& m, Text label) {
             return answer_null(request_sensitivity_stop(m, label));
         });
     }},

    // --- Local analysis.
    {"sens_get_local_simulation_data",
     [](CommandContext& c, Json a) -> CommandResult {
         // The names are passed on untrimmed because the manager trims them. A blank name needs no
         // check here: results are not stored under blank names, so the lookup finds nothing.
         return with_manager<Text, Text>(
             c, a, {"targetName", "sourceName"}, [&](SensitivityManager& m, Text target, Text source) -> CommandResult {
                 auto series = m.get_local_simulation_data(c.window_label, target, source);
                 if (!series) return std::unexpected(std::move(series.error()));
                 workspace::LocalSimulationData data;
                 if (*series) {
                     // The series is a copy owned by this handler, so its lists can be moved out.
                     // All four have the same type: a changed order would still compile and would
                     // swap the curves silently.
                     data = workspace::LocalSimulationData{true, std::move((*series)->independent_values),
                                                           std::move((*series)->reference_values),
                                                           std::move((*series)->forward_values),
                                                           std::move((*series)->backward_values)};
                 }
                 return record::write_json(data);
             });
     }},
    {"sens_get_local_absolute_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text, Text>(
             c, a, {"targetName", "sourceName"}, [&](SensitivityManager& m, Text target, Text source) -> CommandResult {
                 auto series = m.get_local_absolute_data(c.window_label, target, source);
                 if (!series) return std::unexpected(std::move(series.error()));
                 // Stays as constructed when the pair has no stored series.
                 workspace::LocalAbsoluteData data;
                 if (*series) {
                     data = workspace::LocalAbsoluteData{true, std::move((*series)->independent_values),
                                                         std::move((*series)->values)};
                 }
                 return record::write_json(data);
             });
     }},
    {"sens_get_local_relative_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text, Text>(
             c, a, {"selectionType", "componentName"},
             [&](SensitivityManager& m, Text selection, Text component) -> CommandResult {
                 const std::string_view name = utils::trim(component);
                 // Tested before the selection type, so a blank component together with an unknown
                 // selection gets the empty list and not the error.
                 if (name.empty()) return no_curves<RelativeCurve>();
                 const std::string key = selection_key(selection);
                 // Selecting a source gives one curve per target that has a series for it;
                 // selecting a target gives one curve per source.
                 if (key == "source")
                     return curve_answer<RelativeCurve>(m.get_relative_curves_for_source(c.window_label, name),
                                                        relative_curve);
                 if (key == "target")
                     return curve_answer<RelativeCurve>(m.get_relative_curves_for_target(c.window_label, name),
                                                        relative_curve);
                 // Quotes the argument itself, not the folded key, so capitals and surrounding
                 // blanks show up in the message.
                 return std::unexpected(fmt::format(fmt::runtime(kUnsupportedSelectionType), selection));
             });
     }},
    {"sens_get_local_identifiability_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](SensitivityManager& m) -> CommandResult {
             auto rows = m.get_identifiability_data(c.window_label);
             if (!rows) return std::unexpected(std::move(rows.error()));
             workspace::IdentifiabilityResponse response;
             // The first star opens the expected, the second the optional. Without stored rows the
             // subsets stay empty.
             if (*rows) response.subsets = identifiability_subsets_from_rows(**rows);
             return record::write_json(response);
         });
     }},

    // --- Morris screening and extended FAST.
    {"sens_get_morris_elementary_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text, Text>(
             c, a, {"targetName", "statisticMode"},
             [&](SensitivityManager& m, Text target, Text mode) -> CommandResult {
                 const std::string_view name = utils::trim(target);
                 if (name.empty()) return no_curves<MorrisElementaryCurve>();
                 // Case matters after trimming: " Mean* " picks the absolute mean, while "mean*"
                 // or any unknown text falls back to the plain mean without an error.
                 const bool mean_star = utils::trim(mode) == "Mean*";
                 return curve_answer<MorrisElementaryCurve>(
                     m.get_morris_elementary_data(c.window_label, name),
                     [&](const std::string& source, const MorrisElementarySeries& series) {
                         return MorrisElementaryCurve{source, series.independent_values,
                                                      mean_star ? series.mean_star_values : series.mean_values,
                                                      series.std_dev_values};
                     });
             });
     }},
    {"sens_get_morris_interaction_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text, Text>(
             c, a, {"targetName", "sourceName"}, [&](SensitivityManager& m, Text target, Text source) -> CommandResult {
                 const std::string_view t = utils::trim(target), s = utils::trim(source);
                 if (t.empty() || s.empty()) return no_curves<MorrisInteractionCurve>();
                 // The curves are the other sources paired with this one. The manager stores each
                 // pair under both of its sources, so either can be asked for.
                 return curve_answer<MorrisInteractionCurve>(
                     m.get_morris_interaction_data(c.window_label, t, s),
                     [](const std::string& other, const SensitivitySeries& series) {
                         return MorrisInteractionCurve{other, series.independent_values, series.values};
                     });
             });
     }},
    {"sens_get_fast_effects_data",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<Text>(c, a, {"targetName"}, [&](SensitivityManager& m, Text target) -> CommandResult {
             const std::string_view name = utils::trim(target);
             if (name.empty()) return no_curves<FastEffectsCurve>();
             // One curve per source carries both the first order and the total values over a
             // single list of times.
             return curve_answer<FastEffectsCurve>(
                 m.get_fast_effects_data(c.window_label, name),
                 [](const std::string& source, const FastEffectsSeries& series) {
                     return FastEffectsCurve{source, series.independent_values, series.first_order_values,
                                             series.total_values};
                 });
         });
     }},
};

}  // namespace

// The rows sit in a constexpr array with static storage, so a reference to one stays valid for the
// whole program.
void register_commands(command::CommandTable& table) {
    for (const command::Command& row : sensitivity_command_rows) (void)table.add(row);
}

}  // namespace arborix::runs::sensitivity_commands
