/*
 * Finds out whether rustc on this machine can build a shared library by running it twice, first
 * for its version and then on a tiny source file. The steps run in a fixed order, and the first
 * one that fails ends the probe with a reason code and a readable text. The pool variant runs the
 * same probe as a task with a slightly longer limit. The shared variant lets one caller run the
 * probe while overlapping callers wait on a shared future for its answer; the current flight sits
 * behind a lock.
 */
#include "service/modelling/compiled_model_support.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/engine/compiled_model.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"
#include "service/modelling/modelling_messages.hpp"
#include "service/record/record.hpp"

namespace arborix::modelling {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSummaryLines = 3;
// Counted in characters, not bytes, and without the dots: the longest summary has 279 + 3 = 282
// characters.
constexpr std::size_t kSummaryCharacters = 279;
// Names the output file only; the function name inside the source text below is spelled out
// separately.
constexpr std::string_view kProbeName = "arborix_compiled_model_probe";
constexpr std::string_view kProbeSourceName = "compiled_model_probe.rs";
constexpr std::string_view kProbeSource =
    "#[no_mangle]\npub extern \"C\" fn arborix_compiled_model_probe() -> i32 {\n    1\n}";

// A failed removal is dropped, so the caller still answers with what it learned about rustc.
void remove_quietly(const fs::path& dir) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A clock set before 1970 gives 0; the bare cast to unsigned would turn a small negative count
// into a huge one.
std::uint64_t nanoseconds_since_epoch() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The detail of a start failure without the program's name in front.
std::string start_failure_text(const engine::CompileError& error, const std::string& program) {
    // With the program "/usr/bin/rustc", the detail "/usr/bin/rustc: Permission denied" becomes
    // "Permission denied"; a detail without that prefix comes back whole.
    const std::string prefix = program + ": ";
    if (error.detail.starts_with(prefix)) return error.detail.substr(prefix.size());
    return error.detail;
}

}  // namespace

CompiledModelSupport CompiledModelSupport::unavailable(std::string_view code, std::string reason,
                                                       std::optional<std::string> version) {
    // Filled by position, so the order must follow the struct's members. The code and the reason
    // are both strings, and swapping them would still compile.
    return {false, std::string(code), std::move(reason), std::move(version)};
}

const record::Record<CompiledModelSupport>& json_format(std::type_identity<CompiledModelSupport>) {
    using record::field;
    using S = CompiledModelSupport;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const record::Record<S> record{"CompiledModelSupport",
                                          {
                                              field("available", &S::available),
                                              field("reasonCode", &S::reason_code),
                                              field("reason", &S::reason),
                                              field("rustcVersion", &S::rustc_version),
                                          }};
    return record;
}

std::string summarize_process_error_output(std::string_view bytes) {
    const std::string text = utils::utf8_lossy(bytes);
    std::string joined;
    std::size_t kept = 0;
    std::size_t start = 0;
    // The "<=" allows one pass over an empty last line, and start = size + 1 then ends the loop.
    // For "a\n\n b" (5 bytes) the passes start at 0, 2 and 3, the middle one is empty and not
    // counted, and the result is "a b".
    while (start <= text.size() && kept < kSummaryLines) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = utils::trim(std::string_view(text).substr(start, end - start));
        if (!line.empty()) {
            if (kept > 0) joined += ' ';
            joined += line;
            ++kept;
        }
        start = end + 1;
    }
    // Cut at a character boundary (the text is valid UTF-8 by now).
    std::size_t characters = 0;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // A byte of the form 10xxxxxx continues a character and is not counted. "é" is 0xC3 0xA9:
        // the first byte counts, the second gives 0xA9 & 0xC0 = 0x80 and is skipped.
        if ((static_cast<unsigned char>(joined[i]) & 0xC0) == 0x80) continue;
        // Reached at the first byte of character 280, so exactly 279 whole characters stay. A text
        // of just 279 characters runs out of the loop and is returned without dots.
        if (characters == kSummaryCharacters) return joined.substr(0, i) + "...";
        ++characters;
    }
    return joined;
}

// Answers given before the version is read carry no version; the later ones do. Once the temporary
// folder exists, each return below has to call remove_quietly first, and a new early return must
// do the same.
CompiledModelSupport check_compiled_model_support(std::stop_token stop, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    // A single deadline covers both runs, and the steady clock keeps it in place when the system
    // time is changed.
    const Clock::time_point deadline = Clock::now() + limit;
    // Each rustc run gets what is left of the probe's time.
    const auto watch = [&] {
        engine::ProcessWatch watch;
        watch.stop_requested = [stop] { return stop.stop_requested(); };
        // If the version run took 500 ms of a 120000 ms limit, the build gets at most 119500 ms.
        // The lower bound of 0 keeps a deadline already past from giving a negative limit.
        watch.time_limit =
            std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                     std::chrono::milliseconds(0));
        return watch;
    };
    const auto interrupted = [](const engine::CompileError& error) {
        return error.kind == engine::CompileError::Kind::Stopped ||
               error.kind == engine::CompileError::Kind::TimedOut;
    };
    // A time-out names the probe's whole limit, not what was left of it.
    const auto interruption_text = [&](const engine::CompileError& error, const std::string& program) {
        if (error.kind != engine::CompileError::Kind::TimedOut) return error.detail;
        // Divided as a double to keep fractions: a limit of 1500 ms is passed on as 1.5.
        return fmt::format("{} did not finish within {} s", program,
                           utils::format_plain(static_cast<double>(limit.count()) / 1000.0));
    };

    const auto rustc = engine::find_rustc();
    if (!rustc)
        return CompiledModelSupport::unavailable(
            kRustcNotFound, fmt::format(kReasonNotFound, kRustInstallHint), std::nullopt);
    const std::string program = rustc->string();

    auto version_run = engine::run_process(program, {"--version"}, watch());
    // Has to come before the general failure check below, which would report an interrupted rustc
    // as not found.
    if (!version_run && interrupted(version_run.error()))
        return CompiledModelSupport::unavailable(
            kRustcUnusable,
            fmt::format(kReasonVersionFailedShort, interruption_text(version_run.error(), program),
                        kRustInstallHint),
            std::nullopt);
    if (!version_run)
        return CompiledModelSupport::unavailable(
            kRustcNotFound,
            fmt::format(kReasonNotExecutable, program, start_failure_text(version_run.error(), program),
                        kRustInstallHint),
            std::nullopt);
    if (!version_run->succeeded()) {
        const std::string summary = summarize_process_error_output(version_run->error_output);
        return CompiledModelSupport::unavailable(
            kRustcUnusable,
            summary.empty()
                ? fmt::format(kReasonVersionFailedShort, version_run->status_text(), kRustInstallHint)
                : fmt::format(kReasonVersionFailed, version_run->status_text(), summary, kRustInstallHint),
            std::nullopt);
    }
    // The string copies the trimmed text within this statement, while the temporary it was cut
    // from still exists.
    const std::string version(utils::trim(utils::utf8_lossy(version_run->output)));

    // A private folder (0700) of a name nobody can take in advance.
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    std::string pattern =
        (temp / fmt::format("arborix_codegen_probe_{}_{}_XXXXXX", ::getpid(), nanoseconds_since_epoch()))
            .string();
    // mkdtemp writes the final name over the six X in place, so on success the pattern holds the
    // real folder path. If the temporary directory could not be determined, the call is not made
    // at all.
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
        const std::string text = error ? error.message() : std::generic_category().message(errno);
        return CompiledModelSupport::unavailable(kTempdirUnavailable,
                                                 fmt::format(kReasonTempdir, pattern, text), version);
    }
    const fs::path dir(pattern);

    const fs::path source = dir / kProbeSourceName;
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        if (out) out.write(kProbeSource.data(), static_cast<std::streamsize>(kProbeSource.size()));
        // Closing writes out what is still buffered, so the check below also sees a write that
        // fails only at this point, such as on a full disk.
        if (out) out.close();
        if (!out) {
            // The text is fetched before the folder is removed, since the removal can change
            // errno. A stream can fail with errno at 0, and EIO then stands in for it.
            const std::string text = std::generic_category().message(errno != 0 ? errno : EIO);
            remove_quietly(dir);
            return CompiledModelSupport::unavailable(
                kProbeWriteFailed, fmt::format(kReasonWriteFailed, source.string(), text), version);
        }
    }

    const fs::path output = dir / fmt::format("{}.so", kProbeName);
    auto probe_run = engine::run_process(
        program, {"--edition=2021", "--crate-type=cdylib", source.string(), "-o", output.string()}, watch());
    if (!probe_run) {
        remove_quietly(dir);
        return CompiledModelSupport::unavailable(
            kRustcInvocationFailed,
            fmt::format(kReasonInvocationFailed, interrupted(probe_run.error())
                                                     ? interruption_text(probe_run.error(), program)
                                                     : start_failure_text(probe_run.error(), program)),
            version);
    }
    if (!probe_run->succeeded()) {
        const std::string summary = summarize_process_error_output(probe_run->error_output);
        remove_quietly(dir);
        return CompiledModelSupport::unavailable(
            kProbeCompileFailed,
            summary.empty()
                ? fmt::format(kReasonProbeFailedShort, probe_run->status_text(), kRustInstallHint)
                : fmt::format(kReasonProbeFailed, probe_run->status_text(), summary, kRustInstallHint),
            version);
    }
    // Looked up before the folder goes, because the library goes with it. Existence is the whole
    // test: the library is not loaded and its function is not called.
    const bool present = fs::exists(output, error);
    remove_quietly(dir);
    if (!present)
        return CompiledModelSupport::unavailable(kProbeOutputMissing,
                                                 fmt::format(kReasonOutputMissing, output.string()), version);
    return {true, std::string(kProbeOk), std::string(kReasonOk), version};
}

CompiledModelSupport check_compiled_model_support_on(tasks::BlockingPool& pool,
                                                     std::chrono::milliseconds limit) {
    // The probe keeps its own time limit; the pool's, a little longer, only
    // catches a probe that never got to start. Either way the probe is asked
    // to stop, kills rustc and removes its folder.
    auto answer =
        pool.run([limit](
                     std::stop_token stop) { return check_compiled_model_support(std::move(stop), limit); },
                 limit + kProbeStopGrace)
            .wait();
    // A probe that found rustc missing or broken still arrives here as a value. Only an error of
    // the pool itself goes on to the answer below, which therefore has no version.
    if (answer) return std::move(*answer);
    return CompiledModelSupport::unavailable(kRustcInvocationFailed,
                                             fmt::format(kReasonInvocationFailed, answer.error().description),
                                             std::nullopt);
}

CompiledModelSupport SharedSupportProbe::run(const std::function<CompiledModelSupport()>& probe) {
    // Used only by the caller that opens the flight. The waiters' futures share ownership of the
    // answer, so it outlives this local promise.
    std::promise<CompiledModelSupport> ours;
    using Joined = std::optional<std::shared_future<CompiledModelSupport>>;
    // Three outcomes: an error when the lock is poisoned, an empty optional for the caller that
    // must run the probe, and a future for one that joins a running probe.
    auto joined = flight_.with([&](std::optional<Flight>& flight) -> Joined {
        if (flight) {
            ++flight->waiting;
            return flight->answer;
        }
        // The count starts at 0 because the caller that runs the probe is not waiting for it.
        flight = Flight{ours.get_future().share(), 0};
        return std::nullopt;
    });
    if (!joined) return probe();
    // A waiter leaves no mark: the flight it counted in ends before it answers.
    if (*joined) return (*joined)->get();
    // The flight ends before its answer is given, so that a caller that comes
    // after the answer runs a probe of its own.
    const auto land = [this] { (void)flight_.with([](std::optional<Flight>& flight) { flight.reset(); }); };
    try {
        CompiledModelSupport answer = probe();
        land();
        ours.set_value(answer);
        return answer;
    } catch (...) {
        land();
        // Gives the waiters the probe's own exception; a promise destroyed unanswered would give
        // them a broken_promise error instead.
        ours.set_exception(std::current_exception());
        throw;
    }
}

std::size_t SharedSupportProbe::waiting() const {
    // Without a running probe the count is 0, and a poisoned lock reads as 0 too.
    return flight_.with([](const std::optional<Flight>& flight) { return flight ? flight->waiting : 0; })
        .value_or(0);
}

CompiledModelSupport check_compiled_model_support_shared() {
    // One instance for the whole process, since only callers that use the same object can join
    // each other. The probe runs with its defaults, so no caller can stop it early.
    static SharedSupportProbe shared;
    return shared.run([] { return check_compiled_model_support(); });
}

}  // namespace arborix::modelling
