/*
 * Opens, shows, hides and destroys the windows that accompany a document window, working from the
 * shell's window list and focus and from the label sets and active document the manager keeps.
 * Opening registers one-shot listeners, then creates a hidden window. For settings and scene
 * windows, one report from the page adds the label to the ready set and runs the rule in
 * update_on_main, while the other brings the window its data. Flag and focus changes lead to that
 * same rule, which compares what should be visible with what is. Previews stay outside it and are
 * shown directly.
 */
#include "desktop/app/windows.hpp"

#include <fmt/core.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/utils/console_lines.hpp"
#include "service/record/json_writer.hpp"

namespace arborix::app {

namespace {

// Each page reports twice: its "...-window-ready" event leads to the window being shown, its
// "ready-for-..." event asks for the data. The two have separate listeners, so neither has to
// arrive first.
constexpr std::string_view kSettingsWindowReady = "settings-window-ready";
constexpr std::string_view kReadyForSettings = "ready-for-settings";
constexpr std::string_view kSceneWindowReady = "simulation-3d-scene-window-ready";
constexpr std::string_view kReadyForScene = "ready-for-simulation-3d-scene";
constexpr std::string_view kPreviewWindowReady = "preview-window-ready";
constexpr std::string_view kReadyForPreview = "ready-for-preview";
constexpr std::string_view kInitScene = "init-simulation-3d-scene";
constexpr std::string_view kInitPreview = "init-preview";
// Tells the pop-up's page whether it is on view; sent when the rule changes its visibility.
constexpr std::string_view kSceneSetActive = "simulation-3d-scene-set-active";
constexpr std::string_view kSettingsWindowClosed = "dashboard-settings-window-closed";
// A preview window that went without its own close button (the window
// manager's close, a destroy): its document's View button must not stay on.
constexpr std::string_view kPreviewWindowClosed = "data-preview-window-closed";

using shell::Json;

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Whether `label` is one of document `document`'s settings windows: the
// document's own label, or it followed by "-" and anything.
bool is_settings_window_of(std::string_view label, std::string_view document) {
    // The "-" test keeps documents apart whose labels begin alike. For document "document-1", the
    // label "dashboard-settings-document-12" leaves "document-12", whose character at index 10 is
    // "2", so it is refused; "dashboard-settings-document-1-a" has "-" there and is accepted. The
    // index is in range because the rest starts with the document's label and is longer than it.
    if (!starts_with(label, kSettingsWindowPrefix)) return false;
    const std::string_view rest = label.substr(kSettingsWindowPrefix.size());
    if (!rest.starts_with(document)) return false;
    return rest.size() == document.size() || rest[document.size()] == '-';
}

shell::WindowOptions auxiliary_options(std::string label, std::string page, std::string title, double width,
                                       double height) {
    shell::WindowOptions options;
    options.label = std::move(label);
    options.page = std::move(page);
    options.title = std::move(title);
    options.inner_size = {width, height};
    options.resizable = true;
    // Hidden until the page reports ready; the listeners set up by the open functions bring the
    // window into view.
    options.visible = false;
    options.focused = false;
    options.transparent = true;
    options.decorations = false;
    options.shadow = false;
    options.always_on_top = true;
    options.centered = true;
    return options;
}

Json scene_init_payload(std::string_view document) { return Json{{"mainWindowLabel", std::string(document)}}; }

// The rule itself, on the main thread: each query answers from the windows as
// they are at this moment.
void update_on_main(shell::Shell& shell, Simulation3DScenePopupManager& popups) {
    // One list serves both passes: the first settles the focus and the active document, the second
    // applies them to each window.
    const std::vector<std::string> labels = shell.window_labels();
    bool focused = false;
    for (const std::string& label : labels) {
        if (!shell.is_focused(label).value_or(false)) continue;
        focused = true;
        // A focused settings or preview window has no owner here, so the active document stays as
        // it was. That is what keeps a settings window on view while the user works in it: focus
        // is still in the application and its document is still the active one.
        if (auto owner = owning_document_label(label)) popups.set_active_document(std::move(*owner));
        break;
    }
    // Read after the first pass, so that a document focused just now already counts. Without any
    // focus the earlier document remains active, ready for when the focus returns, but focused is
    // false and the windows below are hidden.
    const std::optional<std::string> active = popups.active_document();

    for (const std::string& label : labels) {
        const WindowKind kind = window_kind(label);
        bool wanted = false;
        if (kind == WindowKind::ScenePopup) {
            const std::string_view document = std::string_view(label).substr(kScenePopupPrefix.size());
            // An empty active never equals a label, so without an active document no pop-up is
            // wanted. The flags are looked up by the document's label, readiness by the pop-up's
            // own.
            wanted = focused && active == document && popups.has_flag(DocumentFlag::ScenePopupRequested, document) &&
                     !popups.has_flag(DocumentFlag::SceneModuleHidden, document) && popups.is_ready_window(label);
        } else if (kind == WindowKind::SettingsWindow) {
            // The test of active comes first because the later terms dereference it.
            wanted = active && is_settings_window_of(label, *active) && focused &&
                     popups.has_flag(DocumentFlag::SimulationModuleActive, *active) && popups.is_ready_window(label);
        } else {
            // Document and preview windows are left as they are.
            continue;
        }
        const bool visible = shell.is_visible(label).value_or(false);
        // Acting on differences alone makes the rule harmless to repeat: a second run with nothing
        // changed shows, hides and sends nothing.
        if (wanted == visible) continue;
        if (kind == WindowKind::ScenePopup) {
            // The page is told it is active after the show, and inactive before the hide.
            if (wanted) {
                (void)shell.show(label);
                (void)shell.emit_to(label, kSceneSetActive, Json{{"active", true}});
            } else {
                (void)shell.emit_to(label, kSceneSetActive, Json{{"active", false}});
                (void)shell.hide(label);
            }
        } else {
            (void)(wanted ? shell.show(label) : shell.hide(label));
        }
    }
}

// Starts from the focused window and turns it into its document: a focused
// "simulation-3d-scene-main" gives "main". A focused settings or preview window gives the active
// document, or its own label when there is none.
std::optional<std::string> focused_document_on_main(shell::Shell& shell, const Simulation3DScenePopupManager& popups) {
    const std::vector<std::string> labels = shell.window_labels();
    for (const std::string& label : labels) {
        if (!shell.is_focused(label).value_or(false)) continue;
        std::string key;
        if (auto owner = owning_document_label(label))
            key = std::move(*owner);
        else
            key = popups.active_document().value_or(label);
        // The document found may have closed already; the focused window's own label is then the
        // answer, even if it is an auxiliary window.
        return shell.has_window(key) ? key : label;
    }
    // Nothing has the focus: the active document is taken if its window still exists, else the
    // first document window in the shell's list, else none.
    if (auto active = popups.active_document(); active && shell.has_window(*active)) return active;
    for (const std::string& label : labels)
        if (window_kind(label) == WindowKind::DocumentWindow) return label;
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------

void Lines::print(std::string_view line) const {
    // Calling an empty std::function throws, so an unset member takes the console path instead.
    if (out) return out(line);
    utils::print_line(line);
}

void Lines::print_error(std::string_view line) const {
    if (err) return err(line);
    utils::print_error_line(line);
}

// refresh_ is the last member declared, so it is destroyed first, while the sets and their mutexes
// still exist.
Simulation3DScenePopupManager::Simulation3DScenePopupManager(std::shared_ptr<const DebounceClock> clock)
    : refresh_(kPopupRefreshDelay, std::move(clock)) {}

// Answers a copy made under the lock; another thread may change the active document as soon as
// this returns.
std::optional<std::string> Simulation3DScenePopupManager::active_document() const {
    std::lock_guard lock(active_mutex_);
    return active_document_;
}

void Simulation3DScenePopupManager::set_active_document(std::string label) {
    std::lock_guard lock(active_mutex_);
    active_document_ = std::move(label);
}

void Simulation3DScenePopupManager::forget_active_document(std::string_view label) {
    std::lock_guard lock(active_mutex_);
    // An empty value equals no label, and another document that has become active in the meantime
    // is kept.
    if (active_document_ == label) active_document_.reset();
}

Simulation3DScenePopupManager::GuardedLabels& Simulation3DScenePopupManager::flag_set(DocumentFlag flag) {
    switch (flag) {
        case DocumentFlag::ScenePopupRequested:
            return scene_popup_requested_;
        case DocumentFlag::SceneModuleHidden:
            return scene_module_hidden_;
        case DocumentFlag::SimulationModuleActive:
            // Leaves the switch for the return below, so that each path out of the function yields
            // a set.
            break;
    }
    return simulation_module_active_;
}

const Simulation3DScenePopupManager::GuardedLabels& Simulation3DScenePopupManager::flag_set(
    DocumentFlag flag) const {
    // The cast is sound because the other overload merely picks a member and changes nothing. The
    // result is const again, and its mutex can still be locked because it is mutable.
    return const_cast<Simulation3DScenePopupManager*>(this)->flag_set(flag);
}

// Setting a flag twice or clearing one that is absent changes nothing. The set compares with
// std::less<>, so find takes the string_view as it is, and erasing by the iterator found needs no
// temporary string.
void Simulation3DScenePopupManager::set_flag(DocumentFlag flag, std::string_view label, bool present) {
    GuardedLabels& set = flag_set(flag);
    std::lock_guard lock(set.mutex);
    if (present)
        set.labels.emplace(label);
    else if (auto found = set.labels.find(label); found != set.labels.end())
        set.labels.erase(found);
}

bool Simulation3DScenePopupManager::has_flag(DocumentFlag flag, std::string_view label) const {
    const GuardedLabels& set = flag_set(flag);
    std::lock_guard lock(set.mutex);
    return set.labels.contains(label);
}

// Keyed by the auxiliary window's own label, unlike the flags, which are keyed by the document's.
void Simulation3DScenePopupManager::add_ready_window(std::string_view label) {
    std::lock_guard lock(ready_windows_.mutex);
    ready_windows_.labels.emplace(label);
}

bool Simulation3DScenePopupManager::is_ready_window(std::string_view label) const {
    std::lock_guard lock(ready_windows_.mutex);
    return ready_windows_.labels.contains(label);
}

// Takes a document's label or an auxiliary window's: the first clears flags, the second the ready
// mark, and a label absent from a set is passed over. The ready mark has to go with its window,
// since a later window with the same label would otherwise count as ready before its page has
// loaded.
void Simulation3DScenePopupManager::forget(std::string_view label) {
    for (GuardedLabels* set : {&ready_windows_, &scene_popup_requested_, &scene_module_hidden_,
                               &simulation_module_active_}) {
        // Locked and released set by set, so a reader on another thread may find the label gone
        // from one set and still present in the next.
        std::lock_guard lock(set->mutex);
        if (auto found = set->labels.find(label); found != set->labels.end()) set->labels.erase(found);
    }
    forget_active_document(label);
}

void Simulation3DScenePopupManager::set_scene_geometry_restorer(SceneGeometryRestorer restorer) {
    std::lock_guard lock(restorer_mutex_);
    restore_scene_geometry_ = std::move(restorer);
}

void Simulation3DScenePopupManager::restore_scene_geometry(std::string_view label,
                                                           std::string_view workspace_path) const {
    // Copied under the lock and called after its release, so the restorer can take its time, or
    // even set another restorer, without blocking on restorer_mutex_.
    SceneGeometryRestorer restorer;
    {
        std::lock_guard lock(restorer_mutex_);
        restorer = restore_scene_geometry_;
    }
    if (restorer) restorer(label, workspace_path);
}

// ---------------------------------------------------------------------------

WindowKind window_kind(std::string_view label) {
    // A label without a known prefix counts as a document window, so a new kind of auxiliary
    // window needs its own prefix tested here; otherwise the rule ignores it and its close request
    // is sent to its page as a document's would be.
    if (starts_with(label, kScenePopupPrefix)) return WindowKind::ScenePopup;
    if (starts_with(label, kSettingsWindowPrefix)) return WindowKind::SettingsWindow;
    if (starts_with(label, kPreviewWindowPrefix)) return WindowKind::PreviewWindow;
    return WindowKind::DocumentWindow;
}

std::optional<std::string> owning_document_label(std::string_view label) {
    switch (window_kind(label)) {
        case WindowKind::ScenePopup:
            return std::string(label.substr(kScenePopupPrefix.size()));
        case WindowKind::SettingsWindow:
        case WindowKind::PreviewWindow:
            // None tells the callers to rely on the active document. A preview's label could not
            // be split with certainty anyway, as document labels and input ids may both contain
            // "-".
            return std::nullopt;
        case WindowKind::DocumentWindow:
            break;
    }
    return std::string(label);
}

std::string settings_window_label(std::string_view document_label) {
    return fmt::format("{}{}", kSettingsWindowPrefix, document_label);
}

std::string scene_popup_label(std::string_view document_label) {
    return fmt::format("{}{}", kScenePopupPrefix, document_label);
}

// Document "main" and input "a" give "data-preview-main-a"; opening the same input again finds
// that window by this label.
std::string preview_window_label(std::string_view document_label, std::string_view input_id) {
    return fmt::format("{}{}-{}", kPreviewWindowPrefix, document_label, input_id);
}

shell::WindowOptions settings_window_options(std::string label) {
    return auxiliary_options(std::move(label), "dashboard-item-settings-window.html", "Chart Settings", 650, 400);
}

shell::WindowOptions scene_popup_options(std::string label) {
    return auxiliary_options(std::move(label), "simulation-3d-scene-window.html", "3D Scene", 280, 400);
}

shell::WindowOptions preview_window_options(std::string label) {
    return auxiliary_options(std::move(label), "data-preview-window.html", "Data Preview", 500, 300);
}

std::string settings_script(std::string_view item_id, const std::optional<std::string>& curve_id,
                            std::string_view settings_label) {
    // A missing curve is written as null, so the key is present in the payload either way.
    Json payload{{"itemId", std::string(item_id)},
                 {"curveId", curve_id ? Json(*curve_id) : Json(nullptr)},
                 {"settingsWindowLabel", std::string(settings_label)}};
    // The payload stands in the script as JSON text, which quotes and escapes the ids; pasted in
    // raw, a quotation mark in an id would break the script. The doubled braces are fmt's way of
    // writing a single one. On a page without the simulation module the script does nothing.
    return fmt::format(
        "if (window.arborixApp && window.arborixApp.simulationModule) {{ "
        "window.arborixApp.simulationModule.sendSettingsToWindow({}); }}",
        record::json_text(payload));
}

// ---------------------------------------------------------------------------

void update_auxiliary_windows(shell::Shell& shell, Simulation3DScenePopupManager& popups) {
    // The closure can refer to the arguments because the call waits until it has run.
    shell.run_on_main_sync([&] { update_on_main(shell, popups); });
}

void schedule_popup_refresh(shell::Shell& shell, Simulation3DScenePopupManager& popups) {
    // Each call starts the wait afresh: focus changes at 0, 50 and 100 ms lead to one run at about
    // 220 ms. The closures run after this function has returned, so they hold references to the
    // shell and the manager and nothing local.
    popups.refresh().schedule([&shell, &popups] {
        shell.post_to_main([&shell, &popups] { update_on_main(shell, popups); });
    });
}

void forget_popup_window(shell::Shell& shell, Simulation3DScenePopupManager& popups, std::string_view label) {
    // The label is forgotten before the rule runs, so that the rule no longer finds the window
    // ready or its document active.
    popups.forget(label);
    if (starts_with(label, kSettingsWindowPrefix))
        (void)shell.emit(kSettingsWindowClosed, Json{{"settingsWindowLabel", std::string(label)}});
    else if (starts_with(label, kPreviewWindowPrefix))
        (void)shell.emit(kPreviewWindowClosed, Json{{"previewWindowLabel", std::string(label)}});
    // Run for any kind of window: when a document goes, its settings window and pop-up lose their
    // reason to be visible.
    update_auxiliary_windows(shell, popups);
}

// Focus and window list are read in one closure on the main thread, so the answer comes from a
// single moment there.
std::optional<std::string> focused_document_window(shell::Shell& shell, const Simulation3DScenePopupManager& popups) {
    return shell.run_on_main_sync([&] { return focused_document_on_main(shell, popups); });
}

void destroy_auxiliary_windows(shell::Shell& shell, std::string_view document_label, const Lines& lines) {
    const std::string popup = scene_popup_label(document_label);
    // The labels are gathered before anything is destroyed, so the list being walked does not
    // change underfoot.
    std::vector<std::string> doomed;
    for (std::string& label : shell.window_labels())
        if (is_settings_window_of(label, document_label) || label == popup) doomed.push_back(std::move(label));
    for (const std::string& label : doomed) {
        // A window may have gone since the list was taken; it is passed over without a line.
        if (!shell.has_window(label)) continue;
        lines.print(fmt::format(fmt::runtime(destroying_auxiliary_text), label, document_label));
        // A failure is printed and the loop goes on, so one stubborn window does not keep the
        // others.
        if (auto destroyed = shell.destroy(label); !destroyed)
            lines.print_error(
                fmt::format(fmt::runtime(failed_destroy_auxiliary_text), label, document_label, destroyed.error()));
    }
}

// ---------------------------------------------------------------------------

namespace {

// A new window's page may say it is ready as soon as it has loaded, before the
// thread that asked for the window runs again: its listeners are set up before
// it exists, and taken down again when it cannot be made.
shell::Done create_listened_window(shell::Shell& shell, const shell::WindowOptions& options,
                                   std::initializer_list<shell::ListenerId> listeners) {
    auto created = shell.create_window(options);
    if (!created)
        for (const shell::ListenerId id : listeners) shell.unlisten(id);
    return created;
}

}  // namespace

shell::Done open_dashboard_settings_window(shell::Shell& shell, Simulation3DScenePopupManager& popups,
                                           const std::string& caller, const std::string& item_id,
                                           const std::optional<std::string>& curve_id) {
    // The label holds the document and not the item, so a document has one settings window, which
    // is reused for whichever item is opened next.
    const std::string label = settings_window_label(caller);
    const std::string script = settings_script(item_id, curve_id, label);
    if (shell.has_window(label)) {
        // The rule runs before the focus request, so that a window due to be visible is shown by
        // the time it is focused.
        update_auxiliary_windows(shell, popups);
        // A refused focus ends the command before the script is sent, so the open window is not
        // switched to the new item.
        if (auto focused = shell.focus(label); !focused)
            return std::unexpected(fmt::format(fmt::runtime(failed_focus_text), focused.error()));
        // Sent again every time: re-opening for another item switches the
        // open window to that item.
        if (shell.has_window(caller)) (void)shell.eval_script(caller, script);
        return {};
    }
    const shell::ListenerId ready =
        shell.once(label, kSettingsWindowReady, [&shell, &popups, label](const shell::Event&) {
            // The mark comes before the rule, which would otherwise still take the window for
            // unready and leave it hidden.
            popups.add_ready_window(label);
            update_auxiliary_windows(shell, popups);
            (void)shell.focus(label);
        });
    const shell::ListenerId listening =
        shell.once(label, kReadyForSettings, [&shell, caller, script](const shell::Event&) {
            // The data comes from the calling document's page, not from here; that document may
            // have closed while the settings page was loading.
            if (shell.has_window(caller)) (void)shell.eval_script(caller, script);
        });
    if (auto created = create_listened_window(shell, settings_window_options(label), {ready, listening});
        !created)
        return std::unexpected(fmt::format(fmt::runtime(failed_create_settings_text), created.error()));
    return {};
}

shell::Done open_simulation_3d_scene_window(shell::Shell& shell, Simulation3DScenePopupManager& popups,
                                            documents::DocumentManager& documents, const std::string& caller) {
    // One pop-up for each document: the caller "main" gets "simulation-3d-scene-main", from which
    // the rule later cuts "main" back out.
    const std::string label = scene_popup_label(caller);
    if (shell.has_window(label)) {
        // Neither shown nor focused here: the visibility rule decides.
        (void)shell.emit_to(label, kInitScene, scene_init_payload(caller));
        update_auxiliary_windows(shell, popups);
        return {};
    }
    const shell::ListenerId ready =
        shell.once(label, kSceneWindowReady, [&shell, &popups, label](const shell::Event&) {
            // Unlike the settings window, the pop-up is not given the focus when ready. It appears
            // at once if the rule's other conditions hold, else at a later run.
            popups.add_ready_window(label);
            update_auxiliary_windows(shell, popups);
        });
    const shell::ListenerId listening =
        shell.once(label, kReadyForScene, [&shell, label, caller](const shell::Event&) {
            (void)shell.emit_to(label, kInitScene, scene_init_payload(caller));
        });
    if (auto created = create_listened_window(shell, scene_popup_options(label), {ready, listening});
        !created)
        return std::unexpected(fmt::format(fmt::runtime(failed_create_scene_text), created.error()));
    // Three things can be absent in turn: the look-up's success, the document and its file path.
    // In each case the pop-up stays centred and the command still succeeds. The restore follows
    // the creation because it needs a window to act on.
    if (auto document = documents.get_document(caller); document && *document && (*document)->file_path)
        popups.restore_scene_geometry(label, *(*document)->file_path);
    return {};
}

shell::Done open_data_preview_window(shell::Shell& shell, const std::string& caller, const std::string& input_id) {
    const std::string label = preview_window_label(caller, input_id);
    // Built once and copied into the listener, so a page that loads later receives the same labels
    // as one already open.
    const Json init{{"mainWindowLabel", caller}, {"inputId", input_id}};
    if (shell.has_window(label)) {
        (void)shell.emit_to(label, kInitPreview, init);
        (void)shell.show(label);
        // By now the data has been sent and the show requested; a refused focus is still reported
        // as the command's failure.
        if (auto focused = shell.focus(label); !focused)
            return std::unexpected(fmt::format(fmt::runtime(failed_focus_text), focused.error()));
        return {};
    }
    // No ready mark is set, as the rule passes previews over; the window is shown and focused here
    // directly, whichever document is active.
    const shell::ListenerId ready = shell.once(label, kPreviewWindowReady, [&shell, label](const shell::Event&) {
        (void)shell.show(label);
        (void)shell.focus(label);
    });
    const shell::ListenerId listening =
        shell.once(label, kReadyForPreview, [&shell, label, init](const shell::Event&) {
            // The preview may have closed between its page's report and this listener.
            if (shell.has_window(label)) (void)shell.emit_to(label, kInitPreview, init);
        });
    if (auto created = create_listened_window(shell, preview_window_options(label), {ready, listening});
        !created)
        return std::unexpected(fmt::format(fmt::runtime(failed_create_preview_text), created.error()));
    return {};
}

void set_document_flag(shell::Shell& shell, Simulation3DScenePopupManager& popups, DocumentFlag flag,
                       std::string_view caller, bool present) {
    // The flag is stored first, because the rule reads it from the manager. Setting
    // ScenePopupRequested for "main" shows its pop-up at once if "main" is active, the application
    // has the focus, the scene module is not hidden and the pop-up is ready; otherwise the flag
    // waits for a later run.
    popups.set_flag(flag, caller, present);
    update_auxiliary_windows(shell, popups);
}

}  // namespace arborix::app
