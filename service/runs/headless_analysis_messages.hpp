// The texts of the sensitivity and uncertainty settings, their progress lines,
// the timelines of their data-column targets and their command-line runs.
// Each stays whole on one line; {} are fmt fields.
#pragma once

#include <string_view>

namespace arborix::runs {

// The field takes the error text of the failed check, so that text should read on after the colon
// and needs no prefix of its own.
inline constexpr std::string_view kSensitivityValidationFailed =
    "Sensitivity workspace validation failed: {}";
inline constexpr std::string_view kUncertaintyValidationFailed =
    "Uncertainty workspace validation failed: {}";

// Progress lines; seconds to three decimals.
inline constexpr std::string_view kSensitivityProgress = "Progress: {}% ({:.3f}s)";
// Fields are filled by position: percentage, seconds, then a free text. With 40, 1.5 and "x" the
// line reads "Progress: 40% (1.500s) - x". The seconds must be passed as a floating-point value,
// because fmt rejects an integer for the .3f format.
inline constexpr std::string_view kSensitivityProgressStep = "Progress: {}% ({:.3f}s) - {}";
inline constexpr std::string_view kReferenceSimulation = "Performing reference simulation";
inline constexpr std::string_view kForwardSimulation = "Performing forward simulation for {}";
inline constexpr std::string_view kBackwardSimulation = "Performing backward simulation for {}";
// Contains no fmt field, so it can stand in for a name inside another text, such as the field of
// kForwardSimulation, without being formatted itself.
inline constexpr std::string_view kUnknownSource = "<unknown>";
inline constexpr std::string_view kSensitivitySimulationsCompleted = "Sensitivity simulations completed";
// Takes four values in this order: percentage, seconds, simulations done, simulations in total.
// With 50, 2.0, 100 and 200 it reads "Progress: 50% (2.000s) - 100 of 200 simulations".
inline constexpr std::string_view kUncertaintyProgress = "Progress: {}% ({:.3f}s) - {} of {} simulations";

// The timelines of data-column targets: the sensitivity texts, then the
// uncertainty texts, in the same order.
struct TargetTimelineTexts {
    // Fields: the target first, then the input it refers to.
    std::string_view missing_input;
    std::string_view input_not_parsed;
    std::string_view no_column_index;
    // Fields: the input, not the target, then the column index that was out of range.
    std::string_view column_out_of_range;
    std::string_view no_independent_variable;
    // Fields: the unit text that was refused, then the target; invalid_model_unit uses the same
    // order.
    std::string_view invalid_input_unit;
    std::string_view invalid_model_unit;
    // Fields: the unit converted from, the unit converted to, then the target.
    std::string_view incompatible_units;
};
// The texts are matched to the members by position only. Since every member is a string_view, two
// swapped lines would still compile and would report the wrong cause, so a new member needs its
// text at the same place in both tables.
inline constexpr TargetTimelineTexts kSensitivityTimelineTexts{
    "Sensitivity target '{}' references missing input '{}'",
    "Sensitivity input '{}' has no parsed data; run parse step before sensitivity",
    "Sensitivity target '{}' has no timeline column index",
    "Sensitivity input '{}' timeline column index out of range ({})",
    "Model has no independent variable for sensitivity target '{}'",
    "Invalid input timeline unit '{}' for sensitivity target '{}'",
    "Invalid model independent unit '{}' for sensitivity target '{}'",
    "Cannot convert timeline units from '{}' to '{}' for sensitivity target '{}'"};
// Each text has the same number of fields in the same order as its sensitivity counterpart, so
// code that is handed either table can format it with the same arguments. Keep that match when
// changing one of them.
inline constexpr TargetTimelineTexts kUncertaintyTimelineTexts{
    "Uncertainty target '{}' references missing input '{}'",
    "Uncertainty input '{}' has no parsed data; run parse step before uncertainty",
    "Uncertainty target '{}' has no timeline column index",
    "Uncertainty input '{}' timeline column index out of range ({})",
    "Model has no independent variable for uncertainty target '{}'",
    "Invalid input timeline unit '{}' for uncertainty target '{}'",
    "Invalid model independent unit '{}' for uncertainty target '{}'",
    "Cannot convert timeline units from '{}' to '{}' for uncertainty target '{}'"};

// The command-line runs.
inline constexpr std::string_view kStartingSensitivity = "Starting sensitivity analysis ({})";
inline constexpr std::string_view kSensitivityOverview = "Sensitivity overview:";
inline constexpr std::string_view kOverviewMethod = "  - Method: {}";
inline constexpr std::string_view kOverviewEnabledSources = "  - Enabled sources: {}";
inline constexpr std::string_view kOverviewEnabledTargets = "  - Enabled targets: {}";
inline constexpr std::string_view kOverviewSourceComponents = "  - Source components: {}";
inline constexpr std::string_view kOverviewTargetComponents = "  - Target components: {}";
// Fields by position: sample size, resolution, interactions.
inline constexpr std::string_view kOverviewMorris =
    "  - Morris settings: sample size {}, resolution {}, interactions {}";
inline constexpr std::string_view kOverviewFast =
    "  - Extended FAST settings: repetitions {}, frequency {}, interference factor {}";
inline constexpr std::string_view kSourcesDisabled =
    "Source components disabled because the model calculates them:";
inline constexpr std::string_view kDisabledSourceLine = "  - {}";
inline constexpr std::string_view kSensitivityFailed = "Sensitivity analysis failed: {}";
inline constexpr std::string_view kSensitivityWriteFailed = "Failed to write sensitivity output files: {}";
inline constexpr std::string_view kSensitivityCompleted =
    "Sensitivity analysis completed successfully in {:.3f}s";

inline constexpr std::string_view kStartingUncertainty = "Starting uncertainty analysis ({} simulations)";
inline constexpr std::string_view kUncertaintyOverview = "Uncertainty overview:";
inline constexpr std::string_view kOverviewSimulationCount = "  - Simulation count: {}";
inline constexpr std::string_view kUncertaintyFailed = "Uncertainty analysis failed: {}";
inline constexpr std::string_view kUncertaintyWriteFailed = "Failed to write uncertainty output files: {}";
inline constexpr std::string_view kUncertaintyCompleted =
    "Uncertainty analysis completed successfully in {:.3f}s";

}  // namespace arborix::runs
