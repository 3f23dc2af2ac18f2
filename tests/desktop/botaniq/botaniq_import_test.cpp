/*
 * Checks how a parsed Botaniq workspace is turned into Arborix import data in JSON. Many tests
 * write a small XML text and pass it through convert(), which parses and converts in one step;
 * others fill a settings struct by hand and call one section's converter with an InputColumnIndex,
 * which resolves "column@input" references. Warnings travel with the converted data and are
 * compared as whole lists, so their wording and order are part of what is tested. The later tests
 * convert fixture files, compare them with stored JSON, read sections back with the workspace
 * readers, and run the built executables on the results.
 */
#include "desktop/botaniq/botaniq_import.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/botaniq/botaniq_parser.hpp"
#include "desktop/botaniq/import_analyses.hpp"
#include "desktop/botaniq/import_data_io.hpp"
#include "desktop/botaniq/import_simulation.hpp"
#include "service/data_io/date_pattern.hpp"
#include "service/record/record.hpp"
#include "service/workspace/calibration_section.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/sensitivity_section.hpp"
#include "service/workspace/uncertainty_section.hpp"
#include "tests/support/program_paths.hpp"

namespace arborix::botaniq {
namespace botaniq_import_test {

namespace fs = std::filesystem;

// A failed parse is recorded as a test failure but does not stop the test: the caller goes on with
// an empty workspace, since a function that returns a value cannot use ASSERT. The error is
// streamed only when the check fails, so error() is not called on a good result.
BotaniqWorkspace parse(std::string_view text) {
    auto parsed = parse_botaniq_workspace(text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return parsed ? std::move(*parsed) : BotaniqWorkspace{};
}

// The path is where the workspace is taken to lie, and path macros are resolved against it. Tests
// without macros can leave the default, as no such file has to exist. The text may also start
// directly with a section such as DataInputs, without a W around it.
Json convert(std::string_view text, std::string_view path = "w.bqw") {
    return convert_botaniq_workspace(parse(text), path);
}

// The expected values match a lift of the HSL lightness with hue kept. Black goes from 0 to B2,
// which is 178 of 255 or about 0.7; pure red goes from 0.5 to 0.6, giving FF3333; grey 808080 lies
// just above 0.5 and stays. Single precision matters because the last digit depends on rounding:
// 0.4 * 255 is 102, or 66 in hex, but 008000 has to give 65.
TEST(BotaniqImportTest, ColoursAreLightenedInSinglePrecision) {
    // After the leading '#' signs exactly six bytes are needed, or the text comes back as it was.
    // A pair that is not a hex number counts as 0, so ZZ0000 behaves like black, and "+F" reads as
    // 15. In the last case a pair would cut a two-byte character in half, and the text is left
    // alone.
    const std::pair<const char*, const char*> cases[] = {
        {"#000000", "#B2B2B2"}, {"#606060", "#999999"}, {"#808080", "#808080"}, {"#FF0000", "#FF3333"},
        {"#0000FF", "#3333FF"}, {"#008000", "#65FF65"}, {"##00ff00", "#33FF33"}, {"red", "red"},
        {"#FFF", "#FFF"},       {"#1234567", "#1234567"}, {"", ""},             {"#ZZ0000", "#B2B2B2"},
        {"#800040", "#FF65B2"}, {"#+F0000", "#FF6565"},   {"#\xC3\xA9\xC3\xA9\xC3\xA9", "#B2B2B2"},
        {"#0\xC3\xA9" "000", "#0\xC3\xA9" "000"},
    };
    for (const auto& [colour, expected] : cases) EXPECT_EQ(convert_botaniq_colour(colour), expected) << colour;
}

TEST(BotaniqImportTest, DateTimeFormatsBecomeDatePatterns) {
    struct Case {
        const char* format;
        const char* pattern;
        std::vector<std::string> warnings;
    };
    const std::string locale_note =
        "Input 'In': Date/time names and AM/PM are parsed in English; other Botaniq locales are not supported";
    // Whether hh means a 12-hour clock depends on the rest of the format: with AP it stays hh, and
    // without it becomes HH. Literal letters must be quoted, or they would read as pattern
    // letters. Neighbouring literals share one pair of quotes, as the last case shows, and an open
    // quote is closed at the end with a warning.
    const Case cases[] = {
        {"dd/MM/yyyy", "dd/MM/yyyy", {}},
        {"HH:mm:ss", "HH:mm:ss", {}},
        {"hh:mm AP", "hh:mm a", {locale_note}},
        {"hh:mm", "HH:mm", {}},
        {"h:mm ap", "h:mm aaa", {locale_note}},
        {"yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd'T'HH:mm:ss", {}},
        {"'at' HH", "'at 'HH", {}},
        {"'it''s'", "'it''s'", {}},
        {"''", "''", {}},
        {"dddd d MMM yy", "EEEE d MMM yy", {locale_note}},
        {"HH:mm:ss.zzz", "HH:mm:ss.SSS", {}},
        {"HH:mm t", "HH:mm 't'",
         {"Input 'In': Qt timezone token 't' is not supported in date/time format 'HH:mm t'; adjust the format "
          "before loading timezone-bearing data"}},
        {"'open HH", "'open HH'", {"Input 'In': Unclosed quote in date/time format ''open HH'"}},
        {"d\xC3\xA9" "c", "d'\xC3\xA9" "c'", {}},
    };
    for (const auto& c : cases) {
        Warnings warnings;
        EXPECT_EQ(convert_botaniq_datetime_format(c.format, "In", warnings), c.pattern) << c.format;
        EXPECT_EQ(warnings, c.warnings) << c.format;
    }
    Warnings twice;
    // Warnings for unsupported tokens are not merged: two t tokens give two entries, unlike the
    // locale note below.
    convert_botaniq_datetime_format("t t", "In", twice);
    EXPECT_EQ(twice.size(), 2u);
    // The locale note comes once per input, even when both formats call for it.
    const Json data = convert(
        "<DataInputs><DataInputFile Name='In' DateFormat='d MMM yyyy' TimeFormat='h:mm ap'></DataInputFile></DataInputs>");
    EXPECT_EQ(data["warnings"], Json::array({locale_note}));
    EXPECT_EQ(data["inputs"][0]["timeSettings"]["dateFormat"], "d MMM yyyy");
    EXPECT_EQ(data["inputs"][0]["timeSettings"]["timeFormat"], "h:mm aaa");
}

// Ties the converter to the function that consumes its patterns, so a change on one side alone
// fails here. The T that was quoted on the way in must come out as a bare T, and hh with AP must
// arrive as %I, the 12-hour form, not %H.
TEST(BotaniqImportTest, TranslatedPatternsReadBackAsStrftimePatterns) {
    const std::pair<const char*, const char*> cases[] = {
        {"dd/MM/yyyy", "%d/%m/%Y"}, {"yyyy-MM-ddTHH:mm:ss", "%Y-%m-%dT%H:%M:%S"}, {"hh:mm AP", "%I:%M %p"}};
    for (const auto& [format, strftime] : cases) {
        Warnings warnings;
        EXPECT_EQ(data_io::date_pattern_to_strftime(convert_botaniq_datetime_format(format, "In", warnings)), strftime)
            << format;
    }
}

// In 'a' the date and time share column 2, so one quoted field spans both formats: the date holds
// the opening quote and the time the closing one, and both are dropped. In 'b' the columns differ,
// so each format is judged alone: the date's single quote has no partner and stays, while the
// time's pair goes together with the spaces inside it.
TEST(BotaniqImportTest, QuotedFormatsLoseTheirDoubleQuotes) {
    const Json shared = convert(
        "<DataInputs><DataInputFile Name='a' HasDate='1' HasTime='1' DateColumn='2' TimeColumn='2' "
        "DateFormat=' &quot;dd/MM/yyyy ' TimeFormat='HH:mm&quot;'></DataInputFile>"
        "<DataInputFile Name='b' HasDate='1' HasTime='1' DateColumn='2' TimeColumn='3' "
        "DateFormat='&quot;dd/MM/yyyy' TimeFormat='&quot; HH:mm &quot;'></DataInputFile></DataInputs>");
    EXPECT_EQ(shared["inputs"][0]["timeSettings"]["dateFormat"], "dd/MM/yyyy");
    EXPECT_EQ(shared["inputs"][0]["timeSettings"]["timeFormat"], "HH:mm");
    EXPECT_EQ(shared["inputs"][1]["timeSettings"]["dateFormat"], "\"dd/MM/yyyy");
    EXPECT_EQ(shared["inputs"][1]["timeSettings"]["timeFormat"], "HH:mm");
    // Botaniq counts these columns from 1 and the import data from 0, so 2 becomes 1 and 3 becomes
    // 2.
    EXPECT_EQ(shared["inputs"][1]["timeSettings"]["dateColumnIndex"], 1);
    EXPECT_EQ(shared["inputs"][1]["timeSettings"]["timeColumnIndex"], 2);
}

// Builds a folder tree B with Examples/Demo and Data in it, because the expansion of macros
// depends on which files exist. The workspace files named in the tests are never created; only
// their paths are used.
class BotaniqPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("arborix-botaniq-paths-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "B/Examples/Demo");
        fs::create_directories(root_ / "B/Data");
    }
    void TearDown() override { fs::remove_all(root_); }
    // Only the file's existence matters, not its content. The stream opens no folders of its own,
    // so the parent must be one of those made in SetUp. Being a temporary, it is closed when the
    // call returns.
    void touch(const fs::path& path) { std::ofstream(root_ / path) << "x"; }
    std::string at(const std::string& relative) { return (root_ / relative).string(); }
    fs::path root_;
};

TEST_F(BotaniqPathTest, MacrosExpandWithExamplesCutAndAFallbackBesideTheWorkspace) {
    const std::string workspace = at("B/Examples/Demo/w.bqw");
    const char* data = "$(BOTANIQFOLDER)\\Data\\x.dat";
    // The order of the touch calls carries this test. With no file anywhere, the macro's own
    // target is returned; with one beside the workspace only, that one is taken; once the target
    // exists too, it wins again. The folder macro stands for B here, since the workspace path is
    // cut at Examples.
    EXPECT_EQ(expand_botaniq_path_macros(data, workspace), at("B/Data/x.dat"));
    touch("B/Examples/Demo/x.dat");
    EXPECT_EQ(expand_botaniq_path_macros(data, workspace), at("B/Examples/Demo/x.dat"));
    touch("B/Data/x.dat");
    EXPECT_EQ(expand_botaniq_path_macros(data, workspace), at("B/Data/x.dat"));
    EXPECT_EQ(expand_botaniq_path_macros("$(WORKSPACEFILEPATH)\\x.dat", workspace), at("B/Examples/Demo/x.dat"));
    // Outside an Examples folder both macros stand for the workspace's folder.
    EXPECT_EQ(expand_botaniq_path_macros("$(BOTANIQFOLDER)/y.dat", at("B/w.bqw")), at("B/y.dat"));
    EXPECT_EQ(expand_botaniq_path_macros("$(WORKSPACEFILEPATH)/y.dat", at("B/w.bqw")), at("B/y.dat"));
    // Paths without macros are never resolved.
    touch("B/Examples/Demo/data.txt");
    // The file just made beside the workspace would be found if plain names were looked up, yet
    // the relative name must come back as it is. Backslashes are turned into slashes even when
    // there is no macro.
    EXPECT_EQ(expand_botaniq_path_macros("data.txt", workspace), "data.txt");
    EXPECT_EQ(expand_botaniq_path_macros("sub\\data.txt", workspace), "sub/data.txt");

    const Json converted = convert_botaniq_workspace(
        parse("<DataInputs><DataInputFile Name='i' FileName='$(BOTANIQFOLDER)\\Data\\x.dat'></DataInputFile>"
              "<DataInputFile Name='j' FileName='folder\\..'></DataInputFile></DataInputs>"),
        workspace);
    EXPECT_EQ(converted["inputs"][0]["filePath"], at("B/Data/x.dat"));
    EXPECT_EQ(converted["inputs"][0]["fileName"], "x.dat");
    // The path ends in "..", which names a folder rather than a file, so no file name is given.
    EXPECT_EQ(converted["inputs"][1]["fileName"], "");
}

TEST(BotaniqImportTest, SourceReferencesAndColumnLookup) {
    // Only the first two parts count, so "c" is dropped. A text without '@' gives nothing, but an
    // empty part before the '@' is accepted.
    EXPECT_EQ(split_botaniq_source_name("a@b@c"), (std::pair<std::string, std::string>{"a", "b"}));
    EXPECT_EQ(split_botaniq_source_name("ab"), std::nullopt);
    EXPECT_EQ(split_botaniq_source_name("@b"), (std::pair<std::string, std::string>{"", "b"}));
    // Ids come from the position in this list, counted from 1, while column indexes count from 0.
    // Entries with a name that is no string or without titles must not upset the index; they still
    // take up a position.
    const Json inputs = Json::parse(R"([
        {"name": "Soil", "columnTitles": ["Temp"]},
        {"name": "Weather", "columnTitles": ["time", "Rain", "Temp", "Temp"]},
        {"name": "Weather", "columnTitles": ["Wind"]},
        {"name": 5},
        {"name": "NoTitles"}])");
    const InputColumnIndex index(inputs);
    // Of two equal titles the first wins, here index 2 and not 3. Of two inputs with the same name
    // only the first is searched, so Wind, which only the second Weather has, is not found. Names
    // must match in case.
    EXPECT_EQ(index.find_input_column("Weather", "Temp"), (InputColumn{"input-2", 2}));
    EXPECT_EQ(index.find_input_column("Soil", "Temp"), (InputColumn{"input-1", 0}));
    EXPECT_EQ(index.find_input_column("Weather", "Wind"), std::nullopt);
    EXPECT_EQ(index.find_input_column("NoTitles", "x"), std::nullopt);
    EXPECT_EQ(index.find_input_column("weather", "Temp"), std::nullopt);
}

TEST(BotaniqImportTest, ModelText) {
    BotaniqModel empty;
    // Both headings are written even when there is nothing to put under them. The model's name
    // does not appear in the text, so the named model below gives the same result.
    EXPECT_EQ(build_botaniq_model_code(empty)->first,
              "// --- Model component definitions ---\n\n// --- Model equations ---");
    BotaniqModel named;
    named.name = "Only a name";
    EXPECT_EQ(build_botaniq_model_code(named)->first, build_botaniq_model_code(empty)->first);

    BotaniqModel model;
    model.notes = "see */ here";
    model.independent_variable = BotaniqVariable{"t", "d", ""};
    // A value is written with its unit after an underscore. An empty unit still leaves the
    // underscore, as in "5_", and an empty title leaves out the third argument, as m shows beside
    // k.
    model.constants = {{"c", "", "", "5"}};
    model.parameters = {{"k", "1/d", "Rate", "0.5"}, {"m", "1/d", "", "0.5"}};
    // The title becomes a quoted string on one line: the apostrophe is escaped, and the line feed
    // and the carriage return each become a space, which is why a space stands before the closing
    // quote.
    model.data_variables = {{"T", "degC", "leaf's\ntemperature\r"}};
    // One of the two bound flags is enough for the warning. The limits 0 and 9 do not reach the
    // model text; only the value and the unit do.
    model.derived_variables = {{"W", "g", "", "1", "0", "9", false, true}};
    // The line separator U+2028 in the equation has to come out as a vertical tab.
    model.equations = {"deriv(W) = k\u2028* W"};
    const auto built = build_botaniq_model_code(model);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->first,
              "// --- Notes ---\n/*\nsee * / here\n*/\n\n// --- Model component definitions ---\nindepvar(t, d)\n"
              "const(c, 5_)\nparam(k, 0.5_1/d, 'Rate')\nparam(m, 0.5_1/d)\ninputvar(T, degC, 'leaf\\'s temperature ')\n"
              "dervar(W, 1_g)\n\n// --- Model equations ---\nderiv(W) = k\v* W");
    EXPECT_EQ(built->second,
              Warnings{"DerivedVariable 'W': Lower/upper bounds are not supported in Arborix"});
}

// The part after '@' is cut from a column's key and sets the output's type, with Simulation used
// where none is given. The columns form a JSON object, so the repeated LAI leaves one entry. In
// 'c' the second title has nothing after its '@' and does not change the type set by the first.
TEST(BotaniqImportTest, OutputColumnsAndType) {
    const Json data = convert(
        "<DataOutputs>"
        "<DataOutputColumnsFile Name='a' Delimiter='7'><DataOutputColumnsFileColumn Title='Biomass@Simulation'/>"
        "<DataOutputColumnsFileColumn Title='LAI@Simulation'/><DataOutputColumnsFileColumn Title='LAI@Simulation'/>"
        "</DataOutputColumnsFile>"
        "<DataOutputColumnsFile Name='b' Delimiter='-1'><DataOutputColumnsFileColumn Title='Biomass'/>"
        "</DataOutputColumnsFile>"
        "<DataOutputColumnsFile Name='c' Delimiter='2' Header='1' Interpolated='1' DelimiterOtherString='|'>"
        "<DataOutputColumnsFileColumn Title='x@Calibration'/><DataOutputColumnsFileColumn Title='y@'/>"
        "</DataOutputColumnsFile>"
        "<DataOutputColumnsFile Name='d' Delimiter='3' Interval='inf'></DataOutputColumnsFile></DataOutputs>");
    const Json& outputs = data["outputs"];
    EXPECT_EQ(outputs[0]["selectedColumns"], Json::parse(R"({"Biomass": true, "LAI": true})"));
    EXPECT_EQ(outputs[0]["type"], "Simulation");
    // Codes outside the known range, 7 here and -1 below, fall back to a comma without a warning,
    // while 2 and 3 give tab and space.
    EXPECT_EQ(outputs[0]["formatSettings"]["delimiter"], "Comma (,)");
    EXPECT_EQ(outputs[1]["selectedColumns"], Json::parse(R"({"Biomass": true})"));
    EXPECT_EQ(outputs[1]["type"], "Simulation");
    EXPECT_EQ(outputs[1]["formatSettings"]["delimiter"], "Comma (,)");
    EXPECT_EQ(outputs[2]["type"], "Calibration");
    EXPECT_EQ(outputs[2]["formatSettings"]["delimiter"], "Tab");
    EXPECT_EQ(outputs[3]["selectedColumns"], Json::object());
    EXPECT_EQ(outputs[3]["type"], "Simulation");
    // JSON has no infinity, so a value that is not finite is given as null.
    EXPECT_EQ(outputs[3]["outputInterval"], nullptr);
    EXPECT_EQ(outputs[3]["formatSettings"]["delimiter"], "Space");
    EXPECT_EQ(data["warnings"], Json::parse(R"([
        "Output 'c': Header setting is not supported in Arborix",
        "Output 'c': Interpolated output is not supported in Arborix",
        "Output 'c': Custom delimiter string is not supported in Arborix"])"));
}

TEST(BotaniqImportTest, InputSettings) {
    const Json data = convert(
        "<DataInputs><DataInputFile Name='a' DelimiterTab='1' DelimiterComma='1' AutoLoadNewData='1' ExcludeAfter='1' "
        "HasIndependentColumn='1' IndependentColumnName='\xC3\x89POQUE' DateColumn='1' TimeColumn='3' "
        "DecimalTime='nan'>"
        "<DataInputFileColumnTitle Index='4' Title='x'/><DataInputFileColumnTitle Index='7' Title='\xC3\xA9poque'/>"
        "<DataInputFileColumnTitle Index='9' Title='\xC3\xA9poque'/></DataInputFile>"
        "<DataInputFile Name='b' DelimiterOther='1' HasIndependentColumn='0' IndependentColumnName='x'>"
        "<DataInputFileColumnTitle Index='4' Title='x'/></DataInputFile>"
        "<DataInputFile Name='c'></DataInputFile></DataInputs>");
    const Json& inputs = data["inputs"];
    // Both the tab and the comma are switched on in 'a', and the tab takes precedence.
    EXPECT_EQ(inputs[0]["formatSettings"]["delimiter"], "Tab");
    // The search for the name ignores case beyond ASCII, so the capital É matches é. Two titles
    // match, and the first one's Index is used as written, with no step from 1-based to 0-based as
    // for the date and time columns below.
    EXPECT_EQ(inputs[0]["timeSettings"]["independentVariableColumnIndex"], 7);
    EXPECT_EQ(inputs[0]["timeSettings"]["dateColumnIndex"], 0);
    EXPECT_EQ(inputs[0]["timeSettings"]["timeColumnIndex"], 2);
    EXPECT_EQ(inputs[0]["timeSettings"]["decimalTime"], nullptr);
    EXPECT_EQ(inputs[1]["formatSettings"]["delimiter"], "Comma (,)");
    // The name 'x' does match the column with Index 4, but the input says it has no independent
    // column, so the name is not looked up.
    EXPECT_EQ(inputs[1]["timeSettings"]["independentVariableColumnIndex"], 0);
    EXPECT_EQ(inputs[2]["formatSettings"]["delimiter"], "Comma (,)");
    EXPECT_EQ(inputs[2]["formatSettings"]["decimalSeparator"], "Comma (,)");
    EXPECT_EQ(data["warnings"], Json::parse(R"([
        "Input 'a': AutoLoadNewData is not supported in Arborix",
        "Input 'a': ExcludeAfter filtering is not supported in Arborix",
        "Input 'b': Custom delimiter is not supported in Arborix"])"));
}

TEST(BotaniqImportTest, SimulationSolversValuesAndAssignments) {
    // Solver names must match exactly, so "euler" is as unknown as the empty name. Cvode also ends
    // as RK4Adaptive, but it is a known solver and has a warning of its own.
    const std::pair<const char*, const char*> solvers[] = {
        {"Euler", "Euler"}, {"Algebraic", "Algebraic"}, {"4thOrderFixed", "RK4Fixed"},
        {"4thOrderVariable", "RK4Adaptive"}, {"Cvode", "RK4Adaptive"}, {"", "RK4Adaptive"}, {"euler", "RK4Adaptive"}};
    for (const auto& [kind, solver] : solvers) {
        BotaniqSimulation simulation;
        simulation.ode_solver = kind;
        const auto converted = convert_botaniq_simulation(simulation, InputColumnIndex(Json::array()), std::nullopt);
        EXPECT_EQ(converted->first["solver"], solver) << kind;
        const std::string k = kind;
        const Warnings expected =
            k == "Cvode" ? Warnings{"CVODE solver is not supported in Arborix. Please use RK4Adaptive instead."}
            : (k.empty() || k == "euler") ? Warnings{"Unknown solver type '" + k + "', defaulting to RK4Adaptive"}
                                          : Warnings{};
        EXPECT_EQ(converted->second, expected) << kind;
        // No chart settings are passed in, so these are the defaults: no dashboard, charts on, and
        // both counters at 1, the number that the next part would get.
        EXPECT_EQ(converted->first["dashboards"], Json::array());
        EXPECT_EQ(converted->first["chartsEnabled"], true);
        EXPECT_EQ(converted->first["chartPlotInterval"], 0.0);
        EXPECT_EQ(converted->first["currentDashboard"], nullptr);
        EXPECT_EQ(converted->first["dashboardCounter"], 1);
        EXPECT_EQ(converted->first["itemCounter"], 1);
        EXPECT_EQ(converted->first["selectedItemId"], nullptr);
    }
    const Json data = convert(
        "<W><DataInputs><DataInputFile Name='Soil'></DataInputFile><DataInputFile Name='Weather'>"
        "<DataInputFileColumnTitle Title='a'/><DataInputFileColumnTitle Title='b'/><DataInputFileColumnTitle Title='c'/>"
        "<DataInputFileColumnTitle Title='Temp'/></DataInputFile><DataInputFile Name='Weather'>"
        "<DataInputFileColumnTitle Title='Wind'/></DataInputFile></DataInputs>"
        "<Simulation OdeSolver='Euler'><SimulationParameter Name='k@A' Value='1'/><SimulationParameter Name='k@B' "
        "Value='2'/><SimulationParameter Name='@x' Value='inf'/>"
        "<SimulationDerivedVariable Name='W' InitialValue='3' HasUpperBound='1'/>"
        "<SimulationDataVariable Name='T@Model' DependentSourceName='Temp@Weather' InterpolationMethod='1'/>"
        "<SimulationDataVariable Name='V' DependentSourceName='Wind@Weather' InterpolationMethod='1'/>"
        "<SimulationDataVariable Name='N' DependentSourceName='plain' InterpolationMethod='0'/>"
        "</Simulation></W>");
    const Json& simulation = data["simulation"];
    // Cutting the parts after '@' makes k@A and k@B the same key, and the later value 2 replaces
    // 1. "@x" leaves an empty key, which is kept, and its infinite value becomes null.
    EXPECT_EQ(simulation["userParameterValues"], Json::parse(R"({"k": 2.0, "": null})"));
    EXPECT_EQ(simulation["userDerivedInitialValues"], Json::parse(R"({"W": 3.0})"));
    // T resolves to the first Weather, the second input, where Temp is the fourth title and so
    // index 3. V and N get no assignment. N has both an unsupported interpolation and a source
    // without '@', but only the first is reported, so that check comes before the lookup.
    EXPECT_EQ(simulation["inputVariableAssignments"],
              Json::parse(R"({"T": {"inputSource": "input-2", "inputColumnIndex": 3}})"));
    EXPECT_EQ(data["warnings"], Json::parse(R"([
        "Derived variable 'W': Runtime bounds are not supported in Arborix",
        "Data variable 'V': Could not find input source 'Weather' with column 'Wind'",
        "Data variable 'N': Only linear interpolation (method 1) is supported in Arborix"])"));
}

// Rows and items are numbered on across dashboards instead of starting again in each, so their ids
// stay unique in the whole workspace. A Graphs element opens a dashboard, and the Graph elements
// after it fill it, one row each.
TEST(BotaniqImportTest, DashboardsNumberTheirPartsOverTheWholeConversion) {
    const Json data = convert(
        "<W><DataInputs><DataInputFile Name='Obs'><DataInputFileColumnTitle Title='LAI'/></DataInputFile></DataInputs>"
        "<Simulation/><SimulationGui><DockAreas GraphsEnabled='0' GraphIntervalSpecified='1' GraphInterval='2'/>"
        "<Graphs DockAreaName='One'/><Graph Name='G1' XAxisAutoscale='1' GridEnabled='1' YAxisMaximum='inf'>"
        "<Curve Name='bad' Type='1' YDataName='LAI'/>"
        "<Curve Name='lai' Type='1' YDataName='LAI@Obs' Symbol='1' SymbolSize='5' SymbolType='7' Line='1' "
        "LineColor='#000000' On2ndYAxis='1'/>"
        "<Curve Name='w' Type='0' YDataName='W@Model' Symbol='1' SymbolSize='0' LineColor='#808080'/>"
        "<Curve Name='lost' Type='2' YDataName='X@Obs'/></Graph>"
        "<Graphs DockAreaName='Two'/><Graph Name='G2'></Graph><Graph Name='G3' XAxisAutoscale='1' GridEnabled='1'>"
        "<Curve Name='s3' Type='0' YDataName='x' Symbol='1' SymbolSize='3'/></Graph>"
        "</SimulationGui></W>");
    const Json& simulation = data["simulation"];
    EXPECT_EQ(simulation["chartsEnabled"], false);
    EXPECT_EQ(simulation["chartPlotInterval"], 2.0);
    EXPECT_EQ(simulation["currentDashboard"], "dashboard-1");
    // The counters hold the next free number, not the number of parts: two dashboards leave 3, and
    // three items leave 4.
    EXPECT_EQ(simulation["dashboardCounter"], 3);
    EXPECT_EQ(simulation["itemCounter"], 4);
    const Json& dashboards = simulation["dashboards"];
    ASSERT_EQ(dashboards.size(), 2u);
    EXPECT_EQ(dashboards[0]["id"], "dashboard-1");
    EXPECT_EQ(dashboards[0]["name"], "One");
    const Json& first = dashboards[0]["rows"][0];
    EXPECT_EQ(first["id"], "row-1");
    EXPECT_EQ(first["items"][0]["id"], "item-1");
    // The infinite maximum is given as null, while the minimum that was not set is 0.
    EXPECT_EQ(first["items"][0]["settings"]["general"]["leftAxis"],
              Json::parse(R"({"autoscale": false, "minimum": 0.0, "maximum": null, "logarithmic": false})"));
    const Json& curves = first["items"][0]["settings"]["curves"];
    ASSERT_EQ(curves.size(), 2u);
    // The first number in a curve's id is the item counter after its graph was added, so item-1
    // gives 2. The second is the place in the graph's list, and the dropped curve 'bad' still
    // counts as 0, which makes 'lai' 1. The black line is lightened as in the colour test, and
    // symbol size 5 comes out as 2.
    EXPECT_EQ(curves[0], Json::parse(R"({"id": "curve-2-1", "name": "lai", "type": "dataio", "component": null,
        "dataioInputId": "input-1", "dataioColumnIndex": 0, "lineWidth": 1.0, "lineColor": "#B2B2B2",
        "symbolType": "circle", "symbolSize": 2, "symbolColor": "#B2B2B2", "yAxis": "right"})"));
    // A model curve takes the part before '@' as its component and needs no input. Without Line
    // the width is 0, so no line is drawn although it has a colour. Symbol size 0 gives 2, whereas
    // 3 gives 1 further down.
    EXPECT_EQ(curves[1], Json::parse(R"({"id": "curve-2-2", "name": "w", "type": "model", "component": "W",
        "dataioInputId": null, "dataioColumnIndex": null, "lineWidth": 0.0, "lineColor": "#808080",
        "symbolType": "circle", "symbolSize": 2, "symbolColor": "#B2B2B2", "yAxis": "left"})"));
    EXPECT_EQ(dashboards[1]["rows"][0]["id"], "row-2");
    EXPECT_EQ(dashboards[1]["rows"][0]["items"][0]["id"], "item-2");
    EXPECT_EQ(dashboards[1]["rows"][0]["items"][0]["settings"]["curves"], Json::array());
    EXPECT_EQ(dashboards[1]["rows"][1]["id"], "row-3");
    // The third graph moves the counter to 4. Its curve has a YDataName without '@', which is
    // accepted for a model curve, while 'bad' was dropped for the same thing as a data curve.
    EXPECT_EQ(dashboards[1]["rows"][1]["items"][0]["settings"]["curves"][0]["id"], "curve-4-0");
    EXPECT_EQ(dashboards[1]["rows"][1]["items"][0]["settings"]["curves"][0]["symbolSize"], 1);
    // The raw string needs the delimiter j, because the texts contain a parenthesis followed by a
    // quote, which would end a plain one. The first warning comes from the empty Simulation
    // element, which names no solver.
    EXPECT_EQ(data["warnings"], Json::parse(R"j([
        "Unknown solver type '', defaulting to RK4Adaptive",
        "Curve 'bad': Invalid YDataName format 'LAI'",
        "Curve 'lai': Unknown symbol type 7, using circle",
        "Curve 'lost': Could not find input source 'Obs' with column 'X'",
        "Graph 'G2': X-axis manual scaling is not supported in Arborix (always auto-scaled based on simulation time)",
        "Graph 'G2': Grid disable is not supported in Arborix (grid always shown)"])j"));
}

TEST(BotaniqImportTest, CalibrationFallbacksAndBounds) {
    BotaniqCalibrationSettings calibration;
    calibration.optimizer = "simplex";
    calibration.moving_window_initialization = -1;
    // Only W resolves. X has no '@' in its source and Y names a column that Obs lacks; both are
    // left out with a warning, unlike the optimizer variables, which are kept and repaired.
    calibration.objective_variables = {{"W", "w@Obs", "", "g", true, 0.5}, {"X", "", "plain", "", true, 1.0},
                                       {"Y", "", "z@Obs", "", true, 1.0}};
    calibration.optimizer_variables = {
        {"none", "Uniform", true, 3.0, std::nullopt, std::nullopt},
        {"swap", "Uniform", false, 1.0, 5.0, 2.0},
        {"one", "Normal", true, 2.0, 5.0, std::nullopt},
        {"equal", "Uniform", true, 1.0, 4.0, 4.0},
    };
    const Json inputs = Json::parse(R"([{"name": "Obs", "columnTitles": ["t", "w"]}])");
    const auto converted = convert_botaniq_calibration(calibration, InputColumnIndex(inputs));
    const Json& section = converted->first;
    EXPECT_EQ(section["method"], "Static calibration");
    EXPECT_EQ(section["optimiser"], "Simplex");
    EXPECT_EQ(section["movingWindowSettings"]["optimiserVariableInitialisation"], "bestValues");
    // Settings for both optimisers are written, whichever one is chosen.
    EXPECT_EQ(section["optimiserParameters"], Json::parse(R"({"Simplex": {"accuracy": 1e-5, "maxEvaluations": 1000},
        "ShuffledComplexEvolution": {"accuracy": 1e-5, "maxEvaluations": 1000, "complexes": 2}})"));
    EXPECT_EQ(section["objectiveVariables"], Json::parse(R"([{"variableName": "W", "inputId": "input-1",
        "columnIndex": 1, "standardDeviation": 0.5, "enabled": true}])"));
    EXPECT_EQ(section["optimiserVariables"], Json::parse(R"([
        {"variableName": "none", "initialValue": 3.0, "minimumValue": 3.0, "maximumValue": 3.0, "enabled": true},
        {"variableName": "swap", "initialValue": 1.0, "minimumValue": 2.0, "maximumValue": 5.0, "enabled": false},
        {"variableName": "one", "initialValue": 2.0, "minimumValue": 2.0, "maximumValue": 5.0, "enabled": true},
        {"variableName": "equal", "initialValue": 1.0, "minimumValue": 4.0, "maximumValue": 4.0, "enabled": true}])"));
    EXPECT_EQ(converted->second, (Warnings{
        "Moving window initialization '-1' is not supported, defaulting to 'bestValues'",
        "Optimizer 'simplex' is not supported in Arborix, defaulting to Simplex",
        "Calibration objective 'X': Invalid source format 'plain'",
        "Calibration objective 'Y': Could not find input source 'Obs' with column 'z'",
        "Optimizer variable 'none': Missing bounds, defaulting min/max to initial value",
        "Optimizer variable 'swap': Minimum bound is larger than maximum, swapping values",
        "Optimizer variable 'one': Type 'Normal' is not supported, only Uniform bounds are imported",
        "Optimizer variable 'one': Missing bounds, defaulting min/max to initial value",
        "Optimizer variable 'one': Minimum bound is larger than maximum, swapping values"}));
    // Apart from the two moving window fields this keeps the struct's defaults, which must convert
    // without a warning.
    BotaniqCalibrationSettings quiet;
    quiet.moving_window_calibration = true;
    quiet.moving_window_initialization = 1;
    const auto moving = convert_botaniq_calibration(quiet, InputColumnIndex(inputs));
    EXPECT_EQ(moving->first["method"], "Moving window calibration");
    EXPECT_EQ(moving->first["movingWindowSettings"]["optimiserVariableInitialisation"], "fixedValues");
    EXPECT_TRUE(moving->second.empty());
}

TEST(BotaniqImportTest, SensitivityFactorsMethodsAndTargets) {
    // No warning is due for 0.01, for 0, or for a value that misses 0.01 by no more than rounding
    // noise, here 5 * 10^-11. In the message the factor is written as a plain decimal without
    // trailing zeros: 1 and 0.00001, not 1.000000 or 1e-05.
    const std::pair<double, const char*> factors[] = {
        {0.01, nullptr}, {0.0, nullptr}, {0.01000000005, nullptr}, {0.05, "0.05"}, {1.0, "1"}, {0.00001, "0.00001"}};
    for (const auto& [factor, shown] : factors) {
        BotaniqSensitivitySettings settings;
        settings.perturbation_factor = factor;
        const auto converted = convert_botaniq_sensitivity(settings, InputColumnIndex(Json::array()));
        const Warnings expected = shown ? Warnings{std::string("Sensitivity PerturbationFactor (") + shown +
                                                   ") is not configurable in Arborix and will not be imported"}
                                        : Warnings{};
        EXPECT_EQ(converted->second, expected) << factor;
    }
    BotaniqSensitivitySettings settings;
    settings.method = 3;
    settings.sources = {{"k", "beta", true, 1, 2, 0, 0, 0, 0, 0}};
    // The two integers are the interval type and the scaling type, followed by the fixed interval
    // and the fixed scaling value. Target 'a' asks for a column but names none, and its fixed
    // interval is 0, so it ends with the default 1. Target 'd' names a column that does not exist,
    // yet only its unknown type is reported, so the column is not looked up.
    settings.targets = {{"a", "", true, 1, 2, 0.0, 5.0}, {"b", "c@Obs", true, 1, 9, 0.0, 0.0},
                        {"c", "", true, 0, 1, 2.5, 0.0}, {"d", "zz@Obs", true, 4, 0, 0.0, 0.0}};
    // The first input has no titles and is there to shift Obs to input-2, so an id taken from
    // anything but the position would show.
    const Json inputs = Json::parse(R"([{"name": "x"}, {"name": "Obs", "columnTitles": ["c"]}])");
    const auto converted = convert_botaniq_sensitivity(settings, InputColumnIndex(inputs));
    const Json& section = converted->first;
    EXPECT_EQ(section["method"], "Local analysis");
    EXPECT_EQ(section["sourceComponents"][0]["distributionType"], "Uniform");
    EXPECT_EQ(section["sourceComponents"][0]["uniformMaximum"], 2.0);
    EXPECT_EQ(section["targetComponents"], Json::parse(R"([
        {"variableName": "a", "enabled": true, "intervalType": "Fixed value", "interval": 1.0,
         "localAnalysisSettings": {"scalingType": "Fixed value", "fixedValue": 5.0}},
        {"variableName": "b", "enabled": true, "intervalType": "Data I/O column", "inputId": "input-2",
         "columnIndex": 0, "localAnalysisSettings": {"scalingType": "Component value"}},
        {"variableName": "c", "enabled": true, "intervalType": "Fixed value", "interval": 2.5,
         "localAnalysisSettings": {"scalingType": "Component average value"}},
        {"variableName": "d", "enabled": true, "intervalType": "Fixed value", "interval": 1.0,
         "localAnalysisSettings": {"scalingType": "Component value"}}])"));
    EXPECT_EQ(converted->second, (Warnings{
        "Sensitivity method 3 is not supported, defaulting to Local analysis",
        "Sensitivity source 'k': Distribution type 'beta' is not supported, defaulting to Uniform",
        "Sensitivity target 'a': Invalid IntervalColumnName format '', falling back to fixed interval",
        "Sensitivity target 'b': NormalizationType 9 is not supported, defaulting to Component value",
        "Sensitivity target 'd': IntervalType 4 is not supported, defaulting to Fixed value"}));
}

TEST(BotaniqImportTest, UncertaintyEvaluationsAndIntervals) {
    BotaniqUncertaintySettings settings;
    // Distribution names must match in case, so "normal" falls back to Uniform while "Triangular"
    // is kept. The parameters are carried over even where the chosen distribution does not use
    // them, such as the mean of 'm', and the infinite deviation becomes null.
    settings.sources = {{"k", "normal", true, 0, 0, 0, 0, 0, 1, std::numeric_limits<double>::infinity()},
                        {"m", "Triangular", false, 1, 2, 3, 4, 5, 6, 7}};
    settings.targets = {{"a", "", true, 0, 0.0}, {"b", "", true, 0, -1.0}, {"c", "", true, 0, 2.5},
                        {"d", "Temp@Weather", true, 1, 9.0}, {"e", "Temp@Soil", true, 1, 9.0},
                        {"f", "Temp", true, 1, 9.0}, {"g", "Temp@Weather@x", false, 1, 9.0}, {"h", "", true, -1, 9.0}};
    const Json inputs = Json::parse(R"([{"name": "Soil", "columnTitles": ["x"]},
        {"name": "Weather", "columnTitles": ["a", "b", "c", "Temp"]}])");
    const auto converted = convert_botaniq_uncertainty(settings, InputColumnIndex(inputs));
    const Json& section = converted->first;
    EXPECT_EQ(section["simulationNumber"], 1000);
    EXPECT_EQ(section["sourceComponents"][0]["distributionType"], "Uniform");
    EXPECT_EQ(section["sourceComponents"][0]["normalStdDev"], nullptr);
    EXPECT_EQ(section["sourceComponents"][1]["distributionType"], "Triangular");
    EXPECT_EQ(section["sourceComponents"][1]["normalMean"], 6.0);
    const Json& targets = section["targetComponents"];
    // An interval of 0 or below is replaced by 1, and this gives no warning; 2.5 is taken as it
    // is.
    const double intervals[] = {1.0, 1.0, 2.5};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(targets[i]["interval"], intervals[i]) << i;
    EXPECT_EQ(targets[3], Json::parse(R"({"variableName": "d", "enabled": true, "intervalType": "Data I/O column",
        "inputId": "input-2", "columnIndex": 3})"));
    // A third part in the reference is ignored, so "Temp@Weather@x" resolves like "Temp@Weather".
    // Being disabled does not keep a target from being converted.
    EXPECT_EQ(targets[6]["inputId"], "input-2");
    // These three fall back to the interval 1, not to the 9 they carry: the stored number is used
    // only when the type itself asks for a fixed interval.
    for (int i : {4, 5, 7}) {
        EXPECT_EQ(targets[i]["intervalType"], "Fixed value") << i;
        EXPECT_EQ(targets[i]["interval"], 1.0) << i;
    }
    EXPECT_EQ(converted->second, (Warnings{
        "Uncertainty NumEvaluations is missing or invalid, defaulting to 1000",
        "Uncertainty source 'k': Distribution type 'normal' is not supported, defaulting to Uniform",
        "Uncertainty target 'e': Could not resolve column 'Temp' in input 'Soil', falling back to fixed interval",
        "Uncertainty target 'f': Invalid IntervalColumnName format 'Temp', falling back to fixed interval",
        "Uncertainty target 'h': IntervalType -1 is not supported, defaulting to Fixed value"}));
    // With a valid number of evaluations and empty lists nothing is left to warn about, so the
    // earlier warnings all came from the settings above.
    settings.num_evaluations = 250;
    settings.sources.clear();
    settings.targets.clear();
    const auto quiet = convert_botaniq_uncertainty(settings, InputColumnIndex(inputs));
    EXPECT_EQ(quiet->first["simulationNumber"], 250);
    EXPECT_TRUE(quiet->second.empty());
}

TEST(BotaniqImportTest, WorkspaceStepsAndWarningOrder) {
    // Every section has its key even when it is absent: lists are empty and single sections are
    // null, so a reader need not test for missing keys.
    const Json none = convert("<W/>");
    EXPECT_EQ(none, Json::parse(R"({"inputs": [], "outputs": [], "model": null, "simulation": null,
        "calibration": null, "sensitivity": null, "uncertainty": null, "warnings": []})"));
    // The sections stand in reverse order on purpose. The warnings must follow the converter's own
    // sequence, from inputs and outputs to uncertainty, and not the order in the file. Within one
    // section the file's order holds, so i2 comes before i1.
    const Json data = convert(
        "<W><BotaniqUncertainty><Uncertainty/></BotaniqUncertainty>"
        "<BotaniqSensitivity><Sensitivity Method='5'/></BotaniqSensitivity>"
        "<BotaniqCalibration><Calibration Optimizer='GA'/></BotaniqCalibration>"
        "<Simulation OdeSolver='Cvode'/>"
        "<Model><DerivedVariable Name='W' HasUpperBound='1'/></Model>"
        "<DataOutputs><DataOutputColumnsFile Name='o' Header='1'></DataOutputColumnsFile></DataOutputs>"
        "<DataInputs><DataInputFile Name='i2' SkipInvalidLines='1'></DataInputFile>"
        "<DataInputFile Name='i1' SkipInvalidLines='1'></DataInputFile></DataInputs></W>");
    EXPECT_EQ(data["warnings"], Json::parse(R"([
        "Input 'i2': SkipInvalidLines is not supported in Arborix",
        "Input 'i1': SkipInvalidLines is not supported in Arborix",
        "Output 'o': Header setting is not supported in Arborix",
        "DerivedVariable 'W': Lower/upper bounds are not supported in Arborix",
        "CVODE solver is not supported in Arborix. Please use RK4Adaptive instead.",
        "Optimizer 'GA' is not supported in Arborix, defaulting to Simplex",
        "Sensitivity method 5 is not supported, defaulting to Local analysis",
        "Uncertainty NumEvaluations is missing or invalid, defaulting to 1000"])"));
    // With neither a value nor a unit only the underscore between them remains.
    EXPECT_TRUE(data["model"]["code"].get<std::string>().find("dervar(W, _)") != std::string::npos);
}

// Sections read back with the workspace section readers, after the front
// end's id step for inputs and outputs.
TEST(BotaniqImportTest, SectionsReadBackWithTheWorkspaceReaders) {
    std::ifstream in(std::string(ARBORIX_TEST_DATA_DIR) + "/complete.bqw");
    std::stringstream text;
    text << in.rdbuf();
    Json data = convert(text.str());
    // The checks below mean something only if the fixture fills all three sections, since an
    // absent one is null.
    ASSERT_TRUE(data["calibration"].is_object() && data["sensitivity"].is_object() && data["uncertainty"].is_object());
    const auto calibration = workspace::calibration_workspace_from_json(data["calibration"]);
    EXPECT_TRUE(calibration.has_value()) << calibration.error();
    const auto sensitivity = workspace::sensitivity_workspace_from_json(data["sensitivity"]);
    EXPECT_TRUE(sensitivity.has_value()) << sensitivity.error();
    const auto uncertainty = workspace::uncertainty_workspace_from_json(data["uncertainty"]);
    EXPECT_TRUE(uncertainty.has_value()) << uncertainty.error();
    Json& inputs = data["inputs"];
    Json& outputs = data["outputs"];
    // Inputs and outputs leave the converter without ids. They are numbered from 1 by position,
    // the same scheme the column lookup uses, so a stored reference to "input-2" points to the
    // second input.
    for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i]["id"] = "input-" + std::to_string(i + 1);
    for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i]["id"] = "output-" + std::to_string(i + 1);
    const auto data_io = record::read_json<workspace::DataIOWorkspace>(Json{{"inputs", inputs}, {"outputs", outputs}});
    EXPECT_TRUE(data_io.has_value()) << data_io.error();
}

// A missing file gives an empty text and no failure here; it shows up later, when that text is
// parsed or compared.
std::string read_fixture(const fs::path& name) {
    std::ifstream in(fs::path(ARBORIX_TEST_DATA_DIR) / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, as an empty text is found at every position and
    // the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Whole conversions of the fixture workspaces: each section alone and a
// workspace holding all of them, compared as JSON values with the expected
// import data (warnings in order). "{data}" in an expected file stands for
// the fixtures' folder, which path macros and relative file names lead to.
TEST(BotaniqImportTest, FixtureWorkspacesGiveTheExpectedImportData) {
    const std::pair<const char*, const char*> cases[] = {
        {"sections/inputs.xml", "import/inputs.json"},
        {"sections/outputs.xml", "import/outputs.json"},
        {"sections/model.xml", "import/model.json"},
        {"sections/simulation.xml", "import/simulation.json"},
        {"import/charts.bqw", "import/charts.json"},
        {"sections/calibration.xml", "import/calibration.json"},
        {"sections/sensitivity.xml", "import/sensitivity.json"},
        {"sections/uncertainty.xml", "import/uncertainty.json"},
        {"complete.bqw", "import/complete.json"},
    };
    const std::string data = ARBORIX_TEST_DATA_DIR;
    for (const auto& [fixture, expected] : cases) {
        SCOPED_TRACE(fixture);
        // The fixture's real path is passed, because macros and relative names resolve against the
        // workspace's folder. The expected file has its placeholder replaced by the same folder
        // before it is parsed, so the comparison holds wherever the sources lie.
        const Json converted = convert(read_fixture(fixture), data + "/" + fixture);
        const Json wanted = Json::parse(replaced(read_fixture(expected), "{data}", data));
        EXPECT_EQ(converted, wanted) << converted.dump(2);
    }
}

// The model text of every fixture that has a model is accepted by the real
// executable's validate-model, so an imported model loads without errors.
TEST(BotaniqImportTest, EveryFixturesModelTextValidates) {
    // The process id keeps runs that happen side by side out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("arborix-botaniq-models-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<fs::path> fixtures = {"complete.bqw", "end_to_end/decay.bqw", "import/charts.bqw"};
    for (const auto& entry : fs::directory_iterator(fs::path(ARBORIX_TEST_DATA_DIR) / "sections"))
        if (entry.path().extension() == ".xml") fixtures.push_back(fs::path("sections") / entry.path().filename());
    // Fixtures without a model are skipped, so without this count the test would pass even if no
    // conversion gave a model at all.
    std::size_t models = 0;
    for (const fs::path& fixture : fixtures) {
        SCOPED_TRACE(fixture.string());
        const Json data = convert(read_fixture(fixture), (fs::path(ARBORIX_TEST_DATA_DIR) / fixture).string());
        if (!data["model"].is_object()) continue;
        ++models;
        const fs::path model = dir / (fixture.stem().string() + ".model");
        std::ofstream(model, std::ios::binary) << data["model"]["code"].get<std::string>();
        const fs::path out = dir / "validate.out";
        // Both output streams go into one file, so an error message is shown when the exit code is
        // not 0. The paths are quoted for the shell, which allows spaces in them.
        const std::string command = std::string(ARBORIX_CLI_BINARY) + " validate-model '" + model.string() + "' >'" +
                                    out.string() + "' 2>&1";
        const int code = std::system(command.c_str());
        std::ifstream answer(out, std::ios::binary);
        std::stringstream text;
        text << answer.rdbuf();
        EXPECT_EQ(code, 0) << text.str();
        // The whole output is compared, so an extra line beside the success message fails the test
        // even with exit code 0.
        EXPECT_EQ(text.str(), "\u2713 Model is valid\n");
    }
    // The model section, the complete workspace and the end-to-end decay.
    EXPECT_EQ(models, 3u);
    fs::remove_all(dir);
}

// A file that the import helper turns into a workspace document, which the
// real executable validates and runs: y0 e^(-kt) with k from a data file.
TEST(BotaniqImportTest, EndToEndDecayRunsFromTheImportedWorkspace) {
    const fs::path dir = fs::temp_directory_path() / "arborix-botaniq-end-to-end";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The run writes its results beside the workspace, so it works on a copy and leaves the
    // fixture folder as it was.
    fs::copy(fs::path(ARBORIX_TEST_DATA_DIR) / "end_to_end", dir, fs::copy_options::recursive);
    const std::string arbx = (dir / "decay.arbx").string();
    const auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
    // The import and the simulation must succeed before there is anything to check, so they stop
    // the test; a failed validation is only recorded.
    ASSERT_EQ(run(std::string(BOTANIQ_IMPORT_BINARY) + " '" + (dir / "decay.bqw").string() + "' --workspace '" + arbx + "'"), 0);
    EXPECT_EQ(run(std::string(ARBORIX_CLI_BINARY) + " validate-model '" + arbx + "'"), 0);
    ASSERT_EQ(run(std::string(ARBORIX_CLI_BINARY) + " run-simulation '" + arbx + "'"), 0);
    std::ifstream results(dir / "results/decay.csv");
    std::string line;
    std::getline(results, line);
    EXPECT_EQ(line, "t (d),y (g)");
    int rows = 0;
    while (std::getline(results, line)) {
        const double t = std::stod(line.substr(0, line.find(',')));
        const double y = std::stod(line.substr(line.find(',') + 1));
        // The start value is 100 and the rate 0.3, which has to arrive from the data file. At t =
        // 1 this gives about 74.08, and the relative limit of 10^-6 allows an error of about
        // 0.000074 there.
        const double exact = 100.0 * std::exp(-0.3 * t);
        EXPECT_NEAR(y, exact, 1e-6 * exact) << "t = " << t;
        ++rows;
    }
    // The loop checks nothing when the file has no rows, so the count is what catches results that
    // are empty or cut short.
    EXPECT_EQ(rows, 11);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace arborix::botaniq
