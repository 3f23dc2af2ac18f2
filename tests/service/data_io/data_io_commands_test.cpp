/*
 * Tests the data commands end to end, from a name and JSON arguments through the command table to
 * the DataIOManager and back. The fixture registers the commands and the manager; add creates
 * inputs, call and fail run a command and return its answer or its error, and input reads the
 * stored state back. The later tests also write OBJ files to a temporary directory, load meshes
 * and whole workspaces, and run edits and loads on several threads. Inputs are numbered from
 * input-1 in each test, so the ids in the arguments depend on the order of the adds before them.
 */
#include "service/data_io/data_io_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "obj_test_support.hpp"
#include "service/command/fake_platform.hpp"
#include "service/data_io/command_rows.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/record/json_parse.hpp"

namespace arborix::data_io {
namespace data_io_commands_test {

using command::CommandResult;
using command::Json;

Json json(std::string_view text) { return record::parse_json(text).value(); }

// The settings of a new input, as a section written by the front end holds them.
const std::string format_settings =
    R"j({"headerRows":1,"delimiter":"Comma (,)","decimalSeparator":"Point (.)","extractTitles":false,)j"
    R"j("extractTitlesRow":1,"extractUnits":false,"extractUnitsRow":1})j";
// Equal to the time settings that dataio_add_input answers for a new input. The j in the raw
// strings of this file is needed because texts such as "Comma (,)" contain a bracket followed by a
// quote, which would end a plain raw string.
const std::string time_settings =
    R"j({"independentVariableColumnIndex":0,"dateColumnEnabled":false,"dateColumnIndex":1,)j"
    R"j("dateFormat":"dd/MM/yyyy","timeColumnEnabled":false,"timeColumnIndex":1,"timeFormat":"HH:mm:ss",)j"
    R"j("decimalTime":0.0,"decimalTimeUnit":"s"})j";

// The data commands driven as the shell drives them: a name and a JSON text of
// arguments in, a JSON text or an error text out.
class DataCommands : public ::testing::Test {
  protected:
    // Commands find the manager through the registry under its key, so it must be added before a
    // command that needs it runs. The fixture keeps the same shared pointer, which lets tests look
    // at the state directly.
    DataCommands() {
        register_commands(table);
        states.add(std::string(data_io_manager_key), manager);
    }

    // Builds a new context for each call; the window label in it selects whose inputs a command
    // works on, so one test can act as several windows.
    CommandResult invoke(std::string_view name, std::string_view arguments, std::string window = "main") {
        command::CommandContext context{std::move(window), states, platform};
        return table.invoke(name, context, json(arguments));
    }
    // The answer of a command that must succeed, as a JSON value.
    Json call(std::string_view name, std::string_view arguments = "{}", std::string window = "main") {
        const CommandResult answer = invoke(name, arguments, std::move(window));
        EXPECT_TRUE(answer) << name << " " << arguments << ": " << (answer ? std::string() : answer.error());
        // A command that answers "null" also gives an empty Json, so it is the expectation above
        // that tells success from failure.
        return answer ? json(*answer) : Json();
    }
    // The error text of a command that must fail.
    std::string fail(std::string_view name, std::string_view arguments = "{}", std::string window = "main") {
        const CommandResult answer = invoke(name, arguments, std::move(window));
        EXPECT_FALSE(answer) << name << " " << arguments << " answered " << answer.value_or("");
        // An unexpected success returns an empty text, so the caller's comparison with an error
        // text fails as well.
        return answer ? std::string() : answer.error();
    }
    // Reads the input through the command, so tests check what the front end would receive,
    // including which keys are left out.
    Json input(std::string_view id) {
        return call("dataio_get_input", fmt::format(R"j({{"inputId":"{}"}})j", id));
    }
    // The type goes in as a plain string, and the id is taken from the answer.
    std::string add(std::string_view type) {
        return call("dataio_add_input", fmt::format(R"j({{"inputType":"{}"}})j", type))["id"]
            .get<std::string>();
    }

    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;
    // Created anew for each test, as gtest constructs the fixture per test, so inputs and
    // numbering do not carry over.
    std::shared_ptr<DataIOManager> manager = std::make_shared<DataIOManager>();
    test::TempDir dir;
};

TEST_F(DataCommands, AddingNumbersInputsAcrossKindsAndDeletions) {
    EXPECT_EQ(call("dataio_get_inputs"), Json::array());
    EXPECT_EQ(manager->get_window_state("main").value(), DataIOWindowState{});  // reading made no entry
    // Compared as text and not as JSON, so the order of the keys and number forms such as 0.0 are
    // checked too.
    EXPECT_EQ(
        invoke("dataio_add_input", R"j({"inputType":"textFile"})j").value(),
        R"j({"id":"input-1","name":"Input 1","inputType":"textFile","filePath":null,)j"
        R"j("formatSettings":{"headerRows":1,"delimiter":"Comma (,)","decimalSeparator":"Point (.)",)j"
        R"j("extractTitles":false,"extractTitlesRow":1,"extractUnits":false,"extractUnitsRow":1},)j"
        R"j("timeSettings":{"independentVariableColumnIndex":0,"dateColumnEnabled":false,"dateColumnIndex":1,)j"
        R"j("dateFormat":"dd/MM/yyyy","timeColumnEnabled":false,"timeColumnIndex":1,"timeFormat":"HH:mm:ss",)j"
        R"j("decimalTime":0.0,"decimalTimeUnit":"s"},"columnUnits":[],"columnTitles":[]})j");
    // The type may also be sent as an object with the type's name as its key and null as its
    // value.
    const Json object = call("dataio_add_input", R"j({"inputType":{"object3d":null}})j");
    EXPECT_EQ(object["id"], "input-2");
    // Both kinds draw on one counter: the first object is number 2 because a text file took 1.
    EXPECT_EQ(object["name"], "3D Object 2");
    EXPECT_EQ(object["objectSettings"], Json::object());
    EXPECT_EQ(call("dataio_delete_input", R"j({"inputId":"input-2"})j"), Json());
    // The number of the deleted input-2 is not given out again, so an old id cannot come to mean a
    // new input.
    EXPECT_EQ(add("textFile"), "input-3");
    EXPECT_EQ(call("dataio_get_inputs").size(), 2u);
    EXPECT_EQ(fail("dataio_delete_input", R"j({"inputId":"input-2"})j"), "Input not found: input-2");
    EXPECT_EQ(
        fail("dataio_add_input", R"j({"inputType":"csv"})j"),
        "invalid args `inputType` for command `dataio_add_input`: unknown variant `csv`, expected `textFile` "
        "or `object3d`");
    // Another window's inputs, by label; a label without an entry has none.
    EXPECT_EQ(call("dataio_get_inputs_for_window", R"j({"windowLabel":"main"})j").size(), 2u);
    EXPECT_EQ(call("dataio_get_inputs_for_window", R"j({"windowLabel":"nowhere"})j"), Json::array());
    // Each window has its own list: the two inputs of "main" do not show up here.
    EXPECT_EQ(call("dataio_get_inputs", "{}", "other"), Json::array());
}

// Each row: a setting command's arguments, its answer, and the stored value
// of one key afterwards (the value the key had before, when the command fails).
TEST_F(DataCommands, SettingsCheckTheInputThenTheNameThenTheValue) {
    add("textFile");
    struct Case {
        const char* command;
        const char* arguments;
        const char* answer;  // "null" or the error text
        const char* block;
        const char* key;
        const char* stored;
    };
    // The rows run in order on one input, so stored values carry over: headerRows is 1 until the
    // second row sets it to 2, and the failing rows after that must leave the 2. A value of 2.0 is
    // refused although it is whole. With both the input and the setting name wrong, the input is
    // reported. A missing value key fails while the arguments are decoded, but a null value gets
    // as far as the setting's own check.
    const Case cases[] = {
        {"dataio_update_format_setting", R"j({"inputId":"input-1","setting":"headerRows","value":2.0})j",
         "Invalid headerRows value", "formatSettings", "headerRows", "1"},
        {"dataio_update_format_setting", R"j({"inputId":"input-1","setting":"headerRows","value":2})j",
         "null", "formatSettings", "headerRows", "2"},
        {"dataio_update_format_setting", R"j({"inputId":"input-1","setting":"headerRows","value":-1})j",
         "Invalid headerRows value", "formatSettings", "headerRows", "2"},
        {"dataio_update_format_setting", R"j({"inputId":"input-1","setting":"delimiter","value":null})j",
         "Invalid delimiter value", "formatSettings", "delimiter", R"j("Comma (,)")j"},
        {"dataio_update_format_setting", R"j({"inputId":"input-1","setting":"delimiter","value":"Tab"})j",
         "null", "formatSettings", "delimiter", R"j("Tab")j"},
        {"dataio_update_format_setting", R"j({"inputId":"input-1","setting":"HeaderRows","value":3})j",
         "Unknown format setting: HeaderRows", "formatSettings", "headerRows", "2"},
        {"dataio_update_format_setting", R"j({"inputId":"input-9","setting":"HeaderRows","value":3})j",
         "Input not found: input-9", "formatSettings", "headerRows", "2"},
        {"dataio_update_format_setting", R"j({"inputId":"input-1","setting":"headerRows"})j",
         "invalid args `value` for command `dataio_update_format_setting`: command dataio_update_format_setting "
         "missing required key value",
         "formatSettings", "headerRows", "2"},
        {"dataio_update_time_setting", R"j({"inputId":"input-1","setting":"dateColumn","value":3})j", "null",
         "timeSettings", "dateColumnIndex", "3"},
        {"dataio_update_time_setting", R"j({"inputId":"input-1","setting":"dateColumn","value":"3"})j",
         "Invalid dateColumnIndex", "timeSettings", "dateColumnIndex", "3"},
        {"dataio_update_time_setting", R"j({"inputId":"input-1","setting":"decimalTime","value":-1.5})j",
         "null", "timeSettings", "decimalTime", "-1.5"},
        {"dataio_update_time_setting", R"j({"inputId":"input-1","setting":"decimalTime","value":null})j",
         "Invalid decimalTime", "timeSettings", "decimalTime", "-1.5"},
        {"dataio_update_time_setting", R"j({"inputId":"input-1","setting":"timeColumns","value":1})j",
         "Unknown time setting: timeColumns", "timeSettings", "timeColumnIndex", "1"},
        {"dataio_update_time_setting", R"j({"inputId":"Input-1","setting":"timeColumns","value":1})j",
         "Input not found: Input-1", "timeSettings", "timeColumnIndex", "1"},
    };
    for (const Case& c : cases) {
        const CommandResult answer = invoke(c.command, c.arguments);
        // The answer and the error are compared through the same column; "null" is the answer of a
        // successful update.
        EXPECT_EQ(answer ? *answer : answer.error(), c.answer) << c.arguments;
        // Reads input-1 back also where the row names another input, to show that it was left
        // alone.
        EXPECT_EQ(input("input-1")[c.block][c.key], json(c.stored)) << c.arguments;
    }
}

TEST_F(DataCommands, ColumnTextsAndTheirIndex) {
    add("textFile");
    call("dataio_update_column_unit", R"j({"inputId":"input-1","columnIndex":2,"unit":"mm"})j");
    // Setting index 2 of an empty list fills the places before it with empty texts; the titles are
    // a separate list and stay empty.
    EXPECT_EQ(input("input-1")["columnUnits"], json(R"j(["","","mm"])j"));
    EXPECT_EQ(input("input-1")["columnTitles"], Json::array());
    call("dataio_update_column_title", R"j({"inputId":"input-1","columnIndex":0,"title":"Leaf"})j");
    EXPECT_EQ(input("input-1")["columnTitles"], json(R"j(["Leaf"])j"));
    // A negative or fractional index fails while the arguments are decoded, so the message names
    // the command and the key.
    EXPECT_EQ(
        fail("dataio_update_column_title", R"j({"inputId":"input-1","columnIndex":-1,"title":"x"})j"),
        "invalid args `columnIndex` for command `dataio_update_column_title`: invalid value: integer `-1`, "
        "expected usize");
    EXPECT_EQ(
        fail("dataio_update_column_title", R"j({"inputId":"input-1","columnIndex":1.5,"title":"x"})j"),
        "invalid args `columnIndex` for command `dataio_update_column_title`: invalid type: floating point "
        "`1.5`, expected usize");
    // The first missing key in the table's order is named.
    EXPECT_EQ(
        fail("dataio_update_column_unit", R"j({"unit":"x"})j"),
        "invalid args `inputId` for command `dataio_update_column_unit`: command dataio_update_column_unit "
        "missing required key inputId");
    // Arguments that are no object count as having no keys, so the first required key is reported.
    EXPECT_EQ(
        fail("dataio_update_column_unit", "[]"),
        "invalid args `inputId` for command `dataio_update_column_unit`: command dataio_update_column_unit "
        "missing required key inputId");
    EXPECT_EQ(
        fail("dataio_update_column_unit", R"j({"inputId":"input-1","unit":"x"})j"),
        "invalid args `columnIndex` for command `dataio_update_column_unit`: command dataio_update_column_unit "
        "missing required key columnIndex");
    // Replaces both lists as a whole, so the empty units list removes the "mm" set before.
    call("dataio_update_column_metadata", R"j({"inputId":"input-1","titles":["a","b"],"units":[]})j");
    EXPECT_EQ(input("input-1")["columnTitles"], json(R"j(["a","b"])j"));
    EXPECT_EQ(input("input-1")["columnUnits"], Json::array());
    // Gives the units a value again, so that the next step can show that clearing the titles
    // leaves them alone.
    call("dataio_update_column_unit", R"j({"inputId":"input-1","columnIndex":0,"unit":"s"})j");
    call("dataio_clear_input_column_titles", R"j({"inputId":"input-1"})j");
    EXPECT_EQ(input("input-1")["columnTitles"], Json::array());
    EXPECT_EQ(input("input-1")["columnUnits"], json(R"j(["s"])j"));
    call("dataio_clear_input_column_units", R"j({"inputId":"input-1"})j");
    EXPECT_EQ(input("input-1")["columnUnits"], Json::array());
    EXPECT_EQ(fail("dataio_clear_input_column_units", R"j({"inputId":"input-7"})j"),
              "Input not found: input-7");
}

// The user's titles and units survive a new parse by position.
TEST_F(DataCommands, ParsedColumnsCarryTheUsersTitlesOver) {
    // The fields are JSON texts: what is stored, what the parse sends, and what must be stored
    // afterwards.
    struct Case {
        const char* stored_titles;
        const char* stored_units;
        const char* sent_titles;
        const char* sent_units;
        const char* titles;
        const char* units;
    };
    // Row 1: the default name "Column 1" gives way to the parsed "a", while "Speed" replaces "b".
    // Row 2: the parse now begins with a time column, so the stored titles move one place and "x1"
    // lands on "x". Row 3 is the reverse, and the stored "Time" is dropped. Row 4 shows units
    // moving in the same way: "h" stays with the time column and "cm" replaces "m".
    const Case cases[] = {
        {R"j(["Column 1","Speed"])j", "[]", R"j(["a","b"])j", "[]", R"j(["a","Speed"])j", "[]"},
        {R"j(["x1","y1"])j", "[]", R"j(["Time","x","y"])j", "[]", R"j(["Time","x1","y1"])j", "[]"},
        {R"j(["Time","x1","y1"])j", "[]", R"j(["x","y"])j", "[]", R"j(["x1","y1"])j", "[]"},
        {R"j(["A2"])j", R"j(["cm"])j", R"j(["Decimal time","A"])j", R"j(["h","m"])j",
         R"j(["Decimal time","A2"])j", R"j(["h","cm"])j"},
    };
    for (const Case& c : cases) {
        // Reset starts the numbering again, so each case finds its input under input-1.
        call("dataio_reset");
        add("textFile");
        call("dataio_update_column_metadata",
             fmt::format(R"j({{"inputId":"input-1","titles":{},"units":{}}})j", c.stored_titles,
                         c.stored_units));
        call("dataio_update_input_parsed_columns",
             fmt::format(
                 R"j({{"inputId":"input-1","parsedColumns":[[1,2.5]],"columnTitles":{},"columnUnits":{}}})j",
                 c.sent_titles, c.sent_units));
        const Json stored = input("input-1");
        EXPECT_EQ(stored["columnTitles"], json(c.titles)) << c.stored_titles << " " << c.sent_titles;
        EXPECT_EQ(stored["columnUnits"], json(c.units)) << c.stored_titles << " " << c.sent_titles;
        // Whole numbers are stored as doubles and so come back as 1.0.
        EXPECT_EQ(stored["parsedColumns"], json("[[1.0,2.5]]"));
    }
    // A missing cell comes back from the front end as null: it is stored as NaN
    // (and written as null again); text is refused.
    call("dataio_update_input_parsed_columns",
         R"j({"inputId":"input-1","parsedColumns":[[1,null]],"columnTitles":[],"columnUnits":[]})j");
    // auto makes a copy here, so the columns stay usable after the temporary input they came from
    // is gone.
    const auto columns = manager->get_input("main", "input-1").value().parsed_columns.value().get();
    ASSERT_EQ(columns.size(), 1u);
    // The outer index is the column and the inner one the row, so this is the second row of the
    // first column.
    EXPECT_TRUE(std::isnan(columns[0][1]));
    EXPECT_EQ(input("input-1")["parsedColumns"], json("[[1.0,null]]"));
    EXPECT_EQ(
        fail("dataio_update_input_parsed_columns",
             R"j({"inputId":"input-1","parsedColumns":[["1"]],"columnTitles":[],"columnUnits":[]})j"),
        "invalid args `parsedColumns` for command `dataio_update_input_parsed_columns`: invalid type: string "
        "\"1\", expected f64");
}

TEST_F(DataCommands, FileNameContentAndExistence) {
    add("textFile");
    struct Case {
        const char* path;
        const char* file_name;  // JSON
    };
    // The paths are JSON text, so a doubled backslash stands for one. Both kinds of slash separate
    // parts, a trailing "/./" is passed over to reach "run", and a drive root, ".." or an empty
    // path has no file name.
    const Case cases[] = {
        {R"j(C:\\data\\stem.obj)j", R"j("stem.obj")j"},
        {R"j(C:\\)j", "null"},
        {"/data/run/./", R"j("run")j"},
        {"/data/..", "null"},
        {"", "null"},
    };
    for (const Case& c : cases) {
        call("dataio_update_input_file", fmt::format(R"j({{"inputId":"input-1","filePath":"{}"}})j", c.path));
        const Json stored = input("input-1");
        EXPECT_EQ(stored["filePath"], json(fmt::format(R"j("{}")j", c.path))) << c.path;
        // The key is left out when there is no name, which is read as null here. All rows update
        // the same input, so the second one also shows that the earlier "stem.obj" is removed.
        EXPECT_EQ(stored.contains("fileName") ? stored["fileName"] : Json(), json(c.file_name)) << c.path;
    }
    call("dataio_update_input_file_content", R"j({"inputId":"input-1","content":"t,x\n0,1\n"})j");
    call("dataio_update_input_file_exists", R"j({"inputId":"input-1","fileExists":false})j");
    call("dataio_update_input_name", R"j({"inputId":"input-1","name":"  Weather  "})j");
    const Json stored = input("input-1");
    EXPECT_EQ(stored["rawFileContent"], "t,x\n0,1\n");
    EXPECT_EQ(stored["fileExists"], false);
    EXPECT_EQ(stored["name"], "  Weather  ");
    // Storing the content does not parse it; columns arrive through
    // dataio_update_input_parsed_columns.
    EXPECT_FALSE(stored.contains("parsedColumns"));
    EXPECT_EQ(
        fail("dataio_update_input_file_exists", R"j({"inputId":"input-1","fileExists":"no"})j"),
        "invalid args `fileExists` for command `dataio_update_input_file_exists`: invalid type: string \"no\", "
        "expected a boolean");
    EXPECT_EQ(fail("dataio_update_input_file", R"j({"inputId":"input-4","filePath":"a.obj"})j"),
              "Input not found: input-4");
}

TEST_F(DataCommands, AnObjectFileThatCannotBeReadIsAnsweredLaterByTheGeometry) {
    add("object3d");
    const std::string missing = (dir.path() / "missing.obj").string();
    // Setting the path succeeds although the file does not exist; the load error is kept and comes
    // out when the geometry is asked for.
    EXPECT_EQ(call("dataio_update_input_file",
                   fmt::format(R"j({{"inputId":"input-1","filePath":"{}"}})j", missing)),
              Json());
    const std::string load_error = fail("dataio_get_object_geometry", R"j({"inputId":"input-1"})j");
    // The start alone is compared, since the reason after the path depends on how the file failed
    // to open.
    EXPECT_TRUE(load_error.starts_with(fmt::format("Failed to parse OBJ '{}': ", missing))) << load_error;
    // A readable file replaces the error with the mesh.
    const std::string box = dir.write("box.obj", test::box_obj({4, 1, 2}));
    call("dataio_update_input_file", fmt::format(R"j({{"inputId":"input-1","filePath":"{}"}})j", box));
    const Json geometry = call("dataio_get_object_geometry", R"j({"inputId":"input-1"})j");
    // The keys come in the payload's own order.
    const std::string text = invoke("dataio_get_object_geometry", R"j({"inputId":"input-1"})j").value();
    std::size_t position = 0;
    for (const char* key : {"sourceVertices", "indices", "canonicalMesh", "topologyReport", "topologyError",
                            "effectiveBasePoint", "effectiveTipPoint", "canonicalAxes", "error"}) {
        // Each search begins where the previous key was found, so a key that is written too early
        // is not found and the test stops.
        const std::size_t at = text.find(fmt::format(R"j("{}":)j", key), position);
        ASSERT_NE(at, std::string::npos) << key;
        position = at;
    }
    EXPECT_EQ(geometry["sourceVertices"].size(), 8u);
    // A box has 8 corners and 6 faces of two triangles each: 12 triangles with 3 indices make 36.
    EXPECT_EQ(geometry["indices"].size(), 36u);
    EXPECT_EQ(geometry["error"], Json());
    // The box measures 4, 1 and 2 along its axes, and the dimensions come back as 4, 2, 1, from
    // the longest to the shortest.
    EXPECT_EQ(geometry["canonicalMesh"]["referenceDimensions"], json("[4.0,2.0,1.0]"));
    // Another window reads it by label.
    EXPECT_EQ(call("dataio_get_object_geometry_for_window", R"j({"windowLabel":"main","inputId":"input-1"})j",
                   "scene"),
              geometry);
    // An unknown window or an unknown input is answered like an object that was not loaded, not
    // with "Input not found".
    EXPECT_EQ(
        fail("dataio_get_object_geometry_for_window", R"j({"windowLabel":"gone","inputId":"input-1"})j"),
        "3D object has not been loaded");
    EXPECT_EQ(fail("dataio_get_object_geometry", R"j({"inputId":"input-8"})j"),
              "3D object has not been loaded");
}

TEST_F(DataCommands, ObjectSettingsAndTheirPoints) {
    add("textFile");
    add("object3d");
    EXPECT_EQ(fail("dataio_update_object_settings", R"j({"inputId":"input-1","settings":{}})j"),
              "Object settings can only be applied to a 3D object input");
    // The refused update left no settings behind on the text input.
    EXPECT_FALSE(input("input-1").contains("objectSettings"));
    EXPECT_EQ(fail("dataio_update_object_settings", R"j({"inputId":"input-5","settings":{}})j"),
              "Input not found: input-5");
    // Without a file the load fails, after the settings were stored.
    EXPECT_EQ(fail("dataio_update_object_settings",
                   R"j({"inputId":"input-2","settings":{"basePoint":[0,0,0],"tipPoint":[0,0,1]}})j"),
              "No OBJ file selected");
    // The command failed, but its settings are stored and will apply once a file is chosen. The
    // whole numbers sent come back as doubles.
    EXPECT_EQ(input("input-2")["objectSettings"],
              json(R"j({"basePoint":[0.0,0.0,0.0],"tipPoint":[0.0,0.0,1.0]})j"));
    // The failed load also left its error for the geometry command.
    EXPECT_EQ(fail("dataio_get_object_geometry", R"j({"inputId":"input-2"})j"), "No OBJ file selected");

    const std::string box = dir.write("box.obj", test::box_obj({4, 1, 2}));
    call("dataio_update_input_file", fmt::format(R"j({{"inputId":"input-2","filePath":"{}"}})j", box));
    // Only one point: both are dropped and the mesh loads without them.
    EXPECT_EQ(
        call("dataio_update_object_settings", R"j({"inputId":"input-2","settings":{"basePoint":[0,0,0]}})j"),
        Json());
    EXPECT_EQ(input("input-2")["objectSettings"], Json::object());
    // The points in effect are then those found on the mesh: the centres of
    // the end faces across its longest extent, not the dropped base point.
    EXPECT_EQ(call("dataio_get_object_geometry", R"j({"inputId":"input-2"})j")["effectiveBasePoint"],
              json("[0.0,0.5,1.0]"));
    // Two usable points stay and are used; the array form and nulls read too.
    EXPECT_EQ(
        call("dataio_update_object_settings", R"j({"inputId":"input-2","settings":[[0,0,0],[0,0,2]]})j"),
        Json());
    // In the array form the first point is the base and the second the tip.
    EXPECT_EQ(call("dataio_get_object_geometry", R"j({"inputId":"input-2"})j")["effectiveTipPoint"],
              json("[0.0,0.0,2.0]"));
    // A null point counts as not given, so the two points stored by the previous step are dropped.
    EXPECT_EQ(
        call("dataio_update_object_settings", R"j({"inputId":"input-2","settings":{"basePoint":null}})j"),
        Json());
    EXPECT_EQ(input("input-2")["objectSettings"], Json::object());
}

TEST_F(DataCommands, LoadingAllObjectInputsReportsEachFailureInOrder) {
    add("object3d");
    EXPECT_EQ(call("dataio_load_object_inputs"), Json::array());  // no file path: skipped
    // A skipped input leaves no error entry either, so an object without a file does not look like
    // a failed load.
    EXPECT_EQ(manager->get_window_state("main").value().object_errors.size(), 0u);
    add("textFile");
    add("object3d");
    const std::string box = dir.write("box.obj", test::box_obj({1, 1, 3}));
    // One triangle in the plane z = 0: it parses, but its extent in the third direction is zero,
    // which the alignment refuses.
    const std::string flat = dir.write("flat.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    call("dataio_update_input_file", fmt::format(R"j({{"inputId":"input-1","filePath":"{}"}})j", flat));
    // The text file input gets the same flat file, yet it must not appear among the failures,
    // because the load covers object inputs.
    call("dataio_update_input_file", fmt::format(R"j({{"inputId":"input-2","filePath":"{}"}})j", flat));
    call("dataio_update_input_file", fmt::format(R"j({{"inputId":"input-3","filePath":"{}"}})j", box));
    EXPECT_EQ(
        call("dataio_load_object_inputs"),
        json(R"j([["input-1","Aligned OBJ must have non-zero length, width, and height/thickness"]])j"));
    // The failure of input-1 did not stop the load: the box after it has its mesh.
    EXPECT_EQ(call("dataio_get_object_geometry", R"j({"inputId":"input-3"})j")["indices"].size(), 36u);
    // A FIFO is no regular file: the load answers at once instead of waiting
    // for a writer.
    const std::string fifo = (dir.path() / "pipe.obj").string();
    // The rest of the test depends on the FIFO, so a failure to create it ends the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    call("dataio_update_input_file", fmt::format(R"j({{"inputId":"input-1","filePath":"{}"}})j", fifo));
    // Runs the load on a thread of its own, so that the test can put a time limit of five seconds
    // on the answer.
    auto answer = std::async(std::launch::async, [&] { return invoke("dataio_load_object_inputs", "{}"); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The new error replaces the one about the flat mesh, and the box is still not reported.
    EXPECT_EQ(json(answer.get().value()),
              Json::array({Json::array(
                  {"input-1", fmt::format("Failed to parse OBJ '{}': not a regular file", fifo)})}));
}

TEST_F(DataCommands, WorkspaceSectionLoadNumberingAndReset) {
    // A window without an entry answers an empty workspace, and resetting it is no error.
    EXPECT_EQ(call("dataio_get_workspace", "{}", "fresh"), json(R"j({"inputs":[],"outputs":[]})j"));
    EXPECT_EQ(call("dataio_reset", "{}", "fresh"), Json());
    EXPECT_EQ(call("dataio_get_workspace", "{}", "fresh"), json(R"j({"inputs":[],"outputs":[]})j"));

    add("object3d");
    const std::string box = dir.write("box.obj", test::box_obj({1, 1, 3}));
    // Gives input-1 a mesh before the workspace is loaded, so that the check on it further down
    // shows the old meshes are discarded.
    call("dataio_update_input_file", fmt::format(R"j({{"inputId":"input-1","filePath":"{}"}})j", box));
    // The section mixes the cases the checks below need: an input without inputType, an object
    // whose number 10 is the highest, an id without a number, and three outputs of different types
    // that all carry selectedColumns.
    const std::string section =
        R"j({"inputs":[)j"
        R"j({"id":"input-3","name":"a","filePath":null,"formatSettings":)j" +
        format_settings + R"j(,"timeSettings":)j" + time_settings +
        R"j(,"columnUnits":[],"columnTitles":[]},)j"
        R"j({"id":"input-10","name":"b","inputType":"object3d","filePath":")j" +
        box + R"j(","formatSettings":)j" + format_settings + R"j(,"timeSettings":)j" + time_settings +
        R"j(,"columnUnits":[],"columnTitles":[],"objectSettings":{}},)j"
        R"j({"id":"data","name":"c","filePath":null,"formatSettings":)j" +
        format_settings + R"j(,"timeSettings":)j" + time_settings +
        R"j(,"columnUnits":[],"columnTitles":[]}],)j"
        R"j("outputs":[)j"
        R"j({"id":"output-2","name":"o","type":"Calibration","filePath":"","formatSettings":{"delimiter":"Comma (,)"},"enabled":true,"selectedColumns":{"x":true},"outputInterval":1.0},)j"
        R"j({"id":"output-7","name":"s","type":"Sensitivity","filePath":"","formatSettings":{"delimiter":"Comma (,)"},"enabled":true,"selectedColumns":{"x":true},"outputInterval":1.0},)j"
        R"j({"id":"output-5","name":"u","type":"Uncertainty","filePath":"","formatSettings":{"delimiter":"Comma (,)"},"enabled":true,"selectedColumns":{"x":true},"outputInterval":1.0}]})j";
    EXPECT_EQ(call("dataio_load_workspace", R"j({"workspace":)j" + section + "}"), Json());
    const Json loaded = call("dataio_get_workspace");
    EXPECT_EQ(loaded["inputs"], call("dataio_get_inputs"));
    EXPECT_EQ(loaded["inputs"].size(), 3u);
    // The inputs keep the order of the section and are not sorted by id.
    EXPECT_EQ(loaded["inputs"][1]["id"], "input-10");
    const Json& outputs = loaded["outputs"];
    // Loading fits each output to its type: Calibration loses selectedColumns and gains default
    // components and calibration settings, Sensitivity loses the columns and gains no components,
    // and Uncertainty keeps its columns.
    EXPECT_FALSE(outputs[0].contains("selectedColumns"));
    EXPECT_EQ(outputs[0]["stateModelComponents"], Json::object());
    EXPECT_EQ(outputs[0]["movingWindowCalibrationSettings"]["perWindowStateEnabled"], false);
    EXPECT_EQ(outputs[0]["staticCalibrationSettings"]["bestFitStateEnabled"], false);
    EXPECT_FALSE(outputs[1].contains("selectedColumns"));
    EXPECT_FALSE(outputs[1].contains("stateModelComponents"));
    EXPECT_EQ(outputs[2]["selectedColumns"], json(R"j({"x":true})j"));
    // The loaded section carries no meshes: the object waits for a load.
    EXPECT_EQ(fail("dataio_get_object_geometry", R"j({"inputId":"input-10"})j"),
              "3D object has not been loaded");
    EXPECT_EQ(fail("dataio_get_object_geometry", R"j({"inputId":"input-1"})j"),
              "3D object has not been loaded");
    // An empty list means no failures; the mesh of input-10 is there afterwards.
    EXPECT_EQ(call("dataio_load_object_inputs"), Json::array());
    EXPECT_EQ(call("dataio_get_object_geometry", R"j({"inputId":"input-10"})j")["indices"].size(), 36u);
    // The next number is one above the highest loaded: 3 and 10 give 11. The numbers are compared
    // as numbers, since as text "input-3" would come after "input-10", and the id "data" does not
    // count.
    EXPECT_EQ(add("textFile"), "input-11");

    // A section the reader refuses changes nothing.
    EXPECT_EQ(fail("dataio_load_workspace", R"j({"workspace":{"inputs":[]}})j"),
              "invalid args `workspace` for command `dataio_load_workspace`: missing field `outputs`");
    // The three loaded inputs and the added input-11 are still there after the refused load.
    EXPECT_EQ(call("dataio_get_inputs").size(), 4u);

    EXPECT_EQ(call("dataio_reset"), Json());
    EXPECT_EQ(call("dataio_get_workspace"), json(R"j({"inputs":[],"outputs":[]})j"));
    // Unlike a delete, a reset also starts the numbering again.
    EXPECT_EQ(add("object3d"), "input-1");
}

// Past the largest id number an add would wrap to "input-0" and then repeat
// loaded ids; it is refused instead.
TEST_F(DataCommands, TheLastInputNumberIsNotPassed) {
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned number; adding 1 would give 0.
    // Input and output both carry it, so both counters are at their end.
    call(
        "dataio_load_workspace",
        R"j({"workspace":{"inputs":[{"id":"input-18446744073709551615","name":"a","filePath":null,"formatSettings":)j" +
            format_settings + R"j(,"timeSettings":)j" + time_settings +
            R"j(,"columnUnits":[],"columnTitles":[]}],"outputs":[{"id":"output-18446744073709551615",)j"
            R"j("name":"o","type":"Simulation","filePath":"","formatSettings":{"delimiter":"Comma (,)"},"enabled":true}]}})j");
    EXPECT_EQ(fail("dataio_add_input", R"j({"inputType":"textFile"})j"), "Input number limit reached");
    // Called on the manager directly, which checks the limit of the output counter.
    EXPECT_EQ(manager->add_output("main").error(), "Output number limit reached");
    // The refused adds left the loaded input and output as the sole entries.
    EXPECT_EQ(call("dataio_get_inputs").size(), 1u);
    EXPECT_EQ(manager->get_outputs("main").value().size(), 1u);
}

TEST_F(DataCommands, WithoutTheManagerEveryCommandAnswersTheStateText) {
    // A registry without the manager; the fixture's own one has it and cannot be used here.
    command::StateRegistry empty;
    command::CommandContext context{"main", empty, platform};
    // The file, text and unit commands keep no window state and take no manager.
    std::set<std::string_view> stateless;
    // Collects the names of the commands to leave out from their own rows, so a command added to
    // those rows is left out without a change here.
    for (const auto& rows : {file_command_rows(), text_command_rows()})
        for (const command::Command& row : rows) stateless.insert(row.name);
    // Goes through the names in the table, so a newly registered command is tested as well. If it
    // requires an argument key that is not in the list below, that key must be added, or decoding
    // fails before the state is looked up.
    for (std::string_view name : table.names()) {
        if (stateless.contains(name)) continue;
        // Arguments that every command decodes, so the state lookup is reached.
        const Json arguments =
            json(R"j({"inputType":"textFile","windowLabel":"w","inputId":"i","name":"n",)j"
                 R"j("outputId":"o","outputType":"Simulation","interval":1,"columnName":"c",)j"
                 R"j("selected":true,"enabled":true,"componentName":"x",)j"
                 R"j("filePath":"p","content":"c","fileExists":true,"setting":"s","value":true,)j"
                 R"j("columnIndex":0,"title":"t","unit":"u","titles":[],"units":[],)j"
                 R"j("parsedColumns":[],"columnTitles":[],"columnUnits":[],"settings":{},)j"
                 R"j("workspace":{"inputs":[],"outputs":[]}})j");
        EXPECT_EQ(
            table.invoke(name, context, arguments).error(),
            fmt::format("state `dataioManager` is not registered for command `{}`: register it in the state "
                        "registry before invoking this command",
                        name));
    }
}

// Eight threads edit their own inputs of one window while another thread
// loads the window's object inputs again and again: every edit survives.
TEST_F(DataCommands, ConcurrencyEditsDuringObjectLoadsAreNotLost) {
    constexpr int threads = 8;
    constexpr int edits = 40;
    // The text inputs come first and get input-1 to input-8, which the editors rely on when they
    // build ids from t + 1; the object becomes input-9.
    for (int t = 0; t < threads; ++t) add("textFile");
    const std::string id = add("object3d");
    const std::string box = dir.write("box.obj", test::box_obj({2, 1, 5}));
    call("dataio_update_input_file", fmt::format(R"j({{"inputId":"{}","filePath":"{}"}})j", id, box));

    // Atomic because the loader thread reads it while the main thread clears it.
    std::atomic<bool> editing = true;
    // Loads keep running for as long as titles are edited. A load that wrote back a copy of the
    // window's state taken before an edit would undo that edit.
    std::thread loader([&] {
        while (editing) {
            command::CommandContext context{"main", states, platform};
            const CommandResult answer = table.invoke("dataio_load_object_inputs", context, Json::object());
            // Each load must succeed without failures; "<error>" stands in for an error so that
            // the comparison fails visibly.
            EXPECT_EQ(answer.value_or("<error>"), "[]");
        }
    });
    std::vector<std::thread> editors;
    for (int t = 0; t < threads; ++t) {
        // The loop variable t is captured by value because it changes while the threads run; the
        // rest is shared by reference and outlives them, as they are joined below.
        editors.emplace_back([&, t] {
            // One editor sets the titles of its own input in rising order of index, so each edit
            // makes the list one longer, and 40 edits must give 40 titles.
            for (int k = 0; k < edits; ++k) {
                command::CommandContext context{"main", states, platform};
                Json arguments = {{"inputId", fmt::format("input-{}", t + 1)},
                                  {"columnIndex", k},
                                  {"title", fmt::format("t{}-{}", t, k)}};
                EXPECT_TRUE(table.invoke("dataio_update_column_title", context, std::move(arguments)));
            }
        });
    }
    // The editors are joined first, then the flag is cleared, then the loader is joined. Joining
    // the loader before clearing the flag would wait forever.
    for (auto& editor : editors) editor.join();
    editing = false;
    loader.join();
    for (int t = 0; t < threads; ++t) {
        const Json titles = input(fmt::format("input-{}", t + 1))["columnTitles"];
        ASSERT_EQ(titles.size(), static_cast<std::size_t>(edits));
        // The text holds both the thread and the index, so a lost edit or one that went to another
        // input shows up: input-3 must hold "t2-0" to "t2-39".
        for (int k = 0; k < edits; ++k) EXPECT_EQ(titles[k], fmt::format("t{}-{}", t, k));
    }
    // The loads did their work too: the mesh of the box is there after all the edits.
    EXPECT_EQ(
        call("dataio_get_object_geometry", fmt::format(R"j({{"inputId":"{}"}})j", id))["indices"].size(),
        36u);
}

}  // namespace
}  // namespace arborix::data_io
