// The shell of tests: every member of the Shell port kept in memory, with
// no display. Windows are records; events, scripts, menus, dialogs and
// opened addresses are logged for the test to read; the test plays the user
// and the pages (focus, close buttons, menu choices, page events and calls)
// and drives the main queue itself.
//
// The main thread is the thread that created the FakeShell (the test's).
// post_to_main only queues: nothing runs until the test calls
// run_main_queue (or run_main_queue_until), which runs the queue in order on
// the calling thread. Handlers, listeners and the window events of focus
// changes, moves and closes go through that queue, as they would reach the
// real main thread later. run_on_main_sync from another thread therefore
// waits until the test runs the queue. Window commands and queries act on
// the records at once, from any thread.
//
// run performs the start-up (windows, set-up hook, Ready) synchronously and
// returns still_running; the exit code appears in exit_code once an exit
// went through.
//
// Ownership: the FakeShell owns its records, logs, listeners and pools;
// event ports outlive it and drop events then. Threads: every member may be
// called from any thread (one mutex guards the records; handlers and
// callbacks run without it). Cost: map lookups. Failure: the texts of the
// real shell (window not found, label in use), plus whatever a test scripts
// with fail().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/shell/dialog_answers.hpp"
#include "desktop/shell/page_access.hpp"
#include "desktop/shell/shell.hpp"

namespace arborix::shell {

class FakeShell final : public Shell {
  public:
    static constexpr int still_running = -1;

    struct Options {
        std::size_t command_threads = 4;
        std::size_t blocking_threads = 2;
        std::string resource_folder = "/usr/share/arborix";
        // The physical pixels of one logical pixel.
        double scale_factor = 1.0;
    };

    // What a window looks like to the test.
    struct WindowRecord {
        WindowOptions options;
        std::string title;
        bool visible = true;
        bool minimized = false;
        PhysicalPosition position;
        PhysicalSize inner_size;
        std::string cursor_icon = "default";
        int drags = 0;
    };

    // One dialog the shell was asked to show, in order.
    struct DialogCall {
        enum class Kind { Open, Save, Folder, Message, Question };
        Kind kind = Kind::Open;
        command::FileDialogRequest file;                      // Open, Save
        FolderDialogRequest folder;                           // Folder
        MessageDialogRequest message;                         // Message, Question
        QuestionButtons buttons = QuestionButtons::OkCancel;  // Question
    };

    struct ScriptCall {
        std::string label;
        std::string script;
        bool operator==(const ScriptCall&) const = default;
    };

    // The answer a page received for one of its calls.
    struct PageAnswer {
        bool ok = false;
        std::string text;  // JSON text of the result, or the error text
        bool operator==(const PageAnswer&) const = default;
    };

    FakeShell();
    explicit FakeShell(Options options);
    ~FakeShell() override;
    FakeShell(const FakeShell&) = delete;
    FakeShell& operator=(const FakeShell&) = delete;

    // ---- Shell
    int run(std::vector<WindowOptions> windows, Handlers handlers) override;
    void post_to_main(MainJob job) override;
    bool on_main_thread() const override;
    tasks::BlockingPool& command_pool() override { return command_pool_; }
    tasks::BlockingPool& blocking_pool() override { return blocking_pool_; }
    void request_exit(int code) override;

    Done create_window(const WindowOptions& options) override;
    std::vector<std::string> window_labels() override;
    bool has_window(std::string_view label) override;
    Done show(std::string_view label) override;
    Done hide(std::string_view label) override;
    Done focus(std::string_view label) override;
    Done destroy(std::string_view label) override;
    Done request_close(std::string_view label) override;
    Done set_title(std::string_view label, std::string_view title) override;
    std::expected<std::string, std::string> title(std::string_view label) override;
    std::expected<bool, std::string> is_focused(std::string_view label) override;
    std::expected<bool, std::string> is_visible(std::string_view label) override;
    std::expected<bool, std::string> is_minimized(std::string_view label) override;
    std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) override;
    std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override;
    Done set_position(std::string_view label, PhysicalPosition position) override;
    Done set_inner_size(std::string_view label, PhysicalSize size) override;
    Done set_cursor_icon(std::string_view label, std::string_view icon) override;
    Done start_dragging(std::string_view label) override;

    Done send_event(EventMessage event) override;
    ListenerId once(std::string_view label, std::string_view event, EventCallback callback) override;
    void unlisten(ListenerId id) override;
    Done eval_script(std::string_view label, std::string_view script) override;

    Done set_menu(const Menu& menu) override;

    std::optional<std::string> choose_file_to_open(const command::FileDialogRequest& request) override;
    std::optional<std::string> choose_file_to_save(const command::FileDialogRequest& request) override;
    std::optional<std::string> choose_folder(const FolderDialogRequest& request) override;
    void show_message(const MessageDialogRequest& request) override;
    bool ask(const MessageDialogRequest& request, QuestionButtons buttons) override;

    Done open_address(std::string_view address) override;
    Done open_folder(std::string_view path) override;
    std::string resource_folder() const override;
    std::expected<std::string, std::string> asset(std::string_view path) const override;

    // ---- the main queue
    // Runs the queued jobs in order, also those they post, until the queue
    // is empty; answers how many ran.
    std::size_t run_main_queue();
    // Runs the queue as jobs arrive until `done` answers true or `timeout`
    // passes; answers whether `done` came true.
    bool run_main_queue_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // ---- playing the user (each queues its window events and handlers)
    // The window manager gives `label` the focus (none: another application).
    void user_focus(std::optional<std::string> label);
    // The user presses the window's close button.
    void user_close(std::string_view label);
    void user_move(std::string_view label, PhysicalPosition position);
    void user_resize(std::string_view label, PhysicalSize size);
    void user_minimize(std::string_view label, bool minimized);
    // The user chooses a menu item.
    void user_choose_menu(std::string_view id);

    // ---- playing the pages
    // Called with the label of every window made, once it exists and before
    // create_window returns: a page that is ready before its caller runs again.
    std::function<void(const std::string& label)> after_create_window;
    // The page of window `label` sends an event (to every window, or to `target`).
    void page_emit(std::string_view label, std::string_view event, const Json& payload,
                   std::optional<std::string> target = std::nullopt);
    // The page of window `label` calls a command with the JSON text of its
    // argument object; the answer arrives in the future (after the test ran
    // the main queue, when the router posts there). The shell's own
    // operations ("plugin:...") are carried out with the page permissions
    // when the test set them (else they are unknown), as if the page came
    // from the asset store unless `served_from_store` is false.
    std::shared_future<PageAnswer> page_invoke(std::string_view label, std::string_view command,
                                               std::string arguments_json = "{}",
                                               bool served_from_store = true);
    void set_page_permissions(std::shared_ptr<PagePermissions> permissions);

    // ---- dialogs: each dialog takes the next queued answer; with none left
    // it asks `dialog_handler` when set, else it is cancelled.
    void queue_dialog_answer(DialogAnswer answer);
    std::function<DialogAnswer(const DialogCall&)> dialog_handler;
    std::vector<DialogCall> dialogs() const;

    // ---- what happened
    std::vector<EventMessage> events() const;
    std::vector<ScriptCall> scripts() const;
    std::optional<Menu> menu() const;
    std::vector<std::string> opened_addresses() const;
    std::vector<std::string> opened_folders() const;
    std::optional<WindowRecord> window(std::string_view label) const;
    std::optional<std::string> focused_window() const;
    std::optional<int> exit_code() const;
    // Codes passed to request_exit, in order (whether or not the exit went through).
    std::vector<int> exit_requests() const;
    // The text of a failed set-up hook.
    std::optional<std::string> setup_failure() const;
    void clear_logs();

    // ---- scripting the shell
    // From now on the named operation fails with `text` (none: it works
    // again). Names: create_window, show, hide, focus, destroy, set_title,
    // title, is_focused, is_visible, is_minimized, outer_position,
    // inner_size, set_position, set_inner_size, send_event, eval_script,
    // set_menu, open_address, open_folder.
    void fail(std::string operation, std::optional<std::string> text);
    // The asset store: key to bytes.
    void set_asset(std::string key, std::string bytes);

  private:
    Done add_window_record(const WindowOptions& options);
    struct Listener {
        ListenerId id;
        std::string label;
        std::string event;
        EventCallback callback;
    };

    std::optional<std::string> failure_of(std::string_view operation) const;  // under mutex_
    std::map<std::string, WindowRecord, std::less<>>::iterator find_window(std::string_view label);
    void set_focus_locked(std::optional<std::string> label);  // under mutex_; queues the focus events
    void dispatch_window_event(std::string label, WindowEventKind kind);  // queues
    void handle_window_event(WindowEvent event);                          // on main
    void handle_close_request(std::string label);                         // on main
    void erase_window_locked(std::string_view label);                     // under mutex_
    void window_destroyed(const std::string& label);                      // on main
    void handle_exit_request(std::optional<int> code);                    // on main
    std::optional<DialogAnswer> next_dialog_answer(const DialogCall& call);

    Options options_;
    std::thread::id main_thread_;
    tasks::BlockingPool command_pool_;
    tasks::BlockingPool blocking_pool_;

    mutable std::mutex mutex_;
    std::condition_variable queue_changed_;
    std::deque<MainJob> main_queue_;
    bool ended_ = false;
    Handlers handlers_;
    std::map<std::string, WindowRecord, std::less<>> windows_;
    std::vector<std::string> window_order_;
    std::optional<std::string> focused_;
    std::vector<Listener> listeners_;
    ListenerId next_listener_ = 1;
    std::deque<DialogAnswer> dialog_answers_;
    std::vector<DialogCall> dialogs_;
    std::vector<EventMessage> events_;
    std::vector<ScriptCall> scripts_;
    std::optional<Menu> menu_;
    std::vector<std::string> opened_addresses_;
    std::vector<std::string> opened_folders_;
    std::optional<int> exit_code_;
    std::vector<int> exit_requests_;
    std::optional<std::string> setup_failure_;
    std::map<std::string, std::string, std::less<>> failures_;
    std::map<std::string, std::string, std::less<>> assets_;
    std::shared_ptr<PagePermissions> page_permissions_;
};

}  // namespace arborix::shell
