// The JSON answers of the report commands, against golden texts: reports of
// scenes read from documents with known volumes and areas, number texts of
// 32-bit coordinates, null for non-finite values, and reading the texts back.
#include "service/workspace/report_payloads.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/model_scene/geometry.hpp"
#include "core/model_scene/light_topology.hpp"
#include "scene_document_test_support.hpp"
#include "service/record/json_parse.hpp"
#include "service/workspace/scene_document.hpp"

namespace arborix::workspace::test {
namespace report_payloads_test {

namespace ms = model_scene;
using record::write_json;

// The surface of the box [origin, origin + size]^3 as a mesh body, triangles
// wound outward (or inward when asked).
std::string box_mesh(const std::array<int, 3>& origin, int size, std::vector<int> more_origin_x = {},
                     bool inward_second = false) {
    // Every extra x gives another box of the same size, y and z. Origin (0, 0, 0), size 1 and
    // extra x 3 give boxes over x 0 to 1 and 3 to 4, which do not touch and so form two
    // components.
    std::vector<std::array<int, 3>> boxes{origin};
    for (int x : more_origin_x) boxes.push_back({x, origin[1], origin[2]});
    // Corners 0 to 3 go round the bottom and 4 to 7 round the top, so corner i + 4 lies above
    // corner i. The triangles below depend on this numbering.
    static constexpr int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Two triangles a side, counter-clockwise seen from outside. For {0, 2, 1} the edges (1, 1, 0)
    // and (1, 0, 0) have the cross product (0, 0, -1), which points down and out of the bottom.
    static constexpr int outward[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                           {3, 7, 6}, {3, 6, 2}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    std::string vertices;
    std::string indices;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        for (const auto& c : corner) {
            if (!vertices.empty()) vertices += ",";
            vertices += fmt::format("[{},{},{}]", boxes[b][0] + c[0] * size, boxes[b][1] + c[1] * size,
                                    boxes[b][2] + c[2] * size);
        }
        // Only the second box is ever reversed, however many there are.
        const bool inward = inward_second && b == 1;
        for (const auto& t : outward) {
            if (!indices.empty()) indices += ",";
            // Each box has its own eight vertices, so the indices of the second one run from 8 to
            // 15.
            const int base = static_cast<int>(b) * 8;
            // Swapping the last two corners of a triangle turns its winding round without moving
            // the surface.
            indices += inward ? fmt::format("{},{},{}", base + t[0], base + t[2], base + t[1])
                              : fmt::format("{},{},{}", base + t[0], base + t[1], base + t[2]);
        }
    }
    // Doubled braces are how fmt writes a literal brace.
    return fmt::format(R"({{"mesh":{{"vertices":[{}],"indices":[{}]}}}})", vertices, indices);
}

// The nodes are inserted as raw JSON and must include their own outer braces. Everything else is a
// fixed minimal scene with the light driver disabled.
ms::ModelScene scene_with_nodes(const std::string& nodes) {
    return must_read<ms::ModelScene>(
        R"({"schemaVersion": 9, "displayDistanceUnit": "m", "radiationSchema": "par400700PhotonV1",
            "skyDistributionProfile": "isotropicSkyV1", "skyDiscretizationProfile": "turtle46V1",
            "environmentalDriver": {"mode": "disabled"}, "lightSettings": {}, "nodes": )" +
        nodes + "}");
}

// The document names "crop/leaf2" first, so the order of the reports below cannot simply be the
// order of the text. The first mesh argument is the pair of unit boxes, the second the big box.
TEST(ReportPayloads, TopologyReportsOfAScene) {
    // A box of edge 2 (volume 8); two unit boxes (volume 1 each), the second
    // wound inward. Paths in byte order: "crop/Leaf1" before "crop/leaf2".
    const auto scene = scene_with_nodes(fmt::format(
        R"({{"crop/leaf2": {{"interceptLight": true, "shape": {}}},
            "crop/Leaf1": {{"interceptLight": true, "shape": {}}}}})",
        box_mesh({0, 0, 0}, 1, {3}, true), box_mesh({0, 0, 5}, 2)));
    const auto reports = ms::mesh_topology_reports(scene);
    ASSERT_TRUE(reports) << reports.error();
    // Must hold before the two elements are taken by index.
    ASSERT_EQ(reports->size(), 2u);
    // Volumes are sums of tetrahedra in 64-bit floats: the known answers within a few ulps.
    const auto& big = (*reports)[0];
    const auto& pair = (*reports)[1];
    EXPECT_EQ(big.object_path, "crop/Leaf1");
    ASSERT_EQ(big.components.size(), 1u);
    EXPECT_NEAR(big.components[0].enclosed_volume, 8.0, 1e-13);
    EXPECT_EQ(pair.object_path, "crop/leaf2");
    EXPECT_EQ(pair.connected_component_count, 2u);
    ASSERT_EQ(pair.components.size(), 2u);
    EXPECT_NEAR(pair.components[0].enclosed_volume, 1.0, 1e-14);
    // The reversed box still has a positive volume; its winding is told by the flag alone.
    EXPECT_NEAR(pair.components[1].enclosed_volume, 1.0, 1e-14);
    EXPECT_FALSE(pair.components[0].winding_reversed);
    EXPECT_TRUE(pair.components[1].winding_reversed);

    // The same reports with their exact volumes, as text.
    auto exact = *reports;
    // Golden text needs exact digits, which the computed sums may miss in the last place. The
    // change is made on a copy, so the measured reports remain for the round trip below.
    exact[0].components[0].enclosed_volume = 8.0;
    exact[1].components[0].enclosed_volume = 1.0;
    exact[1].components[1].enclosed_volume = 1.0;
    EXPECT_EQ(
        write_json(exact),
        R"([{"objectPath":"crop/Leaf1","classification":"closedShell","vertexCount":8,"triangleCount":12,)"
        R"("connectedComponentCount":1,"components":[{"componentIndex":0,"vertexCount":8,"triangleCount":12,)"
        R"("enclosedVolume":8.0,"windingReversed":false}]},)"
        R"({"objectPath":"crop/leaf2","classification":"closedShell","vertexCount":16,"triangleCount":24,)"
        R"("connectedComponentCount":2,"components":[)"
        R"({"componentIndex":0,"vertexCount":8,"triangleCount":12,"enclosedVolume":1.0,"windingReversed":false},)"
        R"({"componentIndex":1,"vertexCount":8,"triangleCount":12,"enclosedVolume":1.0,"windingReversed":true}]}])");
    // The computed volumes are used here, whatever their last digits, and the comparison is exact:
    // the number texts must lose nothing.
    const std::string written = write_json(*reports);
    // The text reads back to the same reports.
    EXPECT_EQ(must_read<std::vector<ms::MeshTopologyReport>>(written), *reports);
    EXPECT_EQ(error_reading<ms::MeshTopologyReport>(
                  R"({"objectPath":"a","classification":"openSurface","vertexCount":0,"triangleCount":0,)"
                  R"("connectedComponentCount":0,"components":[]})"),
              "unknown variant `openSurface`, expected `closedShell`");
    EXPECT_EQ(write_json(std::vector<ms::MeshTopologyReport>{}), "[]");
}

// Two nodes give one measure, because the group has no shape and gets no entry. The area is 2 x (2
// + 2 + 1) = 10.
TEST(ReportPayloads, MeasuresOfAScene) {
    // A document cuboid 1 x 1 x 1 with scale (2, 1, 1): 2 x 1 x 1, area 10, volume 2.
    const auto scene = scene_with_nodes(
        R"({"box": {"shape": "cuboid", "dimensions": {"cuboid": [1, 1, 1]}, "transform": {"scale": [2, 1, 1]}},
            "group": {"shape": "none"}})");
    const auto measures = ms::compute_scene_geometry_metrics(scene);
    ASSERT_TRUE(measures) << measures.error();
    ASSERT_EQ(measures->size(), 1u);
    EXPECT_EQ((*measures)[0].object_path, "box");
    EXPECT_NEAR((*measures)[0].area, 10.0, 1e-13);
    EXPECT_NEAR((*measures)[0].volume, 2.0, 1e-13);
    EXPECT_EQ(must_read<std::vector<ms::MeshMeasureReport>>(write_json(*measures)), *measures);
    // Whole numbers keep a ".0" when the field is a floating point one.
    EXPECT_EQ(write_json(std::vector<ms::MeshMeasureReport>{{"box", 10.0, 2.0}}),
              R"([{"objectPath":"box","area":10.0,"volume":2.0}])");

    // JSON has no text for NaN or infinity, so both become null. Only the text is compared, since
    // NaN never equals itself.
    const std::vector<ms::MeshMeasureReport> odd{
        {"crop/leaf", 0.1, std::numeric_limits<double>::quiet_NaN()},
        {"crop/\"stem\"", std::numeric_limits<double>::infinity(), 1e-7},
    };
    EXPECT_EQ(write_json(odd), R"([{"objectPath":"crop/leaf","area":0.1,"volume":null},)"
                               R"({"objectPath":"crop/\"stem\"","area":null,"volume":1e-7}])");
}

TEST(ReportPayloads, CanonicalMeshUsesShortest32BitTexts) {
    ms::CustomShapeMesh mesh;
    // The texts must be the shortest for 32 bits: 0.1f widened to a double would print as
    // 0.10000000149011612.
    mesh.vertices = {{0.1f, -2.5f, 3.0f},
                     {1e-8f, 16777216.0f, 0.3f},
                     {std::numeric_limits<float>::infinity(), 0.0f, -0.0f}};
    // Four indices are not whole triangles, and 4294967295 is far beyond the three vertices.
    // Writing and reading take them as they are; neither checks the mesh.
    mesh.indices = {0, 1, 2, 4294967295u};
    mesh.reference_dimensions = {0.2f, 1.0f, 7.5f};
    const std::string written = write_json(mesh);
    EXPECT_EQ(written, R"({"vertices":[[0.1,-2.5,3.0],[1e-8,16777216.0,0.3],[null,0.0,-0.0]],)"
                       R"("indices":[0,1,2,4294967295],"referenceDimensions":[0.2,1.0,7.5]})");

    // Each finite text reads back to the same 32-bit value; a coordinate must be
    // a number, so the null written for the infinite one does not read.
    EXPECT_EQ(error_reading<ms::CustomShapeMesh>(written), "invalid type: null, expected f32");
    ms::CustomShapeMesh finite = mesh;
    finite.vertices[2][0] = 0.0f;
    const auto again = must_read<ms::CustomShapeMesh>(write_json(finite));
    EXPECT_EQ(again.vertices[0], mesh.vertices[0]);
    EXPECT_EQ(again.vertices[1], mesh.vertices[1]);
    // Equality cannot see a lost sign, as -0.0 equals 0.0, so the sign bit is tested itself.
    EXPECT_TRUE(std::signbit(again.vertices[2][2]));
    EXPECT_EQ(again.indices, mesh.indices);
    EXPECT_EQ(again.reference_dimensions, mesh.reference_dimensions);
    EXPECT_EQ(write_json(ms::CustomShapeMesh{}),
              R"({"vertices":[],"indices":[],"referenceDimensions":[1.0,1.0,1.0]})");
}

TEST(ReportPayloads, UnitValidation) {
    // An empty unit and "-" both count as valid. The keys of this answer are in snake case, unlike
    // the camel case of the reports.
    const struct {
        const char* unit;
        const char* answer;
    } cases[] = {
        {"m.s^-1", R"({"is_valid":true,"error":null})"},
        {"", R"({"is_valid":true,"error":null})"},
        {"-", R"({"is_valid":true,"error":null})"},
        {"µmol.m^-2.s^-1", R"({"is_valid":true,"error":null})"},
        {"m s", R"({"is_valid":false,"error":"Units with whitespaces are not allowed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(write_json(validate_unit_text(c.unit)), c.answer);
    }
    // The wording for an unknown unit is left open; it only has to be there and not be empty.
    const auto unknown = validate_unit_text("furlong");
    EXPECT_FALSE(unknown.is_valid);
    ASSERT_TRUE(unknown.error.has_value());
    EXPECT_FALSE(unknown.error->empty());
}

TEST(ReportPayloads, LightSamplingReport) {
    // A sun and the 46 sky sectors over 50,000 samples, and counts beyond 2^53
    // that a double could not hold.
    const engine::LightSamplingReport report{"surfaceSamplingV1", 50000, 50048, 47, 2352256};
    const std::string written = write_json(report);
    EXPECT_EQ(written,
              R"({"profile":"surfaceSamplingV1","requestedPrimarySamples":50000,)"
              R"("effectivePrimarySamples":50048,"activeDirectionCount":47,"directionQueryCount":2352256})");
    EXPECT_EQ(must_read<engine::LightSamplingReport>(written), report);
    // 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992. The last
    // count is 2^64 - 1, the largest the type holds.
    const engine::LightSamplingReport saturated{"surfaceSamplingV1", 1, 9007199254740993u, 0,
                                                18446744073709551615u};
    const std::string large = write_json(saturated);
    EXPECT_EQ(large, R"({"profile":"surfaceSamplingV1","requestedPrimarySamples":1,)"
                     R"("effectivePrimarySamples":9007199254740993,"activeDirectionCount":0,)"
                     R"("directionQueryCount":18446744073709551615})");
    EXPECT_EQ(must_read<engine::LightSamplingReport>(large), saturated);
}

}  // namespace
}  // namespace arborix::workspace::test
