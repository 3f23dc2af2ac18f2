/*
 * Exercises the edit operations that DataIOManager offers on a stored input, together with the
 * free helpers for path names, column text merging and file existence. A fixture test sends
 * changes through the manager's update calls and reads the result back with input(), which fetches
 * the current state again on every call. For a refused edit the tests compare the exact error
 * text, and several also compare the stored input before and after. Two edits do more than store a
 * value: parsed columns are merged with the titles and units already there, and object settings
 * run a reload callback on the window state. Ids follow the order of the add_input calls, so tests
 * rely on "input-1" and "input-2" without reading them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "obj_test_support.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::data_io {
namespace input_operations_test {

using workspace::InputConfig;
using workspace::InputType;

// Unwraps the parse at once, so the text must be valid JSON. The written form matters as well as
// the value: the count tests expect "2" to be accepted but "2.0" to be refused.
record::Json json(std::string_view text) { return record::parse_json(text).value(); }

// Googletest builds a new fixture object for each test, so every test has its own manager and no
// stored input carries over from one test to another.
class InputOperations : public ::testing::Test {
  protected:
    // The workspace "w" needs no separate creation step, and its first input gets the id
    // "input-1". A failed assertion here keeps the test body from running, so the bodies can rely
    // on that input.
    void SetUp() override { ASSERT_TRUE(manager.add_input("w", InputType::TextFile)); }
    // Returns the input by value as it is at the time of the call. A result kept in a variable is
    // a snapshot that later updates do not change, which the before and after comparisons depend
    // on.
    InputConfig input() const { return manager.get_input("w", "input-1").value(); }

    DataIOManager manager;
};

// The value of a count setting must be a JSON integer text within the unsigned
// 64-bit range; anything else is refused and leaves the stored value alone.
TEST_F(InputOperations, CountSettingsTakeOnlyNonNegativeJsonIntegers) {
    struct Case {
        const char* value;
        // No value means that the setting must be refused.
        std::optional<std::uint64_t> stored;
    };
    const Case cases[] = {
        {"2", 2},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"2.0", std::nullopt},
        {"1e2", std::nullopt},
        {"-1", std::nullopt},
        {"\"2\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"18446744073709551616", std::nullopt},  // 2^64
    };
    for (const Case& c : cases) {
        // Puts a known 5 back before each case, so that a refused value can be told from a
        // leftover. Without it, the "2.0" case would find the 18446744073709551615 stored by the
        // case before it.
        ASSERT_TRUE(manager.update_format_setting("w", "input-1", "headerRows", json("5")));
        const auto answer = manager.update_format_setting("w", "input-1", "headerRows", json(c.value));
        // Asks whether a count is expected, not whether it is non-zero, so the "0" case takes the
        // accepting branch.
        if (c.stored) {
            EXPECT_TRUE(answer) << c.value;
            EXPECT_EQ(input().format_settings.header_rows, *c.stored) << c.value;
        } else {
            EXPECT_EQ(answer.error(), "Invalid headerRows value") << c.value;
            EXPECT_EQ(input().format_settings.header_rows, 5u) << c.value;
        }
    }
    // A number built in code (held as a signed integer) counts the same.
    EXPECT_TRUE(manager.update_time_setting("w", "input-1", "timeColumn", record::Json(3)));
    EXPECT_EQ(input().time_settings.time_column_index, 3u);
    // The setting is called "timeColumn", but the error names the field behind it,
    // timeColumnIndex.
    EXPECT_EQ(manager.update_time_setting("w", "input-1", "timeColumn", record::Json(-3)).error(),
              "Invalid timeColumnIndex");
}

// Runs all cases on the same input without a reset, so the good values pile up and can be read
// back together after the loop.
TEST_F(InputOperations, EverySettingChecksItsJsonTypeAndNamesItsField) {
    struct Case {
        // Chooses the update call: true goes to update_time_setting, false to
        // update_format_setting.
        bool time;
        const char* setting;
        const char* good;
        const char* bad;
        const char* error;
    };
    // Some fields answer to two names: "dateColumnIndex" and "dateColumn" both report "Invalid
    // dateColumnIndex", and the independent variable column works the same way. The value "1e0"
    // equals 1 but is refused, because an index must be written as an integer.
    const Case cases[] = {
        {false, "delimiter", "\"Tab\"", "9", "Invalid delimiter value"},
        {false, "decimalSeparator", "\"Comma (,)\"", "null", "Invalid decimalSeparator value"},
        {false, "extractTitles", "true", "1", "Invalid extractTitles value"},
        {false, "extractTitlesRow", "3", "3.5", "Invalid extractTitlesRow value"},
        {false, "extractUnits", "false", "\"false\"", "Invalid extractUnits value"},
        {false, "extractUnitsRow", "4", "-4", "Invalid extractUnitsRow value"},
        {true, "independentVariableColumnIndex", "2", "[2]", "Invalid independentVariableColumnIndex"},
        {true, "independentVariableColumn", "2", "\"2\"", "Invalid independentVariableColumnIndex"},
        {true, "dateColumnEnabled", "true", "0", "Invalid dateColumnEnabled"},
        {true, "dateColumnIndex", "3", "1e0", "Invalid dateColumnIndex"},
        {true, "dateColumn", "3", "\"3\"", "Invalid dateColumnIndex"},
        {true, "dateFormat", "\"yyyy-MM-dd\"", "{}", "Invalid dateFormat"},
        {true, "timeColumnEnabled", "false", "null", "Invalid timeColumnEnabled"},
        {true, "timeColumnIndex", "4", "true", "Invalid timeColumnIndex"},
        {true, "timeFormat", "\"HH:mm\"", "12", "Invalid timeFormat"},
        {true, "decimalTime", "0.25", "\"0.25\"", "Invalid decimalTime"},
        {true, "decimalTimeUnit", "\"h\"", "false", "Invalid decimalTimeUnit"},
    };
    for (const Case& c : cases) {
        const auto update = [&](const char* value) {
            return c.time ? manager.update_time_setting("w", "input-1", c.setting, json(value))
                          : manager.update_format_setting("w", "input-1", c.setting, json(value));
        };
        EXPECT_TRUE(update(c.good)) << c.setting;
        // Taken after the good value, so the comparison below covers the whole input and would
        // also catch a bad value that changed some other field.
        const InputConfig after_good = input();
        EXPECT_EQ(update(c.bad).error(), c.error) << c.setting;
        EXPECT_EQ(input(), after_good) << c.setting;
    }
    // An accepted answer alone does not prove that the value reached the right field, so a sample
    // of the stored fields is read back here.
    const InputConfig stored = input();
    EXPECT_EQ(stored.format_settings.delimiter, "Tab");
    EXPECT_EQ(stored.format_settings.extract_units_row, 4u);
    EXPECT_EQ(stored.time_settings.date_column_index, 3u);
    EXPECT_EQ(stored.time_settings.decimal_time, 0.25);
    EXPECT_EQ(stored.time_settings.decimal_time_unit, "h");
}

// In contrast to the count settings, a negative number, a fraction and an exponent are accepted
// here. The expected values, 2^64 among them, are exact as doubles, so a plain equality check is
// enough.
TEST_F(InputOperations, DecimalTimeTakesAnyJsonNumber) {
    for (const auto& [text, value] :
         std::vector<std::pair<const char*, double>>{{"3", 3.0},
                                                     {"-3", -3.0},
                                                     {"0.25", 0.25},
                                                     {"1e2", 100.0},
                                                     {"18446744073709551616", 18446744073709551616.0}}) {
        ASSERT_TRUE(manager.update_time_setting("w", "input-1", "decimalTime", json(text))) << text;
        EXPECT_EQ(input().time_settings.decimal_time, value) << text;
    }
}

// Each of the setting calls is wrong in more than one way, and the error returned shows which
// check ran first. "input-9" with the setting "nonsense" reports the missing input. "HeaderRows"
// with a text value reports the unknown name, which also shows that names are case-sensitive.
TEST_F(InputOperations, TheLookupComesBeforeTheSettingNameAndTheNameBeforeTheValue) {
    EXPECT_EQ(manager.update_format_setting("w", "input-9", "nonsense", json("1")).error(),
              "Input not found: input-9");
    EXPECT_EQ(manager.update_time_setting("w", "input-9", "nonsense", json("1")).error(),
              "Input not found: input-9");
    EXPECT_EQ(manager.update_format_setting("w", "input-1", "HeaderRows", json("\"x\"")).error(),
              "Unknown format setting: HeaderRows");
    EXPECT_EQ(manager.update_time_setting("w", "input-1", "timeZone", json("1")).error(),
              "Unknown time setting: timeZone");
    EXPECT_EQ(manager.update_input_name("w", "nope", "x").error(), "Input not found: nope");
    EXPECT_EQ(manager.update_column_title("w", "nope", 0, "x").error(), "Input not found: nope");
}

TEST(PathFileName, TakesTheLastComponentWithEitherSeparator) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    // Trailing separators and "." components are passed over, so "data/./" gives "data", while
    // ".." is no file name. A drive such as "C:" and a share such as \\server\share count as the
    // root of the path: alone they give no name, and what follows them does.
    const Case cases[] = {
        {R"(C:\data\run1.csv)", "run1.csv"},
        {R"(C:\)", std::nullopt},
        {"C:", std::nullopt},
        {"C:run.csv", "run.csv"},
        {"/home/user/data/run2.csv", "run2.csv"},
        {R"(data\sub/mixed.csv)", "mixed.csv"},
        {"data/", "data"},
        {R"(data\\)", "data"},
        {"data/./", "data"},
        {"./run.csv", "run.csv"},
        {"data/..", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {R"(\\server\share)", std::nullopt},
        {R"(\\server\share\x.csv)", "x.csv"},
        {"plain.csv", "plain.csv"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
}

TEST_F(InputOperations, SettingAFileChangesPathAndNameOnly) {
    // Content and the exists flag are set before the path, so that the checks below can show that
    // a new path leaves both alone.
    ASSERT_TRUE(manager.update_input_file_content("w", "input-1", std::string("t,x\n1,2\n")));
    ASSERT_TRUE(manager.update_input_file_exists("w", "input-1", true));
    ASSERT_TRUE(manager.update_input_file("w", "input-1", R"(C:\data\run1.csv)"));
    InputConfig stored = input();
    EXPECT_EQ(stored.file_path, R"(C:\data\run1.csv)");
    EXPECT_EQ(stored.file_name, "run1.csv");
    EXPECT_EQ(stored.raw_file_content, std::string("t,x\n1,2\n"));
    EXPECT_EQ(stored.file_exists, true);
    // A path without a last component must clear the name. Keeping "run1.csv" would leave a name
    // that no longer belongs to the path.
    ASSERT_TRUE(manager.update_input_file("w", "input-1", R"(C:\)"));
    stored = input();
    EXPECT_EQ(stored.file_path, R"(C:\)");
    EXPECT_EQ(stored.file_name, std::nullopt);
}

TEST_F(InputOperations, ATitleOrUnitByIndexGrowsItsOwnListOnly) {
    // Index 4 on an empty list makes five entries, with empty strings in the four positions before
    // it.
    ASSERT_TRUE(manager.update_column_title("w", "input-1", 4, "Height"));
    EXPECT_EQ(input().column_titles, (std::vector<std::string>{"", "", "", "", "Height"}));
    EXPECT_TRUE(input().column_units.empty());
    // An index inside the list replaces that entry in place, so the list keeps its five entries.
    ASSERT_TRUE(manager.update_column_title("w", "input-1", 1, "Width"));
    ASSERT_TRUE(manager.update_column_unit("w", "input-1", 2, "cm"));
    EXPECT_EQ(input().column_titles, (std::vector<std::string>{"", "Width", "", "", "Height"}));
    EXPECT_EQ(input().column_units, (std::vector<std::string>{"", "", "cm"}));

    // Replaces both lists as a whole instead of merging: the titles shrink from five entries to
    // one and the units from three to two.
    ASSERT_TRUE(manager.update_column_metadata("w", "input-1", {"a"}, {"m", "s"}));
    EXPECT_EQ(input().column_titles, std::vector<std::string>{"a"});
    EXPECT_EQ(input().column_units, (std::vector<std::string>{"m", "s"}));
    ASSERT_TRUE(manager.clear_input_column_titles("w", "input-1"));
    EXPECT_TRUE(input().column_titles.empty());
    EXPECT_EQ(input().column_units.size(), 2u);
    ASSERT_TRUE(manager.clear_input_column_units("w", "input-1"));
    EXPECT_TRUE(input().column_units.empty());
}

// The bound keeps one call with a huge index from growing a list without limit, since every
// position below the index is filled.
TEST_F(InputOperations, AColumnIndexFarBeyondTheColumnsIsRefused) {
    ASSERT_TRUE(
        manager.update_input_parsed_columns("w", "input-1", std::vector<std::vector<double>>(3), {}, {}));
    // With three parsed columns the index 3 + 1023 = 1026 is still accepted, and the title list
    // grows to 1027 entries.
    ASSERT_TRUE(manager.update_column_title("w", "input-1", 3 + 1023, "last allowed"));
    EXPECT_EQ(input().column_titles.size(), 1027u);
    const InputConfig before = input();
    // 2051 lies 1024 past the grown title list. The last value is 2^64 - 1, for which index + 1
    // wraps to 0, so a check that only looked at the resulting size would let it through.
    for (std::uint64_t index : {std::uint64_t{1027 + 1024}, std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
        EXPECT_EQ(manager.update_column_unit("w", "input-1", index, "m").error(),
                  "Column index " + std::to_string(index) + " is out of range for input 'input-1'");
        EXPECT_EQ(manager.update_column_title("w", "input-1", index, "x").error(),
                  "Column index " + std::to_string(index) + " is out of range for input 'input-1'");
    }
    // The refusals must come before any growth, so neither list may have changed.
    EXPECT_EQ(input(), before);
}

TEST(MergeColumnTexts, LaysNonBlankOverridesOverTheBaseByPosition) {
    using Texts = std::vector<std::string>;
    struct Case {
        Texts base;
        Texts overrides;
        // Tells whether the base starts with a time column. It decides which end the overrides are
        // lined up with when the two lengths differ.
        bool leading_time;
        Texts merged;
    };
    // The cases with one column gained or lost fit the rule for other lengths too. For a base of
    // three and two overrides with a leading time, min(3, 2) = 2 overrides go to the end, at
    // positions 1 and 2. For a base of two and three overrides without one, the last two go to
    // positions 0 and 1.
    const Case cases[] = {
        // Equal lengths: position by position; blank overrides leave the base.
        {{"Column 1", "Column 2", "Column 3"},
         {"Height", "", "Column 3"},
         false,
         {"Height", "Column 2", "Column 3"}},
        {{"a", "b"}, {" \t", "\u00A0y"}, false, {"a", "\u00A0y"}},
        // A leading time column gained: overrides move one to the right.
        {{"Time", "A", "B"}, {"x", "y"}, true, {"Time", "x", "y"}},
        // A leading column lost: the first override is dropped.
        {{"A", "B"}, {"t", "x", "y"}, false, {"x", "y"}},
        // Other lengths: the last min(n, m) overrides, to the end with time, to the start without.
        {{"Time", "A", "B", "C"}, {"x"}, true, {"Time", "A", "B", "x"}},
        {{"A", "B", "C"}, {"x"}, false, {"x", "B", "C"}},
        {{"A", "B"}, {"p", "q", "r", "s"}, false, {"r", "s"}},
        {{"Time", "A"}, {"p", "q", "r"}, true, {"q", "r"}},
        // No overrides, or no base: nothing changes.
        {{"A"}, {}, true, {"A"}},
        {{}, {"x"}, false, {}},
        // Overrides are copied untrimmed.
        {{"A"}, {" x "}, false, {" x "}},
    };
    for (const Case& c : cases) {
        // merge_column_texts changes its first argument in place, so it works on a copy of the
        // constant case.
        Texts base = c.base;
        merge_column_texts(base, c.overrides, c.leading_time);
        EXPECT_EQ(base, c.merged);
    }
}

TEST_F(InputOperations, StoredParsedColumnsKeepTheUsersOwnTitlesAndUnits) {
    // The same two columns serve every case, although some cases give three titles: the merge goes
    // by the lengths of the text lists, not by the number of columns.
    const std::vector<std::vector<double>> columns{{1.0, 2.0}, {3.0, 4.0}};
    struct Case {
        std::vector<std::string> user_titles, user_units, parsed_titles, parsed_units, titles, units;
    };
    // A parsed first title of "Time" or "Decimal time" marks the leading time column. Its unit
    // comes from the parse: with user units "s" and "kg" and parsed units "h" and "", the result
    // is "h" and "kg", so an old "s" cannot stay beside values now given in hours.
    const Case cases[] = {
        {{"Height", "", "Column 3"},
         {},
         {"Column 1", "Column 2", "Column 3"},
         {"", "", ""},
         {"Height", "Column 2", "Column 3"},
         {"", "", ""}},
        // "Column 1" at the first position is a default title, "Column 1" at the second is the user's own.
        {{"Column 1", "Speed"}, {}, {"a", "b"}, {}, {"a", "Speed"}, {}},
        {{"Column 2", "Column 1"}, {}, {"a", "b"}, {}, {"Column 2", "Column 1"}, {}},
        {{"x1", "y1"}, {}, {"Time", "x", "y"}, {"s", "", ""}, {"Time", "x1", "y1"}, {"s", "", ""}},
        {{"Time", "x1", "y1"}, {}, {"x", "y"}, {}, {"x1", "y1"}, {}},
        // Titles entered before a date column was enabled move behind the decimal time.
        {{"A2"}, {"cm"}, {"Decimal time", "A"}, {"h", "m"}, {"Decimal time", "A2"}, {"h", "cm"}},
        {{"Level"}, {}, {"Decimal time", "Column 1"}, {"min", ""}, {"Decimal time", "Level"}, {"min", ""}},
        {{"Decimal time", "L"},
         {"s", "kg"},
         {"Decimal time", "Column 1"},
         {"h", ""},
         {"Decimal time", "L"},
         {"h", "kg"}},
        {{}, {}, {"p", "q"}, {"m", ""}, {"p", "q"}, {"m", ""}},
    };
    for (const Case& c : cases) {
        // Must come before the parsed columns are stored, as it sets the texts to be merged. It
        // also replaces the merged lists left by the previous case, which would otherwise count as
        // the user's own.
        ASSERT_TRUE(manager.update_column_metadata("w", "input-1", c.user_titles, c.user_units));
        ASSERT_TRUE(
            manager.update_input_parsed_columns("w", "input-1", columns, c.parsed_titles, c.parsed_units));
        const InputConfig stored = input();
        EXPECT_EQ(stored.column_titles, c.titles);
        EXPECT_EQ(stored.column_units, c.units);
        EXPECT_EQ(stored.parsed_columns, columns);
    }
}

// A toggle or a rename must not copy a large file text or its columns: the
// stored input and the copies handed out share them.
TEST_F(InputOperations, SmallChangesShareTheFileTextAndColumnsInsteadOfCopyingThem) {
    ASSERT_TRUE(manager.update_input_file_content("w", "input-1", std::string(1 << 20, 'x')));
    ASSERT_TRUE(manager.update_input_parsed_columns(
        "w", "input-1", std::vector<std::vector<double>>(4, std::vector<double>(1000, 1.0)), {}, {}));
    const InputConfig before = input();
    ASSERT_TRUE(manager.update_format_setting("w", "input-1", "extractTitles", record::Json(true)));
    ASSERT_TRUE(manager.update_input_name("w", "input-1", "renamed"));
    const InputConfig after = input();
    // Compares the storage itself, because an equality check on the contents would also pass for a
    // full copy.
    EXPECT_TRUE(after.raw_file_content->shares_with(*before.raw_file_content));
    EXPECT_TRUE(after.parsed_columns->shares_with(*before.parsed_columns));
    EXPECT_TRUE(
        manager.get_workspace("w").value().inputs[0].raw_file_content->shares_with(*before.raw_file_content));
}

TEST_F(InputOperations, ObjectSettingsAreStoredAndReloadedInOneTransaction) {
    // Records the id of each reload in order, so the test can tell how often the callback ran and
    // for which input.
    std::vector<std::string> reloaded;
    // The callback edits the window state it is given. It returns no value on success and the
    // error text on failure.
    DataIOManager objects([&](DataIOWindowState& state, std::string_view id) -> std::optional<std::string> {
        reloaded.emplace_back(id);
        // The reload sees the settings just stored.
        const auto& settings = state.inputs.back().object_settings;
        if (!settings || !settings->base_point) {
            // The failure goes two ways: the entry in object_errors stays in the state, and the
            // returned text becomes the answer of the update call.
            state.object_errors[std::string(id)] = "No OBJ file selected";
            return "No OBJ file selected";
        }
        // An empty geometry is enough, since the test only asks whether an entry exists for the
        // id.
        state.loaded_objects[std::string(id)] = LoadedObjectGeometry{};
        return std::nullopt;
    });
    // The object input is added last because the callback reads state.inputs.back(). The text
    // input before it is there for the wrong-type refusal.
    ASSERT_TRUE(objects.add_input("w", InputType::TextFile));
    ASSERT_TRUE(objects.add_input("w", InputType::Object3d));
    const workspace::ObjectInputSettings points{workspace::ObjectPoint{0, 0, 0},
                                                workspace::ObjectPoint{0, 0, 1}};

    EXPECT_EQ(objects.update_object_settings("w", "input-1", points).error(),
              "Object settings can only be applied to a 3D object input");
    EXPECT_EQ(objects.update_object_settings("w", "input-7", points).error(), "Input not found: input-7");
    // Both refusals must happen before the callback is reached.
    EXPECT_TRUE(reloaded.empty());

    ASSERT_TRUE(objects.update_object_settings("w", "input-2", points));
    DataIOWindowState state = objects.get_window_state("w").value();
    EXPECT_EQ(state.inputs[1].object_settings, points);
    EXPECT_TRUE(state.loaded_objects.contains("input-2"));

    // A failed reload is answered, and both the new settings and the failure stay.
    const workspace::ObjectInputSettings tip_only{std::nullopt, workspace::ObjectPoint{1, 2, 3}};
    // These settings have a tip but no base point, which sends the callback into its failure
    // branch.
    EXPECT_EQ(objects.update_object_settings("w", "input-2", tip_only).error(), "No OBJ file selected");
    state = objects.get_window_state("w").value();
    EXPECT_EQ(state.inputs[1].object_settings, tip_only);
    EXPECT_EQ(state.object_errors.at("input-2"), "No OBJ file selected");
    // One entry for each of the two stored updates, the failed reload included, and none for the
    // refused ones.
    EXPECT_EQ(reloaded, (std::vector<std::string>{"input-2", "input-2"}));

    // Without a reload the settings are only stored.
    DataIOManager plain{ObjectReload{}};
    // A new manager counts its ids from the start, so here the object input is "input-1".
    ASSERT_TRUE(plain.add_input("w", InputType::Object3d));
    ASSERT_TRUE(plain.update_object_settings("w", "input-1", points));
    EXPECT_EQ(plain.get_input("w", "input-1").value().object_settings, points);
}

// A manager made without arguments reloads the object from its OBJ file when
// the settings change: the geometry follows the new base and tip.
TEST_F(InputOperations, NewObjectSettingsReloadTheObjFile) {
    test::TempDir dir;
    ASSERT_TRUE(manager.add_input("w", InputType::Object3d));
    // The fixture's text input already holds "input-1", so the object input is "input-2". The file
    // has to be set before the settings, because the reload reads the stored path.
    ASSERT_TRUE(manager.update_input_file("w", "input-2", dir.write("box.obj", test::box_obj({4, 2, 1}))));
    // Base and tip differ only in z, so the length axis is (0, 0, 1).
    const workspace::ObjectInputSettings along_z{workspace::ObjectPoint{2, 1, 0}, workspace::ObjectPoint{2, 1, 1}};
    const auto reloaded = manager.update_object_settings("w", "input-2", along_z);
    ASSERT_TRUE(reloaded) << reloaded.error();
    const auto state = manager.get_window_state("w").value();
    ASSERT_TRUE(state.loaded_objects.contains("input-2"));
    EXPECT_FALSE(state.object_errors.contains("input-2"));
    // Length now runs along z (1), the box's longest side (4) becomes a cross dimension.
    const auto& dimensions = state.loaded_objects.at("input-2")->canonical_mesh.reference_dimensions;
    EXPECT_NEAR(dimensions[0], 1.0f, 1e-6f);
    // Taking the larger of the two leaves open which cross dimension receives the side of 4.
    EXPECT_NEAR(std::max(dimensions[1], dimensions[2]), 4.0f, 1e-6f);

    // A file that disappears is answered and remembered; the old geometry goes.
    ASSERT_TRUE(manager.update_input_file("w", "input-2", (dir.path() / "missing.obj").string()));
    // The settings are the same as in the earlier call, so the failure also shows that unchanged
    // settings still cause a reload.
    EXPECT_FALSE(manager.update_object_settings("w", "input-2", along_z));
    const auto after = manager.get_window_state("w").value();
    EXPECT_FALSE(after.loaded_objects.contains("input-2"));
    EXPECT_TRUE(after.object_errors.contains("input-2"));
}

TEST(InputFileExists, AnswersWhetherThePathCanBeStatted) {
    // A directory counts as existing too: the answer does not say that the path can be read as a
    // data file.
    EXPECT_TRUE(input_file_exists(ARBORIX_TEST_DATA_DIR));
    EXPECT_TRUE(input_file_exists(std::string(ARBORIX_TEST_DATA_DIR) + "/weather_station_toa5.dat"));
    EXPECT_FALSE(input_file_exists(std::string(ARBORIX_TEST_DATA_DIR) + "/no_such_file.csv"));
    EXPECT_FALSE(input_file_exists(""));
}

}  // namespace
}  // namespace arborix::data_io
