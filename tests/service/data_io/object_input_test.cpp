// 3D object inputs: alignment of boxes whose frames and dimensions are known
// by construction, the given-point rules, the load transaction on a window
// state's parts, the answers built from loaded geometry (with the topology of
// closed boxes checked against their volumes), and the payload's JSON form.
#include "service/data_io/object_input.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "obj_test_support.hpp"
#include "service/record/record.hpp"

namespace arborix::data_io::test {
namespace object_input_test {

using workspace::InputConfig;
using workspace::InputType;
using workspace::ObjectInputSettings;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

InputConfig object_input(const std::string& id, std::optional<std::string> path,
                         std::optional<ObjectInputSettings> settings = ObjectInputSettings{}) {
    InputConfig input;
    input.id = id;
    input.name = "3D Object " + id;
    input.input_type = InputType::Object3d;
    input.file_path = std::move(path);
    input.object_settings = std::move(settings);
    return input;
}

LoadedObjectGeometry must_load(const InputConfig& input) {
    auto geometry = load_object_geometry(input);
    EXPECT_TRUE(geometry) << geometry.error();
    return geometry ? std::move(*geometry) : LoadedObjectGeometry{};
}

std::string load_error(const InputConfig& input) {
    auto geometry = load_object_geometry(input);
    EXPECT_FALSE(geometry);
    return geometry ? std::string() : geometry.error();
}

void expect_point(const Point3& actual, const Point3& expected) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-6) << "coordinate " << k;
}

void expect_axes(const LoadedObjectGeometry& g, const Point3& u, const Point3& v, const Point3& w) {
    expect_point(g.canonical_axes[0], u);
    expect_point(g.canonical_axes[1], v);
    expect_point(g.canonical_axes[2], w);
}

// Every canonical vertex is the source vertex expressed in the frame, by an
// independent double-precision projection.
void expect_canonical_vertices(const LoadedObjectGeometry& g) {
    ASSERT_EQ(g.canonical_mesh.vertices.size(), g.source_vertices.size());
    for (std::size_t i = 0; i < g.source_vertices.size(); ++i) {
        const auto& p = g.source_vertices[i];
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& axis = g.canonical_axes[k];
            double along = 0.0;
            for (std::size_t c = 0; c < 3; ++c) {
                along += (double{p[c]} - g.effective_base_point[c]) * axis[c];
            }
            EXPECT_NEAR(g.canonical_mesh.vertices[i][k], along, 1e-5);
        }
    }
    EXPECT_EQ(g.canonical_mesh.indices, g.source_indices);
}

TEST(ObjectInput, LongBoxWithoutPointsIsAlignedAlongItsLength) {
    TempDir dir;
    const auto g = must_load(object_input("input-1", dir.write("box.obj", box_obj({4, 2, 1}))));
    // The diagonals of the end faces x = 0 and x = 4 pass through their centres.
    expect_point(g.effective_base_point, {0, 1, 0.5f});
    expect_point(g.effective_tip_point, {4, 1, 0.5f});
    expect_axes(g, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    EXPECT_EQ(g.canonical_mesh.reference_dimensions, (Point3{4, 2, 1}));
    expect_canonical_vertices(g);
}

TEST(ObjectInput, CubeTakesZAsLengthAndYAsWidth) {
    TempDir dir;
    const auto g = must_load(object_input("input-1", dir.write("cube.obj", box_obj({1, 1, 1}))));
    expect_point(g.effective_base_point, {0.5f, 0.5f, 0});
    expect_point(g.effective_tip_point, {0.5f, 0.5f, 1});
    expect_axes(g, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
    EXPECT_EQ(g.canonical_mesh.reference_dimensions, (Point3{1, 1, 1}));
}

TEST(ObjectInput, GivenPointsChooseTheWidthAxisByWhatLiesAcross) {
    TempDir dir;
    // Box 1 x 3 x 2, points along +z: the box keeps 1 across u along x and 9
    // along y, so v = +y and w = u x v = -x.
    const auto path = dir.write("box.obj", box_obj({1, 3, 2}));
    const auto g =
        must_load(object_input("input-1", path, ObjectInputSettings{Point3{0, 0, 0}, Point3{0, 0, 2}}));
    expect_axes(g, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
    EXPECT_EQ(g.canonical_mesh.reference_dimensions, (Point3{2, 3, 1}));
    expect_canonical_vertices(g);
    // The base point is the corner vertex 0: it maps to the origin.
    EXPECT_EQ(g.canonical_mesh.vertices[0], (Point3{0, 0, 0}));

    // Points beyond the mesh: the length is the distance between them, not
    // the mesh's extent along u.
    const auto long_axis =
        must_load(object_input("input-2", path, ObjectInputSettings{Point3{0, 0, -1}, Point3{0, 0, 5}}));
    EXPECT_EQ(long_axis.canonical_mesh.reference_dimensions, (Point3{6, 3, 1}));
}

TEST(ObjectInput, FlatMeshNeedsGivenPointsAcrossIt) {
    TempDir dir;
    const auto path = dir.write("sheet.obj", "v 0 0 0\nv 3 0 0\nv 3 2 0\nv 0 2 0\nf 1 2 3 4\n");
    EXPECT_EQ(load_error(object_input("input-1", path)),
              "Aligned OBJ must have non-zero length, width, and height/thickness");
    const auto g =
        must_load(object_input("input-1", path, ObjectInputSettings{Point3{0, 0, 0}, Point3{0, 0, 1}}));
    // Across +z the sheet keeps 9 along x and 4 along y: v = +x, w = +y.
    expect_axes(g, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(g.canonical_mesh.reference_dimensions, (Point3{1, 3, 2}));
}

TEST(ObjectInput, AlignmentFailures) {
    TempDir dir;
    const auto box = dir.write("box.obj", box_obj({1, 1, 1}));
    const float big = 3e38f;
    struct Case {
        const char* name;
        InputConfig input;
        std::string message;
    };
    const Case cases[] = {
        {"no file path", object_input("input-1", std::nullopt), "No OBJ file selected"},
        {"points too far apart",
         object_input("input-1", box, ObjectInputSettings{Point3{-big, 0, 0}, Point3{big, 0, 0}}),
         "Alignment axes must be finite and non-zero"},
        // Refused by the reader on the vertex's own line.
        {"non-finite vertex",
         object_input("input-1", dir.write("nan.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n")),
         "Failed to parse OBJ '" + (dir.path() / "nan.obj").string() +
             "': position parse error (a coordinate that is not a finite 32-bit number) at line 2"},
        {"unreadable file", object_input("input-1", dir.write("bad.obj", "v 1 2\n")),
         "Failed to parse OBJ '" + (dir.path() / "bad.obj").string() + "': position parse error at line 1"},
        {"open surface",
         object_input("input-1", dir.write("open.obj", box_vertices({1, 1, 1}) + "f 1 2 4 3\n")),
         "Aligned OBJ must have non-zero length, width, and height/thickness"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_error(c.input), c.message);
    }
    // A mesh whose edge midpoints all coincide has no base-to-tip distance:
    // a single tiny triangle (its box has no extent below the minimum).
    const auto tiny =
        align_source_mesh({{{0, 0, 0}, {1e-10f, 0, 0}, {0, 1e-10f, 0}}, {0, 1, 2}}, std::nullopt);
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error(), "Base and tip must be distinct");
}

TEST(ObjectInput, UsableGivenPoints) {
    const Point3 a{0, 0, 0}, b{0, 0, 1};
    struct Case {
        const char* name;
        std::optional<ObjectInputSettings> settings;
        bool usable;
        bool cleared;
    };
    const Case cases[] = {
        {"both finite and apart", ObjectInputSettings{a, b}, true, false},
        {"no settings", std::nullopt, false, false},
        {"neither point", ObjectInputSettings{}, false, false},
        {"base alone", ObjectInputSettings{a, std::nullopt}, false, true},
        {"tip alone", ObjectInputSettings{std::nullopt, b}, false, true},
        {"coincident", ObjectInputSettings{a, a}, false, true},
        {"1e-9 apart", ObjectInputSettings{a, Point3{0, 0, 1e-9f}}, false, true},
        {"2e-9 apart", ObjectInputSettings{a, Point3{0, 0, 2e-9f}}, true, false},
        {"NaN coordinate", ObjectInputSettings{a, Point3{0, kNaN, 1}}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usable_alignment_points(c.settings).has_value(), c.usable);
        auto input = object_input("input-1", "x.obj", c.settings);
        EXPECT_EQ(clear_unusable_alignment_points(input), c.cleared);
        if (c.cleared) {
            EXPECT_EQ(input.object_settings, ObjectInputSettings{});
        }
    }
}

// A window state's parts, as the Data I/O manager keeps them.
struct State {
    std::vector<InputConfig> inputs;
    LoadedObjects loaded;
    ObjectErrors errors;

    ObjectInputLoad load(std::string_view id) { return load_object_input(inputs, loaded, errors, id); }
};

TEST(ObjectInput, LoadTransactionOnAWindowState) {
    TempDir dir;
    const auto box = dir.write("box.obj", box_obj({4, 2, 1}));
    State state;
    InputConfig text;
    text.id = "input-1";
    text.name = "Weather";
    state.inputs = {text, object_input("input-2", box, ObjectInputSettings{Point3{1, 1, 1}, std::nullopt})};

    EXPECT_EQ(state.load("input-9"), (ObjectInputLoad{false, "Input not found: input-9"}));
    EXPECT_EQ(state.load("input-1"), (ObjectInputLoad{false, "Input 'Weather' is not a 3D object"}));
    EXPECT_TRUE(state.loaded.empty() && state.errors.empty());

    // The lone base point is cleared from the stored input and the box is
    // aligned on its own.
    EXPECT_EQ(state.load("input-2"), (ObjectInputLoad{true, std::nullopt}));
    EXPECT_EQ(state.inputs[1].object_settings, ObjectInputSettings{});
    ASSERT_TRUE(state.loaded.contains("input-2"));
    expect_point(state.loaded.at("input-2")->effective_base_point, {0, 1, 0.5f});
    EXPECT_EQ(object_geometries(state.loaded).at("input-2"), state.loaded.at("input-2")->canonical_mesh);

    // The file is replaced by a broken one: the old geometry goes, the error stays.
    dir.write("box.obj", "v 0 0 0\n");
    const auto failed = state.load("input-2");
    EXPECT_TRUE(failed.write_back);
    EXPECT_EQ(failed.error, "OBJ contains no polygon geometry");
    EXPECT_FALSE(state.loaded.contains("input-2"));
    EXPECT_EQ(get_object_geometry(state.loaded, state.errors, "input-2").error(),
              "OBJ contains no polygon geometry");

    // Without a file path the load fails and nothing of earlier loads is left.
    state.inputs[1].file_path.reset();
    EXPECT_EQ(state.load("input-2").error, "No OBJ file selected");
    EXPECT_EQ(state.errors.at("input-2"), "No OBJ file selected");
    EXPECT_EQ(get_object_geometry(state.loaded, state.errors, "input-1").error(),
              "3D object has not been loaded");
    EXPECT_EQ(get_object_geometry(state.loaded, state.errors, "deleted").error(),
              "3D object has not been loaded");
}

TEST(ObjectInput, LoadingEveryObjectInput) {
    TempDir dir;
    State state;
    InputConfig text;
    text.id = "input-1";
    text.file_path = dir.write("data.csv", "1,2\n");
    state.inputs = {text, object_input("input-2", std::nullopt), object_input("input-3", std::nullopt)};
    std::vector<std::string> asked;
    const auto load_one = [&](const std::string& id) {
        asked.push_back(id);
        return state.load(id).error;
    };
    EXPECT_TRUE(load_object_inputs(state.inputs, load_one).empty());
    EXPECT_TRUE(asked.empty());

    state.inputs[1].file_path = dir.write("bad.obj", "f 1 2 3\n");
    state.inputs[2].file_path = dir.write("good.obj", box_obj({1, 1, 1}));
    const auto failures = load_object_inputs(state.inputs, load_one);
    EXPECT_EQ(asked, (std::vector<std::string>{"input-2", "input-3"}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, "input-2");
    EXPECT_NE(failures[0].second.find("face vertex index out of bounds"), std::string::npos);
    const auto meshes = object_geometries(state.loaded);
    EXPECT_EQ(meshes.size(), 1u);
    EXPECT_TRUE(meshes.contains("input-3"));
}

TEST(ObjectInput, PayloadCarriesTheFrameAndTheTopologyOfTheCanonicalMesh) {
    TempDir dir;
    State state;
    state.inputs = {object_input("input-1", dir.write("box.obj", box_obj({4, 2, 1})))};
    ASSERT_FALSE(state.load("input-1").error);
    const auto payload = get_object_geometry(state.loaded, state.errors, "input-1");
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(payload->source_vertices, state.loaded.at("input-1")->source_vertices);
    EXPECT_EQ(payload->indices.size(), 36u);
    EXPECT_FALSE(payload->error);
    EXPECT_FALSE(payload->topology_error);
    ASSERT_TRUE(payload->topology_report);
    EXPECT_EQ(payload->topology_report->object_path, "input-1");
    EXPECT_EQ(payload->topology_report->vertex_count, 8u);
    EXPECT_EQ(payload->topology_report->triangle_count, 12u);
    ASSERT_EQ(payload->topology_report->components.size(), 1u);
    EXPECT_NEAR(payload->topology_report->components[0].enclosed_volume, 8.0, 1e-9);

    // The axes form a right-handed orthonormal frame.
    const auto& [u, v, w] = payload->canonical_axes;
    const auto dot = [](const Point3& a, const Point3& b) {
        return double{a[0]} * b[0] + double{a[1]} * b[1] + double{a[2]} * b[2];
    };
    for (const auto& axis : payload->canonical_axes) EXPECT_NEAR(dot(axis, axis), 1.0, 1e-6);
    EXPECT_NEAR(dot(u, v), 0.0, 1e-6);
    EXPECT_NEAR(dot(v, w), 0.0, 1e-6);
    EXPECT_NEAR(dot(u, w), 0.0, 1e-6);
    const Point3 u_cross_v{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    expect_point(u_cross_v, w);

    // A reload with another file answers the new mesh's topology, not a kept one.
    state.inputs[0].file_path = dir.write("cube.obj", box_obj({3, 3, 3}));
    ASSERT_FALSE(state.load("input-1").error);
    const auto reloaded = get_object_geometry(state.loaded, state.errors, "input-1");
    ASSERT_TRUE(reloaded && reloaded->topology_report);
    EXPECT_NEAR(reloaded->topology_report->components[0].enclosed_volume, 27.0, 1e-9);
}

TEST(ObjectInput, TopologyIsAnalysedOncePerLoadedGeometry) {
    TempDir dir;
    State state;
    // Two quads that do not close: the topology fails, the load does not.
    state.inputs = {object_input("input-1", dir.write("open.obj",
                                                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                                                      "f 1 2 3 4\nf 1 5 2\n"))};
    ASSERT_FALSE(state.load("input-1").error);
    const auto first = get_object_geometry(state.loaded, state.errors, "input-1");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->topology_report);
    ASSERT_TRUE(first->topology_error);

    // Copies of the state (as every manager operation takes) share what was
    // analysed; several threads may ask at once.
    std::vector<std::thread> threads;
    std::vector<std::optional<std::string>> errors(4);
    for (std::size_t k = 0; k < errors.size(); ++k) {
        threads.emplace_back([&, k, copy = state.loaded] {
            errors[k] = get_object_geometry(copy, state.errors, "input-1")->topology_error;
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, first->topology_error);

    // A geometry whose mesh is changed after loading answers for the new mesh
    // once it has a memo of its own.
    auto changed = state.loaded;
    LoadedObjectGeometry geometry = changed.at("input-1").get();
    geometry.canonical_mesh =
        must_load(object_input("x", dir.write("box.obj", box_obj({1, 1, 1})))).canonical_mesh;
    geometry.forget_topology();
    changed.at("input-1") = std::move(geometry);
    const auto closed = get_object_geometry(changed, {}, "input-1");
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->topology_report);
    EXPECT_EQ(get_object_geometry(state.loaded, {}, "input-1")->topology_error, first->topology_error);
}

TEST(ObjectInput, PayloadJson) {
    ObjectGeometryPayload payload;
    payload.source_vertices = {{0, 0, 0}, {1, 0.5f, 0}, {0, 1, 0}};
    payload.indices = {0, 1, 2};
    payload.canonical_mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, kNaN}};
    payload.canonical_mesh.indices = {0, 1, 2};
    payload.canonical_mesh.reference_dimensions = {1, 1, 0.1f};
    payload.topology_error = "mesh is not closed";
    payload.effective_base_point = {0, 0, 0};
    payload.effective_tip_point = {1, 0.5f, 0};
    payload.canonical_axes = {Point3{1, 0, 0}, Point3{0, 1, 0}, Point3{0, 0, 1}};
    EXPECT_EQ(
        record::write_json(payload),
        R"({"sourceVertices":[[0.0,0.0,0.0],[1.0,0.5,0.0],[0.0,1.0,0.0]],"indices":[0,1,2],)"
        R"("canonicalMesh":{"vertices":[[0.0,0.0,0.0],[1.0,0.0,0.0],[0.0,1.0,null]],"indices":[0,1,2],)"
        R"("referenceDimensions":[1.0,1.0,0.1]},"topologyReport":null,"topologyError":"mesh is not closed",)"
        R"("effectiveBasePoint":[0.0,0.0,0.0],"effectiveTipPoint":[1.0,0.5,0.0],)"
        R"("canonicalAxes":[[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0]],"error":null})");
}

}  // namespace
}  // namespace arborix::data_io::test
