/*
 * Quits by asking the document windows to close one after another and ends the application when
 * the last has gone. begin_graceful_quit collects and sorts the labels, start makes the first one
 * current, and request_quit_target_close sends it the request. When window_closed is told that the
 * current window is gone, it answers the next label or an exit, which advance carries out. Two
 * pieces of state are kept apart: the walk, reached through walk_.with, and the pending flag,
 * which lets handle_run_event tell a wanted exit from one it has to hold back.
 */
#include "desktop/app/quit.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "core/utils/console_lines.hpp"
#include "desktop/app/quit_messages.hpp"

namespace arborix::app {

namespace {

// Written whole and flushed, so that a log keeps the lines in the order the
// quit reached them even when the process ends right after.
void say(std::string_view line) { utils::print_line(line); }

// A text as the lines quote it: between double quotes, with quotes and
// backslashes escaped.
std::string quoted_label(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

// Two labels read ["a", "b"]; an empty list reads [].
std::string label_list_text(const std::deque<std::string>& labels) {
    std::string out = "[";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted_label(labels[i]);
    }
    out += ']';
    return out;
}

// ---------------------------------------------------------------------------
// the walk

bool QuitManager::is_in_progress() const {
    return walk_.with([](const Walk& walk) { return walk.in_progress; }).value_or(false);
}

// From a, b, c it answers a, with a as current and b, c left in the queue. An empty list answers
// nothing but still marks the walk as in progress.
std::optional<std::string> QuitManager::start(std::vector<std::string> labels) {
    auto first = walk_.with([&](Walk& walk) -> std::optional<std::string> {
        walk.queue.assign(std::make_move_iterator(labels.begin()), std::make_move_iterator(labels.end()));
        say(fmt::format(fmt::runtime(quit_start_text), label_list_text(walk.queue)));
        walk.in_progress = true;
        if (walk.queue.empty()) return std::nullopt;
        walk.current = std::move(walk.queue.front());
        walk.queue.pop_front();
        return walk.current;
    });
    // The walk's answer is itself optional, so this flattens two levels: no access to the walk and
    // no first window both come out as empty.
    return first.value_or(std::nullopt);
}

void QuitManager::mark_in_progress() {
    (void)walk_.with([](Walk& walk) { walk.in_progress = true; });
}

// With a current and b, c queued, closing a makes b current and answers Continue with b. If c
// closes next, out of turn, it just leaves the queue and the answer is Nothing. Closing b then
// finds the queue empty, resets the walk and answers Exit.
QuitAction QuitManager::window_closed(std::string_view label) {
    auto action = walk_.with([&](Walk& walk) -> QuitAction {
        if (!walk.in_progress) return QuitAction::nothing();
        if (walk.current == label) {
            if (!walk.queue.empty()) {
                std::string next = std::move(walk.queue.front());
                walk.queue.pop_front();
                // A copy, because the label is still needed for the line below and then moves into
                // the answer.
                walk.current = next;
                say(fmt::format(fmt::runtime(quit_next_target_text), label, "Some(" + quoted_label(next) + ")",
                                label_list_text(walk.queue)));
                return QuitAction::continue_with(std::move(next));
            }
            walk.queue.clear();
            walk.current.reset();
            walk.in_progress = false;
            say(quit_all_closed_text);
            return QuitAction::exit();
        }
        std::erase(walk.queue, label);
        say(fmt::format(fmt::runtime(quit_out_of_order_text), label, label_list_text(walk.queue)));
        return QuitAction::nothing();
    });
    return action.value_or(QuitAction::nothing());
}

void QuitManager::advance(shell::Shell& app, QuitAction action) {
    switch (action.kind) {
        case QuitAction::Kind::Continue:
            say(fmt::format(fmt::runtime(quit_continue_text), action.label));
            request_quit_target_close(app, *this, std::move(action.label));
            break;
        case QuitAction::Kind::Exit:
            say(quit_exiting_text);
            // Without a pending quit (a quit that lost its flag to a cancel
            // racing the last close) nobody else would end the application.
            if (!finalize_quit(true)) app.request_exit(0);
            break;
        case QuitAction::Kind::Nothing:
            break;
    }
}

// Ends the walk alone and answers whether there was one. The pending flag is not touched here;
// finalize_quit(false) clears it.
bool QuitManager::cancel() {
    auto cancelled = walk_.with([](Walk& walk) {
        if (!walk.in_progress) return false;
        say(fmt::format(fmt::runtime(quit_cancelling_text), label_list_text(walk.queue)));
        walk.queue.clear();
        walk.current.reset();
        walk.in_progress = false;
        return true;
    });
    return cancelled.value_or(false);
}

// ---------------------------------------------------------------------------
// the slots

void QuitManager::init_quit_hook(shell::Shell& app) {
    shell::Shell* empty = nullptr;
    // The first shell stored stays; a later call leaves it in place.
    app_handle_.compare_exchange_strong(empty, &app);
    say(quit_hook_ready_text);
}

bool QuitManager::finalize_quit(bool allow) {
    // Reads and clears the flag in one atomic step, so of two threads arriving together just one
    // goes on to act and the other gets false.
    if (!quit_pending_.exchange(false)) return false;
    if (allow) {
        say(quit_finalize_allow_text);
        if (shell::Shell* app = app_handle_.load()) app->request_exit(0);
    } else {
        say(quit_finalize_cancel_text);
    }
    return true;
}

// ---------------------------------------------------------------------------
// starting and asking

void begin_graceful_quit(shell::Shell& app, const documents::DocumentManager& documents, QuitManager& quit) {
    say(quit_requested_text);
    // A second Exit during the walk must not refill the queue, or windows already asked would be
    // asked again.
    if (quit.is_in_progress()) {
        say(quit_duplicate_text);
        return;
    }
    // Set before anything that may request the exit below. handle_run_event lets a pending exit
    // pass; without the flag it would prevent the exit and start the quit again.
    quit.set_quit_pending();

    auto labels = documents.window_labels();
    // Without the labels there is nobody to ask, so the application exits without sending any
    // close request.
    if (!labels) {
        utils::print_error_line(fmt::format(fmt::runtime(quit_enumerate_failed_text), labels.error()));
        app.request_exit(0);
        return;
    }
    std::vector<std::string> targets = existing_window_labels(app, std::move(*labels));
    // Makes the order independent of how the documents are listed. It is plain text order:
    // "doc-10" comes before "doc-2".
    std::ranges::sort(targets);
    say(fmt::format(fmt::runtime(quit_targeting_text), targets.size(),
                    label_list_text(std::deque<std::string>(targets.begin(), targets.end()))));

    if (targets.empty()) {
        say(quit_no_windows_text);
        quit.mark_in_progress();
        app.request_exit(0);
        return;
    }
    auto first = quit.start(std::move(targets));
    if (!first) {
        say(quit_no_target_text);
        app.request_exit(0);
        return;
    }
    request_quit_target_close(app, quit, std::move(*first));
}

// A window that no longer exists will not report its own closing, so it is reported here and the
// loop takes the next label. With a gone and b open, window_closed answers Continue with b, b gets
// the request and the function returns.
void request_quit_target_close(shell::Shell& app, QuitManager& quit, std::string target) {
    std::optional<std::string> next = std::move(target);
    while (next) {
        if (app.has_window(*next)) {
            say(fmt::format(fmt::runtime(quit_request_close_text), *next));
            // A page that does not listen yet hears it once it does.
            (void)quit.close_requests().send(app, app_quit_requested_event, *next);
            return;
        }
        say(fmt::format(fmt::runtime(quit_target_missing_text), *next));
        QuitAction action = quit.window_closed(*next);
        // Empties the label so that the loop ends unless Continue fills it again.
        next.reset();
        switch (action.kind) {
            case QuitAction::Kind::Continue:
                next = std::move(action.label);
                break;
            case QuitAction::Kind::Exit:
                app.request_exit(0);
                break;
            case QuitAction::Kind::Nothing:
                break;
        }
    }
}

std::vector<std::string> existing_window_labels(shell::Shell& app, std::vector<std::string> labels) {
    std::erase_if(labels, [&](const std::string& label) { return !app.has_window(label); });
    return labels;
}

// ---------------------------------------------------------------------------
// the run events

void handle_run_event(shell::Shell& app, const documents::DocumentManager& documents, QuitManager& quit,
                      shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEventKind::Ready:
            say(run_ready_text);
            break;
        case shell::RunEventKind::ExitRequested:
            // The order decides the line when both flags are set. In these two cases the exit is
            // left to proceed.
            if (quit.quit_pending()) {
                say(exit_requested_pending_text);
            } else if (quit.is_in_progress()) {
                say(exit_requested_in_progress_text);
            } else {
                say(exit_requested_prevented_text);
                // Holds the application open while the windows are asked; the exit requested at
                // the end of the walk is a new event.
                event.prevent_exit();
                begin_graceful_quit(app, documents, quit);
            }
            break;
        case shell::RunEventKind::Exit:
            say(exit_received_text);
            if (!quit.quit_pending()) say(exit_without_request_text);
            break;
        case shell::RunEventKind::Window:
            if (event.window && event.window->kind == shell::WindowEventKind::CloseRequested)
                say(fmt::format(fmt::runtime(close_requested_text), event.window->label));
            break;
    }
}

}  // namespace arborix::app
