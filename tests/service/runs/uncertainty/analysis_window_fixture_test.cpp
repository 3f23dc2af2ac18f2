// The command line's analysis fixtures (Ishigami's function under extended
// FAST, a linear function under Morris screening, a linear function of a
// Normal source) run in a window through the commands: the results meet the
// analytic bounds, and the result commands answer the values of the files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/command/fake_platform.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/record/json_parse.hpp"
#include "service/runs/sensitivity/sensitivity_commands.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/simulation/simulation_events.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_commands.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs {
namespace analysis_window_fixture_test {

using command::Json;
using Cells = std::vector<std::vector<std::string>>;

// The path comes from the source directory given at build time, so the tests do not depend on the
// folder they are started in. The closing slash matters: load appends the bare file name to it.
const std::string kFixtures = std::string(ARBORIX_SOURCE_DIR) + "/tests/cli/data/analysis/";

Json json(std::string_view text) { return record::parse_json(text).value(); }

// Comma-separated cells; these files quote nothing.
Cells read_cells(const std::string& path) {
    // Rows keep the order of the file, with the header as row 0. An empty line becomes a row
    // without cells, and a comma at the end of a line adds no empty cell: "1,2," gives two cells.
    Cells rows;
    std::istringstream text(test::read_file(path));
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> row;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(cell);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Finds a column by its exact header text and converts the cells below it to numbers. An empty
// file throws at rows.at(0), and a cell that does not start with a number throws in std::stod.
std::vector<double> column(const Cells& rows, std::string_view name) {
    std::vector<double> values;
    // One past the last index stands for "not found". With three headers a match leaves 0, 1 or 2
    // here, and 3 means that no header matched.
    std::size_t at = rows.at(0).size();
    for (std::size_t i = 0; i < rows[0].size(); ++i)
        if (rows[0][i] == name) at = i;
    EXPECT_LT(at, rows[0].size()) << "no column " << name;
    // A missing column answers an empty list after the failure is recorded, so the rows are not
    // indexed out of range.
    if (at == rows[0].size()) return values;
    for (std::size_t r = 1; r < rows.size(); ++r) values.push_back(std::stod(rows[r][at]));
    return values;
}

// Compares two lists entry by entry. The ASSERT on the sizes leaves only this helper, not the test
// that called it; it keeps the loop from reading past the shorter list.
void expect_near_lists(const std::vector<double>& got, const std::vector<double>& want, std::string_view what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    // The tolerance is absolute up to a magnitude of 1 and relative above it: a wanted 0.3 allows
    // 1e-12, a wanted 11 allows 1.1e-11. Without the floor of 1, a wanted 0 would allow no
    // difference at all.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-12 * std::max(1.0, std::abs(want[i]))) << what << " " << i;
}

// A window with every manager the run commands need, loaded from a fixture.
class FixtureWindow : public ::testing::Test {
  protected:
    // The commands reach the managers through the registry by key, while the tests hold the same
    // objects through the members below. That is how a test can ask a manager about a run which a
    // command started.
    FixtureWindow() {
        sensitivity_commands::register_commands(table);
        uncertainty_commands::register_commands(table);
        states.add<modelling::ModelManager>(std::string(modelling::model_manager_key), models);
        states.add<SimulationManager>(std::string(simulation_manager_key), simulations);
        states.add<data_io::DataIOManager>(std::string(data_io::data_io_manager_key), data_io);
        states.add<SensitivityManager>(std::string(sensitivity_manager_key), sensitivities);
        states.add<UncertaintyManager>(std::string(uncertainty_manager_key), uncertainties);
        // The platform and the tests share one port, so events sent through the platform can be
        // read back by run.
        platform.events = port;
    }

    // The fixture's model, simulation settings and outputs (paths under the
    // test's folder); answers its analysis section.
    Json load(const std::string& name, const std::string& section) {
        // Model, settings and outputs go straight to the managers under the label "w"; only the
        // analysis section is handed back, for the test to load by its own command. The checks are
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        Json document = json(test::read_file(kFixtures + name));
        EXPECT_TRUE(models->set_model_code("w", document.at("modelling").at("modelCode").get<std::string>()));
        auto settings = record::read_json<workspace::SimulationWorkspace>(document.at("simulation"));
        EXPECT_TRUE(settings) << settings.error();
        EXPECT_TRUE(simulations->load_workspace("w", *settings));
        auto io = record::read_json<workspace::DataIOWorkspace>(document.at("datainouts"));
        EXPECT_TRUE(io) << io.error();
        // Moves each output below the temporary folder, so that a run writes nothing into the
        // source tree. The tests build the paths they read with the same dir.file call.
        for (auto& output : io->outputs) output.file_path = dir.file(output.file_path);
        EXPECT_TRUE(data_io->load_workspace("w", *io));
        return document.at(section);
    }

    // Runs one command in window "w", the label load filled. A refusal is recorded as a failure
    // and answered as an empty string, so the error is never dereferenced as a value.
    std::string invoke(std::string_view name, const Json& arguments) {
        command::CommandContext context{"w", states, platform};
        auto answer = table.invoke(name, context, arguments);
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? *answer : std::string();
    }

    // Starts the run by its command and waits for its end event and the end
    // of its thread.
    std::string run(std::string_view command, std::string_view prefix, const std::function<bool()>& running) {
        // The answer only confirms the start, as the analysis goes on in the background. Its text
        // is compared whole, so a changed key order or wording fails here.
        EXPECT_EQ(invoke(command, json(R"({"compileModel":false})")),
                  std::string(R"({"success":true,"message":")") +
                      (prefix == "sensitivity-" ? "Sensitivity" : "Uncertainty") +
                      " analysis started in background\"}");
        // The deadline keeps a run that never ends from hanging the test. If no end event has come
        // by then, the ending stays empty and the caller's starts_with check fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        std::string ending;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each pass reads the recorded events from the start. The prefix leaves out events of
            // other kinds, and if several end events match, the last one wins.
            for (const auto& event : port->events()) {
                if (event.name.starts_with(prefix) &&
                    (event.name.ends_with("-completed") || event.name.ends_with("-failed") ||
                     event.name.ends_with("-stopped")))
                    ending = event.name + " " + event.payload.dump();
            }
            // The event alone is not enough: the manager may still count the run as going on when
            // it arrives. Waiting for both keeps the test from reading results and dropping the
            // fixture too early.
            if (!ending.empty() && !running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Carries the payload along with the name, so that a failed assertion prints the reason
        // the run gave.
        return ending;
    }

    // Declared first and therefore destroyed last: the folder object outlives the managers and the
    // registry below.
    test::TempDir dir;
    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;
    // Kept under its concrete type because the tests need events() to read back what was sent.
    std::shared_ptr<RecordingEventPort> port = std::make_shared<RecordingEventPort>();
    std::shared_ptr<modelling::ModelManager> models = std::make_shared<modelling::ModelManager>();
    std::shared_ptr<SimulationManager> simulations = std::make_shared<SimulationManager>();
    std::shared_ptr<data_io::DataIOManager> data_io = std::make_shared<data_io::DataIOManager>();
    std::shared_ptr<SensitivityManager> sensitivities = std::make_shared<SensitivityManager>();
    std::shared_ptr<UncertaintyManager> uncertainties = std::make_shared<UncertaintyManager>();
};

TEST_F(FixtureWindow, ExtendedFastOnIshigamiMeetsTheAnalyticIndices) {
    const Json section = load("ishigami.arbx", "sensitivity");
    EXPECT_EQ(invoke("sens_load_workspace", Json{{"workspace", section}}), "null");
    const std::string ending = run("run_sensitivity", "sensitivity-", [&] { return sensitivities->is_running("w"); });
    ASSERT_TRUE(ending.starts_with("sensitivity-completed")) << ending;

    // These are the variance parts of sin(x1) + 7 sin²(x2) + 0.1 x3⁴ sin(x1). With pi⁴ about
    // 97.41, v1 is about 4.346, v2 is 6.125 and v13 is about 3.374, which add up to about 13.845.
    const double pi4 = std::pow(M_PI, 4);
    const double v1 = 0.5 * std::pow(1 + 0.1 * pi4 / 5, 2);
    const double v2 = 49.0 / 8;
    const double v13 = 0.01 * pi4 * pi4 * 8 / 225;
    const double variance = v1 + v2 + v13;
    // Each pair holds the first-order index, then the total: about 0.314 and 0.558 for x1, 0.442
    // twice for x2, 0 and 0.244 for x3. The shared part v13 counts in the totals of both x1 and
    // x3, so the totals add up to more than 1.
    const std::map<std::string, std::pair<double, double>> expected{
        {"x1", {v1 / variance, (v1 + v13) / variance}},
        {"x2", {v2 / variance, v2 / variance}},
        {"x3", {0.0, v13 / variance}}};

    // The target name has blanks on both sides and must still be found as y.
    const Json answer = json(invoke("sens_get_fast_effects_data", json(R"({"targetName":" y "})")));
    ASSERT_EQ(answer.at("available"), true);
    const Cells rows = read_cells(dir.file("results/ishigami_fast_effects_y.csv"));
    ASSERT_EQ(answer.at("curves").size(), 3u);
    for (const auto& curve : answer.at("curves")) {
        const std::string source = curve.at("name");
        const auto first = curve.at("firstOrderValues").get<std::vector<double>>();
        const auto total = curve.at("totalValues").get<std::vector<double>>();
        // The command's values must equal the file's almost to the last digit, since both show the
        // same run. The analytic indices below get a margin of 0.02, because the method estimates
        // them from a finite sample.
        expect_near_lists(first, column(rows, source + " first-order"), source);
        expect_near_lists(total, column(rows, source + " total"), source);
        for (double value : first) EXPECT_NEAR(value, expected.at(source).first, 0.02) << source;
        for (double value : total) EXPECT_NEAR(value, expected.at(source).second, 0.02) << source;
    }
}

TEST_F(FixtureWindow, MorrisOnALinearFunctionGivesTheCoefficients) {
    const Json section = load("morris_linear.arbx", "sensitivity");
    EXPECT_EQ(invoke("sens_load_workspace", Json{{"workspace", section}}), "null");
    const std::string ending = run("run_sensitivity", "sensitivity-", [&] { return sensitivities->is_running("w"); });
    ASSERT_TRUE(ending.starts_with("sensitivity-completed")) << ending;

    // The mode "Mean" must answer the signed mean, which the file keeps in its "mean" column; the
    // negative value expected for x2 would expose absolute values.
    const Json answer = json(invoke("sens_get_morris_elementary_data", json(R"({"targetName":"y","statisticMode":"Mean"})")));
    const Cells rows = read_cells(dir.file("results/linear_morris_effects_y.csv"));
    // The products give 3, -6 and 2. A linear function has the same elementary effect wherever it
    // is taken, so no sampling error needs to be allowed for and the margin below is only
    // rounding, 3e-12 for x1.
    const std::map<std::string, double> means{{"x1", 1.5 * 2}, {"x2", -2.0 * 3}, {"x3", 0.25 * 8}};
    ASSERT_EQ(answer.at("curves").size(), 3u);
    for (const auto& curve : answer.at("curves")) {
        const std::string source = curve.at("name");
        const auto effects = curve.at("effectValues").get<std::vector<double>>();
        expect_near_lists(effects, column(rows, source + " mean"), source);
        for (double value : effects) EXPECT_NEAR(value, means.at(source), 1e-12 * std::abs(means.at(source)));
    }
}

TEST_F(FixtureWindow, UncertaintyOfANormalSourceAnswersTheFileValues) {
    const Json section = load("normal_linear.arbx", "uncertainty");
    EXPECT_EQ(invoke("unc_load_workspace", Json{{"workspace", section}}), "null");
    const std::string ending = run("run_uncertainty", "uncertainty-", [&] { return uncertainties->is_running("w"); });
    ASSERT_TRUE(ending.starts_with("uncertainty-completed")) << ending;

    const Json answer = json(invoke("unc_get_target_distribution_data", json(R"({"targetName":"y"})")));
    ASSERT_EQ(answer.at("available"), true);
    const Cells rows = read_cells(dir.file("results/normal_y.csv"));
    // Pairs each key of the answer with its header in the file. The means are left out here
    // because they are checked separately below, with their own margins.
    const std::vector<std::pair<const char*, const char*>> columns = {
        {"independentValues", "independent"}, {"minimumValues", "minimum"}, {"percentile5Values", "5th"},
        {"percentile50Values", "50th"},       {"percentile95Values", "95th"}, {"maximumValues", "maximum"}};
    for (const auto& [key, name] : columns)
        expect_near_lists(answer.at(key).get<std::vector<double>>(), column(rows, name), key);
    // The mean of 2 x + 5 with x ~ Normal(3, 0.5) over 1000 evaluations.
    const auto means = answer.at("meanValues").get<std::vector<double>>();
    const auto file_means = column(rows, "mean");
    ASSERT_EQ(means.size(), file_means.size());
    for (std::size_t i = 0; i < means.size(); ++i) {
        EXPECT_NEAR(means[i], file_means[i], 1e-9 * std::abs(file_means[i]));
        // The expected mean is 2 * 3 + 5 = 11. The output's standard deviation is 2 * 0.5 = 1, so
        // the mean of 1000 evaluations has a standard error of about 0.0316, and three of them
        // allow about 0.095 either way.
        EXPECT_NEAR(means[i], 11.0, 3 * 2 * 0.5 / std::sqrt(1000.0));
    }
}


// A start that fails is told to the window as well as answered: here a
// second start while the window's run goes on.
TEST_F(FixtureWindow, ARefusedStartSendsTheFailedEvent) {
    load("normal_linear.arbx", "uncertainty");
    for (const auto& [command, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"run_sensitivity", "Sensitivity"}, {"run_uncertainty", "Uncertainty"}}) {
        // Marks the window as running without starting a thread, so the refusal does not depend on
        // how long a real run would take.
        ASSERT_TRUE(prefix == "Sensitivity" ? sensitivities->running().take("w") : uncertainties->running().take("w"));
        command::CommandContext context{"w", states, platform};
        // Goes to the table directly, because the fixture's invoke would record the expected
        // refusal as a failure.
        const auto answer = table.invoke(command, context, json(R"({"compileModel":false})"));
        const std::string message = prefix + " analysis already running in window 'w'";
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), message);
        const auto events = port->events();
        ASSERT_FALSE(events.empty());
        // Event names start with a small letter while the message starts with a capital:
        // "Sensitivity" becomes "sensitivity-failed".
        std::string lowered = prefix;
        lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
        // Looks at the newest event, as the port may still hold the one from the first command on
        // the second pass.
        EXPECT_EQ(events.back().name, lowered + "-failed");
        EXPECT_EQ(events.back().payload, (Json{{"failed", true}, {"message", message}, {"windowLabel", "w"}}));
    }
}

}  // namespace
}  // namespace arborix::runs
