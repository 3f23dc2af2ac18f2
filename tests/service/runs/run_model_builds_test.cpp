// A run builds its model text once: the build is most of a large model's
// start-up. Each kind of run, from the command line and from a window, is
// counted by the process's count of model builds; a window's own model (the
// editor's) is built when the workspace is loaded, before the count starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/model/build/model_build.hpp"
#include "service/record/json_parse.hpp"
#include "tests/service/runs/lifecycle_workspace.hpp"

namespace arborix::runs::test {
namespace run_model_builds_test {

TEST(RunModelBuilds, EachKindBuildsItsModelOnceFromTheCommandLineAndFromAWindow) {
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(std::string(kind_name(kind)));
        LifecycleFolder folder;
        {
            const std::uint64_t before = model::model_build_count();
            const auto ran = run_command_line(kind, folder.path, kSilent);
            ASSERT_TRUE(ran) << ran.error();
            EXPECT_EQ(model::model_build_count() - before, 1U) << "command line";
        }
        {
            LifecycleWindows app;
            app.load(folder.path, "w");
            const std::uint64_t before = model::model_build_count();
            auto port = std::make_shared<RecordingEventPort>();
            auto started = app.start(kind, "w", port, kSilent);
            ASSERT_TRUE(started) << started.error();
            ASSERT_TRUE(started->wait());
            EXPECT_EQ(model::model_build_count() - before, 1U) << "window";
        }
    }
}

// The command-line simulation builds its model over the scene as the run
// makes it, with the user's geometry values written: the run takes that
// model, and the values reach it (the geometry component starts at the
// user's width, not the scene file's).
TEST(RunModelBuilds, ACommandLineSimulationWithGeometryValuesBuildsOnce) {
    struct Case {
        const char* name;
        const char* geometry_values;
        const char* expected_width;
    };
    const Case cases[] = {
        // The scene keeps its sizes in single precision.
        {"no geometry values", "{}", "0.10000000149011612"},
        {"a width of the user's", R"({"box": {"width": 0.25}})", "0.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleFolder folder;
        record::Json document = record::parse_json(read_file(folder.path)).value();
        document["modelling"]["modelCode"] = "indepvar(t)\nalgvar(w, m)\nw = box.geom.width\n";
        document["modelling"]["modelScene"] = record::parse_json(R"({"schemaVersion": 9,
            "displayDistanceUnit": "cm", "camera": {"position": [4, -6, 3], "target": [0, 0, 0.75]},
            "nodes": {"box": {"shape": "cuboid", "transform": {"position": [0, 0, 0.3]},
                              "dimensions": {"cuboid": {"length": 0.3, "width": 0.1, "height": 0.002}}}},
            "radiationSchema": "par400700PhotonV1", "skyDistributionProfile": "isotropicSkyV1",
            "skyDiscretizationProfile": "turtle46V1", "environmentalDriver": {"mode": "disabled"},
            "lightSettings": {"solver": "cpu", "gpuPreference": null, "randomSeed": 7, "globalRayCount": 4000,
                              "updateInterval": 0.041666666666666664}})")
                                                  .value();
        document["simulation"]["userGeometryInitialValues"] = record::parse_json(c.geometry_values).value();
        document["datainouts"]["outputs"] = record::parse_json(R"j([{"id": "out", "name": "Out",
            "type": "Simulation", "filePath": "out.csv", "enabled": true, "selectedColumns": {"w": true},
            "outputInterval": 1, "formatSettings": {"delimiter": "Comma (,)"}}])j")
                                                .value();
        std::ofstream(folder.path, std::ios::binary | std::ios::trunc) << document.dump();

        const std::uint64_t before = model::model_build_count();
        const auto ran = run_command_line(Kind::simulation, folder.path, kSilent);
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(model::model_build_count() - before, 1U);
        const std::string written =
            read_file((std::filesystem::path(folder.path).parent_path() / "out.csv").string());
        EXPECT_NE(written.find(std::string(",") + c.expected_width + "\n"), std::string::npos) << written;
    }
}

}  // namespace run_model_builds_test
}  // namespace arborix::runs::test
