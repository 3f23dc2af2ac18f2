// The application context: the one record the shell receives when the
// desktop application starts. It holds the application's identity, its main
// window, the security settings of its pages, the switches of the page
// scripts the shell injects, the setting of opening addresses with the
// system, the default window icon, the package information, the permissions
// of the pages and the embedded asset store.
//
// Every value is fixed when the application is built; nothing is read from a
// file or the environment to make it (the per-user folders the shell needs
// are in app_folders.hpp). The shell's start-up builds it once, with
// `generate_app_context`, before any window exists, and keeps it for the
// whole run.
//
// Ownership: the record owns its values; the asset store and the icon pixels
// are views of the executable's read-only data (they live as long as the
// process); the permissions are shared with whoever checks them. Threads:
// build it once on one thread; afterwards it is read-only except for the
// permissions' picked paths, which are safe on any thread. Cost: a few
// hundred bytes of constants plus the asset store's check of its index (well
// under a millisecond). Failure: none (the values are constants; a damaged
// embedded pack aborts, see AssetStore::embedded).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/context/asset_store.hpp"
#include "desktop/context/permissions.hpp"

namespace arborix::context {

// major.minor.patch with optional pre-release and build parts.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty: none
    std::string build;        // empty: none

    // "2.3.0", with "-pre" and "+build" when present.
    std::string text() const;
    bool operator==(const SemanticVersion&) const = default;
};

// Parses "major.minor.patch[-pre][+build]" (no leading zeros, as semantic
// versions require); none when the text is not a version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// The configuration of the main window, the only window the shell creates
// from the context. Document and auxiliary windows are created later by
// commands, on pages of the same store.
struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";  // of the embedded asset store
    std::string title = "Arborix";
    LogicalSize inner_size{1100, 600};
    std::optional<LogicalSize> min_inner_size = LogicalSize{1000, 600};
    std::optional<LogicalSize> max_inner_size;
    // No initial position: the system places the window; not centred.
    std::optional<LogicalSize> position;
    bool center = false;

    bool create_at_start = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool title_bar_visible = true;
    bool shadow = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    std::optional<std::string> theme;             // none: follows the system
    std::optional<std::uint32_t> background_rgba;  // none

    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool javascript_enabled = true;
    bool browser_extensions_enabled = false;
    bool incognito = false;
    bool use_https_scheme = false;
    bool accept_first_mouse = true;

    // None set: the web view's defaults (and the data folder named by the
    // identifier, app_folders.hpp's web_data_dir).
    std::optional<std::string> user_agent;
    std::optional<std::string> proxy_url;
    std::optional<std::string> data_directory;
    std::optional<std::string> data_store_identifier;
    std::optional<std::string> window_class_name;
    std::optional<std::string> parent;
    std::optional<std::string> additional_browser_args;
    std::optional<bool> devtools;
    bool prevent_overflow = false;
};

struct SecurityConfig {
    // Sent with every page (content_security_policy.hpp).
    std::string_view content_security_policy;
    // The page interface objects stay as the shell made them; prototypes are
    // not frozen.
    bool freeze_prototype = false;
    std::vector<std::string_view> capabilities{kMainCapability};
};

// What the page scripts the shell injects into every page do.
struct PageScriptSwitches {
    // A click on a link with target "_blank" to an "http://", "https://",
    // "mailto:" or "tel:" address opens it with the system and stays on the page.
    bool open_blank_links_with_system = true;
    // window.alert shows a native message dialog and returns at once.
    bool native_alert = true;
    // window.confirm shows a native OK/Cancel dialog and answers a promise of
    // true (OK) or false (Cancel).
    bool confirm_answers_promise = true;
};

// The shell plug-in's one setting: opening with the system is on, behind
// the address check (permissions.hpp: address_may_open).
struct ShellOpenConfig {
    bool enabled = true;
    std::string_view address_pattern;
};

// Raw pixels: RGBA, 8 bits per channel, rows from the top.
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

struct PackageInfo {
    std::string name = "Arborix";
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name = "Arborix";
};

struct AppContext {
    std::string product_name;
    SemanticVersion version;
    std::string identifier;
    // For the About box: none configured.
    std::optional<std::string> publisher;
    std::optional<std::string> copyright;

    PackageInfo package;
    WindowConfig main_window;
    SecurityConfig security;
    PageScriptSwitches page_scripts;
    ShellOpenConfig shell_open;
    IconImage default_window_icon;
    // The icon files installed with the application (hicolor theme PNGs,
    // named by the identifier), in place of an executable's icon resources.
    std::vector<std::string> packaging_icons;

    std::shared_ptr<Permissions> permissions;
    const AssetStore* assets = nullptr;
};

// The application's context: identity "Arborix" 2.3.0
// "com.arborix.desktop.v2", the main window above, the pages' policy and
// switches, the 256 by 256 default icon, fresh permissions and the embedded
// store. Called once, by the shell's start-up.
AppContext generate_app_context();

// The default window icon alone: 256 by 256 RGBA decoded from the
// application's icon when it was built.
IconImage default_window_icon();

}  // namespace arborix::context
