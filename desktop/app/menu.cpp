/*
 * Builds the menu bar as a plain value and turns the id of a chosen item into an action. The ids
 * written by file_menu and build_menu come back as strings to handle_menu_event, so both sides
 * have to change together. Most ids are looked up in the table of targeted_actions, which pairs an
 * id with its log lines and a ready script; close, quit, import and the recent files have branches
 * of their own after it. An action first picks its window, logs and stops when there is none, and
 * then sends a script or an event there. The import is the one action that finishes later, in
 * on_botaniq_file_selected.
 */
#include "desktop/app/menu.hpp"

#include <fmt/core.h>

#include <charconv>
#include <utility>
#include <vector>

#include "core/utils/utf8.hpp"
#include "service/record/json_writer.hpp"

namespace arborix::app {

namespace {

using shell::MenuItem;
using shell::StandardItem;

// Sent through close_requests rather than as a script, so Close has its own branch in
// handle_menu_event and no row in the table.
constexpr std::string_view kMenuCloseEvent = "menu-close";
// file_menu writes this prefix before the entry's index and handle_menu_event strips it to read
// the index back. The disabled entry "no_recent" does not start with it, so it is not parsed as an
// index.
constexpr std::string_view kRecentPrefix = "recent_";

// The start of every script that calls the model editor.
constexpr std::string_view kEditorPresent =
    "window.arborixApp && window.arborixApp.modellingModule && window.arborixApp.modellingModule.modelEditor && "
    "window.arborixApp.modellingModule.modelEditor.editor";
// The same path as the last link of kEditorPresent, without the tests. Use it behind that
// condition: in a page where one of the links is undefined, reading through it would throw.
constexpr std::string_view kEditor = "window.arborixApp.modellingModule.modelEditor.editor";
constexpr std::string_view kOnDocumentation =
    "window.arborixApp && window.arborixApp.currentPage === 'documentation' && "
    "window.arborixApp.documentationModule";

// Select All acts where the keyboard is, in the focused window's page: in
// the text field that has the focus (a CodeMirror editor through its own
// command, since its focus sits in a hidden input of its own), else in the
// model editor while the Modelling page shows it. With neither nothing is
// selected: the model editor of a page the user is not on is never focused
// behind it, where the next keys would change the model unseen.
constexpr std::string_view kSelectAllScript =
    "(() => { const focused = document.activeElement; "
    "const editor = focused && focused.closest ? focused.closest('.CodeMirror') : null; "
    "if (editor && editor.CodeMirror) { editor.CodeMirror.execCommand('selectAll'); return; } "
    "if (focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement) { focused.select(); return; } "
    "if (focused && focused.isContentEditable) { document.execCommand('selectAll'); return; } "
    "const app = window.arborixApp; "
    "const model = app && app.currentPage === 'modelling' && app.modellingModule && app.modellingModule.modelEditor && "
    "app.modellingModule.modelEditor.editor; "
    "if (model) { model.focus(); model.execCommand('selectAll'); } })();";

// Focuses the editor before the command, so that what the command opens or moves belongs to the
// editor that has the keyboard. Doubled braces are literal ones to fmt. The command goes between
// single quotes unescaped, so pass a plain CodeMirror command name such as "jumpToLine".
std::string editor_command_script(std::string_view command) {
    return fmt::format("if ({}) {{ {}.focus(); {}.execCommand('{}'); }}", kEditorPresent, kEditor, kEditor, command);
}

// The documentation page is tested first, so a search there does not reach the model editor behind
// it. The two names are separate because the two sides differ: Find Previous is findPrevious on
// the documentation module but findPrev in CodeMirror.
std::string find_script(std::string_view documentation_call, std::string_view editor_command) {
    return fmt::format(
        "if ({}) {{ window.arborixApp.documentationModule.{}(); }} else if ({}) {{ {}.focus(); "
        "{}.execCommand('{}'); }}",
        kOnDocumentation, documentation_call, kEditorPresent, kEditor, kEditor, editor_command);
}

// The call is pasted in as it stands and must be a complete call with its arguments:
// "navigateTo('documentation')" gives "if (window.arborixApp) {
// window.arborixApp.navigateTo('documentation'); }". Until the page has set up arborixApp the
// script does nothing.
std::string app_call_script(std::string_view call) {
    return fmt::format("if (window.arborixApp) {{ window.arborixApp.{}; }}", call);
}

// An absent list and an empty one mean different things. Absent leaves out Open Recent and Import;
// empty keeps both, and Open Recent then shows its disabled entry.
MenuItem file_menu(std::optional<std::span<const std::string>> recent_files) {
    std::vector<MenuItem> items{
        MenuItem::action("new", "New", "cmdOrCtrl+N"),
        MenuItem::action("open", "Open...", "cmdOrCtrl+O"),
    };
    if (recent_files) {
        std::vector<MenuItem> recent;
        // The id holds the position, not the path: the third file becomes "recent_2". The page
        // later looks that position up in its own list, so the order here has to match the page's
        // order.
        for (std::size_t i = 0; i < recent_files->size(); ++i)
            recent.push_back(MenuItem::action(fmt::format("{}{}", kRecentPrefix, i),
                                              recent_file_label((*recent_files)[i])));
        // Keeps the submenu from being empty. The entry is disabled, and handle_menu_event has no
        // branch for its id.
        if (recent.empty()) recent.push_back(MenuItem::action("no_recent", "No Recent Files", std::nullopt, false));
        items.push_back(MenuItem::submenu("Open Recent", std::move(recent)));
        items.push_back(MenuItem::separator());
        items.push_back(MenuItem::submenu("Import", {MenuItem::action("import_botaniq", "Botaniq...")}));
    }
    // Needed in both forms of the menu: it follows Import in the full one and Open... in the one
    // without recent files.
    items.push_back(MenuItem::separator());
    items.push_back(MenuItem::action("save", "Save", "cmdOrCtrl+S"));
    items.push_back(MenuItem::action("save_as", "Save As...", "cmdOrCtrl+Shift+S"));
    items.push_back(MenuItem::separator());
    items.push_back(MenuItem::action("close", "Close", "cmdOrCtrl+W"));
    items.push_back(MenuItem::separator());
    items.push_back(MenuItem::action("app_quit", "Exit", "cmdOrCtrl+Q"));
    return MenuItem::submenu("File", std::move(items));
}

// Both public builders end here and differ just in whether they pass a list. The standard items
// are given no id, and handle_menu_event has no branch for them; every item made with
// MenuItem::action needs one there, unless it is disabled.
std::expected<shell::Menu, std::string> build_menu(const shell::AboutInfo& about,
                                                   std::optional<std::span<const std::string>> recent_files) {
    shell::Menu menu;
    menu.submenus.push_back(file_menu(recent_files));
    menu.submenus.push_back(MenuItem::submenu(
        "Edit", {MenuItem::standard_item(StandardItem::Undo), MenuItem::standard_item(StandardItem::Redo),
                 MenuItem::separator(), MenuItem::standard_item(StandardItem::Cut),
                 MenuItem::standard_item(StandardItem::Copy), MenuItem::standard_item(StandardItem::Paste),
                 MenuItem::action("select_all", "Select All", "cmdOrCtrl+A")}));
    menu.submenus.push_back(MenuItem::submenu(
        "Find", {MenuItem::action("find", "Find...", "cmdOrCtrl+F"),
                 MenuItem::action("replace", "Replace...", "cmdOrCtrl+H"), MenuItem::separator(),
                 MenuItem::action("find_next", "Find Next", "cmdOrCtrl+G"),
                 MenuItem::action("find_previous", "Find Previous", "cmdOrCtrl+Shift+G"), MenuItem::separator(),
                 MenuItem::action("jump_to_line", "Jump to Line...", "Alt+G")}));
    menu.submenus.push_back(MenuItem::submenu(
        "Window", {MenuItem::standard_item(StandardItem::Minimize), MenuItem::standard_item(StandardItem::Maximize),
                   MenuItem::separator(), MenuItem::standard_item(StandardItem::CloseWindow)}));
    menu.submenus.push_back(MenuItem::submenu(
        "Help", {about_menu_item(about), MenuItem::separator(), MenuItem::action("help", "Arborix Help")}));
    // Checked once the whole bar is assembled, so a caller gets either a menu that passed or the
    // text of the failed check, never a partly built one.
    if (auto checked = shell::check_menu(menu); !checked) return std::unexpected(std::move(checked.error()));
    return menu;
}

// How an action finds its window and what it does there.
struct TargetedAction {
    // The views in this struct refer to string literals, which last as long as the process. A view
    // of a temporary string would dangle, because the table is kept.
    std::string_view id;
    std::string_view first_line;
    // Logged in place of the action when no window can be found; nothing is sent then.
    std::string_view missing_line;
    // "{}" is the target's label; empty: no line.
    std::string_view target_line;
    // Owned, unlike the texts above, because the scripts are put together at run time by the
    // helper functions.
    std::string script;
    // The target is the focused window of any kind (a settings window's
    // field too), else the document window; otherwise always the document
    // window (of a focused auxiliary window, its owner).
    bool where_the_keyboard_is = false;
};

// Built on the first call and kept, so the scripts are formatted once. A new row needs an id that
// no other row has, since the search stops at the first match, and a target_line with at most one
// "{}", since fmt throws when a placeholder has no argument.
const std::vector<TargetedAction>& targeted_actions() {
    static const std::vector<TargetedAction> actions{
        {"new", "New menu item clicked - creating new window", "No window found for new menu", "",
         app_call_script("newWindow()")},
        {"open", "Open menu item clicked - opening document dialog", "No window found for open menu", "",
         app_call_script("openDocument()")},
        {"save", "Save menu item clicked - finding focused window", "No window found for save menu",
         "Executing save on window: {}", app_call_script("saveDocument()")},
        {"save_as", "Save As menu item clicked - finding focused window", "No window found for save as menu",
         "Executing save as on window: {}", app_call_script("saveDocumentAs()")},
        {"select_all", "Select All menu item clicked - finding focused window",
         "No window found for select all menu", "Executing select all on window: {}",
         std::string(kSelectAllScript), true},
        {"find", "Find menu item clicked - opening find dialog", "No window found for find menu",
         "Executing find on window: {}", find_script("showFindBar", "find")},
        {"replace", "Replace menu item clicked - opening replace dialog", "No window found for replace menu",
         "Executing replace on window: {}", editor_command_script("replace")},
        {"find_next", "Find Next menu item clicked", "No window found for find next menu",
         "Executing find next on window: {}", find_script("findNext", "findNext")},
        {"find_previous", "Find Previous menu item clicked", "No window found for find previous menu",
         "Executing find previous on window: {}", find_script("findPrevious", "findPrev")},
        {"jump_to_line", "Jump to Line menu item clicked", "No window found for jump to line menu",
         "Executing jump to line on window: {}", editor_command_script("jumpToLine")},
        {"help", "Help menu item clicked - navigating to Documentation page", "No window found for help menu",
         "", app_call_script("navigateTo('documentation')")},
    };
    return actions;
}

// The window that has the keyboard focus, whatever its kind; without one,
// the document window the other actions take.
std::optional<std::string> keyboard_window(const MenuActions& app) {
    // The labels and the focus are read in one go on the main thread, so the list and the answers
    // belong together. A window whose focus cannot be read counts as not focused and the search
    // goes on.
    auto focused = app.shell.run_on_main_sync([&]() -> std::optional<std::string> {
        for (std::string& label : app.shell.window_labels())
            if (app.shell.is_focused(label).value_or(false)) return std::move(label);
        return std::nullopt;
    });
    if (focused) return focused;
    return focused_document_window(app.shell, app.popups);
}

void import_botaniq(const MenuActions& app) {
    app.lines.print("Import Botaniq menu item clicked");
    // Chosen before the dialog opens, so the file goes to the window the user was in when
    // clicking, even if the focus moves while the dialog is up.
    auto target = focused_document_window(app.shell, app.popups);
    if (!target) return app.lines.print("No window found for import menu action");
    command::FileDialogRequest request;
    request.title = "Import Botaniq Workspace";
    request.filter = {"Botaniq Workspace", {"bqw"}};
    // The dialog blocks until the user closes it: it waits on the pool for
    // blocking work, never on the main thread.
    (void)app.shell.blocking_pool().run(
        [&shell = app.shell, label = std::move(*target), request = std::move(request), lines = app.lines] {
            on_botaniq_file_selected(shell, label, shell.choose_file_to_open(request), lines);
        });
}

}  // namespace

shell::AboutInfo about_info(const context::AppContext& context) {
    shell::AboutInfo info;
    info.name = context.product_name;
    info.version = context.version.text();
    if (context.publisher) info.authors.push_back(*context.publisher);
    info.copyright = context.copyright;
    return info;
}

// The context is generated on the first call; later calls answer the same object, so the reference
// stays valid until the process ends.
const shell::AboutInfo& app_about_info() {
    static const shell::AboutInfo info = about_info(context::generate_app_context());
    return info;
}

MenuItem about_menu_item(const shell::AboutInfo& about) { return MenuItem::about_item(std::string(kAboutLabel), about); }

std::expected<shell::Menu, std::string> build_app_menu(const shell::AboutInfo& about) {
    return build_menu(about, std::nullopt);
}

std::expected<shell::Menu, std::string> build_app_menu_with_recent_files(const shell::AboutInfo& about,
                                                                         std::span<const std::string> recent_files) {
    return build_menu(about, recent_files);
}

std::string recent_file_label(std::string_view path) {
    // Components as the path reads: "/" and "\" both separate, empty and "."
    // components drop out, ".." stays (it is a component, not a name).
    std::vector<std::string_view> components;
    // Counts the components other than "..". The path is shortened by this count, while the label
    // is cut from all components.
    std::size_t names = 0;
    std::size_t start = 0;
    // Runs one step past the end, so that the last component, which no separator follows, is taken
    // as well.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        const std::string_view part = path.substr(start, i - start);
        start = i + 1;
        // Drops what a leading, doubled or trailing separator leaves behind: "/a//b/" gives just
        // "a" and "b".
        if (part.empty() || part == ".") continue;
        components.push_back(part);
        if (part != "..") ++names;
    }
    // With "/a/b/c" there are three names and the path is returned unchanged; "/a/b/c/d" has four
    // and becomes "…/b/c/d". Four names also mean at least four components, so the subtraction
    // below cannot wrap around. In "/a/b/c/../d" the ".." takes one of the three places:
    // "…/c/../d".
    if (names < 4) return std::string(path);
    std::string label = "\u2026";
    for (std::size_t i = components.size() - 3; i < components.size(); ++i) {
        label += '/';
        label += components[i];
    }
    return label;
}

std::expected<void, std::string> update_recent_files_menu(shell::Shell& shell, const shell::AboutInfo& about,
                                                          std::span<const std::string> recent_files) {
    // The new menu is complete and checked before the shell is touched. If building fails,
    // set_menu is not called and the installed menu stays.
    auto menu = build_app_menu_with_recent_files(about, recent_files);
    if (!menu) return std::unexpected(fmt::format(fmt::runtime(failed_create_menu_text), menu.error()));
    if (auto installed = shell.set_menu(*menu); !installed)
        return std::unexpected(fmt::format(fmt::runtime(failed_update_menu_text), installed.error()));
    return {};
}

// For index 2 the script reads recentFiles[2], tests it and passes it to openRecentFile. An index
// beyond the page's current list yields undefined there, so a menu older than the list opens
// nothing.
std::string recent_file_script(std::size_t index) {
    return fmt::format(
        "if (window.arborixApp && window.arborixApp.recentFiles) {{ if (window.arborixApp.recentFiles[{0}]) {{ "
        "const filePath = window.arborixApp.recentFiles[{0}]; window.arborixApp.openRecentFile(filePath); }} }}",
        index);
}

// The format string has no quotes around the argument, because the JSON string brings its own.
// Adding quotes here would break the script.
std::string botaniq_import_script(std::string_view path) {
    std::string argument;
    record::append_json_string(argument, path);
    return fmt::format("if (window.arborixApp) {{ window.arborixApp.importBotaniqWorkspace({}); }}", argument);
}

// Tries the table first, then the single ids, and the recent prefix last. A branch that recognises
// the id returns, so the final line is reached by unknown ids alone.
void handle_menu_event(const MenuActions& app, std::string_view id) {
    const Lines& lines = app.lines;
    lines.print(fmt::format("Menu event triggered: {}", id));

    for (const TargetedAction& action : targeted_actions()) {
        if (action.id != id) continue;
        lines.print(action.first_line);
        // Only Select All asks for the keyboard's window; the other rows act on a document window
        // even when an auxiliary window has the focus.
        auto target = action.where_the_keyboard_is ? keyboard_window(app)
                                                   : focused_document_window(app.shell, app.popups);
        if (!target) return lines.print(action.missing_line);
        if (!action.target_line.empty()) lines.print(fmt::format(fmt::runtime(action.target_line), *target));
        (void)app.shell.eval_script(*target, action.script);
        return;
    }
    if (id == "close") {
        lines.print("Close menu item clicked - finding focused window");
        auto target = focused_document_window(app.shell, app.popups);
        if (!target) return lines.print("No window found for close menu");
        lines.print(fmt::format("Emitting targeted close event to window: {}", *target));
        (void)app.close_requests.send(app.shell, kMenuCloseEvent, *target);
        return;
    }
    // The menu built above uses "app_quit"; "quit" is accepted as a second id for the same action.
    if (id == "app_quit" || id == "quit") {
        lines.print(fmt::format("\u2713 Quit menu item clicked (id: {}) - initiating graceful shutdown", id));
        // An empty std::function would throw when called, so a MenuActions without this callback
        // just logs the click.
        if (app.begin_graceful_quit) app.begin_graceful_quit();
        return;
    }
    if (id == "import_botaniq") return import_botaniq(app);
    if (id.starts_with(kRecentPrefix)) {
        const std::string_view digits = id.substr(kRecentPrefix.size());
        std::size_t index = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        // The whole rest of the id must be a number that fits. "recent_", "recent_2x", "recent_-1"
        // and an overflowing number are dropped without a further line.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return;
        auto target = focused_document_window(app.shell, app.popups);
        if (!target) return lines.print(fmt::format("No window found for recent file menu item: {}", id));
        (void)app.shell.eval_script(*target, recent_file_script(index));
        return;
    }
    lines.print(fmt::format("Unhandled menu event: {}", id));
}

void on_botaniq_file_selected(shell::Shell& shell, const std::string& target_label,
                              const std::optional<std::string>& path, const Lines& lines) {
    if (!path) return lines.print("No file selected");
    // The log line and the script get the same valid UTF-8 text, whatever bytes the path holds.
    const std::string text = utils::utf8_lossy(*path);
    lines.print(fmt::format("Botaniq file selected: {}", text));
    // The dialog may have been open for a long time, and the window it was opened for may be
    // closed by now.
    if (!shell.has_window(target_label)) return;
    (void)shell.eval_script(target_label, botaniq_import_script(text));
}

}  // namespace arborix::app
