/*
 * Calls run_entry with word lists and string streams and checks its exit code, both texts and
 * which handler ran. A Recorder supplies the handlers and keeps the values they were given; run()
 * points it at fresh streams, puts the program name in front of the words and returns the result
 * as an EntryRun. The handlers hold the Recorder's address, so it has to outlive the call. The
 * tests on exceptions and long values call run_entry directly, with just validate_model set.
 */
#include "cli/entry.hpp"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>


namespace arborix::cli {
namespace entry_test {

// Handlers that record which one ran and with what, printing a line each.
struct Recorder {
    std::string called;
    // Empty until the desktop handler ran, so a test can tell "not started" from "started with
    // false".
    std::optional<bool> desktop_has_arguments;
    RunArgs run;
    ValidateModel validate;
    // Returned by each handler. Left at its default it means success, which the tests see as exit
    // code 0.
    HandlerResult answer;
    // Not owned. It has to be set before a run or validate handler is called, since they write
    // through it unchecked; it points at a local stream of run(), so it is valid until that
    // returns.
    std::ostream* out = nullptr;

    Handlers handlers() {
        Handlers h;
        // The four run commands share one signature, so one maker serves them. The inner lambda
        // keeps the name as a pointer, which works because the names are string literals and last
        // as long as the program.
        auto run_handler = [this](const char* name) {
            return [this, name](const RunArgs& args) -> HandlerResult {
                called = name;
                run = args;
                *out << "working\n";
                return answer;
            };
        };
        h.run_simulation = run_handler("run-simulation");
        h.run_calibration = run_handler("run-calibration");
        h.run_sensitivity = run_handler("run-sensitivity");
        h.run_uncertainty = run_handler("run-uncertainty");
        h.validate_model = [this](const ValidateModel& args) -> HandlerResult {
            called = "validate-model";
            validate = args;
            *out << "checked\n";
            return answer;
        };
        h.start_desktop = [this](bool has_arguments) -> HandlerResult {
            called = "desktop";
            desktop_has_arguments = has_arguments;
            return answer;
        };
        return h;
    }
};

struct EntryRun {
    int code;
    std::string out;
    std::string err;
};

// The words are taken by value so that the program name can go in front: {"-v"} becomes
// {"arborix", "-v"}.
EntryRun run(Recorder& recorder, std::vector<std::string> words) {
    std::ostringstream out;
    std::ostringstream err;
    recorder.out = &out;
    words.insert(words.begin(), "arborix");
    const int code = run_entry(words, recorder.handlers(), out, err);
    return {code, out.str(), err.str()};
}

TEST(Entry, VersionWinsOverEverythingAndRunsNothing) {
    for (const auto& words : std::vector<std::vector<std::string>>{{"-v"},
                                                                   {"--version"},
                                                                   {"-v", "run-simulation", "missing.arbx"},
                                                                   {"--version", "validate-model"}}) {
        SCOPED_TRACE(testing::PrintToString(words));
        Recorder recorder;
        const EntryRun r = run(recorder, words);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "Arborix 2.3.0\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(recorder.called, "");
    }
}

TEST(Entry, DispatchesEachSubcommandWithItsValues) {
    for (const char* name : {"run-simulation", "run-calibration"}) {
        SCOPED_TRACE(name);
        Recorder recorder;
        const EntryRun r = run(recorder, {name, "ws.arbx", "--verbosity", "detailed", "--light-seed", "9"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "working\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(recorder.called, name);
        EXPECT_EQ(recorder.run.file, "ws.arbx");
        EXPECT_EQ(recorder.run.verbosity, Verbosity::detailed);
        EXPECT_EQ(recorder.run.light.light_seed, 9u);
    }
    Recorder recorder;
    const EntryRun r = run(recorder, {"validate-model", "--stdin"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(recorder.called, "validate-model");
    // With --stdin the first field stays empty and the second is true.
    EXPECT_EQ(recorder.validate, (ValidateModel{std::nullopt, true}));
}

TEST(Entry, HandlerErrorIsOneErrorBlockWithExitOne) {
    Recorder recorder;
    // The text holds a line feed of its own: the prefix must come once, before the first line, and
    // one line feed must follow the last.
    recorder.answer = std::unexpected(std::string("Model has errors:\nLine 3: Unrecognized line format."));
    const EntryRun r = run(recorder, {"validate-model", "m.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "checked\n");  // what the handler printed before failing stays
    EXPECT_EQ(r.err, "Error: Model has errors:\nLine 3: Unrecognized line format.\n");
}

TEST(Entry, AStrayExceptionStillEndsAsAnError) {
    Handlers handlers;
    handlers.validate_model = [](const ValidateModel&) -> HandlerResult { throw std::runtime_error("boom"); };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_entry({"arborix", "validate-model"}, handlers, out, err), 1);
    EXPECT_EQ(err.str(), "Error: internal error: boom\n");

    // Out of memory is said as such, never as the exception's own text.
    handlers.validate_model = [](const ValidateModel&) -> HandlerResult { throw std::bad_alloc(); };
    // A fresh stream, since err still holds the line of the first call.
    std::ostringstream no_memory;
    EXPECT_EQ(run_entry({"arborix", "validate-model"}, handlers, out, no_memory), 1);
    EXPECT_EQ(no_memory.str(), "Error: out of memory while running the command\n");
}

TEST(Entry, AnErrorLineShowsOnlyTheStartOfALongValue) {
    // A 10 MB solver name in a workspace: the line shows 200 bytes of it.
    const std::string solver(10'000'000, 's');
    Handlers handlers;
    handlers.validate_model = [&](const ValidateModel&) -> HandlerResult {
        return std::unexpected("Unknown solver type '" + solver + "'");
    };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_entry({"arborix", "validate-model"}, handlers, out, err), 1);
    // The cut falls inside the quotes: 200 of the 10,000,000 characters, an ellipsis, then the
    // closing quote of the message.
    EXPECT_EQ(err.str(), "Error: Unknown solver type '" + std::string(200, 's') + "\u2026'\n");
}

TEST(Entry, ParseFailureAndHelpNeverReachAHandler) {
    Recorder recorder;
    EntryRun r = run(recorder, {"run-simulation"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("FILE is required"), std::string::npos);

    r = run(recorder, {"help", "run-sensitivity"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match just at the start, so this tests how the help text begins.
    EXPECT_EQ(r.out.rfind("Run a sensitivity analysis from a workspace file", 0), 0u);

    r = run(recorder, {"run-simulaton", "ws.arbx"});
    EXPECT_EQ(r.code, 2);
    // The three runs share one recorder, so a single look at the end shows that none of them
    // reached a handler.
    EXPECT_EQ(recorder.called, "");
}

TEST(Entry, NoSubcommandStartsTheDesktop) {
    Recorder recorder;
    EntryRun r = run(recorder, {});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(recorder.called, "desktop");
    EXPECT_EQ(recorder.desktop_has_arguments, false);  // releases the console

    // A second recorder, because the first already says "desktop" and would hide a run that
    // started nothing.
    Recorder with_marker;
    r = run(with_marker, {"--"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(with_marker.called, "desktop");
    EXPECT_EQ(with_marker.desktop_has_arguments, true);  // keeps the console
}

}  // namespace
}  // namespace arborix::cli
