// The shell's own operations that pages ask for, by the names the page API
// sends ("plugin:<name>|<op>"): dialogs, events, text files, opening an
// address with the system and window control. Each is checked against the
// pages' permissions before anything happens; the application's command
// router never sees them.
//
// Arguments are the JSON object the page API sends (keys as below); they are
// read with the record engine, so a missing or mistyped key answers the same
// "invalid args" texts as a command. A path chosen in a dialog that a page
// opened is recorded with the permissions, so that page may then read or
// write that file.
//
// Ownership: nothing is kept. Threads: run_page_operation may run on any
// thread; the dialog and file operations block it (run them on the blocking
// pool, page_operation_blocks says which), the others only hop to the main
// thread. Cost: the operation itself. Failure: every failure is the
// invocation's rejection text; nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/invocation.hpp"
#include "desktop/shell/page_access.hpp"
#include "desktop/shell/shell.hpp"

namespace arborix::shell {

namespace page_operation {
inline constexpr std::string_view kDialogAsk = "plugin:dialog|ask";          // {message, title?, kind?}
inline constexpr std::string_view kDialogConfirm = "plugin:dialog|confirm";  // {message, title?, kind?}
inline constexpr std::string_view kDialogMessage = "plugin:dialog|message";  // {message, title?, kind?}
inline constexpr std::string_view kDialogOpen =
    "plugin:dialog|open";  // {title?, filters?, directory?, defaultPath?}
inline constexpr std::string_view kDialogSave = "plugin:dialog|save";     // {title?, filters?, defaultPath?}
inline constexpr std::string_view kEventEmit = "plugin:event|emit";       // event name and payload text
inline constexpr std::string_view kEventEmitTo = "plugin:event|emit_to";  // the same with a target label
inline constexpr std::string_view kEventListen = "plugin:event|listen";   // page-local: nothing to do
inline constexpr std::string_view kFsReadTextFile = "plugin:fs|read_text_file";            // {path}
inline constexpr std::string_view kFsWriteTextFile = "plugin:fs|write_text_file";          // {path, contents}
inline constexpr std::string_view kShellOpen = "plugin:shell|open";                        // {path}
inline constexpr std::string_view kWindowClose = "plugin:window|close";                    // {label}
inline constexpr std::string_view kWindowGetAll = "plugin:window|get_all_windows";         // {}
inline constexpr std::string_view kWindowHide = "plugin:window|hide";                      // {label}
inline constexpr std::string_view kWindowSetCursorIcon = "plugin:window|set_cursor_icon";  // {label, value}
inline constexpr std::string_view kWindowSetFocus = "plugin:window|set_focus";             // {label}
inline constexpr std::string_view kWindowShow = "plugin:window|show";                      // {label}
inline constexpr std::string_view kWindowStartDragging = "plugin:window|start_dragging";   // {label}
}  // namespace page_operation

// Whether a name is one of the shell's own operations rather than a command.
bool is_page_operation(std::string_view command);

// Whether the operation waits for the user or for a file.
bool page_operation_blocks(std::string_view operation);

// Checks and carries out the operation of `invocation`, answering through
// its responder. `served_from_store`: the calling page came from the asset store.
void run_page_operation(Shell& shell, PagePermissions& permissions, Invocation invocation,
                        bool served_from_store);

// A page's event (kEventEmit, or kEventEmitTo with a target), checked and
// sent with the page's window as its source. The payload is the page's JSON
// text, passed on as it is.
Done send_page_event(Shell& shell, const PagePermissions& permissions, bool served_from_store,
                     std::string source, std::string name, std::optional<std::string> target,
                     std::string payload_json);

}  // namespace arborix::shell
