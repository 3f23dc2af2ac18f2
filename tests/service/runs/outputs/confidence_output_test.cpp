// Confidence information: the confidence file, its JSON object and the
// console report.
#include "service/runs/outputs/confidence_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace confidence_output_test {

using analysis::ConfidenceInformation;
using analysis::ConfidenceVariableSummary;
using Names = std::vector<std::string>;

constexpr double inf = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so the tests below compare the text or the JSON null it turns
// into, not the number.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Two variables a (unit m) and b (no unit) with both matrices.
ConfidenceInformation two_variables() {
    ConfidenceInformation information;
    information.variable_names = {"a", "b"};
    // The values after the name are the best value, the lower and upper 95% limits and the
    // relative standard error in percent. 1e120 brings out the exponent form in the file. The
    // infinite limit and the NaN error of b must come out as inf and NaN in the file and as null
    // in JSON.
    information.summaries = {{"a", 1e120, 0.5, 1.5, 12.5}, {"b", 2, 1, inf, nan}};
    // The negative zeros are there for the formatting: the file keeps the sign and writes -0,
    // while the console matrix prints a plain 0.
    information.covariance_matrix = {{0.25, -0.0}, {-0.0, 4}};
    information.correlation_matrix = {{1, 0}, {0, 1}};
    return information;
}

// The confidence file written in a set of its own and put in place at once.
std::expected<void, std::string> write_alone(const ArrayPrefixes& prefixes, std::string_view path, char delimiter,
                                             std::span<const OptimiserVariableRow> rows,
                                             const ConfidenceInformation& information) {
    // The set lives only for this call. When writing into it fails, the function returns before
    // publish, so nothing is put in place and the caller gets the writer's own message.
    files::StagedFileSet set;
    if (auto written = write_confidence_output(set, prefixes, path, delimiter, rows, information); !written)
        return written;
    // A publish failure holds more than a text, so its message is taken out here. Callers then see
    // one plain string whether staging or publishing failed.
    if (auto published = set.publish(); !published) return std::unexpected(published.error().error);
    return {};
}

// The unit "-" stands for no unit. The file shows this variable as a bare b, but the console
// labels keep it as "b (-)".
const std::vector<OptimiserVariableRow> kRows = {{"a", "m"}, {"b", "-"}};

TEST(ConfidenceOutput, FileHasTheSummaryAndBothMatricesSideBySide) {
    TempDir dir;
    const std::string path = dir.file("out/cal_confidence.csv");
    // The folder "out" does not exist yet, so this also shows that the writer creates the parent
    // folder.
    ASSERT_TRUE(write_alone({}, path, ',', kRows, two_variables()));
    // Each line has 13 cells: five of the summary, an empty one, three of the covariance block, an
    // empty one and three of the correlation block. A matrix block opens with its title or row
    // label, followed by one cell for each variable.
    EXPECT_EQ(read_file(path),
              "Optimiser variable,Best value,95% CI lower limit,95% CI upper limit,Relative standard error (%),,"
              "covariance,a,b,,correlation,a,b\n"
              "a (m),1.000000e120,0.5,1.5,12.5,,a,0.25,-0,,a,1,0\n"
              "b,2,1,inf,NaN,,b,-0,4,,b,0,1\n");
}

TEST(ConfidenceOutput, MissingRowsAndMatricesGiveEmptyCellsOfTheFullWidth) {
    TempDir dir;
    ConfidenceInformation information = two_variables();
    // Without a covariance matrix its block stays in place: the row labels are still written and
    // the two value cells of each row are empty. The correlation block therefore keeps its
    // columns.
    information.covariance_matrix.clear();
    information.correlation_matrix = {{1, 0.5, 0.25}};  // a longer row shifts the cells after it
    information.variable_names = {"leaf[0].k", "b"};
    information.summaries[0].name = "leaf[0].k";
    // b has no summary row: the plain display name; a blank unit counts as none.
    const std::vector<OptimiserVariableRow> rows = {{"leaf[0].k", " \t"}};
    const std::string path = dir.file("c.csv");
    ASSERT_TRUE(write_alone({"leaf[0]"}, path, ';', rows, information));
    const auto lines = python_csv_records(path, ';');
    ASSERT_EQ(lines.size(), 3u);
    // Cells 0 to 4 are the summary, 5 is empty and 6 is the title "covariance", so 7 is the first
    // variable name. It appears as leaf.k because "leaf[0]" is passed as a prefix that loses its
    // index.
    EXPECT_EQ(lines[0][7], "leaf.k");
    EXPECT_EQ(lines[1], (Names{"leaf.k", "1.000000e120", "0.5", "1.5", "12.5", "", "leaf.k", "", "", "", "leaf.k",
                               "1", "0.5", "0.25"}));
    // The correlation matrix has no second row, so its two cells are filled with empty ones and
    // the line still reaches 13 cells.
    EXPECT_EQ(lines[2], (Names{"b", "2", "1", "inf", "NaN", "", "b", "", "", "", "b", "", ""}));
}

TEST(ConfidenceOutput, EveryDelimiterReadsBackLinedUpWithTheHeader) {
    ConfidenceInformation information = two_variables();
    // The names and units contain a blank and a semicolon, so with those two delimiters the cells
    // have to be quoted to survive.
    information.variable_names = {"leaf mass", "k;fast"};
    information.summaries[0].name = "leaf mass";
    information.summaries[1].name = "k;fast";
    const std::vector<OptimiserVariableRow> rows = {{"leaf mass", "g m-2"}, {"k;fast", "1/d"}};
    const std::pair<const char*, char> delimiters[] = {{"Comma", ','}, {"Tab", '\t'}, {"Space", ' '}, {"Semicolon", ';'}};
    for (const auto& [name, delimiter] : delimiters) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.file("my run/cal_confidence.csv");
        ASSERT_TRUE(write_alone({}, path, delimiter, rows, information));
        const auto records = python_csv_records(path, delimiter);
        ASSERT_EQ(records.size(), 3u);
        // 13 is 5 + 1 + 3 + 1 + 3, as in the layout for two variables. A name left unquoted would
        // split into more cells and push the matrices away from their headers.
        for (const auto& record : records) EXPECT_EQ(record.size(), 13u);
        EXPECT_EQ(records[0][7], "leaf mass");
        EXPECT_EQ(records[0][8], "k;fast");
        EXPECT_EQ(records[1][0], "leaf mass (g m-2)");
        EXPECT_EQ(records[2][0], "k;fast (1/d)");
    }
}

TEST(ConfidenceOutput, FailuresNameTheFolderOrTheFile) {
    TempDir dir;
    // A regular file where the folder should be makes creating the folder fail. The test compares
    // just the start of the message, because the reason after the colon comes from the system.
    dir.write("blocker", "x");
    auto no_folder = write_alone({}, dir.file("blocker/c.csv"), ',', kRows, two_variables());
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("Failed to create confidence output directory '" +
                                              dir.file("blocker") + "': "));
    // Here the parent folder is fine but the target itself is a folder, so the failure is reported
    // for the output path and not for its directory.
    std::filesystem::create_directory(dir.path() / "folder");
    auto no_file = write_alone({}, dir.file("folder"), ',', kRows, two_variables());
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error(), "Failed to write confidence output '" + dir.file("folder") + "': not a regular file");
}

TEST(ConfidenceOutput, JsonHasNullForWhatIsNotFinite) {
    ConfidenceInformation information = two_variables();
    information.diagnostics.method_name = "finite differences";
    information.diagnostics.notes = {"n1"};
    information.diagnostics.parameter_count = 2;
    const record::Json json = confidence_to_json(information);
    EXPECT_EQ(json["variableNames"], record::Json::parse(R"(["a","b"])"));
    // The same row that gives inf and NaN in the file gives null for both here, since JSON has no
    // way to write such numbers.
    EXPECT_EQ(json["summaries"][1], record::Json::parse(R"({"variableName":"b","bestValue":2.0,"ci95Lower":1.0,
        "ci95Upper":null,"relativeStandardErrorPercent":null})"));
    EXPECT_EQ(json["covarianceMatrix"], record::Json::parse("[[0.25,-0.0],[-0.0,4.0]]"));
    // Neither the warning nor the residual count has been set, and both keys are still present
    // with null, so a reader finds the same keys in either case.
    EXPECT_EQ(json["warningMessage"], nullptr);
    EXPECT_EQ(json["diagnostics"], record::Json::parse(R"({"methodName":"finite differences","rankDeficient":false,
        "notes":["n1"],"parameterCount":2,"residualCount":null})"));
    // The second conversion fills the optional values and puts NaN into one matrix cell, to show
    // that null replaces a single cell inside a matrix as well.
    information.warning_message = "few residuals";
    information.diagnostics.residual_count = 7;
    information.covariance_matrix[1][1] = nan;
    const record::Json second = confidence_to_json(information);
    EXPECT_EQ(second["warningMessage"], "few residuals");
    EXPECT_EQ(second["diagnostics"]["residualCount"], 7);
    EXPECT_EQ(second["covarianceMatrix"][1][1], nullptr);
}

TEST(ConfidenceConsole, LinesForEveryCombinationOfIntervalAndRelativeError) {
    // An interval needs two finite limits: one infinite or NaN limit makes it unavailable. The
    // half width reads 0.04999999999999999 and not 0.05 because 0.2 and 0.3 have no exact binary
    // form and the digits are not rounded off. The relative error is rounded to three decimals, so
    // 1.23456 gives 1.235. When both are missing, the two remarks share one pair of brackets.
    const struct {
        ConfidenceVariableSummary summary;
        bool with_summary;
        const char* line;
    } cases[] = {
        {{"k", 0.25, 0.2, 0.3, 10}, true,
         "  - k (1/d): 0.25 +/- 0.04999999999999999 (95% CI), 10.000 % relative error"},
        {{"k", 0.25, 0.2, 0.3, nan}, true, "  - k (1/d): 0.25 +/- 0.04999999999999999 (95% CI), relative error unavailable"},
        {{"k", 0.25, 0.2, inf, 1.23456}, true, "  - k (1/d): 0.25 (95% CI unavailable), 1.235 % relative error"},
        {{"k", 0.25, nan, 0.3, -inf}, true, "  - k (1/d): 0.25 (95% CI unavailable, relative error unavailable)"},
        {{"k", 1e120, 0, 0, 0}, false, nullptr},
    };
    for (const auto& c : cases) {
        ConsoleLines console;
        // A null summary stands for a variable without confidence results. The best value is
        // passed separately so that it can still be printed in that case.
        print_confidence_lines("k", "1/d", c.summary.best_value, c.with_summary ? &c.summary : nullptr,
                               console.sink());
        ASSERT_EQ(console.lines.size(), 1u);
        if (c.line != nullptr) {
            EXPECT_EQ(console.lines[0], c.line);
        }
    }
    ConsoleLines large;
    print_confidence_lines("k", "-", 1e120, nullptr, large.sink());
    // The console writes a large best value in full, a 1 and 120 zeros, where the file has
    // 1.000000e120. With no summary nothing follows the number.
    EXPECT_EQ(large.lines[0], "  - k (-): 1" + std::string(120, '0'));
}

TEST(ConfidenceConsole, NotesOnlyWithAMethodName) {
    ConfidenceInformation information;
    information.diagnostics.notes = {"first", "second"};
    ConsoleLines without_method;
    // The notes are there but the method name is still empty, and that alone suppresses the line.
    print_confidence_notes(information, without_method.sink());
    EXPECT_TRUE(without_method.lines.empty());
    information.diagnostics.method_name = "m";
    ConsoleLines with_method;
    print_confidence_notes(information, with_method.sink());
    EXPECT_EQ(with_method.lines, (Names{"Confidence notes: first | second"}));
    information.diagnostics.notes.clear();
    ConsoleLines no_notes;
    print_confidence_notes(information, no_notes.sink());
    EXPECT_TRUE(no_notes.lines.empty());
}

// A blank and the text right-aligned in `width` characters of ASCII.
std::string cell(const std::string& text, std::size_t width = 14) {
    // The text must not be longer than the width, because the subtraction is unsigned. It counts
    // bytes, which equals characters for ASCII alone.
    return " " + std::string(width - text.size(), ' ') + text;
}

TEST(ConfidenceConsole, MatrixLayoutByteForByte) {
    ConsoleLines console;
    print_matrix("Covariance matrix", Names{"a", "bb"}, std::vector<std::vector<double>>{{0, 0.5}}, console.sink());
    // Row labels are indented by two blanks and padded to the longest label, here "bb", so the
    // header begins with four blanks. The matrix has one row for two labels, and just that row is
    // printed.
    EXPECT_EQ(console.lines, (Names{"Covariance matrix:", "    " + cell("a") + cell("bb"),
                                    "  a " + cell("0") + cell("0.500000")}));
    // The header is spelled out once by hand, so the layout does not rest on the helper alone: 4
    // blanks, 1 between columns and 13 of padding put "a" after 18 blanks.
    EXPECT_EQ(console.lines[1], "                  a             bb");

    // Small and large magnitudes switch to exponent form with six decimals, as 25000 does, while
    // -12.5 stays in fixed form. The third row has no label and is called row3. It is longer than
    // the label column, which is sized from the given labels, so its cells move to the right.
    ConsoleLines more_rows;
    print_matrix("M", Names{"a", "b"},
                 std::vector<std::vector<double>>{{1.2345678e-5, 25000}, {-3e-7, -12.5}, {nan, -inf}},
                 more_rows.sink());
    EXPECT_EQ(more_rows.lines,
              (Names{"M:", "   " + cell("a") + cell("b"), "  a" + cell("1.234568e-5") + cell("2.500000e4"),
                     "  b" + cell("-3.000000e-7") + cell("-12.500000"), "  row3" + cell("NaN") + cell("-inf")}));

    // A label longer than 14 widens every column; alignment counts characters.
    ConsoleLines wide;
    print_matrix("W", Names{"a_very_long_label", "\u00b5"}, std::vector<std::vector<double>>{{1}}, wide.sink());
    // The label has 17 characters, so each column becomes 17 wide. The micro sign is two bytes in
    // UTF-8 but one character and gets 16 blanks of padding, which is why this cell is not built
    // with the helper.
    EXPECT_EQ(wide.lines, (Names{"W:", std::string(2 + 17, ' ') + " a_very_long_label " + std::string(16, ' ') + "\u00b5",
                                 "  a_very_long_label" + cell("1.000000", 17)}));

    ConsoleLines none;
    // Without rows not even the title is printed.
    print_matrix("Empty", Names{"a"}, {}, none.sink());
    EXPECT_TRUE(none.lines.empty());
}

TEST(ConfidenceConsole, MatricesUseTheSummaryRowsAsLabels) {
    // Labels are matched by position and not by name: the first two names give way to the two
    // rows, and the third, which has no row, stays as it is.
    EXPECT_EQ(confidence_matrix_labels(Names{"x", "y", "z"}, kRows), (Names{"a (m)", "b (-)", "z"}));
    ConsoleLines console;
    print_confidence_matrices(kRows, two_variables(), console.sink());
    // Two matrices of four lines each: a title, a header and two rows. The correlation title
    // therefore comes at index 4.
    ASSERT_EQ(console.lines.size(), 8u);
    EXPECT_EQ(console.lines[0], "Covariance matrix:");
    EXPECT_EQ(console.lines[2], "  a (m)" + cell("0.250000") + cell("0"));
    EXPECT_EQ(console.lines[4], "Correlation matrix:");
    ConfidenceInformation empty;
    empty.variable_names = {"a"};
    ConsoleLines nothing;
    print_confidence_matrices(kRows, empty, nothing.sink());
    EXPECT_TRUE(nothing.lines.empty());
}

}  // namespace
}  // namespace arborix::runs::test
