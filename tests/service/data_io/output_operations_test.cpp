/*
 * Calls the output operations of DataIOManager directly and reads the stored configuration back
 * after them. Most tests start from a single output in window "w", whose type decides which
 * optional parts it has: a simulation part, a calibration part or neither. The settings operations
 * depend on that, so the tests set the type first and the settings afterwards. Refused calls are
 * checked by their error text, and accepted ones by a fresh copy of the output. The loading test
 * at the end starts instead from a hand-built workspace, which can hold a combination that setting
 * the type would not leave.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "service/data_io/data_io_manager.hpp"
#include "service/record/json_parse.hpp"

namespace arborix::data_io {
namespace output_operations_test {

using workspace::OutputCalibrationConfig;
using workspace::OutputConfig;
using workspace::OutputSimulationConfig;

// GoogleTest builds a new fixture for each test, so the manager starts empty and the first output
// is "output-1" again.
class OutputOperations : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on the output
    // being there.
    void SetUp() override { ASSERT_TRUE(manager.add_output("w")); }
    // Returns a copy of the current state. A copy kept from earlier does not follow later changes,
    // so the tests call this again after each change they want to see.
    OutputConfig output() const { return manager.get_output("w", "output-1").value(); }

    DataIOManager manager;
};

TEST_F(OutputOperations, ChangingTheTypeRebuildsTheParts) {
    // A selected column and a nonzero interval both differ from a fresh part, so a rebuild by the
    // next type change would show.
    ASSERT_TRUE(manager.toggle_output_column("w", "output-1", "x", true));
    ASSERT_TRUE(manager.update_output_interval("w", "output-1", 0.5));
    // Setting "Simulation" again keeps the simulation part.
    ASSERT_TRUE(manager.update_output_type("w", "output-1", "Simulation"));
    // at() throws when the column is gone, so a lost entry cannot pass for a false one.
    EXPECT_EQ(output().simulation_config->selected_columns.at("x"), true);
    EXPECT_EQ(output().simulation_config->output_interval, 0.5);

    ASSERT_TRUE(manager.update_output_type("w", "output-1", "Calibration"));
    EXPECT_EQ(output().type, "Calibration");
    EXPECT_EQ(output().simulation_config, std::nullopt);
    // The type change creates the part at once, with its default values, before any calibration
    // setting is made.
    EXPECT_EQ(output().calibration_config, OutputCalibrationConfig{});
    // One change in the component map and one in the static block, so the reset below has to cover
    // both.
    ASSERT_TRUE(manager.update_output_state_model_component("w", "output-1", "k", true));
    ASSERT_TRUE(
        manager.update_output_static_calibration_setting("w", "output-1", "bestFitStateEnabled", true));
    // Setting "Calibration" again clears the calibration selections.
    ASSERT_TRUE(manager.update_output_type("w", "output-1", "Calibration"));
    // Unlike "Simulation", which keeps its part when set again, "Calibration" replaces it.
    EXPECT_EQ(output().calibration_config, OutputCalibrationConfig{});

    // Back to "Simulation": a fresh simulation part, since the old one was dropped.
    ASSERT_TRUE(manager.update_output_type("w", "output-1", "Simulation"));
    // Column "x" and the interval 0.5 from the start of the test must not come back.
    EXPECT_EQ(output().simulation_config, OutputSimulationConfig{});
    EXPECT_EQ(output().calibration_config, std::nullopt);

    // Neither type has an optional part. The first pass drops the simulation part made above; the
    // second changes between two types without parts.
    for (const char* type : {"Sensitivity", "Uncertainty"}) {
        ASSERT_TRUE(manager.update_output_type("w", "output-1", type));
        EXPECT_EQ(output().type, type);
        EXPECT_EQ(output().simulation_config, std::nullopt);
        EXPECT_EQ(output().calibration_config, std::nullopt);
    }
}

TEST_F(OutputOperations, AnUnknownTypeIsRefusedAndChangesNothing) {
    // One snapshot serves all the refused types below, so a change made by any of them would show.
    const OutputConfig before = output();
    // Names must match exactly: the lower-case form of a valid type and the empty string are
    // refused like an unrelated word.
    for (const char* type : {"simulation", "Analysis", ""})
        EXPECT_EQ(manager.update_output_type("w", "output-1", type).error(), "Unknown output type") << type;
    EXPECT_EQ(output(), before);
    // Both the id and the type are wrong here, and the id is reported: the lookup comes before the
    // type check.
    EXPECT_EQ(manager.update_output_type("w", "output-9", "Nonsense").error(), "Output not found: output-9");
}

TEST_F(OutputOperations, EachKindOfSettingRequiresItsPart) {
    // Checks in order: the lookup, the kind of output, the setting name.
    EXPECT_EQ(manager.update_output_local_analysis_setting("w", "output-1", "nonsense", true).error(),
              "Output is not a Sensitivity output");
    EXPECT_EQ(manager.update_output_moving_window_setting("w", "output-1", "nonsense", true).error(),
              "Output is not a Calibration output");
    // This call carries a component name in place of a setting name, so only the lookup and the
    // kind of output can refuse it here.
    EXPECT_EQ(manager.update_output_state_model_component("w", "output-1", "k", true).error(),
              "Output is not a Calibration output");
    // Three things are wrong at once: no output-2, no such setting, and no output of the
    // Sensitivity type. The failed lookup wins.
    EXPECT_EQ(manager.update_output_morris_screening_setting("w", "output-2", "nonsense", true).error(),
              "Output not found: output-2");
    ASSERT_TRUE(manager.update_output_type("w", "output-1", "Sensitivity"));
    EXPECT_EQ(manager.update_output_interval("w", "output-1", 1.0).error(),
              "Output is not a Simulation output");
    EXPECT_EQ(manager.toggle_output_column("w", "output-1", "x", true).error(),
              "Output is not a Simulation output");
    // The setting name is a valid one, so the refusal can come only from the kind of output.
    EXPECT_EQ(manager.update_output_static_calibration_setting("w", "output-1", "bestFitStateEnabled", true)
                  .error(),
              "Output is not a Calibration output");
}

TEST_F(OutputOperations, FlagsAreSetByTheirOwnBlocksNames) {
    ASSERT_TRUE(manager.update_output_type("w", "output-1", "Sensitivity"));
    ASSERT_TRUE(
        manager.update_output_local_analysis_setting("w", "output-1", "identifiabilityEnabled", true));
    // Starts out true, so it is switched off; a flag set to the value it already had would prove
    // nothing.
    ASSERT_TRUE(manager.update_output_local_analysis_setting("w", "output-1", "absoluteEnabled", false));
    ASSERT_TRUE(manager.update_output_morris_screening_setting("w", "output-1", "effectEnabled", false));
    ASSERT_TRUE(manager.update_output_extended_fast_setting("w", "output-1", "samplesEnabled", true));
    // Morris screening has "effectEnabled" and Extended FAST "effectsEnabled". The two names
    // differ by one letter, and each block must refuse the other's.
    EXPECT_EQ(manager.update_output_morris_screening_setting("w", "output-1", "effectsEnabled", true).error(),
              "Unknown Morris screening setting: effectsEnabled");
    EXPECT_EQ(manager.update_output_extended_fast_setting("w", "output-1", "effectEnabled", true).error(),
              "Unknown Extended FAST setting: effectEnabled");
    EXPECT_EQ(manager.update_output_local_analysis_setting("w", "output-1", "RankingEnabled", true).error(),
              "Unknown local analysis setting: RankingEnabled");
    // Copied after the refused calls, so it also shows that they left the flags alone.
    const OutputConfig sensitivity = output();
    EXPECT_TRUE(sensitivity.local_analysis_settings.identifiability_enabled);
    EXPECT_FALSE(sensitivity.local_analysis_settings.absolute_enabled);
    // Not set by this test: it must keep its default of true while its neighbours change.
    EXPECT_TRUE(sensitivity.local_analysis_settings.relative_enabled);
    EXPECT_FALSE(sensitivity.morris_screening_settings.effect_enabled);
    EXPECT_TRUE(sensitivity.morris_screening_settings.ranking_enabled);
    EXPECT_TRUE(sensitivity.extended_fast_settings.samples_enabled);

    ASSERT_TRUE(manager.update_output_type("w", "output-1", "Calibration"));
    ASSERT_TRUE(
        manager.update_output_moving_window_setting("w", "output-1", "confidenceInformationEnabled", true));
    ASSERT_TRUE(manager.update_output_moving_window_setting("w", "output-1", "perWindowStateEnabled", true));
    // A valid name, but of the static block; the next check tries the reverse.
    EXPECT_EQ(
        manager.update_output_moving_window_setting("w", "output-1", "bestFitStateEnabled", true).error(),
        "Unknown moving window setting: bestFitStateEnabled");
    EXPECT_EQ(manager.update_output_static_calibration_setting("w", "output-1", "perWindowStateEnabled", true)
                  .error(),
              "Unknown static calibration setting: perWindowStateEnabled");
    // Copied, because output() returns a temporary and a reference into it would dangle after this
    // line.
    const OutputCalibrationConfig calibration = *output().calibration_config;
    // The key exists in both calibration blocks; each operation sets its own.
    EXPECT_TRUE(calibration.moving_window_calibration_settings.confidence_information_enabled);
    EXPECT_FALSE(calibration.static_calibration_settings.confidence_information_enabled);
    EXPECT_TRUE(calibration.moving_window_calibration_settings.per_window_state_enabled);
}

TEST_F(OutputOperations, NameMapsKeepFalseEntries) {
    // Deselecting a column that was never selected still adds an entry for it.
    ASSERT_TRUE(manager.toggle_output_column("w", "output-1", "never selected", false));
    ASSERT_TRUE(manager.toggle_output_column("w", "output-1", "y", true));
    // Switching a column off stores false and does not erase the entry.
    ASSERT_TRUE(manager.toggle_output_column("w", "output-1", "y", false));
    // The extra parentheses keep the macro from splitting the map's braces at their commas.
    EXPECT_EQ(output().simulation_config->selected_columns,
              (std::map<std::string, bool>{{"never selected", false}, {"y", false}}));
}

TEST_F(OutputOperations, TheDelimiterMustBeAJsonString) {
    EXPECT_EQ(manager.update_output_format_setting("w", "output-1", "delimiter", record::Json(44)).error(),
              "Delimiter must be a string");
    // The value is a proper string, so only the setting name can be at fault.
    EXPECT_EQ(manager.update_output_format_setting("w", "output-1", "separator", record::Json("x")).error(),
              "Unknown output format setting: separator");
    // An empty string is still a string: it is accepted and stored, and no default takes its
    // place.
    ASSERT_TRUE(manager.update_output_format_setting("w", "output-1", "delimiter", record::Json("")));
    EXPECT_EQ(output().format_settings.delimiter, "");
}

TEST_F(OutputOperations, NamePathEnabledAndIntervalAreStoredAsGiven) {
    // The surrounding spaces must survive, as must the backslashes of the path below.
    ASSERT_TRUE(manager.update_output_name("w", "output-1", " Ergebnisse "));
    ASSERT_TRUE(manager.update_output_file_path("w", "output-1", R"(C:\out\run.csv)"));
    ASSERT_TRUE(manager.set_output_enabled("w", "output-1", false));
    // Negative intervals are accepted. The value -2.0 has an exact binary form, so plain equality
    // is enough when it is read back.
    ASSERT_TRUE(manager.update_output_interval("w", "output-1", -2.0));
    const OutputConfig stored = output();
    EXPECT_EQ(stored.name, " Ergebnisse ");
    EXPECT_EQ(stored.file_path, R"(C:\out\run.csv)");
    EXPECT_FALSE(stored.enabled);
    EXPECT_EQ(stored.simulation_config->output_interval, -2.0);
}

// Loading leaves the parts of an "Uncertainty" output as read; setting the
// type drops them.
TEST(OutputLoading, AnUncertaintyOutputKeepsALoadedSimulationPartUntilItsTypeIsSet) {
    DataIOManager manager;
    OutputConfig loaded;
    // The only output in the workspace, yet not numbered 1, so it has to be found by its id and
    // not by its position.
    loaded.id = "output-4";
    loaded.type = "Uncertainty";
    loaded.simulation_config = OutputSimulationConfig{};
    ASSERT_TRUE(manager.load_workspace("w", workspace::DataIOWorkspace{{}, {loaded}}));
    // Succeeds although the type is "Uncertainty": what counts is that a simulation part is
    // present, not the type's name.
    EXPECT_TRUE(manager.update_output_interval("w", "output-4", 3.0));
    // Setting the type the output already has is not a no-op here; it removes the loaded part.
    ASSERT_TRUE(manager.update_output_type("w", "output-4", "Uncertainty"));
    EXPECT_EQ(manager.update_output_interval("w", "output-4", 3.0).error(),
              "Output is not a Simulation output");
}

}  // namespace
}  // namespace arborix::data_io
