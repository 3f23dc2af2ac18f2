// Uncertainty output files: the summary and distribution files as golden
// texts from hand-made results, the file names, the two output flags, a real
// analysis's samples, and every file read back with Python's csv module.
#include "service/runs/outputs/uncertainty_output.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/random.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace uncertainty_output_test {

using uncertainty::UncertaintyAnalysis;
using uncertainty::UncertaintyTargetSummary;
using workspace::OutputConfig;

// The hand-made results take the place of a run, so this model serves to turn names into column
// and file names. Because leaf has a single element, "leaf[0].area" appears as "leaf.area" in the
// files.
constexpr std::string_view kLeafText =
    "indepvar(t, d)\n"
    "param(p, 1)\n"
    "param(q, 2)\n"
    "model(Leaf) {\n"
    "  algvar(area, m^2)\n"
    "  area = 1_m^2\n"
    "}\n"
    "model(leaf[1], Leaf)\n"
    "algvar(yield, g)\n"
    "yield = 3_g\n";

// Leaves both output flags at their defaults, which are on: one output then writes a summary file
// and one distribution file per target.
OutputConfig uncertainty_output(const std::string& path, const std::string& delimiter = "Comma (,)") {
    OutputConfig output;
    output.id = "unc";
    output.type = "Uncertainty";
    output.file_path = path;
    output.enabled = true;
    output.format_settings.delimiter = delimiter;
    return output;
}

// Sources p and q, 3 evaluations; leaf[0].area with two times, yield with a
// short average-variance list and short distribution lists, empty with no times.
UncertaintyAnalysis analysis_record() {
    UncertaintyAnalysis analysis;
    analysis.source_names = {"p", "q"};
    // One row per evaluation, one value per source. The values test the number format: 1e120 has
    // to come out as a 1 and 120 zeros, -0.0 as "-0", and 0.00000025 without an exponent.
    analysis.source_value_rows = {{0.5, 1e120}, {0.25, -0.0}, {0.125, 0.00000025}};
    UncertaintyTargetSummary leaf;
    leaf.name = "leaf[0].area";
    leaf.times = {0, 1};
    leaf.minimum = {1, 2};
    leaf.percentile_95 = {1.95, 2.95};
    leaf.median = {1.5, 2.5};
    leaf.mean = {1.4, 2.4};
    leaf.percentile_5 = {1.05, 2.05};
    leaf.maximum = {2, 3};
    // Counts evaluations, not times: three entries beside two times. These values go to the
    // summary file, the other lists to the target's distribution file.
    leaf.average_variance = {0, 0.5, 0.75};
    UncertaintyTargetSummary yield;
    yield.name = "yield";
    yield.times = {10, 20};
    yield.minimum = {4, 5};
    // One value for two times, so the row at time 20 gets an empty cell under "95th". NaN and
    // infinity in the other lists are values and are written as text.
    yield.percentile_95 = {6};
    yield.median = {5, 5.5};
    yield.mean = {5, std::nan("")};
    yield.percentile_5 = {4.5, 4.5};
    yield.maximum = {7, std::numeric_limits<double>::infinity()};
    yield.average_variance = {0, 0.125};
    // Has variances but no times. It still gets a column in the summary and a distribution file
    // with only a header.
    UncertaintyTargetSummary empty;
    empty.name = "dry";
    empty.average_variance = {0, 0, 0};
    analysis.target_summaries = {leaf, yield, empty};
    return analysis;
}

// Gives paths relative to the folder, subfolders included, and lists no folders. The set keeps
// them in byte order, which the CSV test relies on to match files with what was read.
std::set<std::string> files_in(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file())
            names.insert(std::filesystem::relative(entry.path(), dir.path()).string());
    return names;
}

TEST(UncertaintyOutputNames, TargetFilePathsWithoutADefaultStem) {
    struct Case {
        std::string path;
        std::string part;
        std::string expected;
    };
    // The target goes between stem and extension. A dot in a folder name is no extension, so
    // "a.b/unc.csv" gives "a.b/unc_yield.csv". The leading dot of ".unc" belongs to the stem, the
    // final dot of "unc." is kept as the extension, and an empty stem still gets the underscore.
    const std::vector<Case> cases = {
        {"runs/unc.txt", "leaf.area", "runs/unc_leaf.area.txt"},
        {"unc", "yield", "unc_yield"},
        {"unc.", "yield", "unc_yield."},
        {".unc", "yield", ".unc_yield"},
        {"runs/", "yield", "runs/_yield"},
        {"a.b/unc.csv", "yield", "a.b/unc_yield.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uncertainty_target_output_path(c.path, c.part), c.expected) << c.path;

    // Five equal outputs, of which four are changed in one field each. The lower-case type shows
    // that the comparison is case-sensitive.
    std::vector<OutputConfig> outputs(5, uncertainty_output("u.txt"));
    outputs[1].type = "uncertainty";
    outputs[2].enabled = false;
    outputs[3].file_path.clear();
    outputs[4].type = "Sensitivity";
    const auto selected = select_uncertainty_outputs(outputs);
    ASSERT_EQ(selected.size(), 1u);
    // The selection points into the caller's vector instead of copying, so that vector must
    // outlive it and must not be resized meanwhile.
    EXPECT_EQ(selected[0], &outputs[0]);
}

TEST(UncertaintyOutput, GoldenSummaryAndDistributionFiles) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    const std::vector<OutputConfig> outputs{uncertainty_output(dir.file("unc.txt"))};
    // Compares the whole result: success, and an empty list inside it.
    ASSERT_EQ(write_uncertainty_outputs(model, outputs, analysis_record()),
              (std::expected<std::vector<std::string>, std::string>{}));
    // One summary and one file per target, with the index gone from the leaf's file name.
    EXPECT_EQ(files_in(dir),
              (std::set<std::string>{"unc.txt", "unc_dry.txt", "unc_leaf.area.txt", "unc_yield.txt"}));
    // Four lines; yield's third average variance is missing: an empty cell.
    EXPECT_EQ(read_file(dir.file("unc.txt")),
              "evaluation,p,q,average variance leaf.area,average variance yield,average variance dry\n"
              "1,0.5,1" +
                  std::string(120, '0') +
                  ",0,0,0\n"
                  "2,0.25,-0,0.5,0.125,0\n"
                  "3,0.125,0.00000025,0.75,,0\n");
    EXPECT_EQ(read_file(dir.file("unc_leaf.area.txt")),
              "independent,minimum,95th,50th,mean,5th,maximum\n"
              "0,1,1.95,1.5,1.4,1.05,2\n"
              "1,2,2.95,2.5,2.4,2.05,3\n");
    // At time 20 the three kinds of odd value stand side by side: the missing percentile is an
    // empty cell, while NaN and infinity are spelled out.
    EXPECT_EQ(read_file(dir.file("unc_yield.txt")),
              "independent,minimum,95th,50th,mean,5th,maximum\n"
              "10,4,6,5,5,4.5,7\n"
              "20,5,,5.5,NaN,4.5,inf\n");
    // A target without times still gets its file, so the set of files does not depend on the
    // results.
    EXPECT_EQ(read_file(dir.file("unc_dry.txt")), "independent,minimum,95th,50th,mean,5th,maximum\n");
}

// A short or long sample list keeps the target columns under their headers.
TEST(UncertaintyOutput, SampleListsFillExactlyTheSourceColumns) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    UncertaintyAnalysis analysis = analysis_record();
    // There are two sources, but the rows hold one, three and no values. The first has to be
    // padded with one empty cell, the second cut after 1 so that 7 is dropped, the third given two
    // empty cells; otherwise the variance would slide under another header.
    analysis.source_value_rows = {{0.5}, {0.25, 1, 7}, {}};
    // Keeps only the leaf, so one variance column follows the sources.
    analysis.target_summaries.resize(1);
    OutputConfig output = uncertainty_output(dir.file("u.txt"), "Semicolon (;)");
    output.uncertainty_settings.target_component_uncertainty_output = false;
    ASSERT_TRUE(write_uncertainty_outputs(model, std::vector{output}, analysis));
    EXPECT_EQ(read_file(dir.file("u.txt")),
              "evaluation;p;q;average variance leaf.area\n"
              "1;0.5;;0\n"
              "2;0.25;1;0.5\n"
              "3;;;0.75\n");
}

TEST(UncertaintyOutput, NamesWithoutExtensionAndWithSeparators) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    UncertaintyAnalysis analysis = analysis_record();
    // Both separators have to become underscores; a slash left in the name would put the file into
    // a subfolder.
    analysis.target_summaries[2].name = "plant/stem\\geom";
    // The folder "out" does not exist and is created. Without an extension the target's part
    // simply ends the name.
    const std::vector<OutputConfig> outputs{uncertainty_output(dir.file("out/unc"), "Tab")};
    ASSERT_TRUE(write_uncertainty_outputs(model, outputs, analysis));
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"out/unc", "out/unc_leaf.area", "out/unc_plant_stem_geom",
                                                    "out/unc_yield"}));
}

TEST(UncertaintyOutput, TheTwoFlagsAndTwoOutputs) {
    const model::Model model = model_from(kLeafText);
    TempDir dir;
    std::vector<OutputConfig> outputs{
        uncertainty_output(dir.file("a.txt")), uncertainty_output(dir.file("b.csv")),
        uncertainty_output(dir.file("c.txt")), uncertainty_output(dir.file("d.txt"))};
    // Each output leaves its own trace: a has only distribution files, b only its summary, c is
    // disabled and d has no path. With both flags off an output would write nothing.
    outputs[0].uncertainty_settings.summary_output = false;
    outputs[1].uncertainty_settings.target_component_uncertainty_output = false;
    outputs[2].enabled = false;
    outputs[3].file_path.clear();
    ASSERT_TRUE(write_uncertainty_outputs(model, outputs, analysis_record()));
    // There is no a.txt and no b_yield.csv: each flag governs its own files, and the settings of
    // one output do not reach the other.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"a_dry.txt", "a_leaf.area.txt", "a_yield.txt", "b.csv"}));
}

TEST(UncertaintyOutput, FailuresEndTheCallWithTheirTexts) {
    const model::Model model = model_from(kLeafText);
    TempDir dir;
    // A file named like the needed folder makes the creation of the folder fail for both kinds of
    // file.
    dir.write("block", "a file where a folder should be");
    const std::vector<OutputConfig> nested{uncertainty_output(dir.file("block/unc.txt"))};
    const auto written = write_uncertainty_outputs(model, nested, analysis_record());
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with(
        fmt::format("Failed to create uncertainty output directory '{}': ", dir.file("block"))))
        << written.error();
    // Without the summary the distribution files fail in their own words.
    std::vector<OutputConfig> targets_only = nested;
    // With the summary on, its error ends the call before the distribution files are tried, so it
    // has to be off to reach their message.
    targets_only[0].uncertainty_settings.summary_output = false;
    EXPECT_TRUE(write_uncertainty_outputs(model, targets_only, analysis_record())
                    .error()
                    .starts_with("Failed to create uncertainty target output directory '"));
    // A folder at the summary's path: its header cannot be written.
    std::filesystem::create_directories(dir.file("taken.txt"));
    const auto header = write_uncertainty_outputs(
        model, std::vector{uncertainty_output(dir.file("taken.txt"))}, analysis_record());
    EXPECT_TRUE(header.error().starts_with(
        fmt::format("Failed to write uncertainty summary output header '{}': ", dir.file("taken.txt"))))
        << header.error();
}

// One Uniform(0, 1) source: its summary column holds one value per stratum
// [k/N, (k + 1)/N).
TEST(UncertaintyOutputOfAnalysis, SummarySourceColumnOneValuePerStratum) {
    // Each stratum is 1 / 50 = 0.02 wide, and the number of evaluations equals the number of
    // strata.
    constexpr std::size_t n = 50;
    TempDir dir;
    // Fixes the random numbers of this thread, so the test draws the same samples in each run.
    utils::seed_thread_rng(5);
    engine::Simulation simulation(model_from("indepvar(t)\nparam(x, 0)\nalgvar(y)\ny = 2 * x + 1\n"));
    simulation.solver = std::make_unique<engine::RK4FixedSolver>(0.5);
    simulation.from = 0.0;
    simulation.till = 1.0;
    UncertaintyAnalysis analysis;
    analysis.number_of_simulations = n;
    analysis.sources = {{types::DataType(types::DataType::Uniform{0.0, 1.0}), "x", true}};
    uncertainty::UncertaintyTarget target;
    target.name = "y";
    analysis.targets = {target};
    // Fills the analysis in place: the samples and target summaries that the writer reads below
    // come from this call.
    const auto ran = uncertainty::run_uncertainty_analysis(analysis, simulation);
    ASSERT_TRUE(ran) << ran.error().message();
    ASSERT_TRUE(write_uncertainty_outputs(
        simulation.model, std::vector{uncertainty_output(dir.file("u.txt"), "Space")}, analysis));
    // The records come back in the order of the paths: the summary first, then the distribution
    // file of y.
    const auto read = python_csv_records_of({dir.file("u.txt"), dir.file("u_y.txt")}, ' ');
    ASSERT_EQ(read.size(), 2u);
    const auto& records = read[0];
    ASSERT_EQ(records.size(), n + 1);
    EXPECT_EQ(records[0], (std::vector<std::string>{"evaluation", "x", "average variance y"}));
    std::vector<std::size_t> strata;
    for (std::size_t j = 1; j <= n; ++j) {
        EXPECT_EQ(records[j][0], std::to_string(j));
        const auto value = utils::parse_double(records[j][1]);
        ASSERT_TRUE(value) << records[j][1];
        // Gives the index of the stratum a sample falls in: 0.513 * 50 = 25.65, so stratum 25. The
        // value is read back from the file, so the text must keep it precise enough to stay in its
        // stratum.
        strata.push_back(static_cast<std::size_t>(std::floor(static_cast<double>(n) * *value)));
    }
    // After sorting, strata[k] == k for all 50 entries means that each stratum occurs exactly
    // once; a repeated one would leave a gap elsewhere.
    std::sort(strata.begin(), strata.end());
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(strata[k], k);
    // y = 2x + 1 at times 0 and 1: the distribution file lines up with it.
    const auto& distribution = read[1];
    // The header and one row for each of the times 0 and 1. The assertion also guards the indexing
    // below.
    ASSERT_EQ(distribution.size(), 3u);
    for (std::size_t row = 1; row < 3; ++row) {
        // Column 1 is the minimum and column 6 the maximum. A cell that cannot be read becomes -1,
        // which lies outside the bounds below, so it fails the test.
        const double minimum = utils::parse_double(distribution[row][1]).value_or(-1);
        const double maximum = utils::parse_double(distribution[row][6]).value_or(-1);
        EXPECT_GE(minimum, 1.0);
        // The smallest sample lies in [0, 0.02), so the minimum of y is below 1.04; the largest
        // lies in [0.98, 1), which puts the maximum near 3 in the same way.
        EXPECT_LT(minimum, 1.0 + 2.0 / n);
        EXPECT_GT(maximum, 3.0 - 2.0 / n);
        EXPECT_LE(maximum, 3.0);
    }
}

TEST(UncertaintyOutputCsv, EveryFileLinesUpWithItsHeaderForAllDelimiters) {
    const model::Model model = model_from(kLeafText);
    for (const auto& [name, delimiter] : std::vector<std::pair<std::string, char>>{
             {"Comma (,)", ','}, {"Tab", '\t'}, {"Space", ' '}, {"Semicolon (;)", ';'}}) {
        // A new folder per delimiter, because the file names are the same each time and files_in
        // must find only those of this round.
        TempDir dir;
        ASSERT_TRUE(write_uncertainty_outputs(model, std::vector{uncertainty_output(dir.file("u.txt"), name)},
                                              analysis_record()));
        const std::set<std::string> names = files_in(dir);
        // Keeps the order of the set, so files[f] and read[f] below belong to the same file.
        const std::vector<std::string> files(names.begin(), names.end());
        std::vector<std::string> paths;
        for (const std::string& file : files) paths.push_back(dir.file(file));
        const auto read = python_csv_records_of(paths, delimiter);
        ASSERT_EQ(read.size(), 4u) << name;
        for (std::size_t f = 0; f < files.size(); ++f) {
            const auto& records = read[f];
            ASSERT_FALSE(records.empty()) << files[f];
            for (const auto& record : records)
                EXPECT_EQ(record.size(), records[0].size()) << name << " " << files[f];
        }
        // u.txt comes first in byte order: the quoted header cell and the empty cell.
        ASSERT_EQ(files[0], "u.txt");
        // The cell holds blanks, so with the blank as delimiter it comes back whole only if it was
        // quoted.
        EXPECT_EQ(read[0][0][3], "average variance leaf.area") << name;
        // Record 3 is the third evaluation and column 4 the variance of yield, which has only two
        // entries. The empty cell has to survive every delimiter, the blank included.
        EXPECT_EQ(read[0][3][4], "") << name;
    }
}

}  // namespace
}  // namespace arborix::runs::test

namespace arborix::runs::test {
namespace uncertainty_output_test {

// The files checked before an analysis runs are exactly the files its
// writer then writes: a file left off the list would go unchecked.
TEST(UncertaintyOutputNames, TheListedFilesAreTheFilesWritten) {
    const model::Model model = model_from(kLeafText);
    UncertaintyAnalysis analysis = analysis_record();
    // The hand-made record has summaries but no targets. Giving the targets the same names makes
    // both describe the same three quantities, so the listing and the writer can be compared.
    for (const auto& summary : analysis.target_summaries) {
        uncertainty::UncertaintyTarget target;
        target.name = summary.name;
        analysis.targets.push_back(target);
    }
    // With both flags on, the two outputs give 2 * (1 + 3) = 8 files; the other rounds check that
    // the list follows each flag by itself.
    for (const auto& [summary, targets] : {std::pair{true, true}, {true, false}, {false, true}}) {
        SCOPED_TRACE(std::to_string(summary) + std::to_string(targets));
        TempDir dir;
        // One name with an extension and one without it in a folder still to be created, so both
        // ways of building a target's file name are compared.
        std::vector<OutputConfig> outputs{uncertainty_output(dir.file("u.txt")), uncertainty_output(dir.file("out/v"))};
        for (OutputConfig& output : outputs) {
            output.uncertainty_settings.summary_output = summary;
            output.uncertainty_settings.target_component_uncertainty_output = targets;
        }
        ASSERT_TRUE(write_uncertainty_outputs(model, outputs, analysis));
        std::set<std::string> listed;
        for (const std::string& path : uncertainty_output_files(model, outputs, analysis))
            listed.insert(std::filesystem::relative(path, dir.path()).string());
        // Comparing whole sets catches a written file that is not listed as well as a listed file
        // that is not written.
        EXPECT_EQ(listed, files_in(dir));
    }
}

}  // namespace
}  // namespace arborix::runs::test
