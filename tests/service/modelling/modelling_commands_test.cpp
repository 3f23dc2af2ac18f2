/*
 * Runs the modelling commands by name through a command table and compares their answers, which
 * are JSON text on success and a plain message on failure. The Commands struct holds what a call
 * needs: one ModelManager, registered as state, the table, a fake platform and the console lines.
 * Texts, models and scenes are kept per window label, so many tests are sequences in which a step
 * depends on what earlier steps stored. Where a scene is used, it is set on the manager before the
 * text is given. Expected values are written in place, read from a golden file, or taken from a
 * second Commands that must behave alike.
 */
#include "service/modelling/modelling_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "service/command/fake_platform.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/record/json_parse.hpp"
#include "tests/core/engine/rustc_test_support.hpp"
#include "tests/service/modelling/modelling_test_support.hpp"

namespace arborix::modelling {
namespace modelling_commands_test {

namespace fs = std::filesystem;
using command::CommandResult;
using testing::ConsoleLines;
using testing::kGrowthText;

// A file that cannot be opened gives an empty string and no error; parsing the golden file would
// then fail on the empty text. Binary mode keeps line endings as they are in the file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The modelling commands over one manager, invoked as the router does.
struct Commands {
    // Must be declared before manager: members are initialised in the order of declaration, and
    // the manager's initialiser calls console.sink().
    ConsoleLines console;
    std::shared_ptr<ModelManager> manager = std::make_shared<ModelManager>(console.sink());
    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;

    Commands() {
        register_commands(table);
        // The commands reach the manager through this registry entry. It is the same shared object
        // as the member, so a scene set directly on c.manager is seen by later commands.
        states.add(std::string(model_manager_key), manager);
    }
    CommandResult invoke(std::string window, std::string_view name, std::string_view arguments = "{}") {
        command::CommandContext context{std::move(window), states, platform};
        // The arguments must be valid JSON text, as the parsed value is taken without a check. A
        // slip in a test's own argument string therefore does not come back as a command's error
        // answer.
        return table.invoke(name, context, record::parse_json(arguments).value());
    }
    // The arguments {"code": text}.
    static std::string code(std::string_view text) {
        // Writing the text as a JSON string adds the quotes and escapes line breaks and quotes
        // inside it, so a model text of several lines can be passed as it is.
        return "{\"code\":" + record::write_json(std::string(text)) + "}";
    }
};

// Builds the failed result, so that expected errors can stand in the same tables as expected
// answers.
CommandResult error(std::string text) { return std::unexpected(std::move(text)); }

// An answer as readable text, for comparisons.
std::string shown(const CommandResult& answer) {
    // The leading word keeps the two cases apart: an answer and an error with the same text do not
    // compare equal.
    return answer ? "answer " + *answer : "error " + answer.error();
}

// An independent variable, an array of two leaves and a plant whose scene
// object gives it light components.
constexpr std::string_view kPlantText =
    "indepvar(t, d, 'Time')\n"
    "inputvar(rain, mm)\n"
    "model(Leaf, 'A leaf') {\n"
    "  param(rate, 0.25_d^-1, 'Growth rate')\n"
    "  dervar(area, 2_cm^2, 'Leaf area')\n"
    "  deriv(area) = rate * area\n"
    "}\n"
    "model(Plant) {\n"
    "  algvar(absorbed, µmol.s^-1)\n"
    "  absorbed = light.absorbed_par\n"
    "}\n"
    "model(leaf[2], Leaf)\n"
    "model(plant, Plant, 'The plant')\n";

model_scene::ModelScene plant_scene() {
    model_scene::ModelScene scene;
    // The key is the name of the plant instance in kPlantText, which ties the box to that
    // instance; Plant's equation for absorbed reads light.absorbed_par.
    scene.nodes.emplace("plant", model::testing::cuboid_object(0.5f, 0.5f, 1.0f));
    return scene;
}

TEST(ModellingCommands, ExtractModelVariablesGolden) {
    Commands c;
    // The scene goes in first, so that it is there when the command below parses the text on
    // demand.
    ASSERT_TRUE(c.manager->set_model_scene("w", plant_scene()));
    const CommandResult answer = c.invoke("w", "extract_model_variables", Commands::code(kPlantText));
    ASSERT_TRUE(answer) << answer.error();
    // Both sides are compared as parsed JSON, so line breaks and indentation in the golden file
    // make no difference.
    const auto golden = nlohmann::ordered_json::parse(
        read_file(fs::path(ARBORIX_TEST_DATA_DIR) / "extract_model_variables.json"));
    // Keys in order, values exact.
    EXPECT_EQ(nlohmann::ordered_json::parse(*answer), golden) << *answer;
}

TEST(ModellingCommands, ModelTextAndParseOnDemand) {
    Commands c;
    // Chosen to give opposite answers to kGrowthText: it has an implicit variable and no derived
    // one. If a step below used it instead of the stored text, false would become true and true
    // would become false.
    const std::string other = Commands::code("param(k, 1)\nimplvar(z, 1)\nresidual(z) = z - 1\n");
    struct Step {
        std::string window, command, arguments;
        CommandResult answer;
    };
    // The steps share one manager and must run in this order. For fresh, the failed commands must
    // leave the text empty; for w, the first command stores the text that the later ones rely on.
    const std::vector<Step> steps{
        // A window that has neither text nor model.
        {"fresh", "get_model_code", "{}", "\"\""},
        {"fresh", "extract_model_variables", Commands::code(""), error("Model not found for window 'fresh'")},
        {"fresh", "has_derived_variables", Commands::code(""), error("Model not found for window 'fresh'")},
        {"fresh", "get_model_code", "{}", "\"\""},
        // Parsed on demand: the code becomes the window's text.
        {"w", "has_derived_variables", Commands::code(kGrowthText), "true"},
        {"w", "get_model_code", "{}", record::write_json(std::string(kGrowthText))},
        // With a text stored, a differing code is ignored.
        {"w", "has_implicit_variables", other, "false"},
        {"w", "has_derived_variables", other, "true"},
        {"w", "get_model_code", "{}", record::write_json(std::string(kGrowthText))},
        // Components: unknown names, kinds without derivative or residual.
        {"w", "get_component_value", R"({"componentName":"k"})", "0.5"},
        {"w", "get_component_value", R"({"componentName":"nope"})", "null"},
        {"w", "get_component_derivative", R"({"componentName":"k"})", "null"},
        {"w", "get_component_derivative", R"({"componentName":"W"})", "0.0"},
        {"w", "get_component_residual", R"({"componentName":"W"})", "null"},
        {"fresh", "get_component_value", R"({"componentName":"k"})", error("Model not found for window 'fresh'")},
        // Missing arguments are refused before the body runs.
        {"fresh", "set_model_code", "{}", error("invalid args `code` for command `set_model_code`: command set_model_code missing required key code")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.window + " " + step.command + " " + step.arguments);
        // Compared as shown text, so that a failure prints the answer or the error message itself.
        EXPECT_EQ(shown(c.invoke(step.window, step.command, step.arguments)), shown(step.answer));
    }
}

TEST(ModellingCommands, NaNValuesAnswerNull) {
    Commands c;
    // An input variable is NaN until a run gives it its series.
    ASSERT_EQ(c.invoke("w", "set_model_code", Commands::code("indepvar(t, d)\ninputvar(rain, mm)\n")), "[]");
    // JSON has no NaN, so null stands for it. An unknown name also answers null, so a caller
    // cannot tell the two apart by this answer.
    EXPECT_EQ(c.invoke("w", "get_component_value", R"({"componentName":"rain"})"), "null");
}

TEST(ModellingCommands, UnitDisplayStoresTheCodeOnEveryCall) {
    Commands c;
    // The component does not exist and the answer is null, yet the text must be stored all the
    // same, as the next call shows.
    EXPECT_EQ(c.invoke("w", "get_component_unit_display", R"j({"componentName":"nope","code":"param(k, 1_m)"})j"),
              "null");
    EXPECT_EQ(c.invoke("w", "get_model_code"), R"j("param(k, 1_m)")j");
    EXPECT_EQ(c.invoke("w", "get_component_unit_display", R"j({"componentName":"k","code":"param(k, 1_m)"})j"),
              "\"m\"");
    // Another text replaces it, and the unit is that of the new model.
    EXPECT_EQ(c.invoke("w", "get_component_unit_display", R"j({"componentName":"k","code":"param(k, 2_s)"})j"),
              "\"s\"");
    EXPECT_EQ(c.invoke("w", "get_model_code"), "\"param(k, 2_s)\"");
    // A dimensionless component has no unit text.
    EXPECT_EQ(c.invoke("w", "get_component_unit_display", R"j({"componentName":"k","code":"param(k, 2)"})j"), "null");
}

TEST(ModellingCommands, TemplatesAreReadFromTheTextAlone) {
    Commands c;
    const std::string templates = Commands::code(
        "model(Leaf, 'A leaf') {\n  param(k, 1)\n}\nmodel(Root) {\n}\nmodel(leaf, Leaf)\nx = unknown\n");
    struct Step {
        std::string window, command, arguments;
        std::optional<CommandResult> answer;  // none: not checked
    };
    // Each get_model_templates step reads the text stored by the step before it, so the order is
    // part of the test.
    const std::vector<Step> steps{
        {"w", "get_model_templates", "{}", "[]"},
        {"w", "set_model_code", Commands::code("param(k, 1)"), "[]"},
        {"w", "get_model_templates", "{}", "[]"},
        // The text fails to parse as a model; its templates are still listed.
        {"w", "set_model_code", templates,
         R"([{"line":7,"message":"Problem parsing equation left hand side: Unknown item (x)."}])"},
        {"w", "get_model_templates", "{}", R"([{"name":"Leaf","description":"A leaf"},{"name":"Root","description":""}])"},
        {"other", "get_model_templates_for_window", R"({"windowLabel":"w"})",
         R"([{"name":"Leaf","description":"A leaf"},{"name":"Root","description":""}])"},
        // An unknown window's text is "".
        {"w", "get_model_templates_for_window", R"({"windowLabel":"nowhere"})", "[]"},
        {"w", "set_model_code", Commands::code("model(A) {\n}\nmodel(B, 'b', 'c') {\n}"), std::nullopt},
        {"w", "get_model_templates", "{}", error("Invalid submodel template declaration.")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.window + " " + step.command + " " + step.arguments);
        const CommandResult answer = c.invoke(step.window, step.command, step.arguments);
        // A step without an expected answer has still run, and must: the step after it needs the
        // stored text, whose second template has one argument too many. That makes the whole
        // command fail, so the valid template A is not listed either.
        if (step.answer) {
            EXPECT_EQ(shown(answer), shown(*step.answer));
        }
    }
}

TEST(ModellingCommands, TopologyForWindowActsOnTheNamedWindow) {
    Commands c;
    ASSERT_TRUE(c.manager->set_model_scene("w", plant_scene()));
    // Parsing must succeed here, or the topology compared below would be that of a model with
    // errors.
    ASSERT_EQ(shown(c.invoke("w", "set_model_code", Commands::code(kPlantText))), "answer []");
    const CommandResult own = c.invoke("w", "get_model_topology");
    ASSERT_TRUE(own);
    // Makes sure that the answer holds an array element, so the comparison that follows is not
    // between two empty lists.
    EXPECT_NE(own->find(R"("path":"leaf[1]")"), std::string::npos) << *own;
    // The window other has no model of its own, so an equal answer shows that the label in the
    // arguments decides, not the calling window.
    EXPECT_EQ(c.invoke("other", "get_model_topology_for_window", R"({"windowLabel":"w"})"), own);
    // The reverse case: the caller has a model, but the named window has none, and the caller's
    // model must not be used in its place.
    EXPECT_EQ(c.invoke("w", "get_model_topology_for_window", R"({"windowLabel":"nope"})"),
              error("Model not found for window 'nope'"));
    EXPECT_EQ(c.invoke("other", "get_model_topology"), error("Model not found for window 'other'"));
}

TEST(ModellingCommands, SnapshotOfTheWindowsModel) {
    Commands c;
    EXPECT_EQ(shown(c.invoke("w", "get_current_model_snapshot")), "error Model not found for window 'w'");
    model_scene::ModelScene scene;
    scene.nodes.emplace("box", model::testing::cuboid_object(1, 2, 3));
    ASSERT_TRUE(c.manager->set_model_scene("w", scene));
    ASSERT_EQ(shown(c.invoke("w", "set_model_code", Commands::code("param(k, 2)\ninputvar(rain, mm)\n"))),
              "answer []");
    // No independent variable: time null; the input variable's NaN as null;
    // the active cuboid's five entries although the text never names them.
    EXPECT_EQ(shown(c.invoke("w", "get_current_model_snapshot")),
              R"(answer {"time":null,"values":{"box.geom.area":22.0,"box.geom.height":3.0,"box.geom.length":1.0,)"
              R"("box.geom.volume":6.0,"box.geom.width":2.0,"box.light.absorbed_par":0.0,)"
              R"("box.light.incident_par":0.0,"box.light.reflected_par":0.0,"box.light.transmitted_par":0.0,)"
              R"("k":2.0,"light.incoming_par":0.0,"light.incoming_par_diffuse":0.0,)"
              R"("light.incoming_par_direct":0.0,"rain":null},"derivatives":{},"residuals":{}})");
}

TEST(ModellingCommands, DebugDumpOfTheWindowsModel) {
    Commands c;
    EXPECT_EQ(shown(c.invoke("w", "debug_dump_model_state")), "error Model not found for window 'w'");
    const std::string text = "param(k, 2)\nalgvar(a)\na = q\n";
    // Succeeds in spite of the bad line: parse errors are part of the answer and do not make the
    // command fail.
    ASSERT_TRUE(c.invoke("w", "set_model_code", Commands::code(text)));
    const CommandResult dump = c.invoke("w", "debug_dump_model_state");
    ASSERT_TRUE(dump) << dump.error();
    const auto json = nlohmann::ordered_json::parse(*dump);
    // The keys are gathered in the order in which they were written, which ordered_json keeps, so
    // the order is checked as well as the names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"windowLabel", "modelName", "modelCode", "parseErrors",
                                              "componentCount", "components"}));
    EXPECT_EQ(json["windowLabel"], "w");
    EXPECT_EQ(json["modelName"], "Model_w");
    EXPECT_EQ(json["modelCode"], text);
    EXPECT_EQ(json["parseErrors"].dump(),
              R"([{"line":3,"message":"Problem parsing equation right hand side: Unknown item (q)."}])");
    EXPECT_EQ(json["componentCount"], 2);
    ASSERT_EQ(json["components"].size(), 2u);
    // The index counts from 0 in the order of the text: k is 0 and a is 1.
    EXPECT_EQ(json["components"][1]["index"], 1);
    EXPECT_EQ(json["components"][1]["name"], "a");
    // A parameter's flag is a boolean; its derived-variable fields are null.
    EXPECT_EQ(json["components"][0]["hasInitialEquation"], false);
    EXPECT_TRUE(json["components"][0]["initialValue"].is_null());
}

TEST(ModellingCommands, StatsAnswerWithoutAnyModel) {
    Commands c;
    // Asking for the stats must not create an entry for the asking window: the counts stay 0 and
    // the window list stays empty.
    EXPECT_EQ(c.invoke("w", "get_model_manager_stats"),
              R"({"active_stop_flags":0,"compiled_model_cache_entries":0,"model_scenes":0,)"
              R"("stored_model_codes":0,"total_models":0,"windows":[]})");
    ASSERT_TRUE(c.invoke("w", "set_model_code", Commands::code("param(k, 1)")));
    // Asked from x, but the numbers cover the manager as a whole: w is listed, and x is not added
    // by asking.
    EXPECT_EQ(c.invoke("x", "get_model_manager_stats"),
              R"({"active_stop_flags":0,"compiled_model_cache_entries":0,"model_scenes":0,)"
              R"("stored_model_codes":1,"total_models":1,"windows":["w"]})");
}

// The parser's corpus, working and broken models alike.
std::vector<fs::path> corpus_texts() {
    // ARBORIX_SOURCE_DIR has to be defined by the build. If the folder is not there,
    // directory_iterator throws, and the test that asked for the texts fails.
    const fs::path folder = fs::path(ARBORIX_SOURCE_DIR) / "tests/core/model/build/data/corpus";
    std::vector<fs::path> texts;
    // For a name such as a.broken.txt the extension is still .txt, so broken texts are picked up
    // along with the working ones.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".txt") texts.push_back(entry.path());
    // The order in which a folder is read is not specified. Sorting fixes it, which matters
    // because the texts are run one after another in the same windows.
    std::sort(texts.begin(), texts.end());
    return texts;
}

// What a window holds after a command: its text, variables, topology, stats
// and whether its compiled entry went stale.
std::vector<CommandResult> window_state(Commands& c) {
    // Entries in braces are evaluated from left to right, so two fixtures passed through here
    // receive the same six calls in the same order. The empty code is enough because a text has
    // been stored before.
    return {c.invoke("w", "get_model_code"), c.invoke("w", "extract_model_variables", Commands::code("")),
            c.invoke("w", "get_model_topology"), c.invoke("w", "get_model_manager_stats"),
            c.invoke("w", "debug_dump_model_state"), c.invoke("w", "get_current_model_snapshot")};
}

TEST(ModellingCommands, SetAndParseModelCodeAreTheSameCommand) {
    const auto texts = corpus_texts();
    // Without this check an empty folder would let the test pass with nothing compared.
    ASSERT_FALSE(texts.empty());
    // Two separate managers with the same window label, as the label appears in stats, dump and
    // error texts and would otherwise make them differ.
    Commands set, parse;
    for (Commands* c : {&set, &parse}) ASSERT_TRUE(c->manager->set_model_scene("w", model::testing::corpus_scene()));
    for (const fs::path& path : texts) {
        SCOPED_TRACE(path.filename().string());
        const std::string arguments = Commands::code(read_file(path));
        // Each text twice: the second call takes the unchanged-text path.
        for (int round = 0; round < 2; ++round) {
            // The same text goes to both commands, each on its own manager, so neither call can
            // find work already done by the other.
            const CommandResult by_set = set.invoke("w", "set_model_code", arguments);
            const CommandResult by_parse = parse.invoke("w", "parse_model_code", arguments);
            ASSERT_TRUE(by_set) << by_set.error();
            EXPECT_EQ(by_set, by_parse);
            // Ties the file name to the result in both directions: a .broken.txt text must report
            // at least one line error, and another text must report none.
            EXPECT_EQ(path.string().ends_with(".broken.txt"), *by_set != "[]") << *by_set;
            // Equal answers alone could hide different stored state, so the window is read back
            // through six other commands after each call.
            EXPECT_EQ(window_state(set), window_state(parse));
            // Compared in every round, so that a message written by just one of the two commands
            // is tied to the text and round that caused it.
            EXPECT_EQ(set.console.take(), parse.console.take());
        }
    }
}

TEST(ModellingCommands, CompiledModelSupportIsABlockingCommandWithoutArguments) {
    Commands c;
    const command::Command* row = c.table.find("check_compiled_model_support");
    ASSERT_NE(row, nullptr);
    // This command is registered to run as Blocking, unlike the rows checked in the last test,
    // which run as Task.
    EXPECT_EQ(row->runs, command::Runs::Blocking);
    // No rustc anywhere: answered at once, never as an error.
    testing::ScratchFolder scratch;
    // HOME and PATH both lead to the scratch folder, so the answer does not depend on a Rust
    // installation on the machine running the test. The folder is declared first and is therefore
    // destroyed after these two.
    const ::arborix::testing::ScopedEnv home("HOME", scratch.path().string());
    const ::arborix::testing::ScopedEnv path("PATH", scratch.path().string());
    // Arguments are not read; the command works without a manager.
    command::StateRegistry none;
    command::CommandContext context{"w", none, c.platform};
    // Called on the table directly, since Commands::invoke would pass the registry with the
    // manager and an arguments object.
    const CommandResult answer = c.table.invoke("check_compiled_model_support", context, command::Json());
    ASSERT_TRUE(answer) << answer.error();
    // Only the start and the end of the answer are fixed; the rest of the reason text may change
    // without breaking the test. The version is null, as no compiler was found.
    EXPECT_TRUE(answer->starts_with(R"({"available":false,"reasonCode":"rustc_not_found","reason":"Rust compiler)"))
        << *answer;
    EXPECT_TRUE(answer->ends_with(R"(,"rustcVersion":null})")) << *answer;
}

TEST(ModellingCommands, EveryRowIsInTheTable) {
    Commands c;
    for (std::string_view name :
         {"get_model_code", "set_model_code", "parse_model_code", "reset_model_code", "get_component_value",
          "get_component_derivative", "get_component_residual", "get_model_topology",
          "get_model_topology_for_window", "get_model_manager_stats", "has_derived_variables",
          "has_implicit_variables", "extract_model_variables", "get_component_unit_display",
          "get_model_templates", "get_model_templates_for_window", "get_current_model_snapshot",
          "debug_dump_model_state"}) {
        const command::Command* row = c.table.find(name);
        // Stops at the first missing name, because the row is read in the next line. A command
        // that is renamed or moved to another way of running has to be changed in this list too.
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->runs, command::Runs::Task) << name;
    }
}

}  // namespace
}  // namespace arborix::modelling
