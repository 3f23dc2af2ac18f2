// The answer of a job that one thread hands to the main thread and waits for
// (Shell::run_on_main_sync): filled once by the job, or abandoned when the
// main queue drops the job without running it, so the waiting thread is
// never left hanging.
//
// Ownership: shared by the waiting thread and the queued job (through its
// AnswerGuard). Threads: fill and abandon on the main thread, take on the
// waiting thread. Cost: one mutex and one condition variable. Failure: an
// abandoned answer is shell_ended_text for a job answering
// std::expected<T, std::string>, else a value-initialised R (R must then be
// default-constructible); an exception of the job is passed on to the
// waiting thread.
#pragma once

#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "desktop/shell/shell_messages.hpp"

namespace arborix::shell::detail {

template <class R>
struct IsTextExpected : std::false_type {};
template <class T>
struct IsTextExpected<std::expected<T, std::string>> : std::true_type {};

template <class R>
class MainAnswer {
  public:
    template <class F>
    void fill(F& job) {
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                finish([] {});
            } else {
                auto value = job();
                finish([&] { value_.emplace(std::move(value)); });
            }
        } catch (...) {
            finish([&] { failure_ = std::current_exception(); });
        }
    }

    void abandon() {
        finish([&] {
            if constexpr (IsTextExpected<R>::value)
                value_.emplace(std::unexpected(std::string(shell_ended_text)));
            else if constexpr (!std::is_void_v<R>)
                value_.emplace();
        });
    }

    R take() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return done_flag_; });
        if (failure_) std::rethrow_exception(failure_);
        if constexpr (!std::is_void_v<R>) return std::move(*value_);
    }

  private:
    template <class G>
    void finish(G&& set) {
        {
            std::lock_guard lock(mutex_);
            if (done_flag_) return;
            set();
            done_flag_ = true;
        }
        done_.notify_all();
    }

    struct Nothing {};
    std::mutex mutex_;
    std::condition_variable done_;
    bool done_flag_ = false;
    std::optional<std::conditional_t<std::is_void_v<R>, Nothing, R>> value_;
    std::exception_ptr failure_;
};

// Travels with the queued job: fills the answer when the job runs, abandons
// it when the job is destroyed unrun.
template <class R>
class AnswerGuard {
  public:
    explicit AnswerGuard(std::shared_ptr<MainAnswer<R>> answer) : answer_(std::move(answer)) {}
    AnswerGuard(AnswerGuard&& other) noexcept : answer_(std::exchange(other.answer_, nullptr)) {}
    AnswerGuard& operator=(AnswerGuard&&) = delete;
    AnswerGuard(const AnswerGuard&) = delete;
    ~AnswerGuard() {
        if (answer_) answer_->abandon();
    }

    template <class F>
    void fill(F& job) {
        if (!answer_) return;
        answer_->fill(job);
        answer_.reset();
    }

  private:
    std::shared_ptr<MainAnswer<R>> answer_;
};

}  // namespace arborix::shell::detail
