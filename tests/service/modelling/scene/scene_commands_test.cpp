// The scene, geometry, preview and module-source commands through invoke.
#include "service/modelling/scene/scene_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/model_scene/scene.hpp"
#include "scene_test_support.hpp"
#include "tests/service/data_io/obj_test_support.hpp"

namespace arborix::modelling::scene::testing {
namespace scene_commands_test {

using model_scene::ModelScene;
using model_scene::ModelShape;
using model_scene::SceneObject;
using modelling::testing::kGrowthText;
using modelling::testing::kSceneText;
using modelling::testing::stem_scene;

constexpr double kPi = std::numbers::pi;
// The stem of stem_scene(0.75) as a twelve-sided prism of radius 0.25.
const double kStemEnd = 6 * 0.0625 * std::sin(kPi / 6);
const double kStemSides = 12 * 0.5 * std::sin(kPi / 12) * 0.75;
const std::string kPoisoned = "poisoned lock: another task failed inside";

// A right-angled tetrahedron with legs 1 along x, y and z, faces wound outward.
constexpr std::string_view kTetrahedronObj =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
    "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

// A custom object of size 2 x 2 x 2 whose mesh is the 3D object input
// "input-1"; it intercepts light, so its mesh's topology is checked.
SceneObject custom_body() {
    SceneObject body;
    body.intercept_light = true;
    body.shape = ModelShape::custom("input-1");
    body.dimensions.custom = model_scene::CustomDimensions{2.0f, 2.0f, 2.0f};
    return body;
}

// Makes the window's only input a 3D object input loaded from `path`.
void load_object(Window& window, const std::string& path) {
    auto inputs = window.data_io->get_inputs(kWindow);
    ASSERT_TRUE(inputs);
    if (inputs->empty()) {
        ASSERT_TRUE(window.data_io->add_input(kWindow, workspace::InputType::Object3d));
    }
    ASSERT_TRUE(window.data_io->update_input_file(kWindow, "input-1", path));
    const auto failures = window.data_io->load_object_inputs(kWindow);
    ASSERT_TRUE(failures && failures->empty());
}

// Poisons the window's Data I/O lock: a task throws inside it.
void poison_data_io(Window& window) {
    ASSERT_TRUE(window.data_io->add_input(kWindow, workspace::InputType::TextFile));
    EXPECT_THROW((void)window.data_io->update_window(
                     kWindow,
                     [](data_io::DataIOWindowState&) -> std::expected<void, std::string> {
                         throw std::runtime_error("failure inside");
                     }),
                 std::runtime_error);
}

double volume_of(const record::Json& reports, std::string_view path) {
    for (const auto& report : reports)
        if (report["objectPath"] == path) return report["volume"].get<double>();
    ADD_FAILURE() << "no report for " << path;
    return NAN;
}

TEST(SceneCommands, StoringAndMeasuringTheWindowScene) {
    Window window;
    EXPECT_EQ(window.invoke("calculate_geometry_metrics").error(), "No 3D model scene is loaded");

    ASSERT_EQ(window.invoke("set_model_scene", scene_arguments(stem_scene(0.75f))), "null");
    // A cylinder 0.75 long and 0.5 across, measured as the twelve-sided prism
    // it is tessellated into: two ends of 12/2 r² sin 30° and twelve sides of
    // 2 r sin 15° by 0.75.
    const record::Json reports = window.call("calculate_geometry_metrics");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["objectPath"], "stem");
    EXPECT_NEAR(reports[0]["area"].get<double>(), 2 * kStemEnd + kStemSides, 1e-6);
    EXPECT_NEAR(reports[0]["volume"].get<double>(), kStemEnd * 0.75, 1e-6);

    // The stored scene reaches the window's model, which is parsed with it.
    ASSERT_TRUE(window.invoke("set_model_code",
                              R"({"code":"indepvar(t, d)\nalgvar(a, m)\na = stem.geom.length\n"})"));
    EXPECT_EQ(window.call("get_current_model_snapshot")["values"]["stem.geom.length"], 0.75);

    // A scene argument that does not decode is refused before anything runs.
    const auto refused = window.invoke("set_model_scene", R"({"scene":{"schemaVersion":8}})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid args `scene` for command `set_model_scene`"))
        << refused.error();
    EXPECT_TRUE(window.invoke("set_model_scene", "{}").error().starts_with("invalid args `scene`"));
}

// A stored scene without an object, or with it made inactive, takes the
// object's light components out of the window's model; the others keep theirs.
TEST(SceneCommands, ObjectsLeavingTheSceneTakeTheirLightComponentsWithThem) {
    Window window;
    ModelScene scene = stem_scene(0.75f);
    scene.nodes.emplace("leaf", scene.nodes.at("stem"));
    scene.nodes.emplace("root", scene.nodes.at("stem"));
    ASSERT_EQ(window.invoke("set_model_scene", scene_arguments(scene)), "null");
    ASSERT_TRUE(window.invoke("set_model_code",
                              R"({"code":"indepvar(t, d)\nalgvar(a, m)\na = stem.geom.length\n"})"));
    const auto light_paths = [&] {
        std::vector<std::string> paths;
        const record::Json snapshot = window.call("get_current_model_snapshot");
        for (const auto& [name, value] : snapshot["values"].items())
            if (name.ends_with(".light.absorbed_par")) paths.push_back(name.substr(0, name.find('.')));
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_EQ(light_paths(), (std::vector<std::string>{"leaf", "root", "stem"}));

    scene.nodes.erase("leaf");
    scene.nodes.at("root").active = false;
    ASSERT_EQ(window.invoke("set_model_scene", scene_arguments(scene)), "null");
    EXPECT_EQ(light_paths(), std::vector<std::string>{"stem"});
    // The rebuild after the removal resolves its blocks at the new positions.
    EXPECT_EQ(window.call("get_current_model_snapshot")["values"]["stem.geom.length"], 0.75);
}

TEST(SceneCommands, AFailingStoreKeepsTheOldScene) {
    Window window;
    ASSERT_EQ(window.invoke("set_model_scene", scene_arguments(stem_scene(0.75f))), "null");
    const auto before = window.models->get_model_scene(kWindow).value();

    // Validation refuses a negative length.
    auto refused = window.invoke("set_model_scene", scene_arguments(stem_scene(-1.0f)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(window.models->get_model_scene(kWindow).value(), before);

    // The window's object inputs cannot be read: that text, and the old scene.
    poison_data_io(window);
    EXPECT_EQ(window.invoke("set_model_scene", scene_arguments(stem_scene(2.0f))).error(), kPoisoned);
    EXPECT_EQ(
        window.invoke("calculate_geometry_metrics_for_scene", scene_arguments(stem_scene(2.0f))).error(),
        kPoisoned);
    EXPECT_EQ(window.invoke("get_mesh_topology_reports_for_scene", scene_arguments(stem_scene(2.0f))).error(),
              kPoisoned);
    EXPECT_EQ(window.models->get_model_scene(kWindow).value(), before);
    // The stored scene is measured without the Data I/O manager.
    EXPECT_NEAR(volume_of(window.call("calculate_geometry_metrics"), "stem"), kStemEnd * 0.75, 1e-6);
}

TEST(SceneCommands, TheStoredSceneKeepsItsMeshesAndTheGivenSceneTakesTheCurrentOnes) {
    Window window;
    data_io::test::TempDir dir;
    const std::string file = dir.write("body.obj", data_io::test::box_obj({1, 1, 1}));
    load_object(window, file);

    ModelScene scene;
    scene.nodes.emplace("body", custom_body());
    ASSERT_EQ(window.invoke("set_model_scene", scene_arguments(scene)), "null");
    // The box mesh stretched to 2 x 2 x 2.
    EXPECT_NEAR(volume_of(window.call("calculate_geometry_metrics"), "body"), 8.0, 1e-5);
    EXPECT_NEAR(
        volume_of(window.call("calculate_geometry_metrics_for_scene", scene_arguments(scene)), "body"), 8.0,
        1e-5);

    // The input's file now holds a tetrahedron.
    dir.write("body.obj", std::string(kTetrahedronObj));
    load_object(window, file);
    const auto stored = window.models->get_model_scene(kWindow).value();

    // Stale: the stored scene still measures the box it was stored with.
    EXPECT_NEAR(volume_of(window.call("calculate_geometry_metrics"), "body"), 8.0, 1e-5);
    // Current: the same scene given again measures the tetrahedron.
    const double current =
        volume_of(window.call("calculate_geometry_metrics_for_scene", scene_arguments(scene)), "body");
    EXPECT_LT(current, 8.0 * 0.9);
    EXPECT_GT(current, 0.0);
    // Neither _for_scene command stored anything.
    (void)window.call("get_mesh_topology_reports_for_scene", scene_arguments(scene));
    EXPECT_EQ(window.models->get_model_scene(kWindow).value(), stored);

    // The meshes are the calling window's: another window has no input-1,
    // and it keeps having no stored scene.
    EXPECT_EQ(
        window.invoke("calculate_geometry_metrics_for_scene", scene_arguments(scene), "other").error(),
        "Invalid geometry for 'body' (input 'input-1'): Custom 3D object input 'input-1' is missing or invalid");
    EXPECT_FALSE(window.invoke("get_mesh_topology_reports_for_scene", scene_arguments(scene), "other"));
    EXPECT_EQ(window.models->get_model_scene("other").value(), std::nullopt);
}

TEST(SceneCommands, TopologyReportsComeInByteOrderOfTheirPaths) {
    Window window;
    data_io::test::TempDir dir;
    load_object(window, dir.write("box.obj", data_io::test::box_obj({1, 2, 3})));

    ModelScene scene;
    for (const char* path : {"zeta", "beta", "Zeta", "alpha"}) scene.nodes.emplace(path, custom_body());
    const record::Json reports = window.call("get_mesh_topology_reports_for_scene", scene_arguments(scene));
    std::vector<std::string> paths;
    for (const auto& report : reports) paths.push_back(report["objectPath"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"Zeta", "alpha", "beta", "zeta"}));
    // A closed box: 8 corners, 12 triangles.
    EXPECT_EQ(reports[0]["vertexCount"], 8);
    EXPECT_EQ(reports[0]["triangleCount"], 12);

    // A custom object whose input has no mesh fails the check, and nothing is stored.
    ModelScene missing;
    SceneObject orphan = custom_body();
    orphan.shape = ModelShape::custom("input-9");
    missing.nodes.emplace("orphan", orphan);
    EXPECT_FALSE(window.invoke("get_mesh_topology_reports_for_scene", scene_arguments(missing)));
    EXPECT_EQ(window.models->get_model_scene(kWindow).value(), std::nullopt);
}

// --- The initialised-model preview.

struct PreviewWindow : Window {
    // The window's simulation manager is registered once (a state type
    // registered twice ends the process); the preview finds it by type.
    PreviewWindow() {
        workspace::SimulationWorkspace settings;
        settings.solver = "Euler";
        settings.simulation_from = 3.0;
        settings.simulation_till = 10.0;
        EXPECT_TRUE(simulations->set_workspace(kWindow, settings));
    }
};

TEST(SceneCommands, PreviewWithoutSceneLeavesTheWindowsModelAlone) {
    PreviewWindow window;
    ASSERT_TRUE(window.invoke(
        "set_model_code",
        R"({"code":"indepvar(t, d)\nparam(k, 0.5_d^-1)\ndervar(W, 2_g)\nalgvar(rate, g.d^-1)\nrate = k * W\nderiv(W) = rate\n"})"));
    const auto before = window.invoke("get_current_model_snapshot");
    ASSERT_TRUE(before);

    const record::Json preview = window.call("get_initialized_model_snapshot");
    // Initialised at the start time of the settings, the state at its initial
    // value and evaluated there: rate = 0.5 x 2 = 1 = dW/dt.
    EXPECT_EQ(preview["time"], 3.0);
    EXPECT_EQ(preview["values"]["t"], 3.0);
    EXPECT_EQ(preview["values"]["W"], 2.0);
    EXPECT_EQ(preview["values"]["k"], 0.5);
    EXPECT_EQ(preview["values"]["rate"], 1.0);
    EXPECT_EQ(preview["derivatives"]["W"], 1.0);

    // The window's own model was not initialised or changed.
    EXPECT_EQ(window.invoke("get_current_model_snapshot"), before);
}

TEST(SceneCommands, PreviewWithSceneAndAnObjectFileThatFailsToLoad) {
    PreviewWindow window;
    data_io::test::TempDir dir;
    ASSERT_TRUE(window.data_io->add_input(kWindow, workspace::InputType::Object3d));
    ASSERT_TRUE(window.data_io->update_input_file(kWindow, "input-1", (dir.path() / "missing.obj").string()));
    ASSERT_EQ(window.invoke("set_model_scene", scene_arguments(stem_scene(0.75f))), "null");
    ASSERT_TRUE(
        window.invoke("set_model_code", "{\"code\":" + record::write_json(std::string(kSceneText)) + "}"));

    const record::Json preview = window.call("get_initialized_model_snapshot");
    EXPECT_EQ(preview["values"]["stem.geom.length"], 0.75);
    EXPECT_EQ(preview["values"]["a"], 0.75);
    EXPECT_NEAR(preview["values"]["stem.geom.volume"].get<double>(), kStemEnd * 0.75, 1e-6);
    // The failed load stays recorded with its input.
    EXPECT_FALSE(window.data_io->object_geometries(kWindow).value().contains("input-1"));
}

TEST(SceneCommands, PreviewFailuresAreAnswered) {
    PreviewWindow window;
    ASSERT_TRUE(
        window.invoke("set_model_code", "{\"code\":" + record::write_json(std::string(kGrowthText)) + "}"));
    workspace::SimulationWorkspace settings;
    settings.solver = "bdf";
    ASSERT_TRUE(window.simulations->set_workspace(kWindow, settings));
    EXPECT_EQ(window.invoke("get_initialized_model_snapshot").error(), "Unknown solver type 'bdf'");

    // The reload of the object inputs fails as a whole on a poisoned window.
    poison_data_io(window);
    EXPECT_EQ(window.invoke("get_initialized_model_snapshot").error(), kPoisoned);
    // Without the simulation manager registered, the text names its key.
    command::StateRegistry two;
    two.add("modelManager", window.models);
    two.add("dataioManager", window.data_io);
    command::CommandContext context{"w", two, window.platform};
    const auto unregistered =
        window.table.invoke("get_initialized_model_snapshot", context, record::parse_json("{}").value());
    EXPECT_NE(unregistered.error().find("`simulationManager`"), std::string::npos) << unregistered.error();
}

// --- The 3D viewer module sources.

TEST(SceneCommands, ModuleSourcesAreTheAssetTextsInKeyOrder) {
    // A store without one of the six texts: its text, and nothing is kept.
    Window lacking;
    lacking.platform.assets.erase("/vendor/three/three.core.js");
    EXPECT_EQ(lacking.invoke("get_model_scene_module_sources").error(),
              "Asset not found: /vendor/three/three.core.js");

    Window window;
    const auto answer = window.invoke("get_model_scene_module_sources");
    ASSERT_TRUE(answer) << answer.error();
    const record::Json sources = record::parse_json(*answer).value();
    std::size_t position = 0;
    for (const ModuleSource& source : kModuleSources) {
        // Byte for byte the asset, and the keys in the answer's order.
        EXPECT_EQ(sources[std::string(source.key)],
                  window.platform.assets.at(std::string(source.asset_path)));
        const std::size_t at = answer->find("\"" + std::string(source.key) + "\":");
        ASSERT_NE(at, std::string::npos) << source.key;
        EXPECT_GT(at, position);
        position = at;
    }
    EXPECT_EQ(sources.size(), 6u);
    // Escaped once: every later call answers the same text.
    EXPECT_EQ(window.invoke("get_model_scene_module_sources"), answer);
    EXPECT_EQ(lacking.invoke("get_model_scene_module_sources"), answer);
}

TEST(SceneCommands, RowsOfTheTable) {
    command::CommandTable table;
    register_commands(table);
    EXPECT_EQ(table.names(), (std::vector<std::string_view>{
                                 "calculate_dashboard_sun", "calculate_geometry_metrics",
                                 "calculate_geometry_metrics_for_scene", "get_initialized_model_snapshot",
                                 "get_mesh_topology_reports_for_scene", "get_model_scene_module_sources",
                                 "set_model_scene"}));
    for (std::string_view name : table.names())
        EXPECT_EQ(table.find(name)->runs,
                  name == "get_initialized_model_snapshot" ? command::Runs::Blocking : command::Runs::Task)
            << name;
}

}  // namespace
}  // namespace arborix::modelling::scene::testing

namespace arborix::modelling::scene::testing {
namespace scene_commands_test {

// Previews of one window and module-source answers on several threads at
// once: every call answers, and the same as a call on its own.
TEST(SceneCommandsConcurrency, PreviewsAndModuleSourcesSideBySide) {
    PreviewWindow window;
    ASSERT_TRUE(window.invoke("set_model_scene", scene_arguments(stem_scene(0.75f))));
    ASSERT_TRUE(
        window.invoke("set_model_code", "{\"code\":" + record::write_json(std::string(kSceneText)) + "}"));
    const auto preview = window.invoke("get_initialized_model_snapshot");
    const auto sources = window.invoke("get_model_scene_module_sources");
    ASSERT_TRUE(preview && sources);

    std::vector<command::CommandResult> previews(8), answers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < previews.size(); ++i)
        threads.emplace_back([&, i] {
            previews[i] = window.invoke("get_initialized_model_snapshot");
            answers[i] = window.invoke("get_model_scene_module_sources");
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < previews.size(); ++i) {
        EXPECT_EQ(previews[i], preview) << i;
        EXPECT_EQ(answers[i], sources) << i;
    }
}

}  // namespace
}  // namespace arborix::modelling::scene::testing
