// The command-line form of each run kind's lifecycle, as the user sees it:
// the exit code and the "Error: ..." line of a run that finishes, fails by an
// error result, or fails by an exception (std::bad_alloc included) thrown in
// the middle of its body; a run stopped from outside (as the signal handlers
// stop it), and the first progress line of a long simulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/entry.hpp"
#include "service/record/json_parse.hpp"
#include "tests/service/runs/lifecycle_workspace.hpp"

namespace arborix::cli {
namespace run_lifecycle_test {

namespace fs = std::filesystem;
using runs::test::Kind;

enum class Outcome { finished, failed_by_error, thrown, bad_alloc };

TEST(RunLifecycleCommandLine, ExitCodeAndErrorLineOfEveryKind) {
    struct Case {
        Outcome outcome;
        std::string_view name;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {Outcome::finished, "finished", kExitSuccess, ""},
        {Outcome::failed_by_error, "failed by an error result", kExitHandlerError,
         "Error: Unknown solver type 'Bogus'\n"},
        {Outcome::thrown, "failed by a thrown exception", kExitHandlerError, "Error: console gone\n"},
        // The kind's own text follows (out_of_memory_text), never the exception's.
        {Outcome::bad_alloc, "failed by std::bad_alloc", kExitHandlerError, ""},
    };
    for (const Kind kind : runs::test::kKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(runs::test::kind_name(kind)) + ", " + std::string(c.name));
            runs::test::LifecycleFolder folder(c.outcome == Outcome::failed_by_error ? "Bogus" : "Euler");
            std::vector<std::string> lines;
            const runs::ConsoleSink console = [&, kind, outcome = c.outcome](std::string_view line) {
                lines.emplace_back(line);
                if (!line.starts_with(runs::test::body_line(kind))) return;
                if (outcome == Outcome::thrown) throw std::runtime_error("console gone");
                if (outcome == Outcome::bad_alloc) throw std::bad_alloc();
            };
            Handlers handlers;
            const auto run = [&, kind](const RunArgs& args) -> HandlerResult {
                return runs::test::run_command_line(kind, args.file, console);
            };
            handlers.run_simulation = run;
            handlers.run_calibration = run;
            handlers.run_sensitivity = run;
            handlers.run_uncertainty = run;
            std::ostringstream out;
            std::ostringstream err;
            const int code =
                run_entry({"arborix", "run-" + std::string(runs::test::kind_name(kind)), folder.path},
                          handlers, out, err);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(err.str(), c.outcome == Outcome::bad_alloc
                                     ? "Error: " + runs::test::out_of_memory_text(kind) + "\n"
                                     : c.err);
            EXPECT_EQ(out.str(), "");
            if (c.outcome == Outcome::finished) {
                EXPECT_FALSE(lines.empty());
            }
        }
    }
}

// The stop is asked for at a line each kind prints right before its runs
// begin to read it; every kind then ends as a stopped run: success, the
// stop noted, every earlier result as it was and no temporary left.
TEST(RunLifecycleCommandLine, AStopFromOutsideEndsEveryKindAsAStoppedRunThatKeepsNothing) {
    for (const Kind kind : runs::test::kKinds) {
        SCOPED_TRACE(std::string(runs::test::kind_name(kind)));
        // 4 × 10^9 steps per model run: no run ends before the stop.
        runs::test::StoppableFolder files(1e-9);
        runs::HeadlessRunOptions options;
        std::vector<std::string> lines;
        const runs::ConsoleSink console = [&](std::string_view line) {
            lines.emplace_back(line);
            if (line.starts_with(runs::test::before_first_stop_check(kind)) ||
                line.starts_with("Starting simulation"))
                options.stop.requested->store(true);
        };
        const auto result = runs::test::run_command_line(kind, files.folder.path, console, options);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(options.stop.stopped->load());
        for (const auto& [path, content] : files.earlier)
            EXPECT_EQ(runs::test::read_file(path.string()), content);
        EXPECT_EQ(files.strays(), std::vector<std::string>{});
        for (const auto& line : lines) EXPECT_FALSE(line.find("stopped") != std::string::npos) << line;
    }
}

// A run whose first whole percent is far off prints its 0 % line one second
// after its first step, by the run's clock: here 10 ms a reading, read at
// every step until then, so the line comes at the 101st reading. The stop
// asked at that line ends the run.
TEST(RunLifecycleCommandLine, ALongSimulationPrintsItsFirstProgressLineOneSecondAfterItsFirstStep) {
    runs::test::StoppableFolder files(1e-6);
    runs::HeadlessRunOptions options;
    std::int64_t readings = 0;
    options.progress_clock = [&] { return std::chrono::milliseconds(10 * ++readings); };
    std::optional<std::int64_t> readings_at_line;
    std::string first_progress;
    const runs::ConsoleSink console = [&](std::string_view line) {
        if (!line.starts_with("Progress: ") || readings_at_line) return;
        readings_at_line = readings;
        first_progress = std::string(line);
        options.stop.requested->store(true);
    };
    const auto result = runs::test::run_command_line(Kind::simulation, files.folder.path, console, options);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(readings_at_line);
    EXPECT_EQ(*readings_at_line, 101);
    EXPECT_TRUE(first_progress.starts_with("Progress: 0% (")) << first_progress;
    EXPECT_TRUE(options.stop.stopped->load());
}

}  // namespace
}  // namespace arborix::cli
