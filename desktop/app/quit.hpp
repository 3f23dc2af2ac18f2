// Quitting the application: a quit never closes a document window itself. It
// asks the document windows to close one at a time, in ascending order of
// their labels (so `document-…` windows come before `main`): the page of the
// window asked settles its unsaved changes with the user and then closes the
// window through a close command, which reports the closed window here
// (QuitManager::window_closed, then QuitManager::advance), or it cancels the
// quit (cancel_quit_request). Only when no document window is left does the
// application exit, with code 0.
//
// QuitManager is the managed state "quitManager": the walk (the labels still
// to ask, the one asked now, whether a quit runs) behind one lock, and beside
// it the two process-wide slots of the shell's exit handling: the
// quit-pending flag (one atomic exchange) and the application handle through
// which a finished quit asks the shell to exit (set once by init_quit_hook).
// handle_run_event lets the shell end its loop only while a quit is pending
// or running; any other exit request (the last window closed by hand, the
// window manager ending the session) is held back and turned into a quit.
//
// Ownership: one QuitManager for the whole run, shared by the registry; it
// refers to the shell once the hook is set. Threads: begin_graceful_quit and
// handle_run_event run on the main thread, window_closed, advance and cancel
// on command tasks; the lock is never held while a window is looked up, an
// event is emitted or an exit is requested (each of those goes through the
// main thread). Cost: a few list operations per window. Failure: a broken
// lock makes the walk do nothing (window_closed answers nothing to do, cancel
// false) and a quit that cannot list its windows exits at once; nothing is
// answered to a caller. Every line goes to standard output (quit_messages.hpp).
#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/close_requests.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/shell/shell.hpp"
#include "service/locks/guarded.hpp"

namespace arborix::app {

// The state key of the QuitManager.
inline constexpr std::string_view kQuitManagerKey = "quitManager";

// What a closed window means for the walk.
struct QuitAction {
    enum class Kind { Continue, Exit, Nothing };
    Kind kind = Kind::Nothing;
    // Continue: the window to ask next.
    std::string label;

    static QuitAction continue_with(std::string label) { return {Kind::Continue, std::move(label)}; }
    static QuitAction exit() { return {Kind::Exit, {}}; }
    static QuitAction nothing() { return {}; }
    bool operator==(const QuitAction&) const = default;
};

class QuitManager {
  public:
    QuitManager() = default;
    QuitManager(const QuitManager&) = delete;
    QuitManager& operator=(const QuitManager&) = delete;

    // Whether a walk runs (false when the lock is broken).
    bool is_in_progress() const;

    // Fills the queue from `labels` (in that order), marks the walk running
    // and answers the first label, now the current target; none for an empty
    // list or a broken lock.
    std::optional<std::string> start(std::vector<std::string> labels);

    // The window `label` has been destroyed: the next target (Continue), the
    // end of the walk (Exit), or Nothing (no walk, a broken lock, or a window
    // other than the current target, which only leaves the queue).
    QuitAction window_closed(std::string_view label);

    // Carries out `action` on `app`: asks the next window, or ends the quit
    // and exits.
    void advance(shell::Shell& app, QuitAction action);

    // Abandons a running walk; answers whether one ran.
    bool cancel();

    // ---- the process-wide slots
    // Keeps `app` as the handle that a finished quit exits through (the
    // first one given stays) and prints the hook's line.
    void init_quit_hook(shell::Shell& app);
    // Ends a pending quit: clears the flag and, when `allow`, exits with code
    // 0 through the hook's handle. Answers whether a quit was pending.
    bool finalize_quit(bool allow);
    bool quit_pending() const { return quit_pending_.load(); }
    // Sets the flag; answers whether it was set before.
    bool set_quit_pending() { return quit_pending_.exchange(true); }

    // The close requests that wait for their window's page (close_requests.hpp):
    // every sender of a close request reaches this state.
    CloseRequests& close_requests() { return close_requests_; }

  private:
    friend void begin_graceful_quit(shell::Shell& app, const documents::DocumentManager& documents, QuitManager& quit);

    struct Walk {
        std::deque<std::string> queue;
        std::optional<std::string> current;
        bool in_progress = false;
    };

    // Marks a walk running without targets (the exit that follows is allowed).
    void mark_in_progress();

    locks::Guarded<Walk> walk_;
    std::atomic<bool> quit_pending_{false};
    std::atomic<shell::Shell*> app_handle_{nullptr};
    CloseRequests close_requests_;
};

// Starts a quit (see above); nothing is answered.
void begin_graceful_quit(shell::Shell& app, const documents::DocumentManager& documents, QuitManager& quit);

// Asks `target` to close ("app-quit-requested" with its label, to every
// page, once the target's page listens); a target whose window is gone counts as closed and the next one is
// asked, until one exists or the walk has ended (then the exit is requested).
void request_quit_target_close(shell::Shell& app, QuitManager& quit, std::string target);

// The labels of `labels` that still name a window, in their order.
std::vector<std::string> existing_window_labels(shell::Shell& app, std::vector<std::string> labels);

// The run-event handler of the shell's loop (see above).
void handle_run_event(shell::Shell& app, const documents::DocumentManager& documents, QuitManager& quit,
                      shell::RunEvent& event);

// A list of labels as the lines write it: ["a", "b"].
std::string label_list_text(const std::deque<std::string>& labels);

}  // namespace arborix::app
