// Windows: creation with their options, the window events, and the window
// commands and queries of the port, each carried out on the main thread.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "desktop/shell/gtk/gtk_shell_impl.hpp"

// Last: X11's headers define macros (Always, None, ...) that the project's
// headers use as names.
#include <gdk/gdkx.h>

namespace arborix::shell {

namespace {

// Logical (toolkit) pixels to physical pixels and back.
int scale_of(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

// Rounds to the nearest whole pixel and never goes below 1: 799.5 gives 800, and 0.2 rounds to 0
// and becomes 1. The floor matters for the default size, where GTK reads -1 as "no size given".
int logical(double value) { return std::max(1, int(std::lround(value))); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    // The entry may be freed during this call, since a close that nobody prevents destroys the
    // window. Read nothing from it afterwards.
    entry->impl->close_requested(*entry);
    // The shell decides: the default handler never destroys a window.
    return TRUE;
}

// Runs before the window destroys its children: the view is still inside it.
void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    // Takes the entry out of the window map and frees it, so `entry` dangles once this returns.
    entry->impl->destroyed(*entry);
}

// GTK sends one signal for moves and resizes alike; comparing with the last geometry tells which
// it was. From 100,100 at 800x600 to 120,100 at 800x600 only Moved goes out. The first event of a
// window finds both fields empty and so reports both.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    const std::pair<int, int> position{event->x, event->y};
    const std::pair<int, int> size{event->width, event->height};
    const bool moved = entry->position != position;
    const bool resized = entry->size != size;
    // Stored before any dispatch, so that a configure event caused by a handler is compared with
    // the new geometry.
    entry->position = position;
    entry->size = size;
    if (moved) {
        WindowEvent window_event(entry->label, WindowEventKind::Moved);
        entry->impl->dispatch_window_event(window_event);
    }
    if (resized) {
        WindowEvent window_event(entry->label, WindowEventKind::Resized);
        entry->impl->dispatch_window_event(window_event);
    }
    // FALSE passes the event on to GTK's own handler, which keeps the window's size and layout up
    // to date.
    return FALSE;
}

// Serves both focus signals; `event->in` tells gaining from losing.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    WindowEvent window_event(entry->label,
                             event->in ? WindowEventKind::FocusGained : WindowEventKind::FocusLost);
    entry->impl->dispatch_window_event(window_event);
    return FALSE;
}

// Only a change of the iconified bit is reported from here. Other state changes, such as
// maximising or tiling, leave it as it was and send nothing.
gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    const bool iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (iconified != entry->iconified) {
        entry->iconified = iconified;
        // Minimising and restoring change what the window shows: reported as
        // a resize, so that geometry stores look again.
        WindowEvent window_event(entry->label, WindowEventKind::Resized);
        entry->impl->dispatch_window_event(window_event);
    }
    return FALSE;
}

// The window's own background (what shows before its web view draws, and
// around it) in `colour`, above the theme's.
void paint_window_background(GtkWidget* window, const RgbColour& colour) {
    // Doubled braces are literal ones in fmt, and each channel becomes two hex digits: 75, 75, 75
    // gives "window { background-color: #4B4B4B; }".
    const std::string css = fmt::format("window {{ background-color: #{:02X}{:02X}{:02X}; }}", colour.red,
                                        colour.green, colour.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    // A provider added to one style context applies to that widget alone, so neither the window's
    // children nor other windows take the colour from it.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference, so the provider lives as long as the window needs
    // it.
    g_object_unref(provider);
}

// A new scale factor changes every physical position and size the port answers, even when the
// logical geometry is the same. The event carries no numbers, only that something changed.
void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* entry = static_cast<GtkWindowEntry*>(data);
    WindowEvent window_event(entry->label, WindowEventKind::Other);
    entry->impl->dispatch_window_event(window_event);
}

}  // namespace

// Takes a reference of its own, so the view outlives the container's reference when the window
// lets go of it.
ViewHold::ViewHold(WebKitWebView* held) : view(WEBKIT_WEB_VIEW(g_object_ref(held))) {}

// With the window gone the view has no parent left to destroy it, so the hold does. Otherwise the
// window still owns that step and only the reference is dropped. The destroy comes before the
// unref, while the pointer is certainly valid.
ViewHold::~ViewHold() {
    if (window_gone) gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
}

void ViewHold::outlive_window() {
    if (window_gone) return;
    window_gone = true;
    // Must happen before the window destroys its children, or the view would be destroyed with
    // them. The hold's reference keeps the view alive when the container drops its own.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view)))
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view));
}

// Ends only the process behind the page; the view object stays until the hold is released.
void ViewHold::end_page() { webkit_web_view_terminate_web_process(view); }

// Reads the map without a lock, so it belongs on the main thread. The pointer is good only until
// that window is destroyed; look the label up again after anything that can run handlers.
GtkWindowEntry* GtkShell::Impl::find(std::string_view label) {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
}

// Every refusal comes before the first widget is made, so a failed call leaves nothing behind.
// After that the order counts: visual, view, signals, registration, load, and showing last.
Done GtkShell::Impl::create(const WindowOptions& options) {
    if (options.label.empty()) return std::unexpected(std::string(window_label_empty_text));
    if (windows.contains(options.label))
        return std::unexpected(fmt::format(fmt::runtime(window_exists_text), options.label));
    if (exiting) return std::unexpected(std::string(shell_ended_text));

    // On the heap because the signal handlers keep its address: moving the pointer into the map
    // later leaves the entry where it is.
    auto owned = std::make_unique<GtkWindowEntry>();
    GtkWindowEntry& entry = *owned;
    entry.impl = this;
    entry.label = options.label;
    entry.options = options;

    GtkWidget* window = gtk_application_window_new(app);
    entry.window = window;
    GtkWindow* as_window = GTK_WINDOW(window);
    gtk_window_set_title(as_window, options.title.c_str());
    // Sizes in the options are logical already, so they are rounded but not divided by the scale,
    // unlike those given to set_inner_size.
    gtk_window_set_default_size(as_window, logical(options.inner_size.width),
                                logical(options.inner_size.height));
    // Only the limits named in the mask count. With a minimum of 400x300 and no maximum, the zeros
    // left in max_width and max_height are ignored.
    GdkGeometry hints{};
    int hint_mask = 0;
    if (options.min_inner_size) {
        hints.min_width = logical(options.min_inner_size->width);
        hints.min_height = logical(options.min_inner_size->height);
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (options.max_inner_size) {
        hints.max_width = logical(options.max_inner_size->width);
        hints.max_height = logical(options.max_inner_size->height);
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask) gtk_window_set_geometry_hints(as_window, nullptr, &hints, GdkWindowHints(hint_mask));
    gtk_window_set_resizable(as_window, options.resizable);
    gtk_window_set_decorated(as_window, options.decorations);
    // Windows without a frame (the auxiliary windows) show no menu bar either.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), options.decorations);
    gtk_window_set_keep_above(as_window, options.always_on_top);
    // Without this, a window opened in the background could take the keyboard from the one in use.
    gtk_window_set_focus_on_map(as_window, options.focused);
    if (options.centered) gtk_window_set_position(as_window, GTK_WIN_POS_CENTER);
    // Without a compositing manager nothing shows through a window: what is
    // transparent in it shows black, the whole window until its page has drawn
    // (100-450 ms), its page's round corners after. Such a window is opaque in the
    // pages' background instead, like every other window.
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    const bool see_through = options.transparent && rgba && gdk_screen_is_composited(screen);
    if (see_through) {
        // The visual has to be set before the window is realised, because its GDK window is
        // created with it. App-paintable keeps GTK from drawing the theme's background over the
        // transparent area.
        gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    entry.view = new_view(entry);
    entry.view_hold = std::make_shared<ViewHold>(entry.view);
    // Drops the holds of views already gone, so the list does not grow with every window ever
    // opened.
    std::erase_if(view_holds, [](const std::weak_ptr<ViewHold>& held) { return held.expired(); });
    view_holds.push_back(entry.view_hold);
    if (see_through) {
        // Alpha 0: the view paints nothing behind the page, and what lies under the window shows
        // wherever the page is transparent.
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(entry.view, &clear);
    } else if (this->options.page_background) {
        // Set before the window is shown, so that its first frame has it; the view was
        // made with the same colour, which it paints until its page has drawn.
        paint_window_background(window, *this->options.page_background);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry.view));
    g_object_unref(entry.view);  // the window and the hold keep it

    // All handlers get the entry's address as data, and destroyed() disconnects them by that same
    // address. A new handler must follow this, or it would outlive the entry.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &entry);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &entry);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &entry);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), &entry);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), &entry);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), &entry);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), &entry);

    // Registered before the page loads and the window is shown, so that events and lookups by
    // label that follow find it. `entry` stays valid, as only the owning pointer moves.
    windows.emplace(options.label, std::move(owned));
    {
        // Copies of the map's keys for other threads, which may not touch the map itself. They
        // must change together with it, here and in destroyed().
        std::lock_guard lock(labels_mutex);
        labels.insert(options.label);
        order.push_back(options.label);
    }

    std::string page = options.page;
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    webkit_web_view_load_uri(entry.view, ("arborix://app/" + page).c_str());

    gtk_widget_show(GTK_WIDGET(entry.view));
    // Presenting also asks for focus, while a plain show only puts the window on screen. Realising
    // creates the GDK window without mapping it.
    if (options.visible) {
        if (options.focused)
            gtk_window_present(as_window);
        else
            gtk_widget_show(window);
    } else {
        // A hidden window still loads and runs its page.
        gtk_widget_realize(window);
    }
    return {};
}

// Asks the handlers first and destroys the window only if none prevented it. During exit the
// request is dropped without asking anyone.
void GtkShell::Impl::close_requested(GtkWindowEntry& entry) {
    if (exiting) return;
    WindowEvent event(entry.label, WindowEventKind::CloseRequested);
    dispatch_window_event(event);
    if (event.close_prevented()) return;
    // The handlers may have destroyed the window themselves meanwhile.
    if (GtkWindowEntry* still = find(entry.label); still == &entry) gtk_widget_destroy(entry.window);
}

// Runs for every way a window can go, whether by a close, the destroy command or GTK itself. The
// entry leaves the map and the label lists before the Destroyed event goes out, so a handler sees
// the label as free and can create a window under it.
void GtkShell::Impl::destroyed(GtkWindowEntry& entry) {
    const std::string label = entry.label;
    auto found = windows.find(label);
    // GTK may emit destroy more than once for a widget, so an entry that is no longer registered
    // is left alone. Comparing the address as well protects another window of the same label.
    if (found == windows.end() || found->second.get() != &entry) return;
    // Keeps the entry alive to the end of this function, although the map has let go of it.
    std::unique_ptr<GtkWindowEntry> owned = std::move(found->second);
    windows.erase(found);
    {
        std::lock_guard lock(labels_mutex);
        labels.erase(label);
        std::erase(order, label);
    }
    // The teardown can still emit signals, and these would carry the address of an entry about to
    // be freed.
    g_signal_handlers_disconnect_by_data(owned->window, owned.get());
    if (owned->view) g_signal_handlers_disconnect_by_data(owned->view, owned.get());
    if (owned->content) g_signal_handlers_disconnect_by_data(owned->content, owned.get());
    // The view leaves the window first, then the entry gives up its share. If no answer is
    // pending, the view is destroyed at the reset; otherwise the last answer to be released does
    // it.
    if (owned->view_hold) owned->view_hold->outlive_window();
    owned->view_hold.reset();
    // During exit neither the event nor another exit request is wanted.
    if (exiting) return;
    WindowEvent event(label, WindowEventKind::Destroyed);
    dispatch_window_event(event);
    // The last window gone: the loop would end, unless the handler keeps it.
    if (windows.empty()) post_exit_request_after_last_window();
}

// ---------------------------------------------------------------------------
// the port's window members

Done GtkShell::create_window(const WindowOptions& options) {
    // The caller waits for the result, so the options can be captured by reference.
    return run_on_main_sync([&]() -> Done { return impl_->create(options); });
}

// Answers from the locked copy without a trip to the main thread. `order` is used because the set
// is sorted by name and would lose the order of creation.
std::vector<std::string> GtkShell::window_labels() {
    std::lock_guard lock(impl_->labels_mutex);
    return impl_->order;
}

// True only for the moment of the call: another thread may see the window go right after. The
// commands therefore look the label up again on the main thread.
bool GtkShell::has_window(std::string_view label) {
    std::lock_guard lock(impl_->labels_mutex);
    return impl_->labels.contains(label);
}

namespace {

// Runs `act` on the window `label` on the main thread.
template <class F>
auto with_window(GtkShell& shell, GtkShell::Impl& impl, std::string_view label, F&& act) {
    using R = std::invoke_result_t<F&, GtkWindowEntry&>;
    // Lookup and action run in one job on the main thread, so the window cannot go between them.
    // An unknown label becomes an error text and `act` is not called.
    return shell.run_on_main_sync([&]() -> R {
        GtkWindowEntry* entry = impl.find(label);
        if (!entry) return std::unexpected(window_not_found(label));
        return act(*entry);
    });
}

}  // namespace

Done GtkShell::show(std::string_view label) {
    return with_window(*this, *impl_, label, [](GtkWindowEntry& entry) -> Done {
        gtk_widget_show(entry.window);
        return {};
    });
}

Done GtkShell::hide(std::string_view label) {
    return with_window(*this, *impl_, label, [](GtkWindowEntry& entry) -> Done {
        gtk_widget_hide(entry.window);
        return {};
    });
}

Done GtkShell::focus(std::string_view label) {
    return with_window(*this, *impl_, label, [](GtkWindowEntry& entry) -> Done {
        // Presenting would show a hidden window, so focusing one does nothing and still counts as
        // success.
        if (!gtk_widget_get_visible(entry.window)) return {};
        // A time stamp from the server, so that the window manager's focus
        // stealing prevention sees a current request.
        GdkWindow* gdk = gtk_widget_get_window(entry.window);
        // Only X11 can give a server time; on another backend, or before the window is realised,
        // GDK_CURRENT_TIME stands.
        guint32 time = GDK_CURRENT_TIME;
        if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
        gtk_window_present_with_time(GTK_WINDOW(entry.window), time);
        return {};
    });
}

// Skips the CloseRequested event, so no handler can prevent it. The destroy signal runs inside the
// call, and the entry is gone before the lambda returns.
Done GtkShell::destroy(std::string_view label) {
    return with_window(*this, *impl_, label, [](GtkWindowEntry& entry) -> Done {
        gtk_widget_destroy(entry.window);
        return {};
    });
}

Done GtkShell::request_close(std::string_view label) {
    // Gives the caller an error at once for an unknown label. Success means only that the request
    // was queued, not that the window closed.
    if (!has_window(label)) return std::unexpected(window_not_found(label));
    // Later, not inside the caller: the handlers of a close may call back.
    post_to_main([impl = impl_.get(), label = std::string(label)] {
        // Looked up again because the window may have gone while the job waited. The label is
        // captured as a string, since the caller's view may not last that long.
        if (GtkWindowEntry* entry = impl->find(label)) impl->close_requested(*entry);
    });
    return {};
}

Done GtkShell::set_title(std::string_view label, std::string_view title) {
    return with_window(*this, *impl_, label, [&](GtkWindowEntry& entry) -> Done {
        // GTK needs a terminating zero, which a string_view does not promise, hence the copy.
        gtk_window_set_title(GTK_WINDOW(entry.window), std::string(title).c_str());
        return {};
    });
}

std::expected<std::string, std::string> GtkShell::title(std::string_view label) {
    return with_window(*this, *impl_, label,
                       [](GtkWindowEntry& entry) -> std::expected<std::string, std::string> {
                           const char* title = gtk_window_get_title(GTK_WINDOW(entry.window));
                           return std::string(title ? title : "");
                       });
}

std::expected<bool, std::string> GtkShell::is_focused(std::string_view label) {
    return with_window(*this, *impl_, label, [](GtkWindowEntry& entry) -> std::expected<bool, std::string> {
        return gtk_window_is_active(GTK_WINDOW(entry.window)) != FALSE;
    });
}

std::expected<bool, std::string> GtkShell::is_visible(std::string_view label) {
    return with_window(*this, *impl_, label, [](GtkWindowEntry& entry) -> std::expected<bool, std::string> {
        // Tells whether the window is shown as a widget; a minimised one still counts as visible.
        return gtk_widget_get_visible(entry.window) != FALSE;
    });
}

std::expected<bool, std::string> GtkShell::is_minimized(std::string_view label) {
    return with_window(*this, *impl_, label, [](GtkWindowEntry& entry) -> std::expected<bool, std::string> {
        // A window not yet realised has no GDK window and so counts as not minimised.
        GdkWindow* gdk = gtk_widget_get_window(entry.window);
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

std::expected<PhysicalPosition, std::string> GtkShell::outer_position(std::string_view label) {
    return with_window(*this, *impl_, label,
                       [](GtkWindowEntry& entry) -> std::expected<PhysicalPosition, std::string> {
                           // GTK and GDK count in logical pixels, the port in physical ones: a
                           // frame at x = 100 with scale 2 is answered as 200.
                           const int scale = scale_of(entry.window);
                           GdkWindow* gdk = gtk_widget_get_window(entry.window);
                           if (gdk && gtk_widget_get_visible(entry.window)) {
                               // The frame's corner, decorations of the window manager included.
                               GdkRectangle frame{};
                               gdk_window_get_frame_extents(gdk, &frame);
                               return PhysicalPosition{frame.x * scale, frame.y * scale};
                           }
                           // A hidden window has no frame on screen to measure, so the position
                           // the toolkit knows is used.
                           int x = 0;
                           int y = 0;
                           gtk_window_get_position(GTK_WINDOW(entry.window), &x, &y);
                           return PhysicalPosition{x * scale, y * scale};
                       });
}

std::expected<PhysicalSize, std::string> GtkShell::inner_size(std::string_view label) {
    return with_window(*this, *impl_, label,
                       [](GtkWindowEntry& entry) -> std::expected<PhysicalSize, std::string> {
                           const int scale = scale_of(entry.window);
                           int width = 0;
                           int height = 0;
                           gtk_window_get_size(GTK_WINDOW(entry.window), &width, &height);
                           return PhysicalSize{std::uint32_t(std::max(0, width * scale)),
                                               std::uint32_t(std::max(0, height * scale))};
                       });
}

Done GtkShell::set_position(std::string_view label, PhysicalPosition position) {
    return with_window(*this, *impl_, label, [&](GtkWindowEntry& entry) -> Done {
        // The division cuts towards zero: x = 201 at scale 2 moves to 100, which outer_position
        // would turn into 200, and -3 becomes -1.
        const int scale = scale_of(entry.window);
        gtk_window_move(GTK_WINDOW(entry.window), position.x / scale, position.y / scale);
        return {};
    });
}

Done GtkShell::set_inner_size(std::string_view label, PhysicalSize size) {
    return with_window(*this, *impl_, label, [&](GtkWindowEntry& entry) -> Done {
        const int scale = scale_of(entry.window);
        // GTK refuses a size of 0, which small values reach through the division: a width of 1 at
        // scale 2 gives 0 and is raised to 1.
        gtk_window_resize(GTK_WINDOW(entry.window), std::max(1, int(size.width) / scale),
                          std::max(1, int(size.height) / scale));
        return {};
    });
}

Done GtkShell::set_cursor_icon(std::string_view label, std::string_view icon) {
    return with_window(*this, *impl_, label, [&](GtkWindowEntry& entry) -> Done {
        // The cursor goes on the view's GDK window, as the view covers the window's content.
        // Before the view is realised there is none, and the call succeeds without effect.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.view));
        if (!gdk) return {};
        const std::string name = icon.empty() ? "default" : std::string(icon);
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), name.c_str());
        // Null means the cursor theme has nothing under this name; the cursor in use then stays.
        if (!cursor) return std::unexpected(fmt::format("unknown cursor icon: {}", icon));
        gdk_window_set_cursor(gdk, cursor);
        // The GDK window keeps its own reference to the cursor.
        g_object_unref(cursor);
        return {};
    });
}

Done GtkShell::start_dragging(std::string_view label) {
    return with_window(*this, *impl_, label, [](GtkWindowEntry& entry) -> Done {
        GdkWindow* gdk = gtk_widget_get_window(entry.window);
        // Without a GDK window, or below without a pointer device, there is nothing to drag, and
        // that is not an error.
        if (!gdk) return {};
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return {};
        int x = 0;
        int y = 0;
        // Gives root-window coordinates, which the move drag expects. A command has no button
        // event to take them from, so the pointer is asked, button 1 is assumed and the current
        // time is used.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(entry.window), 1, x, y, GDK_CURRENT_TIME);
        return {};
    });
}

Done GtkShell::eval_script(std::string_view label, std::string_view script) {
    return with_window(*this, *impl_, label, [&](GtkWindowEntry& entry) -> Done {
        // The length is passed, so the script needs no terminating zero. With no callback, neither
        // its result nor an exception comes back: success means only that the window was found.
        webkit_web_view_evaluate_javascript(entry.view, script.data(), gssize(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
    });
}

}  // namespace arborix::shell
