/*
 * Checks which workspace records, defaults and error texts come out of the Botaniq XML parser, and
 * how its attribute and unescape helpers convert single values. Most cases pass a document through
 * parsed() or failure(), which turn an unexpected outcome into a test failure, then inspect the
 * resulting records directly or as a JSON tree. Section fixtures come from ARBORIX_TEST_DATA_DIR,
 * while edge cases are written inline so the element order that matters stays visible. Many inline
 * documents turn on one distinction: a start tag opens a context or a pending record, and an end
 * tag closes or commits it. The tests share no state, so they can run in any order.
 */
#include "desktop/botaniq/botaniq_parser.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/botaniq/botaniq_attributes.hpp"
#include "tests/desktop/botaniq/expat_check.hpp"
#include "tests/desktop/botaniq/record_json.hpp"

namespace arborix::botaniq {
namespace botaniq_parser_test {

using nlohmann::json;
using testing::to_json;

// Binary mode keeps the bytes as stored, line endings and byte order mark included. A file that
// cannot be opened raises no error here and yields an empty string; the parser accepts that as an
// empty workspace, so the mistake surfaces only in the caller's comparison.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ARBORIX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The expectation is non-fatal, so after a parse failure the caller goes on with a default
// workspace; that is why callers assert an optional section before dereferencing it. The streamed
// error() is evaluated only when the expectation fails, which is the only time an error exists.
BotaniqWorkspace parsed(std::string_view text) {
    auto workspace = parse_botaniq_workspace(text);
    EXPECT_TRUE(workspace.has_value()) << text << "\n" << workspace.error();
    return workspace ? std::move(*workspace) : BotaniqWorkspace{};
}

// Counterpart of parsed() for documents that must be rejected. An unexpected success returns an
// empty string, so the caller's comparison with a non-empty message fails as well.
std::string failure(std::string_view text) {
    auto workspace = parse_botaniq_workspace(text);
    EXPECT_FALSE(workspace.has_value()) << text;
    return workspace ? std::string() : workspace.error();
}

// Baseline tree for a document that sets nothing: the two lists are present but empty, while the
// six optional sections are null. A new top-level key in to_json() has to be added here too, or
// the whole-tree comparisons fail.
json empty_workspace() {
    return {{"inputs", json::array()}, {"outputs", json::array()}, {"model", nullptr},       {"simulation", nullptr},
            {"simulationGui", nullptr}, {"calibration", nullptr},   {"sensitivity", nullptr}, {"uncertainty", nullptr}};
}

TEST(BotaniqParserTest, EachSectionFixtureGivesItsRecordTree) {
    // Pairs a fixture file stem with the top-level key it fills. They are equal except for charts,
    // whose records appear under simulationGui.
    const std::pair<const char*, const char*> sections[] = {
        {"model", "model"},           {"simulation", "simulation"},   {"charts", "simulationGui"},
        {"calibration", "calibration"}, {"sensitivity", "sensitivity"}, {"uncertainty", "uncertainty"},
        {"inputs", "inputs"},         {"outputs", "outputs"},
    };
    for (const auto& [file, key] : sections) {
        const auto workspace = parsed(read_fixture(std::string("sections/") + file + ".xml"));
        // Only one key is replaced in the empty baseline, so a fixture that also filled some other
        // section would fail the comparison, not just one with wrong content in its own.
        json expected = empty_workspace();
        expected[key] = json::parse(read_fixture(std::string("sections/") + file + ".json"));
        EXPECT_EQ(to_json(workspace), expected) << file << "\n" << to_json(workspace).dump(1);
    }
}

// The parser under test tolerates malformed attributes and unclosed elements, so its acceptance
// proves nothing about the fixtures being real XML. A strict second parser settles that.
TEST(BotaniqParserTest, SectionFixturesAreWellFormedForExpat) {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ARBORIX_TEST_DATA_DIR) + "/sections"))
        if (entry.path().extension() == ".xml") texts.push_back(read_fixture("sections/" + entry.path().filename().string()));
    // Without this, a directory holding no .xml files would let the test pass having checked
    // nothing.
    ASSERT_FALSE(texts.empty());
    const auto rejected = testing::rejected_by_expat(texts);
    // Two separate outcomes: an error here means the expat check itself could not be carried out,
    // whereas the next line looks at the texts it did examine and turned down.
    ASSERT_TRUE(rejected.has_value()) << rejected.error();
    EXPECT_TRUE(rejected->empty()) << json(*rejected).dump();
}

TEST(BotaniqParserTest, DocumentsWithoutRecognisedElementsGiveAnEmptyWorkspace) {
    // Neither an empty text nor a lone byte order mark counts as an error, and unknown elements
    // are passed over along with their attributes and character data.
    for (const char* text : {"", "\xEF\xBB\xBF", "<Root/>", "<?xml version='1.0'?><Root><Other A='1'>x</Other></Root>",
                             "\xEF\xBB\xBF<Root></Root>"})
        EXPECT_EQ(to_json(parsed(text)), empty_workspace()) << text;
}

// Each text goes through all four conversions, and an empty optional means the whole text did not
// fit that kind. Flags follow the 32-bit integer reading: -3 is true, 0 is false, and 2147483648
// gives no flag because it exceeds the integer range, though it is still a valid count. The words
// true and false are not flags at all. Surrounding blanks, hex notation and a decimal comma are
// refused by every kind.
TEST(BotaniqParserTest, AttributeKindsReadWholeTextsOrGiveTheDefault) {
    struct Case {
        const char* text;
        std::optional<bool> flag;
        std::optional<std::int32_t> integer;
        std::optional<std::uint64_t> count;
        std::optional<double> number;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"1", true, 1, 1, 1.0},
        {"-3", true, -3, std::nullopt, -3.0},
        {"0", false, 0, 0, 0.0},
        {"+5", true, 5, 5, 5.0},
        {"true", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"false", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"3.0", std::nullopt, std::nullopt, std::nullopt, 3.0},
        {" 1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"2147483647", true, 2147483647, 2147483647u, 2147483647.0},
        {"2147483648", std::nullopt, std::nullopt, 2147483648u, 2147483648.0},
        {"-2147483648", true, -2147483648, std::nullopt, -2147483648.0},
        {"18446744073709551615", std::nullopt, std::nullopt, 18446744073709551615u, 18446744073709551615.0},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt, 18446744073709551616.0},
        {"1e-3", std::nullopt, std::nullopt, std::nullopt, 0.001},
        {".5", std::nullopt, std::nullopt, std::nullopt, 0.5},
        {"-Infinity", std::nullopt, std::nullopt, std::nullopt, -inf},
        {"inf", std::nullopt, std::nullopt, std::nullopt, inf},
        {"0x10", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flag_from_text(c.text), c.flag) << c.text;
        EXPECT_EQ(integer_from_text(c.text), c.integer) << c.text;
        EXPECT_EQ(count_from_text(c.text), c.count) << c.text;
        EXPECT_EQ(number_from_text(c.text), c.number) << c.text;
    }
    // NaN compares unequal even to itself, so it cannot sit in the table above and needs isnan().
    const auto nan = number_from_text("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));

    AttributeMap map;
    map.add("Enabled", "true");
    map.add("A", "7");
    // The second add under the same name must not win: the read below still gives 7.
    map.add("A", "8");
    // The same text is read in two ways. "true" is not a number, so each reader falls back to its
    // own default: true for the enabled reader, false for the plain flag reader.
    EXPECT_TRUE(read_enabled_attribute(map));
    EXPECT_FALSE(read_bool_attribute(map, "Enabled"));
    EXPECT_EQ(read_int_attribute(map, "A"), 7);
    EXPECT_EQ(read_text_attribute(map, "Missing", "fallback"), "fallback");
    EXPECT_EQ(read_float_attribute(map, "Missing"), 0.0);
    EXPECT_EQ(read_count_attribute(map, "Missing"), 0u);
    EXPECT_TRUE(read_enabled_attribute(AttributeMap{}));
}

// Both sections agree on numeric texts: 1 and -3 enable, 0 disables. They part on d, whose text is
// not a number, and on e, which has no attribute: sensitivity sources fall back to disabled,
// uncertainty sources to enabled. The sources carry explicit end tags because a self-closed one
// would never be committed.
TEST(BotaniqParserTest, EnabledDefaultsDifferBySection) {
    const auto workspace = parsed(
        "<W><BotaniqSensitivity><Sensitivity/>"
        "<SensitivitySourceComponent Name='a' Enabled='1'></SensitivitySourceComponent>"
        "<SensitivitySourceComponent Name='b' Enabled='-3'></SensitivitySourceComponent>"
        "<SensitivitySourceComponent Name='c' Enabled='0'></SensitivitySourceComponent>"
        "<SensitivitySourceComponent Name='d' Enabled='true'></SensitivitySourceComponent>"
        "<SensitivitySourceComponent Name='e'></SensitivitySourceComponent>"
        "</BotaniqSensitivity><BotaniqUncertainty><Uncertainty/>"
        "<UncertaintySourceComponent Name='a' Enabled='1'></UncertaintySourceComponent>"
        "<UncertaintySourceComponent Name='b' Enabled='-3'></UncertaintySourceComponent>"
        "<UncertaintySourceComponent Name='c' Enabled='0'></UncertaintySourceComponent>"
        "<UncertaintySourceComponent Name='d' Enabled='true'></UncertaintySourceComponent>"
        "<UncertaintySourceComponent Name='e'></UncertaintySourceComponent>"
        "<UncertaintyTargetComponent Name='t' Enabled='yes'/>"
        "</BotaniqUncertainty></W>");
    ASSERT_TRUE(workspace.sensitivity && workspace.uncertainty);
    // Entry i of both arrays belongs to the sources named a to e, in document order.
    const bool sensitivity[] = {true, true, false, false, false};
    const bool uncertainty[] = {true, true, false, true, true};
    ASSERT_EQ(workspace.sensitivity->sources.size(), 5u);
    ASSERT_EQ(workspace.uncertainty->sources.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(workspace.sensitivity->sources[i].enabled, sensitivity[i]) << i;
        EXPECT_EQ(workspace.uncertainty->sources[i].enabled, uncertainty[i]) << i;
    }
    // "yes" is not a number, so the target takes the enabled default. Unlike the sources, it is
    // recorded although it is self-closed.
    EXPECT_TRUE(workspace.uncertainty->targets.at(0).enabled);
}

TEST(BotaniqParserTest, SolverSettingsKeepTheirDefaultsUntilASolverElementSetsThem) {
    const auto without = parsed("<Simulation OdeSolver='Cvode'></Simulation>");
    ASSERT_TRUE(without.simulation);
    EXPECT_EQ(without.simulation->cvode_step_size, 0.1);
    const auto with = parsed("<Simulation><SolverCvode RelativeAccuracy='1e-4' StiffProblem='1'/></Simulation>");
    ASSERT_TRUE(with.simulation);
    EXPECT_EQ(with.simulation->cvode_step_size, 0.0);
    EXPECT_EQ(with.simulation->cvode_absolute_accuracy, 0.0);
    EXPECT_EQ(with.simulation->cvode_relative_accuracy, 1e-4);
    EXPECT_TRUE(with.simulation->cvode_stiff_problem);
    EXPECT_EQ(with.simulation->euler_step_size, 0.1);
}

// A second Model, Simulation or Calibration starts from a fresh record and is not merged into the
// first. Constant a, parameter p and the simplex settings must therefore vanish, even where the
// later element is self-closed and carries only one attribute.
TEST(BotaniqParserTest, LaterRecordsReplaceEarlierOnesWhole) {
    const auto workspace = parsed(
        "<W><Model Name='first'><Constant Name='a'/></Model><Model Name='second'><Parameter Name='b'/></Model>"
        "<Simulation OdeSolver='Euler'><SimulationParameter Name='p'/></Simulation><Simulation OdeSolver='RK'/>"
        "<BotaniqCalibration><Calibration Optimizer='A'><OptimizerSimplex Accuracy='1'/></Calibration>"
        "<Calibration Optimizer='B'/></BotaniqCalibration></W>");
    ASSERT_TRUE(workspace.model && workspace.simulation && workspace.calibration);
    EXPECT_EQ(workspace.model->name, "second");
    EXPECT_TRUE(workspace.model->constants.empty());
    EXPECT_EQ(workspace.model->parameters.size(), 1u);
    EXPECT_EQ(workspace.simulation->ode_solver, "RK");
    EXPECT_TRUE(workspace.simulation->parameters.empty());
    EXPECT_EQ(workspace.calibration->optimizer, "B");
    EXPECT_FALSE(workspace.calibration->simplex);
}

// Known elements count only within their context, but an unknown element does not break that
// context: the constant inside Unknown still reaches the model.
TEST(BotaniqParserTest, ElementsOutOfContextAreSkippedButTheirChildrenRead) {
    const auto workspace = parsed(
        "<W><Constant Name='c'/><SolverEuler StepSize='3'/><OptimizerSimplex/><Uncertainty NumEvaluations='3'/>"
        "<Model Name='m'><Unknown><Constant Name='deep'/></Unknown></Model>"
        "<Simulation></Simulation><SolverEuler StepSize='3'/></W>");
    ASSERT_TRUE(workspace.model);
    ASSERT_EQ(workspace.model->constants.size(), 1u);
    EXPECT_EQ(workspace.model->constants[0].name, "deep");
    ASSERT_TRUE(workspace.simulation);
    // SolverEuler with a step size of 3 stands once before the simulation and once after its end
    // tag. Neither may touch the record, so the default of 0.1 remains.
    EXPECT_EQ(workspace.simulation->euler_step_size, 0.1);
    EXPECT_FALSE(workspace.uncertainty);
}

// These records are held back until their end tag arrives, and a self-closing tag does not count
// as one. Each text opens the right context first, so the missing end tag is the only reason for
// the record to be dropped.
TEST(BotaniqParserTest, SelfClosingPendingElementsAreNeverCommitted) {
    const char* texts[] = {
        "<DataInputs><DataInputFile Name='a'/></DataInputs>",
        "<DataOutputs><DataOutputColumnsFile Name='a'/></DataOutputs>",
        "<SimulationGui><Graph Name='a'/></SimulationGui>",
        "<BotaniqCalibration><Calibration/><OptimizerVariable Name='a'/></BotaniqCalibration>",
        "<BotaniqSensitivity><Sensitivity/><SensitivitySourceComponent Name='a'/></BotaniqSensitivity>",
        "<BotaniqUncertainty><Uncertainty/><UncertaintySourceComponent Name='a'/></BotaniqUncertainty>",
    };
    for (const char* text : texts) {
        const json tree = to_json(parsed(std::string("<W>") + text + "</W>"));
        EXPECT_EQ(tree["inputs"], json::array()) << text;
        EXPECT_EQ(tree["outputs"], json::array()) << text;
        // Each text fills one section at most and leaves the others null. Indexing a null value by
        // key in a const json throws, hence the is_object() guards.
        if (tree["simulationGui"].is_object()) EXPECT_EQ(tree["simulationGui"]["dockAreas"], json::array()) << text;
        if (tree["calibration"].is_object()) EXPECT_EQ(tree["calibration"]["optimizerVariables"], json::array());
        if (tree["sensitivity"].is_object()) EXPECT_EQ(tree["sensitivity"]["sources"], json::array());
        if (tree["uncertainty"].is_object()) EXPECT_EQ(tree["uncertainty"]["sources"], json::array());
    }
    // A pending input is replaced by the next one of its kind and lost.
    const auto replaced = parsed("<DataInputs><DataInputFile Name='a'/><DataInputFile Name='b'></DataInputFile></DataInputs>");
    ASSERT_EQ(replaced.inputs.size(), 1u);
    EXPECT_EQ(replaced.inputs[0].name, "b");
}

// For a wrapper, the missing end tag has the opposite effect to that on a pending record: the
// context opens and nothing closes it, so the siblings that follow are read as though they were
// children.
TEST(BotaniqParserTest, SelfClosingWrappersStayOpen) {
    const auto workspace = parsed("<W><Model Name='m'/><Constant Name='c'/><Simulation/><SolverEuler StepSize='2'/></W>");
    ASSERT_TRUE(workspace.model && workspace.simulation);
    EXPECT_EQ(workspace.model->constants.size(), 1u);
    EXPECT_EQ(workspace.simulation->euler_step_size, 2.0);
}

// The inner DataInputs end tag clears the flag although the outer element is still open, so the
// file after it is dropped. The next DataInputs start tag sets the flag again, and its file is
// kept.
TEST(BotaniqParserTest, WrapperFlagsAreNotDepthCounts) {
    const auto workspace = parsed(
        "<W><DataInputs><DataInputs></DataInputs><DataInputFile Name='ignored'></DataInputFile></DataInputs>"
        "<DataInputs><DataInputFile Name='kept'></DataInputFile></DataInputs></W>");
    ASSERT_EQ(workspace.inputs.size(), 1u);
    EXPECT_EQ(workspace.inputs[0].name, "kept");
}

TEST(BotaniqParserTest, PendingRecordsNeedTheirContext) {
    // A column title after its input's end tag, a curve after its graph's end
    // tag, an optimizer variable without calibration settings: all dropped.
    const auto workspace = parsed(
        "<W><DataInputs><DataInputFile Name='a'></DataInputFile><DataInputFileColumnTitle Title='late'/></DataInputs>"
        "<SimulationGui><Graphs DockAreaName='D'/><Graph Name='g'></Graph><Curve Name='late'/></SimulationGui>"
        "<BotaniqCalibration><OptimizerVariable Name='v'></OptimizerVariable><Calibration/></BotaniqCalibration></W>");
    ASSERT_EQ(workspace.inputs.size(), 1u);
    EXPECT_TRUE(workspace.inputs[0].column_titles.empty());
    ASSERT_TRUE(workspace.simulation_gui);
    ASSERT_EQ(workspace.simulation_gui->dock_areas.size(), 1u);
    EXPECT_EQ(workspace.simulation_gui->dock_areas[0].name, "D");
    EXPECT_TRUE(workspace.simulation_gui->dock_areas[0].graphs.at(0).curves.empty());
    ASSERT_TRUE(workspace.calibration);
    // The Calibration element does come, but only after the variable's end tag. A variable is
    // attached or dropped at that moment, and settings that follow do not bring it back.
    EXPECT_TRUE(workspace.calibration->optimizer_variables.empty());
}

// Graphs collect in a grouping by dock area, and a chart record receives its contents at the
// SimulationGui end tag. The graph named after ends later than that, so the finished record does
// not contain it.
TEST(BotaniqParserTest, ChartRecordsTakeTheGroupingAsItStoodAtTheirEnd) {
    const auto late = parsed(
        "<W><SimulationGui><Graphs DockAreaName='A'/><Graph Name='in'></Graph></SimulationGui>"
        "<Graph Name='after'></Graph></W>");
    ASSERT_TRUE(late.simulation_gui);
    ASSERT_EQ(late.simulation_gui->dock_areas.size(), 1u);
    ASSERT_EQ(late.simulation_gui->dock_areas[0].graphs.size(), 1u);
    EXPECT_EQ(late.simulation_gui->dock_areas[0].graphs[0].name, "in");

    // The grouping lives over the whole document: a second chart element
    // holds the first one's graphs too; one that never ends holds none.
    const auto second = parsed(
        "<W><SimulationGui><Graphs DockAreaName='A'/><Graph Name='g1'></Graph></SimulationGui>"
        "<SimulationGui><Graphs DockAreaName='B'/><Graph Name='g2'></Graph><Graphs DockAreaName='A'/>"
        "<Graph Name='g3'></Graph></SimulationGui></W>");
    ASSERT_TRUE(second.simulation_gui);
    // Naming A a second time returns to the existing area and makes no third one, so g3 joins g1
    // there, while g2 alone is in B.
    ASSERT_EQ(second.simulation_gui->dock_areas.size(), 2u);
    EXPECT_EQ(second.simulation_gui->dock_areas[0].name, "A");
    ASSERT_EQ(second.simulation_gui->dock_areas[0].graphs.size(), 2u);
    EXPECT_EQ(second.simulation_gui->dock_areas[0].graphs[1].name, "g3");
    EXPECT_EQ(second.simulation_gui->dock_areas[1].name, "B");

    // The document ends with elements still open, which is not a parse failure. The second
    // SimulationGui start tag has already replaced the filled record, and with no end tag to hand
    // over the grouping, its dock areas stay empty.
    const auto open = parsed("<W><SimulationGui><Graph Name='g'></Graph></SimulationGui><SimulationGui>");
    ASSERT_TRUE(open.simulation_gui);
    EXPECT_TRUE(open.simulation_gui->dock_areas.empty());
}

// Model attributes and the input date and time formats are unescaped, but an input's name is
// stored untouched, so its unknown entity and bare ampersand cause no failure there.
TEST(BotaniqParserTest, ModelValuesAreDecodedAndOtherValuesKeptAsWritten) {
    const auto workspace = parsed(
        "<W><Model Name='a&amp;b'><Notes Text=';perc;tab; 1&#59;tab; ;nl;'/></Model>"
        "<DataInputs><DataInputFile Name='a&amp;b &bogus; &' DateFormat='dd&apos;T&apos;' TimeFormat=';tab;'>"
        "</DataInputFile></DataInputs></W>");
    ASSERT_TRUE(workspace.model);
    EXPECT_EQ(workspace.model->name, "a&b");
    // Entities are resolved first, turning 1&#59;tab; into 1;tab; which then becomes 1 and a tab.
    // The leading ;perc loses its closing semicolon to the tab marker, so it is left as plain
    // text.
    EXPECT_EQ(workspace.model->notes, ";perc\t 1\t \n");
    ASSERT_EQ(workspace.inputs.size(), 1u);
    EXPECT_EQ(workspace.inputs[0].name, "a&amp;b &bogus; &");
    EXPECT_EQ(workspace.inputs[0].date_format, "dd'T'");
    EXPECT_EQ(workspace.inputs[0].time_format, "\t");
}

// The first of two equal names wins. Unquoted values, a value containing <, and an attribute that
// follows a closing quote without a blank are each dropped on their own: Unit survives while
// Description reads as empty. Because Broken is dropped, its &bad; never reaches the entity check
// that would fail a model value.
TEST(BotaniqParserTest, MalformedAndRepeatedAttributesAreSkipped) {
    const auto workspace = parsed(
        "<W><Model Name='first' Name='second' Broken=&bad; Bad='<'><Constant Name='c' Value=5 Unit='m'Description='x'/>"
        "</Model></W>");
    ASSERT_TRUE(workspace.model);
    EXPECT_EQ(workspace.model->name, "first");
    ASSERT_EQ(workspace.model->constants.size(), 1u);
    EXPECT_EQ(workspace.model->constants[0].value, "");
    EXPECT_EQ(workspace.model->constants[0].unit, "m");
    EXPECT_EQ(workspace.model->constants[0].description, "");
}

// The three kinds are mismatched tags, undecodable model values and undecodable input date or time
// formats. Positions are zero-based byte offsets of the offending end tag and include the byte
// order mark: 3 bytes of mark plus 3 of <W> give position 6. Model messages name the element and
// attribute, whereas the input message covers both formats with one wording.
TEST(BotaniqParserTest, TheThreeFailures) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"<W><Model></W>", "XML parsing error at position 10: end tag </W> does not match the open element <Model>"},
        {"\xEF\xBB\xBF<W></X>", "XML parsing error at position 6: end tag </X> does not match the open element <W>"},
        {"<W/></W>", "XML parsing error at position 4: end tag </W> closes no open element"},
        {"<W><Model><Constant Name='c' Description='Tom & Jerry'/></Model></W>",
         "Invalid Botaniq model Constant.Description: '&' without a closing ';'"},
        {"<W><Model><Constant Value='&#0;'/></Model></W>",
         "Invalid Botaniq model Constant.Value: character reference '&#0;' names no XML character"},
        {"<W><Model><EquationString Unused='&lol;' Text='x'/></Model></W>",
         "Invalid Botaniq model EquationString.Unused: unknown entity '&lol;'"},
        {"<W><Model Name='&#xD800;'/></W>",
         "Invalid Botaniq model Model.Name: character reference '&#xD800;' names no XML character"},
        {"<W><DataInputs><DataInputFile TimeFormat='HH &amp mm'></DataInputFile></DataInputs></W>",
         "Invalid Botaniq input date/time format: '&' without a closing ';'"},
        {"<W><DataInputs><DataInputFile DateFormat='&nbsp;'></DataInputFile></DataInputs></W>",
         "Invalid Botaniq input date/time format: unknown entity '&nbsp;'"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
    // Outside the model, and out of its context, the same texts do no harm.
    parsed("<W><Constant Description='Tom & Jerry'/><DataInputFile DateFormat='&nbsp;'/></W>");
}

// Entities are decoded before markers, so &#59;nl; first becomes ;nl; and then a newline. The tab
// marker is replaced before the percent marker, otherwise ;perc;tab; would give %tab; and not
// ;perc plus a tab. Within one marker the scan moves on past each match, so in ;tab;tab; the
// shared semicolon is used up once and tab; remains.
TEST(BotaniqParserTest, UnescapeAppliesTheFourReplacementsInOrder) {
    struct Case {
        const char* raw;
        const char* decoded;
    };
    const Case cases[] = {
        {"a;nl;b;tab;c", "a\nb\tc"},
        {"50;perc;", "50%"},
        {";ls;", "\u2028"},
        {";perc;tab;", ";perc\t"},
        {";tab;tab;", "\ttab;"},
        {"&#59;nl;", "\n"},
        {";perc;perc;", "%perc;"},
        {"no markers; here", "no markers; here"},
    };
    for (const auto& c : cases) {
        const auto decoded = unescape_botaniq_text(c.raw, "what");
        ASSERT_TRUE(decoded.has_value()) << c.raw;
        EXPECT_EQ(*decoded, c.decoded) << c.raw;
    }
    // The second argument serves only to label the error; it is inserted after "Invalid Botaniq",
    // which is how the parser's own messages come to name an element and attribute.
    EXPECT_EQ(unescape_botaniq_text("&x;", "test value").error(), "Invalid Botaniq test value: unknown entity '&x;'");
}

}  // namespace
}  // namespace arborix::botaniq
