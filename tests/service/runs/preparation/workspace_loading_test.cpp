// A workspace file brought into a window's state for headless runs and model
// validation: data files read and parsed, 3D object meshes put into the scene
// with the light options, the validation's model text and checked scene, and
// the names of compiled models.
#include "service/runs/preparation/workspace_loading.hpp"

#include "service/runs/preparation/headless_frame.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/service/runs/runs_test_support.hpp"
#include "service/record/record.hpp"
#include "service/workspace/scene_document.hpp"
#include "service/workspace/workspace_paths.hpp"

namespace arborix::runs::test {
namespace workspace_loading_test {

using workspace::InputConfig;
using Json = record::Json;

TEST(Identifiers, EveryCharacterButAsciiLettersAndDigitsBecomesOneUnderscore) {
    // Replacement goes by character, not by byte: "日本" takes six bytes in UTF-8 but gives two
    // underscores. A stray byte such as 0xff counts as one character. A leading digit is kept
    // behind an added underscore, and empty text gives "_", so the result is never empty and never
    // starts with a digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a-b.c", "a_b_c"}, {"9lives", "_9lives"}, {"", "_"},      {"_x", "_x"},
        {"äb", "_b"},       {"日本", "__"},        {"A1z", "A1z"}, {"\xff", "_"},
    };
    for (const auto& [text, identifier] : cases) EXPECT_EQ(sanitize_identifier(text), identifier) << text;
    // The prefix and the cleaned document name are joined by one more underscore. The digit in
    // "1st" is not at the start and gets no underscore of its own.
    EXPECT_EQ(compiled_model_cache_name("runtime_model", "document-3f2a"), "runtime_model_document_3f2a");
    EXPECT_EQ(compiled_model_cache_name("cli_cal", "cli-1st trial"), "cli_cal_cli_1st_trial");
}

TEST(ModelCalculated, OnlyInitialOrComputeEquationsOfParametersDerivedAndGeometry) {
    // Here b and y have an initial equation, w has only a rate of change, and x has an equation
    // but is an algebraic variable.
    const model::Model model = model_from(
        "indepvar(t)\n"
        "param(a, 1)\n"
        "param(b, 1)\n"
        "dervar(y, 0)\n"
        "dervar(w, 0)\n"
        "algvar(x)\n"
        "initial(b) = a * 2\n"
        "initial(y) = a\n"
        "x = a\n"
        "deriv(y) = x\n"
        "deriv(w) = x\n");
    for (const std::string name : {"b", "y"}) EXPECT_TRUE(is_model_calculated_component(model, name)) << name;
    // Having an equation is not enough: x is computed and still answers false because of its kind,
    // and w because deriv(w) sets its rate and not its start value. An unknown name is simply
    // false, not an error.
    for (const std::string name : {"a", "w", "x", "t", "nope"})
        EXPECT_FALSE(is_model_calculated_component(model, name)) << name;
}

// A closed unit box as OBJ text.
constexpr std::string_view kBoxObj =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\n"
    "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";

InputConfig weather_input(std::optional<std::string> path) {
    InputConfig input;
    input.id = "input-1";
    input.name = "Weather";
    input.file_path = std::move(path);
    input.format_settings.extract_units = true;
    input.format_settings.extract_units_row = 2;
    input.format_settings.header_rows = 2;
    return input;
}

// The id "input-2" is what the scene nodes below refer to; changing it in one place alone would
// leave the node without its mesh.
InputConfig mesh_input(std::optional<std::string> path) {
    InputConfig input;
    input.id = "input-2";
    input.name = "Stone";
    input.input_type = workspace::InputType::Object3d;
    input.file_path = std::move(path);
    input.object_settings = workspace::ObjectInputSettings{};
    return input;
}

// A scene document with the given nodes, otherwise as a new scene is written.
Json scene_json(std::string_view nodes) {
    // Starting from a default scene keeps the other keys present, so a case fails only for the
    // nodes or settings it changes itself.
    Json scene = record::to_json_value(model_scene::ModelScene{});
    scene["nodes"] = Json::parse(nodes);
    return scene;
}
// The node names its mesh by the input's id, not by a file path; the path is known only to the
// Data I/O part of the workspace.
constexpr std::string_view kStoneNodes =
    R"({"stone": {"shape": {"custom": {"inputId": "input-2"}}, "dimensions": {"custom": [1, 1, 1]}}})";

// A workspace in a temporary folder with a CSV and an OBJ next to it, named
// by relative paths.
struct WorkspaceFolder {
    // The folder has to be declared before the path: members are initialised in this order, and
    // the path is built from the folder.
    TempDir dir;
    std::string workspace_path = dir.file("trial.arbx");
    WorkspaceFolder() {
        // The row "1," has an empty temperature cell, which has to come out of the parser as a
        // missing value while its time is kept.
        dir.write("data/weather.csv", "t,T\nd,°C\n0,10\n1,\n2,14\n");
        dir.write("meshes/stone.obj", kBoxObj);
    }
    // The paths stay relative in the text, so whoever reads it has to resolve them against the
    // folder of the workspace file.
    std::string json() const {
        workspace::DataIOWorkspace data;
        data.inputs = {weather_input("data/weather.csv"), mesh_input("meshes/stone.obj")};
        Json document = {
            {"datainouts", record::to_json_value(data)},
            {"modelling",
             {{"modelCode", "indepvar(t, d)\ninputvar(T, °C)\n"}, {"modelScene", scene_json(kStoneNodes)}}}};
        return document.dump();
    }
};

TEST(WorkspaceValidation, ModelTextAndTheSceneWithItsMeshesFromRelativePaths) {
    WorkspaceFolder folder;
    // The workspace path is passed along with the text because "meshes/stone.obj" can be found
    // only relative to it. The file trial.arbx itself is not written here; its content comes in as
    // a string.
    auto prepared = prepare_workspace_for_validation(folder.json(), folder.workspace_path);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->model_code, "indepvar(t, d)\ninputvar(T, °C)\n");
    ASSERT_TRUE(prepared->scene);
    // Loaded meshes are stored under the input's id, the same key the node uses.
    EXPECT_TRUE(prepared->scene->object_input_geometries.contains("input-2"));
}

TEST(WorkspaceValidation, ErrorTexts) {
    WorkspaceFolder folder;
    // The error is a prefix, since the detail that follows it comes from the JSON or record
    // reader.
    struct Case {
        std::string json;
        std::string error;
    };
    // A model code that is a number is reported like a missing one. A scene that is present but
    // null is an error, whereas a scene that is left out is accepted further down.
    const std::vector<Case> cases = {
        {"{", "Invalid workspace JSON: "},
        {"[]", "Workspace file does not contain modelling.modelCode"},
        {R"({"modelling": {"modelCode": 1}})", "Workspace file does not contain modelling.modelCode"},
        {R"({"modelling": {"modelCode": "x", "modelScene": null}})", "Invalid model scene: "},
        {Json{{"modelling", {{"modelCode", "x"}, {"modelScene", scene_json("{}")}}}, {"datainouts", 5}}
             .dump(),
         "Invalid Data I/O workspace: "},
    };
    for (const Case& c : cases) {
        auto prepared = prepare_workspace_for_validation(c.json, folder.workspace_path);
        ASSERT_FALSE(prepared) << c.json;
        EXPECT_TRUE(prepared.error().starts_with(c.error)) << prepared.error();
    }
    // Without a scene, "datainouts" is not read at all.
    auto no_scene = prepare_workspace_for_validation(R"({"modelling": {"modelCode": "x"}, "datainouts": 5})",
                                                     folder.workspace_path);
    ASSERT_TRUE(no_scene);
    EXPECT_FALSE(no_scene->scene);
    // With "datainouts" the scene is checked for a run; its text comes unprefixed.
    Json zero_rays = scene_json("{}");
    zero_rays["lightSettings"]["globalRayCount"] = 0;
    // The same scene passes when "datainouts" is left out, so zero rays can be read without
    // complaint and the refusal below comes from the check for a run.
    auto unchecked = prepare_workspace_for_validation(
        Json{{"modelling", {{"modelCode", "x"}, {"modelScene", zero_rays}}}}.dump(), folder.workspace_path);
    EXPECT_TRUE(unchecked);
    auto checked = prepare_workspace_for_validation(
        Json{{"modelling", {{"modelCode", "x"}, {"modelScene", zero_rays}}},
             {"datainouts", record::to_json_value(workspace::DataIOWorkspace{})}}
            .dump(),
        folder.workspace_path);
    ASSERT_FALSE(checked);
    EXPECT_FALSE(checked.error().starts_with("Invalid")) << checked.error();
}

// Puts the inputs into a window's state by way of JSON, because that is the form in which relative
// paths are made absolute against the workspace file. Absolute paths come through unchanged, which
// later cases rely on for "/dev/zero". The state is filed under "cli-trial", the name that loading
// and the scene functions have to be given as well.
data_io::DataIOManager manager_for(const WorkspaceFolder& folder, std::vector<InputConfig> inputs) {
    data_io::DataIOManager manager;
    workspace::DataIOWorkspace data;
    data.inputs = std::move(inputs);
    Json document = {{"datainouts", record::to_json_value(data)}};
    document = workspace::make_workspace_paths_absolute(std::move(document), folder.workspace_path);
    auto read = record::read_json<workspace::DataIOWorkspace>(document["datainouts"]);
    EXPECT_TRUE(read);
    EXPECT_TRUE(
        manager.set_window_state("cli-trial", data_io::DataIOWindowState::from_workspace(std::move(*read))));
    return manager;
}

TEST(WorkspaceInputs, DataFilesAreParsedAndMeshesReachTheScene) {
    WorkspaceFolder folder;
    data_io::DataIOManager manager =
        manager_for(folder, {weather_input("data/weather.csv"), mesh_input("meshes/stone.obj")});
    ConsoleLines console;
    // With the flag set, notes about inputs go to the console; a load where each file is found and
    // parsed prints none.
    ASSERT_TRUE(load_workspace_inputs("cli-trial", manager, true, console.sink()));
    EXPECT_TRUE(console.lines.empty());
    auto inputs = manager.get_inputs("cli-trial");
    ASSERT_TRUE(inputs);
    const InputConfig& weather = (*inputs)[0];
    ASSERT_TRUE(weather.parsed_columns);
    // Data is kept by column and then by row: [1][1] is the temperature of the second data row,
    // the empty cell in the file. It needs isnan, because NaN does not compare equal to itself.
    ASSERT_EQ(weather.parsed_columns->get().size(), 2u);
    EXPECT_EQ(weather.parsed_columns->get()[0], (std::vector<double>{0, 1, 2}));
    EXPECT_TRUE(std::isnan(weather.parsed_columns->get()[1][1]));
    EXPECT_EQ(weather.column_units, (std::vector<std::string>{"d", "°C"}));

    auto scene = workspace::model_scene_from_json(scene_json(kStoneNodes));
    ASSERT_TRUE(scene) << scene.error();
    LightOverrides overrides;
    // A ray count of 0 given as an option is raised to 1, as checked below, so it does not make
    // the scene invalid. A 0 stored in the scene itself is refused.
    overrides.global_ray_count = 0;
    overrides.random_seed = 7;
    // Loading has to come first: this step takes the parsed mesh out of the manager's window state
    // and puts it into the scene under the input's id.
    ASSERT_TRUE(apply_object_geometries_to_scene(*scene, manager, "cli-trial", overrides));
    EXPECT_TRUE(scene->object_input_geometries.contains("input-2"));
    EXPECT_EQ(scene->light_settings.global_ray_count, 1u);
    EXPECT_EQ(scene->light_settings.random_seed, 7u);
}

TEST(WorkspaceInputs, MissingAndUnparsableFilesAreNotesButUnreadableFilesFail) {
    WorkspaceFolder folder;
    folder.dir.write("data/bad.csv", "t,T\nd,°C\n");
    // Opening a FIFO for reading blocks until somebody writes to it, so the file type has to be
    // checked before the file is opened for a plain read.
    ASSERT_EQ(::mkfifo(folder.dir.file("data/pipe.csv").c_str(), 0600), 0);
    // The byte 0xe9 starts a three-byte sequence in UTF-8, and the line break after it cannot
    // continue one. It stands on the third line, which is the line the error has to name.
    folder.dir.write("data/latin1.csv", "t,T\nd,C\n0,1\xe9\n");
    InputConfig none = weather_input(std::nullopt);
    none.name = "No file";
    InputConfig missing = weather_input("data/missing.csv");
    missing.name = "Missing";
    missing.id = "input-3";
    InputConfig bad = weather_input("data/bad.csv");
    bad.name = "Bad";
    bad.id = "input-4";
    bad.format_settings.header_rows = 5;
    data_io::DataIOManager manager = manager_for(folder, {none, missing, mesh_input("meshes/stone.obj")});
    ConsoleLines console;
    // An input without a path and one whose file is absent leave the load successful; the mesh
    // after them is read without a note. A problem with one input therefore does not stop the
    // others.
    ASSERT_TRUE(load_workspace_inputs("cli-trial", manager, true, console.sink()));
    ASSERT_EQ(console.lines.size(), 2u);
    EXPECT_EQ(console.lines[0], "Input 'No file' has no file_path configured; skipping");
    // The note shows the absolute path, so the user sees where the file was looked for.
    EXPECT_EQ(console.lines[1],
              "Input 'Missing' file not found at '" + folder.dir.file("data/missing.csv") + "'");
    ConsoleLines quiet;
    // Without the flag the outcome is the same and just the notes are dropped.
    ASSERT_TRUE(load_workspace_inputs("cli-trial", manager, false, quiet.sink()));
    EXPECT_TRUE(quiet.lines.empty());

    // A FIFO or a device fails at once instead of hanging or filling the
    // memory, and so does a file over the size limit (sparse here); a file
    // that is not UTF-8 names the line of its first bad byte.
    std::filesystem::resize_file(folder.dir.write("data/huge.csv", "t,T\n"), (std::uintmax_t{512} << 20) + 1);
    for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
             {folder.dir.file("data/pipe.csv"), "not a regular file"},
             {"/dev/zero", "not a regular file"},
             {folder.dir.file("data/huge.csv"), "file larger than 512 MiB (the limit for files read)"},
             {folder.dir.file("data/latin1.csv"),
              "stream did not contain valid UTF-8 (first invalid byte on line 3)"}}) {
        // Each path gets a manager of its own, because a failing input ends the load and would
        // hide the cases after it.
        data_io::DataIOManager reader = manager_for(folder, {weather_input(path)});
        auto loaded = load_workspace_inputs("cli-trial", reader, true, ConsoleLines{}.sink());
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.error(), "Failed to read input file '" + path + "': " + reason);
    }
    data_io::DataIOManager empty = manager_for(folder, {});
    ConsoleLines nothing;
    // A workspace without inputs is no failure: the load succeeds and says so in one note.
    ASSERT_TRUE(load_workspace_inputs("cli-trial", empty, true, nothing.sink()));
    EXPECT_EQ(nothing.lines, (std::vector<std::string>{"No inputs configured in workspace"}));
}

// The workspace of a headless run is read only when it is a regular file
// within the size limit: a FIFO nobody writes would block the run for ever,
// /dev/zero would fill the memory.
TEST(HeadlessWorkspace, OnlyARegularFileWithinTheLimitIsRead) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.arbx");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The content is not valid JSON either, but the size is what gets reported, so the limit is
    // applied before any parsing.
    const std::string huge = dir.write("huge.arbx", "{");
    std::filesystem::resize_file(huge, (std::uintmax_t{512} << 20) + 1);
    const std::string latin1 = dir.write("latin1.arbx", "{\n\"modelling\": \"\xe9\"}");
    // The reasons are the same as for input files and only the words before the path differ. A
    // directory counts as "not a regular file" too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.path().string(), "not a regular file"},
        {huge, "file larger than 512 MiB (the limit for files read)"},
        {latin1, "stream did not contain valid UTF-8 (first invalid byte on line 2)"},
    };
    for (const auto& [path, reason] : cases) {
        auto read = read_headless_workspace(path, false);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error(), "Failed to read workspace file '" + path + "': " + reason);
    }
}

TEST(SceneCheck, LightOptionsApplyBeforeTheCheckAndFailuresArePrefixed) {
    auto scene = workspace::model_scene_from_json(scene_json("{}"));
    ASSERT_TRUE(scene) << scene.error();
    // This zero belongs to the scene. With no options given nothing replaces it, and the check
    // refuses the scene.
    scene->light_settings.global_ray_count = 0;
    auto refused = apply_light_overrides_and_check_scene(*scene, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Invalid modelling.modelScene: ")) << refused.error();
    LightOverrides overrides;
    overrides.global_ray_count = 0;
    overrides.solver = model_scene::LightSolverPreference::Cpu;
    overrides.update_interval = 2.5;
    overrides.gpu_preference = "lavapipe";
    // The scene still holds the refused zero at this point. It passes now because the options are
    // written into it before the check, and an option of 0 counts as 1. Checking first would
    // reject a scene that the options were meant to correct.
    ASSERT_TRUE(apply_light_overrides_and_check_scene(*scene, overrides));
    EXPECT_EQ(scene->light_settings.solver, model_scene::LightSolverPreference::Cpu);
    EXPECT_EQ(scene->light_settings.update_interval, 2.5);
    EXPECT_EQ(scene->light_settings.gpu_preference, "lavapipe");
}

// Why an input has no data reaches the run's error in place of "run parse
// step before ...", in the words of whichever run asks for it.
TEST(WorkspaceInputs, TheReasonAnInputHasNoDataReplacesTheParseStepHint) {
    WorkspaceFolder folder;
    folder.dir.write("data/bad.csv", "t,T\nd,°C\n");
    // Three inputs fail for three different reasons: no path at all, a path to a file that is not
    // there, and a file of two lines that is said to have five header rows. Each needs its own
    // name, as the reasons are filed by name.
    InputConfig none = weather_input(std::nullopt);
    none.name = "No file";
    InputConfig missing = weather_input("data/missing.csv");
    missing.name = "Missing";
    missing.id = "input-3";
    InputConfig bad = weather_input("data/bad.csv");
    bad.name = "Bad";
    bad.id = "input-4";
    bad.format_settings.header_rows = 5;
    data_io::DataIOManager manager = manager_for(folder, {none, missing, bad});
    InputProblems problems;
    // The reasons are collected even with notes switched off, and the load still succeeds; the run
    // reports a reason later, if it needs that input.
    ASSERT_TRUE(load_workspace_inputs("cli-trial", manager, false, ConsoleLines{}.sink(), &problems));
    ASSERT_EQ(problems.unread.size(), 3u);
    EXPECT_TRUE(problems.objects.empty());
    EXPECT_EQ(problems.unread.at("No file"), "no file path configured");
    EXPECT_EQ(problems.unread.at("Missing"), "file not found at '" + folder.dir.file("data/missing.csv") + "'");
    // The parser's own words follow the path, so only the part up to them is compared.
    EXPECT_TRUE(
        problems.unread.at("Bad").starts_with("failed to parse '" + folder.dir.file("data/bad.csv") + "': "))
        << problems.unread.at("Bad");

    const std::string missing_reason = problems.unread.at("Missing");
    // The words before the quoted name are kept, so the user still sees whether an objective,
    // sensitivity or uncertainty input was asked for. Only the hint after the name is replaced,
    // whichever analysis it mentions. The name decides: 'Weather' has no entry among the problems,
    // so its text is returned as it came.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Input 'Missing' has no parsed data; run parse step before calibration",
         "Input 'Missing' could not be read: " + missing_reason},
        {"Objective input 'Missing' has no parsed data; run parse step before calibration",
         "Objective input 'Missing' could not be read: " + missing_reason},
        {"Sensitivity input 'No file' has no parsed data; run parse step before sensitivity",
         "Sensitivity input 'No file' could not be read: no file path configured"},
        {"Uncertainty input 'Bad' has no parsed data; run parse step before uncertainty",
         "Uncertainty input 'Bad' could not be read: " + problems.unread.at("Bad")},
        // An input whose file was read, and other errors, stay as they are.
        {"Input 'Weather' has no parsed data; run parse step before calibration",
         "Input 'Weather' has no parsed data; run parse step before calibration"},
        {"Unknown solver type 'Bogus'", "Unknown solver type 'Bogus'"},
    };
    for (const auto& [error, explained] : cases) EXPECT_EQ(explain_unparsed_input(error, problems), explained);
}

// A 3D object file that cannot be read: the run's "missing or invalid" error
// carries the reader's reason.
TEST(SceneCheck, AnObjectInputThatFailedToLoadNamesTheReadersReason) {
    WorkspaceFolder folder;
    // The vertex has two coordinates instead of three, and the face refers to vertices 2 and 3,
    // which do not exist.
    folder.dir.write("meshes/broken.obj", "v 0 0\nf 1 2 3\n");
    data_io::DataIOManager manager = manager_for(folder, {mesh_input("meshes/broken.obj")});
    InputProblems problems;
    // A mesh that cannot be parsed does not fail the load either; its reason is kept among the
    // objects.
    ASSERT_TRUE(load_workspace_inputs("cli-trial", manager, false, ConsoleLines{}.sink(), &problems));
    ASSERT_EQ(problems.objects.size(), 1u);
    // Objects are filed by input id, unlike data files, which are filed by name, because the
    // scene's error message quotes the id.
    const std::string reason = problems.objects.at("input-2");
    ASSERT_FALSE(reason.empty());
    const std::string missing = "Custom 3D object input 'input-2' is missing or invalid";
    // The reason is appended here and replaces nothing, and text in front of the message, such as
    // "Invalid scene: ", is left alone.
    EXPECT_EQ(explain_unparsed_input("Invalid scene: " + missing, problems),
              "Invalid scene: " + missing + ": " + reason);
    // Told once, however often the text passes through.
    EXPECT_EQ(explain_unparsed_input(explain_unparsed_input(missing, problems), problems), missing + ": " + reason);
    // An id without a recorded reason leaves the message unchanged.
    EXPECT_EQ(explain_unparsed_input("Custom 3D object input 'other' is missing or invalid", problems),
              "Custom 3D object input 'other' is missing or invalid");

}

}  // namespace
}  // namespace arborix::runs::test
