/*
 * Sorts each window event by its kind and, for a close request, by the window kind read from its
 * label. prevent_close is what keeps a window open, so a branch that returns without it lets the
 * window go; a destroyed window is past stopping, and what is kept under its label is dropped.
 */
#include "desktop/app/window_events.hpp"

#include <fmt/core.h>

#include <string>

namespace arborix::app {

void handle_window_event(const WindowEvents& app, shell::WindowEvent& event) {
    const std::string& label = event.label;
    switch (event.kind) {
        case shell::WindowEventKind::Resized:
        case shell::WindowEventKind::Moved:
            if (app.schedule_geometry_save) app.schedule_geometry_save(label);
            return;
        case shell::WindowEventKind::CloseRequested:
            switch (window_kind(label)) {
                case WindowKind::ScenePopup:
                    app.lines.print(fmt::format("Window close requested for {} - preventing direct close", label));
                    event.prevent_close();
                    return;
                case WindowKind::SettingsWindow:
                case WindowKind::PreviewWindow:
                    app.lines.print(fmt::format("Window close requested for {} - allowing close", label));
                    return;
                case WindowKind::DocumentWindow:
                    app.lines.print(
                        fmt::format("Window close requested for {} - preventing and emitting to JavaScript", label));
                    event.prevent_close();
                    (void)app.close_requests.send(app.shell, kWindowCloseEvent, label);
                    return;
            }
            // Each window kind returns above; this return keeps control from running on into the
            // Destroyed case.
            return;
        case shell::WindowEventKind::Destroyed:
            // Runs for document windows too: their label is the key of the flags and perhaps the
            // active document.
            forget_popup_window(app.shell, app.popups, label);
            app.close_requests.forget(label);
            if (app.watches) examples::stop_examples_folder_watcher(*app.watches, label);
            return;
        case shell::WindowEventKind::FocusGained:
        // A loss counts as much as a gain, since the windows under the rule hide when no window
        // here has the focus.
        case shell::WindowEventKind::FocusLost:
            schedule_popup_refresh(app.shell, app.popups);
            return;
        case shell::WindowEventKind::Other:
            return;
    }
}

}  // namespace arborix::app
