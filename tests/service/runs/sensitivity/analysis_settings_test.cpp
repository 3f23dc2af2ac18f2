// The sensitivity and uncertainty sections turned into analysis settings and
// validated: exact texts, nothing trimmed or dropped, the wrapped messages.
#include "service/runs/sensitivity/analysis_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace arborix::runs {
namespace analysis_settings_test {

using sensitivity::LocalScalingType;
using sensitivity::SensitivityMethod;
using sensitivity::TargetIntervalType;
using workspace::SensitivitySourceComponent;
using workspace::SensitivityTargetComponent;
using workspace::SensitivityWorkspace;
using workspace::UncertaintySourceComponent;
using workspace::UncertaintyTargetComponent;
using workspace::UncertaintyWorkspace;

// Checks how the sensitivity and uncertainty sections are turned into analysis settings, and which
// sections are refused. Conversion and validation are tested apart: conversion carries over blank
// names, disabled entries and zero counts, while validation answers with the first problem it
// meets, behind a fixed prefix. Texts that choose a method, distribution, interval or scaling must
// match exactly, and other texts fall back to a default choice. The builders give entries that
// pass validation, so a case can spoil one thing at a time.
SensitivitySourceComponent sens_source(std::string name, bool enabled = true) {
    SensitivitySourceComponent source;
    source.variable_name = std::move(name);
    source.enabled = enabled;
    source.uniform_minimum = 0.5;
    source.uniform_maximum = 2.0;
    return source;
}

// The defaults, a fixed interval of 1, pass validation. Cases that pass only a name therefore
// cannot fail because of the interval.
SensitivityTargetComponent sens_target(std::string name, std::string interval_type = "Fixed value",
                                       double interval = 1.0) {
    SensitivityTargetComponent target;
    target.variable_name = std::move(name);
    target.interval_type = std::move(interval_type);
    target.interval = interval;
    return target;
}

TEST(SourceComponentSettings, DistributionByExactText) {
    UncertaintySourceComponent source;
    source.variable_name = " k ";
    // The flag is off and the name has spaces around it, so the test would notice a conversion
    // that drops disabled sources or trims names.
    source.enabled = false;
    // All three distributions are filled with different numbers. Whichever one the type text
    // selects can then be told from the others by its values alone.
    source.uniform_minimum = -1;
    source.uniform_maximum = 3;
    source.triangular_minimum = 0;
    source.triangular_mode = 1;
    source.triangular_maximum = 4;
    source.normal_mean = 5;
    source.normal_std_dev = 0.25;
    struct Case {
        const char* type;
        types::DataType expected;
    };
    // Only the exact words "Normal" and "Triangular" select those distributions. A different case,
    // a leading space or an empty text gives Uniform{-1, 3} without any error.
    const std::vector<Case> cases{
        {"Normal", types::DataType::Normal{5, 0.25}}, {"Triangular", types::DataType::Triangular{0, 1, 4}},
        {"Uniform", types::DataType::Uniform{-1, 3}}, {"normal", types::DataType::Uniform{-1, 3}},
        {" Normal", types::DataType::Uniform{-1, 3}}, {"", types::DataType::Uniform{-1, 3}},
    };
    for (const auto& c : cases) {
        source.distribution_type = c.type;
        const auto settings = source_component_settings(source);
        EXPECT_EQ(settings.distribution, c.expected) << c.type;
        EXPECT_EQ(settings.name, " k ");  // kept as written
        EXPECT_FALSE(settings.enabled);
    }
    // The sensitivity section's record converts the same way.
    SensitivitySourceComponent same = sens_source("x");
    same.distribution_type = "Triangular";
    // The triangular values were left at their defaults, so the expected distribution is built
    // from the same record. The check then holds whatever those defaults are, and still fixes the
    // order minimum, mode, maximum.
    EXPECT_EQ(source_component_settings(same).distribution,
              (types::DataType::Triangular{same.triangular_minimum, same.triangular_mode,
                                           same.triangular_maximum}));
}

TEST(SensitivityTargetSettings, TextsComparedExactly) {
    struct Case {
        const char* interval_type;
        const char* scaling_type;
        TargetIntervalType interval;
        LocalScalingType scaling;
    };
    // An unknown interval text means a fixed interval, and an unknown scaling text means the
    // component value. The trailing space in "Data I/O column " is enough to lose the data column.
    // "fixed value" in lower case is not the fixed scaling.
    const std::vector<Case> cases{
        {"Data I/O column", "Fixed value", TargetIntervalType::DataColumn, LocalScalingType::FixedValue},
        {"data I/O column", "Component average value", TargetIntervalType::FixedInterval,
         LocalScalingType::ComponentAverageValue},
        {"Fixed value", "Component value", TargetIntervalType::FixedInterval,
         LocalScalingType::ComponentValue},
        {"Data I/O column ", "", TargetIntervalType::FixedInterval, LocalScalingType::ComponentValue},
        {"", "fixed value", TargetIntervalType::FixedInterval, LocalScalingType::ComponentValue},
    };
    for (const auto& c : cases) {
        SensitivityTargetComponent component = sens_target(" y", c.interval_type, 2.5);
        component.enabled = false;
        component.input_id = "in";
        component.column_index = 3;
        component.local_analysis_settings.scaling_type = c.scaling_type;
        component.local_analysis_settings.fixed_value = -4;
        const auto target = sensitivity_target_settings(component);
        EXPECT_EQ(target.interval_type, c.interval) << c.interval_type;
        EXPECT_EQ(target.scaling_type, c.scaling) << c.scaling_type;
        EXPECT_EQ(target.name, " y");
        EXPECT_FALSE(target.enabled);
        EXPECT_EQ(target.interval, 2.5);
        // The input id, the column and the scaling value are carried over in all cases, including
        // those where the chosen interval or scaling type does not call for them.
        EXPECT_EQ(target.input_id, "in");
        EXPECT_EQ(target.column_index, 3u);
        EXPECT_EQ(target.scaling_value, -4);
        // Conversion does not read input data. The timeline stays empty until
        // resolve_sensitivity_target_timelines fills it for data-column targets.
        EXPECT_TRUE(target.timeline.empty());
    }
}

TEST(SensitivityWorkspaceSettings, MethodListsAndSettings) {
    SensitivityWorkspace section;
    // The middle source is blank and disabled, yet it must stay, so that positions in the settings
    // match positions in the section. Index 2 is still "c" afterwards.
    section.source_components = {sens_source("a"), sens_source("", false), sens_source("c")};
    section.target_components = {sens_target("y"), sens_target("  ", "Fixed value")};
    section.target_components[1].enabled = false;
    // A sample size of 0 is below what the run count works with, where it is raised to 2.
    // Conversion must not apply that limit itself.
    section.morris_screening_settings = {.sample_size = 0, .resolution = 7, .calculate_interactions = false};
    section.extended_fast_settings = {.repetition_number = 3, .frequency = 9, .interference_factor = 5};
    struct Case {
        const char* method;
        SensitivityMethod expected;
    };
    // The last three texts are no exact match and fall back to local analysis. The vector is a
    // temporary, but the range-based for keeps it alive until the loop ends.
    for (const Case& c : std::vector<Case>{{"Extended FAST", SensitivityMethod::ExtendedFast},
                                           {"Morris screening", SensitivityMethod::MorrisScreening},
                                           {"Local analysis", SensitivityMethod::LocalAnalysis},
                                           {"morris screening", SensitivityMethod::LocalAnalysis},
                                           {" Extended FAST", SensitivityMethod::LocalAnalysis},
                                           {"", SensitivityMethod::LocalAnalysis}}) {
        // Only the method changes between rounds, so the checks below also show that the Morris
        // and FAST settings are copied whichever method is chosen.
        section.method = c.method;
        const auto analysis = sensitivity_workspace_settings(section);
        EXPECT_EQ(analysis.method, c.expected) << c.method;
        ASSERT_EQ(analysis.sources.size(), 3u);
        EXPECT_EQ(analysis.sources[1].name, "");
        EXPECT_FALSE(analysis.sources[1].enabled);
        EXPECT_EQ(analysis.sources[2].name, "c");
        ASSERT_EQ(analysis.targets.size(), 2u);
        EXPECT_FALSE(analysis.targets[1].enabled);
        EXPECT_EQ(analysis.morris_sample_size, 0u);  // copied as written
        EXPECT_EQ(analysis.morris_resolution, 7u);
        EXPECT_FALSE(analysis.morris_interactions);
        EXPECT_EQ(analysis.fast_repetitions, 3u);
        EXPECT_EQ(analysis.fast_frequency, 9u);
        EXPECT_EQ(analysis.fast_interference_factor, 5u);
        EXPECT_TRUE(analysis.morris_results.empty());
        // The row names do not start empty: "All" is there from the beginning, for the other
        // methods as well as for local analysis.
        EXPECT_EQ(analysis.local_row_names, std::vector<std::string>{"All"});
    }
}

// The comparisons use the whole message, prefix included, so a change to the wording of the prefix
// breaks the failing cases together.
std::string sens_failure(std::string description) {
    return "Sensitivity workspace validation failed: " + description;
}

TEST(ValidateSensitivityWorkspace, FirstProblemWrapped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Settings not passed here keep their defaults. The FAST cases that use them unchanged
    // therefore also need those defaults to be valid.
    auto with = [](const char* method, std::vector<SensitivitySourceComponent> sources,
                   std::vector<SensitivityTargetComponent> targets) {
        SensitivityWorkspace section;
        section.method = method;
        section.source_components = std::move(sources);
        section.target_components = std::move(targets);
        return section;
    };
    auto fixed_zero_scaling = [&](const char* interval_type) {
        SensitivityTargetComponent target = sens_target("y", interval_type);
        target.local_analysis_settings.scaling_type = "Fixed value";
        // Negative zero compares equal to 0.0, so it must be refused like a plain zero. The
        // interval stays at 1, which leaves the scaling value as the only problem.
        target.local_analysis_settings.fixed_value = -0.0;
        return target;
    };
    SensitivitySourceComponent inverted = sens_source("k");
    // The minimum of 3 lies above the maximum of 1. This matters only to methods that use the
    // distribution: Morris refuses the source, and local analysis lets it pass.
    inverted.uniform_minimum = 3;
    inverted.uniform_maximum = 1;

    struct Case {
        const char* what;
        SensitivityWorkspace section;
        std::string expected;  // empty: passes
    };
    SensitivityWorkspace fast_ok = with("Extended FAST", {sens_source("a")}, {sens_target("y")});
    // These are the smallest accepted values, 1, 8 and 4, the same ones to which the run count
    // raises smaller settings.
    fast_ok.extended_fast_settings = {.repetition_number = 1, .frequency = 8, .interference_factor = 4};
    // This section has two faults, the inverted source and the repetition number of 0. The
    // expected message is about the repetitions, which fixes the order: method settings are
    // checked before sources.
    SensitivityWorkspace fast_zero = with("Extended FAST", {inverted}, {sens_target("y")});
    fast_zero.extended_fast_settings.repetition_number = 0;
    // A disabled entry must still have a name, and the wide space U+3000 counts as blank. An
    // interval of 0 is refused only for fixed intervals, and any text but the exact "Data I/O
    // column" makes it fixed. A NaN interval passes: a test for interval <= 0 is false for it,
    // while one for !(interval > 0) would refuse it and break that case. Zero scaling is refused
    // for local analysis alone, even when the target reads its times from a column.
    const std::vector<Case> cases{
        {"lower-case method is local", with("local analysis", {sens_source("a")}, {sens_target("y")}), ""},
        {"disabled blank source", with("Local analysis", {sens_source(" \t", false)}, {sens_target("y")}),
         sens_failure("Invalid source component variable name.")},
        {"blank target", with("Local analysis", {sens_source("a")}, {sens_target("\u3000")}),
         sens_failure("Invalid target component variable name.")},
        {"data column interval 0 passes",
         with("Local analysis", {}, {sens_target("y", "Data I/O column", 0)}), ""},
        {"fixed interval 0", with("Local analysis", {}, {sens_target("y", "Fixed value", 0)}),
         sens_failure("Target component interval must be larger than 0 for fixed interval type.")},
        {"other-case data column is fixed",
         with("Local analysis", {}, {sens_target("y", "data i/o column", 0)}),
         sens_failure("Target component interval must be larger than 0 for fixed interval type.")},
        {"an interval that is not a number passes",
         with("Local analysis", {}, {sens_target("y", "Fixed value", nan)}), ""},
        {"zero fixed scaling, local", with("Local analysis", {}, {fixed_zero_scaling("Data I/O column")}),
         sens_failure("Fixed local analysis scaling value must be non-zero.")},
        {"zero fixed scaling, Morris", with("Morris screening", {}, {fixed_zero_scaling("Fixed value")}), ""},
        {"zero fixed scaling, FAST", with("Extended FAST", {}, {fixed_zero_scaling("Fixed value")}), ""},
        {"FAST lower bounds pass", fast_ok, ""},
        {"FAST repetitions 0 before sources", fast_zero,
         sens_failure("Extended FAST repetition number must be at least 1.")},
        {"Morris checks distributions", with("Morris screening", {inverted}, {sens_target("y")}),
         sens_failure(
             "Invalid source component 'k' data type: Uniform data type minimum cannot be larger than "
             "maximum.")},
        {"local ignores distributions", with("Local analysis", {inverted}, {sens_target("y")}), ""},
    };
    for (const auto& c : cases) {
        const auto answer = validate_sensitivity_workspace(c.section);
        if (c.expected.empty()) {
            // The message is only evaluated when the expectation fails, and then the answer does
            // hold an error. In the passing case error() is not called.
            EXPECT_TRUE(answer.has_value()) << c.what << ": " << answer.error();
        } else {
            // Must be an ASSERT, because the next line reads error(), which exists only when the
            // answer has no value.
            ASSERT_FALSE(answer.has_value()) << c.what;
            EXPECT_EQ(answer.error(), c.expected) << c.what;
        }
    }
}

TEST(UncertaintyWorkspaceSettings, ConvertsEverythingInOrder) {
    UncertaintyWorkspace section;
    section.simulation_number = 0;
    UncertaintySourceComponent source;
    source.variable_name = "  a ";
    section.source_components = {source};
    // The section already holds its own copy of the first source, so the same variable can be
    // changed and added again without touching entry 0.
    source.variable_name = "b";
    source.enabled = false;
    section.source_components.push_back(source);
    UncertaintyTargetComponent target;
    target.variable_name = "y";
    target.interval_type = "Data I/O column";
    target.interval = 0;
    target.input_id = "obs";
    target.column_index = 2;
    section.target_components = {target};
    target.variable_name = "z";
    // The second target starts from the first and keeps its input id "obs" and interval 0. The
    // upper-case text turns it into a fixed interval, although a column input is still named.
    target.interval_type = "DATA I/O COLUMN";
    target.enabled = false;
    target.column_index.reset();
    section.target_components.push_back(target);

    const auto analysis = uncertainty_workspace_settings(section);
    // Zero simulations come through conversion unchanged; refusing them is left to
    // validate_uncertainty_workspace.
    EXPECT_EQ(analysis.number_of_simulations, 0u);
    ASSERT_EQ(analysis.sources.size(), 2u);
    EXPECT_EQ(analysis.sources[0].name, "  a ");
    EXPECT_FALSE(analysis.sources[1].enabled);
    ASSERT_EQ(analysis.targets.size(), 2u);
    EXPECT_EQ(analysis.targets[0].interval_type, TargetIntervalType::DataColumn);
    EXPECT_EQ(analysis.targets[0].input_id, "obs");
    EXPECT_EQ(analysis.targets[0].column_index, 2u);
    EXPECT_EQ(analysis.targets[1].interval_type, TargetIntervalType::FixedInterval);
    EXPECT_FALSE(analysis.targets[1].enabled);
    // A column that was not set must stay unset and not become 0, which would be a valid column.
    // The timeline step relies on this to report a missing column index.
    EXPECT_FALSE(analysis.targets[1].column_index.has_value());
    // Names and summaries belong to the results, so freshly converted settings must not carry any.
    EXPECT_TRUE(analysis.source_names.empty());
    EXPECT_TRUE(analysis.target_summaries.empty());
}

TEST(ValidateUncertaintyWorkspace, FirstProblemWrapped) {
    auto failure = [](std::string description) {
        return "Uncertainty workspace validation failed: " + description;
    };
    UncertaintySourceComponent normal;
    normal.variable_name = "k";
    normal.distribution_type = "Normal";
    // A negative deviation is the only fault of this source. Its message is worded differently
    // from the one in the sensitivity section, so the two texts cannot share one expected string.
    normal.normal_std_dev = -1;
    UncertaintySourceComponent blank;
    blank.variable_name = " ";
    UncertaintyTargetComponent target;
    target.variable_name = "y";
    UncertaintyTargetComponent disabled_blank;
    disabled_blank.variable_name = "";
    disabled_blank.enabled = false;
    // The targets build on each other: column_zero is the valid target with a column and interval
    // 0, and fixed_zero changes only the interval type of that. The pair shows that the type alone
    // decides whether 0 is accepted.
    UncertaintyTargetComponent column_zero = target;
    column_zero.interval_type = "Data I/O column";
    column_zero.interval = 0;
    UncertaintyTargetComponent fixed_zero = column_zero;
    fixed_zero.interval_type = "Fixed value";
    UncertaintyTargetComponent not_a_number = target;
    not_a_number.interval = std::numeric_limits<double>::quiet_NaN();

    auto with = [](std::uint64_t n, std::vector<UncertaintySourceComponent> sources,
                   std::vector<UncertaintyTargetComponent> targets) {
        UncertaintyWorkspace section;
        section.simulation_number = n;
        section.source_components = std::move(sources);
        section.target_components = std::move(targets);
        return section;
    };
    struct Case {
        const char* what;
        UncertaintyWorkspace section;
        std::string expected;
    };
    // The default section passes with no sources or targets, so its default number of simulations
    // must be at least 1. In the second case both the number and the blank source are wrong, and
    // the number is reported first. A disabled target without a name is still refused.
    const std::vector<Case> cases{
        {"empty default section", UncertaintyWorkspace{}, ""},
        {"zero simulations before sources", with(0, {blank}, {}),
         failure("Number of simulations must be at least 1.")},
        {"blank source", with(10, {blank}, {target}), failure("Invalid source component variable name.")},
        {"negative deviation", with(10, {normal}, {target}),
         failure("Invalid data type for source component 'k': Normal data type standard deviation cannot be "
                 "negative.")},
        {"disabled blank target", with(10, {}, {disabled_blank}),
         failure("Invalid target component variable name.")},
        {"data column interval 0", with(10, {}, {column_zero}), ""},
        {"fixed interval 0", with(10, {}, {fixed_zero}),
         failure("Target component interval must be larger than 0 for fixed interval type.")},
        {"an interval that is not a number passes", with(10, {}, {not_a_number}), ""},
    };
    for (const auto& c : cases) {
        const auto answer = validate_uncertainty_workspace(c.section);
        // An empty expected text means the section must pass. A case meant to fail therefore needs
        // its full message, or it would be tested as a passing one.
        if (c.expected.empty()) {
            EXPECT_TRUE(answer.has_value()) << c.what << ": " << answer.error();
        } else {
            ASSERT_FALSE(answer.has_value()) << c.what;
            EXPECT_EQ(answer.error(), c.expected) << c.what;
        }
    }
}

}  // namespace
}  // namespace arborix::runs
