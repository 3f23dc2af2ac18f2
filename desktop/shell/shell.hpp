// The application shell as the desktop back end sees it: windows that hold a
// page of the front end, named by label; events to the pages and back-end
// listeners for the pages' events; scripts run in a page; the application
// menu; native dialogs; opening an address or a folder with the system; the
// run events of the window loop; the main-thread queue and the two worker
// pools. No GTK type appears here: the desktop runs it on GTK 3 and WebKitGTK
// (`desktop/shell/gtk`), tests on FakeShell (`desktop/shell/fake`).
//
// Ownership: one Shell lives for the whole run of the application; the
// handlers, listeners and pools it holds live as long as it does. Event ports
// handed out by window_event_port may outlive it: they drop events once it is
// gone.
// Threads: every member may be called from any thread unless it says
// otherwise. Window queries and window commands are carried out on the main
// thread (the thread that runs the loop); from another thread they are posted
// there and awaited, so they must not be called from a thread that the main
// thread is waiting for. Handlers and listeners run on the main thread.
// post_to_main keeps one order for all threads: two jobs posted by one
// thread run in that order, and an event emitted after a job was posted
// reaches the page after that job ran.
// Cost: a window command is one hop to the main thread; an event is
// serialised once on the emitting thread and reaches each page in one script
// call per batch of events.
// Failure: error texts as values (window_not_found_text and the platform's
// own texts); dialogs answer none (or false) when cancelled; nothing throws.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell/invocation.hpp"
#include "desktop/shell/main_answer.hpp"
#include "desktop/shell/menu.hpp"
#include "desktop/shell/shell_messages.hpp"
#include "service/command/command_form.hpp"
#include "service/tasks/blocking_pool.hpp"

namespace arborix::shell {

using Json = command::Json;
using Done = std::expected<void, std::string>;
// A job for the main thread; it may own what it needs (move-only).
using MainJob = std::move_only_function<void()>;

// Sizes in logical pixels (scaled by the display's scale factor), as windows
// are created; positions and sizes in physical (device) pixels, as windows
// are measured and restored.
struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// How a window is created. Every window shows one page of the front end's
// asset store (`page`, e.g. "index.html"), served at arborix://app/.
struct WindowOptions {
    std::string label;
    std::string page = "index.html";
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalSize> max_inner_size;
    bool visible = true;
    bool focused = true;
    bool resizable = true;
    bool decorations = true;
    // A transparent window and page background (the auxiliary windows). A screen
    // without a compositing manager cannot show through a window (what is
    // transparent shows black there): the shell makes such a window opaque in
    // the pages' background instead.
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    // Centred on the screen when created; otherwise the window manager places it.
    bool centered = false;
    bool operator==(const WindowOptions&) const = default;
};

// What happened to a window, as the window event handler and the run-event
// handler see it. Only the label and the kind are meant to be acted on.
enum class WindowEventKind : std::uint8_t {
    Resized,
    Moved,
    // The user (or the window menu's close item) asks to close the window;
    // prevent_close keeps it open.
    CloseRequested,
    Destroyed,
    FocusGained,
    FocusLost,
    // Scale factor, theme, files dragged over: reported, never acted on.
    Other,
};

struct WindowEvent {
    WindowEvent() = default;
    WindowEvent(std::string label, WindowEventKind kind) : label(std::move(label)), kind(kind) {}

    std::string label;
    WindowEventKind kind = WindowEventKind::Other;

    // CloseRequested only: the window stays open.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

  private:
    bool close_prevented_ = false;
};

enum class RunEventKind : std::uint8_t {
    // The loop runs; the first windows exist and the set-up hook has run.
    Ready,
    // The loop is about to end: request_exit was called (exit_code set), or
    // the last window has gone (exit_code none). prevent_exit keeps it running.
    ExitRequested,
    // The loop ends now with exit_code; nothing can stop it.
    Exit,
    // Every window event is also handed to the run-event handler, after the
    // window event handler.
    Window,
};

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    std::optional<int> exit_code;
    // Window only.
    std::optional<WindowEvent> window;

    void prevent_exit() { exit_prevented_ = true; }
    bool exit_prevented() const { return exit_prevented_; }

  private:
    bool exit_prevented_ = false;
};

// An event as a back-end listener receives it.
struct Event {
    std::string name;
    Json payload;
    // The label of the window whose page sent it; none when the back end did.
    std::optional<std::string> source;
    // The label it was addressed to; none when it went to every window.
    std::optional<std::string> target;
};

// An event on its way: its payload as JSON text, serialised once by the sender.
struct EventMessage {
    std::string name;
    std::string payload_json = "null";
    std::optional<std::string> source;
    std::optional<std::string> target;
    bool operator==(const EventMessage&) const = default;
};

using EventCallback = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

// A message or question dialog. `kind` sets the icon only.
enum class MessageKind : std::uint8_t { Info, Warning, Error };
struct MessageDialogRequest {
    std::string title;
    std::string text;
    MessageKind kind = MessageKind::Info;
    bool operator==(const MessageDialogRequest&) const = default;
};
// Which two buttons a question dialog shows.
enum class QuestionButtons : std::uint8_t { YesNo, OkCancel };

using command::FolderDialogRequest;

// The handlers that the application hands to run. Each runs on the main
// thread; any of them may be empty.
struct Handlers {
    // The set-up hook: runs once, after the first windows were created and
    // before the Ready event; an error text stops the process with
    // "Failed to setup app: {error}".
    std::function<Done()> setup;
    std::function<void(RunEvent&)> run_event;
    std::function<void(WindowEvent&)> window_event;
    // The id of the chosen menu item.
    std::function<void(std::string_view)> menu_event;
    // The command router: takes an invocation of one of the application's own
    // commands (never a "plugin:" operation) and answers whether it took it.
    // A declined invocation is answered "Command {name} not found".
    std::function<bool(Invocation&)> invoke;
};

namespace detail {
struct PortLink;
}

class Shell {
  public:
    virtual ~Shell() = default;

    // Runs the window loop on the calling thread, which becomes the main
    // thread, until the application exits; answers the exit code. Creates
    // `windows` in order, runs handlers.setup, then reports Ready. Call once.
    virtual int run(std::vector<WindowOptions> windows, Handlers handlers) = 0;

    // ---- the main thread
    // Runs `job` on the main thread after every job posted before it. A job
    // posted once the loop has ended is dropped (destroyed without running).
    virtual void post_to_main(MainJob job) = 0;
    // Whether the calling thread is the main thread.
    virtual bool on_main_thread() const = 0;
    // Runs `job` on the main thread and waits for it: inline when called
    // there. Answers job's value; when the loop has ended and the job cannot
    // run, a job answering std::expected<T, std::string> answers
    // shell_ended_text, any other job a value-initialised R.
    template <class F>
    auto run_on_main_sync(F&& job) -> std::invoke_result_t<F&>;

    // The worker pool of command tasks and the pool for blocking work (file
    // dialogs, external programs). Both live as long as the shell.
    virtual tasks::BlockingPool& command_pool() = 0;
    virtual tasks::BlockingPool& blocking_pool() = 0;

    // ---- exit
    // Asks the loop to end with `code`: the run-event handler first sees
    // ExitRequested and may prevent it. Returns at once.
    virtual void request_exit(int code) = 0;

    // ---- windows
    // Creates a window; a label in use is refused (window_exists_text).
    virtual Done create_window(const WindowOptions& options) = 0;
    // The labels of the windows, in the order they were created.
    virtual std::vector<std::string> window_labels() = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Done show(std::string_view label) = 0;
    virtual Done hide(std::string_view label) = 0;
    // Raises the window and gives it the keyboard focus. A hidden window
    // stays hidden and unfocused.
    virtual Done focus(std::string_view label) = 0;
    // Destroys the window at once (no close request); its Destroyed event follows.
    virtual Done destroy(std::string_view label) = 0;
    // Asks to close the window as its close button does: the handlers see
    // CloseRequested first and may keep it open.
    virtual Done request_close(std::string_view label) = 0;
    virtual Done set_title(std::string_view label, std::string_view title) = 0;
    virtual std::expected<std::string, std::string> title(std::string_view label) = 0;
    virtual std::expected<bool, std::string> is_focused(std::string_view label) = 0;
    virtual std::expected<bool, std::string> is_visible(std::string_view label) = 0;
    virtual std::expected<bool, std::string> is_minimized(std::string_view label) = 0;
    // The top-left corner of the window's frame and the size of its client
    // area, in physical pixels; set_position and set_inner_size take the same.
    virtual std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) = 0;
    virtual std::expected<PhysicalSize, std::string> inner_size(std::string_view label) = 0;
    virtual Done set_position(std::string_view label, PhysicalPosition position) = 0;
    virtual Done set_inner_size(std::string_view label, PhysicalSize size) = 0;
    // The mouse pointer over the window, by its CSS cursor name ("default",
    // "pointer", "crosshair", "grab", "ew-resize", ...).
    virtual Done set_cursor_icon(std::string_view label, std::string_view icon) = 0;
    // Lets the user drag the window with the mouse button that is down.
    virtual Done start_dragging(std::string_view label) = 0;

    // ---- events and scripts
    // To every window's page and to the back-end listeners.
    Done emit(std::string_view event, const Json& payload);
    // To the page of window `label` (window_not_found_text when there is none)
    // and to the back-end listeners on that label.
    Done emit_to(std::string_view label, std::string_view event, const Json& payload);
    // The one way events travel, which emit and emit_to take without a
    // source; the pages' own events come this way with their window as the
    // source. The payload is JSON text.
    virtual Done send_event(EventMessage event) = 0;
    // A one-shot back-end listener on window `label`: `callback` runs once, on
    // the main thread, for the first event named `event` that the page of that
    // window sends (to anyone) or that is addressed to that window. The
    // listener may be registered before the window exists.
    virtual ListenerId once(std::string_view label, std::string_view event, EventCallback callback) = 0;
    // Removes a listener that has not fired yet; an unknown id changes nothing.
    virtual void unlisten(ListenerId id) = 0;
    // Runs a script in the window's page. Does not wait for it: its result
    // and its errors are dropped.
    virtual Done eval_script(std::string_view label, std::string_view script) = 0;

    // ---- menu
    // Installs `menu` as the application menu of every window, replacing the
    // one in place; a menu that cannot be built is refused with its text and
    // the menu in place stays.
    virtual Done set_menu(const Menu& menu) = 0;

    // ---- dialogs (each blocks until the user closes it; none or false when
    // the user cancels)
    virtual std::optional<std::string> choose_file_to_open(const command::FileDialogRequest& request) = 0;
    virtual std::optional<std::string> choose_file_to_save(const command::FileDialogRequest& request) = 0;
    virtual std::optional<std::string> choose_folder(const FolderDialogRequest& request) = 0;
    // Shows a message; returns at once, without waiting for the user.
    virtual void show_message(const MessageDialogRequest& request) = 0;
    // Asks a question; true for Yes or OK.
    virtual bool ask(const MessageDialogRequest& request, QuestionButtons buttons) = 0;

    // ---- the system
    // Opens a web, mail or telephone address with the user's default program.
    virtual Done open_address(std::string_view address) = 0;
    // Shows a folder in the system's file manager.
    virtual Done open_folder(std::string_view path) = 0;
    // The folder of the files delivered with the application.
    virtual std::string resource_folder() const = 0;
    // A front-end asset of the store, by its key ("/index.html"), or the
    // store's error text.
    virtual std::expected<std::string, std::string> asset(std::string_view path) const = 0;

    // The event port of window `label`: every run event goes to that window
    // (emit_to). Shared with the runs, which may outlive the command that
    // started them and the shell itself.
    std::shared_ptr<command::WindowEventPort> window_event_port(std::string_view label);

  protected:
    Shell();
    // Call first in the destructor of a shell: ports handed out drop events from then on.
    void disconnect_event_ports();

  private:
    std::shared_ptr<detail::PortLink> port_link_;
};

// ---------------------------------------------------------------------------

template <class F>
auto Shell::run_on_main_sync(F&& job) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_main_thread()) return job();
    auto answer = std::make_shared<detail::MainAnswer<R>>();
    // The guard abandons the answer when the queue drops the job unrun, so
    // this thread never waits for a job that will not come.
    post_to_main([guard = detail::AnswerGuard<R>(answer), &job]() mutable { guard.fill(job); });
    return answer->take();
}

}  // namespace arborix::shell
