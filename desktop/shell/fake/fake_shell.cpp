/*
 * Simulates the desktop shell in memory: windows, focus, events, dialogs and menus become records
 * and logs that a test can read back. State is guarded by mutex_, while the application's handlers
 * run as jobs on a main queue, or directly from run, without that lock, so they can call back into
 * the shell. A call typically changes the state at once and queues the matching event, which is
 * delivered when run, run_main_queue or run_main_queue_until drains the queue. Exit also passes
 * through the queue; once ended_ is set, post_to_main drops what it is given.
 */
#include "desktop/shell/fake/fake_shell.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "desktop/shell/page_operations.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/json_writer.hpp"

namespace arborix::shell {

namespace {

std::string not_found(std::string_view label) {
    return fmt::format(fmt::runtime(window_not_found_text), label);
}

std::uint32_t physical(double logical, double scale) {
    const double value = std::round(logical * scale);
    return value <= 0 ? 0u : static_cast<std::uint32_t>(value);
}

}  // namespace

FakeShell::FakeShell() : FakeShell(Options{}) {}

// The constructing thread is remembered as the main thread. run_main_queue does not check this, so
// draining the queue on another thread runs jobs for which on_main_thread answers false.
FakeShell::FakeShell(Options options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      command_pool_(options_.command_threads),
      blocking_pool_(options_.blocking_threads) {}

FakeShell::~FakeShell() {
    disconnect_event_ports();
    std::deque<MainJob> dropped;
    {
        // Setting ended_ and emptying the queue under one lock leaves no gap in which post_to_main
        // could add a job that nobody would run or drop.
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped.swap(main_queue_);
    }
    // Jobs are destroyed outside the lock: a dropped run_on_main_sync job
    // wakes its waiting thread as it goes.
    dropped.clear();
}

// ---------------------------------------------------------------------------
// the main queue

void FakeShell::post_to_main(MainJob job) {
    {
        std::lock_guard lock(mutex_);
        // Tested under the lock that also guards setting ended_, so a job is either in the queue
        // before the end or not queued at all.
        if (!ended_) {
            main_queue_.push_back(std::move(job));
            queue_changed_.notify_all();
            return;
        }
    }
    // The loop has ended: the job is destroyed unrun (outside the lock).
}

bool FakeShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Runs jobs in the order they were queued until none is left, and returns how many ran. Jobs
// queued by a running job are run by the same call, so a job that keeps posting itself would keep
// this from returning.
std::size_t FakeShell::run_main_queue() {
    std::size_t ran = 0;
    for (;;) {
        // Declared outside the locked block, so the job both runs and is destroyed without mutex_;
        // either may lock it again.
        MainJob job;
        {
            std::lock_guard lock(mutex_);
            if (main_queue_.empty()) return ran;
            job = std::move(main_queue_.front());
            main_queue_.pop_front();
        }
        job();
        ++ran;
    }
}

// Alternates between draining the queue and sleeping until a job arrives. done is tested after
// each drain and once more at the deadline, so a condition changed by another thread without
// queuing a job may be noticed only when the timeout runs out. The timeout does not interrupt a
// running job, and jobs still waiting at the deadline are run first.
bool FakeShell::run_main_queue_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_main_queue();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (!queue_changed_.wait_until(lock, deadline, [this] { return !main_queue_.empty(); })) {
            // done may call query methods that lock mutex_, so the lock has to be released first.
            lock.unlock();
            return done();
        }
    }
}

// ---------------------------------------------------------------------------
// running

int FakeShell::run(std::vector<WindowOptions> windows, Handlers handlers) {
    {
        std::lock_guard lock(mutex_);
        // Stored before windows and setup, which can already queue events. Later reads of
        // handlers_ take no lock, so the handlers must stay in place while jobs run.
        handlers_ = std::move(handlers);
    }
    // Windows exist before setup runs, so setup can look them up by label. A window that cannot be
    // created, such as one with a duplicate label, is left out without stopping the run.
    for (const WindowOptions& window : windows) (void)create_window(window);
    if (handlers_.setup) {
        auto set_up = handlers_.setup();
        // A failed setup ends the run with code 1 before Ready is raised and before the queue is
        // drained; the text is kept for setup_failure.
        if (!set_up) {
            std::lock_guard lock(mutex_);
            setup_failure_ = fmt::format(fmt::runtime(setup_failed_text), set_up.error());
            exit_code_ = 1;
            ended_ = true;
            return 1;
        }
    }
    if (handlers_.run_event) {
        RunEvent ready;
        ready.kind = RunEventKind::Ready;
        handlers_.run_event(ready);
    }
    // Drains once instead of blocking as a real event loop does. Without an exit so far the result
    // is still_running, and the test goes on by draining the queue itself.
    run_main_queue();
    std::lock_guard lock(mutex_);
    return exit_code_.value_or(still_running);
}

void FakeShell::request_exit(int code) {
    {
        std::lock_guard lock(mutex_);
        // Logged at the time of the request, so exit_requests also shows codes whose exit a
        // handler later prevents.
        exit_requests_.push_back(code);
    }
    post_to_main([this, code] { handle_exit_request(code); });
}

// Runs the exit sequence: ExitRequested, which the handler may prevent, then removal of the
// windows, then Exit, then the end of the queue. An empty code means that the last window went
// away rather than that someone asked for an exit; it becomes code 0.
void FakeShell::handle_exit_request(std::optional<int> code) {
    {
        std::lock_guard lock(mutex_);
        // The first exit code stays: after a finished exit or a failed setup, a late request
        // raises no further events.
        if (exit_code_) return;
    }
    RunEvent request;
    request.kind = RunEventKind::ExitRequested;
    request.exit_code = code;
    if (handlers_.run_event) handlers_.run_event(request);
    // Nothing has been changed up to here, so a prevented exit leaves the application running,
    // even with no window open.
    if (request.exit_prevented()) return;
    const int final_code = code.value_or(0);
    {
        std::lock_guard lock(mutex_);
        // The windows go without Destroyed events of their own. The exit code is set in the same
        // step, so the Exit handler already sees the final state.
        windows_.clear();
        window_order_.clear();
        focused_.reset();
        exit_code_ = final_code;
    }
    RunEvent exit;
    exit.kind = RunEventKind::Exit;
    exit.exit_code = final_code;
    if (handlers_.run_event) handlers_.run_event(exit);
    // Declared outside the locked block so that the jobs are destroyed after mutex_ is released.
    // Jobs posted by the Exit handler are still accepted into the queue, but are dropped here
    // unrun.
    std::deque<MainJob> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped.swap(main_queue_);
    }
}

// ---------------------------------------------------------------------------
// windows

std::optional<std::string> FakeShell::failure_of(std::string_view operation) const {
    // Reads failures_, so the caller must hold mutex_. Operations ask here before they look up the
    // window, which lets an injected failure win over an unknown label.
    if (auto found = failures_.find(operation); found != failures_.end()) return found->second;
    return std::nullopt;
}

std::map<std::string, FakeShell::WindowRecord, std::less<>>::iterator FakeShell::find_window(
    std::string_view label) {
    // The map's std::less<> comparator allows lookup by string_view without building a string. The
    // iterator is usable only while the caller keeps holding mutex_.
    return windows_.find(label);
}

Done FakeShell::create_window(const WindowOptions& options) {
    Done created = add_window_record(options);
    // The hook runs after the lock is released and only for a window that was really added, so it
    // can use the new window through the shell's methods.
    if (created && after_create_window) after_create_window(options.label);
    return created;
}

// Checks in a fixed order, injected failure, empty label, duplicate label, and changes nothing
// until all three have passed.
Done FakeShell::add_window_record(const WindowOptions& options) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("create_window")) return std::unexpected(*failure);
    if (options.label.empty()) return std::unexpected(std::string(window_label_empty_text));
    if (windows_.contains(options.label))
        return std::unexpected(fmt::format(fmt::runtime(window_exists_text), options.label));
    WindowRecord record;
    record.options = options;
    record.title = options.title;
    record.visible = options.visible;
    record.inner_size = {physical(options.inner_size.width, options_.scale_factor),
                         physical(options.inner_size.height, options_.scale_factor)};
    // Windows cascade from the top-left corner unless centred on a 1920x1080 screen.
    if (options.centered) {
        // An 800x600 window lands at (560, 240). The subtraction is done in signed 64 bits because
        // a window wider than the screen would wrap around in unsigned arithmetic; a width of 2400
        // gives -240.
        record.position = {
            static_cast<std::int32_t>((1920 - static_cast<std::int64_t>(record.inner_size.width)) / 2),
            static_cast<std::int32_t>((1080 - static_cast<std::int64_t>(record.inner_size.height)) / 2)};
    } else {
        // The step counts the windows now open: the first lands at (0, 0), the second at (30, 30),
        // the third at (60, 60). After one is closed, a position can be used again.
        const auto step = static_cast<std::int32_t>(30 * window_order_.size());
        record.position = {step, step};
    }
    windows_.emplace(options.label, std::move(record));
    // window_order_ keeps the creation order that the sorted map loses. Both must change together,
    // as they do in erase_window_locked.
    window_order_.push_back(options.label);
    // A window created hidden does not take the focus, even when its options ask for it.
    if (options.visible && options.focused) set_focus_locked(options.label);
    return {};
}

std::vector<std::string> FakeShell::window_labels() {
    std::lock_guard lock(mutex_);
    return window_order_;
}

bool FakeShell::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

// Changes visibility only; the window gets the focus through a separate call to focus.
Done FakeShell::show(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("show")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    window->second.visible = true;
    return {};
}

Done FakeShell::hide(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("hide")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    window->second.visible = false;
    // A hidden window cannot keep the focus; no other window takes it.
    if (focused_ == label) set_focus_locked(std::nullopt);
    return {};
}

Done FakeShell::focus(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("focus")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    // Focusing a hidden window succeeds without effect, so the caller cannot tell from the result
    // whether the focus moved.
    if (!window->second.visible) return {};
    window->second.minimized = false;
    set_focus_locked(std::string(label));
    return {};
}

// Needs mutex_ held. Moving the focus from "main" to "settings" queues FocusLost for "main" and
// then FocusGained for "settings"; naming the window that already has it queues nothing. An empty
// label takes the focus from every window.
void FakeShell::set_focus_locked(std::optional<std::string> label) {
    if (focused_ == label) return;
    if (focused_) dispatch_window_event(*focused_, WindowEventKind::FocusLost);
    focused_ = std::move(label);
    if (focused_) dispatch_window_event(*focused_, WindowEventKind::FocusGained);
}

Done FakeShell::destroy(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        if (auto failure = failure_of("destroy")) return std::unexpected(*failure);
        if (!windows_.contains(label)) return std::unexpected(not_found(label));
        // The window is gone for every caller at once; its event follows on the main queue.
        erase_window_locked(label);
    }
    // The label is copied into the job, because the caller's string_view may no longer be valid
    // when the queue is drained.
    post_to_main([this, label = std::string(label)] { window_destroyed(label); });
    return {};
}

// Needs mutex_ held, and does nothing for an unknown label. The focus is reset directly rather
// than through set_focus_locked, so a removed window does not queue FocusLost.
void FakeShell::erase_window_locked(std::string_view label) {
    if (auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
    std::erase(window_order_, label);
    if (focused_ == label) focused_.reset();
}

// Runs after the record has been erased. The Destroyed handlers come before the test for remaining
// windows, so a handler that opens a new window keeps the application alive. Two windows destroyed
// before the queue is drained both find windows_ empty: if the first exit is prevented, the second
// job asks again.
void FakeShell::window_destroyed(const std::string& label) {
    handle_window_event(WindowEvent{label, WindowEventKind::Destroyed});
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        last = windows_.empty() && !exit_code_;
    }
    // The last window gone: the loop would end unless the handler keeps it.
    if (last) handle_exit_request(std::nullopt);
}

Done FakeShell::request_close(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        if (!windows_.contains(label)) return std::unexpected(not_found(label));
    }
    post_to_main([this, label = std::string(label)] { handle_close_request(label); });
    return {};
}

void FakeShell::handle_close_request(std::string label) {
    {
        std::lock_guard lock(mutex_);
        // The window may have been destroyed between the request and this job, so its presence is
        // tested again.
        if (!windows_.contains(label)) return;
    }
    WindowEvent event{label, WindowEventKind::CloseRequested};
    if (handlers_.window_event) handlers_.window_event(event);
    RunEvent run_event;
    run_event.kind = RunEventKind::Window;
    // run_event receives a copy of the event, so both objects are asked below; a refusal through
    // either one keeps the window open.
    run_event.window = event;
    if (handlers_.run_event) handlers_.run_event(run_event);
    if (event.close_prevented() || run_event.window->close_prevented()) return;
    {
        std::lock_guard lock(mutex_);
        erase_window_locked(label);
    }
    // Called directly rather than posted, since this is already a main-queue job: Destroyed
    // follows before other waiting jobs.
    window_destroyed(label);
}

// Adds to the queue itself, because post_to_main would lock mutex_ a second time. The job takes
// its own copy of the label.
void FakeShell::dispatch_window_event(std::string label, WindowEventKind kind) {
    // Called under mutex_: only queues.
    main_queue_.push_back([this, label = std::move(label), kind] {
        handle_window_event(WindowEvent{label, kind});
    });
    queue_changed_.notify_all();
}

// Delivers one event twice, first to window_event and then wrapped in a RunEvent. No answer is
// read back; close requests, which can be refused, take handle_close_request instead.
void FakeShell::handle_window_event(WindowEvent event) {
    if (handlers_.window_event) handlers_.window_event(event);
    if (handlers_.run_event) {
        RunEvent run_event;
        run_event.kind = RunEventKind::Window;
        run_event.window = event;
        handlers_.run_event(run_event);
    }
}

Done FakeShell::set_title(std::string_view label, std::string_view title) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("set_title")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    window->second.title = std::string(title);
    return {};
}

// Like the other queries below, returns a copy made under the lock, so the result stays valid when
// the window changes or goes away.
std::expected<std::string, std::string> FakeShell::title(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("title")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    return window->second.title;
}

std::expected<bool, std::string> FakeShell::is_focused(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("is_focused")) return std::unexpected(*failure);
    if (!windows_.contains(label)) return std::unexpected(not_found(label));
    return focused_ == label;
}

std::expected<bool, std::string> FakeShell::is_visible(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("is_visible")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    return window->second.visible;
}

std::expected<bool, std::string> FakeShell::is_minimized(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("is_minimized")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    return window->second.minimized;
}

std::expected<PhysicalPosition, std::string> FakeShell::outer_position(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("outer_position")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    return window->second.position;
}

std::expected<PhysicalSize, std::string> FakeShell::inner_size(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("inner_size")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    return window->second.inner_size;
}

Done FakeShell::set_position(std::string_view label, PhysicalPosition position) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("set_position")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    window->second.position = position;
    // The new position can be read at once, while Moved waits for the queue. It is queued even
    // when the position is the same as before.
    dispatch_window_event(std::string(label), WindowEventKind::Moved);
    return {};
}

Done FakeShell::set_inner_size(std::string_view label, PhysicalSize size) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("set_inner_size")) return std::unexpected(*failure);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    window->second.inner_size = size;
    dispatch_window_event(std::string(label), WindowEventKind::Resized);
    return {};
}

// Does not consult failure_of, so fail has no effect on this operation or on start_dragging.
Done FakeShell::set_cursor_icon(std::string_view label, std::string_view icon) {
    std::lock_guard lock(mutex_);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    window->second.cursor_icon = std::string(icon);
    return {};
}

Done FakeShell::start_dragging(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto window = find_window(label);
    if (window == windows_.end()) return std::unexpected(not_found(label));
    // No drag takes place; the count lets a test see how often one was asked for.
    ++window->second.drags;
    return {};
}

// ---------------------------------------------------------------------------
// events and scripts

Done FakeShell::send_event(EventMessage event) {
    // Matching callbacks are moved out of listeners_ under the lock, so each fires for one event
    // at most, even with several threads sending.
    std::vector<EventCallback> fired;
    Event delivered;
    {
        std::lock_guard lock(mutex_);
        if (auto failure = failure_of("send_event")) return std::unexpected(*failure);
        if (event.target && !windows_.contains(*event.target))
            return std::unexpected(not_found(*event.target));
        // Logged before listeners are matched, so events also shows messages that nobody heard. An
        // injected failure or an unknown target returns earlier and leaves no entry.
        events_.push_back(event);
        for (auto listener = listeners_.begin(); listener != listeners_.end();) {
            // A listener hears an event of its name when its own window is the source or the
            // target. An event from "main" to "settings" reaches listeners of both; without a
            // target, it reaches those of "main" alone.
            const bool hears = listener->event == event.name &&
                               (event.source == listener->label || event.target == listener->label);
            if (hears) {
                fired.push_back(std::move(listener->callback));
                listener = listeners_.erase(listener);
            } else {
                ++listener;
            }
        }
    }
    if (fired.empty()) return {};
    auto payload = record::parse_json(event.payload_json);
    // A payload that does not parse is delivered as an empty Json value rather than failing the
    // send.
    delivered = Event{event.name, payload ? std::move(*payload) : Json(), event.source, event.target};
    // Each callback becomes a job with its own copy of the event, so it runs when the queue is
    // drained and not inside send_event.
    for (auto& callback : fired)
        post_to_main([callback = std::move(callback), delivered] { callback(delivered); });
    return {};
}

ListenerId FakeShell::once(std::string_view label, std::string_view event, EventCallback callback) {
    std::lock_guard lock(mutex_);
    const ListenerId id = next_listener_++;
    listeners_.push_back(Listener{id, std::string(label), std::string(event), std::move(callback)});
    return id;
}

// Stops a listener that has not fired yet. Once an event has matched, the callback is already a
// queued job and an unlisten comes too late.
void FakeShell::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const Listener& listener) { return listener.id == id; });
}

Done FakeShell::eval_script(std::string_view label, std::string_view script) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("eval_script")) return std::unexpected(*failure);
    if (!windows_.contains(label)) return std::unexpected(not_found(label));
    // The script is recorded, not run; a test reads it back through scripts.
    scripts_.push_back(ScriptCall{std::string(label), std::string(script)});
    return {};
}

Done FakeShell::set_menu(const Menu& menu) {
    // Checked before the lock and before the injected failure, so an invalid menu reports its own
    // error. A refused menu leaves the previous one in place.
    auto checked = check_menu(menu);
    if (!checked) return checked;
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("set_menu")) return std::unexpected(*failure);
    menu_ = menu;
    return {};
}

// ---------------------------------------------------------------------------
// dialogs

std::optional<DialogAnswer> FakeShell::next_dialog_answer(const DialogCall& call) {
    // Copied under the lock and called after it is released, so the handler can use the shell
    // while it decides on an answer.
    std::function<DialogAnswer(const DialogCall&)> handler;
    {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(call);
        // Queued answers come first, in order, and dialog_handler is asked when none is left. With
        // neither, the result is empty, which the file dialogs treat as cancelled and ask treats
        // as No. An answer of the wrong kind is used up as well.
        if (!dialog_answers_.empty()) {
            DialogAnswer answer = std::move(dialog_answers_.front());
            dialog_answers_.pop_front();
            return answer;
        }
        handler = dialog_handler;
    }
    if (handler) return handler(call);
    return std::nullopt;
}

std::optional<std::string> FakeShell::choose_file_to_open(const command::FileDialogRequest& request) {
    DialogCall call;
    call.kind = DialogCall::Kind::Open;
    call.file = request;
    auto answer = next_dialog_answer(call);
    return answer ? path_from_answer(*answer) : std::nullopt;
}

std::optional<std::string> FakeShell::choose_file_to_save(const command::FileDialogRequest& request) {
    DialogCall call;
    call.kind = DialogCall::Kind::Save;
    call.file = request;
    auto answer = next_dialog_answer(call);
    return answer ? path_from_answer(*answer) : std::nullopt;
}

std::optional<std::string> FakeShell::choose_folder(const FolderDialogRequest& request) {
    DialogCall call;
    call.kind = DialogCall::Kind::Folder;
    call.folder = request;
    auto answer = next_dialog_answer(call);
    return answer ? path_from_answer(*answer) : std::nullopt;
}

void FakeShell::show_message(const MessageDialogRequest& request) {
    // Logged without taking an answer, so a message shown between two questions does not shift the
    // queued answers.
    std::lock_guard lock(mutex_);
    DialogCall call;
    call.kind = DialogCall::Kind::Message;
    call.message = request;
    dialogs_.push_back(call);
}

bool FakeShell::ask(const MessageDialogRequest& request, QuestionButtons buttons) {
    DialogCall call;
    call.kind = DialogCall::Kind::Question;
    call.message = request;
    call.buttons = buttons;
    auto answer = next_dialog_answer(call);
    return answer && confirm_from_answer(*answer);
}

void FakeShell::queue_dialog_answer(DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(std::move(answer));
}

std::vector<FakeShell::DialogCall> FakeShell::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

// ---------------------------------------------------------------------------
// the system

Done FakeShell::open_address(std::string_view address) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("open_address")) return std::unexpected(*failure);
    // The address is only recorded; no browser is started.
    opened_addresses_.emplace_back(address);
    return {};
}

Done FakeShell::open_folder(std::string_view path) {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_of("open_folder")) return std::unexpected(*failure);
    opened_folders_.emplace_back(path);
    return {};
}

std::string FakeShell::resource_folder() const { return options_.resource_folder; }

std::expected<std::string, std::string> FakeShell::asset(std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto found = assets_.find(path);
    if (found == assets_.end()) return std::unexpected(fmt::format("asset not found: {}", path));
    return found->second;
}

void FakeShell::set_asset(std::string key, std::string bytes) {
    std::lock_guard lock(mutex_);
    assets_[std::move(key)] = std::move(bytes);
}

// ---------------------------------------------------------------------------
// the user and the pages

void FakeShell::user_focus(std::optional<std::string> label) {
    std::lock_guard lock(mutex_);
    // An unknown label is ignored, and an empty one means that the user left the application.
    // Unlike focus, this does not look at whether the window is visible.
    if (label && !windows_.contains(*label)) return;
    set_focus_locked(std::move(label));
}

void FakeShell::user_close(std::string_view label) { (void)request_close(label); }

// User actions skip failure_of, so a failure injected for set_position does not stop the user from
// moving the window.
void FakeShell::user_move(std::string_view label, PhysicalPosition position) {
    std::lock_guard lock(mutex_);
    auto window = find_window(label);
    if (window == windows_.end()) return;
    window->second.position = position;
    dispatch_window_event(std::string(label), WindowEventKind::Moved);
}

void FakeShell::user_resize(std::string_view label, PhysicalSize size) {
    std::lock_guard lock(mutex_);
    auto window = find_window(label);
    if (window == windows_.end()) return;
    window->second.inner_size = size;
    dispatch_window_event(std::string(label), WindowEventKind::Resized);
}

void FakeShell::user_minimize(std::string_view label, bool minimized) {
    std::lock_guard lock(mutex_);
    auto window = find_window(label);
    if (window == windows_.end()) return;
    window->second.minimized = minimized;
    // Minimizing queues FocusLost before Resized. Restoring the window does not give the focus
    // back.
    if (minimized && focused_ == label) set_focus_locked(std::nullopt);
    dispatch_window_event(std::string(label), WindowEventKind::Resized);
}

void FakeShell::user_choose_menu(std::string_view id) {
    post_to_main([this, id = std::string(id)] {
        if (handlers_.menu_event) handlers_.menu_event(id);
    });
}

void FakeShell::page_emit(std::string_view label, std::string_view event, const Json& payload,
                          std::optional<std::string> target) {
    (void)send_event(
        EventMessage{std::string(event), record::json_text(payload), std::string(label), std::move(target)});
}

void FakeShell::set_page_permissions(std::shared_ptr<PagePermissions> permissions) {
    std::lock_guard lock(mutex_);
    page_permissions_ = std::move(permissions);
}

std::shared_future<FakeShell::PageAnswer> FakeShell::page_invoke(std::string_view label,
                                                                 std::string_view command,
                                                                 std::string arguments_json,
                                                                 bool served_from_store) {
    // Shared with the responder, which may answer long after this call has returned. It must
    // answer once, as a second set_value throws std::future_error.
    auto promise = std::make_shared<std::promise<PageAnswer>>();
    std::shared_future<PageAnswer> future = promise->get_future().share();
    Invocation invocation;
    invocation.command = std::string(command);
    invocation.window_label = std::string(label);
    invocation.body = std::move(arguments_json);
    invocation.responder = Responder(std::string(command), [promise](bool ok, std::string text) {
        promise->set_value(PageAnswer{ok, std::move(text)});
    });
    post_to_main([this, invocation = std::move(invocation), served_from_store]() mutable {
        // Copied because invocation may be moved from below, while the name is still needed for
        // the rejection text.
        const std::string name = invocation.command;
        std::shared_ptr<PagePermissions> permissions;
        {
            std::lock_guard lock(mutex_);
            // Taking a shared_ptr copy keeps the permissions alive during the operation, even if
            // set_page_permissions replaces them meanwhile.
            permissions = page_permissions_;
        }
        if (is_page_operation(name) && permissions) {
            run_page_operation(*this, *permissions, std::move(invocation), served_from_store);
            return;
        }
        bool taken = false;
        // Names starting with "plugin:" are kept from the invoke handler. Unless
        // run_page_operation took them above, which needs permissions to be set, they are rejected
        // as not found.
        if (!name.starts_with("plugin:") && handlers_.invoke) taken = handlers_.invoke(invocation);
        // A handler that returns false must leave the responder unanswered, because the rejection
        // is sent through it here.
        if (!taken) invocation.responder.reject(fmt::format(fmt::runtime(command_not_found_text), name));
    });
    // The answer needs the queue to be drained, so waiting on the future in the thread that drains
    // it would block forever.
    return future;
}

// ---------------------------------------------------------------------------
// logs

std::vector<EventMessage> FakeShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<FakeShell::ScriptCall> FakeShell::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::optional<Menu> FakeShell::menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
}

std::vector<std::string> FakeShell::opened_addresses() const {
    std::lock_guard lock(mutex_);
    return opened_addresses_;
}

std::vector<std::string> FakeShell::opened_folders() const {
    std::lock_guard lock(mutex_);
    return opened_folders_;
}

std::optional<FakeShell::WindowRecord> FakeShell::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> FakeShell::focused_window() const {
    std::lock_guard lock(mutex_);
    return focused_;
}

std::optional<int> FakeShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

std::vector<int> FakeShell::exit_requests() const {
    std::lock_guard lock(mutex_);
    return exit_requests_;
}

std::optional<std::string> FakeShell::setup_failure() const {
    std::lock_guard lock(mutex_);
    return setup_failure_;
}

// Empties the logs of events, scripts, dialogs and opened items. Windows, listeners, queued
// answers, injected failures, the menu and the exit requests stay.
void FakeShell::clear_logs() {
    std::lock_guard lock(mutex_);
    events_.clear();
    scripts_.clear();
    dialogs_.clear();
    opened_addresses_.clear();
    opened_folders_.clear();
}

// A failure stays in force for each later call until it is removed by passing no text. The name
// must match the one the method gives to failure_of, such as "set_title"; another name is stored
// without effect.
void FakeShell::fail(std::string operation, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    if (text)
        failures_[std::move(operation)] = std::move(*text);
    else
        failures_.erase(operation);
}

}  // namespace arborix::shell
