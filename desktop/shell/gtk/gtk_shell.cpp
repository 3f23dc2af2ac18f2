#include "desktop/shell/gtk/gtk_shell.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/utils/console_lines.hpp"
#include "desktop/context/app_folders.hpp"
#include "desktop/shell/context_pages.hpp"
#include "desktop/shell/gtk/gtk_shell_impl.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/json_writer.hpp"

namespace arborix::shell {

namespace {

// The page API, embedded at build time (page_api.js).
constexpr char kPageApi[] =
#include "page_api.js.inc"
    ;

// How long one turn of the queue may run before GTK gets its own events.
constexpr auto kDrainBudget = std::chrono::milliseconds(8);
// Events to one page are sent together up to about this many bytes.
constexpr std::size_t kBatchBytes = 4u << 20;

// Where the files delivered with the application lie: beside the executable
// in a build tree, "../share/arborix" from it once installed.
std::string resource_folder_of_executable() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return ".";
    const std::filesystem::path folder = executable.parent_path();
    const std::filesystem::path installed = folder / ".." / "share" / "arborix";
    if (std::filesystem::is_directory(installed, error))
        return std::filesystem::weakly_canonical(installed, error).string();
    return folder.string();
}

// Whether the machine has a GPU that Mesa or a vendor driver can render on: a DRM
// render node. Without one every GL of the web process is a software rasteriser.
bool has_render_node() {
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/dev/dri", error), end; !error && entry != end;
         entry.increment(error))
        if (entry->path().filename().string().starts_with("renderD")) return true;
    return false;
}

// WebKit paints the pages' layers with Skia on the GL by default. On a software GL
// (no render node, or Mesa told to use none) that painting is the rasteriser
// emulating a GPU: measured under Xvfb, the Examples page's twelve images took
// about 0.4 of the time from their arrival to their frame when painted by Skia on
// the CPU instead. The layers are still composited on the GL, so WebGL keeps its
// canvas (the 3D views). Whoever set the variable keeps their choice. Read once by
// each web process when it starts, so set before the first one.
void choose_layer_painting() {
    // Mesa's reading of the switch: these words turn it on, anything else leaves it off.
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    const bool forced_software =
        forced && (g_ascii_strcasecmp(forced, "1") == 0 || g_ascii_strcasecmp(forced, "true") == 0 ||
                   g_ascii_strcasecmp(forced, "y") == 0 || g_ascii_strcasecmp(forced, "yes") == 0);
    if (forced_software || !has_render_node()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace

std::string window_not_found(std::string_view label) {
    return fmt::format(fmt::runtime(window_not_found_text), label);
}

GtkShellOptions& GtkShellOptions::read_environment() {
    if (const char* automation = std::getenv("ARBORIX_ALLOW_AUTOMATION"))
        allow_automation = std::string(automation) == "1";
    if (const char* dialogs = std::getenv("ARBORIX_TEST_DIALOGS"); dialogs && *dialogs)
        test_dialogs = dialogs;
    return *this;
}

GtkShellOptions gtk_shell_options(const context::AppContext& context) {
    GtkShellOptions options;
    options.application_id = context.identifier;
    if (context.assets) options.assets = std::make_shared<StorePageAssets>(*context.assets);
    options.permissions = std::make_shared<ContextPagePermissions>(context.permissions);
    options.content_security_policy = std::string(context.security.content_security_policy);
    if (!context.default_window_icon.rgba.empty())
        options.icon =
            WindowIcon{context.default_window_icon.width, context.default_window_icon.height,
                       std::string(reinterpret_cast<const char*>(context.default_window_icon.rgba.data()),
                                   context.default_window_icon.rgba.size())};
    if (auto data = context::web_data_dir()) options.web_data_folder = data->string();
    options.resource_folder = resource_folder_of_executable();
    // The background of the pages (ui/app.css, --color-background).
    options.page_background = RgbColour{0x4B, 0x4B, 0x4B};
    options.read_environment();
    return options;
}

GtkShell::Impl::Impl(GtkShell& shell, GtkShellOptions options_)
    : shell(shell),
      options(std::move(options_)),
      page_api(kPageApi),
      command_pool(options.command_threads),
      blocking_pool(options.blocking_threads) {
    if (options.test_dialogs) scripted_dialogs.emplace(*options.test_dialogs);
}

GtkShell::Impl::~Impl() {
    std::deque<QueueItem> dropped;
    {
        std::lock_guard lock(queue_mutex);
        ended = true;
        dropped.swap(queue);
    }
}

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

GtkShell::~GtkShell() {
    disconnect_event_ports();
    {
        std::lock_guard lock(impl_->queue_mutex);
        impl_->ended = true;
    }
}

// ---------------------------------------------------------------------------
// the loop

int GtkShell::run(std::vector<WindowOptions> windows, Handlers handlers) {
    // Windows are placed and measured on the screen: X11 gives positions.
    ::setenv("GDK_BACKEND", "x11", 0);
    choose_layer_painting();
    impl_->main_thread = std::this_thread::get_id();
    impl_->handlers = std::move(handlers);

    Impl* impl = impl_.get();
    impl->app = gtk_application_new(impl->options.application_id.c_str(), G_APPLICATION_NON_UNIQUE);
    struct Start {
        Impl* impl;
        std::vector<WindowOptions> windows;
    };
    auto* start = new Start{impl, std::move(windows)};
    g_signal_connect_data(
        impl->app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
            auto* start = static_cast<Start*>(data);
            if (start->impl->started) return;
            start->impl->activate();
            for (const WindowOptions& window : start->windows) {
                auto created = start->impl->create(window);
                if (!created)
                    utils::print_error_line(
                        fmt::format("cannot create the window {}: {}", window.label, created.error()));
            }
            start->windows.clear();
            if (start->impl->handlers.setup) {
                auto set_up = start->impl->handlers.setup();
                if (!set_up) {
                    // A broken start has no recovery.
                    utils::print_error_line(fmt::format(fmt::runtime(setup_failed_text), set_up.error()));
                    std::_Exit(1);
                }
            }
            if (start->impl->handlers.run_event) {
                RunEvent ready;
                ready.kind = RunEventKind::Ready;
                start->impl->handlers.run_event(ready);
            }
            // Jobs posted before the loop ran (or during the start) go now.
            start->impl->enqueue(MainJob([] {}));
        }),
        start, +[](gpointer data, GClosure*) { delete static_cast<Start*>(data); }, GConnectFlags(0));

    const int status = g_application_run(G_APPLICATION(impl->app), 0, nullptr);
    impl->end_of_loop();
    g_clear_object(&impl->menubar);
    g_clear_object(&impl->settings);
    g_clear_object(&impl->context);
    g_clear_object(&impl->app);
    return impl->started ? impl->exit_code : status;
}

void GtkShell::Impl::activate() {
    {
        std::lock_guard lock(queue_mutex);
        started = true;
    }
    // The application lives until the back end asks it to end, not until
    // its last window closes.
    g_application_hold(G_APPLICATION(app));
    set_up_context();
    register_standard_actions();
    if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
        options.icon->rgba.size() == std::size_t(options.icon->width) * options.icon->height * 4) {
        GBytes* bytes = g_bytes_new(options.icon->rgba.data(), options.icon->rgba.size());
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(options.icon->width),
                                      int(options.icon->height), int(options.icon->width) * 4);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }
}

void GtkShell::request_exit(int code) {
    post_to_main([impl = impl_.get(), code] { impl->handle_exit_request(code); });
}

void GtkShell::Impl::handle_exit_request(std::optional<int> code) {
    if (exiting || !started) return;
    RunEvent request;
    request.kind = RunEventKind::ExitRequested;
    request.exit_code = code;
    if (handlers.run_event) handlers.run_event(request);
    if (request.exit_prevented()) return;
    exiting = true;
    exit_code = code.value_or(0);
    drop_spare_view();
    // The windows go with the application; their handlers are not asked again.
    std::vector<GtkWidget*> closing;
    for (auto& [label, entry] : windows) closing.push_back(entry->window);
    for (GtkWidget* window : closing) gtk_widget_destroy(window);
    RunEvent exit;
    exit.kind = RunEventKind::Exit;
    exit.exit_code = exit_code;
    if (handlers.run_event) handlers.run_event(exit);
    g_application_release(G_APPLICATION(app));
    g_application_quit(G_APPLICATION(app));
}

// The loop has ended: what the pages asked for is settled before the
// application ends. Every answer already given goes to its page (a page that
// closed its own window, the last one, awaits that command's answer, which is
// queued behind the exit); the jobs still queued are dropped; the windows go;
// and the pages whose calls are still running are ended, so that no answer
// dropped later reaches one of them as a failed call.
void GtkShell::Impl::end_of_loop() {
    std::deque<QueueItem> left;
    {
        std::lock_guard lock(queue_mutex);
        ended = true;
        left.swap(queue);
    }
    for (QueueItem& item : left)
        if (auto* answer = std::get_if<PageAnswer>(&item)) answer->send();
    left.clear();
    drop_spare_view();
    // Each destruction takes its window out of `windows`: the list is copied first.
    std::vector<GtkWidget*> closing;
    for (auto& [label, entry] : windows)
        if (entry->window) closing.push_back(entry->window);
    for (GtkWidget* window : closing) gtk_widget_destroy(window);
    windows.clear();
    for (const std::weak_ptr<ViewHold>& held : view_holds)
        if (std::shared_ptr<ViewHold> hold = held.lock()) hold->end_page();
    view_holds.clear();
}

void GtkShell::Impl::post_exit_request_after_last_window() {
    enqueue(MainJob([this] {
        if (windows.empty()) handle_exit_request(std::nullopt);
    }));
}

void GtkShell::Impl::dispatch_window_event(WindowEvent& event) {
    if (handlers.window_event) handlers.window_event(event);
    if (handlers.run_event) {
        RunEvent run_event;
        run_event.kind = RunEventKind::Window;
        run_event.window = event;
        handlers.run_event(run_event);
        if (run_event.window->close_prevented()) event.prevent_close();
    }
}

// ---------------------------------------------------------------------------
// the main queue

void GtkShell::post_to_main(MainJob job) { impl_->enqueue(std::move(job)); }

bool GtkShell::on_main_thread() const { return impl_->main_thread.load() == std::this_thread::get_id(); }

void GtkShell::Impl::enqueue(QueueItem item) {
    bool schedule = false;
    {
        std::lock_guard lock(queue_mutex);
        if (ended) {
            // An answer keeps its page's WebKit objects: released with the shell.
            if (auto* answer = std::get_if<PageAnswer>(&item)) late_answers.push_back(std::move(*answer));
            return;  // anything else is dropped: destroyed outside the lock below
        }
        queue.push_back(std::move(item));
        if (!dispatch_scheduled && started) {
            dispatch_scheduled = true;
            schedule = true;
        }
    }
    if (schedule)
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->drain();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
}

void GtkShell::Impl::drain() {
    const auto deadline = std::chrono::steady_clock::now() + kDrainBudget;
    std::vector<GtkWindowEntry*> touched;
    for (;;) {
        std::deque<QueueItem> batch;
        {
            std::lock_guard lock(queue_mutex);
            if (queue.empty() || ended) {
                dispatch_scheduled = false;
                break;
            }
            batch.swap(queue);
        }
        for (QueueItem& item : batch) {
            if (auto* event = std::get_if<EventMessage>(&item)) {
                deliver_event(*event, touched);
                continue;
            }
            // A job sees every event queued before it already sent on.
            flush_events(touched);
            if (auto* answer = std::get_if<PageAnswer>(&item))
                answer->send();
            else
                std::get<MainJob>(item)();
        }
        flush_events(touched);
        if (std::chrono::steady_clock::now() > deadline) {
            // Let GTK draw and take input, then go on.
            std::lock_guard lock(queue_mutex);
            if (!queue.empty() && !ended)
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    +[](gpointer data) -> gboolean {
                        static_cast<Impl*>(data)->drain();
                        return G_SOURCE_REMOVE;
                    },
                    this, nullptr);
            else
                dispatch_scheduled = false;
            return;
        }
    }
}

void GtkShell::Impl::deliver_event(const EventMessage& event, std::vector<GtkWindowEntry*>& touched) {
    // Back-end listeners first, on this (the main) thread.
    std::vector<EventCallback> fired;
    {
        std::lock_guard lock(listeners_mutex);
        for (auto listener = listeners.begin(); listener != listeners.end();) {
            if (listener->event == event.name &&
                (event.source == listener->label || event.target == listener->label)) {
                fired.push_back(std::move(listener->callback));
                listener = listeners.erase(listener);
            } else {
                ++listener;
            }
        }
    }
    if (!fired.empty()) {
        auto payload = record::parse_json(event.payload_json);
        const Event delivered{event.name, payload ? std::move(*payload) : Json(), event.source, event.target};
        for (auto& callback : fired) callback(delivered);
    }
    const auto add = [&](GtkWindowEntry* entry) {
        if (entry->pending.empty()) touched.push_back(entry);
        entry->pending.push_back(&event);
    };
    if (event.target) {
        if (GtkWindowEntry* entry = find(*event.target)) add(entry);
    } else {
        for (auto& [label, entry] : windows) add(entry.get());
    }
}

void GtkShell::Impl::flush_events(std::vector<GtkWindowEntry*>& touched) {
    for (GtkWindowEntry* entry : touched) {
        // A window destroyed by a job of this batch took its events with it.
        bool alive = false;
        for (auto& [label, live] : windows) alive = alive || live.get() == entry;
        if (!alive || !entry->view || !served_from_store(entry->view)) {
            if (alive) entry->pending.clear();
            continue;
        }
        std::size_t first = 0;
        while (first < entry->pending.size()) {
            record::JsonWriter meta;
            meta.begin_array();
            GVariantBuilder payloads;
            g_variant_builder_init(&payloads, G_VARIANT_TYPE("a{sv}"));
            std::size_t bytes = 0;
            std::size_t index = 0;
            std::size_t next = first;
            for (; next < entry->pending.size() && (next == first || bytes < kBatchBytes); ++next, ++index) {
                const EventMessage& event = *entry->pending[next];
                meta.begin_array();
                meta.write_string(event.name);
                if (event.target)
                    meta.write_string(*event.target);
                else
                    meta.write_null();
                if (event.source)
                    meta.write_string(*event.source);
                else
                    meta.write_null();
                meta.end_array();
                const std::string key = std::to_string(index);
                // A variant string must be UTF-8; a payload that is not cannot be JSON either.
                const bool utf8 =
                    g_utf8_validate(event.payload_json.data(), gssize(event.payload_json.size()), nullptr);
                g_variant_builder_add(&payloads, "{sv}", key.c_str(),
                                      g_variant_new_string(utf8 ? event.payload_json.c_str() : "null"));
                bytes += event.payload_json.size();
            }
            meta.end_array();
            GVariantBuilder arguments;
            g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&arguments, "{sv}", "meta", g_variant_new_string(meta.text().c_str()));
            g_variant_builder_add(&arguments, "{sv}", "payloads", g_variant_builder_end(&payloads));
            static constexpr char body[] =
                "return typeof window.__ARBORIX_DELIVER__ === 'function' ? window.__ARBORIX_DELIVER__(meta, payloads) : 0;";
            webkit_web_view_call_async_javascript_function(entry->view, body, -1,
                                                           g_variant_builder_end(&arguments), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr);
            first = next;
        }
        entry->pending.clear();
    }
    touched.clear();
}

tasks::BlockingPool& GtkShell::command_pool() { return impl_->command_pool; }
tasks::BlockingPool& GtkShell::blocking_pool() { return impl_->blocking_pool; }

// ---------------------------------------------------------------------------
// events and listeners

Done GtkShell::send_event(EventMessage event) {
    if (event.target && !has_window(*event.target)) return std::unexpected(window_not_found(*event.target));
    impl_->enqueue(std::move(event));
    return {};
}

ListenerId GtkShell::once(std::string_view label, std::string_view event, EventCallback callback) {
    std::lock_guard lock(impl_->listeners_mutex);
    const ListenerId id = impl_->next_listener++;
    impl_->listeners.push_back(
        Impl::Listener{id, std::string(label), std::string(event), std::move(callback)});
    return id;
}

void GtkShell::unlisten(ListenerId id) {
    std::lock_guard lock(impl_->listeners_mutex);
    std::erase_if(impl_->listeners, [id](const Impl::Listener& listener) { return listener.id == id; });
}

std::string GtkShell::resource_folder() const { return impl_->options.resource_folder; }

std::expected<std::string, std::string> GtkShell::asset(std::string_view path) const {
    if (!impl_->options.assets) return std::unexpected(fmt::format("asset not found: {}", path));
    return impl_->options.assets->get(path);
}

}  // namespace arborix::shell
