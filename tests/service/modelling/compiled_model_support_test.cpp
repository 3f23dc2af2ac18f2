// The compiled-model support probe: the machine's rustc, fake "rustc"
// scripts, and the error output summary.
#include "service/modelling/compiled_model_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/compiled_model.hpp"
#include "service/modelling/modelling_messages.hpp"
#include "service/record/record.hpp"
#include "tests/core/engine/rustc_test_support.hpp"
#include "tests/service/modelling/modelling_test_support.hpp"
#include "tests/support/required_tool.hpp"

namespace arborix::modelling {
namespace compiled_model_support_test {

namespace fs = std::filesystem;
using ::arborix::testing::ScopedEnv;
using testing::ScratchFolder;

// Probe folders left in the temporary folder. Each test that counts them gives
// the probe a temporary folder of its own (TMPDIR), so test programs running at
// the same time do not see each other's probes.
int probe_folders() {
    int count = 0;
    // The temporary folder is looked up again on each call, so the count follows the TMPDIR in
    // force at that moment. A caller has to set its own TMPDIR before taking its first count.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().starts_with("arborix_codegen_probe_")) ++count;
    return count;
}

TEST(CompiledModelSupportTest, TheMachinesRustcIsAvailable) {
    REQUIRE_TOOL(engine::find_rustc().has_value(),
                 "rustc not found on PATH or in $HOME/.cargo/bin: compiled models not tested");
    ScratchFolder own_temp;
    // own_temp is declared first, so it outlives the setting that names its path. The same order
    // is kept wherever a test sets TMPDIR.
    const ScopedEnv tmpdir("TMPDIR", own_temp.path().string());
    // Counting before and after the check shows whether it cleaned up the folder it built in,
    // without assuming the folder started empty.
    const int before = probe_folders();
    tasks::BlockingPool pool(1);
    const CompiledModelSupport support = check_compiled_model_support_on(pool);
    EXPECT_TRUE(support.available) << support.reason;
    EXPECT_EQ(support.reason_code, "ok");
    EXPECT_EQ(support.reason, "Compiled model prerequisites are available.");
    // This has to be an ASSERT because the next line dereferences the optional.
    ASSERT_TRUE(support.rustc_version);
    EXPECT_TRUE(support.rustc_version->starts_with("rustc ")) << *support.rustc_version;
    EXPECT_EQ(probe_folders(), before);
}

// Each case plants its script as the one rustc that PATH and HOME can lead to, then checks code,
// reason, version and leftover folders. The cases fail at successive stages: no compiler,
// --version failing, the probe build failing, and a build that reports success but writes no
// library.
TEST(CompiledModelSupportTest, FakeCompilersGiveTheirReasons) {
    ScratchFolder own_temp;
    const ScopedEnv tmpdir("TMPDIR", own_temp.path().string());
    const std::string hint = std::string(". ") + std::string(kRustInstallHint);
    struct Case {
        const char* script;  // none: no rustc at all
        std::string_view code;
        // An empty reason stands for a message that ends in a path the test cannot predict, so
        // that case compares just the beginning of the text.
        std::string reason;
        // The version is expected as soon as --version has succeeded, even if the build then
        // fails. It is none when the failure came earlier.
        std::optional<std::string> version;
    };
    // The third script prints "a", a blank line, "  b  ", "c", "d" and "e" to its error output,
    // and the reason keeps "a b c": lines are trimmed, blank ones dropped and the rest cut after
    // three. The fourth answers ' rustc 9.9 ' with spaces around it, and the version comes back
    // trimmed.
    const Case cases[] = {
        {nullptr, kRustcNotFound,
         "Rust compiler (rustc) not found in PATH or standard install locations (for example '~/.cargo/bin')" +
             hint,
         std::nullopt},
        {"#!/bin/sh\nexit 1\n", kRustcUnusable, "Failed to run rustc --version (exit code: 1)" + hint,
         std::nullopt},
        {"#!/bin/sh\nprintf 'a\\n\\n  b  \\r\\nc\\nd\\ne\\n' >&2\nexit 2\n", kRustcUnusable,
         "Failed to run rustc --version (exit code: 2): a b c" + hint, std::nullopt},
        {"#!/bin/sh\nif [ \"$1\" = --version ]; then echo ' rustc 9.9 '; exit 0; fi\necho 'error: no linker' >&2\n"
         "exit 1\n",
         kProbeCompileFailed, "Compiled model probe failed (exit code: 1): error: no linker" + hint,
         "rustc 9.9"},
        {"#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'rustc 9.9'; fi\nexit 0\n", kProbeOutputMissing, "",
         "rustc 9.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "no rustc");
        ScratchFolder scratch;
        const ScopedEnv home("HOME", scratch.path().string());
        // PATH holds nothing but the scratch folder, which keeps the machine's own rustc out of
        // reach. The scripts therefore name /bin/sh in full and use shell builtins alone; a
        // command such as sleep would not be found.
        const ScopedEnv path("PATH", scratch.path().string());
        if (c.script) {
            // The temporary stream is closed at the end of this statement, so the script is
            // completely written and no longer open for writing when the check starts it.
            std::ofstream(scratch.path() / "rustc") << c.script;
            fs::permissions(scratch.path() / "rustc", fs::perms::owner_all);
        }
        const int before = probe_folders();
        const CompiledModelSupport support = check_compiled_model_support();
        EXPECT_FALSE(support.available);
        EXPECT_EQ(support.reason_code, c.code);
        if (!c.reason.empty())
            EXPECT_EQ(support.reason, c.reason);
        else
            EXPECT_TRUE(support.reason.starts_with(
                "Compiled model probe succeeded but output library was not found at '"))
                << support.reason;
        EXPECT_EQ(support.rustc_version, c.version);
        EXPECT_EQ(probe_folders(), before);
    }
}

// The hang is cut short in three ways: by a time limit given to the check, by a stop request, and
// by a time limit given through the pool. In all of them the check must return early, name the
// cause, keep a version it already has and leave no probe folder.
TEST(CompiledModelSupportTest, AHangingRustcIsStoppedOnEveryPath) {
    // Hangs on --version, or answers it and hangs on the probe build; each
    // time with a helper process in the background, as rustc's linker.
    ScratchFolder own_temp;
    const ScopedEnv tmpdir("TMPDIR", own_temp.path().string());
    constexpr std::string_view hang_version = "#!/bin/sh\nsleep 60 &\nsleep 60\n";
    constexpr std::string_view hang_build =
        "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'rustc 9.9'; exit 0; fi\nsleep 60 &\nsleep 60\n";
    const std::string hint = std::string(". ") + std::string(kRustInstallHint);
    enum class How { TimeLimit, Stop, Pool };
    struct Case {
        std::string_view script;
        How how;
        std::string_view code;
        std::string reason;  // after the fake compiler's path
        std::optional<std::string> version;
    };
    // The version case ends in ")" because its prefix opens a bracket, and it carries the install
    // hint. The build cases have neither. The limit of 300 ms appears in the text as 0.3 s.
    const Case cases[] = {
        {hang_version, How::TimeLimit, kRustcUnusable, " did not finish within 0.3 s)" + hint, std::nullopt},
        {hang_build, How::TimeLimit, kRustcInvocationFailed, " did not finish within 0.3 s", "rustc 9.9"},
        {hang_build, How::Stop, kRustcInvocationFailed, " was stopped before it finished", "rustc 9.9"},
        // The pool's caller gets the probe's own answer, not the pool's time-out.
        {hang_build, How::Pool, kRustcInvocationFailed, " did not finish within 0.3 s", "rustc 9.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ScratchFolder scratch;
        const ScopedEnv home("HOME", scratch.path().string());
        // The scratch folder comes first so that the fake is found before a real rustc. The system
        // folders are needed here because the scripts run sleep, which is a separate program.
        const ScopedEnv path("PATH", scratch.path().string() + ":/usr/bin:/bin");
        const std::string rustc = (scratch.path() / "rustc").string();
        std::ofstream(rustc) << c.script;
        fs::permissions(rustc, fs::perms::owner_all);
        const auto started = std::chrono::steady_clock::now();
        CompiledModelSupport support;
        if (c.how == How::Pool) {
            tasks::BlockingPool pool(1);
            support = check_compiled_model_support_on(pool, std::chrono::milliseconds(300));
        } else if (c.how == How::Stop) {
            std::stop_source stop;
            // The thread is declared after the stop source it refers to, so it is joined before
            // the source goes away. The 300 ms also leave the fake time to answer --version, which
            // this case needs to report "rustc 9.9".
            std::jthread stopper([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stop.request_stop();
            });
            support = check_compiled_model_support(stop.get_token());
        } else {
            support = check_compiled_model_support({}, std::chrono::milliseconds(300));
        }
        // The bound lies well below the 60 s of the sleeps, so a check that waited for either of
        // them to end would fail here, while a slow machine still has room.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_FALSE(support.available);
        EXPECT_EQ(support.reason_code, c.code);
        // The code decides which message surrounds the compiler's path. For the first case the
        // whole reason is "Failed to run rustc --version (", the path, " did not finish within 0.3
        // s)" and then the hint.
        const std::string prefix = c.code == kRustcUnusable
                                       ? "Failed to run rustc --version ("
                                       : "Failed to invoke rustc for probe compilation: ";
        EXPECT_EQ(support.reason, prefix + rustc + c.reason);
        EXPECT_EQ(support.rustc_version, c.version);
        // Zero can be expected outright, since this TMPDIR was made for the test and the cases
        // share it: a folder left by one case would show up here.
        EXPECT_EQ(probe_folders(), 0);
    }
}

// A rustc that is present but cannot be started shares its reason code with a missing one; the
// reason text tells them apart. The file's content is split into two literals because a hex escape
// takes in all hex digits that follow it, and the E of "ELF" is one.
TEST(CompiledModelSupportTest, AFileThatCannotStartIsNotExecutable) {
    ScratchFolder scratch;
    const ScopedEnv home("HOME", scratch.path().string());
    const ScopedEnv path("PATH", scratch.path().string());
    // Executable, but not a program the system can start.
    std::ofstream(scratch.path() / "rustc") << "\x7f"
                                               "ELFgarbage";
    fs::permissions(scratch.path() / "rustc", fs::perms::owner_all);
    const CompiledModelSupport support = check_compiled_model_support();
    EXPECT_EQ(support.reason_code, "rustc_not_found");
    EXPECT_TRUE(support.reason.starts_with("Rust compiler (rustc) is not executable at '" +
                                           (scratch.path() / "rustc").string() + "': "))
        << support.reason;
    EXPECT_EQ(support.rustc_version, std::nullopt);
}

// A probe that counts its runs and answers once released.
struct HeldProbe {
    // The promise can be fulfilled once, and from then on the shared future stays ready. Later
    // runs of the same probe therefore pass straight through, which is how the tests below can
    // probe again after overlap(). It must stay declared before the future that is initialised
    // from it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Atomic because overlap() polls it from the test's thread while the probe runs on another.
    std::atomic<int> runs{0};
    // A plain bool is enough as long as it is changed while no probe thread is running: before
    // overlap() starts them or after it has joined them.
    bool fail = false;

    CompiledModelSupport operator()() {
        // The run number ends up in the answer's reason, so a test can tell a shared answer
        // ("probe 1" twice) from a second run ("probe 2").
        const int run = ++runs;
        released.wait();
        if (fail) throw std::runtime_error("probe failed");
        return {true, std::string(kProbeOk), "probe " + std::to_string(run), "rustc 1.0"};
    }
};

// Runs `call` (one call of `shared`) on a thread until the probe runs, then on a
// second thread until that call waits for it, then lets the probe answer.
template <class Call>
void overlap(SharedSupportProbe& shared, HeldProbe& probe, Call call) {
    // The second thread starts after the probe has begun, so it is certain which call runs the
    // probe and which finds it running.
    std::thread first(call);
    while (probe.runs.load() == 0) std::this_thread::yield();
    std::thread second(call);
    // Bounded, so that a second call that does not wait fails the test instead of hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shared.waiting() != 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    // This must not be an ASSERT: returning here would leave the probe unreleased and destroy two
    // joinable threads, which ends the program. The count is 1 because the call that runs the
    // probe is not itself waiting.
    EXPECT_EQ(shared.waiting(), 1u) << "the second call did not wait for the running probe";
    probe.release.set_value();
    first.join();
    second.join();
}

// Two overlapping calls must cost one probe run and give equal answers. The answers are collected
// in whichever order the threads finish, so the checks do not depend on which caller came first.
TEST(CompiledModelSupportTest, ACallDuringAProbeTakesItsAnswer) {
    SharedSupportProbe shared;
    HeldProbe probe;
    std::mutex mutex;
    std::vector<CompiledModelSupport> answers;
    overlap(shared, probe, [&] {
        CompiledModelSupport answer = shared.run([&] { return probe(); });
        // Both threads come through here at nearly the same time once the probe is released, and
        // the vector needs the lock.
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    });
    EXPECT_EQ(probe.runs.load(), 1);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].reason, "probe 1");
    EXPECT_EQ(answers[1], answers[0]);
    // Nothing is kept: the next call probes again.
    EXPECT_EQ(shared.run([&] { return probe(); }).reason, "probe 2");
    EXPECT_EQ(shared.waiting(), 0u);
}

TEST(CompiledModelSupportTest, AProbeThatThrowsReachesEveryCallerAndIsNotKept) {
    SharedSupportProbe shared;
    HeldProbe probe;
    probe.fail = true;
    std::atomic<int> thrown{0};
    // The exception has to be caught inside the callable, since one that escaped a thread would
    // end the program. Both the caller that ran the probe and the one that waited count it, which
    // makes 2.
    overlap(shared, probe, [&] {
        try {
            (void)shared.run([&] { return probe(); });
        } catch (const std::runtime_error& error) {
            if (std::string(error.what()) == "probe failed") ++thrown;
        }
    });
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(thrown.load(), 2);
    probe.fail = false;
    // The failed run is not remembered: with the failure switched off, the next call runs the
    // probe a second time and gets its answer.
    EXPECT_EQ(shared.run([&] { return probe(); }).reason, "probe 2");
}

// The summary trims lines, skips blank ones, joins the first three with spaces and shortens long
// text to 279 characters plus "...". Characters are counted, not bytes: the 290 two-byte letters
// are cut to 558 bytes, which never splits a letter. An invalid byte becomes the replacement
// character U+FFFD.
TEST(CompiledModelSupportTest, ErrorOutputSummary) {
    const std::string long_line(300, 'x');
    std::string wide;
    for (int i = 0; i < 290; ++i) wide += "\xC3\xA9";  // é, two bytes each
    struct Case {
        std::string input;
        std::string summary;
    };
    const Case cases[] = {
        {"", ""},
        {"\n  \r\n\t\n", ""},
        {"one\r\n\n two \nthree\nfour\nfive\n", "one two three"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {long_line, std::string(279, 'x') + "..."},
        {std::string(279, 'y'), std::string(279, 'y')},
        {wide, wide.substr(0, 279 * 2) + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(summarize_process_error_output(c.input), c.summary) << c.input;
}

// The output is compared as exact text, so renaming or reordering a key fails the test, as does
// leaving out rustcVersion when there is no version instead of writing null.
TEST(CompiledModelSupportTest, JsonKeysInOrderWithNullVersion) {
    const auto support = CompiledModelSupport::unavailable(kRustcNotFound, "why", std::nullopt);
    EXPECT_EQ(record::write_json(support),
              R"({"available":false,"reasonCode":"rustc_not_found","reason":"why","rustcVersion":null})");
}

}  // namespace
}  // namespace arborix::modelling
