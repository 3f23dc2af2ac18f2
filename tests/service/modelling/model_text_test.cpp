/*
 * Drives ModelManager through the texts and scenes a window receives and checks what each step
 * leaves: the stored text, the model, the parse errors, the console lines and the stale mark of a
 * compiled entry. A changed text is parsed into the window's existing model, the same text again
 * returns the kept errors and touches nothing, and a reset builds a new model in either case. A
 * scene is stored per window; it reaches an existing model at once and otherwise waits for the
 * text that creates one. The stale mark belongs to a stored entry, so tests that read it store a
 * fresh one first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "service/modelling/model_manager.hpp"
#include "tests/service/modelling/modelling_test_support.hpp"

namespace arborix::modelling {
namespace model_text_test {

using testing::ConsoleLines;
using testing::kBrokenMessage;
using testing::kBrokenText;
using testing::kGrowthText;
using testing::kSceneText;
using testing::stem_scene;
using Errors = std::vector<ModelParseError>;

class ModelText : public ::testing::Test {
  protected:
    ConsoleLines console;
    ModelManager manager{console.sink()};
    testing::ScratchFolder scratch;

    std::string model_name(std::string_view window) {
        return manager.read_model(window, [](const model::Model& model) { return model.name; }).value();
    }
    // Both unwraps have to succeed, so an entry must have been stored for the window first.
    bool entry_stale(std::string_view window) {
        return manager.compiled_model_entry(window).value().value().stale;
    }
    // A fresh compiled entry for the window, as a finished build leaves it.
    void store_fresh_entry(std::string_view window) {
        // The assertion returns from this helper alone; the calling test goes on after a failure.
        ASSERT_EQ(manager.store_compiled_model_entry(window, testing::entry_in(scratch.build_folder(window))),
                  true);
    }
};

TEST_F(ModelText, AChangedTextIsParsedPrintedStoredAndMarksTheCompiledModelStale) {
    EXPECT_EQ(manager.set_model_code("w", kGrowthText), Errors{});
    EXPECT_EQ(model_name("w"), "Model_w");
    EXPECT_TRUE(console.take().empty());  // no errors, no line
    store_fresh_entry("w");

    // Parse errors are part of a successful answer: the text is kept as given, and the window's
    // compiled entry turns stale.
    EXPECT_EQ(manager.set_model_code("w", kBrokenText), (Errors{{5, std::string(kBrokenMessage)}}));
    EXPECT_EQ(console.take(),
              std::vector<std::string>{"Model parse errors for window 'w': [(5, \"Problem parsing "
                                       "equation right hand side: Unknown item (q).\")]"});
    EXPECT_EQ(manager.get_model_code("w"), std::string(kBrokenText));
    EXPECT_TRUE(entry_stale("w"));
}

// The editor's text goes through the same model build as the command line:
// a text that asks for more elements than the limit is refused before they are
// built, and the token of a message is cut.
TEST_F(ModelText, TheEditorsTextIsRefusedAtOnceAndItsMessagesCutTheirTokens) {
    const std::string nested_arrays =
        "indepvar(t, d)\nmodel(Leaf) {\nparam(k, 1)\n}\nmodel(Shoot) {\nmodel(leaf[1000], Leaf)\n}\n"
        "model(Plant) {\nmodel(shoot[1000], Shoot)\n}\nmodel(plant[1000], Plant)";
    EXPECT_EQ(manager.set_model_code("w", nested_arrays),
              (Errors{{11, "Submodel expansion would create more than 1000000 instance elements."}}));
    EXPECT_TRUE(
        manager.read_model("w", [](const model::Model& model) { return model.submodel_instances.empty(); })
            .value());

    // A token of a million letters is shown by its first 200 and an ellipsis.
    const std::string cut = std::string(200, 'q') + "\u2026";
    EXPECT_EQ(manager.set_model_code("w", std::string(1'000'000, 'q') + " = 1"),
              (Errors{{1, "Problem parsing equation left hand side: Unknown item (" + cut + ")."}}));
    console.take();
}

// Two families, each within the element limit and over it together: the
// editor's text is refused before either is built (both were built, a million
// components, and the text accepted). So is a family that a for statement
// declares beside another, and instances that the elements of a loop declare
// (the first element's were built before the second was refused).
TEST_F(ModelText, TheEditorsTextOverTheLimitTogetherIsRefusedBeforeAnythingIsBuilt) {
    const std::string families = "Indexed component families would create more than 1000000 elements.";
    const struct {
        std::string text;
        Errors errors;
    } cases[] = {
        {"indepvar(t, d)\nparam(x[999999], 1)\nparam(y[2], 1)", {{3, families}}},
        {"indepvar(t, d)\nparam(k[1], 1)\nfor i in k\n{\nparam(x[999999], 1)\n}\nparam(y[2], 1)", {{7, families}}},
        {"indepvar(t, d)\nmodel(A) {\nparam(k, 1)\n}\nmodel(H) {\nmodel(a[500000], A)\n}\nmodel(s[2], A)\n"
         "for i in s\n{\nmodel(x[i], H)\n}",
         {{11, "Submodel expansion would create more than 1000000 instance elements."}}},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        // A window of its own for each case, so a model left by an earlier case cannot be seen.
        const std::string window = "w" + std::to_string(k);
        EXPECT_EQ(manager.set_model_code(window, c.text), c.errors) << c.text;
        EXPECT_TRUE(manager
                        .read_model(window,
                                    [](const model::Model& model) {
                                        return model.component_count() == 0 && model.submodel_instances.empty();
                                    })
                        .value())
            << c.text;
    }
    console.take();
}

TEST_F(ModelText, TheSameTextTwiceIsNeitherParsedNorPrintedNorMarksStale) {
    ASSERT_TRUE(manager.set_model_code("w", kBrokenText));
    console.take();
    store_fresh_entry("w");
    // A run leaves its final model: same text, another state.
    model::Model finished("Finished run");
    ASSERT_TRUE(model::parse_source(finished, kBrokenText).size() == 1);
    // The value 9.0 differs from the text's 0.5, so a second parse would show up in the value read
    // below.
    finished.get_parameter_mut("k")->set_value(9.0);
    ASSERT_EQ(manager.store_model("w", std::move(finished)), true);

    EXPECT_EQ(manager.set_model_code("w", kBrokenText), (Errors{{5, std::string(kBrokenMessage)}}));
    EXPECT_TRUE(console.take().empty());
    // Storing the finished model did not mark the entry either.
    EXPECT_FALSE(entry_stale("w"));
    EXPECT_EQ(model_name("w"), "Finished run");
    EXPECT_EQ(manager.get_component_value("w", "k"), 9.0);
}

TEST_F(ModelText, AChangedTextReparsesTheWindowsModelInPlace) {
    ASSERT_TRUE(manager.set_model_code("w", kGrowthText));
    // This model has no components, so the k read below must come from the new parse, while the
    // kept name shows that the model was not replaced.
    ASSERT_EQ(manager.store_model("w", model::Model("Finished run")), true);
    EXPECT_EQ(manager.set_model_code("w", kBrokenText).value().size(), 1u);
    EXPECT_EQ(model_name("w"), "Finished run");
    EXPECT_EQ(manager.get_component_value("w", "k"), 0.5);
}

TEST_F(ModelText, ResetAlwaysBuildsANewModelAndMarksStaleEvenForTheSameText) {
    ASSERT_TRUE(manager.set_model_code("w", kBrokenText));
    console.take();
    ASSERT_EQ(manager.store_model("w", model::Model("Finished run")), true);
    store_fresh_entry("w");

    // With the same text, set_model_code would leave all of this alone; here the name goes back to
    // Model_w, k is there again and the entry is stale.
    EXPECT_EQ(manager.reset_model_code("w", kBrokenText), (Errors{{5, std::string(kBrokenMessage)}}));
    EXPECT_EQ(model_name("w"), "Model_w");
    EXPECT_EQ(manager.get_component_value("w", "k"), 0.5);
    EXPECT_TRUE(entry_stale("w"));
    EXPECT_EQ(console.take(),
              std::vector<std::string>{"Model parse errors after reset for window 'w': [(5, "
                                       "\"Problem parsing equation right hand side: Unknown item "
                                       "(q).\")]"});
    // A reset of a window that never had anything creates it.
    EXPECT_EQ(manager.reset_model_code("fresh", kGrowthText), Errors{});
    EXPECT_EQ(manager.get_model_code("fresh"), std::string(kGrowthText));
    EXPECT_TRUE(console.take().empty());
}

TEST_F(ModelText, TheCodeOfAWindowIsItsTextThenItsModelsLinesThenEmpty) {
    // An unknown window is answered with an empty text, not an error.
    EXPECT_EQ(manager.get_model_code("nobody"), "");
    model::Model stored("Finished run");
    model::parse_source(stored, kGrowthText);
    // This window gets a model but no text of its own, so the answer has to come from the lines
    // the model kept while parsing.
    ASSERT_EQ(manager.store_model("run", std::move(stored)), true);
    EXPECT_EQ(manager.get_model_code("run"), std::string(kGrowthText));
    ASSERT_TRUE(manager.set_model_code("run", "indepvar(t, d)"));
    EXPECT_EQ(manager.get_model_code("run"), "indepvar(t, d)");
}

TEST_F(ModelText, AStoredSceneReachesTheModelThatTheNextTextCreates) {
    ASSERT_TRUE(manager.set_model_scene("w", stem_scene()));
    EXPECT_EQ(manager.stats()->total_models, 0u);  // a scene alone makes no model
    EXPECT_EQ(manager.set_model_code("w", kSceneText), Errors{});
    // A failed assertion in the callback leaves just the callback. The value() at the end unwraps
    // the result, so a window without a model cannot skip the checks unnoticed.
    manager
        .read_model("w",
                    [](const model::Model& model) {
                        ASSERT_TRUE(model.scene && model.hydrated_scene);
                        EXPECT_EQ(*model.scene, stem_scene());
                        EXPECT_EQ(*model.hydrated_scene, stem_scene());
                        EXPECT_NE(model.get_component("stem.light.absorbed_par"), nullptr);
                    })
        .value();
    EXPECT_EQ(manager.get_component_value("w", "stem.geom.length"), 0.75);
}

TEST_F(ModelText, ANewSceneIsAttachedAndTheModelReparsedFromItsOwnLines) {
    const std::string without_scene = "Geometry properties require an attached 3D model scene.";
    // The model exists despite this error, which gives the scene set below something to parse
    // again.
    EXPECT_EQ(manager.set_model_code("w", kSceneText), (Errors{{3, without_scene}}));
    store_fresh_entry("w");

    ASSERT_TRUE(manager.set_model_scene("w", stem_scene(2.0f)));
    EXPECT_EQ(manager.require_model("w"), Errors{});
    // The re-parse's errors are kept with the model: none now, so the same
    // text answers none without parsing.
    EXPECT_EQ(manager.set_model_code("w", kSceneText), Errors{});
    EXPECT_EQ(manager.get_component_value("w", "stem.geom.length"), 2.0);
    EXPECT_TRUE(entry_stale("w"));
    EXPECT_EQ(manager.get_model_scene("w").value(), std::optional(stem_scene(2.0f)));

    // A reset builds with the stored scene too.
    EXPECT_EQ(manager.reset_model_code("w", kSceneText), Errors{});
    EXPECT_EQ(manager.get_component_value("w", "stem.geom.length"), 2.0);
}

TEST_F(ModelText, ARejectedSceneChangesNothing) {
    ASSERT_TRUE(manager.set_model_scene("w", stem_scene()));
    ASSERT_TRUE(manager.set_model_code("w", kSceneText));
    store_fresh_entry("w");

    // The rejected scenes use length 3, so a scene taken over in part would show as 3.0 where 0.75
    // is expected.
    model_scene::ModelScene old_schema = stem_scene(3.0f);
    old_schema.schema_version = 8;
    EXPECT_EQ(manager.set_model_scene("w", old_schema).error(),
              "Unsupported 3D scene schema version 8 (expected 9)");
    model_scene::ModelScene orphan = stem_scene(3.0f);
    orphan.nodes.at("stem").parent_path = "nowhere";
    EXPECT_FALSE(manager.set_model_scene("w", orphan));
    // Valid, but an open mesh cannot take part in the light computation.
    model_scene::ModelScene open_leaf = stem_scene(3.0f);
    model_scene::SceneObject leaf;
    // A single triangle: each of its three edges belongs to one face, which leaves the mesh open.
    leaf.shape = model_scene::ModelShape::mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    leaf.intercept_light = true;
    open_leaf.nodes.emplace("leaf", leaf);
    // Shows that general validation accepts the scene, so the rejection below comes from the light
    // topology check.
    ASSERT_EQ(model_scene::validate_model_scene(open_leaf), std::nullopt);
    const auto rejected = manager.set_model_scene("w", open_leaf);
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().starts_with("Invalid light topology for scene object 'leaf': "))
        << rejected.error();

    EXPECT_EQ(manager.get_model_scene("w").value(), std::optional(stem_scene()));
    EXPECT_EQ(manager.get_component_value("w", "stem.geom.length"), 0.75);
    EXPECT_FALSE(entry_stale("w"));
    // Reading the scene of an untouched window is no error, just an empty answer.
    EXPECT_EQ(manager.get_model_scene("other").value(), std::nullopt);
}

TEST(FormatParseErrors, EachErrorBecomesOneLineInOrder) {
    EXPECT_EQ(format_parse_errors({}), std::vector<std::string>{});
    EXPECT_EQ(format_parse_errors({{12, "Unknown item (q)."}, {3, "Expected: a, b"}}),
              (std::vector<std::string>{"Line 12: Unknown item (q).", "Line 3: Expected: a, b"}));
}

TEST(ParseErrorsDebugText, QuotesAndEscapesEachMessage) {
    EXPECT_EQ(parse_errors_debug_text({}), "[]");
    // The input holds real quotes, a tab, a backslash and line ends; the answer spells each as a
    // two-character escape, which the expected literal has to escape once more.
    EXPECT_EQ(parse_errors_debug_text({{1, "say \"hi\"\t\\"}, {20, "a\nb\r"}}),
              "[(1, \"say \\\"hi\\\"\\t\\\\\"), (20, \"a\\nb\\r\")]");
}

}  // namespace
}  // namespace arborix::modelling
