// The manager's operations on one output definition of a window. Checks run
// in one order everywhere: the lookup, the output's kind, the setting name.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <span>

#include "service/data_io/data_io_limits.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/data_io/window_items.hpp"

namespace arborix::data_io {

using workspace::OutputCalibrationConfig;
using workspace::OutputConfig;
using workspace::OutputExtendedFastSettings;
using workspace::OutputLocalAnalysisSettings;
using workspace::OutputMorrisScreeningSettings;
using workspace::OutputMovingWindowSettings;
using workspace::OutputStaticCalibrationSettings;

namespace {

using Answer = std::expected<void, std::string>;

// Looks the output up inside update_window's callback, so lookup and edit see the same state, and
// an unknown id is answered before the change runs. The callback holds the change, and through it
// the operation's arguments, by reference; it must run before update_window returns.
template <class F>
Answer update_output(DataIOManager& manager, std::string_view window, std::string_view output_id,
                     F&& change) {
    return manager.update_window(window, [&](DataIOWindowState& state) -> Answer {
        OutputConfig* output = find_output(state, output_id);
        if (!output) return std::unexpected(output_not_found(output_id));
        return change(*output);
    });
}

// These views are wrapped in std::string where they are returned: a view converts to std::string
// only explicitly, so an unexpected holding a view would not turn into an Answer in a return
// statement.
constexpr std::string_view not_simulation = "Output is not a Simulation output";
constexpr std::string_view not_calibration = "Output is not a Calibration output";
constexpr std::string_view not_sensitivity = "Output is not a Sensitivity output";

// One flag of a settings block by its JSON key.
template <class S>
struct FlagRow {
    std::string_view name;
    // A pointer to member, so set_flag can write a flag of whichever block it is given without
    // naming the field.
    bool S::*member;
};

// The stated count must match the rows. A larger one would leave a row with an empty name and a
// null member pointer, which an empty setting name would then find.
const std::array<FlagRow<OutputMovingWindowSettings>, 4> moving_window_rows{{
    {"entirePeriodStateEnabled", &OutputMovingWindowSettings::entire_period_state_enabled},
    {"perWindowStateEnabled", &OutputMovingWindowSettings::per_window_state_enabled},
    {"perWindowEvaluationsEnabled", &OutputMovingWindowSettings::per_window_evaluations_enabled},
    {"confidenceInformationEnabled", &OutputMovingWindowSettings::confidence_information_enabled},
}};

// confidenceInformationEnabled is a key of the moving window table too, but each table writes its
// own block; the row type keeps them from being mixed.
const std::array<FlagRow<OutputStaticCalibrationSettings>, 2> static_calibration_rows{{
    {"bestFitStateEnabled", &OutputStaticCalibrationSettings::best_fit_state_enabled},
    {"confidenceInformationEnabled", &OutputStaticCalibrationSettings::confidence_information_enabled},
}};

const std::array<FlagRow<OutputLocalAnalysisSettings>, 5> local_analysis_rows{{
    {"simulationsEnabled", &OutputLocalAnalysisSettings::simulations_enabled},
    {"absoluteEnabled", &OutputLocalAnalysisSettings::absolute_enabled},
    {"relativeEnabled", &OutputLocalAnalysisSettings::relative_enabled},
    {"rankingEnabled", &OutputLocalAnalysisSettings::ranking_enabled},
    {"identifiabilityEnabled", &OutputLocalAnalysisSettings::identifiability_enabled},
}};

const std::array<FlagRow<OutputMorrisScreeningSettings>, 3> morris_screening_rows{{
    {"samplesEnabled", &OutputMorrisScreeningSettings::samples_enabled},
    {"rankingEnabled", &OutputMorrisScreeningSettings::ranking_enabled},
    {"effectEnabled", &OutputMorrisScreeningSettings::effect_enabled},
}};

// Names are matched exactly: effectsEnabled belongs here and effectEnabled to the Morris table,
// and swapping them is answered as an unknown setting.
const std::array<FlagRow<OutputExtendedFastSettings>, 2> extended_fast_rows{{
    {"effectsEnabled", &OutputExtendedFastSettings::effects_enabled},
    {"samplesEnabled", &OutputExtendedFastSettings::samples_enabled},
}};

// Searches the rows for the name and writes through the member pointer found. For "rankingEnabled"
// in the Morris rows the second row matches and ranking_enabled is set. Callers must spell out S,
// because it cannot be deduced from a std::array passed where a span is expected.
template <class S>
Answer set_flag(S& block, std::span<const FlagRow<S>> rows, std::string_view name, bool value,
                std::string_view unknown_format) {
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const FlagRow<S>& r) { return r.name == name; });
    // The format arrives at run time, so fmt cannot check it when compiling. It should hold one {}
    // for the name; a second would throw. The block is still unchanged at this point.
    if (row == rows.end()) return std::unexpected(fmt::format(fmt::runtime(unknown_format), name));
    block.*(row->member) = value;
    return {};
}

}  // namespace

Answer DataIOManager::update_output_name(std::string_view window, std::string_view output_id,
                                         std::string name) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        // Moving out of the captured argument relies on the callback running no more than once; a
        // second run would store a moved-from string. The other operations that move a path,
        // column or component rely on the same.
        output.name = std::move(name);
        return {};
    });
}

Answer DataIOManager::update_output_file_path(std::string_view window, std::string_view output_id,
                                              std::string path) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        output.file_path = std::move(path);
        return {};
    });
}

Answer DataIOManager::set_output_enabled(std::string_view window, std::string_view output_id, bool enabled) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        // The output's parts and settings are left alone, so switching it off and on again loses
        // nothing.
        output.enabled = enabled;
        return {};
    });
}

// Unlike the normalisation of a loaded workspace, setting "Calibration" always
// starts from a fresh calibration part, and "Uncertainty" drops both parts.
Answer DataIOManager::update_output_type(std::string_view window, std::string_view output_id,
                                         std::string_view type) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        if (type == simulation_output_type) {
            // An existing simulation part is kept, so setting "Simulation" again does not lose the
            // chosen interval and columns.
            if (!output.simulation_config) output.simulation_config = default_simulation_part();
            output.calibration_config.reset();
        } else if (type == calibration_output_type) {
            output.simulation_config.reset();
            output.calibration_config = default_calibration_part();
        } else if (type == sensitivity_output_type || type == uncertainty_output_type) {
            // The sensitivity blocks are plain members of the output, not optional parts, and are
            // not touched here. Their flags therefore survive a change to another type and back.
            output.simulation_config.reset();
            output.calibration_config.reset();
        } else {
            // Returned before anything was changed, so an unknown type leaves both the parts and
            // the old type in place.
            return std::unexpected("Unknown output type");
        }
        // Reached only for the four known names and after the parts were adjusted, so the type and
        // the parts change together.
        output.type = std::string(type);
        return {};
    });
}

Answer DataIOManager::update_output_format_setting(std::string_view window, std::string_view output_id,
                                                   std::string_view setting, const record::Json& value) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        // The name is checked before the value: an unknown setting with a number as value is
        // reported for its name.
        if (setting != "delimiter")
            return std::unexpected(fmt::format("Unknown output format setting: {}", setting));
        // Must come before get, which throws when the JSON value is not a string. An empty string
        // passes.
        if (!value.is_string()) return std::unexpected("Delimiter must be a string");
        output.format_settings.delimiter = value.get<std::string>();
        return {};
    });
}

Answer DataIOManager::update_output_interval(std::string_view window, std::string_view output_id,
                                             double interval) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        // The presence of the part decides, not the type text, because the next line writes into
        // that part.
        if (!output.simulation_config) return std::unexpected(std::string(not_simulation));
        output.simulation_config->output_interval = interval;
        return {};
    });
}

Answer DataIOManager::toggle_output_column(std::string_view window, std::string_view output_id,
                                           std::string column, bool selected) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        if (!output.simulation_config) return std::unexpected(std::string(not_simulation));
        // Stores the given state instead of flipping it, so repeating a call has no further
        // effect. An unseen column gets an entry, and deselecting keeps the entry with false.
        output.simulation_config->selected_columns[std::move(column)] = selected;
        return {};
    });
}

Answer DataIOManager::update_output_moving_window_setting(std::string_view window, std::string_view output_id,
                                                          std::string_view setting, bool value) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        // Tested before the setting name: an unknown name on an output without a calibration part
        // is answered with the wrong kind, not with the unknown setting.
        if (!output.calibration_config) return std::unexpected(std::string(not_calibration));
        return set_flag<OutputMovingWindowSettings>(
            output.calibration_config->moving_window_calibration_settings, moving_window_rows, setting, value,
            "Unknown moving window setting: {}");
    });
}

Answer DataIOManager::update_output_static_calibration_setting(std::string_view window,
                                                               std::string_view output_id,
                                                               std::string_view setting, bool value) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        if (!output.calibration_config) return std::unexpected(std::string(not_calibration));
        // Writes the static block only; the moving window block in the same calibration part keeps
        // its flags.
        return set_flag<OutputStaticCalibrationSettings>(
            output.calibration_config->static_calibration_settings, static_calibration_rows, setting, value,
            "Unknown static calibration setting: {}");
    });
}

Answer DataIOManager::update_output_state_model_component(std::string_view window, std::string_view output_id,
                                                          std::string component, bool selected) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        if (!output.calibration_config) return std::unexpected(std::string(not_calibration));
        // Component names are not compared with a table as the flags are: a name not met before is
        // added with the given state.
        output.calibration_config->state_model_components.components[std::move(component)] = selected;
        return {};
    });
}

Answer DataIOManager::update_output_local_analysis_setting(std::string_view window,
                                                           std::string_view output_id,
                                                           std::string_view setting, bool value) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        // Here the type text has to decide, since the sensitivity blocks exist on an output of any
        // type and their presence tells nothing.
        if (output.type != sensitivity_output_type) return std::unexpected(std::string(not_sensitivity));
        return set_flag<OutputLocalAnalysisSettings>(output.local_analysis_settings, local_analysis_rows,
                                                     setting, value, "Unknown local analysis setting: {}");
    });
}

Answer DataIOManager::update_output_morris_screening_setting(std::string_view window,
                                                             std::string_view output_id,
                                                             std::string_view setting, bool value) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        if (output.type != sensitivity_output_type) return std::unexpected(std::string(not_sensitivity));
        // Only the Morris block changes: "rankingEnabled" set here leaves the flag of the same
        // name in the local analysis block as it was.
        return set_flag<OutputMorrisScreeningSettings>(output.morris_screening_settings,
                                                       morris_screening_rows, setting, value,
                                                       "Unknown Morris screening setting: {}");
    });
}

Answer DataIOManager::update_output_extended_fast_setting(std::string_view window, std::string_view output_id,
                                                          std::string_view setting, bool value) {
    return update_output(*this, window, output_id, [&](OutputConfig& output) -> Answer {
        if (output.type != sensitivity_output_type) return std::unexpected(std::string(not_sensitivity));
        // "samplesEnabled" reaches this block's own flag, while the same key given to the Morris
        // operation writes the Morris block.
        return set_flag<OutputExtendedFastSettings>(output.extended_fast_settings, extended_fast_rows,
                                                    setting, value, "Unknown Extended FAST setting: {}");
    });
}

}  // namespace arborix::data_io
