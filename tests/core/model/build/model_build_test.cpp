// The model build: model text in, blocks or messages by source line out.
#include "core/model/build/model_build.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/model/block/block.hpp"
#include "core/model/model.hpp"
#include "core/model_scene/scene.hpp"
#include "tests/core/model/build/model_build_support.hpp"

namespace arborix::model {
namespace model_build_test {

using testing::plant_scene;
using testing::run_compute;
using testing::run_initial;
using testing::value_of;

using Errors = std::vector<LineError>;

// The model text of every block of a list, one entry per block.
std::vector<std::string> block_texts(const std::vector<std::unique_ptr<Block>>& blocks) {
    std::vector<std::string> texts;
    for (const auto& block : blocks) {
        std::string text;
        for (const std::string& line : block->to_model_text()) {
            if (!text.empty()) text += " | ";
            text += line;
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// --- brace layout, line ends, state between builds ------------------------------

TEST(ModelBuild, BracesOnTheLinesOfTheirHeadersAreLaidOut) {
    // "if (k > 1) {", "} else {", "while (y < 3) {" and "}}" all split.
    Model model("braces");
    const Errors errors = parse_source(model,
                                       "indepvar(t, d)\n"
                                       "param(k, 0.5)\n"
                                       "algvar(x)\n"
                                       "algvar(y)\n"
                                       "x = k\n"
                                       "y = 0\n"
                                       "if (k > 1) {\n"
                                       "  y = 1\n"
                                       "} else {\n"
                                       "  while (y < 3) {\n"
                                       "    y = y + 1\n"
                                       "}}\n");
    ASSERT_EQ(errors, Errors{});
    ASSERT_EQ(model.compute_blocks.size(), 2U);
    EXPECT_EQ(model.compute_blocks[1]->kind(), BlockKind::IfThenElse);
    run_compute(model);
    EXPECT_EQ(value_of(model, "y"), 3.0);
}

TEST(ModelBuild, CommentsAfterLoneBracesAndHeadersAreIgnored) {
    // Each brace and header on a line of its own, each with a comment.
    Model model("comments");
    const Errors errors = parse_source(model,
                                       "indepvar(t, d)\n"
                                       "param(k, 0.5)\n"
                                       "algvar(y)\n"
                                       "y = 0\n"
                                       "if (k > 1) // large k\n"
                                       "{ // then\n"
                                       "  y = 1\n"
                                       "}  // end of then\n"
                                       "else // small k\n"
                                       "{\n"
                                       "  while (y < 3) // count up\n"
                                       "  {\n"
                                       "    y = y + 1\n"
                                       "  } // end of while\n"
                                       "} // end of if\n");
    ASSERT_EQ(errors, Errors{});
    ASSERT_EQ(model.compute_blocks.size(), 2U);
    EXPECT_EQ(model.compute_blocks[1]->kind(), BlockKind::IfThenElse);
    run_compute(model);
    EXPECT_EQ(value_of(model, "y"), 3.0);
}

TEST(ModelBuild, MessagesOfLaidOutPiecesLandOnTheirSourceLine) {
    // Line 4 becomes "while (z < 3)" and "{": both pieces fail and the two
    // messages are joined. "x = 1 {" and "} y = 2" are not split: the first
    // is an equation that goes on over the next line.
    Model model("pieces");
    const Errors errors = parse_source(model,
                                       "indepvar(t, d)\n"
                                       "algvar(x)\n"
                                       "x = 1\n"
                                       "while (z < 3) {\n"
                                       "  x = 2\n"
                                       "}\n"
                                       "x = 1 {\n"
                                       "} y = 2\n");
    EXPECT_EQ(errors, (Errors{
                          {4,
                           "Problem parsing the 'while' statement argument: Unknown item (z).\n"
                           "Unrecognized line format."},
                          {6, "Unrecognized line format."},
                          {8, "Not an equation (should contain one '=' sign)."},
                      }));
}

TEST(ModelBuild, CarriageReturnsStayWithTheirLines) {
    Model model("crlf");
    const Errors errors = parse_source(model,
                                       "indepvar(t, d)\r\n"
                                       "param(k, 2)\r\n"
                                       "algvar(x)\r\n"
                                       "x = k * 2\r\n"
                                       "while (x < 9) {\r\n"
                                       "  x = x + 1\r\n"
                                       "}\r\n"
                                       "y = 1\r\n");
    EXPECT_EQ(errors, (Errors{{8, "Problem parsing equation left hand side: Unknown item (y)."}}));
    ASSERT_EQ(model.source_lines.size(), 9U);
    EXPECT_EQ(model.source_lines[0], "indepvar(t, d)\r");
    EXPECT_EQ(model.source_lines[8], "");
    run_compute(model);
    EXPECT_EQ(value_of(model, "x"), 9.0);
}

TEST(ModelBuild, SplitsAtLineFeedsOnly) {
    Model empty("empty");
    EXPECT_EQ(parse_source(empty, ""), Errors{});
    EXPECT_EQ(empty.source_lines, std::vector<std::string>{""});

    Model trailing("trailing");
    EXPECT_EQ(parse_source(trailing, "const(c, 1)\n"), Errors{});
    EXPECT_EQ(trailing.source_lines, (std::vector<std::string>{"const(c, 1)", ""}));
    EXPECT_EQ(trailing.expanded_source_lines, trailing.source_lines);
}

// A text handed over is built as the same text read in place: the same
// messages, lines and blocks, and the caller keeps nothing of it.
TEST(ModelBuild, AHandedOverTextBuildsAsTheTextReadInPlace) {
    const std::string texts[] = {
        "",
        "\n",
        "param(k, 2)\nalgvar(x)\nx = k * 3\n",
        "param(k, 2)\nalgvar(x)\nx = k * 3",
        "indepvar(t, d)\r\nalgvar(x)\r\nx = 1\r\n",
        "a = 1\nparam(p)\nb = 2\n",
        "algvar(x)\nif (x > 0) {\nx = 1\n",
        "model(Leaf) {\n  param(k, 1)\n}\nmodel(leaf[2], Leaf)\nmodel(extra, Leef)",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Model read("read");
        const Errors expected = parse_source(read, std::string_view(text));
        Model handed("handed");
        std::string owned = text;
        EXPECT_EQ(parse_source(handed, std::move(owned)), expected);
        EXPECT_TRUE(owned.empty());
        EXPECT_EQ(handed.source_lines, read.source_lines);
        EXPECT_EQ(handed.expanded_source_lines, read.expanded_source_lines);
        EXPECT_EQ(handed.component_count(), read.component_count());
        EXPECT_EQ(block_texts(handed.compute_blocks), block_texts(read.compute_blocks));
    }
}

TEST(ModelBuild, ErrorsComeSortedByLine) {
    Model model("sorted");
    const Errors errors = parse_source(model, "a = 1\nparam(p)\nb = 2\n");
    EXPECT_EQ(errors, (Errors{
                          {1, "Problem parsing equation left hand side: Unknown item (a)."},
                          {2, "No parameter value."},
                          {3, "Problem parsing equation left hand side: Unknown item (b)."},
                      }));
    EXPECT_EQ(model.line_errors.size(), 3U);
}

// A message shows the token of the text that it is about; a token of a
// megabyte is cut as every error line cuts a value, at the same line.
TEST(ModelBuild, LongTokensInMessagesAreCut) {
    const std::string long_name(1'000'000, 'a');
    const std::string cut_name = std::string(200, 'a') + "\u2026";
    const std::string bangs(100'000, '!');
    struct Case {
        std::string text;
        Errors errors;
    };
    const Case cases[] = {
        {long_name + " = 1",
         {{1, "Problem parsing equation left hand side: Unknown item (" + cut_name + ")."}}},
        {"algvar(x)\nx = " + bangs,
         {{2,
           "Problem parsing equation right hand side: Unknown item (" + std::string(200, '!') + "\u2026)."}}},
        {"algvar(y)\ny = sum i in " + long_name + " { 1 }",
         {{2, "Unknown indexed component family '" + cut_name + "'."}}},
        {"model(a, " + long_name + ")", {{1, "Unknown submodel template '" + cut_name + "'."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        Model model("long tokens");
        const Errors errors = parse_source(model, c.text);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST(ModelBuild, ATextWithoutDeclarationsKeepsTheComponents) {
    Model model("kept");
    ASSERT_EQ(parse_source(model, "param(k, 2)\nalgvar(x)\nx = k * 3\n"), Errors{});
    ASSERT_EQ(model.compute_blocks.size(), 1U);

    // An empty text: no message, the components stay, the blocks go.
    EXPECT_EQ(parse_source(model, ""), Errors{});
    EXPECT_EQ(model.component_count(), 2U);
    EXPECT_TRUE(model.compute_blocks.empty());

    // Equations alone are parsed against the components of the earlier build.
    EXPECT_EQ(parse_source(model, "x = k + 1\n"), Errors{});
    run_compute(model);
    EXPECT_EQ(value_of(model, "x"), 3.0);

    // A declaration replaces them all.
    EXPECT_EQ(parse_source(model, "const(c, 1)\n"), Errors{});
    EXPECT_EQ(model.component_count(), 1U);
    EXPECT_NE(model.get_component("c"), nullptr);
}

// Right-hand sides whose calls and inline ifs nest 60 levels deep are built,
// checked and computed (their unit checks used to take about 2.6 times longer
// per level of calls: 22 levels took minutes).
TEST(ModelBuild, DeeplyNestedEquationsAreCheckedAndComputed) {
    // Level by level: a call, a then branch, arithmetic, a call in a comparison
    // of a condition; `value` follows the text with x = 3. A call on top: an
    // inline if's unit is its then branch's alone, and its condition is
    // checked only where the if itself is checked.
    const auto nested = [](std::string text, double& value) {
        for (int level = 0; level < 60; ++level) {
            switch (level % 4) {
                case 0:
                    text = fmt::format("abs({})", text);
                    value = std::fabs(value);
                    break;
                case 1:
                    text = fmt::format("if(x > 1_m; {}; x)", text);
                    break;
                case 2:
                    text = fmt::format("({} + x / 10)", text);
                    value += 0.3;
                    break;
                default:
                    text = fmt::format("if(abs({}) > 3.2_m; 2 * x; x)", text);
                    value = std::fabs(value) > 3.2 ? 6.0 : 3.0;
                    break;
            }
        }
        value = std::fabs(value);
        return fmt::format("abs({})", text);
    };
    double value = 3.0;
    const std::string good = nested("x", value);
    double ignored = 0.0;
    const std::string bad = nested("(x + 1_s)", ignored);

    Model model("nested");
    const Errors errors = parse_source(
        model,
        fmt::format("indepvar(t, s)\nalgvar(x, m)\nalgvar(y, m)\nalgvar(z, m)\nx = 3_m\ny = {}\nz = {}\n",
                    good, bad));
    EXPECT_EQ(
        errors,
        (Errors{
            {7,
             "Right hand side equation is invalid: Left and right operands should have matching units for addition operator."}}));
    run_compute(model);
    EXPECT_EQ(value_of(model, "y"), value);
}

// --- scene references ------------------------------------------------------------

TEST(ModelBuild, GeometryReferenceMessages) {
    // The scene (plant_scene): stem cylinder 0.75 x 0.5, box cuboid 1 x 2 x 3,
    // old an inactive cuboid, empty without shape, tetra a mesh tetrahedron.
    Model model("geometry");
    model.scene = plant_scene();
    const Errors errors = parse_source(model,
                                       "indepvar(t, d)\n"
                                       "algvar(a)\n"
                                       "a = stem.geom.width\n"
                                       "a = geom.length + stem.geom.radius\n"
                                       "a = nothing.geom.length\n"
                                       "a = old.geom.length\n"
                                       "a = stem.geom.length + empty.geom.area\n"
                                       "a = box.geom.diameter\n"
                                       "a = tetra.geom.length\n"
                                       "a = tetra.geom.volume + stem.geom.volume\n"
                                       "a = b c\n");
    // One message per line, the first; the statement on line 11 is not parsed.
    EXPECT_EQ(
        errors,
        (Errors{
            {3, "Geometry property 'width' is not supported by object 'stem' with shape Cylinder."},
            {4, "Unqualified geom.* references are only allowed inside submodel instances."},
            {5, "No 3D scene object exists for geometry reference 'nothing'."},
            {6, "3D scene object 'old' is inactive."},
            {7, "Geometry property 'area' is not supported by object 'empty' with shape None."},
            {8, "Geometry property 'diameter' is not supported by object 'box' with shape Cuboid."},
            {9,
             "Geometry property 'length' is not supported by object 'tetra' with shape Mesh { vertices: [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]], indices: [0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3] }."},
        }));
    // Nothing was created, and no blocks are left behind.
    EXPECT_EQ(model.get_component("stem.geom.length"), nullptr);
    EXPECT_EQ(model.get_component("tetra.geom.volume"), nullptr);
    EXPECT_TRUE(model.compute_blocks.empty());
}

TEST(ModelBuild, GeometryComponentsHoldTheSceneValues) {
    Model model("geometry");
    model.scene = plant_scene();
    const Errors errors = parse_source(model,
                                       "indepvar(t, d)\n"
                                       "algvar(a, m)\n"
                                       "algvar(v, m^3)\n"
                                       "a = stem.geom.length + box.geom.height\n"
                                       "v = tetra.geom.volume + box.geom.volume\n"
                                       "// stem.geom.diameter only in a comment\n"
                                       "a = stem.geom.length\n");
    ASSERT_EQ(errors, Errors{});
    EXPECT_EQ(value_of(model, "stem.geom.length"), 0.75);
    EXPECT_EQ(value_of(model, "box.geom.height"), 3.0);
    EXPECT_DOUBLE_EQ(value_of(model, "tetra.geom.volume"), 1.0 / 6.0);
    EXPECT_DOUBLE_EQ(value_of(model, "box.geom.volume"), 6.0);
    // A comment counts as a reference.
    EXPECT_EQ(value_of(model, "stem.geom.diameter"), 0.5);
    // One component per reference, in order of first appearance, after the
    // light components of the scene.
    std::vector<std::string> geometry;
    for (const auto& component : model.components())
        if (component->kind() == ComponentKind::GeometryComponent) geometry.push_back(component->name());
    EXPECT_EQ(geometry, (std::vector<std::string>{"stem.geom.length", "box.geom.height", "tetra.geom.volume",
                                                  "box.geom.volume", "stem.geom.diameter"}));
    run_compute(model);
    EXPECT_DOUBLE_EQ(value_of(model, "v"), 6.0 + 1.0 / 6.0);

    // Built again without declarations, the components survive and are not
    // created a second time.
    const std::size_t count = model.component_count();
    EXPECT_EQ(parse_source(model, "a = stem.geom.length\n"), Errors{});
    EXPECT_EQ(model.component_count(), count);
}

TEST(ModelBuild, GeometryWithoutASceneIsReportedOnceAtTheFirstReference) {
    const std::string text =
        "indepvar(t, d)\n"
        "param(p, 1)\n"
        "algvar(a)\n"
        "a = stem.geom.length\n"
        "a = b c\n"
        "param(q, 2)\n"
        "a = box.geom.height\n";
    Model model("no scene");
    EXPECT_EQ(parse_source(model, text),
              (Errors{{4, "Geometry properties require an attached 3D model scene."}}));

    // Reordering moves an initial equation to the front: it is then the first
    // reference.
    std::string initial = text;
    initial.replace(initial.find("a = box.geom.height"), 19, "initial(q) = box.geom.height");
    EXPECT_EQ(parse_source(model, initial),
              (Errors{{7, "Geometry properties require an attached 3D model scene."}}));
}

TEST(ModelBuild, OrderingMessagesJoinTheSceneReferenceMessages) {
    // The reordering found a duplicate on line 3; the geometry stage ends the
    // build there too, and the two messages of the line are joined.
    Model model("merged");
    EXPECT_EQ(parse_source(model,
                           "param(k, 1)\n"
                           "initial(k) = 2\n"
                           "initial(k) = stem.geom.length\n"
                           "initial(k) = 3\n"),
              (Errors{
                  {3,
                   "Geometry properties require an attached 3D model scene.\n"
                   "Duplicate initial assignment for 'k' (first assigned on source line 2)."},
                  {4, "Duplicate initial assignment for 'k' (first assigned on source line 2)."},
              }));
}

TEST(ModelBuild, SceneMeasurementFailuresPassThrough) {
    // A cuboid without its dimension set: reading its height fails, and the
    // whole scene cannot be measured (area and volume).
    Model model("broken scene");
    model_scene::ModelScene scene = plant_scene();
    model_scene::SceneObject bare;
    bare.shape = model_scene::ModelShape::cuboid();
    scene.nodes.emplace("bare", bare);
    model.scene = scene;
    EXPECT_EQ(parse_source(model, "algvar(a)\na = bare.geom.height\na = box.geom.area\n"),
              (Errors{
                  {2, "Invalid scene object 'bare': active shape is missing its dimension profile"},
                  {3, "Invalid scene object 'bare': active shape is missing its dimension profile"},
              }));

    // A custom object whose 3D-object input is missing.
    Model custom("custom");
    scene = plant_scene();
    model_scene::SceneObject scan;
    scan.shape = model_scene::ModelShape::custom("scan-1");
    scan.dimensions.custom = model_scene::CustomDimensions{1, 1, 1};
    scene.nodes.emplace("scan", scan);
    custom.scene = scene;
    EXPECT_EQ(
        parse_source(custom, "algvar(a)\na = scan.geom.volume\n"),
        (Errors{
            {2,
             "Invalid geometry for 'scan' (input 'scan-1'): Custom 3D object input 'scan-1' is missing or invalid"}}));
}

TEST(ModelBuild, LightReferenceMessages) {
    const std::string text =
        "indepvar(t, d)\n"
        "algvar(a)\n"
        "a = stem.light.incident_par + light.incoming_par + box.light.reflected_par\n"
        "a = stem.light.absorbed\n"
        "a = box.light.\n"
        "a = old.light.incident_par\n"
        "a = nothing.light.reflected_par\n"
        "a = light.sky\n"
        "a = light.stem.incident_par\n"
        "a = leaf.light.incident_par.x + stem.light.transmitted_par + light.incoming_par_diffuse\n";
    Model model("light");
    model.scene = plant_scene();
    EXPECT_EQ(parse_source(model, text),
              (Errors{
                  {4, "Unknown light property 'absorbed'."},
                  {5, "Unknown light property ''."},
                  {6, "No active 3D scene object exists for light reference 'old'."},
                  {7, "No active 3D scene object exists for light reference 'nothing'."},
                  {8, "Unqualified light.* references are only allowed inside submodel instances."},
                  {9, "Unqualified light.* references are only allowed inside submodel instances."},
              }));

    Model without("no scene");
    EXPECT_EQ(parse_source(without, text),
              (Errors{
                  {3, "Light properties require an attached 3D model scene."},
                  {4, "Unknown light property 'absorbed'."},
                  {5, "Unknown light property ''."},
                  {6, "Light properties require an attached 3D model scene."},
                  {7, "Light properties require an attached 3D model scene."},
                  {8, "Unqualified light.* references are only allowed inside submodel instances."},
                  {9, "Unqualified light.* references are only allowed inside submodel instances."},
                  {10, "Light properties require an attached 3D model scene."},
              }));
}

TEST(ModelBuild, LightNamesTakenByOtherComponentsConflict) {
    // Components of the reserved names that are no light components, kept
    // from before because the text declares nothing.
    Model model("conflict");
    model.scene = plant_scene();
    model.add_component(Parameter::create("stem.light.incident_par", 1.0, "", ""));
    model.add_component(Parameter::create("light.incoming_par", 1.0, "", ""));
    EXPECT_EQ(
        parse_source(model, "a = stem.light.incident_par\n\nb = light.incoming_par\n"),
        (Errors{
            {1, "Model component 'stem.light.incident_par' conflicts with the reserved light namespace."},
            {3, "Model component 'light.incoming_par' conflicts with the reserved light namespace."},
        }));
}

TEST(ModelBuild, LightComponentsAreReadOnlyInputs) {
    Model model("light");
    model.scene = plant_scene();
    ASSERT_EQ(parse_source(model,
                           "algvar(a, µmol.s^-1)\n"
                           "algvar(b, µmol.m^-2.s^-1)\n"
                           "a = 2 * stem.light.absorbed_par\n"
                           "b = light.incoming_par / 2\n"),
              Errors{});
    model.find<LightComponent>("stem.light.absorbed_par")->committed_value = 3.0;
    model.find<SceneLightComponent>("light.incoming_par")->committed_value = 1.0;
    run_compute(model);
    EXPECT_EQ(value_of(model, "a"), 6.0);
    EXPECT_EQ(value_of(model, "b"), 0.5);
}

// --- the reordered flat model ---------------------------------------------------

TEST(ModelBuild, AFlatModelWithGeometryIsReordered) {
    Model model("reordered");
    model.scene = plant_scene();
    const Errors errors = parse_source(
        model,
        "indepvar(t, d)\n"                                       // 1
        "param(k, 1)\n"                                          // 2
        "initial(k) = ratio * 2\n"                               // 3  reads ratio, written on line 9
        "algvar(h, m)\n"                                         // 4
        "h = stem.geom.length * k\n"                             // 5  compute
        "/* a block comment\n"                                   // 6
        "   initial(k) = 5 spanning lines */ param(ratio, 1)\n"  // 7  declaration after the comment
        "initial(stem.geom.length) = 0.5_m\n"                    // 8
        "initial(ratio) = stem.geom.length * 4_m^-1\n"           // 9
        "param(unused, 3)\n");                                   // 10
    ASSERT_EQ(errors, Errors{});
    // Declarations first; stem's length before the ratio that reads it, the
    // ratio before k.
    EXPECT_EQ(
        block_texts(model.initial_blocks),
        (std::vector<std::string>{"initial(stem.geom.length) = 0.5",
                                  "initial(ratio) = (stem.geom.length * 4)", "initial(k) = (ratio * 2)"}));
    EXPECT_EQ(block_texts(model.compute_blocks), (std::vector<std::string>{"h = (stem.geom.length * k)"}));
    // The stored text is the user's.
    EXPECT_EQ(model.expanded_source_lines, model.source_lines);
    EXPECT_EQ(model.geometry_initialization_blocks, (std::set<std::size_t>{0}));
}

TEST(ModelBuild, MessagesOfAReorderedModelKeepTheirSourceLines) {
    Model model("reordered");
    model.scene = plant_scene();
    const Errors errors = parse_source(model,
                                       "indepvar(t, d)\n"                     // 1
                                       "param(k, 1_m)\n"                      // 2
                                       "initial(k) = stem.geom.length * 2\n"  // 3
                                       "algvar(h)\n"                          // 4
                                       "/* comment */ initial(k) = 3\n"       // 5  duplicate of line 3
                                       "initial(stem.geom.length) = k\n"      // 6  cycle with line 3
                                       "h = deriv(q)\n");                     // 7
    EXPECT_EQ(
        errors,
        (Errors{
            {3,
             "Unresolved initialization/derivative dependencies (cycle or missing prerequisite): stem.geom.length (dependency cycle or unresolved prerequisite)."},
            {5, "Duplicate initial assignment for 'k' (first assigned on source line 3)."},
            {6,
             "Unresolved initialization/derivative dependencies (cycle or missing prerequisite): k (dependency cycle or unresolved prerequisite)."},
            {7, "Problem parsing equation right hand side: Unknown item (q)."},
        }));
}

TEST(ModelBuild, ABlockCommentLeftOpenInAReorderedModelIsReported) {
    Model model("open comment");
    model.scene = plant_scene();
    EXPECT_EQ(parse_source(model, "algvar(h, m)\nh = stem.geom.length\n/* never closed\nh = 2\n"),
              (Errors{{3, "No closing '*/' found for block comment."}}));
}

// --- geometry initialisation ----------------------------------------------------

TEST(ModelBuild, TheGeometryPhaseHoldsGeometryWritersAndWhatTheyRead) {
    Model model("phase");
    model.scene = plant_scene();
    const Errors errors =
        parse_source(model,
                     "indepvar(t, d)\n"
                     "param(base, 0.2)\n"
                     "param(scale, 1)\n"
                     "param(area_share, 0)\n"
                     "param(unrelated, 0)\n"
                     "initial(scale) = base * 2\n"                      // read by the length writer
                     "initial(stem.geom.length) = scale * 1_m\n"        // writes geometry
                     "initial(area_share) = stem.geom.area * 1_m^-2\n"  // reads geometry only
                     "initial(box.geom.width) = 1.5_m\n"                // writes geometry
                     "initial(unrelated) = 4\n");
    ASSERT_EQ(errors, Errors{});
    EXPECT_EQ(
        block_texts(model.initial_blocks),
        (std::vector<std::string>{"initial(scale) = (base * 2)", "initial(stem.geom.length) = (scale * 1)",
                                  "initial(area_share) = (stem.geom.area * 1)",
                                  "initial(box.geom.width) = 1.5", "initial(unrelated) = 4"}));
    EXPECT_EQ(model.geometry_initialization_blocks, (std::set<std::size_t>{0, 1, 3}));
    run_initial(model);
    EXPECT_EQ(value_of(model, "scale"), 0.4);
}

TEST(ModelBuild, AnAreaReadInTheGeometryPhaseWaitsForEveryWriterOfItsObject) {
    Model model("area");
    model.scene = plant_scene();
    const Errors errors = parse_source(
        model,
        "param(w, 1)\n"
        "param(d, 0.3)\n"
        "initial(d) = 0.1 + w\n"                                  // written for the diameter
        "initial(stem.geom.diameter) = d * 1_m\n"                 // a property of stem
        "initial(box.geom.length) = stem.geom.area * 1_m^-1\n");  // geometry writer reading stem's area
    ASSERT_EQ(errors, Errors{});
    EXPECT_EQ(model.geometry_initialization_blocks, (std::set<std::size_t>{0, 1, 2}));
}

TEST(ModelBuild, ConditionsOfTheGeometryPhaseReadOnlyInitialValues) {
    const std::string prelude =
        "indepvar(t, d)\n"  // 1
        "param(age, 30)\n"  // 2
        "algvar(x)\n"       // 3
        "x = 1\n";          // 4
    Model model("conditions");
    model.scene = plant_scene();
    // A condition on a parameter is fine.
    EXPECT_EQ(parse_source(model, prelude + "if (age > 20) {\n"
                                            "  initial(stem.geom.length) = 1.2_m\n"
                                            "} else {\n"
                                            "  initial(stem.geom.length) = 0.6_m\n"
                                            "}\n"),
              Errors{});
    EXPECT_EQ(model.geometry_initialization_blocks, (std::set<std::size_t>{0}));

    // Reading an algebraic variable is not; with two such blocks only the
    // first is reported, at its first line.
    EXPECT_EQ(
        parse_source(model, prelude + "if (x > 0) {\n"                         // 5
                                      "  initial(stem.geom.length) = 1.2_m\n"  // 6
                                      "}\n"                                    // 7
                                      "else {\n"                               // 8
                                      "  if (age > x) {\n"                     // 9
                                      "    initial(stem.geom.length) = 2_m\n"  // 10
                                      "  } else {\n"                           // 11
                                      "    initial(stem.geom.length) = 3_m\n"  // 12
                                      "  }\n"                                  // 13
                                      "}\n"                                    // 14
                                      "if (x < 5) {\n"                         // 15
                                      "  initial(box.geom.length) = 1_m\n"
                                      "} else {\n"
                                      "  initial(box.geom.length) = 2_m\n"
                                      "}\n"),
        (Errors{
            {5,
             "Geometry initialization condition 'x>0': Only parameters, constants, geometry and initials of derived variables are allowed in initial() equation right hand side."}}));
}

// --- submodels --------------------------------------------------------------------

const std::string kLeaves =
    "indepvar(t, d)\n"                             // 1
    "param(efficiency, 0.01_g.µmol^-1.s.d^-1)\n"   // 2
    "model(Leaf, 'A leaf') {\n"                    // 3
    "  dervar(mass, 0.2_g)\n"                      // 4
    "  algvar(gain, g.d^-1)\n"                     // 5
    "  gain = efficiency * light.absorbed_par\n"   // 6
    "  deriv(mass) = gain\n"                       // 7
    "  geom.length = 0.1_m + mass * 0.2_m.g^-1\n"  // 8
    "}\n"                                          // 9
    "model(leaf[3], Leaf)\n"                       // 10
    "algvar(total, g)\n"                           // 11
    "total = sum i in leaf { leaf[i].mass }\n";    // 12

TEST(ModelBuild, SubmodelsAreExpandedBeforeTheStatements) {
    Model model("leaves");
    model.scene = testing::corpus_scene();
    ASSERT_EQ(parse_source(model, kLeaves), Errors{});
    EXPECT_EQ(model.submodel_instances.size(), 3U);
    EXPECT_NE(model.expanded_source_lines, model.source_lines);
    EXPECT_EQ(model.expanded_source_lines.size(), model.expansion_map.size());
    // The instance's unqualified references name its own scene object.
    EXPECT_FLOAT_EQ(value_of(model, "leaf[2].geom.length"), 0.08f);
    EXPECT_EQ(model.get_component("leaf[3].geom.length"), nullptr);

    run_initial(model);
    model.find<LightComponent>("leaf[1].light.absorbed_par")->committed_value = 100.0;
    run_compute(model);
    EXPECT_DOUBLE_EQ(value_of(model, "leaf[1].gain"), 1.0);
    EXPECT_DOUBLE_EQ(value_of(model, "total"), 0.6);
    EXPECT_DOUBLE_EQ(component_cast<DerivedVariable>(model.get_component("leaf[1].mass"))->derivative, 1.0);
}

TEST(ModelBuild, MessagesOfExpandedLinesLandOnTheTemplateLines) {
    Model model("leaves");
    model.scene = testing::corpus_scene();
    const Errors errors = parse_source(model,
                                       "indepvar(t, d)\n"                            // 1
                                       "model(Leaf, 'A leaf') {\n"                   // 2
                                       "  dervar(mass, 0.2_g)\n"                     // 3
                                       "  algvar(gain, g.d^-1)\n"                    // 4
                                       "  gain = efficiency * light.absorbed_par\n"  // 5
                                       "  deriv(mass) = gain * 1_d\n"                // 6
                                       "}\n"                                         // 7
                                       "model(leaf[3], Leaf)\n"                      // 8
                                       "algvar(total, g)\n"                          // 9
                                       "total = sum i in leaf { leaf[i].mas }\n");   // 10
    // One message per distinct text: the three copies of line 5 say the same.
    EXPECT_EQ(errors, (Errors{
                          {5, "Problem parsing equation right hand side: Unknown item (efficiency)."},
                          {6,
                           "Equation unit mismatch for component: leaf[0].mass.\n"
                           "Equation unit mismatch for component: leaf[1].mass.\n"
                           "Equation unit mismatch for component: leaf[2].mass."},
                          {10, "Problem parsing equation right hand side: Unknown item (leaf[0].mas)."},
                      }));

    // A leaf beyond the scene's: the geometry message names the template line.
    std::string more = kLeaves;
    more.replace(more.find("leaf[3], Leaf"), 13, "leaf[7], Leaf");
    EXPECT_EQ(parse_source(model, more),
              (Errors{{8, "No 3D scene object exists for geometry reference 'leaf[6]'."}}));
}

TEST(ModelBuild, ExpansionErrorsEndTheBuildAndKeepTheBlocks) {
    Model model("leaves");
    model.scene = testing::corpus_scene();
    ASSERT_EQ(parse_source(model, kLeaves), Errors{});
    const std::size_t blocks = model.compute_blocks.size();
    ASSERT_GT(blocks, 0U);

    std::string broken = kLeaves;
    broken.replace(broken.find("leaf[3], Leaf"), 13, "leaf[3], Leef");
    // The statement error on line 12 is not reached.
    broken += "total = nothing\n";
    EXPECT_EQ(parse_source(model, broken), (Errors{{10, "Unknown submodel template 'Leef'."}}));
    EXPECT_EQ(model.compute_blocks.size(), blocks);
    EXPECT_EQ(model.line_errors, (LineErrors{{10, "Unknown submodel template 'Leef'."}}));

    // A block comment that is never closed hides the rest of the text from the
    // expansion; it is reported with whatever else the expansion finds.
    EXPECT_EQ(parse_source(model, kLeaves + "/* unfinished\nmodel(extra, Leaf)\n"),
              (Errors{{13, "No closing '*/' found for block comment."}}));
}

TEST(ModelBuild, AWhileLoopMayBeTheOnlyWriterOfADerivative) {
    // In a text with submodels every statement is ordered; the loop reads the
    // derivative it writes (the next pass sees the last value) and must not
    // wait for itself.
    Model model("loop");
    ASSERT_EQ(parse_source(model,
                           "indepvar(t, d)\n"
                           "param(k, 0.5_d^-1)\n"
                           "model(Cell, 'A cell') {\n"
                           "  dervar(x, 1)\n"
                           "  deriv(x) = -k * x\n"
                           "}\n"
                           "model(cell, Cell)\n"
                           "dervar(y, 1)\n"
                           "algvar(n)\n"
                           "while (n < 2) {\n"
                           "  n = n + 1\n"
                           "  deriv(y) = n * 1_d^-1\n"
                           "}\n"),
              Errors{});
    run_compute(model);
    EXPECT_EQ(component_cast<DerivedVariable>(model.get_component("y"))->derivative, 2.0);
}

// --- faults of nested statements ------------------------------------------------

TEST(ModelBuild, MessagesInsideAForBodyLandOnTheBodyLine) {
    // Every copy of the body reports on line 9; the blank line 8 and the line
    // after the loop keep no message.
    Model model("for");
    EXPECT_EQ(parse_source(model,
                           "indepvar(t, d)\n"       // 1
                           "param(k[3], 1)\n"       // 2
                           "algvar(g[3])\n"         // 3
                           "algvar(z)\n"            // 4
                           "for i in k\n"           // 5
                           "{\n"                    // 6
                           "  g[i] = k[i] * 2\n"    // 7
                           "\n"                     // 8
                           "  z = unknown_thing\n"  // 9
                           "}\n"                    // 10
                           "z = 1\n"                // 11
                           "z = 2 + bad\n"),        // 12
              (Errors{
                  {9, "Problem parsing equation right hand side: Unknown item (unknown_thing)."},
                  {12, "Problem parsing equation right hand side: Unknown item (bad)."},
              }));
}

TEST(ModelBuild, ForBodiesWithStaticConditionsKeepTheirLines) {
    // The continue decides index 1 away; the chosen branches come from lines
    // 9 and 11, and their messages stay there.
    Model model("for");
    EXPECT_EQ(parse_source(model,
                           "param(k[3], 1)\n"         // 1
                           "algvar(g[3])\n"           // 2
                           "for i in k\n"             // 3
                           "{\n"                      // 4
                           "  if (i == 1)\n"          // 5
                           "  {\n"                    // 6
                           "    continue\n"           // 7
                           "  } else {\n"             // 8
                           "    g[i] = k[i] + bad\n"  // 9
                           "  }\n"                    // 10
                           "  g[i] = k[i] + worse\n"  // 11
                           "}\n"),                    // 12
              (Errors{
                  {9, "Problem parsing equation right hand side: Unknown item (bad)."},
                  {11, "Problem parsing equation right hand side: Unknown item (worse)."},
              }));
}

TEST(ModelBuild, NestedForLoopsEndAtTheBuildsTotal) {
    // Thirty loops over two elements, each in the body of the one before, ask
    // for 2^30 copies of the innermost line: the build once ran out of memory.
    // The build's total is made smaller than the default only to keep the
    // test quick; the loops need far more than either. A text with a submodel
    // is put into dependency order first, which expands the loops as well.
    const std::string loops = [] {
        std::string text;
        for (std::size_t level = 0; level < 30; ++level) text += fmt::format("for i{} in k\n{{\n", level);
        text += "x = 1\n";
        for (std::size_t level = 0; level < 30; ++level) text += "}\n";
        return text;
    }();
    for (const std::string head :
         {"param(k[2], 1)\nalgvar(x)\n",
          "model(Cell) {\nparam(p, 1)\n}\nmodel(c, Cell)\nparam(k[2], 1)\nalgvar(x)\n"}) {
        // The loop headers follow the head, each followed by "{".
        const auto first_header = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')) + 1;
        std::set<std::size_t> inner_headers;
        for (std::size_t level = 1; level < 30; ++level) inner_headers.insert(first_header + 2 * level);

        Model model("nested");
        model.for_expansion_limit = 100'000;
        const Errors errors = parse_source(model, head + loops);

        // The outermost loop fits; loops that no longer fit are refused at
        // their header line, and nothing else is reported.
        ASSERT_FALSE(errors.empty()) << head;
        for (const LineError& error : errors) {
            EXPECT_TRUE(inner_headers.contains(error.line)) << head << error.line;
            EXPECT_EQ(error.message, "Indexed for loop over 'k' expands to more than 100000 lines.") << head;
        }
        // The blocks hold the copies of the equation that fitted, within the total.
        std::size_t equations = 0;
        for (const auto& block : model.compute_blocks) equations += block->to_model_text().size();
        EXPECT_GT(equations, 0U) << head;
        EXPECT_LE(equations, 100'000U) << head;
    }
}

// --- nesting ----------------------------------------------------------------------

// `levels` nested "if (a > 0) {" lines around `inner`, each on a line of its own.
std::string nested_ifs(std::size_t levels, const std::string& inner) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "if (a > 0) {\n";
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += "}\n";
    return text;
}

// "if (<first>) {", x = 1_m, then `branches` times "} else if (<branch k>) {",
// x = 2_m, and a final else with x = 3_m; `branch` holds "{}" for k.
std::string else_if_chain(std::size_t branches, const std::string& first, const std::string& branch) {
    std::string text = fmt::format("if ({}) {{\nx = 1_m\n", first);
    for (std::size_t k = 1; k <= branches; ++k)
        text += "} else if (" + fmt::format(fmt::runtime(branch), k) + ") {\nx = 2_m\n";
    return text + "} else {\nx = 3_m\n}\n";
}

// --- the element limits -------------------------------------------------------------

// The families of the whole model together are held to the limit of one
// family, and the instance elements of all its declarations to theirs, before
// anything is built: two families of a flat text, each within the limit, were
// built whole (a million components, seconds and hundreds of megabytes) and
// the text accepted. The build ends there and keeps the previous one.
TEST(ModelBuild, TextsOverTheElementLimitsAreRefusedBeforeAnythingIsBuilt) {
    const std::string families = "Indexed component families would create more than 1000000 elements.";
    const std::string instances = "Submodel expansion would create more than 1000000 instance elements.";
    const struct {
        const char* what;
        std::string text;
        Errors errors;
    } cases[] = {
        {"the larger family first", "indepvar(t, d)\nparam(x[999999], 1)\nparam(y[2], 1)\n", {{3, families}}},
        {"the smaller family first", "indepvar(t, d)\nalgvar(y[2])\ndervar(x[999999], 1)\n", {{3, families}}},
        {"a family declared in a block",
         "indepvar(t, d)\nparam(a, 1)\nparam(x[999999], 1)\nif (a > 0)\n{\nalgvar(y[2])\n}\n",
         {{6, families}}},
        {"a flat text with geometry, reordered",
         "indepvar(t, d)\n// stem.geom.length\nconst(x[600000], 1)\ninputvar(y[400001])\n",
         {{4, families}}},
        {"families of instances and of the top level",
         "indepvar(t, d)\nmodel(A) {\nparam(k[1000], 1)\n}\nmodel(a[999], A)\nparam(x[1001], 1)\n",
         {{6, families}}},
        {"two arrays",
         "indepvar(t, d)\nmodel(A) {\nparam(k, 1)\n}\nmodel(a[999999], A)\nmodel(b[2], A)\n",
         {{6, instances}}},
        // Declarations inside loops count as the build meets them. A for
        // statement over a family declares what its first index keeps; with
        // geometry every declaration is read before the statements, continue
        // or not; a loop over an array declares per element (the first
        // element's half million instances were built before the second was
        // refused).
        {"a family declared by the index that a continue leaves",
         "indepvar(t, d)\nparam(k[3], 1)\nfor i in k\n{\nif (i > 0)\n{\ncontinue\n}\nparam(y[999990], 1)\n}\n"
         "param(z[8], 1)\n",
         {{11, families}}},
        {"a family declared in a loop, with geometry",
         "indepvar(t, d)\n// stem.geom.length\nparam(k[3], 1)\nfor i in k\n{\ncontinue\nparam(y[999990], 1)\n}\n"
         "param(z[8], 1)\n",
         {{9, families}}},
        {"instances of loop elements",
         "indepvar(t, d)\nmodel(A) {\nparam(k, 1)\n}\nmodel(H) {\nmodel(a[500000], A)\n}\nmodel(s[2], A)\n"
         "for i in s\n{\nmodel(x[i], H)\n}\n",
         {{11, instances}}},
    };
    for (const auto& c : cases) {
        Model model("previous");
        ASSERT_EQ(parse_source(model, "indepvar(t, d)\nparam(k, 2)\nalgvar(x, d)\nx = k * t\n"), Errors{});
        const std::size_t components = model.component_count();
        const std::vector<std::string> blocks = block_texts(model.compute_blocks);
        EXPECT_EQ(parse_source(model, c.text), c.errors) << c.what;
        EXPECT_EQ(model.component_count(), components) << c.what;
        EXPECT_EQ(block_texts(model.compute_blocks), blocks) << c.what;
        EXPECT_TRUE(model.submodel_instances.empty()) << c.what;
    }

    // A family that the build refuses on its own counts nothing: its
    // declaration does not parse, or a plain declaration took its name.
    const struct {
        const char* what;
        std::string text;
        Errors errors;
    } refused[] = {
        {"an invalid value",
         "indepvar(t, d)\nparam(x[1000000], abc)\nparam(y[2], 1)\n",
         {{2, "Invalid parameter value."}}},
        {"a name taken",
         "indepvar(t, d)\nparam(x, 1)\nparam(x[1000000], 1)\nparam(y[2], 1)\n",
         {{3, "Indexed component family 'x' conflicts with an existing scalar component."}}},
    };
    for (const auto& c : refused) {
        Model model("refused");
        EXPECT_EQ(parse_source(model, c.text), c.errors) << c.what;
        EXPECT_NE(model.get_component("y[1]"), nullptr) << c.what;
    }
    // A family in a for statement that builds nothing counts nothing: no
    // index keeps it, or the loop is refused on its own.
    const struct {
        const char* what;
        std::string text;
        Errors errors;
    } not_built[] = {
        {"a continue before it",
         "indepvar(t, d)\nparam(k[3], 1)\nfor i in k\n{\ncontinue\nparam(y[999999], 1)\n}\nparam(z[2], 1)\n",
         {}},
        {"a condition around the continue that is not static",
         "indepvar(t, d)\nparam(a, 1)\nparam(k[3], 1)\nfor i in k\n{\nif (a > 1)\n{\ncontinue\n}\n"
         "param(y[999999], 1)\n}\nparam(z[2], 1)\n",
         {{4, "continue in indexed for loops requires a static index condition."}}},
    };
    for (const auto& c : not_built) {
        Model model("not built");
        EXPECT_EQ(parse_source(model, c.text), c.errors) << c.what;
        EXPECT_NE(model.get_component("z[1]"), nullptr) << c.what;
        EXPECT_EQ(model.get_component("y[0]"), nullptr) << c.what;
    }
}

TEST(ModelBuild, BlocksNestedTooDeeplyAreRefusedAtTheirLine) {
    const std::string head = "indepvar(t, h)\nparam(a, 1)\nalgvar(x, m)\n";  // lines 1-3
    const std::string deep_message = "Block statements are nested too deeply (more than 200 levels).";
    const std::string chain_message =
        "Too many 'else if' branches: the blocks of this 'if' statement would nest more than 1000 levels deep.";
    // The recursive readers of every later stage ran out of stack on such a
    // text; the header of the 201st level (line 3 + 201) is refused.
    const std::string deep = nested_ifs(5000, "x = 1_m\n");
    const std::string deep_template =
        "model(Deep) {\n"               // 4
        "  param(k, 1)\n"               // 5
        "  algvar(y, m)\n" +            // 6
        nested_ifs(150, "y = 1_m\n") +  // ifs on lines 7-156
        "}\n";
    const struct {
        const char* what;
        std::string text;
        Errors errors;
    } cases[] = {
        {"flat", head + deep, {{204, deep_message}}},
        {"flat with geometry, reordered", head + "// stem.geom.length\n" + deep, {{205, deep_message}}},
        {"with submodels", head + "model(T) {\nparam(k, 1)\n}\nmodel(s, T)\n" + deep, {{208, deep_message}}},
        {"the header on a line of its own",
         head + "if (a > 0)\n{\n" + nested_ifs(199, "while (a < 0)\n\n{\n}\n") + "}\n",
         {{205, deep_message}}},
        // Each "else if" branch is a block inside the branch before it: the
        // 1000th branch (line 4 + 2 * 1000) would be the 1001st level.
        {"a long else-if chain", head + else_if_chain(150000, "a > 0", "a > {}"), {{2004, chain_message}}},
        {"an else-if chain five levels down",
         head + nested_ifs(5, else_if_chain(1000, "a > 0", "a > {}")),
         {{9 + 2 * 995, chain_message}}},
        // 150 levels around the instance and 150 in its template: the 51st
        // level of the template body (line 7 + 50) goes past the limit. The
        // template's own block is no statement block.
        {"deep through expansion",
         head + deep_template + nested_ifs(150, "model(d, Deep)\n"),
         {{57, deep_message}}},
    };
    for (const auto& c : cases) {
        Model model("deep");
        EXPECT_EQ(parse_source(model, c.text), c.errors) << c.what;
    }

    // At the limit the text builds and computes, also inside a template.
    Model model("deep");
    ASSERT_EQ(parse_source(model, head + "x = 0_m\n" + nested_ifs(200, "x = 1_m\n")), Errors{});
    run_compute(model);
    EXPECT_EQ(value_of(model, "x"), 1.0);
    ASSERT_EQ(parse_source(model, head + "x = 0_m\nmodel(Deep) {\nparam(k, 1)\nalgvar(y, m)\ny = 0_m\n" +
                                      nested_ifs(200, "y = 1_m\n") + "}\nmodel(d, Deep)\n"),
              Errors{});
    run_compute(model);
    EXPECT_EQ(value_of(model, "d.y"), 1.0);
    // The longest chain: no condition holds, so the evaluation goes down
    // through every branch to the final else.
    ASSERT_EQ(parse_source(model, head + else_if_chain(999, "a < 0", "a < -{}")), Errors{});
    run_compute(model);
    EXPECT_EQ(value_of(model, "x"), 3.0);
}

}  // namespace
}  // namespace arborix::model
