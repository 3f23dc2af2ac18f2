/*
 * Runs the command-line program on private copies of the delivered examples and turns its result
 * files into numbers a test can compare. A test first calls place, which copies or installs an
 * example under root_, then run_command or validate, which start the program through run_arborix
 * and check its exit code and streams. Results come back through read_table, built on read_cells
 * and slurp, and Table::values picks a column. SetUp must have run before any of this, since it
 * sets the root_ and scratch_ folders the other fixture methods share.
 */
#include "example_runs.hpp"

#include "desktop/examples/delivered_catalogue.hpp"
#include "desktop/examples/example_file_system.hpp"
#include "desktop/examples/installation.hpp"
#include "tests/support/program_paths.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program; passing it to posix_spawn gives the child the
// test's own environment.
extern char** environ;

namespace arborix::examples_test {

fs::path delivered_folder() { return fs::path(ARBORIX_SOURCE_DIR) / "examples" / "arborix-examples"; }

// A file that cannot be opened reads as an empty string, just like an empty file, so callers that
// care must check existence themselves.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The three stream files have fixed names, so each run overwrites the previous one's; the returned
// Outcome holds its own copies.
Outcome run_arborix(const std::vector<std::string>& args, const fs::path& scratch) {
    const fs::path in = scratch / "stdin";
    const fs::path out = scratch / "stdout";
    const fs::path err = scratch / "stderr";
    // The child opens this file without O_CREAT, so it must exist before the spawn.
    write_text(in, "");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{ARBORIX_CLI_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of words, so words must be complete by now: growing it
    // later could move them.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ARBORIX_CLI_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    Outcome outcome;
    int status = 0;
    // If the spawn or the wait fails, code keeps its -1. A child killed by signal 9 gives 137.
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid)
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
}

// Splits at every comma without interpreting quotes: "a,,b" gives three cells, the middle one
// empty, and a blank line gives one empty cell.
std::vector<std::vector<std::string>> read_cells(const fs::path& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream text(slurp(path));
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> row;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = line.find(',', start);
            row.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Table read_table(const fs::path& path) {
    Table table;
    auto cells = read_cells(path);
    EXPECT_FALSE(cells.empty()) << path;
    // EXPECT_FALSE does not leave the function, so this return keeps front() off an empty vector.
    if (cells.empty()) return table;
    table.header = std::move(cells.front());
    for (std::size_t r = 1; r < cells.size(); ++r) {
        std::vector<double> row;
        for (const std::string& cell : cells[r]) {
            char* end = nullptr;
            const double value = std::strtod(cell.c_str(), &end);
            // The whole cell must parse: "5th" stops after the 5 and becomes NaN. An empty cell
            // needs its own check, because there end equals the cell's end as well.
            row.push_back(!cell.empty() && end == cell.c_str() + cell.size() ? value : std::nan(""));
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

std::size_t Table::column(std::string_view name) const {
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string_view cell = header[i];
        // "T" matches "T" and "T (h)" but not "TT"; the first match wins.
        if (cell == name || (cell.starts_with(name) && cell.substr(name.size()).starts_with(" (")))
            return i;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
}

std::vector<double> Table::values(std::string_view name) const {
    const std::size_t at = column(name);
    std::vector<double> values;
    // A row too short for the column yields NaN instead of being skipped, so index i means the
    // same row in every column.
    for (const auto& row : rows) values.push_back(at < row.size() ? row[at] : std::nan(""));
    return values;
}

std::string origin_name(Origin origin) {
    switch (origin) {
        case Origin::SourceCopy:
            return "SourceCopy";
        case Origin::Installed:
            return "Installed";
    }
    return "Unknown";
}

void PrintTo(Origin origin, std::ostream* out) { *out << origin_name(origin); }

void ExampleRun::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Names of parameterised tests contain '/', which would otherwise split the folder name into
    // nested folders.
    for (char& c : name)
        if (c == '/') c = '_';
    // The process id keeps test processes running at the same time apart; the removal below clears
    // leftovers from an earlier process with the same id.
    root_ = fs::temp_directory_path() / ("arborix_examples_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    scratch_ = root_ / ".streams";
    fs::create_directories(scratch_);
}

void ExampleRun::TearDown() { fs::remove_all(root_); }

fs::path ExampleRun::place(const std::string& id) {
    const fs::path target = example(id);
    switch (GetParam()) {
        case Origin::SourceCopy:
            fs::copy(delivered_folder() / id, target, fs::copy_options::recursive);
            break;
        case Origin::Installed:
            install(id);
            break;
    }
    return target;
}

namespace example_runs {

// The delivered catalogue, loaded once per process as the desktop loads it.
const examples::DeliveredCatalogue& delivered_catalogue() {
    // A failed load is kept as well, so each later call reports the failure again and answers the
    // empty catalogue.
    static const auto catalogue = examples::build_delivered_catalogue(delivered_folder());
    if (!catalogue) {
        ADD_FAILURE() << "the delivered catalogue does not load: " << examples::examples_error_to_string(catalogue.error());
        static const examples::DeliveredCatalogue empty;
        return empty;
    }
    return *catalogue;
}

}  // namespace

// Returns void because the ASSERT macros need it. A failed one ends only this method, and place
// still returns the target path.
void ExampleRun::install(const std::string& id) {
    const examples::DeliveredExample* delivered =
        examples::find_delivered_example(example_runs::delivered_catalogue(), id);
    ASSERT_NE(delivered, nullptr) << id;
    examples::ExampleFileSystem files;
    const auto outcome = examples::ensure_example_installed(files, *delivered, root_, example(id),
                                                            /*overwrite_modified=*/false, /*for_opening=*/true);
    ASSERT_TRUE(outcome.has_value()) << id << ": " << examples::examples_error_to_string(outcome.error());
    const auto* report = std::get_if<examples::InstallReport>(&outcome->kind);
    ASSERT_NE(report, nullptr) << id << " asked for confirmation in an empty folder";
    EXPECT_TRUE(report->fresh_install) << id;
    EXPECT_FALSE(fs::exists(root_ / examples::kStagingFolderName)) << id;
    // The installed folder holds the declared files (and the sidecar), so a
    // workspace reading anything else fails its run below.
    std::vector<std::string> declared;
    for (const auto& [file, hash] : delivered->file_hashes) declared.push_back(file);
    // Comparing vectors also checks the order: files must be reported as written in the order of
    // file_hashes.
    EXPECT_EQ(report->written, declared) << id;
}

// The example must have been placed first. A failed exit code ends only this method, so the
// calling test goes on.
void ExampleRun::run_command(const std::string& command, const std::string& id) {
    const Outcome outcome =
        run_arborix({command, (example(id) / (id + ".arbx")).string(), "--verbosity", "quiet"}, scratch_);
    ASSERT_EQ(outcome.code, 0) << command << " " << id << "\n" << outcome.err << outcome.out;
    EXPECT_EQ(outcome.err, "") << command << " " << id;
}

void ExampleRun::validate(const std::string& id) {
    // Runs without the quiet option, since the verdict on standard output is compared in full,
    // newline included.
    const Outcome outcome = run_arborix({"validate-model", (example(id) / (id + ".arbx")).string()}, scratch_);
    EXPECT_EQ(outcome.code, 0) << id << "\n" << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, "\u2713 Model is valid\n") << id;
}

}  // namespace arborix::examples_test
