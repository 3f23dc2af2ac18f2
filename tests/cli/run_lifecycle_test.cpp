// The command-line form of each run kind's lifecycle, as the user sees it:
// the exit code and the "Error: ..." line of a run that finishes, fails by an
// error result, or fails by an exception (std::bad_alloc included) thrown in
// the middle of its body. (A command-line run has no stop.)
#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli/entry.hpp"
#include "tests/service/runs/lifecycle_workspace.hpp"

namespace arborix::cli {
namespace {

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
            const int code = run_entry({"arborix", "run-" + std::string(runs::test::kind_name(kind)), folder.path},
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

}  // namespace
}  // namespace arborix::cli
