// Sensitivity output files: names and name lists, the local, Morris and
// extended FAST files as golden texts from hand-made results, their error
// texts, the files of real analyses with known answers, and every file read
// back with Python's csv module for each delimiter.
#include "service/runs/outputs/sensitivity_output.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core/analysis/sensitivity_analysis.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/random.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace sensitivity_output_test {

using sensitivity::AnalysisSource;
using sensitivity::SensitivityAnalysis;
using sensitivity::SensitivityMethod;
using sensitivity::SensitivityTarget;
using workspace::OutputConfig;
using Names = std::vector<std::string>;

// Stands in hand-made series to pin two behaviours: the writers print it as inf or -inf, and the
// Morris ranking turns a series that holds it into 0.
constexpr double inf = std::numeric_limits<double>::infinity();

// t in days; k per day; a without unit; leaf[0].area (m^2) of the only
// element of an instance array; y in grams.
constexpr std::string_view kLeafText =
    "indepvar(t, d)\n"
    "param(k, 0.5_d^-1)\n"
    "param(a, 2)\n"
    "model(Leaf) {\n"
    "  algvar(area, m^2)\n"
    "  area = 1_m^2\n"
    "}\n"
    "model(leaf[1], Leaf)\n"
    "algvar(y, g)\n"
    "y = 3_g\n";

// Gives an output that passes the selection: the exact type name, enabled, and a path that is not
// empty. The delimiter is the display name, such as "Tab", and not the character itself. The
// settings of the three methods keep their defaults, so a test that depends on certain files must
// set the flags of its method afterwards.
OutputConfig sensitivity_output(const std::string& path, const std::string& delimiter = "Comma (,)") {
    OutputConfig output;
    output.id = "sens";
    output.type = "Sensitivity";
    output.file_path = path;
    output.enabled = true;
    output.format_settings.delimiter = delimiter;
    return output;
}

// The uniform range 0 to 1 is a filler. The tests that use this helper fill in the results by hand
// and sample nothing from it; those that run a real analysis use uniform() with their own ranges.
AnalysisSource source(std::string name, bool enabled = true) {
    return AnalysisSource{types::DataType(types::DataType::Uniform{0.0, 1.0}), std::move(name), enabled};
}

SensitivityTarget target(std::string name, bool enabled = true) {
    SensitivityTarget t;
    t.name = std::move(name);
    t.enabled = enabled;
    return t;
}

// Every file in the folder (relative names, byte order).
std::set<std::string> files_in(const TempDir& dir) {
    // The walk is recursive, so a file in a created subfolder shows up as "sub/out_local_y.txt".
    // Folders themselves are skipped, which means an empty folder left behind would not be noticed
    // by a comparison with this set.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file())
            names.insert(std::filesystem::relative(entry.path(), dir.path()).string());
    return names;
}

// --- names -----------------------------------------------------------------------------

TEST(SensitivityOutputNames, FilePathsHeadersAndNameParts) {
    struct Case {
        std::string path;
        Names parts;
        std::string expected;
    };
    // The parts are joined with underscores and placed between the stem and the last extension of
    // the file name. "archive.tar.gz" therefore splits into "archive.tar" and ".gz", while the
    // leading dot of ".hidden" does not start an extension and the lone dot of "data." does. A
    // path that ends in a slash has no file name, so "output" takes its place.
    const std::vector<Case> cases = {
        {"results/sens.txt", {"local", "ranking"}, "results/sens_local_ranking.txt"},
        {"results/sens.txt", {"local", "leaf.area"}, "results/sens_local_leaf.area.txt"},
        {"results/sens", {"morris", "effects", "y"}, "results/sens_morris_effects_y"},
        {"archive.tar.gz", {"fast", "samples"}, "archive.tar_fast_samples.gz"},
        {".hidden", {"local", "ranking"}, ".hidden_local_ranking"},
        {"data.", {"local", "ranking"}, "data_local_ranking."},
        {"results/", {"local", "ranking"}, "results/output_local_ranking"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sensitivity_output_file_path(c.path, c.parts), c.expected) << c.path;

    EXPECT_EQ(header_with_unit("t", "d"), "t (d)");
    EXPECT_EQ(header_with_unit("x1", ""), "x1");
    // Both kinds of slash become underscores, since a part must not open a new folder level. Dots
    // stay, because display names such as leaf.area contain them.
    EXPECT_EQ(file_name_part("plant/stem\\leaf.geom.area"), "plant_stem_leaf.geom.area");
    EXPECT_EQ(file_name_part("leaf.area"), "leaf.area");
}

TEST(SensitivityOutputNames, SelectionByExactTypeEnabledAndPath) {
    // Six equal outputs, of which 1 to 4 each break one condition: letter case of the type,
    // enabled flag, empty path, other type. Output 5 differs in its path alone and must stay
    // selected, in the original order.
    std::vector<OutputConfig> outputs(6, sensitivity_output("a.txt"));
    outputs[1].type = "sensitivity";
    outputs[2].enabled = false;
    outputs[3].file_path.clear();
    outputs[4].type = "Simulation";
    outputs[5].file_path = "b.txt";
    const auto selected = select_sensitivity_outputs(outputs);
    ASSERT_EQ(selected.size(), 2u);
    // The selection holds pointers into the caller's vector and not copies, so it is valid as long
    // as that vector lives and does not reallocate.
    EXPECT_EQ(selected[0], &outputs[0]);
    EXPECT_EQ(selected[1], &outputs[5]);
}

TEST(SensitivityOutputNames, ListsInModelOrderAndByKindOnceEach) {
    // The kinds are mixed on purpose: p2 and p1 stand on either side of w, and u comes after v.
    // Sorting by kind therefore gives a different list than sorting by position, and within one
    // kind p2 must still come before p1.
    const model::Model model = model_from(
        "indepvar(t)\n"
        "dervar(z, 1)\n"
        "deriv(z) = -z\n"
        "param(p2, 1)\n"
        "algvar(w)\n"
        "w = z\n"
        "param(p1, 1)\n"
        "implvar(v, 1)\n"
        "residual(v) = v - z\n"
        "algvar(u)\n"
        "u = 2\n"
        "const(c, 1)\n");
    SensitivityAnalysis analysis;
    // p1 is listed twice but must appear once, "missing" is not in the model and p3 is disabled,
    // so these add nothing. w is an algebraic variable: it counts in the list by model order but
    // has no place in the source list by kind.
    analysis.sources = {source("p1"), source("z"), source("missing"),  source("p2"),
                        source("p1"), source("w"), source("p3", false)};
    analysis.targets = {target("z"),  target("v"), target("u"),       target("w"),
                        target("p1"), target("u"), target("nothing"), target("c", false)};
    // Model order: z, p2, w, p1, v, u.
    EXPECT_EQ(enabled_sources_in_model_order(model, analysis), (Names{"z", "p2", "w", "p1"}));
    // By kind, sources are parameters first and then variables with a derivative, each group in
    // model order: p2, p1, then z.
    EXPECT_EQ(enabled_sources_by_kind(model, analysis), (Names{"p2", "p1", "z"}));
    // By kind, targets are algebraic variables, then implicit ones, then those with a derivative:
    // w and u, then v, then z. The parameter p1 is enabled but is no target kind, and the second u
    // is dropped.
    EXPECT_EQ(enabled_targets_by_kind(model, analysis), (Names{"w", "u", "v", "z"}));
}

// --- local analysis -------------------------------------------------------------------

// Sources k and a of target leaf[0].area, two times: every series of one
// source and kind is (base + 0, base + 1) with a different base each.
SensitivityAnalysis local_analysis() {
    SensitivityAnalysis analysis;
    analysis.sources = {source("k"), source("a")};
    analysis.targets = {target("leaf[0].area"), target("y", false)};
    // The records in local_target_results match the targets by position, unlike the Morris and
    // FAST results, which carry the target's name. The empty second record belongs to the disabled
    // target y, so a test that adds, removes or enables targets must keep the two lists in step or
    // expect an error or an empty file.
    sensitivity::LocalTargetResult result;
    result.times = {0, 0.5};
    result.reference_values = {1, 1.25};
    result.forward_values = {{"k", {1.1, 1.3}}, {"a", {2.1, 2.3}}};
    result.backward_values = {{"k", {0.9, 1.2}}, {"a", {1.9, 2.2}}};
    // The values probe the number text: -0.00000025 and 1e120 must come out without an exponent,
    // the infinities and NaN as words, and the negative zero with its sign.
    result.absolute_sensitivities = {{"k", {-0.00000025, 1e120}}, {"a", {inf, -inf}}};
    result.relative_sensitivities = {{"k", {std::nan(""), -0.0}}, {"a", {3, 0.1}}};
    analysis.local_target_results = {result, {}};
    analysis.local_row_names = {"All", "leaf[0].area"};
    analysis.local_source_names = {"k", "a"};
    // One row for each name in local_row_names and one column for each name in local_source_names.
    // The row for "All" thus gives k 0.75 and a 0.25. The ranking file turns this around, with
    // sources as rows.
    analysis.local_ranking = {{0.75, 0.25}, {0.5, 1.5}};
    analysis.identifiability_subsets.push_back(std::vector<std::uint32_t>{0});
    // Subsets hold positions of sources, 0 for k and 1 for a, so this one is printed as "k, a".
    // The collinearity and sensitivity lists below run parallel to the subsets, and a difference
    // in length is an error.
    analysis.identifiability_subsets.push_back(std::vector<std::uint32_t>{0, 1});
    analysis.collinearity_indices = {1, 12.5};
    analysis.subset_sensitivity_indices = {0.5, 2};
    return analysis;
}

// Takes the output by value and returns the changed copy, so it can wrap a call of
// sensitivity_output in an initializer list. Of the five flags in the braces, the last is the one
// for the identifiability file.
OutputConfig all_local_flags(OutputConfig output) {
    output.local_analysis_settings = {true, true, true, true, true};
    return output;
}

TEST(LocalSensitivityOutput, GoldenFilesWithSemicolonsAndDisplayNames) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    const std::vector<OutputConfig> outputs{
        all_local_flags(sensitivity_output(dir.file("out.txt"), "Semicolon (;)"))};
    // Success is an expected that holds an empty list of strings. Comparing the whole object
    // checks both that no error came back and that the list is empty. The assert stops the test
    // before it reads files that were not written.
    ASSERT_EQ(write_sensitivity_outputs(outputs, model, local_analysis()),
              (std::expected<std::vector<std::string>, std::string>{}));
    // The array index is gone from the file name: leaf[0].area is shown as leaf.area in names and
    // headers. Error texts keep the name with its index, as the error tests show. The disabled
    // target y gets no file.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"out_local_identifiability.txt",
                                                    "out_local_leaf.area.txt", "out_local_ranking.txt"}));
    // Sources by kind: k, a (both parameters, model order); targets by kind: leaf.area.
    EXPECT_EQ(read_file(dir.file("out_local_ranking.txt")),
              ";All;leaf.area\n"
              "k;0.75;0.5\n"
              "a;0.25;1.5\n");
    EXPECT_EQ(read_file(dir.file("out_local_identifiability.txt")),
              "Collinearity Index;Sensitivity Index;Subset\n"
              "1;0.5;k\n"
              "12.5;2;k, a\n");
    // Units in the header are derived. Dividing m^2 by the unit d^-1 of k gives m^2.d, dividing by
    // the unitless a leaves m^2, and the relative columns have no unit. Forward and backward
    // columns alternate for each source, then come the absolute columns of both sources and then
    // the relative ones. The value 1e120 is written as a 1 followed by 120 zeros.
    EXPECT_EQ(read_file(dir.file("out_local_leaf.area.txt")),
              "t (d);reference (m^2);forward k (m^2);backward k (m^2);forward a (m^2);backward a (m^2);"
              "d(leaf.area)/d(k) (m^2.d);d(leaf.area)/d(a) (m^2);"
              "d(leaf.area)/d(k)*(k/leaf.area);d(leaf.area)/d(a)*(a/leaf.area)\n"
              "0;1;1.1;0.9;2.1;1.9;-0.00000025;inf;NaN;3\n"
              "0.5;1.25;1.3;1.2;2.3;2.2;1" +
                  std::string(120, '0') + ";-inf;-0;0.1\n");
}

TEST(LocalSensitivityOutput, SubsetCellQuotedOnlyWhereTheDelimiterNeedsIt) {
    const model::Model model = model_from(kLeafText);
    struct Case {
        std::string delimiter;
        std::string row;
    };
    // The subset "k, a" holds both a comma and a blank, so it needs quotes when either of these is
    // the delimiter. With a tab or a semicolon it stays bare. The expected rows would fail on
    // quotes added without need as well as on quotes left out.
    const std::vector<Case> cases = {
        {"Comma (,)", "12.5,2,\"k, a\""},
        {"Tab", "12.5\t2\tk, a"},
        {"Space", "12.5 2 \"k, a\""},
        {"Semicolon (;)", "12.5;2;k, a"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        OutputConfig output = sensitivity_output(dir.file("s.csv"), c.delimiter);
        output.local_analysis_settings = {false, false, false, false, true};
        ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, model, local_analysis()));
        const std::string text = read_file(dir.file("s_local_identifiability.csv"));
        // Cuts out the last row. The text ends with a newline, so the search starts one character
        // before it and finds the newline in front of the last row. This row is the two-source
        // subset, the one cell where the delimiter matters.
        EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), c.row + "\n") << c.delimiter;
    }
}

TEST(LocalSensitivityOutput, NoEnabledTargetWritesNoFileAtAll) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    SensitivityAnalysis analysis = local_analysis();
    // With every flag set and no target left, even the ranking and identifiability files are
    // skipped, and the call still reports success. Morris screening behaves differently here and
    // still writes its ranking.
    for (auto& t : analysis.targets) t.enabled = false;
    const std::vector<OutputConfig> outputs{all_local_flags(sensitivity_output(dir.file("out.txt")))};
    EXPECT_TRUE(write_sensitivity_outputs(outputs, model, analysis));
    EXPECT_TRUE(files_in(dir).empty());
    // Nor without an independent variable: the target check comes first.
    EXPECT_TRUE(write_sensitivity_outputs(outputs, model_from("param(k, 1)\n"), analysis));
}

TEST(LocalSensitivityOutput, OnlyTheIndependentColumnWithoutFlagsAndHeaderOnlyWithoutResults) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    SensitivityAnalysis analysis = local_analysis();
    analysis.targets[1].enabled = true;  // y: no results record
    // Cuts the results to the record of leaf[0].area, so the newly enabled y has a target position
    // without a result. With no flags that is accepted and gives a file with the header alone.
    analysis.local_target_results.resize(1);
    OutputConfig output = sensitivity_output(dir.file("o.txt"), "Tab");
    output.local_analysis_settings = {false, false, false, false, false};
    ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, model, analysis));
    EXPECT_EQ(read_file(dir.file("o_local_leaf.area.txt")), "t (d)\n0\n0.5\n");
    EXPECT_EQ(read_file(dir.file("o_local_y.txt")), "t (d)\n");

    // With simulations and a source, the missing record fails before its
    // file, and the files written before it are not put in place either.
    output.local_analysis_settings.simulations_enabled = true;
    // A new file name keeps the files of the first write out of the way; otherwise the checks
    // below that nothing exists could not tell old files from new ones.
    output.file_path = dir.file("p.txt");
    EXPECT_EQ(write_sensitivity_outputs(std::vector{output}, model, analysis).error(),
              fmt::format("Missing forward sensitivity data for source 'k' and target 'y' in output '{}'",
                          output.file_path));
    EXPECT_FALSE(std::filesystem::exists(dir.file("p_local_leaf.area.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("p_local_y.txt")));
}

TEST(LocalSensitivityOutput, ErrorTextsInCheckOrder) {
    const model::Model model = model_from(kLeafText);
    // Each case makes one change to a result that is otherwise consistent, so the error that comes
    // back belongs to that change. The error is compared as a whole text.
    struct Case {
        std::string name;
        std::function<void(SensitivityAnalysis&, OutputConfig&)> change;
        std::string error;  // "{}" is the output's path
        // The file the failure is found in: its earlier content stays whole
        // ("" when no file is started).
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"no All row",
         [](SensitivityAnalysis& a, OutputConfig&) {
             // The label and its matrix row are removed together. Dropping the label alone would
             // trip the row count check first and the search for "All" would not be reached.
             a.local_row_names = {"leaf[0].area"};
             a.local_ranking = {{0.5, 1.5}};
         },
         "Missing 'All' row in sensitivity indices for ranking output '{}'", "out_local_ranking.txt"},
        {"row count", [](SensitivityAnalysis& a, OutputConfig&) { a.local_ranking.pop_back(); },
         "Sensitivity ranking output mismatch: row labels and matrix row count differ", ""},
        {"column count", [](SensitivityAnalysis& a, OutputConfig&) { a.local_ranking[1].push_back(1); },
         "Sensitivity ranking output mismatch: matrix columns do not match source labels", ""},
        {"source column",
         [](SensitivityAnalysis& a, OutputConfig&) {
             // The name is replaced and not removed, so the number of columns still fits and the
             // lookup of source a is what fails.
             a.local_source_names = {"k", "b"};
         },
         "Missing source 'a' in sensitivity indices for ranking output '{}'", "out_local_ranking.txt"},
        {"target row",
         [](SensitivityAnalysis& a, OutputConfig&) {
             a.local_row_names = {"All", "y"};
         },
         "Missing target 'leaf[0].area' in sensitivity indices for ranking output '{}'",
         "out_local_ranking.txt"},
        {"identifiability counts",
         [](SensitivityAnalysis& a, OutputConfig&) { a.collinearity_indices.pop_back(); },
         "Sensitivity identifiability output mismatch: subsets, collinearities and sensitivity index lengths differ",
         ""},
        {"reference length",
         [](SensitivityAnalysis& a, OutputConfig&) { a.local_target_results[0].reference_values.pop_back(); },
         "Reference series length mismatch for target 'leaf[0].area' in sensitivity output '{}': independent=2 "
         "dependent=1",
         ""},
        {"backward length",
         [](SensitivityAnalysis& a, OutputConfig&) {
             // Series lengths are compared with the number of times, here 2, and a series that is
             // too long is refused just like one that is too short.
             a.local_target_results[0].backward_values["a"].push_back(1);
         },
         "Backward sensitivity series length mismatch for source 'a' and target 'leaf[0].area' in output '{}': "
         "expected 2 got 3",
         ""},
        {"absolute missing",
         [](SensitivityAnalysis& a, OutputConfig&) {
             a.local_target_results[0].absolute_sensitivities.erase("k");
         },
         "Missing absolute sensitivity data for source 'k' and target 'leaf[0].area' in output '{}'", ""},
        {"relative length",
         [](SensitivityAnalysis& a, OutputConfig&) {
             a.local_target_results[0].relative_sensitivities["k"] = {};
         },
         "Relative sensitivity series length mismatch for source 'k' and target 'leaf[0].area' in output '{}': "
         "expected 2 got 0",
         ""},
        {"relative not checked without its flag",
         [](SensitivityAnalysis& a, OutputConfig& o) {
             // With the relative flag off, its absent data must go unnoticed. The unknown target
             // gives the case a different error to end with, so a complaint about relative data
             // would show up as the wrong text.
             a.local_target_results[0].relative_sensitivities.clear();
             o.local_analysis_settings.relative_enabled = false;
             a.targets.push_back(target("nowhere"));
         },
         "Target component 'nowhere' not found in model for sensitivity output '{}'", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SensitivityAnalysis analysis = local_analysis();
        OutputConfig output = all_local_flags(sensitivity_output(dir.file("out.txt")));
        c.change(analysis, output);
        // An earlier result is placed where the failing file would go. The check after the call
        // shows that a failed write does not truncate or replace it, so a user keeps the last good
        // output.
        if (!c.kept.empty()) dir.write(c.kept, "an earlier result\n");
        const auto written = write_sensitivity_outputs(std::vector{output}, model, analysis);
        ASSERT_FALSE(written) << c.name;
        // Some of the expected texts have no placeholder for the path. That is fine, because fmt
        // ignores an argument that the format string does not use.
        EXPECT_EQ(written.error(), fmt::format(fmt::runtime(c.error), output.file_path)) << c.name;
        if (!c.kept.empty()) EXPECT_EQ(read_file(dir.file(c.kept)), "an earlier result\n") << c.name;
    }
    // Here leaf[0].area is enabled, so the writer gets past the target check and fails on the
    // model without an independent variable. The same kind of model succeeds when no target is
    // enabled.
    EXPECT_EQ(write_sensitivity_outputs(std::vector{sensitivity_output("x.txt")}, model_from("param(k, 1)\n"),
                                        local_analysis())
                  .error(),
              "No independent variable found for sensitivity outputs");
}

TEST(LocalSensitivityOutput, TheOutputsFolderIsCreated) {
    TempDir dir;
    model::Model model = model_from(kLeafText);
    SensitivityAnalysis analysis = local_analysis();
    // y becomes the first target and so takes over record 0, which was made for leaf[0].area. The
    // list of results is cut to one as well, to keep both lists the same length.
    analysis.targets = {target("y")};
    analysis.local_target_results.resize(1);
    // The folder "sub" does not exist yet when the writer is called, so success depends on the
    // writer creating it.
    OutputConfig output = sensitivity_output(dir.file("sub/out.txt"));
    output.local_analysis_settings = {false, false, false, false, false};
    ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, model, analysis));
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"sub/out_local_y.txt"}));
}

// --- Morris screening ------------------------------------------------------------------

SensitivityAnalysis morris_analysis(bool interactions) {
    SensitivityAnalysis analysis;
    analysis.method = SensitivityMethod::MorrisScreening;
    analysis.morris_interactions = interactions;
    // Sources are listed as a, k, leaf while the model declares k before a. Files that show k
    // first therefore prove that the model's order is used and not the order of this list.
    analysis.sources = {source("a"), source("k"), source("leaf[0].area")};
    analysis.targets = {target("y"), target("unused", false)};
    sensitivity::MorrisTargetResult result;
    result.target = "y";
    result.times = {0, 1};
    // Each source holds three series over the times, in the order mean, mean* and standard
    // deviation. For k this reads 3 then 4, 3 then 4, and 0.5 then 0.
    result.effects = {{"k", {{3, 4}, {3, 4}, {0.5, 0}}},
                      {"a", {{inf, 1}, {1, 1}, {0, 0}}},
                      {"leaf[0].area", {{-1, -1}, {1, 1}, {0.25, 0.25}}}};
    if (interactions) {
        // Model order k, a, leaf[0].area: pairs (k, a), (k, leaf), (a, leaf);
        // the first and last are stored the other way round.
        result.interactions = {
            {"a", "k", {7, 8}}, {"k", "leaf[0].area", {0, 0.5}}, {"leaf[0].area", "a", {-2, 2}}};
    }
    analysis.morris_results = {result};
    // The name a appears twice and the last position counts. Its first column is filled with 0 and
    // its last with 2 and 2.5, so taking the wrong column would be visible in the samples file.
    analysis.morris_source_names = {"k", "a", "leaf[0].area", "a"};
    analysis.morris_samples = {{1, 0, 5, 2}, {1.5, 0, 5, 2.5}};
    return analysis;
}

OutputConfig morris_output(const std::string& path, const std::string& delimiter = "Comma (,)") {
    OutputConfig output = sensitivity_output(path, delimiter);
    // The flags are samples, ranking, effects, in this order. Extended FAST has effects before
    // samples, so the two sets of braces must not be copied from one to the other.
    output.morris_screening_settings = {true, true, true};
    return output;
}

TEST(MorrisSensitivityOutput, GoldenFilesWithInteractionsInEitherOrder) {
    TempDir dir;
    // Model order: k, a; leaf[0].area is not a source kind for the ranking.
    const model::Model model = model_from(kLeafText);
    ASSERT_TRUE(write_sensitivity_outputs(std::vector{morris_output(dir.file("m.csv"))}, model,
                                          morris_analysis(true)));
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"m_morris_effects_y.csv", "m_morris_ranking.csv",
                                                    "m_morris_samples.csv"}));
    // sqrt(3^2 + 4^2) / sqrt(2) and sqrt(2) / sqrt(2); the infinite mean gives 0.
    EXPECT_EQ(read_file(dir.file("m_morris_ranking.csv")),
              "mean,y,,mean*,y\n"
              "k," +
                  utils::format_plain(5 / std::sqrt(2.0)) + ",,k," + utils::format_plain(5 / std::sqrt(2.0)) +
                  "\n"
                  "a,0,,a,1\n");
    // The interaction columns follow the pairs in model order, whichever way round they are
    // stored. The pair kept as (a, k) with 7 and 8 fills the column "k - a", and (leaf[0].area, a)
    // with -2 and 2 fills "a - leaf.area".
    EXPECT_EQ(read_file(dir.file("m_morris_effects_y.csv")),
              "t (d),k mean,k mean*,k std. dev.,a mean,a mean*,a std. dev.,leaf.area mean,leaf.area mean*,"
              "leaf.area std. dev.,k - a interaction,k - leaf.area interaction,a - leaf.area interaction\n"
              "0,3,3,0.5,inf,1,0,-1,1,0.25,7,0,-2\n"
              "1,4,4,0,1,1,0,-1,1,0.25,8,0.5,2\n");
    // Columns by the last position of a name among the sampled names.
    EXPECT_EQ(read_file(dir.file("m_morris_samples.csv")),
              "Run,k (d^-1),a,leaf.area (m^2)\n"
              "1,1,2,5\n"
              "2,1.5,2.5,5\n");
}

TEST(MorrisSensitivityOutput, WithoutInteractionsThreeColumnsPerSource) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    OutputConfig output = morris_output(dir.file("m.txt"), "Tab");
    output.morris_screening_settings = {false, false, true};
    ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, model, morris_analysis(false)));
    // One time column and three columns for each of three sources make 10. With interactions,
    // three pair columns would follow.
    EXPECT_EQ(read_file(dir.file("m_morris_effects_y.txt")),
              "t (d)\tk mean\tk mean*\tk std. dev.\ta mean\ta mean*\ta std. dev.\tleaf.area mean\t"
              "leaf.area mean*\tleaf.area std. dev.\n"
              "0\t3\t3\t0.5\tinf\t1\t0\t-1\t1\t0.25\n"
              "1\t4\t4\t0\t1\t1\t0\t-1\t1\t0.25\n");
}

TEST(MorrisSensitivityOutput, RankingOfEmptyAndInfiniteSeriesIsZero) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    SensitivityAnalysis analysis = morris_analysis(false);
    // An empty mean series gives 0 instead of a division by zero, and an infinite mean* gives 0
    // whatever its sign. The effects flag is off below because that file does compare series
    // lengths with the times and would refuse the empty one.
    analysis.morris_results[0].effects["k"].mu = {};
    analysis.morris_results[0].effects["k"].mu_star = {-inf, 1};
    OutputConfig output = morris_output(dir.file("m.txt"), "Semicolon (;)");
    output.morris_screening_settings = {false, true, false};
    ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, model, analysis));
    EXPECT_EQ(read_file(dir.file("m_morris_ranking.txt")), "mean;y;;mean*;y\nk;0;;k;0\na;0;;a;1\n");
}

TEST(MorrisSensitivityOutput, NoEnabledTargetRankingOnlyNamesAndNoEffectsFile) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    SensitivityAnalysis analysis = morris_analysis(true);
    analysis.targets[0].enabled = false;
    OutputConfig output = morris_output(dir.file("m.txt"));
    output.morris_screening_settings.samples_enabled = false;
    ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, model, analysis));
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"m_morris_ranking.txt"}));
    // Without targets the ranking keeps its two lists of source names and simply has no value
    // columns, while the effects part writes nothing. The local writer, in contrast, skips its
    // ranking in this situation.
    EXPECT_EQ(read_file(dir.file("m_morris_ranking.txt")), "mean,,mean*\nk,,k\na,,a\n");
    // Without an independent variable the effects flag fails, even with no target.
    EXPECT_EQ(write_sensitivity_outputs(std::vector{output}, model_from("param(k, 1)\n"), analysis).error(),
              "No independent variable found for sensitivity Morris effects output");
}

TEST(MorrisSensitivityOutput, ErrorTexts) {
    const model::Model model = model_from(kLeafText);
    struct Case {
        std::string name;
        std::function<void(SensitivityAnalysis&)> change;
        std::string error;
        // The file the failure is found in: its earlier content stays whole.
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"ranking target", [](SensitivityAnalysis& a) { a.morris_results[0].target = "z"; },
         "Missing Morris effects data for target 'y' in ranking output '{}'", "m_morris_ranking.txt"},
        {"ranking source", [](SensitivityAnalysis& a) { a.morris_results[0].effects.erase("a"); },
         "Missing Morris elementary effects for source 'a' and target 'y' in ranking output '{}'",
         "m_morris_ranking.txt"},
        {"effects length",
         [](SensitivityAnalysis& a) { a.morris_results[0].effects["leaf[0].area"].sigma.push_back(0); },
         "Morris elementary effects series length mismatch for source 'leaf[0].area' and target 'y' in output '{}'",
         "m_morris_effects_y.txt"},
        {"interaction missing", [](SensitivityAnalysis& a) { a.morris_results[0].interactions.pop_back(); },
         "Missing Morris interaction effects for sources 'a' and 'leaf[0].area' on target 'y' in output '{}'",
         "m_morris_effects_y.txt"},
        {"interaction length",
         [](SensitivityAnalysis& a) { a.morris_results[0].interactions[0].values.push_back(1); },
         "Morris interaction effects series length mismatch for sources 'k' and 'a' on target 'y' in output '{}'",
         "m_morris_effects_y.txt"},
        {"short sample row", [](SensitivityAnalysis& a) { a.morris_samples[1].pop_back(); },
         "Sensitivity samples output mismatch: expected 4 source values but found 3 for run 2 in output '{}'",
         "m_morris_samples.txt"},
        {"unsampled source",
         [](SensitivityAnalysis& a) {
             // Replaces one name but keeps four, so each sample row still has the expected length
             // and the failure is the search for leaf[0].area.
             a.morris_source_names = {"k", "a", "x", "a"};
         },
         "Missing sampled source 'leaf[0].area' in sensitivity samples output '{}'", "m_morris_samples.txt"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SensitivityAnalysis analysis = morris_analysis(true);
        c.change(analysis);
        const OutputConfig output = morris_output(dir.file("m.txt"));
        // Puts old content at the path of the file expected to fail. For the later files this also
        // means that ranking or effects have already been prepared without trouble when the error
        // occurs.
        dir.write(c.kept, "an earlier result\n");
        const auto written = write_sensitivity_outputs(std::vector{output}, model, analysis);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), fmt::format(fmt::runtime(c.error), output.file_path)) << c.name;
        EXPECT_EQ(read_file(dir.file(c.kept)), "an earlier result\n") << c.name;
    }
}

TEST(MorrisSensitivityOutput, ATargetNameWithPathSeparatorsStaysInTheFolder) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    SensitivityAnalysis analysis = morris_analysis(false);
    // The target and its result are renamed together because Morris results are found by name. In
    // the file name both separators turn into underscores and the two dots remain, so "../up\y"
    // becomes ".._up_y" and the file stays in the folder "in".
    analysis.targets[0].name = "../up\\y";
    analysis.morris_results[0].target = "../up\\y";
    OutputConfig output = morris_output(dir.file("in/m.txt"));
    output.morris_screening_settings = {false, false, true};
    ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, model, analysis));
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"in/m_morris_effects_.._up_y.txt"}));
}

// --- extended FAST ----------------------------------------------------------------------

SensitivityAnalysis fast_analysis() {
    SensitivityAnalysis analysis;
    analysis.method = SensitivityMethod::ExtendedFast;
    analysis.sources = {source("k"), source("a")};
    analysis.targets = {target("y"), target("leaf[0].area")};
    // The records are stored in the opposite order of the targets, which shows that they are
    // matched by name. Each has its own times, one for leaf[0].area and two for y. Every source
    // holds its first-order series and then its total series.
    analysis.fast_results = {
        {"leaf[0].area", {2}, {{"k", {{0.125}, {0.25}}}, {"a", {{0.5}, {0.75}}}}},
        {"y", {0, 1}, {{"k", {{0.3, 0.2}, {0.4, 0.3}}}, {"a", {{0.6, 0.7}, {0.6, 0.8}}}}}};
    // Samples are stored with a before k, while the file lists sources in model order. The row
    // (0.25, 1) must therefore be written as "1 1 0.25": run number, then k, then a.
    analysis.fast_source_names = {"a", "k"};
    analysis.fast_samples = {{0.25, 1}, {0.5, 2}, {0.75, 3}};
    return analysis;
}

TEST(FastSensitivityOutput, GoldenEffectsAndSamplesFiles) {
    TempDir dir;
    const model::Model model = model_from(kLeafText);
    // A path without an extension gives names without one, such as "f_fast_samples". The blank as
    // delimiter forces quotes around each header that contains a blank, such as "t (d)", but
    // leaves "Run" and the unitless a bare.
    OutputConfig output = sensitivity_output(dir.file("f"), "Space");
    output.extended_fast_settings = {true, true};
    ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, model, fast_analysis()));
    EXPECT_EQ(files_in(dir),
              (std::set<std::string>{"f_fast_effects_leaf.area", "f_fast_effects_y", "f_fast_samples"}));
    EXPECT_EQ(read_file(dir.file("f_fast_effects_y")),
              "\"t (d)\" \"k first-order\" \"k total\" \"a first-order\" \"a total\"\n"
              "0 0.3 0.4 0.6 0.6\n"
              "1 0.2 0.3 0.7 0.8\n");
    EXPECT_EQ(read_file(dir.file("f_fast_effects_leaf.area")),
              "\"t (d)\" \"k first-order\" \"k total\" \"a first-order\" \"a total\"\n"
              "2 0.125 0.25 0.5 0.75\n");
    EXPECT_EQ(read_file(dir.file("f_fast_samples")), "Run \"k (d^-1)\" a\n1 1 0.25\n2 2 0.5\n3 3 0.75\n");
}

TEST(FastSensitivityOutput, ErrorTexts) {
    const model::Model model = model_from(kLeafText);
    struct Case {
        std::string name;
        std::function<void(SensitivityAnalysis&)> change;
        std::string error;
    };
    // Index 1 of fast_results is the record of y, the first enabled target, so removing or
    // damaging it is what the writer meets. Sample rows are counted from 1 in the text, so a
    // change to row 0 is reported as run 1.
    const std::vector<Case> cases = {
        {"target", [](SensitivityAnalysis& a) { a.fast_results.pop_back(); },
         "Missing Extended FAST effects data for target 'y' in output '{}'"},
        {"source", [](SensitivityAnalysis& a) { a.fast_results[1].indices.erase("a"); },
         "Missing Extended FAST effects for source 'a' and target 'y' in output '{}'"},
        {"length", [](SensitivityAnalysis& a) { a.fast_results[1].indices["k"].total.pop_back(); },
         "Extended FAST effects series length mismatch for source 'k' and target 'y' in output '{}'"},
        {"samples", [](SensitivityAnalysis& a) { a.fast_samples[0].push_back(1); },
         "Sensitivity Extended FAST samples output mismatch: expected 2 source values but found 3 for run 1 in "
         "output '{}'"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SensitivityAnalysis analysis = fast_analysis();
        c.change(analysis);
        OutputConfig output = sensitivity_output(dir.file("f.txt"));
        output.extended_fast_settings = {true, true};
        const auto written = write_sensitivity_outputs(std::vector{output}, model, analysis);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), fmt::format(fmt::runtime(c.error), output.file_path)) << c.name;
    }
    OutputConfig output = sensitivity_output("f.txt");
    // Effects alone, with no targets at all: the independent variable is still required, as for
    // Morris screening. The local writer would return success here because it looks at the targets
    // first.
    output.extended_fast_settings = {true, false};
    SensitivityAnalysis analysis = fast_analysis();
    analysis.targets.clear();
    EXPECT_EQ(write_sensitivity_outputs(std::vector{output}, model_from("param(k, 1)\n"), analysis).error(),
              "No independent variable found for sensitivity Extended FAST effects output");
}

// --- through the core analyses ------------------------------------------------------------

// A model whose target y depends on parameters only, run over [0, 1] with one
// algebraic step (times 0 and 1).
engine::Simulation algebraic_simulation(const std::string& parameters, const std::string& equation) {
    // The parameter text is pasted in front of the declaration of y, so each of its lines must end
    // with a newline. The equation is the right side alone, without "y =" and without a newline.
    engine::Simulation simulation(
        model_from("indepvar(t)\n" + parameters + "algvar(y)\ny = " + equation + "\n"));
    simulation.solver = std::make_unique<engine::AlgebraicSolver>(1.0);
    simulation.from = 0.0;
    simulation.till = 1.0;
    return simulation;
}

AnalysisSource uniform(std::string name, double minimum, double maximum) {
    return AnalysisSource{types::DataType(types::DataType::Uniform{minimum, maximum}), std::move(name), true};
}

std::vector<double> numbers_of(const std::vector<std::string>& cells, std::size_t from) {
    std::vector<double> values;
    for (std::size_t i = from; i < cells.size(); ++i) {
        const auto value = utils::parse_double(cells[i]);
        // A cell that is not a number fails the test but still adds a NaN. The result keeps its
        // length, so the positions that callers compute stay correct and the following checks do
        // not read past the end.
        EXPECT_TRUE(value) << cells[i];
        values.push_back(value.value_or(std::nan("")));
    }
    return values;
}

// y = 2 x1 - 3 x2 + 0.5 x3: every mean cell is a_i (max - min), the ranking's
// mean column |a_i| (max - min).
TEST(SensitivityOutputOfAnalyses, MorrisLinearModelCellsAreSlopesTimesRanges) {
    TempDir dir;
    // The seed makes the run repeatable. The checked effects do not hinge on it: in a linear model
    // a step in one source changes y by the same slope from each base point.
    utils::seed_thread_rng(11);
    engine::Simulation simulation =
        algebraic_simulation("param(x1, 0)\nparam(x2, 0)\nparam(x3, 0)\n", "2 * x1 - 3 * x2 + 0.5 * x3");
    SensitivityAnalysis analysis;
    analysis.method = SensitivityMethod::MorrisScreening;
    analysis.sources = {uniform("x1", 1, 3), uniform("x2", -1, 4), uniform("x3", 0, 10)};
    analysis.targets = {target("y")};
    ASSERT_TRUE(sensitivity::run_sensitivity_analysis(analysis, simulation));
    const std::vector<OutputConfig> outputs{morris_output(dir.file("m.csv"))};
    ASSERT_TRUE(write_sensitivity_outputs(outputs, simulation.model, analysis));

    // Slope times range for each source: 2 * (3 - 1) = 4, -3 * (4 - (-1)) = -15 and 0.5 * (10 - 0)
    // = 5. The distinct sizes and the negative sign would reveal swapped columns or a lost sign.
    const double expected[] = {2.0 * 2.0, -3.0 * 5.0, 0.5 * 10.0};
    const auto read =
        python_csv_records_of({dir.file("m_morris_effects_y.csv"), dir.file("m_morris_ranking.csv"),
                               dir.file("m_morris_samples.csv")},
                              ',');
    ASSERT_EQ(read.size(), 3u);
    const auto& effects = read[0];
    // One header and one record for each of the times 0 and 1. The parsed files come back in the
    // order of the paths passed in.
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_EQ(effects[0][0], "t");
    for (std::size_t row = 1; row < effects.size(); ++row) {
        const std::vector<double> cells = numbers_of(effects[row], 1);
        // Three columns for each of three sources and one for each of three source pairs, 12 in
        // total. The test does not set the interactions itself, so it relies on them being on by
        // default.
        ASSERT_EQ(cells.size(), 3u * 3u + 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(effects[0][1 + 3 * i], fmt::format("x{} mean", i + 1));
            EXPECT_NEAR(cells[3 * i], expected[i], 1e-12 * std::fabs(expected[i]));
        }
    }
    const auto& ranking = read[1];
    ASSERT_EQ(ranking.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ranking[i + 1][0], fmt::format("x{}", i + 1));
        // The mean is the same at both times, so the root mean square over the times is its
        // absolute value: -15 at both gives 15. No expected value is 0, so the fallback for a cell
        // that does not parse makes the check fail.
        EXPECT_NEAR(utils::parse_double(ranking[i + 1][1]).value_or(0), std::fabs(expected[i]),
                    1e-12 * std::fabs(expected[i]));
    }
    // 10 samples of 4 runs each (interactions on: 10 runs per sample with 3 sources).
    const auto& samples = read[2];
    // One record for each stored sample row plus the header. The count is taken from the analysis
    // and not fixed here, so the check is that the writer drops or repeats no run.
    EXPECT_EQ(samples.size(), analysis.morris_samples.size() + 1);
    EXPECT_EQ(samples[1][0], "1");
}

// The Ishigami function on [-pi, pi]^3: S = (0.3139, 0.4424, 0), ST = (0.5576, 0.4424, 0.2437).
TEST(SensitivityOutputOfAnalyses, FastIshigamiIndicesAndSamples) {
    TempDir dir;
    utils::seed_thread_rng(17);
    constexpr double pi = std::numbers::pi;
    // x1 and x2 are declared in radians since they are arguments of the sine. The unit returns in
    // the sample headers below, while x3 has none and gets a bare name.
    engine::Simulation simulation =
        algebraic_simulation("param(x1, 0_rad)\nparam(x2, 0_rad)\nparam(x3, 0)\n",
                             "sin(x1) + 7 * (sin(x2) ^ 2) + 0.1 * (x3 ^ 4) * sin(x1)");
    SensitivityAnalysis analysis;
    analysis.method = SensitivityMethod::ExtendedFast;
    analysis.sources = {uniform("x1", -pi, pi), uniform("x2", -pi, pi), uniform("x3", -pi, pi)};
    analysis.targets = {target("y")};
    // Frequency and interference factor fix the number of runs for each source: 2 * 6 * 64 + 1 =
    // 769. Changing either one, or the repetitions, changes the row count expected below.
    analysis.fast_frequency = 64;
    analysis.fast_interference_factor = 6;
    analysis.fast_repetitions = 1;
    ASSERT_TRUE(sensitivity::run_sensitivity_analysis(analysis, simulation));
    OutputConfig output = sensitivity_output(dir.file("f.txt"), "Tab");
    output.extended_fast_settings = {true, true};
    ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, simulation.model, analysis));

    const double first_order[] = {0.3139, 0.4424, 0.0};
    const double total[] = {0.5576, 0.4424, 0.2437};
    const auto read =
        python_csv_records_of({dir.file("f_fast_effects_y.txt"), dir.file("f_fast_samples.txt")}, '\t');
    ASSERT_EQ(read.size(), 2u);
    const auto& effects = read[0];
    ASSERT_EQ(effects.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(effects[0][1 + 2 * i], fmt::format("x{} first-order", i + 1));
        EXPECT_EQ(effects[0][2 + 2 * i], fmt::format("x{} total", i + 1));
    }
    // y does not depend on t, so both rows must show the same indices. The limit of 0.02 allows
    // for indices that are estimated from a finite number of runs and for reference values rounded
    // to four digits.
    for (std::size_t row = 1; row < 3; ++row) {
        const std::vector<double> cells = numbers_of(effects[row], 1);
        ASSERT_EQ(cells.size(), 6u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(cells[2 * i], first_order[i], 0.02) << "x" << i + 1;
            EXPECT_NEAR(cells[2 * i + 1], total[i], 0.02) << "x" << i + 1;
        }
    }
    const auto& samples = read[1];
    // 769 runs for each of three sources and one repetition make 2307 records, and the header
    // makes 2308.
    ASSERT_EQ(samples.size(), 3u * 769u + 1u);
    EXPECT_EQ(samples[0], (Names{"Run", "x1 (rad)", "x2 (rad)", "x3"}));
    for (std::size_t k = 1; k < samples.size(); ++k) {
        // Record 0 is the header, so the record index equals the run number, which starts at 1.
        ASSERT_EQ(samples[k][0], std::to_string(k));
        for (const double value : numbers_of(samples[k], 1)) {
            EXPECT_GE(value, -pi);
            EXPECT_LE(value, pi);
        }
    }
}

// --- csv read-back ------------------------------------------------------------------------

// Names with blanks ("x1 std. dev.", "t (d)") and the subset "k, a" read back
// as one field each; every record has as many fields as the header.
TEST(SensitivityOutputCsv, EveryFileLinesUpWithItsHeaderForAllDelimiters) {
    const model::Model model = model_from(kLeafText);
    for (const auto& [name, delimiter] : std::vector<std::pair<std::string, char>>{
             {"Comma (,)", ','}, {"Tab", '\t'}, {"Space", ' '}, {"Semicolon (;)", ';'}}) {
        // One folder per method: a run of another method replaces the files of the output.
        std::vector<std::unique_ptr<TempDir>> dirs;
        std::vector<std::string> files;
        std::vector<std::string> paths;
        for (const SensitivityAnalysis& analysis :
             {local_analysis(), morris_analysis(true), fast_analysis()}) {
            // The vector keeps each folder object until its files have been read back at the end
            // of the loop. The objects live on the heap, so this reference would stay valid even
            // when the vector grows.
            const TempDir& dir = *dirs.emplace_back(std::make_unique<TempDir>());
            OutputConfig output = sensitivity_output(dir.file("s.txt"), name);
            // The settings of all three methods are switched on for each analysis, and the count
            // of files below shows that just those of the analysis's own method take effect.
            output.local_analysis_settings = {true, true, true, true, true};
            output.morris_screening_settings = {true, true, true};
            output.extended_fast_settings = {true, true};
            ASSERT_TRUE(write_sensitivity_outputs(std::vector{output}, model, analysis));
            for (const std::string& file : files_in(dir)) {
                files.push_back(file);
                paths.push_back(dir.file(file));
            }
        }
        // Local analysis gives ranking, identifiability and one target file, Morris gives ranking,
        // effects and samples, and FAST gives two effects files and samples. The two lists,
        // relative names and full paths, share their indices.
        EXPECT_EQ(files.size(), 3u + 3u + 3u) << name;
        const auto read = python_csv_records_of(paths, delimiter);
        ASSERT_EQ(read.size(), files.size()) << name;
        for (std::size_t f = 0; f < files.size(); ++f) {
            const auto& records = read[f];
            ASSERT_GE(records.size(), 2u) << files[f];
            for (const auto& record : records)
                EXPECT_EQ(record.size(), records[0].size()) << name << " " << files[f];
            // A quote left in a parsed header would mean that the quoting was not recognised as
            // such by the csv reader.
            for (const auto& cell : records[0]) EXPECT_EQ(cell.find('"'), std::string::npos) << files[f];
            if (files[f] == "s_local_identifiability.txt") {
                // Record 2 is the second subset, after the header and the subset of k alone. Its
                // third field must come back whole, although it contains the comma or blank that
                // separates fields in two of the four files.
                EXPECT_EQ(records[2][2], "k, a") << name;
            }
            if (files[f] == "s_morris_effects_y.txt") {
                EXPECT_EQ(records[0][3], "k std. dev.") << name;
            }
        }
    }
}

}  // namespace
}  // namespace arborix::runs::test

namespace arborix::runs::test {
namespace sensitivity_output_test {

// The files checked before an analysis runs are exactly the files its
// writer then writes: a file left off the list would go unchecked.
TEST(SensitivityOutputNames, TheListedFilesAreTheFilesWritten) {
    struct Case {
        std::string name;
        SensitivityAnalysis analysis;
        std::function<void(OutputConfig&)> flags;
    };
    // A copy is used so that the other local cases keep their enabled target. This case expects no
    // files, and the list of files must be empty too.
    SensitivityAnalysis local_without_targets = local_analysis();
    for (auto& t : local_without_targets.targets) t.enabled = false;
    // The cases cover each method with its full set of files and with a reduced one, since the
    // list has to follow the same flags and targets as the writer. The second case leaves the
    // local settings at their defaults.
    const std::vector<Case> cases = {
        {"local, every flag", local_analysis(), [](OutputConfig& o) { o = all_local_flags(o); }},
        {"local, target files alone", local_analysis(), [](OutputConfig&) {}},
        {"local without an enabled target", local_without_targets, [](OutputConfig& o) { o = all_local_flags(o); }},
        {"Morris, every file", morris_analysis(false), [](OutputConfig& o) { o.morris_screening_settings = {true, true, true}; }},
        {"Morris, samples alone", morris_analysis(false), [](OutputConfig& o) { o.morris_screening_settings = {true, false, false}; }},
        {"extended FAST, every file", fast_analysis(), [](OutputConfig& o) { o.extended_fast_settings = {true, true}; }},
        {"extended FAST, effects alone", fast_analysis(), [](OutputConfig& o) { o.extended_fast_settings = {true, false}; }},
    };
    const model::Model model = model_from(kLeafText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Two outputs in one call, one in a folder not yet created and with an extension, the
        // other without either. The list must cover both of them.
        std::vector<OutputConfig> outputs{sensitivity_output(dir.file("out/s.csv")), sensitivity_output(dir.file("t"))};
        for (OutputConfig& output : outputs) c.flags(output);
        ASSERT_EQ(write_sensitivity_outputs(outputs, model, c.analysis),
                  (std::expected<std::vector<std::string>, std::string>{}));
        // Paths are made relative to the folder to match files_in. As both sides are sets, the
        // order of the list and a path listed twice go unchecked; what counts is that no file is
        // left out or added.
        std::set<std::string> listed;
        for (const std::string& path : sensitivity_output_files(outputs, model, c.analysis))
            listed.insert(std::filesystem::relative(path, dir.path()).string());
        EXPECT_EQ(listed, files_in(dir));
    }
}

}  // namespace
}  // namespace arborix::runs::test
