// Whether this machine can run compiled models: looks for rustc, asks it for
// its version and builds a one-function probe library in a private temporary
// folder, which it removes again.
//
// Ownership: no state; each call makes and removes its own folder. Threads:
// any thread; the probe blocks its thread while rustc runs (twice, seconds),
// so commands run it on the blocking pool. Every path has a time limit: past
// it, or on a stop request, rustc and whatever it started are killed, rustc is
// reaped and the folder removed before the probe answers. Failure: never an
// error; every failure is an answer with `available` false and one of the
// reason codes below (a stopped or timed-out rustc --version is
// rustc_unusable, a stopped or timed-out probe build rustc_invocation_failed).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "service/locks/guarded.hpp"
#include "service/record/record_fwd.hpp"
#include "service/tasks/blocking_pool.hpp"

namespace arborix::modelling {

// Reason codes, in the order of the probe steps that give them.
inline constexpr std::string_view kRustcNotFound = "rustc_not_found";
inline constexpr std::string_view kRustcUnusable = "rustc_unusable";
inline constexpr std::string_view kTempdirUnavailable = "tempdir_unavailable";
inline constexpr std::string_view kProbeWriteFailed = "probe_write_failed";
inline constexpr std::string_view kRustcInvocationFailed = "rustc_invocation_failed";
inline constexpr std::string_view kProbeCompileFailed = "probe_compile_failed";
inline constexpr std::string_view kProbeOutputMissing = "probe_output_missing";
inline constexpr std::string_view kProbeOk = "ok";

// How long the probe may take, both rustc runs together.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{120'000};
// How much longer than the probe's own limit the pool waits for its answer.
inline constexpr std::chrono::milliseconds kProbeStopGrace{5'000};

struct CompiledModelSupport {
    bool available = false;
    std::string reason_code;
    std::string reason;
    // rustc's trimmed version answer; none before it answered.
    std::optional<std::string> rustc_version;

    static CompiledModelSupport unavailable(std::string_view code, std::string reason,
                                            std::optional<std::string> version);
    bool operator==(const CompiledModelSupport&) const = default;
};
// Keys available, reasonCode, reason, rustcVersion (null for none), in that order.
const record::Record<CompiledModelSupport>& json_format(std::type_identity<CompiledModelSupport>);

// The probe, on the calling thread, ended early by `stop` or `limit`.
CompiledModelSupport check_compiled_model_support(std::stop_token stop = {},
                                                  std::chrono::milliseconds limit = kProbeTimeLimit);

// The probe on the pool, waiting at most `limit`; a probe that does not answer
// in time (or cannot run) answers rustc_invocation_failed with the pool's text.
CompiledModelSupport check_compiled_model_support_on(tasks::BlockingPool& pool,
                                                     std::chrono::milliseconds limit = kProbeTimeLimit);

// Calls that come while a probe runs wait for it and take its answer instead of
// starting rustc again. A page asks when it starts and again when its model
// editor starts, a moment later: two rustc runs at once only slow each other,
// and the second answer would say the same. A call that comes after a probe
// has answered runs a new one; nothing is kept between probes.
//
// Threads: any; a joining caller blocks its thread until the running probe
// answers. Failure: the probe's own answer; an exception of the probe reaches
// the caller that ran it and every caller that waited for it; a poisoned lock
// leaves each caller to run its own probe.
class SharedSupportProbe {
  public:
    CompiledModelSupport run(const std::function<CompiledModelSupport()>& probe);
    // Callers now waiting for a running probe.
    std::size_t waiting() const;

  private:
    struct Flight {
        std::shared_future<CompiledModelSupport> answer;
        std::size_t waiting = 0;
    };
    locks::Guarded<std::optional<Flight>> flight_;
};

// What the command answers: the probe, shared by the calls that overlap.
CompiledModelSupport check_compiled_model_support_shared();

// A finished process's error output in one line: the first three non-empty
// trimmed lines joined with a space, cut to 279 characters plus "..." when
// longer; "" when no line is left.
std::string summarize_process_error_output(std::string_view bytes);

}  // namespace arborix::modelling
