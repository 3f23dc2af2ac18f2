// The sensitivity section of a workspace ("sensitivity"): the method, the
// settings of Morris screening and extended FAST, the source components (varied,
// each with a distribution) and the target components (observed, each with its
// evaluation times and the scaling of its local sensitivities). The source
// component record is shared with the uncertainty section.
// Every float of the section's records reads null as NaN: the pages compose the
// section from their own state, where a number may be NaN (saved as null), and
// a saved section must reopen as it was.
//
// Plain value records, declared on the record engine (service/record): read in
// the object or positional form on the document path
// (sensitivity_workspace_from_json, read_json<T>(Json&&)) and the argument path
// (read_json<T>(const Json&), read_argument<T>), written compactly in declared
// key order, every key always written. Texts that select a behaviour (method,
// distribution type, interval type, scaling type) are kept as read; whoever
// acts on them compares them exactly. Unknown keys are skipped. No shared
// state; linear cost; runs on the caller's thread. Failures are the record
// engine's message texts; writing cannot fail.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/types/data_type.hpp"
#include "service/record/record.hpp"

namespace arborix::workspace {

// The texts of the sensitivity and uncertainty sections that the analyses recognise.
inline constexpr const char* local_analysis_method = "Local analysis";
inline constexpr const char* morris_screening_method = "Morris screening";
inline constexpr const char* extended_fast_method = "Extended FAST";
inline constexpr const char* uniform_distribution = "Uniform";
inline constexpr const char* triangular_distribution = "Triangular";
inline constexpr const char* normal_distribution = "Normal";
inline constexpr const char* fixed_value_interval = "Fixed value";
inline constexpr const char* data_column_interval = "Data I/O column";
inline constexpr const char* component_value_scaling = "Component value";
inline constexpr const char* component_average_value_scaling = "Component average value";
inline constexpr const char* fixed_value_scaling = "Fixed value";

// A model component whose value an analysis varies, with the parameters of all
// three distributions it may be given (each 1.0 unless set); only
// "variableName" is required. `Kind` only names the record in messages: the
// sensitivity and the uncertainty section each have their own
// (SensitivitySourceComponent, UncertaintySourceComponent).
template <class Kind>
struct SourceComponent {
    std::string variable_name;
    bool enabled = true;
    std::string distribution_type = uniform_distribution;
    double uniform_minimum = 1.0;
    double uniform_maximum = 1.0;
    double triangular_minimum = 1.0;
    double triangular_mode = 1.0;
    double triangular_maximum = 1.0;
    double normal_mean = 1.0;
    double normal_std_dev = 1.0;

    // The distribution "distributionType" selects: "Normal" and "Triangular"
    // exactly, any other text the uniform one.
    types::DataType distribution() const {
        if (distribution_type == normal_distribution)
            return types::DataType::Normal{normal_mean, normal_std_dev};
        if (distribution_type == triangular_distribution)
            return types::DataType::Triangular{triangular_minimum, triangular_mode, triangular_maximum};
        return types::DataType::Uniform{uniform_minimum, uniform_maximum};
    }
    friend bool operator==(const SourceComponent&, const SourceComponent&) = default;
};

struct SensitivitySourceKind {
    static constexpr std::string_view record_name = "SensitivitySourceComponent";
};
using SensitivitySourceComponent = SourceComponent<SensitivitySourceKind>;

// How the relative sensitivities of one target are scaled in a local analysis.
struct SensitivityLocalAnalysisSettings {
    std::string scaling_type = component_value_scaling;
    double fixed_value = 1.0;
    friend bool operator==(const SensitivityLocalAnalysisSettings&,
                           const SensitivityLocalAnalysisSettings&) = default;
};

// A model component whose response an analysis measures; only "variableName"
// is required, "columnIndex" is none when absent or null.
struct SensitivityTargetComponent {
    std::string variable_name;
    bool enabled = true;
    std::string interval_type = fixed_value_interval;
    double interval = 1.0;
    std::string input_id;
    std::optional<std::uint64_t> column_index;
    SensitivityLocalAnalysisSettings local_analysis_settings;
    friend bool operator==(const SensitivityTargetComponent&, const SensitivityTargetComponent&) = default;
};

struct SensitivityMorrisScreeningSettings {
    std::uint64_t sample_size = 10;
    std::uint64_t resolution = 4;
    bool calculate_interactions = true;
    friend bool operator==(const SensitivityMorrisScreeningSettings&,
                           const SensitivityMorrisScreeningSettings&) = default;
};

struct SensitivityExtendedFastSettings {
    std::uint64_t repetition_number = 1;
    std::uint64_t frequency = 16;
    std::uint64_t interference_factor = 4;
    friend bool operator==(const SensitivityExtendedFastSettings&,
                           const SensitivityExtendedFastSettings&) = default;
};

// The section; every key is defaulted, so {} and [] read as a
// default-constructed value (the default section).
struct SensitivityWorkspace {
    std::string method = local_analysis_method;
    SensitivityMorrisScreeningSettings morris_screening_settings;
    SensitivityExtendedFastSettings extended_fast_settings;
    std::vector<SensitivitySourceComponent> source_components;
    std::vector<SensitivityTargetComponent> target_components;
    friend bool operator==(const SensitivityWorkspace&, const SensitivityWorkspace&) = default;
};

// The table of a source component record, named after its kind.
template <class Kind>
const record::Record<SourceComponent<Kind>>& json_format(std::type_identity<SourceComponent<Kind>>) {
    using R = SourceComponent<Kind>;
    using record::field;
    static const record::Record<R> record = record::Record<R>{std::string(Kind::record_name),
                                          {
                                              field("variableName", &R::variable_name),
                                              field("enabled", &R::enabled).defaulted(),
                                              field("distributionType", &R::distribution_type).defaulted(),
                                              field("uniformMinimum", &R::uniform_minimum).defaulted(),
                                              field("uniformMaximum", &R::uniform_maximum).defaulted(),
                                              field("triangularMinimum", &R::triangular_minimum).defaulted(),
                                              field("triangularMode", &R::triangular_mode).defaulted(),
                                              field("triangularMaximum", &R::triangular_maximum).defaulted(),
                                              field("normalMean", &R::normal_mean).defaulted(),
                                              field("normalStdDev", &R::normal_std_dev).defaulted(),
                                          }}.null_as_nan();
    return record;
}

const record::Record<SensitivityLocalAnalysisSettings>& json_format(
    std::type_identity<SensitivityLocalAnalysisSettings>);
const record::Record<SensitivityTargetComponent>& json_format(std::type_identity<SensitivityTargetComponent>);
const record::Record<SensitivityMorrisScreeningSettings>& json_format(
    std::type_identity<SensitivityMorrisScreeningSettings>);
const record::Record<SensitivityExtendedFastSettings>& json_format(
    std::type_identity<SensitivityExtendedFastSettings>);
const record::Record<SensitivityWorkspace>& json_format(std::type_identity<SensitivityWorkspace>);

// The section read on the document path: the value is taken over.
std::expected<SensitivityWorkspace, std::string> sensitivity_workspace_from_json(record::Json value);
// The section as compact JSON text (the answer of the section's get command).
std::string serialize_sensitivity_workspace(const SensitivityWorkspace& workspace);

}  // namespace arborix::workspace
