// The output paths a run refuses before its first step: the workspace file,
// an input's data or 3D object file, two outputs on one file, whatever the
// spelling ("..", links, hard links); other paths pass.
#include "service/runs/outputs/output_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace output_paths_test {

namespace fs = std::filesystem;

// The defaults describe an output that takes part in a simulation run. Another type or a disabled
// one takes it out of the check, which the last cases of the first test use.
workspace::OutputConfig output_at(const std::string& path, std::string type = "Simulation", bool enabled = true) {
    workspace::OutputConfig output;
    output.id = path;
    output.name = "Output";
    output.type = std::move(type);
    output.file_path = path;
    output.enabled = enabled;
    return output;
}

// The input type does not change whether a path is refused, just whether the message speaks of a
// data file or a 3D object file.
workspace::InputConfig input_at(const std::string& name, const std::string& path,
                                workspace::InputType type = workspace::InputType::TextFile) {
    workspace::InputConfig input;
    input.id = name;
    input.name = name;
    input.input_type = type;
    input.file_path = path;
    return input;
}

TEST(OutputPaths, RefusesTheWorkspaceAnInputOrOneFileForTwoOutputsHoweverSpelled) {
    TempDir dir;
    const std::string workspace = dir.write("model.arbx", "{}");
    const std::string data = dir.write("data/obs.csv", "t,y\n");
    const std::string mesh = dir.write("leaf.obj", "v 0 0 0\n");
    // The symbolic link has to be followed to reach the data file. The hard link is another name
    // for the same file with nothing to follow, so comparing resolved paths would miss it and the
    // identity of the file must be compared.
    fs::create_symlink(data, dir.path() / "obs-link.csv");
    fs::create_hard_link(workspace, dir.path() / "model-copy.arbx");
    // The folder exists but the outputs in it do not. Two files that are not there yet have no
    // identity to compare, so they can be recognised as one by their resolved paths alone.
    fs::create_directory(dir.path() / "out");
    const std::vector inputs{input_at("Observations", data),
                             input_at("Leaf", mesh, workspace::InputType::Object3d)};

    struct Case {
        std::string name;
        std::vector<workspace::OutputConfig> outputs;
        std::optional<std::string> error;  // none: allowed
    };
    // Messages repeat the path as the output spells it, not the resolved one, so the user finds it
    // in the workspace. In the ".." case the folder "new" is missing and the system could not open
    // the path as it stands, yet it must be resolved to the data file. The last two cases name
    // forbidden files and still pass, because outputs of another type and disabled ones do not
    // belong to this run.
    const std::vector<Case> cases = {
        {"the workspace", {output_at(workspace)}, "Output file '" + workspace + "' is the workspace file"},
        {"the workspace by a hard link",
         {output_at(dir.file("model-copy.arbx"))},
         "Output file '" + dir.file("model-copy.arbx") + "' is the workspace file"},
        {"a data input", {output_at(data)}, "Output file '" + data + "' is the data file of input 'Observations'"},
        {"a data input through '..' of a folder not yet there",
         {output_at(dir.file("new/../data/obs.csv"))},
         "Output file '" + dir.file("new/../data/obs.csv") + "' is the data file of input 'Observations'"},
        {"a data input through a link",
         {output_at(dir.file("obs-link.csv"))},
         "Output file '" + dir.file("obs-link.csv") + "' is the data file of input 'Observations'"},
        {"a 3D object file", {output_at(mesh)}, "Output file '" + mesh + "' is the 3D object file of input 'Leaf'"},
        {"two outputs, one new file",
         {output_at(dir.file("out/a.csv")), output_at(dir.file("out/../out/./a.csv"))},
         "Output files '" + dir.file("out/a.csv") + "' and '" + dir.file("out/../out/./a.csv") +
             "' are the same file"},
        {"two different files", {output_at(dir.file("out/a.csv")), output_at(dir.file("out/b.csv"))}, std::nullopt},
        {"a path outside the workspace's folder", {output_at(dir.file("../elsewhere.csv"))}, std::nullopt},
        {"outputs of another kind", {output_at(data, "Calibration"), output_at(workspace, "Sensitivity")}, std::nullopt},
        {"a disabled output", {output_at(workspace, "Simulation", false)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_run_output_paths("Simulation", c.outputs, inputs, workspace);
        if (c.error) {
            // The result must be known to be a failure before its error is read, hence the
            // assertion that ends the test instead of a mere expectation.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked) << checked.error();
        }
    }
    // A window without a workspace file checks the inputs and outputs alone.
    EXPECT_TRUE(check_run_output_paths("Simulation", std::vector{output_at(workspace)}, inputs, std::nullopt));
}

// The files named from the outputs' paths are checked with them: each against
// the workspace and the inputs, and every file against every other, in list
// order, however many there are and however long their names.
TEST(OutputPaths, EveryFileOfARunIsCheckedAgainstTheOthersAndTheInputs) {
    TempDir dir;
    const std::string workspace = dir.write("model.arbx", "{}");
    const std::string data = dir.write("fit_state.csv", "t,y\n");
    const std::string result = dir.write("out/a.csv", "earlier\n");
    // Both names lead to one existing file, which the list below contains at its two ends.
    fs::create_hard_link(result, dir.path() / "out" / "h.csv");
    const std::vector inputs{input_at("Observations", data)};
    // 50,000 folders deep: 100,000 characters, longer than any path the
    // system opens.
    std::string deep = dir.file("");
    // Each round adds two characters, so 50,000 rounds make 100,000. The system cannot look up
    // such a path, so the check must neither fail on it nor miss a second copy of it.
    for (int i = 0; i < 50'000; ++i) deep += "a/";
    deep += "r.csv";

    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::optional<std::string> error;
    };
    // The pair reported is the one whose first file stands earliest in the list. With b, c, c, b
    // the two c files are neighbours and the second c comes before the second b, but b leads the
    // list and is reported. An empty path is skipped, so two of them are not taken for the same
    // file.
    const std::vector<Case> cases = {
        {"a state file on the data", {dir.file("fit.csv"), dir.file("fit_state.csv")},
         "Output file '" + data + "' is the data file of input 'Observations'"},
        {"a per-target file on the workspace", {dir.file("r.csv"), dir.file("r_a.csv"), dir.file("model.arbx")},
         "Output file '" + workspace + "' is the workspace file"},
        {"the first pair in list order",
         {dir.file("b.csv"), dir.file("c.csv"), dir.file("out/../c.csv"), dir.file("b.csv")},
         "Output files '" + dir.file("b.csv") + "' and '" + dir.file("b.csv") + "' are the same file"},
        {"a hard link far down the list",
         {result, dir.file("r_1.csv"), dir.file("r_2.csv"), dir.file("r_3.csv"), dir.file("out/h.csv")},
         "Output files '" + result + "' and '" + dir.file("out/h.csv") + "' are the same file"},
        {"a path of 100,000 characters", {deep, dir.file("r.csv")}, std::nullopt},
        {"a path of 100,000 characters twice", {deep, dir.file("r.csv"), deep},
         "Output files '" + deep + "' and '" + deep + "' are the same file"},
        {"empty paths are no files", {"", dir.file("r.csv"), ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This function takes plain paths, so unlike the check above it has no output type or
        // enabled flag to filter by; the caller passes just the files the run will write.
        auto checked = check_run_output_files(c.files, inputs, workspace);
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked) << checked.error();
        }
    }
}

}  // namespace
}  // namespace arborix::runs::test
