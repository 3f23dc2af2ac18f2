/*
 * Checks the window manager one call at a time: how ids are numbered, what loading a workspace
 * changes, how lookups and deletions treat ids, and what is left after a change fails or throws.
 * State enters a window through the add calls, load_workspace or set_window_state, and is read
 * back through getters whose result holds either a value or an error text. The manager tests each
 * build their own manager, so numbering starts at 1 in them. Two tests need no manager: they call
 * id_number and the JSON writer directly.
 */
#include "service/data_io/data_io_manager.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "service/record/record.hpp"

namespace arborix::data_io {
namespace data_io_manager_test {

using workspace::DataIOWorkspace;
using workspace::InputConfig;
using workspace::InputType;
using workspace::OutputConfig;

// The name is fixed, so two inputs built from the same id compare equal; the deletion test relies
// on this to check what remains.
InputConfig input_with_id(std::string id) {
    InputConfig input;
    input.id = std::move(id);
    input.name = "n";
    return input;
}

// Sets only the id and type; the other fields keep the defaults of OutputConfig, which lets the
// loading test see which parts are filled in by type.
OutputConfig output_with(std::string id, std::string type) {
    OutputConfig output;
    output.id = std::move(id);
    output.type = std::move(type);
    return output;
}

// The suffix may carry one plus sign and leading zeros, but spaces, a minus sign, trailing letters
// or a missing digit give no number. The prefix is matched with its case, so "Input-9" has none
// either.
TEST(IdNumber, TakesAnUnsignedDecimalSuffixAfterTheExactPrefix) {
    struct Case {
        const char* id;
        std::optional<std::uint64_t> number;
    };
    // The two long values around 18446744073709551615 mark the limit of 64 bits: the largest value
    // is read, and one more gives no number instead of wrapping round to 0. "input-0" yields the
    // number 0, which is distinct from having no number.
    const Case cases[] = {
        {"input-7", 7},
        {"input-007", 7},
        {"input-+7", 7},
        {"input-0", 0},
        {"input-18446744073709551615", 18446744073709551615ull},
        {"input-18446744073709551616", std::nullopt},
        {"input-99999999999999999999", std::nullopt},
        {"input--4", std::nullopt},
        {"input-", std::nullopt},
        {"input-+", std::nullopt},
        {"input-4a", std::nullopt},
        {"input- 4", std::nullopt},
        {"input-4 ", std::nullopt},
        {"Input-9", std::nullopt},
        {"my-data", std::nullopt},
        {"output-3", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(id_number(c.id, "input-"), c.number) << c.id;
}

// Reading an unknown window succeeds with empty contents instead of reporting an error.
TEST(DataIOManager, AWindowNeverUsedReadsEmptyAndTheFirstAddStartsAtOne) {
    DataIOManager manager;
    EXPECT_EQ(manager.get_inputs("w").value(), std::vector<InputConfig>{});
    EXPECT_EQ(manager.get_outputs("w").value(), std::vector<OutputConfig>{});
    EXPECT_EQ(manager.get_workspace("w").value(), DataIOWorkspace{});
    EXPECT_EQ(manager.get_window_state("w").value(), DataIOWindowState{});

    const InputConfig text = manager.add_input("w", InputType::TextFile).value();
    EXPECT_EQ(text.id, "input-1");
    EXPECT_EQ(text.name, "Input 1");
    EXPECT_EQ(text.object_settings, std::nullopt);
    EXPECT_EQ(text.file_path, std::nullopt);
    // Text files and 3D objects draw from one counter, so the object gets number 2 although it is
    // the first of its type. It also starts with default object settings, where the text input has
    // none.
    const InputConfig object = manager.add_input("w", InputType::Object3d).value();
    EXPECT_EQ(object.id, "input-2");
    EXPECT_EQ(object.name, "3D Object 2");
    EXPECT_EQ(object.object_settings, workspace::ObjectInputSettings{});
    EXPECT_EQ(manager.get_inputs("w").value(), (std::vector<InputConfig>{text, object}));
    // Windows are apart.
    EXPECT_EQ(manager.add_input("v", InputType::TextFile).value().id, "input-1");
}

TEST(DataIOManager, ANewOutputIsAnEnabledSimulationOutputWithTheDefaultParts) {
    DataIOManager manager;
    const OutputConfig output = manager.add_output("w").value();
    EXPECT_EQ(output.id, "output-1");
    EXPECT_EQ(output.name, "Output 1");
    EXPECT_EQ(output.type, "Simulation");
    EXPECT_EQ(output.file_path, "");
    EXPECT_TRUE(output.enabled);
    // Comparing an optional with a plain value also requires it to be present, so this fails for a
    // missing part as well as for a changed one.
    EXPECT_EQ(output.simulation_config, workspace::OutputSimulationConfig{});
    EXPECT_EQ(output.calibration_config, std::nullopt);
    EXPECT_EQ(output.format_settings.delimiter, "Comma (,)");
    EXPECT_EQ(manager.add_output("w").value().id, "output-2");
}

// The next number comes from a stored counter and not from the list, so that the id of a deleted
// input is not handed out again to a different one.
TEST(DataIOManager, NumbersNeverGoBackExceptThroughResetAndLoading) {
    DataIOManager manager;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(manager.add_input("w", InputType::TextFile));
    // Leaves input-1 and input-2 in the list, yet the next id is input-4, since the counter still
    // stands at 3.
    ASSERT_TRUE(manager.delete_input("w", "input-3"));
    EXPECT_EQ(manager.add_input("w", InputType::TextFile).value().id, "input-4");
    ASSERT_TRUE(manager.delete_output("w", manager.add_output("w").value().id));
    EXPECT_EQ(manager.add_output("w").value().id, "output-2");

    // Reset clears the counters together with the lists, so numbering starts over.
    ASSERT_TRUE(manager.reset("w"));
    EXPECT_EQ(manager.get_window_state("w").value(), DataIOWindowState{});
    EXPECT_EQ(manager.add_input("w", InputType::TextFile).value().id, "input-1");

    // Loading sets each counter to the largest number found in the ids. Here 2 and 7 give 7, so
    // the next input is input-8; "output-010" reads as 10, so the next output is output-11. Ids
    // without a number, such as "my-data", count for nothing.
    DataIOWorkspace loaded;
    loaded.inputs = {input_with_id("input-2"), input_with_id("input-7"), input_with_id("my-data")};
    loaded.outputs = {output_with("output-010", "Simulation"), output_with("result", "Simulation")};
    ASSERT_TRUE(manager.load_workspace("w", loaded));
    EXPECT_EQ(manager.add_input("w", InputType::TextFile).value().id, "input-8");
    EXPECT_EQ(manager.add_output("w").value().id, "output-11");

    // Neither id yields a number, the second because it exceeds 64 bits. The counter falls back to
    // 0 even though the window had already reached input-8: loading replaces the old count and
    // does not continue it.
    loaded.inputs = {input_with_id("my-data"), input_with_id("input-99999999999999999999")};
    ASSERT_TRUE(manager.load_workspace("w", loaded));
    EXPECT_EQ(manager.add_input("w", InputType::TextFile).value().id, "input-1");
}

// The type decides which parts an output keeps: "Simulation" and "Calibration" keep their own part
// and drop the other, "Sensitivity" drops both, and "Uncertainty" keeps both. A type that is not
// recognised is left as it was.
TEST(DataIOManager, LoadingNormalisesTheOutputPartsByType) {
    // Both parts are given values that differ from the defaults, so a part that was kept can be
    // told from one that was dropped and created again.
    workspace::OutputSimulationConfig selected;
    selected.selected_columns = {{"x", true}};
    selected.output_interval = 2.5;
    workspace::OutputCalibrationConfig calibrated;
    calibrated.state_model_components.components = {{"k", true}};
    calibrated.static_calibration_settings.best_fit_state_enabled = true;

    const auto with_parts = [&](std::string type) {
        OutputConfig output = output_with("o", std::move(type));
        output.simulation_config = selected;
        output.calibration_config = calibrated;
        return output;
    };
    DataIOWorkspace loaded;
    // The checks below go by position in this list. All entries share the id "o", which also shows
    // that loading does not merge outputs with equal ids.
    loaded.outputs = {with_parts("Sensitivity"), with_parts("Uncertainty"), output_with("o", "Calibration"),
                      with_parts("Calibration"), with_parts("Simulation"),  output_with("o", "Simulation"),
                      with_parts("simulation")};
    const DataIOWindowState state = DataIOWindowState::from_workspace(loaded);
    ASSERT_EQ(state.outputs.size(), 7u);
    const std::vector<OutputConfig>& o = state.outputs;
    EXPECT_FALSE(o[0].simulation_config);
    EXPECT_FALSE(o[0].calibration_config);
    EXPECT_EQ(o[1].simulation_config, selected);
    EXPECT_EQ(o[1].calibration_config, calibrated);
    EXPECT_FALSE(o[2].simulation_config);
    // This output came without a calibration part, so a default one is supplied; the next one
    // brought its own, and that must not be overwritten.
    EXPECT_EQ(o[2].calibration_config, workspace::OutputCalibrationConfig{});
    EXPECT_FALSE(o[3].simulation_config);
    EXPECT_EQ(o[3].calibration_config, calibrated);
    EXPECT_EQ(o[4].simulation_config, selected);
    EXPECT_FALSE(o[4].calibration_config);
    EXPECT_EQ(o[5].simulation_config, workspace::OutputSimulationConfig{});
    EXPECT_FALSE(o[5].calibration_config);
    // Types are compared exactly: a type in lower case is not "Simulation".
    EXPECT_EQ(o[6].simulation_config, selected);
    EXPECT_EQ(o[6].calibration_config, calibrated);
    // Loading a workspace brings in settings only; it leaves no geometry and no load errors
    // behind.
    EXPECT_TRUE(state.loaded_objects.empty());
    EXPECT_TRUE(state.object_errors.empty());
}

// Duplicate ids can be stored through set_window_state, so lookups need a fixed rule: the first
// match in list order is used, and a deletion removes that one alone.
TEST(DataIOManager, LookupsActOnTheFirstOfEqualIdsAndNameTheIdAskedFor) {
    DataIOManager manager;
    InputConfig first = input_with_id("dup");
    first.name = "first";
    InputConfig second = input_with_id("dup");
    second.name = "second";
    DataIOWindowState state;
    state.inputs = {first, second};
    state.outputs = {output_with("o", "Simulation")};
    ASSERT_TRUE(manager.set_window_state("w", state));

    EXPECT_EQ(manager.get_input("w", "dup").value().name, "first");
    ASSERT_TRUE(manager.delete_input("w", "dup"));
    EXPECT_EQ(manager.get_inputs("w").value(), std::vector<InputConfig>{second});

    // Ids are compared exactly, with case and spaces, and the error repeats the id unchanged. The
    // id " dup" therefore leaves two spaces after the colon in the next message.
    EXPECT_EQ(manager.get_input("w", "Dup").error(), "Input not found: Dup");
    EXPECT_EQ(manager.delete_input("w", " dup").error(), "Input not found:  dup");
    EXPECT_EQ(manager.get_output("w", "x").error(), "Output not found: x");
    EXPECT_EQ(manager.delete_output("w", "x").error(), "Output not found: x");
    EXPECT_EQ(manager.get_outputs("w").value().size(), 1u);
}

// Geometry and errors are held in maps keyed by input id, apart from the input list. Entries left
// behind would belong to an input that no longer exists.
TEST(DataIOManager, DeletingAnInputDropsItsLoadedGeometryAndLoadError) {
    DataIOManager manager;
    DataIOWindowState state;
    // "a" has geometry, "b" has an error, and "c" has geometry but is not deleted, so the test
    // also catches a deletion that clears too much.
    state.inputs = {input_with_id("a"), input_with_id("b"), input_with_id("c")};
    state.loaded_objects["a"] = LoadedObjectGeometry{};
    state.object_errors["b"] = "broken";
    state.loaded_objects["c"] = LoadedObjectGeometry{};
    ASSERT_TRUE(manager.set_window_state("w", state));
    ASSERT_TRUE(manager.delete_input("w", "a"));
    ASSERT_TRUE(manager.delete_input("w", "b"));
    const DataIOWindowState after = manager.get_window_state("w").value();
    EXPECT_EQ(after.inputs, std::vector<InputConfig>{input_with_id("c")});
    EXPECT_EQ(after.loaded_objects.size(), 1u);
    EXPECT_TRUE(after.loaded_objects.contains("c"));
    EXPECT_TRUE(after.object_errors.empty());
}

TEST(DataIOManager, TheWorkspaceHoldsInputsAndOutputsOnlyAndRemovingAWindowForgetsIt) {
    DataIOManager manager;
    ASSERT_TRUE(manager.add_input("w", InputType::TextFile));
    ASSERT_TRUE(manager.add_output("w"));
    const DataIOWorkspace workspace = manager.get_workspace("w").value();
    EXPECT_EQ(workspace.inputs, manager.get_inputs("w").value());
    EXPECT_EQ(workspace.outputs, manager.get_outputs("w").value());

    // Copying the manager does not copy the windows, so a removal through one copy is seen through
    // the other.
    DataIOManager same = manager;  // a handle to the same windows
    ASSERT_TRUE(same.remove_window("w"));
    EXPECT_EQ(manager.get_window_state("w").value(), DataIOWindowState{});
    // Removing a window that does not exist counts as success, so callers need not check for it
    // first.
    EXPECT_TRUE(manager.remove_window("never"));
}

// A change is stored only when the callback succeeds. The callback here alters both the list and
// the counter before it returns its error, and neither alteration may be visible afterwards.
TEST(DataIOManager, AFailedChangeStoresNothing) {
    DataIOManager manager;
    ASSERT_TRUE(manager.add_input("w", InputType::TextFile));
    const DataIOWindowState before = manager.get_window_state("w").value();
    auto failed =
        manager.update_window("w", [](DataIOWindowState& state) -> std::expected<void, std::string> {
            state.inputs.clear();
            state.last_input_number = 99;
            return std::unexpected("refused");
        });
    EXPECT_EQ(failed.error(), "refused");
    EXPECT_EQ(manager.get_window_state("w").value(), before);
}

// An exception passes through to the caller of update_window, and the window is then marked as
// unusable, unlike a returned error, which leaves it working. Later reads and edits report the
// same error text and do not throw.
TEST(DataIOManager, ATaskThatThrowsPoisonsItsWindowOnly) {
    DataIOManager manager;
    ASSERT_TRUE(manager.add_input("w", InputType::TextFile));
    EXPECT_THROW(manager.update_window("w",
                                       [](DataIOWindowState&) -> std::expected<void, std::string> {
                                           throw std::runtime_error("failure inside");
                                       }),
                 std::runtime_error);
    const std::string poisoned = "poisoned lock: another task failed inside";
    EXPECT_EQ(manager.get_inputs("w").error(), poisoned);
    EXPECT_EQ(manager.add_input("w", InputType::TextFile).error(), poisoned);
    EXPECT_EQ(manager.update_input_name("w", "input-1", "x").error(), poisoned);
    EXPECT_EQ(manager.get_window_state("w").error(), poisoned);
    // The first input elsewhere still gets number 1, so other windows are neither blocked nor
    // affected.
    EXPECT_EQ(manager.add_input("other", InputType::TextFile).value().id, "input-1");
    // Closing the window drops the poisoned entry with it.
    ASSERT_TRUE(manager.remove_window("w"));
    // The counter went with the window, so numbering begins again at input-1.
    EXPECT_EQ(manager.add_input("w", InputType::TextFile).value().id, "input-1");
}

TEST(SelectedInputFile, IsWrittenWithItsThreeSnakeCaseKeysInOrder) {
    // The text is compared as a whole, so key order and the absence of spaces matter. The line
    // break in the content must appear as a backslash and an n, which the raw string spells out as
    // two characters.
    EXPECT_EQ(record::write_json(SelectedInputFile{"a.csv", "/d/a.csv", "t,1\n"}),
              R"({"file_name":"a.csv","file_path":"/d/a.csv","content":"t,1\n"})");
}

}  // namespace
}  // namespace arborix::data_io
