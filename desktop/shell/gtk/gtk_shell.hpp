// The shell on GTK 3 and WebKitGTK 4.1: a GtkApplication
// ("com.arborix.desktop.v2", not unique: a second start is a second
// process) whose windows each hold one web view. All views share one web
// context with persistent data (the pages' local storage survives a
// restart). Pages are served by the scheme arborix:// (secure, CORS-enabled)
// at arborix://app/<path>, with their content type and the content security
// policy as a header; no view navigates anywhere else. Each view gets the
// page API at document start, with its window's label, and one message
// handler that answers every call: the message is taken apart on the main
// thread, the command runs on the pools, and the answer returns through the
// main queue. Events reach a page as arguments of one function call per
// batch, never as script source. When the loop ends, the answers already given
// still go to their pages and the pages whose calls are still running are
// ended: a page never takes a call dropped at the end for a failed one.
//
// The windows run on X11 (GDK_BACKEND=x11 unless it is set): window
// positions are needed to restore a workspace's windows.
//
// Ownership: a GtkShell owns its application, web context, windows and
// pools, and shares the assets and permissions of its options. Threads: as
// the Shell port says; run must be called on the thread that initialised
// nothing of GTK before (the process's main thread). Cost: a window command
// from another thread is one round trip through the main queue. Failure:
// error texts as values; a failed set-up hook ends the process with
// "Failed to setup app: {error}" on standard error and exit code 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/context/app_context.hpp"
#include "desktop/shell/page_access.hpp"
#include "desktop/shell/shell.hpp"

namespace arborix::shell {

class GtkShell;

// The default window icon: RGBA, 8 bits per channel, rows from the top.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;
};

// A colour without transparency, 8 bits per channel.
struct RgbColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const RgbColour&) const = default;
};

struct GtkShellOptions {
    std::string application_id = "com.arborix.desktop.v2";
    // Where the web views keep their data (local storage among it) and cache.
    std::string web_data_folder;
    std::string web_cache_folder;
    std::shared_ptr<const PageAssets> assets;
    std::shared_ptr<PagePermissions> permissions;
    // Sent as the Content-Security-Policy header of every page response.
    std::string content_security_policy;
    std::optional<WindowIcon> icon;
    std::string resource_folder;
    // The background of every window and of its web view, painted from the window's
    // first frame, before its page draws anything: the pages' own background, so that
    // a new window never shows the theme's colour (a light grey under Adwaita), or
    // black, while its page starts. A transparent window has it only where the screen
    // cannot show through windows (no compositing manager). None: the theme's.
    std::optional<RgbColour> page_background;
    std::size_t command_threads = 4;
    std::size_t blocking_threads = 4;

    // Test hooks (from_environment reads them).
    // ARBORIX_ALLOW_AUTOMATION=1: WebDriver may drive the views.
    bool allow_automation = false;
    // ARBORIX_TEST_DIALOGS=<file>: dialogs answer from that file.
    std::optional<std::string> test_dialogs;
    // Address prefixes (beyond arborix://app/) that views may show. Only the
    // test host sets any: the pages shown there never get the page API or an
    // answer, which is what its tests check.
    std::vector<std::string> extra_navigation_prefixes;
    // The window a WebDriver asks for: creates it and answers its label.
    // None: a document window ("document-" and a random UUID) on index.html.
    std::function<std::expected<std::string, std::string>(GtkShell&)> automation_window;

    // The test hooks from the environment; the rest as given.
    GtkShellOptions& read_environment();
};

// The options of the application's shell from its context: the embedded
// store, the permissions, the content security policy, the default icon, the
// web data folder (context::web_data_dir; ephemeral when there is none) and the
// pages' background (#4B4B4B), with the test hooks of the environment.
GtkShellOptions gtk_shell_options(const context::AppContext& context);

class GtkShell final : public Shell {
  public:
    explicit GtkShell(GtkShellOptions options);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    int run(std::vector<WindowOptions> windows, Handlers handlers) override;
    void post_to_main(MainJob job) override;
    bool on_main_thread() const override;
    tasks::BlockingPool& command_pool() override;
    tasks::BlockingPool& blocking_pool() override;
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

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace arborix::shell
