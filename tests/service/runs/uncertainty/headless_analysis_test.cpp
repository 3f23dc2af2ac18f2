// The progress handlers of the analysis runs printing for the command line,
// and a target interval that is not a number, which validation lets through.
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/analysis/sensitivity_analysis.hpp"
#include "service/runs/sensitivity/analysis_settings.hpp"
#include "service/runs/preparation/run_preparation.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs {
namespace headless_analysis_test {

using test::ConsoleLines;

// The percents of the lines, in order.
std::vector<std::string> percents(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const auto& line : lines) found.push_back(line.substr(0, line.find(" (")));
    return found;
}

TEST(HeadlessSensitivityProgress, GlobalMethodsPrintEachTenPercentStepOnce) {
    for (const char* method : {"Morris screening", "Extended FAST"}) {
        ConsoleLines console;
        auto handler = sensitivity_progress_callback(
            {.output = RunOutput::command_line("cli-w", RunVerbosity::normal, console.sink()),
             .method = method,
             .start = ProgressClock::now()});
        for (std::uint64_t completed = 1; completed <= 1000; ++completed) handler(completed, 1000);
        EXPECT_EQ(percents(console.lines),
                  (std::vector<std::string>{
                      "Progress: 10%", "Progress: 20%", "Progress: 30%", "Progress: 40%", "Progress: 50%",
                      "Progress: 60%", "Progress: 70%", "Progress: 80%", "Progress: 90%", "Progress: 100%"}))
            << method;
    }
}

TEST(HeadlessSensitivityProgress, OtherMethodTextsPrintEveryReport) {
    ConsoleLines console;
    auto handler = sensitivity_progress_callback(
        {.output = RunOutput::command_line("cli-w", RunVerbosity::normal, console.sink()),
         .method = "morris screening",  // analysed locally
         .source_names = {"a"},
         .start = ProgressClock::now()});
    for (std::uint64_t completed = 1; completed <= 3; ++completed) handler(completed, 100);
    handler(3, 100);
    EXPECT_EQ(percents(console.lines),
              (std::vector<std::string>{"Progress: 1%", "Progress: 2%", "Progress: 3%", "Progress: 3%"}));
    EXPECT_EQ(console.lines[0].find(" - "), std::string::npos);  // no step text for another method text
}

TEST(HeadlessUncertaintyProgress, ThreeSimulations) {
    ConsoleLines console;
    const auto started = ProgressClock::now();
    auto handler = uncertainty_progress_callback(
        {.output = RunOutput::command_line("cli-w", RunVerbosity::normal, console.sink()), .start = started});
    print_uncertainty_progress(started, 0, 3, console.sink());  // the run's first line
    uncertainty::UncertaintyProgress progress;
    progress.total = 3;
    for (std::uint64_t completed = 0; completed <= 3; ++completed) {
        progress.completed = completed;
        handler(progress);
    }
    EXPECT_EQ(percents(console.lines),
              (std::vector<std::string>{"Progress: 0%", "Progress: 33%", "Progress: 67%", "Progress: 100%"}));
    EXPECT_NE(console.lines[2].find(" - 2 of 3 simulations"), std::string::npos);
}

// A decay model run with Euler over two units of time. A request is used up
// by its preparation: each run gets its own.
RunPreparationRequest decay_request() {
    RunPreparationRequest request;
    request.model_name = "Model_test";
    request.model_code = "indepvar(t)\nparam(k, 0.5)\ndervar(y, 1)\nderiv(y) = -k * y\n";
    request.workspace.solver = "Euler";
    request.workspace.simulation_from = 0;
    request.workspace.simulation_till = 2;
    return request;
}

// A workspace cannot hold a NaN (JSON has none), but a section built in
// memory can: it passes validation, and the uncertainty analysis then ends
// with its own error on the evaluation times instead of looping or leaving
// results for the writers.
TEST(HeadlessAnalysis, AnIntervalThatIsNotANumberEndsTheUncertaintyAnalysis) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ConsoleLines console;

    workspace::UncertaintyWorkspace uncertainty_section;
    uncertainty_section.simulation_number = 5;
    workspace::UncertaintySourceComponent uncertain;
    uncertain.variable_name = "k";
    uncertain.uniform_minimum = 0.1;
    uncertain.uniform_maximum = 1;
    uncertainty_section.source_components = {uncertain};
    workspace::UncertaintyTargetComponent observed;
    observed.variable_name = "y";
    observed.interval = nan;
    uncertainty_section.target_components = {observed};
    ASSERT_TRUE(validate_uncertainty_workspace(uncertainty_section).has_value());
    auto simulation = prepare_workspace_for_run(decay_request(), console.sink());
    ASSERT_TRUE(simulation.has_value()) << simulation.error();
    auto analysis = uncertainty_workspace_settings(uncertainty_section);
    const auto ran = uncertainty::run_uncertainty_analysis(analysis, *simulation);
    ASSERT_FALSE(ran.has_value());
    EXPECT_FALSE(ran.error().message().empty());
    EXPECT_TRUE(analysis.target_summaries.empty());  // nothing for a writer to write
}

// The same section for the sensitivity analyses: each method ends with the
// grid's error rather than succeeding over empty results.
TEST(HeadlessAnalysis, AnIntervalThatIsNotANumberEndsTheSensitivityAnalysis) {
    ConsoleLines console;

    for (const char* method : {workspace::local_analysis_method, workspace::morris_screening_method}) {
        workspace::SensitivityWorkspace section;
        section.method = method;
        workspace::SensitivitySourceComponent source;
        source.variable_name = "k";
        source.uniform_minimum = 0.1;
        source.uniform_maximum = 1;
        section.source_components = {source};
        workspace::SensitivityTargetComponent observed;
        observed.variable_name = "y";
        observed.interval = std::numeric_limits<double>::quiet_NaN();
        section.target_components = {observed};
        ASSERT_TRUE(validate_sensitivity_workspace(section).has_value()) << method;
        auto simulation = prepare_workspace_for_run(decay_request(), console.sink());
        ASSERT_TRUE(simulation.has_value()) << simulation.error();
        auto analysis = sensitivity_workspace_settings(section);
        const auto ran = sensitivity::run_sensitivity_analysis(analysis, *simulation);
        ASSERT_FALSE(ran.has_value()) << method;
        EXPECT_NE(ran.error().message().find("not a finite number"), std::string::npos) << ran.error().message();
    }
}

}  // namespace
}  // namespace arborix::runs
