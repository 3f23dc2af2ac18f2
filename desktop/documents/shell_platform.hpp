// The desktop's command platform: command::CommandPlatform over the shell
// port, with each window's document taken from the DocumentManager. It is
// also the application handle of the document commands: they reach the
// shell's windows through it (shell_platform_of), and it holds what opening a
// workspace shares between windows: the hook that gives a window the
// geometry stored for its workspace, and one lock per workspace file so that
// two openings of one file cannot both miss each other's window.
//
// Ownership: refers to the shell and shares the DocumentManager; both outlive
// every command. Threads: any number of command tasks at once; set the
// geometry hook before the first command runs. Cost: each member forwards
// one call; an opening lock is one map lookup under a short mutex. Failure:
// the shell's and the document store's error texts; the dialogs answer none
// when cancelled.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/documents/document_manager.hpp"
#include "desktop/shell/shell.hpp"
#include "service/command/command_form.hpp"
#include "service/runs/driver/paced_event_port.hpp"

namespace arborix::documents {

class ShellPlatform final : public command::CommandPlatform {
  public:
    // Gives the window `label` the position and size stored for the workspace
    // file `workspace_path`, if any; reports nothing.
    using GeometryRestorer = std::function<void(std::string_view label, std::string_view workspace_path)>;

    // What closing a document window tells the parts of the application that
    // keep window state outside document management. The close commands call
    // them in this order: `stop_runs` (every run of the window stopped as its
    // Stop button stops it, and waited for, so that nothing of the window
    // runs or writes once it has gone), `save_geometry` while the window's
    // document (whose file keys the geometry store) still exists,
    // `destroy_auxiliary_windows` (its dashboard-settings and 3D-scene
    // windows), then, after the window's destruction was requested,
    // `window_closed` (the quit sequence hears of it and moves on). Each does
    // nothing until the application sets it.
    struct CloseHooks {
        std::function<void(std::string_view label)> stop_runs;
        std::function<void(std::string_view label)> save_geometry;
        std::function<void(std::string_view label)> destroy_auxiliary_windows;
        std::function<void(std::string_view label)> window_closed;
    };

    // Held while a workspace file is looked for among the windows and opened.
    class OpeningLock {
      public:
        explicit OpeningLock(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), lock_(*mutex_) {}

      private:
        std::shared_ptr<std::mutex> mutex_;
        std::unique_lock<std::mutex> lock_;
    };

    // The clock and wake-up of one window event port's pace (tests: a manual
    // one).
    using PacingTimers = std::function<std::unique_ptr<runs::PacingTimer>()>;

    ShellPlatform(shell::Shell& shell, std::shared_ptr<DocumentManager> documents,
                  PacingTimers pacing_timers = runs::steady_pacing_timer);

    shell::Shell& shell() { return shell_; }
    DocumentManager& documents() { return *documents_; }

    // ---- command::CommandPlatform
    std::optional<std::string> choose_file_to_open(const command::FileDialogRequest& request) override;
    std::optional<std::string> choose_file_to_save(const command::FileDialogRequest& request) override;
    std::optional<std::string> choose_folder(const command::FolderDialogRequest& request) override;
    std::expected<void, std::string> open_folder(std::string_view path) override;
    std::expected<std::optional<command::WindowDocument>, std::string> window_document(
        std::string_view window_label) override;
    std::optional<std::string> documents_folder() override;
    // The window's events through a port of their own pace: each run's
    // progress reaches the page at most ten times a second, the latest state
    // each time (service/runs/driver/paced_event_port.hpp).
    std::shared_ptr<command::WindowEventPort> window_event_port(std::string_view window_label) override;
    std::expected<std::string, std::string> asset(std::string_view path) const override;

    // ---- opening workspaces
    // Until the application sets a restorer, windows keep the geometry they
    // were created with.
    void set_geometry_restorer(GeometryRestorer restorer) { restore_geometry_ = std::move(restorer); }
    void restore_document_window_geometry(std::string_view label, std::string_view workspace_path);
    // Waits until no other opening holds the lock of this (canonical) path.
    OpeningLock lock_opening(const std::string& canonical_path);

    // ---- closing windows
    // Set before the first command runs.
    void set_close_hooks(CloseHooks hooks) { close_hooks_ = std::move(hooks); }
    const CloseHooks& close_hooks() const { return close_hooks_; }

  private:
    shell::Shell& shell_;
    std::shared_ptr<DocumentManager> documents_;
    PacingTimers pacing_timers_;
    GeometryRestorer restore_geometry_;
    CloseHooks close_hooks_;
    std::mutex openings_mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> openings_;
};

// The ShellPlatform a command runs on, or a text naming the command when it
// runs on another platform (the service's tests run on command::FakePlatform).
std::expected<ShellPlatform*, std::string> shell_platform_of(const command::CommandContext& context);

}  // namespace arborix::documents
