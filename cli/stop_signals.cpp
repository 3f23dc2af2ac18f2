/*
 * Turns stop signals into a flag that a run can poll, then ends the process by the signal that
 * came. The handler reaches its data through two file-level atomics, since a signal handler gets
 * no object pointer; this is why only one StopSignals may live at a time. The constructor fills
 * them before installing handlers, and restore() takes the handlers away before clearing the flag
 * pointer.
 */
#include "cli/stop_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <string>

namespace arborix::cli {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// What the handlers touch: lock-free atomics only, so that setting them is
// safe whatever the signal interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
std::atomic<std::atomic<bool>*> stop_flag{nullptr};
std::atomic<int> first_signal{0};

extern "C" void on_stop_signal(int signal) {
    int none = 0;
    // Stores only while the value is still 0: SIGINT followed by SIGTERM leaves SIGINT as the
    // signal reported.
    first_signal.compare_exchange_strong(none, signal);
    if (std::atomic<bool>* flag = stop_flag.load()) flag->store(true);
}

std::string_view signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace

std::string stopped_by_signal_line(int signal) {
    return "Run stopped by " + std::string(signal_name(signal)) + "; earlier results are kept";
}

StopSignals::StopSignals(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {
    // Both are set before the first handler goes in, so that a signal arriving at once finds the
    // flag and no number left from an earlier object.
    first_signal.store(0);
    stop_flag.store(stop_.get());
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        // With no new action given, this call only reads the current disposition. Skipping here
        // leaves `installed_[i]` false, so restore() won't touch that signal.
        if (::sigaction(kStopSignals[i], nullptr, &earlier_[i]) != 0) continue;
        if (earlier_[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls go on; a second signal finds the default.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        installed_[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
}

StopSignals::~StopSignals() { restore(); }

void StopSignals::restore() noexcept {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        if (!installed_[i]) continue;
        ::sigaction(kStopSignals[i], &earlier_[i], nullptr);
        // Makes a repeated restore() harmless.
        installed_[i] = false;
    }
    stop_flag.store(nullptr);
}

int StopSignals::caught() const noexcept { return first_signal.load(); }

void StopSignals::finish(bool run_stopped, std::ostream& err) {
    const int signal = caught();
    if (signal == 0 || !run_stopped) return;
    restore();
    err << stopped_by_signal_line(signal) << '\n' << std::flush;
    // The disposition just restored may be a handler or one that would let the process live on, so
    // the default is forced before raising.
    std::signal(signal, SIG_DFL);
    // A blocked signal would stay pending after raise(). Should raise() still return, the exit
    // status carries the number: SIGINT is 2, giving 130.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace arborix::cli
