#pragma once
// Running the delivered example workspaces as a user does: the real `arborix`
// executable on a copy of an example folder (its results are written next to
// the workspace, so the delivered folder is never touched), then reading the
// comma-separated result files back. The copy is either a plain one of the
// source folder or the one the desktop installs into the examples folder,
// which holds only the declared files: an example that reads an undeclared
// file runs from the first and fails from the second. The example suites run
// from the installed copy alone: its files are the delivered ones (their
// hashes checked on installing), so a run that holds there holds from a plain
// copy too, and each example's runs cost their time once.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::examples_test {

namespace fs = std::filesystem;

// The delivered folder: examples/arborix-examples of the source tree.
fs::path delivered_folder();

std::string slurp(const fs::path& path);
void write_text(const fs::path& path, std::string_view text);

struct Outcome {
    int code = -1;  // exit code; 128 + signal after a crash
    std::string out;
    std::string err;
};

// Runs the executable with `args` (after the program name), standard input
// empty, inside `scratch` (which receives the captured streams).
Outcome run_arborix(const std::vector<std::string>& args, const fs::path& scratch);

// A comma-separated result file: its header cells and its rows of numbers.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;

    // The position of the column named `name`, written as the name alone or
    // as the name followed by " (" and its unit. Fails the test when absent.
    std::size_t column(std::string_view name) const;
    // Every value of that column, one per row.
    std::vector<double> values(std::string_view name) const;
};

// Reads a result file written by a run. Cells that are not numbers (the
// first column of a confidence file) read as NaN; `read_cells` keeps them.
Table read_table(const fs::path& path);
std::vector<std::vector<std::string>> read_cells(const fs::path& path);

// Where a test runs an example from.
enum class Origin {
    SourceCopy,  // a plain recursive copy of the delivered folder
    Installed,   // installed by the desktop's installation, as the Examples page does
};

std::string origin_name(Origin origin);
// How test names show the origin ("# GetParam() = SourceCopy").
void PrintTo(Origin origin, std::ostream* out);

// A private folder per test, removed afterwards, holding the example being
// run (`example_folder`) and the captured streams of every run.
class ExampleRun : public ::testing::TestWithParam<Origin> {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Places the example `id` into the test's folder as GetParam() says and
    // answers the folder of the copy.
    fs::path place(const std::string& id);
    // Installs the example `id` into the test's folder, as into an empty
    // examples folder, expecting a fresh installation of its declared files.
    void install(const std::string& id);

    // `arborix {command} {workspace of id} --verbosity quiet`, expecting exit
    // code 0 and an empty standard error.
    void run_command(const std::string& command, const std::string& id);
    // `arborix validate-model {workspace of id}`: exit 0 and the verdict line.
    void validate(const std::string& id);

    fs::path example(const std::string& id) const { return root_ / id; }
    fs::path results(const std::string& id) const { return root_ / id / "results"; }

    fs::path root_;
    fs::path scratch_;
};

}  // namespace arborix::examples_test
