// Calibration output files: evaluation, window and confidence summary rows,
// the blocks of pending rows, state files kept across windows, and the names
// of the secondary files.
#include "service/runs/outputs/calibration_output.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/utils/number_text.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace calibration_output_test {

using analysis::CalibrationEvaluationReport;
using workspace::OutputConfig;
using Names = std::vector<std::string>;

// NaN compares unequal even to itself, so the tests that use it check the written text, "NaN", and
// not the number.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The delimiter goes in by its settings name, "Comma (,)", because calibration outputs look the
// name up. State outputs take the delimiter character itself.
OutputConfig calibration_output(const std::string& path, const std::string& delimiter = "Comma (,)") {
    OutputConfig output;
    output.id = "cal-1";
    output.type = "Calibration";
    output.file_path = path;
    output.enabled = true;
    output.format_settings.delimiter = delimiter;
    return output;
}

// Both vectors may be shorter than the column counts the writer was created with. The row tests
// rely on that to get empty cells.
CalibrationEvaluationReport evaluation(std::uint64_t number, double objective, std::vector<double> contributions,
                                       std::vector<double> values) {
    CalibrationEvaluationReport report;
    report.evaluation_number = number;
    report.objective = objective;
    report.contributions = std::move(contributions);
    report.values = std::move(values);
    return report;
}

// The set of files the writers of these tests stage their files in, as a
// run's: nothing reaches a target before it publishes.
files::StagedFileSet& staged_files() {
    // A function-local static gives the tests that use the wrappers below one set for the whole
    // process. Those tests do not publish it, so they read staged content. A test that publishes,
    // or expects publishing to fail, makes a set of its own and calls the runs:: functions
    // directly.
    static files::StagedFileSet set;
    return set;
}

// Where a file's rows are while the set holds them: the new content beside
// the path until the set puts it in place, the path itself afterwards.
std::string in_progress(const std::string& path) { return staged_files().staging_path(path).value_or(path); }

std::expected<CalibrationOutputHandle, std::string> create_calibration_output(const OutputConfig& output,
                                                                              std::span<const std::string> header,
                                                                              std::size_t objective_columns,
                                                                              std::size_t optimiser_columns) {
    // The runs:: qualifier is needed: inside this namespace the plain name finds this
    // four-parameter wrapper, which hides the five-parameter function outside.
    return runs::create_calibration_output(staged_files(), output, header, objective_columns, optimiser_columns);
}

std::expected<StateOutputWriter, std::string> create_state_output(const ArrayPrefixes& prefixes, std::string_view path,
                                                                  char delimiter, std::vector<std::string> columns) {
    // Qualified for the same reason as above. The columns were taken by value, so they can be
    // moved on.
    return runs::create_state_output(staged_files(), prefixes, path, delimiter, std::move(columns));
}

// What a file holds so far: its new content while a writer holds it.
std::string read_output(const std::string& path) { return read_file(in_progress(path)); }

// The lines of a file without their line feeds.
Names file_lines(const std::string& path) {
    // A line feed ends a line and does not open a new one: "a\nb\n" gives two lines, and an empty
    // text gives none. Index 0 is therefore the header and index n the n-th row.
    Names lines;
    std::string text = read_output(path);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Seven columns: the evaluation number, the total objective, two objective contributions and three
// optimiser values. Tests that write rows under this header pass 2 and 3 as the column counts to
// match.
const Names kHeader = {"Evaluation", "Objective", "Objective (a)", "Objective (b)", "p (1/d)", "q (-)", "r (m)"};

// The target lies two folders deep in a fresh directory, so creation has to make the folders too.
// The header can be read back before any row is written.
TEST(CalibrationOutput, EvaluationRowsHaveOneCellPerColumnInTheNumberRule) {
    TempDir dir;
    const std::string path = dir.file("sub/folder/cal.txt");
    auto writer = create_calibration_output(calibration_output(path, "Semicolon (;)"), kHeader, 2, 3);
    ASSERT_TRUE(writer) << writer.error();
    EXPECT_EQ(read_output(path), "Evaluation;Objective;Objective (a);Objective (b);p (1/d);q (-);r (m)\n");

    struct Case {
        CalibrationEvaluationReport report;
        const char* row;
    };
    // 1e99 is still written with all its digits, a 1 and 99 zeros, while 1e300 and -2.5e120 switch
    // to an exponent with six decimals.
    const std::string ones_99 = "1" + std::string(99, '0');
    // Missing contributions and values become empty cells, so a row keeps seven cells. With {1.5}
    // for three values the row ends "1.5;;", and with {1e300} for two contributions and no values
    // it ends in four empty cells. Negative zero keeps its sign, and 1.5e-7 is written out as
    // 0.00000015.
    const Case cases[] = {
        {evaluation(12, 0.5, {0.25, 0.25}, {1.5, 2, 3}), "12;0.5;0.25;0.25;1.5;2;3"},
        {evaluation(12, 0.5, {0.25, 0.25}, {1.5}), "12;0.5;0.25;0.25;1.5;;"},
        {evaluation(13, 1e300, {1e300}, {}), "13;1.000000e300;1.000000e300;;;;"},
        {evaluation(14, 12345.678, {0.0001, -0.0}, {1.5e-7, nan, -2.5e120}),
         "14;12345.678;0.0001;-0;0.00000015;NaN;-2.500000e120"},
        {evaluation(15, 1e99, {}, {}), nullptr},
    };
    // Five rows are far below a full block, so they stay pending until the flush that follows.
    for (const auto& c : cases) ASSERT_TRUE(write_evaluation_line(**writer, c.report));
    ASSERT_TRUE(flush_calibration_output(**writer));
    const Names lines = file_lines(path);
    ASSERT_EQ(lines.size(), 6u);
    // The loop stops before the last case, whose row is null because its text is built at run
    // time. It is checked on its own below.
    for (std::size_t i = 0; i + 1 < std::size(cases); ++i) EXPECT_EQ(lines[i + 1], cases[i].row);
    // After the objective come five delimiters, one for each empty cell: two contributions and
    // three values.
    EXPECT_EQ(lines[5], "15;" + ones_99 + ";;;;;");
}

TEST(CalibrationOutput, RowsReachTheFileInBlocksOf512AndAtFlushAndRelease) {
    TempDir dir;
    const std::string path = dir.file("cal.csv");
    auto writer = create_calibration_output(calibration_output(path), kHeader, 2, 3);
    ASSERT_TRUE(writer);
    const std::string header = read_output(path);
    // One row short of a block: all 511 stay in memory and the file still holds just its header.
    for (std::uint64_t n = 1; n <= 511; ++n) ASSERT_TRUE(write_evaluation_line(**writer, evaluation(n, 1, {}, {})));
    EXPECT_EQ(read_output(path), header);
    EXPECT_EQ((*writer)->pending_row_count(), 511u);
    // The 512th row completes the block and sends it to the file within the same call, which gives
    // 513 lines with the header.
    ASSERT_TRUE(write_evaluation_line(**writer, evaluation(512, 1, {}, {})));
    EXPECT_EQ(file_lines(path).size(), 513u);
    EXPECT_EQ(file_lines(path).back(), "512,1,,,,,");
    // Eight more rows start a new block that is not full, so the flush has to bring them in: 1 +
    // 520 lines.
    for (std::uint64_t n = 513; n <= 520; ++n) ASSERT_TRUE(write_evaluation_line(**writer, evaluation(n, 1, {}, {})));
    ASSERT_TRUE(flush_calibration_output(**writer));
    EXPECT_EQ(file_lines(path).size(), 521u);
    const std::string flushed = read_output(path);
    ASSERT_TRUE(flush_calibration_output(**writer));  // nothing pending: the file stays as it is
    EXPECT_EQ(read_output(path), flushed);
    // The last holder letting go flushes what is pending.
    ASSERT_TRUE(write_evaluation_line(**writer, evaluation(521, 2, {}, {})));
    // This resets the handle inside the expected, not the expected itself. The set still holds the
    // staged file after the writer is gone, so the file can be read in the same way.
    writer->reset();
    EXPECT_EQ(file_lines(path).back(), "521,2,,,,,");
}

// Lets the file grow to `bytes` at most: a write beyond fails with EFBIG
// (the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
  public:
    // Limit and signal handling belong to the whole process, so an object of this class should
    // live just as long as the writes that have to fail.
    explicit FileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit is lowered, so no write can meet the limit while
        // SIGXFSZ would still end the process.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Starting from a copy keeps the hard limit as it was. Only the soft limit drops, and a
        // process may raise that again without privileges, which the destructor depends on.
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undone in reverse order: the limit goes back up first, then the signal gets its earlier
    // handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    sighandler_t old_handler_;
};

TEST(CalibrationOutput, AFailedAppendLeavesNoPartOfItsBlockAndWritesEveryRowExactlyOnceLater) {
    TempDir dir;
    const std::string path = dir.file("cal.csv");
    auto writer = create_calibration_output(calibration_output(path), Names{"Evaluation", "Objective"}, 0, 0);
    ASSERT_TRUE(writer);
    // The header is already in the file at this point, so its size is both the base for the limit
    // and the size the file must return to after the failure.
    const std::size_t header_bytes = read_output(path).size();
    {
        // Room for the header and a little over 100 rows: the block of 512
        // rows is cut in the middle of a row.
        const FileSizeLimit limit(header_bytes + 1234);
        // These 511 calls succeed under the limit because they touch no file; the next one
        // completes the block and fails.
        for (std::uint64_t n = 1; n < 512; ++n) ASSERT_TRUE(write_evaluation_line(**writer, evaluation(n, 0.5, {}, {})));
        auto failed = write_evaluation_line(**writer, evaluation(512, 0.5, {}, {}));
        ASSERT_FALSE(failed);
        // The message names the target path, not the staging path the bytes were going to. The
        // system's reason follows the colon, so just the start is compared.
        EXPECT_TRUE(failed.error().starts_with("Failed to write to '" + path + "': ")) << failed.error();
        // No part of the block is in the file; every row is still pending.
        EXPECT_EQ(read_output(path).size(), header_bytes);
        // The count includes row 512, whose own call reported the failure: the row was accepted,
        // so a caller must not write it again.
        EXPECT_EQ((*writer)->pending_row_count(), 512u);
    }
    // The limit is lifted once the block above ends. The held rows go out together with this one,
    // in their first order.
    ASSERT_TRUE(write_evaluation_line(**writer, evaluation(513, 0.5, {}, {})));
    ASSERT_TRUE(flush_calibration_output(**writer));
    const Names lines = file_lines(path);
    ASSERT_EQ(lines.size(), 514u);
    // Line n has to be evaluation n, so a lost, repeated or misplaced row shows up at its own
    // number.
    for (std::size_t n = 1; n <= 513; ++n) EXPECT_EQ(lines[n], std::to_string(n) + ",0.5") << n;
}

TEST(CalibrationOutput, DelimiterNamesAreComparedExactlyAndTextCellsAreQuotedWhereNeeded) {
    TempDir dir;
    // A name that matches no known delimiter exactly falls back to the comma: "tab" in lower case,
    // "Tab " with a trailing space, and the empty name. Quotes appear where a cell holds the
    // delimiter in use or a quote, and inner quotes are doubled. So "b;c" is quoted under the
    // semicolon but not under the comma, and "x (m)" just under the space.
    const std::pair<const char*, const char*> cases[] = {
        {"Tab", "a\tb;c\tx (m)\t\"say \"\"hi\"\"\"\n"},
        {"tab", "a,b;c,x (m),\"say \"\"hi\"\"\"\n"},
        {"Tab ", "a,b;c,x (m),\"say \"\"hi\"\"\"\n"},
        {"", "a,b;c,x (m),\"say \"\"hi\"\"\"\n"},
        {"Space", "a b;c \"x (m)\" \"say \"\"hi\"\"\"\n"},
        {"Semicolon (;)", "a;\"b;c\";x (m);\"say \"\"hi\"\"\"\n"},
    };
    const Names cells = {"a", "b;c", "x (m)", "say \"hi\""};
    for (const auto& [name, header] : cases) {
        SCOPED_TRACE(name);
        // Each round creates the same path again in the shared set, so the header read back must
        // be the new one, with nothing left of the round before.
        const std::string path = dir.file("h.csv");
        auto writer = create_calibration_output(calibration_output(path, name), cells, 0, 0);
        ASSERT_TRUE(writer);
        EXPECT_EQ(read_output(path), header);
    }
}

TEST(CalibrationOutput, CreationFailuresNameTheFolderOrTheFile) {
    TempDir dir;
    // A regular file stands where a folder is needed, so creating "blocker/sub" fails whatever
    // rights the test runs with.
    dir.write("blocker", "x");
    auto no_folder = create_calibration_output(calibration_output(dir.file("blocker/sub/cal.csv")), kHeader, 0, 0);
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("Failed to create calibration output directory '" +
                                              dir.file("blocker/sub") + "': "))
        << no_folder.error();
    // Here the parent folder is fine but the target itself is a directory, so the failure comes
    // from the file step and carries the header message.
    std::filesystem::create_directory(dir.path() / "folder");
    auto no_file = create_calibration_output(calibration_output(dir.file("folder")), kHeader, 0, 0);
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error(),
              "Failed to write calibration output header '" + dir.file("folder") + "': not a regular file");
    // The state file's parent is the blocker itself: a path that exists but is no directory also
    // counts as a folder that could not be created.
    auto no_state = create_state_output({}, dir.file("blocker/s.csv"), ',', {"t"});
    ASSERT_FALSE(no_state);
    EXPECT_TRUE(no_state.error().starts_with("Failed to create state output directory '" + dir.file("blocker") +
                                             "': "))
        << no_state.error();
}

TEST(CalibrationOutput, WindowAndConfidenceSummaryRowsAreInTheFileAtOnce) {
    TempDir dir;
    const std::string path = dir.file("win.csv");
    // The header names three columns, yet the row below has eight cells. The cell count follows
    // from the two counts passed here: three window cells, the objective, two objective columns
    // and two optimiser columns.
    auto windows = create_calibration_output(calibration_output(path), Names{"Window", "From", "Till"}, 2, 2);
    ASSERT_TRUE(windows);
    const std::vector<std::optional<double>> objectives = {std::nullopt, 0.125};
    // The absent first objective leaves its cell empty and keeps 0.125 in the second column. One
    // value for two optimiser columns leaves the last cell empty. There is no flush before the
    // file is read.
    ASSERT_TRUE(write_moving_window_output_line(**windows, 3, 10, 20, 0.5, objectives, std::vector<double>{1.5}));
    EXPECT_EQ(file_lines(path).back(), "3,10,20,0.5,,0.125,1.5,");

    const std::string summary_path = dir.file("win_confidence.csv");
    auto summary = create_calibration_output(calibration_output(summary_path),
                                             moving_window_confidence_header(Names{"a", "b"}, Names{"a (m)"}), 0, 2);
    ASSERT_TRUE(summary);
    const std::vector<std::optional<ConfidenceBounds>> bounds = {ConfidenceBounds{0.5, 1.5}, std::nullopt};
    // Each variable takes three cells: value, lower and upper limit. Here a gives "1,0.5,1.5" and
    // b, without bounds, gives "7,,".
    ASSERT_TRUE(write_moving_window_confidence_line(**summary, 2, 0, 5, std::vector<double>{1, 7}, bounds));
    // With one value and no bounds at all, the five cells left of the six are empty, so the row
    // still has nine cells.
    ASSERT_TRUE(write_moving_window_confidence_line(**summary, 3, 5, 10, std::vector<double>{1}, {}));
    EXPECT_EQ(file_lines(summary_path), (Names{"Window,From,Till,a (m),a 95% CI lower limit,a 95% CI upper "
                                               "limit,b,b 95% CI lower limit,b 95% CI upper limit",
                                               "2,0,5,1,0.5,1.5,7,,", "3,5,10,1,,,,,"}));
}

TEST(CalibrationOutput, ConfidenceHeaderAndBoundsByName) {
    // There is one label for two names, so b falls back to its plain name. The limit columns use
    // the plain name in either case: "a 95% CI lower limit", not "a (m) 95% CI lower limit".
    EXPECT_EQ(moving_window_confidence_header(Names{"a", "b"}, Names{"a (m)"}),
              (Names{"Window", "From", "Till", "a (m)", "a 95% CI lower limit", "a 95% CI upper limit", "b",
                     "b 95% CI lower limit", "b 95% CI upper limit"}));
    EXPECT_EQ(moving_window_confidence_header({}, {}), (Names{"Window", "From", "Till"}));

    analysis::ConfidenceInformation information;
    // The name b occurs twice on purpose: the later entry wins, so its bounds are 0.5 and 0.6 and
    // not 0.1 and 0.2.
    information.summaries = {{"b", 1, 0.1, 0.2, 5}, {"a", 2, 0.3, 0.4, 5}, {"b", 3, 0.5, 0.6, 5}};
    const Names names = {"a", "b", "c"};
    // The result follows the order of the names, not of the summaries, and has one entry per name.
    // The name c has no summary and gets no bounds.
    EXPECT_EQ(confidence_bounds_by_variable(names, &information),
              (std::vector<std::optional<ConfidenceBounds>>{ConfidenceBounds{0.3, 0.4}, ConfidenceBounds{0.5, 0.6},
                                                            std::nullopt}));
    // A null pointer is allowed and stands for no confidence information: still one entry per
    // name, all without bounds.
    EXPECT_EQ(confidence_bounds_by_variable(names, nullptr),
              (std::vector<std::optional<ConfidenceBounds>>(3, std::nullopt)));
}

TEST(CalibrationOutput, SecondaryFileNames) {
    struct Case {
        const char* path;
        const char* state;
        const char* confidence;
    };
    // The suffix goes before the last dot of the file name. A leading dot and the name ".." do not
    // count as an extension, and a dot in a folder name is ignored. A trailing dot stays at the
    // end. Where there is no file name, or it is not valid UTF-8 as with the byte 0xff, the name
    // becomes "output" and the extension is dropped as well.
    const Case cases[] = {
        {"results/cal.txt", "results/cal_state.txt", "results/cal_confidence.txt"},
        {"results/cal", "results/cal_state", "results/cal_confidence"},
        {"archive.tar.gz", "archive.tar_state.gz", "archive.tar_confidence.gz"},
        {".hidden", ".hidden_state", ".hidden_confidence"},
        {"dir/data.", "dir/data_state.", "dir/data_confidence."},
        {"dir/..", "dir/.._state", "dir/.._confidence"},
        {"dir/", "dir/output_state", "dir/output_confidence"},
        {"", "output_state", "output_confidence"},
        {"dir/\xff.csv", "dir/output_state", "dir/output_confidence"},
        {"a.b/c", "a.b/c_state", "a.b/c_confidence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(state_output_path(c.path), c.state);
        EXPECT_EQ(confidence_output_path(c.path), c.confidence);
    }
    // The width is a minimum filled with zeros, not a limit: 7 with width 3 gives 007, and 123
    // with width 2 keeps all its digits.
    const std::tuple<std::uint64_t, std::size_t, const char*> windows[] = {
        {7, 3, "out_window007.txt"}, {7, 0, "out_window7.txt"}, {123, 2, "out_window123.txt"},
        {3, 2, "out_window03.txt"},  {12, 2, "out_window12.txt"},
    };
    for (const auto& [number, width, name] : windows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(moving_window_output_path("out.txt", number, width), name);
    }
    // The window part comes before the kind of file: "cal" becomes "cal_window03" and then
    // "cal_window03_state".
    EXPECT_EQ(window_state_output_path("r/cal.txt", 3, 2), "r/cal_window03_state.txt");
    EXPECT_EQ(window_confidence_output_path("r/cal.txt", 3, 2), "r/cal_window03_confidence.txt");
}

// --- state files ---------------------------------------------------------------------

CalibrationState state_of(double from, std::size_t rows) {
    // Times rise by 1 from the start and x is half the time, so state_of(0, 3) holds t = 0, 1, 2
    // and x = 0, 0.5, 1. With no rows the columns are not even created, which differs from columns
    // that are empty.
    CalibrationState state;
    for (std::size_t i = 0; i < rows; ++i) {
        const double t = from + static_cast<double>(i);
        state["t"].push_back(t);
        state["x"].push_back(t * 0.5);
    }
    return state;
}

TEST(StateOutput, HeaderShowsDisplayNamesAndRewritesAreRepeatable) {
    TempDir dir;
    const std::string path = dir.file("out/cal_state.csv");
    // The array prefix changes only the header, where "leaf[0].area" shows as "leaf.area". Values
    // are still looked up under the stored name, as the state below shows.
    auto writer = create_state_output({"leaf[0]"}, path, ' ', {"t", "leaf[0].area", "x"});
    ASSERT_TRUE(writer) << writer.error();
    EXPECT_EQ(read_output(path), "t leaf.area x\n");
    // The length in bytes with the line feed: 1 + 1 + 9 + 1 + 1 + 1 = 14, which is where the first
    // row starts.
    EXPECT_EQ(writer->header_length, 14u);

    CalibrationState state = state_of(0, 3);
    state["leaf[0].area"] = {0.25};  // shorter than the times: empty cells after its end
    ASSERT_TRUE(rewrite_state_output(*writer, state, 0));
    const std::string once = read_output(path);
    EXPECT_EQ(once, "t leaf.area x\n0 0.25 0\n1  0.5\n2  1\n");
    // A kept count of 0 replaces the rows already there, so writing the same state again does not
    // double them.
    ASSERT_TRUE(rewrite_state_output(*writer, state, 0));
    EXPECT_EQ(read_output(path), once);

    // A first column without values leaves the file untouched.
    CalibrationState empty = {{"t", {}}};
    ASSERT_TRUE(rewrite_state_output(*writer, empty, 0));
    EXPECT_EQ(read_output(path), once);

    // Without the first column: the missing-values message, the file as it was.
    for (const CalibrationState& missing : {CalibrationState{}, CalibrationState{{"x", {1.0}}}}) {
        auto failed = rewrite_state_output(*writer, missing, 0);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "State output missing independent variable values");
        auto failed_append = append_window_state_output(*writer, missing, 0, 1);
        ASSERT_FALSE(failed_append);
        EXPECT_EQ(failed_append.error(), "State output missing independent variable values");
    }
    EXPECT_EQ(read_output(path), once);
}

TEST(StateOutput, AppendWritesTheRowsBetweenFirstAndEnd) {
    TempDir dir;
    const std::string path = dir.file("w.csv");
    auto writer = create_state_output({}, path, ',', {"t", "x"});
    ASSERT_TRUE(writer);
    // The end lies past the six stored rows and is cut back to them, so rows 3, 4 and 5 are
    // written. Both indices count rows from 0, and the end is not included.
    ASSERT_TRUE(append_window_state_output(*writer, state_of(0, 6), 3, 10));
    EXPECT_EQ(read_output(path), "t,x\n3,1.5\n4,2\n5,2.5\n");
    // First equals the number of stored rows, so nothing is left to write. The next call has an
    // empty range instead. Both succeed and leave the file alone.
    ASSERT_TRUE(append_window_state_output(*writer, state_of(0, 6), 6, 10));  // nothing due
    ASSERT_TRUE(append_window_state_output(*writer, state_of(0, 6), 2, 2));
    EXPECT_EQ(read_output(path), "t,x\n3,1.5\n4,2\n5,2.5\n");
    // Appending records no row offsets.
    EXPECT_TRUE(writer->row_offsets.empty());
}

// The rows go through the descriptor of the file the set created: a
// temporary removed by its name is never created again, and the set then
// refuses to put anything in place.
TEST(StateOutput, ARemovedTemporaryIsNotCreatedAgain) {
    TempDir dir;
    const std::string path = dir.file("gone.csv");
    // A separate set, because publishing is meant to fail and must not disturb the set the other
    // tests share.
    files::StagedFileSet set;
    auto writer = runs::create_state_output(set, {}, path, ',', {"t", "x"});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(set.staging_path(path));
    // This takes away the name only. The writer's open descriptor still reaches the file, so the
    // two writes below succeed and the loss first shows when the set publishes.
    std::filesystem::remove(*set.staging_path(path));
    ASSERT_TRUE(rewrite_state_output(*writer, state_of(0, 2), 0));
    ASSERT_TRUE(append_window_state_output(*writer, state_of(0, 2), 0, 2));
    auto published = set.publish();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().error, "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(path));
    // The directory is empty: neither the target nor a second temporary has appeared.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

// The accumulated state of a moving-window run after each window: the rows of
// the earlier windows up to the start of the new one, then the new window's
// rows (whose values differ, as a recalibrated window's do).
struct Window {
    // Both ends are stored times, so a window from 0 to 10 has 11 rows.
    double from;
    double till;
};

TEST(StateOutput, OverlappingTouchingAndGappedWindowsGiveOneRowPerStoredTimeInOrder) {
    // In the overlapping run the second window starts at 5: rows 0 to 4 stay and 5 to 15 follow,
    // 16 rows in all. Touching windows share one time, which the later window takes over. In the
    // gapped run the earlier rows all stay.
    const std::pair<const char*, std::vector<Window>> runs[] = {
        {"overlapping", {{0, 10}, {5, 15}, {10, 20}}},
        {"touching", {{0, 5}, {5, 10}, {10, 15}}},
        {"gapped", {{0, 3}, {5, 8}, {10, 13}}},
    };
    for (const auto& [kind, windows] : runs) {
        SCOPED_TRACE(kind);
        TempDir dir;
        auto writer = create_state_output({}, dir.file("s.csv"), ',', {"t", "x"});
        ASSERT_TRUE(writer);
        CalibrationState accumulated;
        for (std::size_t w = 0; w < windows.size(); ++w) {
            // Rows before the window's start stay; the window's rows follow.
            std::uint64_t kept = 0;
            while (kept < accumulated["t"].size() && accumulated["t"][kept] < windows[w].from) ++kept;
            accumulated["t"].resize(kept);
            accumulated["x"].resize(kept);
            for (double t = windows[w].from; t <= windows[w].till; t += 1) {
                accumulated["t"].push_back(t);
                // Adding 100 per window marks where a row came from: t = 5 has x = 5 from the
                // first window and 105 from the second, so a stale row would show in the
                // comparison.
                accumulated["x"].push_back(t + 100.0 * static_cast<double>(w));
            }
            // The caller's kept count: the window start's index in the stored times
            // (past the rows written for a gap).
            const std::uint64_t kept_count = kind == std::string_view("gapped") ? kept + 2 : kept;
            // For the second gapped window this passes 4 + 2 = 6 while the file holds 4 rows, so
            // the writer has to cope with a count beyond what it has written.
            ASSERT_TRUE(rewrite_state_output(*writer, accumulated, kept_count));
        }
        std::string expected = "t,x\n";
        for (std::size_t i = 0; i < accumulated["t"].size(); ++i)
            expected += utils::format_plain(accumulated["t"][i]) + "," +
                        utils::format_plain(accumulated["x"][i]) + "\n";
        EXPECT_EQ(read_output(dir.file("s.csv")), expected);
        // Written whole from row 0, the file is the same.
        auto fresh = create_state_output({}, dir.file("fresh.csv"), ',', {"t", "x"});
        ASSERT_TRUE(fresh && rewrite_state_output(*fresh, accumulated, 0));
        EXPECT_EQ(read_output(dir.file("fresh.csv")), expected);
    }
}

TEST(StateOutput, AKeptCountBeyondTheRowsWrittenNeitherLeavesAGapNorRepeatsARow) {
    TempDir dir;
    auto writer = create_state_output({}, dir.file("s.csv"), ',', {"t"});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(rewrite_state_output(*writer, {{"t", {0, 1}}}, 0));
    // Two rows are in the file but the kept count says three. Row 2 was never written, so writing
    // has to resume at row 2 and not at row 3.
    ASSERT_TRUE(rewrite_state_output(*writer, {{"t", {0, 1, 2, 3}}}, 3));
    EXPECT_EQ(read_output(dir.file("s.csv")), "t\n0\n1\n2\n3\n");
    // A state shorter than the rows written cuts the file back to it.
    ASSERT_TRUE(rewrite_state_output(*writer, {{"t", {0, 1, 9}}}, 2));
    EXPECT_EQ(read_output(dir.file("s.csv")), "t\n0\n1\n9\n");
    // The count of 7 is beyond the three rows in the file and also beyond the four in the state.
    // Just the new row, 10, is added.
    ASSERT_TRUE(rewrite_state_output(*writer, {{"t", {0, 1, 9, 10}}}, 7));
    EXPECT_EQ(read_output(dir.file("s.csv")), "t\n0\n1\n9\n10\n");
}

// The earlier files stay until the run's set of files puts the new ones in
// place, all of them together; dropped, the set leaves every earlier file.
TEST(CalibrationOutput, EarlierFilesStayUntilTheSetPutsTheNewOnesInPlace) {
    TempDir dir;
    const std::string path = dir.write("cal.csv", "earlier evaluations\n");
    const std::string state_path = dir.write("cal_state.csv", "earlier state\n");
    // The round without publishing comes first, so the second round also starts from the earlier
    // files.
    for (const bool publish : {false, true}) {
        SCOPED_TRACE(publish);
        // Declared before the writers, so it is destroyed after them. In the first round it goes
        // out of scope unpublished and its staged files are dropped.
        files::StagedFileSet set;
        auto writer =
            runs::create_calibration_output(set, calibration_output(path), Names{"Evaluation", "Objective"}, 0, 0);
        ASSERT_TRUE(writer);
        auto state = runs::create_state_output(set, {}, state_path, ',', {"t"});
        ASSERT_TRUE(state);
        ASSERT_TRUE(write_evaluation_line(**writer, evaluation(1, 0.5, {}, {})));
        ASSERT_TRUE(rewrite_state_output(*state, {{"t", {0, 1}}}, 0));
        // One row is far from a full block, so it is still pending. Finishing brings it into the
        // staged file before the set publishes.
        ASSERT_TRUE(finish_calibration_output(**writer));
        EXPECT_EQ(read_file(path), "earlier evaluations\n");
        EXPECT_EQ(read_file(state_path), "earlier state\n");
        if (!publish) continue;
        ASSERT_TRUE(set.publish());
        EXPECT_EQ(read_file(path), "Evaluation,Objective\n1,0.5\n");
        EXPECT_EQ(read_file(state_path), "t\n0\n1\n");
    }
    // Just the two targets are left, so neither the dropped set nor the published one leaves a
    // temporary behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// --- every file read back -------------------------------------------------------------

// Each delimiter is a test of its own: reading the files back starts Python
// four times, slow from a sanitizer build, and the four delimiters run side by side.
struct DelimiterCase {
    // Test names may hold only letters, digits and underscores, so "Comma (,)" cannot serve as
    // one.
    const char* test_name;
    // Calibration outputs take this name, while the state output and the Python reader take the
    // character. The two must stand for the same delimiter.
    std::string name;
    char delimiter;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DelimiterCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DelimiterCase& c, std::ostream* out) { *out << c.name; }

const DelimiterCase kDelimiterCases[] = {
    {"Comma", "Comma (,)", ','}, {"Tab", "Tab", '\t'}, {"Space", "Space", ' '}, {"Semicolon", "Semicolon (;)", ';'}};

class CalibrationOutputFiles : public ::testing::TestWithParam<DelimiterCase> {};

INSTANTIATE_TEST_SUITE_P(Delimiters, CalibrationOutputFiles, ::testing::ValuesIn(kDelimiterCases),
                         [](const ::testing::TestParamInfo<DelimiterCase>& info) { return info.param.test_name; });

TEST_P(CalibrationOutputFiles, EveryFileReadsBackLinedUpWithItsHeaderForEveryDelimiter) {
    const std::string& name = GetParam().name;
    const char delimiter = GetParam().delimiter;
    // The headings contain a space, a semicolon, a comma and quotes, so for three of the four
    // delimiters some cell has to be quoted to stay in one piece.
    const Names evaluation_header = {"Evaluation", "Objective", "Objective (leaf mass)", "Objective (a;b,c)",
                                     "b1 (1/d)", "k \"fast\" (g m-2)"};
    const Names display = {"b1", "k \"fast\""};
    const Names labels = {"b1 (1/d)", "k \"fast\" (g m-2)"};
    TempDir dir;
    files::StagedFileSet set;
    const std::string path = dir.file("my results/cal run.csv");
    auto evaluations = runs::create_calibration_output(set, calibration_output(path, name), evaluation_header, 2, 2);
    ASSERT_TRUE(evaluations);
    ASSERT_TRUE(write_evaluation_line(**evaluations, evaluation(1, 0.5, {0.25, 0.25}, {1.5, -2})));
    // The second row is short on purpose: NaN as the objective, one of two contributions and no
    // values, which must still read back as six cells.
    ASSERT_TRUE(write_evaluation_line(**evaluations, evaluation(2, nan, {1e300}, {})));
    ASSERT_TRUE(flush_calibration_output(**evaluations));

    const std::string summary_path = confidence_output_path(path);
    auto summary = runs::create_calibration_output(set, calibration_output(summary_path, name),
                                                   moving_window_confidence_header(display, labels), 0, 2);
    ASSERT_TRUE(summary);
    // Bounds for the first of two parameters; the second has a value but gets empty limit cells.
    const std::vector<std::optional<ConfidenceBounds>> bounds = {ConfidenceBounds{1, 2}};
    ASSERT_TRUE(write_moving_window_confidence_line(**summary, 1, 0, 5, std::vector<double>{1.5, 3}, bounds));

    const std::string state_path = state_output_path(path);
    auto state = runs::create_state_output(set, {}, state_path, delimiter, {"t", "leaf mass", "a;b,c"});
    ASSERT_TRUE(state);
    // "leaf mass" has one value for two rows and "a;b,c" is not in the state at all. Both must
    // give empty cells, since just the first column is required.
    ASSERT_TRUE(rewrite_state_output(*state, {{"t", {0, 1}}, {"leaf mass", {2.5}}}, 0));
    // The files take their new content at the end of the run.
    ASSERT_TRUE(finish_calibration_output(**evaluations));
    ASSERT_TRUE(finish_calibration_output(**summary));
    // Python opens the target paths, which do not exist until the set publishes, so all the
    // writers have to be done by now.
    ASSERT_TRUE(set.publish());

    const std::pair<std::string, Names> files[] = {
        {path, evaluation_header},
        {summary_path, moving_window_confidence_header(display, labels)},
        {state_path, Names{"t", "leaf mass", "a;b,c"}},
    };
    for (const auto& [file, header] : files) {
        SCOPED_TRACE(file);
        const auto records = python_csv_records(file, delimiter);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front(), header);
        // A missing quote or a dropped empty cell would change the number of fields, so equal
        // sizes show that the columns line up with the header.
        for (const auto& record : records) EXPECT_EQ(record.size(), header.size());
    }
    EXPECT_EQ(python_csv_records(path, delimiter).back(),
              (Names{"2", "NaN", "1.000000e300", "", "", ""}));
}

}  // namespace
}  // namespace arborix::runs::test
