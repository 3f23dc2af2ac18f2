// What the pages may ask of the shell itself (dialogs, events, text files,
// opening addresses with the system, window control), as opposed to the
// application's own commands, which every window may invoke.
//
// One capability, `main-capability`, applies to every window label ("*")
// and to pages served from the embedded asset store only. It grants exactly
// the 18 operations of `main_capability()`; every other operation of the
// shell is refused (window and webview creation, listing, creating, renaming
// or deleting files, raw byte reads and writes, the back-end side of
// unlistening, processes, menus, tray, theme...). The shell calls `check`
// before it runs any operation a page asks for, with the page's origin:
//
//     if (auto allowed = permissions.check(operation, page_is_from_store); !allowed)
//         return reject(allowed.error());   // "Command {} not allowed by ACL"
//
// Text files: a page may read or write the text of a file only when the user
// picked that very file (or folder) in a native open or save dialog during
// this run. The shell records each path a dialog returns with
// `allow_picked_path`, and asks `check_text_file` before it touches a file;
// paths are compared in canonical form (links resolved), so another spelling
// of a picked file is the same file and a neighbour of it is not. A picked
// folder grants the folder itself, not what lies in it.
//
// Opening with the system: `check_open_address` admits mail, telephone and
// web addresses only (`address_may_open`); a local path or a script address
// is refused.
//
// Ownership: a Permissions owns its set of picked paths; the shell shares one
// for the whole run (the context hands it out as a shared_ptr). Threads: any;
// the set is a Guarded, so dialog threads and command threads may use it at
// once. Cost: check is a scan of 18 names; the path calls canonicalise a path
// (a few system calls) and look it up in a set. Failure: the error texts
// below; a poisoned set refuses every path with the poisoned-lock text.
#pragma once

#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "service/locks/guarded.hpp"

namespace arborix::context {

inline constexpr std::string_view kMainCapability = "main-capability";

// Operation names as the page interface sends them: "plugin:<plugin>|<operation>".
namespace operation {
inline constexpr std::string_view kDialogAsk = "plugin:dialog|ask";
inline constexpr std::string_view kDialogConfirm = "plugin:dialog|confirm";
inline constexpr std::string_view kDialogMessage = "plugin:dialog|message";
inline constexpr std::string_view kDialogOpen = "plugin:dialog|open";
inline constexpr std::string_view kDialogSave = "plugin:dialog|save";
inline constexpr std::string_view kEventEmit = "plugin:event|emit";
inline constexpr std::string_view kEventEmitTo = "plugin:event|emit_to";
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kFsReadTextFile = "plugin:fs|read_text_file";
inline constexpr std::string_view kFsWriteTextFile = "plugin:fs|write_text_file";
inline constexpr std::string_view kShellOpen = "plugin:shell|open";
inline constexpr std::string_view kWindowClose = "plugin:window|close";
inline constexpr std::string_view kWindowGetAll = "plugin:window|get_all_windows";
inline constexpr std::string_view kWindowHide = "plugin:window|hide";
inline constexpr std::string_view kWindowSetCursorIcon = "plugin:window|set_cursor_icon";
inline constexpr std::string_view kWindowSetFocus = "plugin:window|set_focus";
inline constexpr std::string_view kWindowShow = "plugin:window|show";
inline constexpr std::string_view kWindowStartDragging = "plugin:window|start_dragging";
}  // namespace operation

enum class OperationKind { dialogs, events, text_files, opening_with_the_system, window_control };

struct GrantedOperation {
    std::string_view name;
    OperationKind kind;
};

// The operations `main-capability` grants, in table order (by kind).
std::span<const GrantedOperation> main_capability();

// The addresses the shell may open with the system's default application: a
// mail, telephone or web address (case-sensitive; \w is any Unicode word
// character). Note the final ".+": "https://a" alone does not pass.
inline constexpr std::string_view kOpenAddressPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Whether an address matches kOpenAddressPattern (compiled once).
bool address_may_open(std::string_view address);

class Permissions {
  public:
    // Nothing or "Command {operation} not allowed by ACL": refused unless the
    // operation is granted and the page was served from the asset store.
    std::expected<void, std::string> check(std::string_view operation, bool served_from_store) const;

    // Records a path that an open or save dialog returned, for the rest of
    // the run. A path that cannot be put in canonical form (a component
    // unreadable) is not recorded; reading it would fail anyway.
    void allow_picked_path(std::string_view path);

    // The canonical path to read or write, or "path not allowed: {path}"
    // when the user has not picked it.
    std::expected<std::string, std::string> check_text_file(std::string_view path) const;

    // Nothing, or "address not allowed: {address}".
    std::expected<void, std::string> check_open_address(std::string_view address) const;

  private:
    locks::Guarded<std::set<std::string, std::less<>>> picked_;
};

}  // namespace arborix::context
