// The sensitivity and uncertainty commands driven as the shell drives them: a
// name and a JSON text of arguments in, a JSON text or an error text out, with
// the managers behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/command/fake_platform.hpp"
#include "service/record/json_parse.hpp"
#include "service/runs/sensitivity/sensitivity_commands.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/uncertainty/uncertainty_commands.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"

namespace arborix::runs {
namespace analysis_commands_test {

using command::CommandResult;
using command::Json;
using Values = std::vector<double>;

// Used for arguments and replies alike. Text that does not parse makes value() throw, which fails
// the running test.
Json json(std::string_view text) { return record::parse_json(text).value(); }

// The test framework builds a new fixture for each test, so results, workspaces and stop flags
// stored by one test are gone in the next.
class AnalysisCommands : public ::testing::Test {
  protected:
    // The members are declared further down but are initialised before this body runs, so both
    // managers already exist when they are registered.
    AnalysisCommands() {
        sensitivity_commands::register_commands(table);
        uncertainty_commands::register_commands(table);
        // The registry shares the manager with the fixture. Tests can therefore store results in
        // it directly, without a run, and the commands find them.
        states.add<SensitivityManager>(std::string(sensitivity_manager_key), sensitivities);
        states.add<UncertaintyManager>(std::string(uncertainty_manager_key), uncertainties);
    }

    // The default window "w" is the label under which the tests store their results; another label
    // addresses a separate window.
    CommandResult invoke(std::string_view name, std::string_view arguments, std::string window = "w") {
        command::CommandContext context{std::move(window), states, platform};
        return table.invoke(name, context, json(arguments));
    }
    // For calls that must succeed. ASSERT cannot be used in a function that returns a value, so a
    // failure is recorded with EXPECT and a null Json is returned; the caller's at() then throws
    // on it.
    Json answer(std::string_view name, std::string_view arguments, std::string window = "w") {
        const CommandResult result = invoke(name, arguments, std::move(window));
        EXPECT_TRUE(result) << name << ": " << result.error();
        return result ? json(*result) : Json();
    }
    // Keeps the order of the reply, which the ordering tests depend on.
    std::vector<std::string> curve_names(const Json& response) {
        std::vector<std::string> names;
        for (const auto& curve : response.at("curves")) names.push_back(curve.at("name").get<std::string>());
        return names;
    }

    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;
    std::shared_ptr<SensitivityManager> sensitivities = std::make_shared<SensitivityManager>();
    std::shared_ptr<UncertaintyManager> uncertainties = std::make_shared<UncertaintyManager>();
};

// Looks the names up without running the commands. It notices a name that is missing, but not an
// extra one.
TEST_F(AnalysisCommands, AllTwentyRegistered) {
    for (const char* name :
         {"sens_get_workspace", "sens_load_workspace", "sens_reset", "run_sensitivity", "stop_sensitivity",
          "sens_get_local_simulation_data", "sens_get_local_absolute_data", "sens_get_local_relative_data",
          "sens_get_local_identifiability_data", "sens_get_morris_elementary_data", "sens_get_morris_interaction_data",
          "sens_get_fast_effects_data", "unc_get_workspace", "unc_load_workspace", "unc_reset", "run_uncertainty",
          "stop_uncertainty", "unc_get_target_distribution_data", "unc_get_target_average_variance_data",
          "unc_get_source_distribution_data"})
        EXPECT_NE(table.find(name), nullptr) << name;
}

TEST_F(AnalysisCommands, WindowWithoutResultsAnswersUnavailable) {
    // The arguments are complete and well formed, so the answer turns on the absence of results
    // and not on a refused argument.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"sens_get_local_simulation_data", R"({"targetName":"y","sourceName":"k"})"},
        {"sens_get_local_absolute_data", R"({"targetName":"y","sourceName":"k"})"},
        {"sens_get_local_relative_data", R"({"selectionType":"target","componentName":"y"})"},
        {"sens_get_local_identifiability_data", "{}"},
        {"sens_get_morris_elementary_data", R"({"targetName":"y","statisticMode":"Mean"})"},
        {"sens_get_morris_interaction_data", R"({"targetName":"y","sourceName":"k"})"},
        {"sens_get_fast_effects_data", R"({"targetName":"y"})"},
        {"unc_get_target_distribution_data", R"({"targetName":"y"})"},
        {"unc_get_target_average_variance_data", R"({"targetName":"y"})"},
        {"unc_get_source_distribution_data", R"({"sourceName":"p"})"},
    };
    for (const auto& [name, arguments] : cases) {
        const Json reply = answer(name, arguments);
        EXPECT_EQ(reply.at("available"), false) << name;
        // The array fields have different names from command to command, so the loop goes through
        // all the fields of the reply and checks those that are arrays.
        for (const auto& [key, value] : reply.items())
            if (value.is_array()) EXPECT_TRUE(value.empty()) << name << " " << key;
    }
    // A window that never loaded a workspace still answers, with the default settings.
    const Json workspace = answer("sens_get_workspace", "{}");
    EXPECT_EQ(workspace.at("method"), "Local analysis");
    EXPECT_EQ(answer("unc_get_workspace", "{}").at("simulationNumber"), 1000);
}

TEST_F(AnalysisCommands, CurvesInByteOrderOfTheirNames) {
    sensitivity::SensitivityAnalysis analysis;
    analysis.targets.push_back({.name = "y"});
    sensitivity::LocalTargetResult y;
    y.times = {0.0};
    y.reference_values = {0.0};
    // Inserted out of order on purpose. By bytes B is 66, a is 97 and b is 98, and "a" comes
    // before the longer "ab", which gives B, a, ab, b; an order that ignores case would not put B
    // first.
    for (const char* name : {"b", "B", "a", "ab"}) y.relative_sensitivities[name] = {1.0};
    analysis.local_target_results = {y};
    ASSERT_TRUE(sensitivities->store_local_results("w", analysis));
    // Spaces around both arguments and the case of the selection type are ignored, so " TARGET "
    // and " y " find the target y.
    const Json reply = answer("sens_get_local_relative_data", R"({"selectionType":" TARGET ","componentName":" y "})");
    EXPECT_EQ(reply.at("available"), true);
    EXPECT_EQ(curve_names(reply), (std::vector<std::string>{"B", "a", "ab", "b"}));

    // Seen from a source, the curves are the targets it acts on, so the one curve carries the
    // target's name.
    const Json by_source = answer("sens_get_local_relative_data", R"({"selectionType":"  Source ","componentName":"a"})");
    EXPECT_EQ(curve_names(by_source), std::vector<std::string>{"y"});

    // The error repeats the selection type as it was given, with its leading space, and not the
    // trimmed form used for the comparison.
    const CommandResult both = invoke("sens_get_local_relative_data", R"({"selectionType":" both","componentName":"y"})");
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), "Unsupported selection type ' both'; expected 'source' or 'target'");
    // The same "both" is not refused here: a blank component name is answered as unavailable
    // before the selection type is examined.
    const Json blank = answer("sens_get_local_relative_data", R"({"selectionType":"both","componentName":"   "})");
    EXPECT_EQ(blank, json(R"({"available":false,"curves":[]})"));
}

TEST_F(AnalysisCommands, IdentifiabilityOrderAndRule) {
    sensitivity::SensitivityAnalysis analysis;
    analysis.local_source_names = {"x1", "x2", "x3"};
    // The numbers are positions in local_source_names counted from zero, so {2} is x3 and {0, 1}
    // is x1 with x2. The subset {1} is there twice, with different indices, to show that
    // duplicates are kept.
    for (const std::vector<std::uint32_t>& subset :
         std::vector<std::vector<std::uint32_t>>{{2}, {0}, {1}, {0, 1}, {1}})
        analysis.identifiability_subsets.push_back(subset);
    // Runs parallel to the subsets, as does the next list: the first subset, x3, has collinearity
    // 20 and sensitivity 9.
    analysis.collinearity_indices = {20.0, 3.0, 3.0, 1.0, 1.0};
    analysis.subset_sensitivity_indices = {9.0, 1.0, 5.0, 2.0, 2.0};
    ASSERT_TRUE(sensitivities->store_local_results("w", analysis));

    const Json reply = answer("sens_get_local_identifiability_data", "{}");
    EXPECT_EQ(reply.at("available"), true);
    const auto& subsets = reply.at("subsets");
    // Asserted before the loop, which reads five entries by index.
    ASSERT_EQ(subsets.size(), 5u);
    // Equal indices: "x1, x2" before "x2"; then (3, 5), (3, 1), (20, 9).
    const std::vector<std::vector<std::string>> names = {{"x1", "x2"}, {"x2"}, {"x2"}, {"x1"}, {"x3"}};
    // Sorted by rising collinearity, and within equal collinearity by falling sensitivity: of the
    // two subsets at 3.0, the one with 5.0 stands before the one with 1.0. Full ties are settled
    // by the names.
    const Values collinearity = {1.0, 1.0, 3.0, 3.0, 20.0};
    const Values sensitivity = {2.0, 2.0, 5.0, 1.0, 9.0};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(subsets[i].at("subset").get<std::vector<std::string>>(), names[i]) << i;
        EXPECT_EQ(subsets[i].at("collinearityIndex"), collinearity[i]) << i;
        EXPECT_EQ(subsets[i].at("sensitivityIndex"), sensitivity[i]) << i;
        EXPECT_EQ(subsets[i].at("subsetSize"), names[i].size()) << i;
        // The first four, with collinearity up to 3.0, count as identifiable and the last, with
        // 20.0, does not. The test shows that the limit lies between those values, not where.
        EXPECT_EQ(subsets[i].at("identifiable"), i < 4) << i;
    }
}

TEST_F(AnalysisCommands, MorrisStatisticModeAndBlankNames) {
    sensitivity::SensitivityAnalysis analysis;
    // The effects of k hold three series over the two times: the mean, the mean marked with a
    // star, and the standard deviation.
    analysis.morris_results.push_back({.target = "y",
                                       .times = {0.0, 1.0},
                                       .effects = {{"k", {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}}}},
                                       .interactions = {{"k", "m", {7.0, 8.0}}}});
    ASSERT_TRUE(sensitivities->store_morris_results("w", analysis));
    // Spaces around the mode are dropped but its case counts. "  Mean* " picks the second series,
    // whereas "mean*" and an empty mode fall back to the plain mean without an error.
    const std::vector<std::pair<const char*, Values>> modes = {
        {"Mean*", {3.0, 4.0}}, {"  Mean* ", {3.0, 4.0}}, {"mean*", {1.0, 2.0}}, {"Mean", {1.0, 2.0}}, {"", {1.0, 2.0}}};
    for (const auto& [mode, expected] : modes) {
        const Json reply = answer("sens_get_morris_elementary_data",
                                  std::string(R"({"targetName":" y ","statisticMode":")") + mode + "\"}");
        const auto& curve = reply.at("curves").at(0);
        EXPECT_EQ(curve.at("effectValues").get<Values>(), expected) << mode;
        // The standard deviation comes back unchanged whichever mode is chosen.
        EXPECT_EQ(curve.at("stdDevValues").get<Values>(), (Values{5.0, 6.0})) << mode;
    }
    // The interaction is stored as the pair k, m but asked for from m. It is found from that side
    // too, and the curve is named after the partner, k.
    const Json interaction = answer("sens_get_morris_interaction_data", R"({"targetName":"y","sourceName":"m"})");
    EXPECT_EQ(curve_names(interaction), std::vector<std::string>{"k"});
    EXPECT_EQ(interaction.at("curves").at(0).at("interactionValues").get<Values>(), (Values{7.0, 8.0}));
    // A blank source is answered as unavailable even though the target y has interaction results.
    EXPECT_EQ(answer("sens_get_morris_interaction_data", R"({"targetName":"y","sourceName":" "})"),
              json(R"({"available":false,"curves":[]})"));
}

TEST_F(AnalysisCommands, SectionsAndStops) {
    // The JSON is well formed and the interval is a number, so the refusal comes from validation,
    // as the prefix of the error shows.
    const CommandResult refused =
        invoke("sens_load_workspace", R"({"workspace":{"targetComponents":[{"variableName":"y","interval":0}]}})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Sensitivity workspace validation failed: ")) << refused.error();
    // Success without data is the JSON text null. The fields left out of the workspace do not make
    // the load fail.
    EXPECT_EQ(*invoke("sens_load_workspace", R"({"workspace":{"method":"Extended FAST"}})"), "null");
    EXPECT_EQ(answer("sens_get_workspace", "{}").at("method"), "Extended FAST");
    // The load above went to window "w", so another window still has the default method.
    EXPECT_EQ(answer("sens_get_workspace", "{}", "other").at("method"), "Local analysis");
    EXPECT_EQ(*invoke("sens_reset", "{}"), "null");
    EXPECT_EQ(answer("sens_get_workspace", "{}").at("method"), "Local analysis");

    // A stop for a window without a run makes the flag and sets it.
    EXPECT_EQ(*invoke("stop_sensitivity", R"({"windowLabel":"other"})"), "null");
    // The command ran in window "w", yet the flag of "other" is set: the windowLabel argument
    // decides, not the calling window. The next line checks that "w" stays unstopped.
    EXPECT_TRUE(sensitivities->stop_flag("other").value()->load());
    EXPECT_FALSE(sensitivities->stop_flag("w").value()->load());
    EXPECT_EQ(*invoke("stop_uncertainty", R"({"windowLabel":"other"})"), "null");
    EXPECT_TRUE(uncertainties->stop_flag("other").value()->load());

    const CommandResult zero = invoke("unc_load_workspace", R"({"workspace":{"simulationNumber":0}})");
    ASSERT_FALSE(zero);
    EXPECT_TRUE(zero.error().starts_with("Uncertainty workspace validation failed: "));
    // Loaded after the refused zero, so that the reset further down has a value other than the
    // default to undo.
    EXPECT_EQ(*invoke("unc_load_workspace", R"({"workspace":{"simulationNumber":7}})"), "null");
    EXPECT_EQ(answer("unc_get_workspace", "{}").at("simulationNumber"), 7);
    EXPECT_EQ(*invoke("unc_reset", "{}"), "null");
    EXPECT_EQ(answer("unc_get_workspace", "{}").at("simulationNumber"), 1000);
}

TEST_F(AnalysisCommands, UncertaintyResultsAsReceived) {
    using uncertainty::UncertaintyProgress;
    // Stands in for one finished evaluation out of one: source p was drawn as 1.0 and target y had
    // the value 2.0 at time 0.0.
    ASSERT_TRUE(uncertainties->update_results(
        "w", UncertaintyProgress{.source_names = {"p"},
                                 .source_values = {1.0},
                                 .target_updates = {{"y", {0.0}, {2.0}}},
                                 .completed = 1,
                                 .total = 1}));
    const Json distribution = answer("unc_get_target_distribution_data", R"({"targetName":"y"})");
    EXPECT_EQ(distribution.at("available"), true);
    // With a single evaluation the median at each time is that evaluation's own value, here 2.0.
    EXPECT_EQ(distribution.at("percentile50Values").get<Values>(), Values{2.0});
    // Target names are taken literally here, so "y " with a trailing space is not y. The
    // sensitivity commands tested above trim theirs.
    EXPECT_EQ(answer("unc_get_target_distribution_data", R"({"targetName":"y "})").at("available"), false);
    // This command answers as available once the window has results, even for an unknown target,
    // and shows the unknown name by empty lists. The distribution command reports an unknown name
    // as unavailable instead.
    const Json variance = answer("unc_get_target_average_variance_data", R"({"targetName":"nobody"})");
    EXPECT_EQ(variance, json(R"({"available":true,"evaluationNumbers":[],"averageVarianceValues":[]})"));
    EXPECT_EQ(answer("unc_get_source_distribution_data", R"({"sourceName":"p"})").at("available"), true);
}

}  // namespace
}  // namespace arborix::runs
