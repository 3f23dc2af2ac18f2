// Between the pages and the back end: the web context with its data
// folders, the arborix:// scheme, the page API and the message handler of
// every view, where a view may go, and WebDriver's automation sessions.
#include <fmt/core.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <nlohmann/json.hpp>

#include "core/utils/console_lines.hpp"
#include "desktop/shell/gtk/gtk_shell_impl.hpp"
#include "desktop/shell/page_operations.hpp"
#include "service/record/json_writer.hpp"

namespace arborix::shell {

namespace {

constexpr char kScheme[] = "arborix";
constexpr char kOrigin[] = "arborix://app/";
constexpr char kHandlerName[] = "arborix";

bool starts_with(const char* text, std::string_view prefix) {
    return text && std::string_view(text).starts_with(prefix);
}

// ---- the scheme

void finish_request(WebKitURISchemeRequest* request, std::expected<PageResource, std::string> answer,
                    const std::string& policy) {
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(answer->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), +[](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    std::string type = answer->content_type;
    if (!answer->charset.empty()) type += "; charset=" + answer->charset;
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    const bool ours = parsed && g_strcmp0(g_uri_get_host(parsed), "app") == 0;
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    impl->last_page_activity = g_get_monotonic_time();
    if (!ours || !impl->options.assets) {
        finish_request(request, std::unexpected(fmt::format("asset not found: {}", uri ? uri : "")), {});
        return;
    }
    // Decompressing a large module takes a while: not on the main thread.
    // The request is held until it is answered on the main thread.
    g_object_ref(request);
    std::shared_ptr<WebKitURISchemeRequest> held(request,
                                                 [](WebKitURISchemeRequest* r) { g_object_unref(r); });
    impl->command_pool.run([impl, held, path = std::move(path)]() mutable {
        auto answer = impl->options.assets->resolve(path);
        impl->shell.post_to_main([impl, held = std::move(held), answer = std::move(answer)]() mutable {
            finish_request(held.get(), std::move(answer), impl->options.content_security_policy);
        });
    });
}

// ---- policies

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is downloaded: what a view cannot show is dropped.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link to a new window and window.open go to the window that asked,
        // when they stay among the application's pages.
        if (uri && entry->impl->may_navigate(uri)) webkit_web_view_load_uri(view, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!uri || !entry->impl->may_navigate(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // New windows come only from the back end.
    return nullptr;
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    // window.close() in a page asks as the close button does.
    (void)entry->impl->shell.request_close(entry->label);
}

// A page loaded: time to make the view that the next window will take.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWindowEntry*>(data)->impl->schedule_spare_view();
}

gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    utils::print_error_line(fmt::format("the page of window {} stopped ({}); it is loaded again",
                                        entry->label,
                                        reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory"));
    webkit_web_view_reload(view);
    return TRUE;
}

// ---- messages from pages

// The answer of one page call, sent once on the main thread. It keeps the
// page's view until it has been sent (ViewHold); declared first, the hold is
// released last.
struct Reply {
    std::shared_ptr<ViewHold> view_hold;
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    ~Reply() {
        if (reply) webkit_script_message_reply_unref(reply);
        if (context) g_object_unref(context);
    }
};

// An answer crosses to the page as its JSON text, one string, which the page
// API parses: a value built here would be copied into the web process object
// by object (an answer of 100,000 small records took 13 s that way, against
// 2 s as text). Handing large answers over the arborix scheme instead (the
// reply naming a one-shot address that the page fetches) was measured and is
// slower: a 10 MB answer took 95-160 ms that way against 75-90 ms here (the
// 100,000 records about the same both ways).
void send_reply(const std::shared_ptr<Reply>& reply, bool ok, const std::string& text) {
    if (!ok) {
        webkit_script_message_reply_return_error_message(reply->reply, text.c_str());
        return;
    }
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(reply->context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply->reply, value);
    g_object_unref(value);
}

std::optional<std::string> string_property(JSCValue* message, const char* name) {
    if (!jsc_value_object_has_property(message, name)) return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::optional<std::string> text;
    if (value && jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars ? chars : "";
        g_free(chars);
    }
    if (value) g_object_unref(value);
    return text;
}

// A byte body travels as Base64 text: typed arrays do not survive the
// message's serialisation as such.
std::optional<std::string> bytes_property(JSCValue* message) {
    std::optional<std::string> text = string_property(message, "bytes64");
    if (!text) return std::nullopt;
    gsize length = 0;
    guchar* data = g_base64_decode(text->c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(data), length);
    g_free(data);
    return bytes;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    GtkShell::Impl* impl = entry->impl;
    impl->last_page_activity = g_get_monotonic_time();
    // Only the application's own pages are answered; the caller is the
    // sending view, whatever the message says.
    if (!impl->served_from_store(entry->view)) return TRUE;

    auto answer = std::make_shared<Reply>();
    answer->view_hold = entry->view_hold;
    answer->reply = webkit_script_message_reply_ref(reply);
    answer->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    const auto respond = [&](bool ok, const std::string& text) { send_reply(answer, ok, text); };

    if (!jsc_value_is_object(message)) {
        respond(false, "a call must be an object");
        return TRUE;
    }
    const std::optional<std::string> command = string_property(message, "cmd");
    if (!command) {
        respond(false, "a call must name its command");
        return TRUE;
    }
    const std::string& name = *command;
    PagePermissions* permissions = impl->options.permissions.get();

    if (name == page_operation::kEventEmit || name == page_operation::kEventEmitTo) {
        const std::optional<std::string> event = string_property(message, "event");
        std::optional<std::string> target = string_property(message, "target");
        if (!event || (name == page_operation::kEventEmitTo && !target)) {
            respond(false, fmt::format("invalid args for command `{}`: an event name and a target", name));
            return TRUE;
        }
        if (name == page_operation::kEventEmit) target.reset();
        if (!permissions) {
            respond(false, fmt::format("Command {} not allowed by ACL", name));
            return TRUE;
        }
        auto sent = send_page_event(impl->shell, *permissions, true, entry->label, *event, std::move(target),
                                    string_property(message, "args").value_or("null"));
        respond(bool(sent), sent ? "null" : sent.error());
        return TRUE;
    }

    Invocation invocation;
    invocation.command = name;
    invocation.window_label = entry->label;
    if (auto bytes = bytes_property(message)) {
        invocation.body = std::move(*bytes);
        invocation.body_is_bytes = true;
    } else {
        invocation.body = string_property(message, "args").value_or("{}");
    }
    // The reply and its JavaScript context are WebKit's and may only be released on
    // the main thread, but a command answers (and its responder goes) on whatever
    // thread ran it: the answer takes the responder's reference along to the main
    // thread, so that the last one never drops on the command's thread.
    invocation.responder = Responder(name, [impl, answer](bool ok, std::string text) mutable {
        impl->enqueue(PageAnswer{
            [answer = std::move(answer), ok, text = std::move(text)] { send_reply(answer, ok, text); }});
    });

    if (is_page_operation(name)) {
        if (!permissions) {
            invocation.responder.reject(fmt::format("Command {} not allowed by ACL", name));
            return TRUE;
        }
        if (page_operation_blocks(name)) {
            impl->blocking_pool.run([impl, permissions, invocation = std::move(invocation)]() mutable {
                run_page_operation(impl->shell, *permissions, std::move(invocation), true);
            });
        } else {
            run_page_operation(impl->shell, *permissions, std::move(invocation), true);
        }
        return TRUE;
    }
    const bool taken = impl->handlers.invoke && impl->handlers.invoke(invocation);
    if (!taken) invocation.responder.reject(fmt::format(fmt::runtime(command_not_found_text), name));
    return TRUE;
}

// ---- automation

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    std::expected<std::string, std::string> label;
    if (impl->options.automation_window) {
        label = impl->options.automation_window(impl->shell);
    } else {
        char* uuid = g_uuid_string_random();
        WindowOptions options;
        options.label = std::string("document-") + uuid;
        g_free(uuid);
        options.title = "Arborix - Untitled";
        options.inner_size = {900, 600};
        options.min_inner_size = LogicalSize{800, 600};
        auto created = impl->create(options);
        label = created ? std::expected<std::string, std::string>(options.label)
                        : std::unexpected(created.error());
    }
    if (!label) {
        utils::print_error_line("automation: cannot open a window: " + label.error());
        return nullptr;
    }
    GtkWindowEntry* entry = impl->find(*label);
    return entry ? entry->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Arborix");
    webkit_application_info_set_version(info, 2, 3, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

}  // namespace

void GtkShell::Impl::set_up_context() {
    WebKitWebsiteDataManager* data = nullptr;
    if (!options.web_data_folder.empty()) {
        g_mkdir_with_parents(options.web_data_folder.c_str(), 0700);
        const std::string cache =
            options.web_cache_folder.empty() ? options.web_data_folder + "/cache" : options.web_cache_folder;
        data = webkit_website_data_manager_new("base-data-directory", options.web_data_folder.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The pages' assets never change while the application runs, so the web
    // process keeps what it has loaded: without its memory cache every icon of
    // every re-rendered panel, and every module the preload scanner fetched,
    // is asked of the scheme again, some two hundred requests more per window.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);

    if (options.allow_automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Under automation the pages' console goes to standard output, for the tests' logs.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.allow_automation);
}

bool GtkShell::Impl::served_from_store(WebKitWebView* view) const {
    return starts_with(webkit_web_view_get_uri(view), kOrigin);
}

bool GtkShell::Impl::may_navigate(std::string_view uri) const {
    if (uri.starts_with(kOrigin) || uri == "about:blank" || uri == "about:srcdoc") return true;
    for (const std::string& prefix : options.extra_navigation_prefixes)
        if (!prefix.empty() && uri.starts_with(prefix)) return true;
    return false;
}

WebKitWebView* GtkShell::Impl::make_view(WebKitUserContentManager* content) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings", settings,
        "is-controlled-by-automation", gboolean(options.allow_automation), nullptr));
    if (options.page_background) {
        // The view paints this colour until its page has drawn its first frame; for a
        // spare view that is also its empty page's colour, the first its window shows.
        const RgbColour& colour = *options.page_background;
        const GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
        webkit_web_view_set_background_color(view, &background);
    }
    return view;
}

// Made once the pages have been quiet a while (no asset asked for, no call
// made): a web process that starts beside a window's loading workspace slows it
// by more than it saves the next window.
void GtkShell::Impl::schedule_spare_view() {
    if (spare_view || spare_source || exiting) return;
    constexpr gint64 quiet_us = 500'000;
    const gint64 quiet_for = g_get_monotonic_time() - last_page_activity;
    const guint wait_ms = quiet_for >= quiet_us ? 0 : guint((quiet_us - quiet_for) / 1000) + 1;
    spare_source = g_timeout_add_full(
        G_PRIORITY_LOW, wait_ms,
        +[](gpointer data) -> gboolean {
            auto* impl = static_cast<GtkShell::Impl*>(data);
            impl->spare_source = 0;
            if (impl->spare_view || impl->exiting) return G_SOURCE_REMOVE;
            if (g_get_monotonic_time() - impl->last_page_activity < quiet_us) {
                impl->schedule_spare_view();  // not quiet yet: wait again
                return G_SOURCE_REMOVE;
            }
            WebKitUserContentManager* content = webkit_user_content_manager_new();
            impl->spare_view = impl->make_view(content);
            g_object_unref(content);  // the view holds it
            g_object_ref_sink(impl->spare_view);
            // The empty page starts the web process; the window's page later reuses it.
            webkit_web_view_load_uri(impl->spare_view, "about:blank");
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkShell::Impl::drop_spare_view() {
    if (spare_source) g_source_remove(std::exchange(spare_source, 0));
    if (WebKitWebView* view = std::exchange(spare_view, nullptr)) {
        gtk_widget_destroy(GTK_WIDGET(view));
        g_object_unref(view);
    }
}

WebKitWebView* GtkShell::Impl::new_view(GtkWindowEntry& entry) {
    WebKitWebView* view = std::exchange(spare_view, nullptr);
    if (view) {
        entry.content = webkit_web_view_get_user_content_manager(view);
    } else {
        entry.content = webkit_user_content_manager_new();
        view = make_view(entry.content);
        g_object_unref(entry.content);  // the view holds it
        g_object_ref_sink(view);
    }
    // The page API, with this window's label as a JSON string. Added to a spare
    // view's content before its page is asked for, so the page has it from its start.
    std::string source = page_api;
    const std::string placeholder = "\"@LABEL@\"";
    if (auto at = source.find(placeholder); at != std::string::npos)
        source.replace(at, placeholder.size(), record::json_text(Json(entry.label)));
    const char* allow[] = {"arborix://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(entry.content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(entry.content, kHandlerName,
                                                                           nullptr);
    g_signal_connect(entry.content, "script-message-with-reply-received::arborix", G_CALLBACK(on_message),
                     &entry);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &entry);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &entry);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), &entry);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &entry);
    return view;
}

}  // namespace arborix::shell
