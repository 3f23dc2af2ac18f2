// The test host of the desktop shell: the real GTK and WebKitGTK shell with
// a small router of test commands, serving the fixture pages of pages/
// (packed like the front end). WebKitWebDriver starts it and drives its
// windows; see tests/desktop/shell/shell.test.mjs.
//
// Options (after the program name, from the WebDriver's browser arguments):
//   --allow-navigation PREFIX   views may also show addresses starting so
//                               (the local server of the no-answer test)
//
// Commands (JSON arguments as the page API sends them):
//   echo {value}                  answers value
//   fail {message}                fails with message
//   not_json                      answers a text that is not JSON
//   bytes_length                  the length of a byte body
//   big {bytes}                   a text of that many bytes ("x" repeated), written as large
//                                 answers are: into a writer told the answer's length first
//   large_answer {rows}           {rows: [{index, value, label}]}: numbers, escapes and text
//                                 of one to four UTF-8 bytes a character (about 80 bytes a row)
//   emit_events {event, count}    a thread sends count events {index} to the caller
//   hold {value}                  answers value only once release is called
//   release {event}               answers the held calls in the order they came, then sends
//                                 event {released: count} to the caller
//   emit_to {label, event, payload}  the back end sends one event to one window
//   broadcast {event, payload}    the back end sends one event to every window
//   open_window {label, page}     a new window on a page of the store
//   window_state {label}          visible, focused, minimized, position, size, title
//   listen_once {label, event}    a one-shot back-end listener; heard lists what it heard
//   heard                         the back-end listeners' events, in order
//   touch / touches               a counter: what a page that gets no answer cannot change
//   choose_file                   the back end's open dialog, on the blocking pool
//   set_menu                      replaces the start-up menu (File > Say Goodbye) by Test > Say
//                                 Hello (Ctrl+K); choosing an item emits "menu" {id} to every window
//   keep_open {label, keep}       while kept, a close request of that window is prevented and
//                                 the page hears "close-requested" {label}
//   window_events {label}         the window events of that window so far, by kind name
//   exit {code}                   asks the application to end
//   answer_after_exit {value}     asks the application to end and answers value only once
//                                 its loop has ended (main answers it after run returns)
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/context/app_context.hpp"
#include "desktop/context/app_folders.hpp"
#include "desktop/context/content_security_policy.hpp"
#include "desktop/context/permissions.hpp"
#include "desktop/shell/context_pages.hpp"
#include "desktop/shell/gtk/gtk_shell.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/json_writer.hpp"

namespace {

using namespace arborix;
using shell::Json;
using Answer = std::expected<std::string, std::string>;

struct Host {
    shell::GtkShell* shell = nullptr;
    std::atomic<int> touches{0};
    std::mutex heard_mutex;
    std::vector<Json> heard;
    std::mutex windows_mutex;
    std::set<std::string> kept_open;
    std::map<std::string, std::vector<std::string>> window_events;
    std::mutex held_mutex;
    std::vector<shell::Invocation> held;
    // Calls answered only after the loop has ended.
    std::vector<shell::Invocation> after_exit;
};

const char* kind_name(shell::WindowEventKind kind) {
    switch (kind) {
        case shell::WindowEventKind::Resized:
            return "resized";
        case shell::WindowEventKind::Moved:
            return "moved";
        case shell::WindowEventKind::CloseRequested:
            return "close-requested";
        case shell::WindowEventKind::Destroyed:
            return "destroyed";
        case shell::WindowEventKind::FocusGained:
            return "focus-gained";
        case shell::WindowEventKind::FocusLost:
            return "focus-lost";
        case shell::WindowEventKind::Other:
            return "other";
    }
    return "?";
}

Answer run_command(Host& host, const shell::Invocation& call) {
    shell::Shell& app = *host.shell;
    const std::string& name = call.command;
    if (name == "bytes_length") {
        if (!call.body_is_bytes) return std::unexpected(std::string("expected a byte body"));
        return std::to_string(call.body.size());
    }
    auto parsed =
        record::parse_json(call.body_is_bytes ? std::string_view("{}") : std::string_view(call.body));
    if (!parsed) return std::unexpected(parsed.error());
    Json args = std::move(*parsed);
    const auto text = [&](const char* key) { return args.value(key, std::string()); };

    if (name == "echo") return record::json_text(args.value("value", Json()));
    if (name == "fail") return std::unexpected(text("message"));
    if (name == "not_json") return std::string("{\"rows\": [1, 2");
    if (name == "big") {
        const std::string text(args.value("bytes", std::size_t(0)), 'x');
        record::JsonWriter writer;
        writer.reserve(record::json_string_length(text));
        writer.write_string(text);
        return writer.take();
    }
    if (name == "large_answer") {
        // The page rebuilds the same rows and compares (shell.test.mjs).
        const long rows = args.value("rows", 0L);
        record::JsonWriter writer;
        writer.reserve(std::size_t(rows) * 96 + 16);
        writer.begin_object();
        writer.key("rows");
        writer.begin_array();
        for (long index = 0; index < rows; ++index) {
            writer.begin_object();
            writer.key("index");
            writer.write_integer(index);
            writer.key("label");
            writer.write_string(fmt::format("row {} \"é\"\\\n\t\u2028 µm² 🌱 \x01", index));
            writer.key("value");
            writer.write_f64(double(index) * 0.25 - 1e-7);
            writer.end_object();
        }
        writer.end_array();
        writer.end_object();
        return writer.take();
    }
    if (name == "emit_events") {
        auto port = app.window_event_port(call.window_label);
        const std::string event = text("event");
        const long count = args.value("count", 0L);
        std::thread([port, event, count] {
            for (long index = 0; index < count; ++index) port->send(event, Json{{"index", index}});
        }).detach();
        return std::string("null");
    }
    if (name == "release") {
        std::vector<shell::Invocation> held;
        {
            std::lock_guard lock(host.held_mutex);
            held.swap(host.held);
        }
        for (shell::Invocation& call : held) {
            auto value = record::parse_json(call.body);
            if (value)
                call.responder.resolve(record::json_text(value->value("value", Json())));
            else
                call.responder.reject(value.error());
        }
        auto sent = app.emit_to(call.window_label, text("event"), Json{{"released", held.size()}});
        if (!sent) return std::unexpected(sent.error());
        return std::string("null");
    }
    if (name == "emit_to") {
        auto sent = app.emit_to(text("label"), text("event"), args.value("payload", Json()));
        if (!sent) return std::unexpected(sent.error());
        return std::string("null");
    }
    if (name == "broadcast") {
        auto sent = app.emit(text("event"), args.value("payload", Json()));
        if (!sent) return std::unexpected(sent.error());
        return std::string("null");
    }
    if (name == "open_window") {
        shell::WindowOptions options;
        options.label = text("label");
        options.page = args.value("page", std::string("index.html"));
        options.title = "Host " + options.label;
        options.inner_size = {640, 480};
        auto created = app.create_window(options);
        if (!created) return std::unexpected(created.error());
        return std::string("null");
    }
    if (name == "window_state") {
        const std::string label = text("label");
        auto visible = app.is_visible(label);
        if (!visible) return std::unexpected(visible.error());
        auto position = app.outer_position(label);
        auto size = app.inner_size(label);
        Json state{{"visible", *visible},
                   {"focused", app.is_focused(label).value_or(false)},
                   {"minimized", app.is_minimized(label).value_or(false)},
                   {"title", app.title(label).value_or("")},
                   {"x", position ? position->x : 0},
                   {"y", position ? position->y : 0},
                   {"width", size ? size->width : 0},
                   {"height", size ? size->height : 0}};
        return record::json_text(state);
    }
    if (name == "listen_once") {
        app.once(text("label"), text("event"), [&host](const shell::Event& event) {
            std::lock_guard lock(host.heard_mutex);
            host.heard.push_back(Json{{"event", event.name},
                                      {"payload", event.payload},
                                      {"source", event.source ? Json(*event.source) : Json()},
                                      {"target", event.target ? Json(*event.target) : Json()}});
        });
        return std::string("null");
    }
    if (name == "heard") {
        std::lock_guard lock(host.heard_mutex);
        return record::json_text(Json(host.heard));
    }
    if (name == "keep_open") {
        std::lock_guard lock(host.windows_mutex);
        if (args.value("keep", true))
            host.kept_open.insert(text("label"));
        else
            host.kept_open.erase(text("label"));
        return std::string("null");
    }
    if (name == "window_events") {
        std::lock_guard lock(host.windows_mutex);
        return record::json_text(Json(host.window_events[text("label")]));
    }
    if (name == "touch") return std::to_string(++host.touches);
    if (name == "touches") return std::to_string(host.touches.load());
    if (name == "exit") {
        app.request_exit(args.value("code", 0));
        return std::string("null");
    }
    if (name == "set_menu") {
        shell::Menu menu{{shell::MenuItem::submenu(
            "Test",
            {shell::MenuItem::action("say_hello", "Say Hello", "cmdOrCtrl+K"), shell::MenuItem::separator(),
             shell::MenuItem::action("disabled", "Disabled", std::nullopt, false)})}};
        auto set = app.set_menu(menu);
        if (!set) return std::unexpected(set.error());
        return std::string("null");
    }
    return std::unexpected("Command " + name + " not found");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> extra_prefixes;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--allow-navigation") extra_prefixes.emplace_back(argv[++i]);

    // The fixture pages, packed at build time like the front end.
    std::ifstream pack_file(ARBORIX_HOST_PACK, std::ios::binary);
    static const std::string pack_bytes((std::istreambuf_iterator<char>(pack_file)),
                                        std::istreambuf_iterator<char>());
    auto store = context::AssetStore::from_pack(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(pack_bytes.data()), pack_bytes.size()));
    if (!store) {
        std::fprintf(stderr, "host: cannot read the page pack %s: %s\n", ARBORIX_HOST_PACK,
                     store.error().c_str());
        return 2;
    }
    static const context::AssetStore pages = *store;

    shell::GtkShellOptions options;
    options.assets = std::make_shared<shell::StorePageAssets>(pages);
    options.permissions =
        std::make_shared<shell::ContextPagePermissions>(std::make_shared<context::Permissions>());
    options.content_security_policy = std::string(context::content_security_policy());
    if (auto data = context::web_data_dir()) options.web_data_folder = data->string();
    options.extra_navigation_prefixes = extra_prefixes;
    options.read_environment();

    Host host;
    shell::GtkShell gtk(options);
    host.shell = &gtk;

    shell::Handlers handlers;
    handlers.invoke = [&host](shell::Invocation& call) {
        if (call.command == "hold") {
            std::lock_guard lock(host.held_mutex);
            host.held.push_back(std::move(call));
            return true;
        }
        if (call.command == "answer_after_exit") {
            {
                std::lock_guard lock(host.held_mutex);
                host.after_exit.push_back(std::move(call));
            }
            host.shell->request_exit(0);
            return true;
        }
        if (call.command == "choose_file") {
            host.shell->blocking_pool().run([&host, responder = std::move(call.responder)]() mutable {
                command::FileDialogRequest request;
                request.title = "Choose a File";
                auto chosen = host.shell->choose_file_to_open(request);
                responder.resolve(chosen ? record::json_text(Json(*chosen)) : "null");
            });
            return true;
        }
        host.shell->command_pool().run(
            [&host, call = std::move(call)]() mutable { call.responder.answer(run_command(host, call)); });
        return true;
    };
    // As the application does: the menu is installed once the first window exists.
    handlers.setup = [&host]() -> shell::Done {
        return host.shell->set_menu(shell::Menu{
            {shell::MenuItem::submenu("File", {shell::MenuItem::action("goodbye", "Say Goodbye")})}});
    };
    handlers.menu_event = [&host](std::string_view id) {
        (void)host.shell->emit("menu", Json{{"id", std::string(id)}});
    };
    handlers.window_event = [&host](shell::WindowEvent& event) {
        bool keep = false;
        {
            std::lock_guard lock(host.windows_mutex);
            host.window_events[event.label].push_back(kind_name(event.kind));
            keep =
                event.kind == shell::WindowEventKind::CloseRequested && host.kept_open.contains(event.label);
        }
        if (keep) {
            event.prevent_close();
            (void)host.shell->emit("close-requested", Json{{"label", event.label}});
        }
    };
    handlers.run_event = [](shell::RunEvent& event) {
        if (event.kind == shell::RunEventKind::Ready) std::printf("host: ready\n");
        if (event.kind == shell::RunEventKind::Exit)
            std::printf("host: exit %d\n", event.exit_code.value_or(0));
        std::fflush(stdout);
    };

    shell::WindowOptions main_window;
    main_window.label = "main";
    main_window.title = "Host main";
    main_window.inner_size = {800, 600};
    const int code = gtk.run({main_window}, std::move(handlers));
    // The calls still waiting are answered now, after the loop, while the shell
    // exists: what the shell does with answers that come after its end.
    std::vector<shell::Invocation> waiting;
    {
        std::lock_guard lock(host.held_mutex);
        waiting.swap(host.after_exit);
        for (shell::Invocation& call : host.held) waiting.push_back(std::move(call));
        host.held.clear();
    }
    for (shell::Invocation& call : waiting) {
        auto value = record::parse_json(call.body);
        call.responder.resolve(value ? record::json_text(value->value("value", Json())) : "null");
    }
    return code;
}
