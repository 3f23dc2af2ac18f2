// A hand-written workspace document: its simulation and data sections read the
// same on the document path (the section taken out of the parsed file) and the
// argument path (the section only looked at), and are written back in declared
// key order as the golden texts beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "service/record/json_parse.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"
#include "tests/service/record/record_test_support.hpp"

namespace arborix::workspace {
namespace simulation_section_document_test {

// Binary mode keeps the bytes as they are, without newline translation, since the texts are
// compared exactly. A file that cannot be opened is reported by name, but the function goes on and
// returns an empty text.
std::string file_text(const std::string& name) {
    std::ifstream in(std::string(ARBORIX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The writer's output is compared without a final newline, so those at the end of the golden file
// are dropped; newlines inside the text stay.
std::string golden(const std::string& name) {
    std::string text = file_text(name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Reads one section twice from a single parsed document and expects both results to write the
// golden text. The order matters: the reading that only looks comes first, then the check that it
// changed nothing, and last the one that moves the section out.
template <class Section>
Section read_section(std::string_view key, const std::string& golden_name) {
    auto document = record::parse_json(file_text("sections.arbx"));
    EXPECT_TRUE(document) << document.error();
    if (!document) return {};
    const record::Json kept = *document;
    // The cast to const selects reading from a document that must stay intact; without it the
    // argument would be a mutable reference.
    auto argument =
        record::read_json<Section>(static_cast<const record::Json&>(document->at(std::string(key))));
    EXPECT_EQ(*document, kept) << "the argument path changed the document";
    // From here on the document no longer holds this section in a usable state, so nothing may
    // compare or read it afterwards.
    auto taken = std::move(document->at(std::string(key)));
    auto from_document = record::read_json<Section>(std::move(taken));
    EXPECT_TRUE(argument) << argument.error();
    EXPECT_TRUE(from_document) << from_document.error();
    if (!argument || !from_document) return {};

    const std::string expected = golden(golden_name);
    EXPECT_EQ(record::write_json(*argument), expected);
    EXPECT_EQ(record::write_json(*from_document), expected);
    return *argument;
}

TEST(WorkspaceDocument, SimulationSectionReadsOnBothPathsAndWritesTheGoldenText) {
    const auto section = read_section<SimulationWorkspace>("simulation", "simulation_section.golden.json");
    EXPECT_EQ(section.user_parameter_values.at("kLight"), 0.7);
    EXPECT_EQ(section.user_parameter_values.at("growthRate"), 0.002);
    // Equality covers the whole assignment, including the column index 3 and the Hold method.
    EXPECT_EQ(section.input_variable_assignments.at("temperature"),
              (InputAssignment{"input-1", 3, "temperature", InterpolationMethod::Hold}));
    EXPECT_EQ(section.time_settings, (SimulationTimeSettings{1714521600, "Europe/Amsterdam"}));
    // The third location value must come out as none, not as zero.
    EXPECT_EQ(section.location_settings, (SimulationLocationSettings{52.0, 5.5, std::nullopt}));
    EXPECT_EQ(section.solver_settings.dae, (DaeParams{1e-5, 1e-9}));
    EXPECT_EQ(section.solver_settings.bdf, BdfParams{});
    // The written text reopens to the same section.
    EXPECT_EQ(record::test::must_read<SimulationWorkspace>(golden("simulation_section.golden.json")),
              section);
}

TEST(WorkspaceDocument, DataSectionReadsOnBothPathsAndWritesTheGoldenText) {
    const auto section = read_section<DataIOWorkspace>("datainouts", "datainouts_section.golden.json");
    ASSERT_EQ(section.inputs.size(), 2u);
    // The escapes are the UTF-8 bytes of "été", so the check does not depend on the encoding of
    // the source. Each escape ends at the first character that is not a hex digit, here the t.
    EXPECT_EQ(section.inputs[0].name, "Weather \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(section.inputs[0].time_settings.time_column_index, 2u);
    ASSERT_TRUE(section.inputs[0].parsed_columns);
    // A null among the column values is read as NaN, which keeps the rows after it in place.
    EXPECT_TRUE(std::isnan(section.inputs[0].parsed_columns->get()[1][0]));
    EXPECT_EQ(section.inputs[1].file_name, "plant.obj");
    EXPECT_EQ(section.inputs[1].object_settings,
              (ObjectInputSettings{ObjectPoint{0.0f, 0.0f, 0.1f}, std::nullopt}));
    ASSERT_EQ(section.outputs.size(), 3u);
    EXPECT_TRUE(section.outputs[0].calibration_config);
    EXPECT_EQ(section.outputs[1].calibration_config->state_model_components.components.at("biomass"), true);
    ASSERT_TRUE(section.outputs[2].simulation_config);
    EXPECT_TRUE(std::isnan(section.outputs[2].simulation_config->output_interval));
    EXPECT_FALSE(section.outputs[2].calibration_config);

    // The written text reopens to the same section, except that an output without
    // calibration keys reads a default calibration part.
    const std::string written = golden("datainouts_section.golden.json");
    auto reopened = record::test::must_read<DataIOWorkspace>(written);
    ASSERT_EQ(reopened.outputs.size(), 3u);
    EXPECT_EQ(reopened.outputs[2].calibration_config, OutputCalibrationConfig{});
    // Removes the part that reopening added, so that the writer leaves out its keys again. The
    // comparison is by text because the section holds NaN values, which would make equal sections
    // compare unequal.
    reopened.outputs[2].calibration_config.reset();
    EXPECT_EQ(record::write_json(reopened), written);
}

}  // namespace
}  // namespace arborix::workspace
