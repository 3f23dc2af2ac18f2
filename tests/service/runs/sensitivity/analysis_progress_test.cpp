// Run counts, progress lines and steps of the sensitivity and uncertainty
// runs, the sources a model calculates itself, and the timelines of
// data-column targets.
#include "service/runs/sensitivity/analysis_progress.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "service/runs/preparation/analysis_series.hpp"
#include "service/runs/sensitivity/analysis_settings.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs {
namespace analysis_progress_test {

using test::ConsoleLines;
using workspace::SensitivitySourceComponent;
using workspace::SensitivityWorkspace;

// Checks how many model runs an analysis will take, what is printed while they run, and how
// targets that read their times from an input column get a timeline. Small builders make a
// section, an input or a target, and the tests pass these straight to the functions under test.
// Progress lines go through a ConsoleLines sink into a vector, and without_seconds removes the
// elapsed time so that whole lines can be compared. The timeline functions change the analysis
// they are given, so its targets are read again after the call.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Names go in untrimmed, and the enabled flag keeps its default. The counts below rely on that
// default being true, because a disabled source is left out of them.
SensitivityWorkspace section_with(const char* method, std::vector<const char*> names) {
    SensitivityWorkspace section;
    section.method = method;
    for (const char* name : names) {
        SensitivitySourceComponent source;
        source.variable_name = name;
        section.source_components.push_back(source);
    }
    return section;
}

TEST(TotalSensitivitySimulations, CountsByMethod) {
    // Three usable sources give 2 × 3 + 1 = 7: a forward and a backward run for each, plus one
    // reference run. The spaces around "b" do not disqualify it; only a name that is blank
    // throughout is skipped.
    SensitivityWorkspace local = section_with("Local analysis", {"a", " b ", "c"});
    SensitivitySourceComponent blank;
    blank.variable_name = " \t";
    SensitivitySourceComponent disabled;
    disabled.variable_name = "d";
    disabled.enabled = false;
    local.source_components.push_back(blank);  // neither counted
    local.source_components.push_back(disabled);
    EXPECT_EQ(total_sensitivity_simulations(local), 7u);

    SensitivityWorkspace morris = section_with("Morris screening", {"a", "b", "c"});
    morris.morris_screening_settings.sample_size = 0;  // r = 2
    // Without interactions the count is r × (sources + 1), here 2 × (3 + 1) = 8. The sample size
    // of 0 is raised to 2 for the count, so it does not give zero runs.
    morris.morris_screening_settings.calculate_interactions = false;
    EXPECT_EQ(total_sensitivity_simulations(morris), 8u);
    morris.morris_screening_settings.calculate_interactions = true;
    EXPECT_EQ(total_sensitivity_simulations(morris), 20u);
    // The copy of "a" raises the count from 20 to 32, so a repeated name is counted as a further
    // source and not merged with the first.
    morris.source_components.push_back(morris.source_components[0]);
    EXPECT_EQ(total_sensitivity_simulations(morris), 32u);

    SensitivityWorkspace fast = section_with("Extended FAST", {"a", "b"});
    // All three settings lie below their lower bounds and are raised to 1, 8 and 4 for the count.
    // One source then takes 2 × 4 × 8 + 1 = 65 runs, and two sources take 130. The written values
    // would have given 2 × 2 × 4 + 1 = 17 per source.
    fast.extended_fast_settings = {.repetition_number = 0, .frequency = 4, .interference_factor = 2};
    EXPECT_EQ(total_sensitivity_simulations(fast), 130u);

    // Another case of a method text: analysed locally, counted as 100.
    EXPECT_EQ(total_sensitivity_simulations(section_with("local analysis", {"a"})), 100u);
    // An empty method text gets the same fallback of 100, even with no sources at all, so the
    // fallback does not depend on the source list.
    EXPECT_EQ(total_sensitivity_simulations(section_with("", {})), 100u);
}

TEST(TotalSensitivitySimulations, Saturates) {
    SensitivityWorkspace morris = section_with("Morris screening", {"a"});
    // This is 2^63, the smallest sample size whose double no longer fits in 64 bits. A wrapped
    // product would be 0, which would look like an analysis with nothing to run.
    morris.morris_screening_settings.sample_size = kMax / 2 + 1;
    morris.morris_screening_settings.calculate_interactions = false;
    EXPECT_EQ(total_sensitivity_simulations(morris), kMax);  // r × 2 overflows

    SensitivityWorkspace fast = section_with("Extended FAST", {"a"});
    // The factors fit on their own and so does their product, 2^63. Doubling it gives 2^64, so the
    // limit must already be applied inside the sum for one source.
    fast.extended_fast_settings = {
        .repetition_number = 1, .frequency = 1ull << 32, .interference_factor = 1ull << 31};
    EXPECT_EQ(total_sensitivity_simulations(fast), kMax);  // inner product 2^63
    // Here the sum for one source is a harmless 65, and only the multiplication by the repetitions
    // overflows. It covers the outer product, where the case above covers the inner one.
    fast.extended_fast_settings = {.repetition_number = kMax, .frequency = 8, .interference_factor = 4};
    EXPECT_EQ(total_sensitivity_simulations(fast), kMax);
    // The frequency is 2^60 − 1, so the exact count is 2^63 − 7. It guards the other side of the
    // limit: a large count that still fits must come back exact and not be cut to the maximum.
    fast.extended_fast_settings = {
        .repetition_number = 1, .frequency = (1ull << 62) / 4 - 1, .interference_factor = 4};
    // 2 × 4 × (2^60 − 1) + 1 fits.
    EXPECT_EQ(total_sensitivity_simulations(fast), 2 * 4 * ((1ull << 60) - 1) + 1);
}

// The line with its seconds ("(d.ddds)", three decimals) replaced by "(Ss)";
// a line without them stays as it is.
std::string without_seconds(const std::string& line) {
    // If there is no "(", the search for "s)" starts at npos and finds nothing, so the test two
    // lines down catches both cases before any substr uses the positions.
    const std::size_t open = line.find('(');
    const std::size_t close = line.find("s)", open);
    if (open == std::string::npos || close == std::string::npos) return line;
    const std::string seconds = line.substr(open + 1, close - open - 1);
    const std::size_t point = seconds.find('.');
    // The npos test has to come first, since the subtraction is only meaningful for a real
    // position. For "0.001" the point is at 1 and 5 − 1 − 1 = 3 decimals remain. A line with any
    // other number of decimals is returned unchanged, so a wrong time format shows up as a failed
    // comparison.
    if (point == std::string::npos || point == 0 || seconds.size() - point - 1 != 3 ||
        seconds.find_first_not_of("0123456789.") != std::string::npos)
        return line;
    // The + 2 skips the "s)" that was found, and the text after it is kept so the step description
    // is still compared.
    return line.substr(0, open) + "(Ss)" + line.substr(close + 2);
}

TEST(PrintSensitivityProgress, LocalStepsThenCompletion) {
    const std::vector<std::string> names{"a", "b", "c"};
    ConsoleLines console;
    const auto start = ProgressClock::now();
    // The loop includes 7 to get the completion line as well. The completed count names the run
    // that comes next: 0 is the reference, an odd count is a forward run and an even one a
    // backward run. With 3 completed the source is names[(3 − 1) / 2], which is "b". Percentages
    // are cut, not rounded: 6 of 7 is 85.7 and prints as 85.
    for (std::uint64_t completed = 0; completed <= 7; ++completed)
        print_sensitivity_progress("Local analysis", start, completed, 7, names, console.sink());
    std::vector<std::string> lines;
    for (const auto& line : console.lines) lines.push_back(without_seconds(line));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Progress: 0% (Ss) - Performing reference simulation",
                         "Progress: 14% (Ss) - Performing forward simulation for a",
                         "Progress: 28% (Ss) - Performing backward simulation for a",
                         "Progress: 42% (Ss) - Performing forward simulation for b",
                         "Progress: 57% (Ss) - Performing backward simulation for b",
                         "Progress: 71% (Ss) - Performing forward simulation for c",
                         "Progress: 85% (Ss) - Performing backward simulation for c",
                         "Progress: 100% (Ss) - Sensitivity simulations completed",
                     }));
    // Looks at the raw line, since the stripped one no longer shows the time. rfind with position
    // 0 matches only at the start of the line. The test expects the first line to be printed less
    // than a second after start was taken.
    EXPECT_EQ(console.lines[0].rfind("Progress: 0% (0.", 0), 0u) << console.lines[0];
}

TEST(PrintSensitivityProgress, Cases) {
    const std::vector<std::string> names{"a"};
    struct Case {
        const char* method;
        std::uint64_t completed;
        std::uint64_t total;
        const char* expected;
    };
    // A total of 0 prints 0% yet counts as completed, and more runs than the total stay at 100%.
    // Only the exact text "Local analysis" gets step descriptions. With 3 of 9 completed the
    // source index is 1, past the single name, hence <unknown>. The last case must print 99%,
    // which a plain completed × 100 in 64 bits would miss by wrapping.
    const std::vector<Case> cases{
        {"Morris screening", 0, 0, "Progress: 0% (Ss) - Sensitivity simulations completed"},
        {"Morris screening", 7, 3, "Progress: 100% (Ss) - Sensitivity simulations completed"},
        {"Morris screening", 1, 3, "Progress: 33% (Ss)"},
        {"Extended FAST", 2, 3, "Progress: 66% (Ss)"},
        {"local analysis", 1, 100, "Progress: 1% (Ss)"},
        {"Local analysis", 3, 9, "Progress: 33% (Ss) - Performing forward simulation for <unknown>"},
        {"Local analysis", kMax - 1, kMax,
         "Progress: 99% (Ss) - Performing backward simulation for <unknown>"},
    };
    for (const auto& c : cases) {
        ConsoleLines console;
        print_sensitivity_progress(c.method, ProgressClock::now(), c.completed, c.total, names,
                                   console.sink());
        // One call must print exactly one line. The assertion also ends the test before lines[0]
        // is read from an empty vector.
        ASSERT_EQ(console.lines.size(), 1u);
        EXPECT_EQ(without_seconds(console.lines[0]), c.expected) << c.method << " " << c.completed;
    }
}

TEST(PrintUncertaintyProgress, RoundedPercent) {
    struct Case {
        std::uint64_t completed;
        std::uint64_t total;
        const char* expected;
    };
    // Unlike the sensitivity lines, these percentages are rounded, with halves going up: 2 of 3 is
    // 67 here and 66 there, 1 of 200 is 0.5 and prints 1, 1 of 8 is 12.5 and prints 13. The
    // percentage stops at 100, but the counts in the text stay as given, as in "5 of 4".
    const std::vector<Case> cases{
        {0, 3, "Progress: 0% (Ss) - 0 of 3 simulations"},
        {1, 3, "Progress: 33% (Ss) - 1 of 3 simulations"},
        {2, 3, "Progress: 67% (Ss) - 2 of 3 simulations"},
        {3, 3, "Progress: 100% (Ss) - 3 of 3 simulations"},
        {2, 0, "Progress: 0% (Ss) - 2 of 0 simulations"},
        {5, 4, "Progress: 100% (Ss) - 5 of 4 simulations"},
        {1, 200, "Progress: 1% (Ss) - 1 of 200 simulations"},
        {1, 8, "Progress: 13% (Ss) - 1 of 8 simulations"},
        {250, 1000, "Progress: 25% (Ss) - 250 of 1000 simulations"},
    };
    for (const auto& c : cases) {
        ConsoleLines console;
        print_uncertainty_progress(ProgressClock::now(), c.completed, c.total, console.sink());
        ASSERT_EQ(console.lines.size(), 1u);
        EXPECT_EQ(without_seconds(console.lines[0]), c.expected);
    }
}

TEST(ProgressSteps, TenPercentBuckets) {
    struct Case {
        std::uint64_t completed, total, sensitivity, uncertainty;
    };
    // Both functions cut the percentage down to a multiple of ten, but the uncertainty one rounds
    // to a whole percent first. 199 of 1000 is 19.9%: cut to 19 it gives 10, rounded to 20 it
    // gives 20. For the same reason 995 of 1000 already reaches 100 for uncertainty, while 994
    // rounds to 99 and stays at 90.
    const std::vector<Case> cases{
        {0, 0, 0, 0},
        {5, 0, 0, 0},
        {1, 3, 30, 30},
        {2, 3, 60, 60},
        {3, 3, 100, 100},
        {9, 3, 100, 100},
        {199, 1000, 10, 20},
        {999, 1000, 90, 100},
        {995, 1000, 90, 100},
        {994, 1000, 90, 90},
        {kMax - 1, kMax, 90, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sensitivity_progress_step(c.completed, c.total), c.sensitivity)
            << c.completed << "/" << c.total;
        EXPECT_EQ(uncertainty_progress_bucket(c.completed, c.total), c.uncertainty)
            << c.completed << "/" << c.total;
    }
}

TEST(ModelCalculatedSourceNames, EnabledCalculatedAsWritten) {
    // Only b and y have an initial(...) equation. The parameter a has none, and x is computed by
    // an algebraic equation, which does not count here.
    const model::Model model = test::model_from(
        "indepvar(t)\n"
        "param(a, 1)\n"
        "param(b, 1)\n"
        "dervar(y, 0)\n"
        "dervar(w, 0)\n"
        "algvar(x)\n"
        "initial(b) = a * 2\n"
        "initial(y) = a\n"
        "deriv(y) = -y\n"
        "deriv(w) = -w\n"
        "x = y + w\n");
    // The sources probe the match. The first "y" is disabled and is passed over, " y" has a space
    // and does not match, and "none" is not in the model. The last "y" is enabled and is the one
    // reported, after "b", in source order.
    const std::vector<sensitivity::AnalysisSource> sources{
        {types::DataType::Uniform{0, 1}, "b", true},  {types::DataType::Uniform{0, 1}, "a", true},
        {types::DataType::Uniform{0, 1}, "y", false}, {types::DataType::Uniform{0, 1}, " y", true},
        {types::DataType::Uniform{0, 1}, "x", true},  {types::DataType::Uniform{0, 1}, "none", true},
        {types::DataType::Uniform{0, 1}, "y", true},
    };
    const std::vector<std::string> names = model_calculated_source_names(sources, model);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "y"}));

    // Disabling works on a copy and goes by exact name, so entries 0, 2 and 6 end up false. " y"
    // at index 3 stays enabled, because its text differs from "y".
    std::vector<sensitivity::AnalysisSource> disabled = sources;
    disable_sources(disabled, names);
    std::vector<bool> enabled;
    for (const auto& source : disabled) enabled.push_back(source.enabled);
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, false, true, true, true, false}));
}

// A data-column target's input: times in hours, two columns.
workspace::InputConfig hourly_input() {
    workspace::InputConfig input;
    input.id = "obs";
    input.name = "Observations";
    // There is one unit for two columns, so column 1 has none. The conversion test relies on this
    // for its second column.
    input.column_units = {"h"};
    input.parsed_columns = workspace::SharedColumns(std::vector<std::vector<double>>{{1, 2, 4}, {7, 8, 9}});
    return input;
}

// A target of either analysis reading its times from a column, or (without
// an input id) one with a fixed interval and the given timeline.
template <class Target>
Target timeline_target(std::string input_id, std::optional<std::uint64_t> column,
                       std::vector<double> timeline = {}) {
    Target target;
    target.name = "y";
    // The id must be tested before the next line moves it away. With an empty id the interval type
    // keeps the default of the target type.
    if (!input_id.empty()) target.interval_type = sensitivity::TargetIntervalType::DataColumn;
    target.input_id = std::move(input_id);
    target.column_index = column;
    target.timeline = std::move(timeline);
    return target;
}

TEST(TargetTimelines, ConvertedToModelTimeUnit) {
    const model::Model model = test::model_from("indepvar(t, min)\nparam(p, 1)\nalgvar(y)\ny = p\n");
    sensitivity::SensitivityAnalysis analysis;
    using Target = sensitivity::SensitivityTarget;
    const Target fixed = timeline_target<Target>("", std::nullopt, {42});
    const Target column = timeline_target<Target>("obs", 0);
    Target disabled = column;
    disabled.enabled = false;
    disabled.input_id = "missing";
    disabled.timeline = {1};
    Target second_column = column;
    second_column.column_index = 1;  // no unit: taken as it is
    // The order matters to the checks below, which go by index. The disabled target names an input
    // that does not exist, so the call succeeds only if disabled targets are skipped before their
    // input is looked up.
    analysis.targets = {fixed, column, disabled, second_column};
    const std::vector<workspace::InputConfig> inputs{hourly_input()};
    ASSERT_TRUE(resolve_sensitivity_target_timelines(analysis, inputs, model).has_value());
    // A fixed-interval target loses the timeline it came with, here {42}, and gets no new one. The
    // disabled target's {1} is dropped too. The column in hours becomes minutes: 1, 2 and 4 turn
    // into 60, 120 and 240.
    EXPECT_TRUE(analysis.targets[0].timeline.empty());
    EXPECT_EQ(analysis.targets[1].timeline, (std::vector<double>{60, 120, 240}));
    EXPECT_TRUE(analysis.targets[2].timeline.empty());
    EXPECT_EQ(analysis.targets[3].timeline, (std::vector<double>{7, 8, 9}));
}

TEST(TargetTimelines, FailuresNameTheTarget) {
    const model::Model model = test::model_from("indepvar(t, min)\nparam(p, 1)\nalgvar(y)\ny = p\n");
    const model::Model timeless = test::model_from("param(p, 1)\nalgvar(y)\ny = p\n");
    // The faulty inputs are copies of the good one with one thing changed, so a case can fail for
    // a single reason. They keep the name "Observations", which is why messages about an input
    // show that name and not the id "raw".
    workspace::InputConfig unparsed = hourly_input();
    unparsed.id = "raw";
    unparsed.parsed_columns.reset();
    workspace::InputConfig grams = hourly_input();
    grams.id = "grams";
    grams.column_units = {"g"};
    workspace::InputConfig nonsense = hourly_input();
    nonsense.id = "nonsense";
    nonsense.column_units = {"not a unit"};
    const std::vector<workspace::InputConfig> inputs{hourly_input(), unparsed, grams, nonsense};

    // The model is held by pointer, so both models must outlive the cases. One row serves both
    // analyses, whose messages differ only in the analysis they name.
    struct Case {
        std::string input_id;
        std::optional<std::uint64_t> column;
        const model::Model* model;
        std::string sensitivity;
        std::string uncertainty;
    };
    const std::vector<Case> cases{
        {"nope", 0, &model, "Sensitivity target 'y' references missing input 'nope'",
         "Uncertainty target 'y' references missing input 'nope'"},
        {"raw", 0, &model,
         "Sensitivity input 'Observations' has no parsed data; run parse step before sensitivity",
         "Uncertainty input 'Observations' has no parsed data; run parse step before uncertainty"},
        {"obs", std::nullopt, &model, "Sensitivity target 'y' has no timeline column index",
         "Uncertainty target 'y' has no timeline column index"},
        {"obs", 2, &model, "Sensitivity input 'Observations' timeline column index out of range (2)",
         "Uncertainty input 'Observations' timeline column index out of range (2)"},
        {"obs", 0, &timeless, "Model has no independent variable for sensitivity target 'y'",
         "Model has no independent variable for uncertainty target 'y'"},
        {"grams", 0, &model, "Cannot convert timeline units from 'g' to 'min' for sensitivity target 'y'",
         "Cannot convert timeline units from 'g' to 'min' for uncertainty target 'y'"},
        {"nonsense", 0, &model, "Invalid input timeline unit 'not a unit' for sensitivity target 'y'",
         "Invalid input timeline unit 'not a unit' for uncertainty target 'y'"},
    };
    for (const auto& c : cases) {
        sensitivity::SensitivityAnalysis sens;
        // The failing target comes second, behind a fixed one that carries {5}. This shows that a
        // failed call still changes the analysis: the old timeline is gone although no new ones
        // were completed.
        sens.targets = {timeline_target<sensitivity::SensitivityTarget>("", std::nullopt, {5}),
                        timeline_target<sensitivity::SensitivityTarget>(c.input_id, c.column)};
        auto answer = resolve_sensitivity_target_timelines(sens, inputs, *c.model);
        ASSERT_FALSE(answer.has_value()) << c.sensitivity;
        EXPECT_EQ(answer.error(), c.sensitivity);
        EXPECT_TRUE(sens.targets[0].timeline.empty());  // every timeline emptied first

        uncertainty::UncertaintyAnalysis unc;
        unc.targets = {timeline_target<uncertainty::UncertaintyTarget>(c.input_id, c.column)};
        auto unc_answer = resolve_uncertainty_target_timelines(unc, inputs, *c.model);
        ASSERT_FALSE(unc_answer.has_value()) << c.uncertainty;
        EXPECT_EQ(unc_answer.error(), c.uncertainty);
    }
}

}  // namespace
}  // namespace arborix::runs
