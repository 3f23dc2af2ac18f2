/*
 * Tests what happens to the settings of a sensitivity analysis before the first model run. Error
 * texts and the defaults of a new record come first, then the validation rules and the order in
 * which they are applied. The remaining tests follow the settings into the model: target times are
 * computed, cleaned and merged, names are resolved to targets and sources, and a source value is
 * written. Checks that need a model use decay_simulation() from the shared test support. Refusals
 * come back as error values whose kind, and often whose exact text, is compared.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/sensitivity_analysis.hpp"
#include "core/analysis/sensitivity_common.hpp"
#include "core/analysis/sensitivity_limits.hpp"
#include "core/engine/simulation_error.hpp"
#include "sensitivity_test_support.hpp"

namespace arborix::sensitivity {
namespace sensitivity_settings_test {

using testing::fixed_target;
using testing::source;
using VKind = SensitivityValidationErrorKind;
using EKind = SensitivityExecutionErrorKind;

// NaN compares false with everything, itself included. Rules written as comparisons may therefore
// let it through, and a test has to read it back with std::isnan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// An error built from its kind alone takes the default text of that kind, and a second argument
// replaces it.
TEST(SensitivityErrors, DefaultTextsAndDebugForm) {
    EXPECT_EQ(SensitivityValidationError(VKind::InvalidInterval).display(),
              "Target component interval must be larger than 0 for fixed interval type.");
    EXPECT_EQ(
        SensitivityExecutionError(EKind::InvalidSourceComponentType).description,
        "Source components can only be parameters, derived variables, or writable geometry properties that are not calculated by the model.");
    // The debug form puts the description in quotes, so quotes inside the text have to be escaped.
    EXPECT_EQ(SensitivityExecutionError(EKind::NoEnabledTargets, "own \"text\"").debug(),
              R"(SensitivityExecutionError { error: NoEnabledTargets, description: "own \"text\"" })");
    EXPECT_EQ(
        SensitivityValidationError(VKind::InvalidExtendedFastFrequency).debug(),
        R"(SensitivityValidationError { error: InvalidExtendedFastFrequency, description: "Extended FAST frequency must be at least 8." })");
    // Carried whole by the general error.
    const utils::AnyError any = SensitivityValidationError(VKind::InvalidSourceComponent);
    // The general error gives the description as its message and can still hand back the original
    // type, so callers can tell the kinds apart without reading the text.
    EXPECT_EQ(any.message(), "Invalid source component variable name.");
    EXPECT_EQ(any.get_if<SensitivityValidationError>()->error, VKind::InvalidSourceComponent);
}

// The validation cases below start from this record and change a few fields. A case that sets no
// method is therefore checked as a local analysis, and the FAST cases rely on the other FAST
// defaults being valid.
TEST(SensitivityAnalysisRecord, NewRecordHoldsDefaults) {
    const SensitivityAnalysis analysis;
    EXPECT_EQ(analysis.method, SensitivityMethod::LocalAnalysis);
    EXPECT_EQ(analysis.morris_sample_size, 10u);
    EXPECT_EQ(analysis.morris_resolution, 4u);
    EXPECT_TRUE(analysis.morris_interactions);
    EXPECT_EQ(analysis.fast_repetitions, 1u);
    EXPECT_EQ(analysis.fast_frequency, 16u);
    EXPECT_EQ(analysis.fast_interference_factor, 4u);
    // The row names are the one list here that does not start empty.
    EXPECT_EQ(analysis.local_row_names, std::vector<std::string>{"All"});
    EXPECT_FALSE(analysis.identifiability_stop_size.has_value());
    EXPECT_TRUE(analysis.local_ranking.empty());
}

// The settings of one validation case: a valid local analysis, changed.
struct ValidationCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They can
    // still use nan, which is a constant at namespace scope.
    void (*change)(SensitivityAnalysis&);
    // Empty when the settings must pass.
    std::optional<VKind> expected;
    const char* text = nullptr;  // when the text is not the kind's default
};

// Gives every case a fresh record, so a change cannot carry over to the next case. There are two
// sources and two targets because the cases about order need a second one to break.
SensitivityAnalysis valid_settings() {
    SensitivityAnalysis analysis;
    analysis.sources = {source("k"), source("y")};
    analysis.targets = {fixed_target("y"), fixed_target("y2")};
    return analysis;
}

// Each case breaks one rule, or two at once to show which is reported first. Source names are
// checked before targets, each target is checked completely before the next one, and the FAST
// settings come before the distributions.
TEST(ValidateSensitivitySettings, FirstProblemInOrder) {
    const ValidationCase cases[] = {
        {"valid", [](SensitivityAnalysis&) {}, std::nullopt},
        {"disabled blank source", [](SensitivityAnalysis& a) { a.sources.push_back(source("   ", false)); },
         VKind::InvalidSourceComponent},
        {"source blank in Unicode white space",
         [](SensitivityAnalysis& a) { a.sources[0].name = "\u00a0\u3000\t"; }, VKind::InvalidSourceComponent},
        {"blank source before blank target",
         [](SensitivityAnalysis& a) {
             // Both names are blank, and the answer must be about the source although the target
             // is changed first here.
             a.targets[0].name = "";
             a.sources[1].name = " ";
         },
         VKind::InvalidSourceComponent},
        {"disabled blank target",
         [](SensitivityAnalysis& a) {
             a.targets[1].name = "\n";
             // Being disabled does not excuse a target: its name and interval are checked like
             // those of an enabled one.
             a.targets[1].enabled = false;
         },
         VKind::InvalidTargetComponent},
        {"disabled target with interval 0",
         [](SensitivityAnalysis& a) {
             a.targets[1].interval = 0.0;
             a.targets[1].enabled = false;
         },
         VKind::InvalidInterval},
        {"negative interval", [](SensitivityAnalysis& a) { a.targets[0].interval = -1.0; },
         VKind::InvalidInterval},
        {"NaN interval passes", [](SensitivityAnalysis& a) { a.targets[0].interval = nan; }, std::nullopt},
        {"data column with interval 0 passes",
         [](SensitivityAnalysis& a) {
             // The interval belongs to the fixed grid. A target that takes its times from a data
             // column does not use it, so 0 is accepted.
             a.targets[0].interval_type = TargetIntervalType::DataColumn;
             a.targets[0].interval = 0.0;
         },
         std::nullopt},
        {"one target checked whole before the next",
         [](SensitivityAnalysis& a) {
             // The first target has a bad scale and the second a bad name. Getting the scale error
             // proves that the names are not all checked in a pass of their own.
             a.targets[0].scaling_type = LocalScalingType::FixedValue;
             a.targets[0].scaling_value = 0.0;
             a.targets[1].name = "";
         },
         VKind::InvalidLocalScalingValue},
        {"interval before scaling of the same target",
         [](SensitivityAnalysis& a) {
             // Two faults in one target: the interval is the one reported.
             a.targets[0].scaling_type = LocalScalingType::FixedValue;
             a.targets[0].scaling_value = 0.0;
             a.targets[0].interval = 0.0;
         },
         VKind::InvalidInterval},
        {"NaN fixed scaling passes",
         [](SensitivityAnalysis& a) {
             a.targets[0].scaling_type = LocalScalingType::FixedValue;
             // Just as with the interval, NaN is not caught by the check for a zero scale.
             a.targets[0].scaling_value = nan;
         },
         std::nullopt},
        {"zero scale of another scaling type passes",
         [](SensitivityAnalysis& a) { a.targets[0].scaling_value = 0.0; }, std::nullopt},
        {"Morris ignores a zero fixed scale",
         [](SensitivityAnalysis& a) {
             // The scale is a setting of local analysis, so the same value that is refused there
             // is ignored by the two other methods.
             a.method = SensitivityMethod::MorrisScreening;
             a.targets[0].scaling_type = LocalScalingType::FixedValue;
             a.targets[0].scaling_value = 0.0;
         },
         std::nullopt},
        {"extended FAST ignores a zero fixed scale",
         [](SensitivityAnalysis& a) {
             a.method = SensitivityMethod::ExtendedFast;
             a.targets[0].scaling_type = LocalScalingType::FixedValue;
             a.targets[0].scaling_value = 0.0;
         },
         std::nullopt},
        {"local accepts a broken and a discrete distribution",
         [](SensitivityAnalysis& a) {
             // A minimum above the maximum and a discrete list are both refused by Morris
             // screening, as cases below show. Local analysis does not look at the distributions.
             a.sources[0].distribution = types::DataType(types::DataType::Uniform{2.0, 1.0});
             a.sources[1].distribution = types::DataType(types::DataType::DiscreteValues{{1.0, 2.0}});
         },
         std::nullopt},
        {"Morris refuses a broken distribution with its text",
         [](SensitivityAnalysis& a) {
             a.method = SensitivityMethod::MorrisScreening;
             a.sources[1].distribution = types::DataType(types::DataType::Uniform{2.0, 1.0});
             // Disabled sources have their distributions checked too.
             a.sources[1].enabled = false;
         },
         VKind::InvalidSourceDataType,
         "Invalid source component 'y' data type: Uniform data type minimum cannot be larger than maximum."},
        {"Morris refuses discrete values",
         [](SensitivityAnalysis& a) {
             a.method = SensitivityMethod::MorrisScreening;
             // The distribution is well formed, but its kind is not one of the three supported.
             // The text therefore names the supported kinds and not a fault in the values.
             a.sources[0].distribution = types::DataType(types::DataType::DiscreteValues{{1.0, 2.0}});
         },
         VKind::InvalidSourceDataType,
         "Source component 'k' only supports Uniform, Triangular, or Normal data types."},
        {"Morris settings are not range-checked",
         [](SensitivityAnalysis& a) {
             a.method = SensitivityMethod::MorrisScreening;
             // Values this small pass here because the Morris functions raise sample size and
             // resolution to 2 when they are used.
             a.morris_sample_size = 0;
             a.morris_resolution = 1;
         },
         std::nullopt},
        {"FAST repetitions first",
         [](SensitivityAnalysis& a) {
             a.method = SensitivityMethod::ExtendedFast;
             // This case and the next two each break two rules in a row, which fixes the order:
             // repetitions, then frequency, then interference factor, then distributions.
             a.fast_repetitions = 0;
             a.fast_frequency = 7;
         },
         VKind::InvalidExtendedFastRepetitionNumber},
        {"FAST frequency",
         [](SensitivityAnalysis& a) {
             a.method = SensitivityMethod::ExtendedFast;
             a.fast_frequency = 7;
             a.fast_interference_factor = 3;
         },
         VKind::InvalidExtendedFastFrequency},
        {"FAST interference factor",
         [](SensitivityAnalysis& a) {
             a.method = SensitivityMethod::ExtendedFast;
             a.fast_interference_factor = 3;
             a.sources[0].distribution = types::DataType(types::DataType::DiscreteValues{{1.0}});
         },
         VKind::InvalidExtendedFastInterferenceFactor},
        {"FAST smallest settings pass",
         [](SensitivityAnalysis& a) {
             a.method = SensitivityMethod::ExtendedFast;
             // Frequency 8 is the lowest accepted, as 7 is refused above. The defaults for
             // repetitions, 1, and interference factor, 4, are also one above the values refused
             // in these cases.
             a.fast_frequency = 8;
         },
         std::nullopt},
        {"FAST checks distributions after its settings",
         [](SensitivityAnalysis& a) {
             a.method = SensitivityMethod::ExtendedFast;
             a.sources[0].distribution = types::DataType(types::DataType::DiscreteInterval{0.0, 1.0, 4});
         },
         VKind::InvalidSourceDataType,
         "Source component 'k' only supports Uniform, Triangular, or Normal data types."},
    };
    for (const auto& c : cases) {
        SensitivityAnalysis analysis = valid_settings();
        c.change(analysis);
        const auto answer = validate_sensitivity_settings(analysis);
        if (!c.expected) {
            // The message after the check is evaluated on failure alone, so error() is not called
            // on an answer that holds no error.
            EXPECT_TRUE(answer.has_value()) << c.what << ": " << answer.error().description;
            continue;
        }
        ASSERT_FALSE(answer.has_value()) << c.what;
        EXPECT_EQ(answer.error().error, *c.expected) << c.what;
        // Falls back to the default text of the kind, so a case spells out its text just where it
        // names a source.
        const std::string text = c.text ? std::string(c.text) : std::string(default_description(*c.expected));
        EXPECT_EQ(answer.error().description, text) << c.what;
    }
}

TEST(RunSensitivityAnalysis, RefusedSettingsTouchNeitherRecordNorModel) {
    engine::Simulation simulation = testing::decay_simulation();
    SensitivityAnalysis analysis = valid_settings();
    analysis.targets[0].interval = 0.0;
    // Stands for the result of an earlier analysis. A refused call must leave it in place, whereas
    // an accepted one would start to fill the record.
    analysis.local_source_names = {"kept"};
    // A full copy, so the comparison after the call covers every field that takes part in equality
    // and not just the names set above.
    const SensitivityAnalysis before = analysis;
    bool called = false;
    // The lambda assigns and returns the assigned value, so it records the call and would also ask
    // for a stop.
    const auto answer = run_sensitivity_analysis(
        analysis, simulation, [&](engine::SolverProgress) { return called = true; },
        [&](std::uint64_t, std::uint64_t) { called = true; });
    ASSERT_FALSE(answer.has_value());
    ASSERT_NE(answer.error().get_if<SensitivityValidationError>(), nullptr);
    EXPECT_EQ(answer.error().message(), default_description(VKind::InvalidInterval));
    EXPECT_EQ(analysis, before);
    EXPECT_FALSE(called);
    // The cast is unchecked, so this line depends on decay_simulation() having put a FailingSolver
    // into the simulation. Its run counter shows that the solver was not started.
    EXPECT_EQ(static_cast<testing::FailingSolver*>(simulation.solver.get())->runs, 0u);
}

TEST(TargetTimes, FixedGridIsComputedFromItsIndex) {
    struct Case {
        double from, till, interval;
        std::vector<double> expected;
    };
    // With interval 0.3 the last time is 3 x 0.3, which is 0.8999999999999999 in doubles, and the
    // next would pass the end. Equal ends give one time. A reversed range, an end that is not
    // finite and a negative interval give no times, and none of these is an error.
    const Case cases[] = {
        {0.0, 1.0, 0.25, {0.0, 0.25, 0.5, 0.75, 1.0}},
        {0.0, 1.0, 0.3, {0.0, 0.3, 0.6, 0.8999999999999999}},
        {2.0, 2.0, 1.0, {2.0}},
        {1.0, 0.0, 0.5, {}},
        {0.0, std::numeric_limits<double>::infinity(), 1.0, {}},
        {nan, 1.0, 1.0, {}},
        {0.0, 1.0, -0.5, {}},
    };
    for (const auto& c : cases) {
        const auto times = target_times(fixed_target("y", c.interval), c.from, c.till);
        ASSERT_TRUE(times.has_value());
        EXPECT_EQ(*times, c.expected) << c.from << " " << c.till << " " << c.interval;
    }
    // 0.1 added ten times is not 1; ten times 0.1 plus 0 is not either, but
    // each time is i x interval, never a running sum.
    const auto tenths = target_times(fixed_target("y", 0.1), 0.0, 1.0);
    ASSERT_TRUE(tenths.has_value());
    ASSERT_EQ(tenths->size(), 11u);
    // The expected value is written as a product because 3 x 0.1 is 0.30000000000000004 in doubles
    // and differs from the literal 0.3.
    EXPECT_EQ((*tenths)[3], 3 * 0.1);
    // This line tells the two ways apart: 10 x 0.1 rounds to exactly 1, while adding 0.1 ten times
    // gives 0.9999999999999999.
    EXPECT_EQ((*tenths)[10], 1.0);
}

// Validation lets a NaN interval pass; the grid refuses it (and an infinite
// one) instead of answering no times, which would end an analysis in success
// over empty results.
TEST(TargetTimes, AnIntervalThatIsNotAFiniteNumberIsRefused) {
    for (const double interval : {nan, std::numeric_limits<double>::infinity()}) {
        const auto times = target_times(fixed_target("leaf", interval), 0.0, 1.0);
        ASSERT_FALSE(times.has_value()) << interval;
        EXPECT_EQ(times.error().error, VKind::InvalidInterval);
        // The text has to name the target, since an analysis may have several and the kind alone
        // does not say which one is meant.
        EXPECT_NE(times.error().description.find("'leaf'"), std::string::npos) << times.error().description;
    }
}

// Order, values outside the range and NaN are all kept at this stage, and the interval of 0 plays
// no part. Cleaning is the work of sensitivity_output_times(), tested below.
TEST(TargetTimes, DataColumnTimelineIsCopiedAsItIs) {
    SensitivityTarget target = fixed_target("y", 0.0);
    target.interval_type = TargetIntervalType::DataColumn;
    target.timeline = {5.0, -1.0, nan};
    const auto times = target_times(target, 0.0, 1.0);
    ASSERT_TRUE(times.has_value());
    ASSERT_EQ(times->size(), 3u);
    EXPECT_EQ((*times)[1], -1.0);
    // An equality check on the whole vector would fail here, because NaN is not equal to itself.
    EXPECT_TRUE(std::isnan((*times)[2]));
}

TEST(TargetTimes, AGridAboveTheCapIsRefusedBeforeItIsBuilt) {
    // The test takes its boundary from the constant, so it stays at the edge if the cap is
    // changed.
    const double cap = static_cast<double>(max_target_times);
    // Exactly the cap passes: from + (cap - 1) x 1 = till.
    const auto at_cap = target_times(fixed_target("y", 1.0), 0.0, cap - 1.0);
    ASSERT_TRUE(at_cap.has_value());
    EXPECT_EQ(at_cap->size(), max_target_times);
    // From 0 to cap in steps of 1 there are cap + 1 times, one more than allowed.
    const auto one_more = target_times(fixed_target("y", 1.0), 0.0, cap);
    ASSERT_FALSE(one_more.has_value());
    EXPECT_EQ(one_more.error().error, VKind::InvalidInterval);
    // A tiny interval would ask for 1e300 times.
    const auto tiny = target_times(fixed_target("leaf", 1e-300), 0.0, 1.0);
    ASSERT_FALSE(tiny.has_value());
    EXPECT_EQ(tiny.error().error, VKind::InvalidInterval);
    EXPECT_NE(tiny.error().description.find("'leaf'"), std::string::npos) << tiny.error().description;
    EXPECT_NE(tiny.error().description.find("1000000"), std::string::npos) << tiny.error().description;
}

TEST(SensitivityOutputTimes, CleanedClampedSortedAndMerged) {
    // In the window 0 to 4 the value 5 is moved to 4 and -1 to 0, and NaN is dropped. After
    // sorting, 2.0000000000001 lies within the tolerance of 2 and is merged into it, which leaves
    // 0, 2 and 4.
    const std::vector<double> timeline = {5.0, -1.0, 2.0, nan, 2.0000000000001};
    EXPECT_EQ(sensitivity_output_times(timeline, 0.0, 4.0), (std::vector<double>{0.0, 2.0, 4.0}));
    // Near 0 the tolerance is absolute (1e-12), far out relative.
    EXPECT_EQ(sensitivity_output_times(std::vector<double>{1e-13, 0.0, 2e-12}, 0.0, 1.0),
              (std::vector<double>{0.0, 2e-12}));
    // At 1e6 a gap of 1e-7 is 1e-13 of the value and is merged, while a gap of 1e-5 is 1e-11 of it
    // and stays. With the absolute tolerance of 1e-12 both would have stayed.
    EXPECT_EQ(sensitivity_output_times(std::vector<double>{1e6, 1e6 + 1e-7, 1e6 + 1e-5}, 0.0, 2e6),
              (std::vector<double>{1e6, 1e6 + 1e-5}));
    // A window that ends before it starts, or whose end is NaN, holds no times at all.
    EXPECT_TRUE(sensitivity_output_times(std::vector<double>{1.0}, 2.0, 1.0).empty());
    EXPECT_TRUE(sensitivity_output_times(std::vector<double>{1.0}, 0.0, nan).empty());
    // An infinite time is dropped, not moved to the end of the window as a large finite one would
    // be.
    EXPECT_TRUE(
        sensitivity_output_times(std::vector<double>{std::numeric_limits<double>::infinity()}, 0.0, 1.0)
            .empty());
}

// Resolving joins three steps: skipping disabled targets, looking up each name in the model and
// working out the times. The simulated range is 0 to 10, which is where the grid of y ends.
TEST(ResolveSensitivityTargets, EnabledTargetsWithTheirTimes) {
    engine::Simulation simulation = testing::decay_simulation();
    std::vector<SensitivityTarget> targets = {fixed_target("y", 2.5), fixed_target("nope"),
                                              fixed_target("y2")};
    // The model has no component of this name. The first call must still succeed, because a
    // disabled target is skipped before its name is looked up.
    targets[1].enabled = false;
    targets[2].interval_type = TargetIntervalType::DataColumn;
    // Out of order and partly past the end on purpose: 12 is moved to 10 and the times come back
    // sorted, as 3 and 10.
    targets[2].timeline = {12.0, 3.0};
    const auto resolved = resolve_sensitivity_targets(targets, simulation);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
    ASSERT_EQ(resolved->size(), 2u);
    EXPECT_EQ((*resolved)[0], (ResolvedTarget{"y", {0.0, 2.5, 5.0, 7.5, 10.0}}));
    EXPECT_EQ((*resolved)[1], (ResolvedTarget{"y2", {3.0, 10.0}}));

    // The same list now fails as a whole, although the other two targets are valid.
    targets[1].enabled = true;
    const auto unknown = resolve_sensitivity_targets(targets, simulation);
    ASSERT_FALSE(unknown.has_value());
    const auto* error = unknown.error().get_if<SensitivityExecutionError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(*error, SensitivityExecutionError(EKind::UnknownTargetComponent,
                                                "Target component 'nope' does not exist."));

    // Both names exist in the model but are of the wrong kind, a parameter and the independent
    // variable. The error has to differ from the one for an unknown name.
    for (const char* name : {"k", "t"}) {
        const auto wrong = resolve_sensitivity_targets(std::vector{fixed_target(name)}, simulation);
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(
            wrong.error().message(),
            fmt::format(
                "Target component '{}' must be algebraic, implicit, or derived, or a geometry or light property.",
                name));
    }
    // With nothing enabled the call fails. An empty list of targets would otherwise let an
    // analysis succeed without computing anything.
    targets[0].enabled = targets[1].enabled = targets[2].enabled = false;
    const auto none = resolve_sensitivity_targets(targets, simulation);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "No enabled target components specified.");
}

TEST(ResolveSensitivitySources, KindsBaseValuesAndRefusals) {
    engine::Simulation simulation = testing::decay_simulation();
    model::Model& model = simulation.model;
    // The disabled source stands in the middle, so the results show both that it is skipped,
    // though the model does not know it, and that the rest keep their order.
    const std::vector<AnalysisSource> sources = {source("y"), source("unused", false), source("k")};
    const auto resolved = resolve_sensitivity_sources(model, sources);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().description;
    ASSERT_EQ(resolved->size(), 2u);
    EXPECT_EQ((*resolved)[0].name, "y");
    EXPECT_EQ((*resolved)[0].kind, SourceKind::DerivedVariable);
    // The base value is the one the model holds before the analysis: the initial value of a
    // derived variable, or the value of a parameter.
    EXPECT_EQ((*resolved)[0].base_value, 2.0);
    EXPECT_EQ((*resolved)[1].kind, SourceKind::Parameter);
    EXPECT_EQ((*resolved)[1].base_value, 0.5);
    // The index is 2 and not 1, because the disabled source has no entry in the resolved list.
    EXPECT_EQ((*resolved)[1].distribution, sources[2].distribution);

    const auto unknown = resolve_sensitivity_sources(model, std::vector{source("nope")});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), SensitivityExecutionError(EKind::UnknownSourceComponent,
                                                         "Source component 'nope' does not exist."));
    // These names exist too, but y2 and the independent variable t cannot serve as sources, so the
    // kind of the error is not the one for an unknown name.
    for (const char* name : {"y2", "t"}) {
        const auto wrong = resolve_sensitivity_sources(model, std::vector{source(name)});
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error().error, EKind::InvalidSourceComponentType);
        EXPECT_EQ(
            wrong.error().description,
            fmt::format(
                "Source component '{}' must be a parameter, a derived variable, or a writable geometry property that is not calculated by the model.",
                name));
    }
}

TEST(SetSourceValue, WritesEachKindAndNamesWhatIsMissing) {
    engine::Simulation simulation = testing::decay_simulation();
    model::Model& model = simulation.model;
    ASSERT_TRUE(set_source_value(model, "k", SourceKind::Parameter, 0.25).has_value());
    EXPECT_EQ(testing::parameter_value(model, "k"), 0.25);
    // For a derived variable the value goes to its initial value, from which a run starts.
    ASSERT_TRUE(set_source_value(model, "y", SourceKind::DerivedVariable, 7.0).has_value());
    EXPECT_EQ(testing::initial_value(model, "y"), 7.0);

    // The name has to exist under the kind given. The model has a y, but not as a parameter, so
    // the lookup fails instead of trying the other kinds.
    const auto parameter = set_source_value(model, "y", SourceKind::Parameter, 1.0);
    ASSERT_FALSE(parameter.has_value());
    EXPECT_EQ(parameter.error(), SensitivityExecutionError(EKind::UnknownSourceComponent,
                                                           "Source parameter 'y' does not exist."));
    const auto derived = set_source_value(model, "k", SourceKind::DerivedVariable, 1.0);
    ASSERT_FALSE(derived.has_value());
    EXPECT_EQ(derived.error().description, "Source derived variable 'k' does not exist.");
    const auto geometry = set_source_value(model, "stem.geom.length", SourceKind::GeometryProperty, 1.0);
    ASSERT_FALSE(geometry.has_value());
    EXPECT_EQ(geometry.error().error, EKind::UnknownSourceComponent);
    // Just the beginning is compared, because the rest of the text gives the reason reported by
    // the geometry code.
    EXPECT_TRUE(geometry.error().description.starts_with(
        "Could not set source geometry property 'stem.geom.length': "))
        << geometry.error().description;
}

}  // namespace
}  // namespace arborix::sensitivity
