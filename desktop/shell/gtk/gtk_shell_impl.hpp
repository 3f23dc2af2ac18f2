// The inside of GtkShell, shared by its source files: the application, the
// web context, the windows with their views, the main queue, the listeners
// and the pools. Everything GTK or WebKit is touched on the main thread
// only; what other threads read (the labels, the queue, the listeners) has
// a mutex of its own.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/shell/dialog_answers.hpp"
#include "desktop/shell/gtk/gtk_shell.hpp"

namespace arborix::shell {

// A page's view, kept until the last call of the page has been answered. A
// page that closes its own window (close_document_window, force_close_window)
// awaits that command's answer while the command destroys the window: with the
// view destroyed along, WebKit settles the page's pending calls with undefined
// instead of the answer. So a window going away hands its view to this hold,
// taken out of the window, and the view goes when the window's entry and the
// last pending answer have let go of it.
// Ownership: one reference of the view; shared by the window's entry and the
// answers of its page's calls. Threads: created and released on the main
// thread only (the answers are released there).
struct ViewHold {
    explicit ViewHold(WebKitWebView* view);
    ViewHold(const ViewHold&) = delete;
    ViewHold& operator=(const ViewHold&) = delete;
    ~ViewHold();

    // Takes the view out of its window, whose destruction is under way; the
    // hold destroys the view when it is released.
    void outlive_window();
    // Ends the page's web process: the application ends before the page's
    // calls are answered, and a call dropped then must not reach the page as
    // a failure (WebKit answers a dropped call with undefined).
    void end_page();

    WebKitWebView* view;
    bool window_gone = false;
};

// The answer of one page call on its way to the page (gtk_bridge.cpp): sent
// on the main thread in queue order like any job, and at the end of the
// application too, where the other jobs still queued are dropped.
struct PageAnswer {
    MainJob send;
};

// One window: its toolkit window, its view and what its events compare
// against. Owned by Impl::windows; the signal handlers get a pointer to it,
// valid until the window's destroy signal.
struct GtkWindowEntry {
    GtkShell::Impl* impl = nullptr;
    std::string label;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::shared_ptr<ViewHold> view_hold;
    // The last geometry reported, so that a configure event tells a move from a resize.
    std::optional<std::pair<int, int>> position;
    std::optional<std::pair<int, int>> size;
    bool iconified = false;
    // Events waiting for the end of the current batch.
    std::vector<const EventMessage*> pending;
};

struct GtkShell::Impl {
    explicit Impl(GtkShell& shell, GtkShellOptions options);
    ~Impl();

    GtkShell& shell;
    GtkShellOptions options;
    std::string page_api;  // the injected script with "@LABEL@" still in it

    // ---- main thread only
    GtkApplication* app = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    GMenu* menubar = nullptr;
    Handlers handlers;
    std::map<std::string, std::unique_ptr<GtkWindowEntry>, std::less<>> windows;
    std::vector<std::string> menu_accels;  // detailed action names given accelerators
    std::optional<AboutInfo> about;        // what the standard About item shows
    // A view made ahead of the next window, its web process already started on an
    // empty page: the next window takes it and its page loads without waiting for a
    // process to start (some 300 ms). One reference, or null; `spare_source` is the
    // timer that will make the next one once the pages are quiet, and
    // `last_page_activity` the monotonic time (µs) of the last asset asked for or
    // page call made.
    WebKitWebView* spare_view = nullptr;
    guint spare_source = 0;
    gint64 last_page_activity = 0;
    // Every view's hold, to end the pages still waiting for answers when the
    // application ends (expired ones are pruned as windows are made).
    std::vector<std::weak_ptr<ViewHold>> view_holds;
    bool started = false;
    bool exiting = false;
    int exit_code = 0;

    // ---- any thread
    std::atomic<std::thread::id> main_thread{};
    mutable std::mutex labels_mutex;
    std::set<std::string, std::less<>> labels;  // windows that exist
    std::vector<std::string> order;             // the same, in the order they were created

    using QueueItem = std::variant<MainJob, EventMessage, PageAnswer>;
    std::mutex queue_mutex;
    std::deque<QueueItem> queue;
    bool dispatch_scheduled = false;
    bool ended = false;
    // Answers given after the loop has ended: never sent (their pages were
    // ended with the application), released with the shell after the pools,
    // on the thread that destroys it, as WebKit's objects must be.
    std::deque<PageAnswer> late_answers;

    struct Listener {
        ListenerId id;
        std::string label;
        std::string event;
        EventCallback callback;
    };
    std::mutex listeners_mutex;
    std::vector<Listener> listeners;
    ListenerId next_listener = 1;

    std::optional<ScriptedDialogs> scripted_dialogs;

    // The pools come last: they are destroyed first, while everything their
    // jobs may still reach exists.
    tasks::BlockingPool command_pool;
    tasks::BlockingPool blocking_pool;

    // ---- gtk_shell.cpp: the loop, the queue, exits
    void enqueue(QueueItem item);
    void drain();
    void deliver_event(const EventMessage& event, std::vector<GtkWindowEntry*>& touched);
    void flush_events(std::vector<GtkWindowEntry*>& touched);
    void handle_exit_request(std::optional<int> code);
    void end_of_loop();
    void post_exit_request_after_last_window();
    void dispatch_window_event(WindowEvent& event);
    void activate();

    // ---- gtk_windows.cpp
    GtkWindowEntry* find(std::string_view label);
    Done create(const WindowOptions& options);
    void close_requested(GtkWindowEntry& entry);
    void destroyed(GtkWindowEntry& entry);

    // ---- gtk_bridge.cpp: the scheme, the page API, the messages
    void set_up_context();
    void attach_page_api(GtkWindowEntry& entry);
    WebKitWebView* new_view(GtkWindowEntry& entry);
    WebKitWebView* make_view(WebKitUserContentManager* content);
    void schedule_spare_view();
    void drop_spare_view();
    bool served_from_store(WebKitWebView* view) const;
    bool may_navigate(std::string_view uri) const;

    // ---- gtk_menu.cpp
    Done install_menu(const Menu& menu);
    void register_standard_actions();

    // ---- gtk_dialogs.cpp
    std::optional<std::string> file_dialog(GtkFileChooserAction action,
                                           const command::FileDialogRequest& request,
                                           std::string_view dialog_name);
};

// "window not found: {label}".
std::string window_not_found(std::string_view label);

}  // namespace arborix::shell
