// The auxiliary windows of a document window: the dashboard item settings
// window, the 3D scene pop-up beside the simulation page and the preview of
// one data input. Each is created hidden, without frame or shadow, always on
// top, and receives its data once its page reports ready (one-shot listeners
// on the new window). The settings window and the pop-up show only while
// their own document is the active one and the application has the focus:
// update_auxiliary_windows decides, re-run 120 ms after the last focus change
// (schedule_popup_refresh) and whenever a flag or a readiness changes.
//
// Labels: "dashboard-settings-" + document label, "simulation-3d-scene-" +
// document label, "data-preview-" + document label + "-" + input id (so two
// documents' inputs with one id get two previews). Every other label is a
// document window ("main", "document-" + UUID).
//
// Ownership: Simulation3DScenePopupManager is a managed state living for the
// whole run; the functions refer to it and to the shell, both of which
// outlive every call and the refresh thread. Threads: any thread; the rule
// and the focus look-up run as one closure on the main thread (inline there,
// else posted and awaited), so they must not be called from a thread the main
// thread waits for. No operation holds two of the manager's locks. Cost: one
// pass over the windows. Failure: the open commands answer the texts below;
// every other failure (show, hide, focus, emit, scripts) is swallowed, a
// failed focus query counting as unfocused and a failed visibility query as
// not visible.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/app/debouncer.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/shell/shell.hpp"

namespace arborix::app {

inline constexpr std::string_view kScenePopupPrefix = "simulation-3d-scene-";
inline constexpr std::string_view kSettingsWindowPrefix = "dashboard-settings-";
inline constexpr std::string_view kPreviewWindowPrefix = "data-preview-";

inline constexpr std::string_view kPopupManagerKey = "simulation3DScenePopupManager";
inline constexpr std::chrono::milliseconds kPopupRefreshDelay{120};

inline constexpr std::string_view failed_create_settings_text = "Failed to create settings window: {}";
inline constexpr std::string_view failed_create_scene_text = "Failed to create 3D scene window: {}";
inline constexpr std::string_view failed_create_preview_text = "Failed to create preview window: {}";
inline constexpr std::string_view failed_focus_text = "Failed to focus window: {}";
inline constexpr std::string_view destroying_auxiliary_text = "Destroying auxiliary window '{}' for document window '{}'";
inline constexpr std::string_view failed_destroy_auxiliary_text =
    "Failed to destroy auxiliary window '{}' for document window '{}': {}";

// Where the status lines of the desktop go; empty members print on standard
// output and standard error.
struct Lines {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
    void print(std::string_view line) const;
    void print_error(std::string_view line) const;
};

// The per-document flags the pages report.
enum class DocumentFlag : std::uint8_t {
    // The simulation page wants its 3D scene pop-up.
    ScenePopupRequested,
    // The current page hides the 3D scene module (a document never reported
    // on counts as showing it).
    SceneModuleHidden,
    // The simulation page is the active page.
    SimulationModuleActive,
};

class Simulation3DScenePopupManager {
  public:
    // Gives the pop-up `label` the geometry stored for the workspace file
    // `workspace_path`, if any.
    using SceneGeometryRestorer = std::function<void(std::string_view label, std::string_view workspace_path)>;

    explicit Simulation3DScenePopupManager(std::shared_ptr<const DebounceClock> clock = steady_debounce_clock());
    Simulation3DScenePopupManager(const Simulation3DScenePopupManager&) = delete;
    Simulation3DScenePopupManager& operator=(const Simulation3DScenePopupManager&) = delete;

    std::optional<std::string> active_document() const;
    void set_active_document(std::string label);
    // Clears the active document when it is `label`.
    void forget_active_document(std::string_view label);

    // Inserts (true) or removes (false) the document label; answers nothing.
    void set_flag(DocumentFlag flag, std::string_view label, bool present);
    bool has_flag(DocumentFlag flag, std::string_view label) const;

    void add_ready_window(std::string_view label);
    bool is_ready_window(std::string_view label) const;

    // Removes the label from every set.
    void forget(std::string_view label);

    // The debounced refresh of focus changes.
    Debouncer& refresh() { return refresh_; }

    // Until the application sets a restorer, pop-ups stay centred.
    void set_scene_geometry_restorer(SceneGeometryRestorer restorer);
    void restore_scene_geometry(std::string_view label, std::string_view workspace_path) const;

  private:
    using Labels = std::set<std::string, std::less<>>;
    struct GuardedLabels {
        mutable std::mutex mutex;
        Labels labels;
    };
    GuardedLabels& flag_set(DocumentFlag flag);
    const GuardedLabels& flag_set(DocumentFlag flag) const;

    mutable std::mutex active_mutex_;
    std::optional<std::string> active_document_;
    GuardedLabels scene_popup_requested_;
    GuardedLabels scene_module_hidden_;
    GuardedLabels simulation_module_active_;
    GuardedLabels ready_windows_;
    mutable std::mutex restorer_mutex_;
    SceneGeometryRestorer restore_scene_geometry_;
    Debouncer refresh_;
};

// The kinds of window, by label (prefixes tested in this order).
enum class WindowKind : std::uint8_t { ScenePopup, SettingsWindow, PreviewWindow, DocumentWindow };
WindowKind window_kind(std::string_view label);

// The document a window belongs to: a pop-up's document (the rest of its
// label), none for settings and preview windows, the label itself for a
// document window.
std::optional<std::string> owning_document_label(std::string_view label);

// The labels of a document's windows.
std::string settings_window_label(std::string_view document_label);
std::string scene_popup_label(std::string_view document_label);
std::string preview_window_label(std::string_view document_label, std::string_view input_id);

// How each auxiliary window is created: hidden, resizable, transparent,
// undecorated, without shadow, always on top, centred, with its page, title
// and size.
shell::WindowOptions settings_window_options(std::string label);
shell::WindowOptions scene_popup_options(std::string label);
shell::WindowOptions preview_window_options(std::string label);

// The script that asks document window's page to send a dashboard item's
// settings to the settings window.
std::string settings_script(std::string_view item_id, const std::optional<std::string>& curve_id,
                            std::string_view settings_label);

// ---- the visibility rule and its refresh
void update_auxiliary_windows(shell::Shell& shell, Simulation3DScenePopupManager& popups);
// On every focus change: the rule runs on the main thread 120 ms after the
// last one.
void schedule_popup_refresh(shell::Shell& shell, Simulation3DScenePopupManager& popups);
// A window has gone: forgets it, tells the pages when it was a settings
// window ("dashboard-settings-window-closed") or a data preview window
// ("data-preview-window-closed" {previewWindowLabel}: however it went, its
// document learns that it is gone), then runs the rule.
void forget_popup_window(shell::Shell& shell, Simulation3DScenePopupManager& popups, std::string_view label);
// The window a menu action applies to.
std::optional<std::string> focused_document_window(shell::Shell& shell, const Simulation3DScenePopupManager& popups);
// Destroys the settings windows and the pop-up of document `document_label`
// (not its previews), one line each.
void destroy_auxiliary_windows(shell::Shell& shell, std::string_view document_label, const Lines& lines = {});

// ---- the open commands and the flags, for calling window `caller`
shell::Done open_dashboard_settings_window(shell::Shell& shell, Simulation3DScenePopupManager& popups,
                                           const std::string& caller, const std::string& item_id,
                                           const std::optional<std::string>& curve_id);
shell::Done open_simulation_3d_scene_window(shell::Shell& shell, Simulation3DScenePopupManager& popups,
                                            documents::DocumentManager& documents, const std::string& caller);
shell::Done open_data_preview_window(shell::Shell& shell, const std::string& caller, const std::string& input_id);
// Sets the flag of `caller`, then runs the rule.
void set_document_flag(shell::Shell& shell, Simulation3DScenePopupManager& popups, DocumentFlag flag,
                       std::string_view caller, bool present);

}  // namespace arborix::app
