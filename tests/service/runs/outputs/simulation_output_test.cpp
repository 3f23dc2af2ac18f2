// Simulation output files: the storage interval, the columns of a file, the
// header line and the rows written from the values a run reports.
#include "service/runs/outputs/simulation_output.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine/engine_limits.hpp"
#include "core/model_scene/scene.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace simulation_output_test {

using engine::OutputSeriesUpdate;
using workspace::ChartConfig;
using workspace::OutputConfig;
using Names = std::vector<std::string>;

// The tests that use this model report hand-made values and never solve it, so only its names,
// kinds and units matter here. They give the header cells "t (d)", "k (d^-1)" and "x (g)".
constexpr std::string_view kGrowthText =
    "indepvar(t, d)\n"
    "param(k, 0.5_d^-1)\n"
    "algvar(x, g)\n"
    "x = k * 2_g.d\n";

// Builds an enabled output that passes every filter; tests then change single fields to see which
// of them count. An interval of 0 asks for one row per reported time, a positive interval for
// interpolated rows. An empty selection is still a selection and gives a file with the time column
// alone.
OutputConfig simulation_output(const std::string& path, ColumnSelection selection, double interval,
                               const std::string& delimiter = "Comma (,)") {
    OutputConfig output;
    output.id = "output-1";
    output.name = "Simulation output";
    output.type = "Simulation";
    output.file_path = path;
    output.enabled = true;
    output.simulation_config = workspace::OutputSimulationConfig{std::move(selection), interval};
    output.format_settings.delimiter = delimiter;
    return output;
}

// What a file of the writer holds so far: its new content, not yet in place.
std::string written_so_far(const SimulationOutputWriter& writer, std::size_t file = 0) {
    // Reads the staging file because the target keeps its earlier content until the commit. This
    // works in the middle of a run only because the header and each batch of rows can be read back
    // as soon as the writer's call returns. An index past the last file throws.
    return read_file(writer.files.at(file).staged->staging_path());
}

// The two lists may differ in length, which is how a test leaves a value out or delivers it late.
// k is not reported here, so a selected k column stays empty.
std::vector<OutputSeriesUpdate> report(std::vector<double> times, std::vector<double> x) {
    return {{"t", std::move(times)}, {"x", std::move(x)}};
}

// The candidates are the chart's interval, when charts are enabled, and the interval of each
// enabled output that has a selection. The smallest positive one is divided by ten, so
// interpolated rows and chart points have closely spaced stored values around them.
TEST(StorageInterval, ATenthOfTheSmallestPositiveCandidateAndNoneWhenAnyIsZero) {
    ChartConfig quiet;
    quiet.chart_plot_interval = 0.2;
    ChartConfig streaming = quiet;
    streaming.charts_enabled = true;
    auto outputs_with = [](std::vector<double> intervals) {
        std::vector<OutputConfig> outputs;
        for (const double interval : intervals) outputs.push_back(simulation_output("out.csv", {}, interval));
        return outputs;
    };
    // The chart interval of 0.2 is set, but charts are off, so there is no candidate at all.
    EXPECT_EQ(simulation_storage_interval(quiet, outputs_with({})), std::nullopt);
    EXPECT_EQ(simulation_storage_interval(streaming, outputs_with({})), 0.2 / 10);
    // The smaller of 0.5 and 1.0 decides: 0.5 / 10 = 0.05. With charts on in the next check, 0.2
    // is smaller still and gives 0.02.
    EXPECT_EQ(simulation_storage_interval(quiet, outputs_with({0.5, 1.0})), 0.05);
    EXPECT_EQ(simulation_storage_interval(streaming, outputs_with({0.5, 1.0})), 0.2 / 10);
    // An interval of 0 wants a row at every point of the run, so no storage interval may thin the
    // points out, even though 0.5 and the chart's 0.2 are positive.
    EXPECT_EQ(simulation_storage_interval(streaming, outputs_with({0.5, 0.0})), std::nullopt);
    // A negative interval and NaN must not end up as a storage interval; neither is a positive
    // candidate, so the result is none.
    EXPECT_EQ(simulation_storage_interval(quiet, outputs_with({-1.0, std::nan("")})), std::nullopt);
    // Disabled outputs and outputs without a selection do not count; type and path do not matter.
    std::vector<OutputConfig> others = outputs_with({0.0, 0.0, 3.0});
    others[0].enabled = false;
    others[1].simulation_config.reset();
    others[2].type = "Calibration";
    others[2].file_path.clear();
    // Either 0.0 would have forced the result to none had its output counted. Only the third
    // output is left, and 3.0 / 10 = 0.3.
    EXPECT_EQ(simulation_storage_interval(quiet, others), 0.3);
}

// The run stores its values at a tenth of the smallest interval the user
// set, and a run may store at most engine::max_storage_times times: the cap
// counts the rows (or chart points) the user asked for, a tenth of that, and
// a refusal names the interval the user set, never the storage interval.
TEST(StorageInterval, TheCapCountsAndNamesTheIntervalTheUserSet) {
    // One run from `from` to `till` with one chart and one output. The refusal is compared as a
    // whole, so its wording and the plain decimal form of its numbers are fixed by the cases.
    struct Case {
        double chart_interval;  // 0: the chart streams nothing
        double output_interval;
        double from;
        double till;
        std::string refusal;  // empty: accepted
    };
    // The accepted cases stay at 500000 rows or points: 10 / 2e-5 and 0.5 / 1e-6. At 1e7
    // neighbouring doubles lie about 1.9e-9 apart, so adding 1e-9 still rounds up to the next one,
    // while a tenth of it, 1e-10, is lost. With from equal to till no count can be too large, so
    // those cases reach the check for an advancing time.
    const Case cases[] = {
        {0, 2e-5, 0, 10, ""},
        {0, 1e-6, 0, 0.5, ""},
        {2e-5, 1, 0, 10, ""},
        // Two million rows: ten times as many stored values as a run may keep.
        {0, 5e-6, 0, 10, "Output interval 0.000005 of 'out.csv' gives more than 1000000 rows from 0 to 10"},
        {0, 1e-7, 0, 10, "Output interval 0.0000001 of 'out.csv' gives more than 1000000 rows from 0 to 10"},
        // The rows advance at 10^7, the stored values a tenth apart do not.
        {0, 1e-9, 1e7, 1e7, "Output interval 0.000000001 of 'out.csv' is too small to advance the output time at 10000000"},
        {5e-6, 1, 0, 10, "Chart plot interval 0.000005 gives more than 1000000 points from 0 to 10"},
        {1e-9, 1, 1e7, 1e7, "Chart plot interval 0.000000001 is too small to advance the chart time at 10000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        ChartConfig chart;
        // An interval of 0 switches the chart off, so those cases test the output's interval
        // alone. In the chart cases the output's interval of 1 is harmless, and the chart has to
        // cause the refusal.
        chart.charts_enabled = c.chart_interval > 0;
        chart.chart_plot_interval = c.chart_interval;
        const std::vector<OutputConfig> outputs = {simulation_output("out.csv", {}, c.output_interval)};
        const auto checked = check_simulation_intervals(chart, outputs, c.from, c.till);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << checked.error();
            // What is accepted, the run can store.
            const auto storage = simulation_storage_interval(chart, outputs);
            ASSERT_TRUE(storage);
            // Ties the check to the storage interval it is meant to protect. In the first case the
            // storage interval is 2e-6, and 10 / 2e-6 gives 5000000 stored times.
            EXPECT_LE((c.till - c.from) / *storage, engine::max_storage_times);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.refusal);
        }
    }
}

// Columns are ordered by kind and not by the order of the selection, and a selected name that the
// model cannot resolve is left out without an error.
TEST(OutputColumns, IndependentVariableFirstThenKindsWithGeometryBeforeLight) {
    model::Model model = model_from(kGrowthText);
    model_scene::ModelScene scene;
    model_scene::SceneObject leaf;
    leaf.shape = model_scene::ModelShape::cuboid();
    leaf.dimensions.cuboid = model_scene::CuboidDimensions{0.1f, 0.05f, 0.001f};
    scene.nodes.emplace("leaf", leaf);
    // A copy of the leaf that differs only in being inactive, so a missing "old.geom.area" column
    // can have no other cause.
    model_scene::SceneObject old = leaf;
    old.active = false;
    scene.nodes.emplace("old", old);
    model.scene = std::move(scene);

    // The independent variable is a column even when nothing is selected.
    EXPECT_EQ(simulation_output_columns(model, {}), (Names{"t"}));
    // The selection names the geometry first and the parameter last; the columns come back as
    // time, parameter, variable, geometry.
    EXPECT_EQ(simulation_output_columns(model, {{"leaf.geom.area", true}, {"x", true}, {"k", true}}),
              (Names{"t", "k", "x", "leaf.geom.area"}));
    // Not geometry-property columns: a property the shape lacks, an inactive
    // object, a property with a dot, an empty object, a deselected name.
    EXPECT_EQ(simulation_output_columns(model, {{"leaf.geom.diameter", true},
                                                {"old.geom.area", true},
                                                {"leaf.geom.area.x", true},
                                                {".geom.area", true},
                                                {"leaf.geom.volume", false}}),
              (Names{"t"}));
    // The lookup takes only the model and a column name, so it answers for leaf.geom.volume
    // although the selection above had switched that column off.
    EXPECT_EQ(output_column_geometry_kind(model, "leaf.geom.volume"), model_scene::GeometryProperty::Volume);
}

// Creation has three outcomes: an error, success with a null writer when there is nothing to
// write, and success with a writer. Callers therefore have to test the result first and the
// pointer second.
TEST(OutputWriter, NoWriterAndNoFileWithoutAnEnabledSimulationOutput) {
    TempDir dir;
    const model::Model model = model_from(kGrowthText);
    auto none = create_simulation_output_writer(model, {}, 0, 1);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Each output is ruled out by one thing of its own: the first is disabled, the second loses
    // its selection, the third has no path.
    std::vector<OutputConfig> outputs = {simulation_output(dir.file("a.csv"), {{"x", true}}, 0),
                                         simulation_output(dir.file("b.csv"), {{"x", true}}, 0),
                                         simulation_output("", {{"x", true}}, 0)};
    outputs[0].enabled = false;
    outputs[1].simulation_config.reset();
    auto skipped = create_simulation_output_writer(model, outputs, 0, 1);
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(*skipped);
    // Not even a staging file may appear for outputs that are skipped, and the run is not asked to
    // store anything for them, the time included.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(simulation_output_storage_components(model, outputs).empty());

    // A model without an independent variable is refused only once an enabled output needs a time
    // column; without outputs the same model passes.
    const model::Model timeless = model_from("param(k, 1)\n");
    EXPECT_TRUE(create_simulation_output_writer(timeless, {}, 0, 1));
    auto failed = create_simulation_output_writer(
        timeless, std::vector{simulation_output(dir.file("c.csv"), {}, 0)}, 0, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No independent variable found for outputs");
}

TEST(OutputWriter, IntervalRowsAreInterpolatedAtRepeatedSumsOfTheInterval) {
    TempDir dir;
    const model::Model model = model_from(kGrowthText);
    // The folder "sub" does not exist yet; creating the writer has to create it.
    const std::string path = dir.file("sub/run.csv");
    auto writer = create_simulation_output_writer(
        model, std::vector{simulation_output(path, {{"x", true}}, 0.5)}, 0, 2);
    ASSERT_TRUE(writer && *writer) << (writer ? "" : writer.error());
    // The header is written when the writer is created, before any values are reported.
    EXPECT_EQ(written_so_far(**writer), "t (d),x (g)\n");

    // The row at 0.5 lies halfway between the points (0.3, 3) and (0.7, 7), which gives 5. Rows at
    // 0 and 1 fall on reported points.
    ASSERT_TRUE(write_simulation_output_rows(**writer, report({0, 0.3, 0.7, 1.0}, {0, 3, 7, 10})));
    EXPECT_EQ(written_so_far(**writer), "t (d),x (g)\n0,0\n0.5,5\n1,10\n");
    // This report starts at 1.6, so the row at 1.5 needs the point (1, 10) of the report before.
    // The writer has to keep the last point between calls: 10 + (0.5 / 0.6) * 6 = 15.
    ASSERT_TRUE(write_simulation_output_rows(**writer, report({1.6, 2.5}, {16, 25})));
    // 1.5 between 1 and 1.6; 2 between 1.6 and 2.5; nothing past till.
    EXPECT_EQ(written_so_far(**writer), "t (d),x (g)\n0,0\n0.5,5\n1,10\n1.5,15\n2,20\n");
    // The run is asked to store the time along with the selected column, since rows cannot be
    // placed without it.
    EXPECT_EQ(
        simulation_output_storage_components(model, std::vector{simulation_output(path, {{"x", true}}, 0.5)}),
        (Names{"t", "x"}));
}

// In doubles 0.1 + 0.1 + 0.1 is 0.30000000000000004, and the file shows that value in full instead
// of a rounded 0.3. The next row, near 0.4, lies past the last reported time of 0.35 and is not
// yet due. The reported x has no column and is ignored.
TEST(OutputWriter, RowTimesAccumulateTheErrorOfTheirSums) {
    TempDir dir;
    const model::Model model = model_from(kGrowthText);
    const std::string path = dir.file("run.csv");
    auto writer = create_simulation_output_writer(model, std::vector{simulation_output(path, {}, 0.1)}, 0, 1);
    ASSERT_TRUE(writer && *writer);
    ASSERT_TRUE(write_simulation_output_rows(**writer, report({0, 0.35}, {0, 0})));
    EXPECT_EQ(written_so_far(**writer), "t (d)\n0\n0.1\n0.2\n0.30000000000000004\n");
}

TEST(OutputWriter, RowsBeyondTheCapOfOneReportAreWrittenWhenTheRunEnds) {
    TempDir dir;
    const model::Model model = model_from(kGrowthText);
    const std::string path = dir.file("run.csv");
    // One report covers 0..10000 at interval 1: 10001 rows due, 5001 per call.
    auto writer = create_simulation_output_writer(
        model, std::vector{simulation_output(path, {{"x", true}}, 1)}, 0, 10000);
    ASSERT_TRUE(writer && *writer);
    ASSERT_TRUE(write_simulation_output_rows(**writer, report({0, 10000}, {0, 10000})));
    // Reads the staging file again at each call. Every line ends in a newline, so the count is the
    // header plus the rows.
    auto count_lines = [&] {
        const std::string text = written_so_far(**writer);
        return std::count(text.begin(), text.end(), '\n');
    };
    // One call stops at its cap of 5001 rows although the report already covers all 10001. The
    // writer has to remember the next row and the two points around it.
    EXPECT_EQ(count_lines(), 1 + 5001);
    // Writes the 5000 rows still owed. Without this call at the end of a run they would be missing
    // from the file.
    ASSERT_TRUE(finish_simulation_output_rows(**writer));
    EXPECT_EQ(count_lines(), 1 + 10001);
    // The row at till itself belongs to the file.
    EXPECT_TRUE(written_so_far(**writer).ends_with("\n10000,10000\n"));
    // Nothing is due any more.
    ASSERT_TRUE(finish_simulation_output_rows(**writer));
    EXPECT_EQ(count_lines(), 1 + 10001);
}

// The end at 1.2 is no multiple of 0.5, so the last row is the one at 1, and no extra row is added
// for till. The row at 1 lies between the two reports, (0.9, 9) and (1.2, 12), which gives 10.
TEST(OutputWriter, ARunEndingMidIntervalWritesEveryRowUpToTill) {
    TempDir dir;
    const model::Model model = model_from(kGrowthText);
    const std::string path = dir.file("run.csv");
    auto writer = create_simulation_output_writer(
        model, std::vector{simulation_output(path, {{"x", true}}, 0.5)}, 0, 1.2);
    ASSERT_TRUE(writer && *writer);
    ASSERT_TRUE(write_simulation_output_rows(**writer, report({0, 0.9}, {0, 9})));
    ASSERT_TRUE(write_simulation_output_rows(**writer, report({1.2}, {12})));
    ASSERT_TRUE(finish_simulation_output_rows(**writer));
    EXPECT_EQ(written_so_far(**writer), "t (d),x (g)\n0,0\n0.5,5\n1,10\n");
}

TEST(OutputWriter, StoredPointRowsLeaveMissingValuesEmpty) {
    TempDir dir;
    const model::Model model = model_from(kGrowthText);
    const std::string path = dir.file("run.csv");
    // The interval of 0 gives one row per reported time without interpolation. The k column keeps
    // its place before x although k is selected after it and gets no values, so the cells stay
    // under their headers.
    auto writer = create_simulation_output_writer(
        model, std::vector{simulation_output(path, {{"x", true}, {"k", true}}, 0)}, 0, 10);
    ASSERT_TRUE(writer && *writer);
    // k is never reported; x has one value fewer than t.
    ASSERT_TRUE(write_simulation_output_rows(**writer, report({0, 1}, {0.25})));
    EXPECT_EQ(written_so_far(**writer), "t (d),k (d^-1),x (g)\n0,,0.25\n1,,\n");
    // Values follow their series' own positions: the late value of point 1
    // is not written again, point 2 takes its own.
    ASSERT_TRUE(write_simulation_output_rows(**writer, report({2}, {-0.0, -0.5})));
    EXPECT_EQ(written_so_far(**writer), "t (d),k (d^-1),x (g)\n0,,0.25\n1,,\n2,,-0.5\n");
}

// The earlier file stays whole until the run's end: a run that commits
// replaces it with its header and rows, one whose rows could not be written
// (discarded) or that vanished (dropped) leaves it byte for byte; a folder
// that vanished during the run fails the replacement, naming the file.
TEST(OutputWriter, TheEarlierFileStaysUntilTheRunReplacesItWhole) {
    TempDir dir;
    const model::Model model = model_from(kGrowthText);
    const std::string path = dir.file("sub/run.csv");
    // Has the same header as the new file but other rows, so an append or a partly overwritten
    // file would show in the comparison.
    const std::string earlier = "t (d),x (g)\n0,1\n0.5,2\n";
    dir.write("sub/run.csv", earlier);
    const std::vector outputs{simulation_output(path, {{"x", true}}, 0.5)};
    // Both endings must leave the same state: one calls the discard function, the other merely
    // destroys the writer. Destruction alone therefore has to clean up.
    for (const std::string ending : {"discarded", "dropped"}) {
        auto writer = create_simulation_output_writer(model, outputs, 0, 2);
        ASSERT_TRUE(writer && *writer);
        ASSERT_TRUE(write_simulation_output_rows(**writer, report({0, 1}, {0, 10})));
        EXPECT_EQ(read_file(path), earlier) << ending;
        if (ending == "discarded") discard_simulation_output_files(**writer);
        // The arrow reaches the owning pointer inside the result, so this destroys the writer, not
        // the result around it.
        writer->reset();
        EXPECT_EQ(read_file(path), earlier) << ending;
        // The earlier file is the only entry left in the folder, so no staging file stays behind
        // beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "sub"), {}), 1) << ending;
    }
    {
        auto writer = create_simulation_output_writer(model, outputs, 0, 2);
        ASSERT_TRUE(writer && *writer);
        ASSERT_TRUE(write_simulation_output_rows(**writer, report({0, 1}, {0, 10})));
        // The commit is what puts the staged content in the target's place. The comparison below
        // finds only the new header and rows, nothing of the earlier file.
        ASSERT_TRUE(commit_simulation_output_files(**writer));
        EXPECT_EQ(read_file(path), "t (d),x (g)\n0,0\n0.5,5\n1,10\n");
    }
    auto writer = create_simulation_output_writer(model, outputs, 0, 2);
    ASSERT_TRUE(writer && *writer);
    // Removing the folder takes the target and its place away while the writer is in use. Writing
    // rows must still succeed, and the loss is reported by the commit.
    std::filesystem::remove_all(dir.path() / "sub");
    ASSERT_TRUE(write_simulation_output_rows(**writer, report({0, 1}, {0, 10})));
    auto failed = commit_simulation_output_files(**writer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to replace output file '" + path + "': No such file or directory");
}

// A header that cannot be started for a later definition leaves the files of
// earlier definitions untouched too.
TEST(OutputWriter, AFailedStartTouchesNoTarget) {
    TempDir dir;
    const model::Model model = model_from(kGrowthText);
    dir.write("a.csv", "earlier a\n");
    std::filesystem::create_directory(dir.path() / "folder");
    // The order matters: a.csv comes first, so it is already being prepared when the second output
    // fails because a folder stands at its path.
    auto failed = create_simulation_output_writer(
        model, std::vector{simulation_output(dir.file("a.csv"), {}, 0), simulation_output(dir.file("folder"), {}, 0)},
        0, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_file(dir.file("a.csv")), "earlier a\n");
    // Only a.csv and the folder remain; the staging file of the first output must be gone as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(OutputWriter, HeaderFailuresNameTheFileAndTheFolder) {
    TempDir dir;
    const model::Model model = model_from(kGrowthText);
    // A regular file where a folder is needed makes creating "blocker/sub" fail.
    dir.write("blocker", "x");
    auto no_folder = create_simulation_output_writer(
        model, std::vector{simulation_output(dir.file("blocker/sub/run.csv"), {}, 0)}, 0, 1);
    ASSERT_FALSE(no_folder);
    // Only the beginning is compared, because the rest of the text comes from the system. The
    // message names the folder, not the output file.
    EXPECT_TRUE(no_folder.error().starts_with("Failed to create output directory '" +
                                              dir.file("blocker/sub") + "': "))
        << no_folder.error();
    std::filesystem::create_directory(dir.path() / "folder");
    auto no_file = create_simulation_output_writer(
        model, std::vector{simulation_output(dir.file("folder"), {}, 0)}, 0, 1);
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error(),
              "Failed to write output header '" + dir.file("folder") + "': not a regular file");
}

// Reads each file with Python's csv module and answers, per file, the number
// of fields of each record ("3,3,3"), one line per file.
std::string python_field_counts(const std::vector<std::pair<std::string, char>>& files) {
    TempDir dir;
    const std::string script_path =
        dir.write("count.py",
                  "import csv,sys\n"
                  "args = sys.argv[1:]\n"
                  "for path, delimiter in zip(args[0::2], args[1::2]):\n"
                  "    with open(path, newline='', encoding='utf-8') as f:\n"
                  "        print(','.join(str(len(r)) for r in csv.reader(f, delimiter=delimiter)))\n");
    // Path and delimiter are passed in turn, which the script takes apart with args[0::2] and
    // args[1::2]. The quotes let a tab, a blank or a semicolon reach it as an argument of its own
    // instead of being read by the shell.
    std::string command = fmt::format("python3 '{}'", script_path);
    for (const auto& [path, delimiter] : files)
        command += fmt::format(" '{}' '{}'", path, std::string(1, delimiter));
    // Only the script's standard output is read. If Python fails, the answer comes out too short
    // and the caller's comparison fails.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string answer;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) answer += buffer;
    ::pclose(pipe);
    return answer;
}

TEST(OutputWriter, EveryDelimiterReadsBackWithRowsLinedUpWithTheHeader) {
    TempDir dir;
    // Units with blanks, semicolons and commas in the header cells.
    const model::Model model = model_from(
        "indepvar(t, d)\n"
        "param(k, 0.5_d^-1)\n"
        "algvar(x, g.m^-2)\n"
        "x = k * 2_g.m^-2.d\n");
    // The text is the name used in the format settings, the character is what Python is told to
    // split on. Both have to mean the same delimiter for the counts to come out right.
    const std::vector<std::pair<std::string, char>> delimiters = {
        {"Comma (,)", ','}, {"Tab", '\t'}, {"Space", ' '}, {"Semicolon (;)", ';'}};
    std::vector<std::pair<std::string, char>> files;
    for (const auto& [name, delimiter] : delimiters) {
        // The file name carries the delimiter's character code, so the blank gives out-32.csv and
        // the tab out-9.csv.
        const std::string path = dir.file("out-" + std::to_string(static_cast<int>(delimiter)) + ".csv");
        auto writer = create_simulation_output_writer(
            model, std::vector{simulation_output(path, {{"x", true}, {"k", true}}, 0, name)}, 0, 1);
        ASSERT_TRUE(writer && *writer) << name;
        ASSERT_TRUE(write_simulation_output_rows(
            **writer, std::vector<OutputSeriesUpdate>{
                          {"t", {0, 0.5, 1}}, {"k", {0.5, 0.5, 0.5}}, {"x", {1, std::nan(""), -1e-7}}}));
        // Python opens the target paths, so the files have to be in place before it runs.
        ASSERT_TRUE(commit_simulation_output_files(**writer));
        files.emplace_back(path, delimiter);
    }
    // Each file has a header and three rows, so four records of three fields. A header cell split
    // at its blank would give more than three.
    EXPECT_EQ(python_field_counts(files), "3,3,3,3\n3,3,3,3\n3,3,3,3\n3,3,3,3\n");
    // With a blank as delimiter the header cells contain the delimiter and are quoted; the numbers
    // are not. -1e-7 is written in plain decimals.
    EXPECT_EQ(read_file(dir.file("out-32.csv")),
              "\"t (d)\" \"k (d^-1)\" \"x (g.m^-2)\"\n0 0.5 1\n0.5 0.5 NaN\n1 0.5 -0.0000001\n");
    // The 27 characters are the 26 of the header line and the first digit of the first row. No
    // cell contains a tab, so nothing is quoted.
    EXPECT_EQ(read_file(dir.file("out-9.csv")).substr(0, 27), "t (d)\tk (d^-1)\tx (g.m^-2)\n0");
}

}  // namespace
}  // namespace arborix::runs::test
