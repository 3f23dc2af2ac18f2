// The application menu, shown in the menu bar of every window: File (with
// Open Recent and Import once a document window has reported its recent
// files), Edit, Find, Window and Help; and what a chosen item does. Most
// actions are the document window's front end's: the handler evaluates a
// short script on the page's `window.arborixApp` in the window the action
// applies to (focused_document_window); Close sends "menu-close" to every
// window with that window's label (once its page listens: close_requests.hpp); Exit starts the graceful quit; Import >
// Botaniq... asks for a file and hands it to the page.
//
// Ownership: the builders answer plain values; MenuActions refers to the
// shell and the pop-up manager, which outlive it. Threads: the builders on
// any thread; handle_menu_event on the main thread (the import dialog then
// waits on the pool for blocking work); on_botaniq_file_selected on any
// thread. Cost: a menu of some thirty items; one window look-up per action.
// Failure: a menu that does not pass the shell's check answers its text;
// scripts and events that cannot be delivered are dropped silently.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/app/close_requests.hpp"
#include "desktop/app/windows.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/shell/menu.hpp"
#include "desktop/shell/shell.hpp"

namespace arborix::app {

inline constexpr std::string_view failed_create_menu_text = "Failed to create menu: {}";
inline constexpr std::string_view failed_update_menu_text = "Failed to update menu: {}";

// The About box's label and metadata: the product name, the version, the
// publisher as the one author and the rights notice when configured. The
// icon is left to the shell, whose About box shows the windows' icon.
inline constexpr std::string_view kAboutLabel = "About Arborix";
shell::AboutInfo about_info(const context::AppContext& context);
// The About metadata of the application's own context.
const shell::AboutInfo& app_about_info();
shell::MenuItem about_menu_item(const shell::AboutInfo& about);

// The menu installed at start-up: no Open Recent, no Import.
std::expected<shell::Menu, std::string> build_app_menu(const shell::AboutInfo& about);
// The full menu, Open Recent listing `recent_files` in their order
// (duplicates kept; "No Recent Files", disabled, when empty).
std::expected<shell::Menu, std::string> build_app_menu_with_recent_files(const shell::AboutInfo& about,
                                                                         std::span<const std::string> recent_files);
// The label of an Open Recent entry: the path as given when it holds three
// names or fewer, else "…/" and its last three components.
std::string recent_file_label(std::string_view path);

// Builds the full menu from `recent_files` and installs it for every window:
// "Failed to create menu: {}" or "Failed to update menu: {}".
std::expected<void, std::string> update_recent_files_menu(shell::Shell& shell, const shell::AboutInfo& about,
                                                          std::span<const std::string> recent_files);

// The script that opens the n-th recent file of the page's own list.
std::string recent_file_script(std::size_t index);
// The script that hands a chosen Botaniq file to the page; the path travels
// as a JSON string, whatever characters it holds.
std::string botaniq_import_script(std::string_view path);

struct MenuActions {
    shell::Shell& shell;
    Simulation3DScenePopupManager& popups;
    CloseRequests& close_requests;
    // Starts the graceful quit (the windows are asked to close first).
    std::function<void()> begin_graceful_quit;
    Lines lines;
};

// A chosen menu item, by its id.
void handle_menu_event(const MenuActions& app, std::string_view id);

// The Botaniq import dialog closed: `path` is the chosen file, none when cancelled.
void on_botaniq_file_selected(shell::Shell& shell, const std::string& target_label,
                              const std::optional<std::string>& path, const Lines& lines = {});

}  // namespace arborix::app
