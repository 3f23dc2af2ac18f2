// The command form: every back-end command is a row of one table, a name bound
// to a handler that takes the calling window's context and the invocation's
// JSON arguments and answers a JSON text or an error text.
//
// This header holds the table, the managed states, the shell port and the
// context without the JSON library: the headers that only pass these along
// (event ports, platforms, tables) include it. A unit that defines handlers
// includes command.hpp, which adds the argument helpers and the record engine.
//
// Ownership: a CommandTable owns its rows (names are static texts, handlers
// plain functions). A StateRegistry shares the managed states it holds
// (std::shared_ptr); a CommandContext only refers to the registry and the
// platform, which outlive every invocation.
// Threads: fill a table and a registry before sharing them; afterwards any
// number of threads may find and invoke at once (both are then read only).
// Handlers run on the invoking thread; the states they reach guard themselves.
// Cost: a lookup is one ordered-map search by name or type; invoking adds
// nothing to the handler's own work.
// Failure: error texts as values: "Command {} not found" for a name the table
// lacks, the handler's own texts, the text of an exception escaping a handler,
// the record engine's "invalid args" texts for arguments, and the
// unregistered-state text for a missing managed state. Nothing throws out of
// invoke. Registering a second state of one type is a fault of the program's
// start-up, not of an input: it ends the process.
#pragma once

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "service/command/command_messages.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::command {

using Json = record::Json;

// A command's answer: the JSON text of its result, or its error text.
using CommandResult = std::expected<std::string, std::string>;

// The managed states of the application, found by their type. Each state is
// registered once under the key that names it in error texts.
class StateRegistry {
  public:
    // Registers the state of type T. A type registered before ends the
    // process with "state for type '{type}' is already being managed": two
    // objects of one managed type would split what every window shares.
    template <class T>
    void add(std::string key, std::shared_ptr<T> state) {
        const auto [entry, added] =
            states_.try_emplace(std::type_index(typeid(T)), Entry{std::move(key), std::move(state)});
        if (!added) state_already_managed(typeid(T));
    }

    // The state of type T; a type nobody registered answers a text naming
    // `key` and `command`.
    template <class T>
    std::expected<T*, std::string> find(std::string_view key, std::string_view command) const {
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end())
            return std::unexpected(fmt::format(fmt::runtime(state_not_registered_text), key, command));
        return static_cast<T*>(found->second.state.get());
    }

    // The state of type T, shared; null when none was registered.
    template <class T>
    std::shared_ptr<T> shared() const {
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second.state);
    }

  private:
    struct Entry {
        std::string key;
        std::shared_ptr<void> state;
    };
    // Writes the text above (with the type's readable name) and aborts.
    [[noreturn]] static void state_already_managed(const std::type_info& type);
    std::map<std::type_index, Entry> states_;
};

// A file-type filter of a file dialog: its name and the extensions it shows
// (without dots), in order.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileFilter&) const = default;
};

// What a native file dialog shows.
struct FileDialogRequest {
    std::string title;
    FileFilter filter;
    // The folder it opens in; none lets the dialog choose its own.
    std::optional<std::string> starting_folder;
    // The proposed file name (save dialogs).
    std::optional<std::string> proposed_name;
    // A save dialog asks before an existing file is chosen.
    bool confirm_overwrite = false;
    bool operator==(const FileDialogRequest&) const = default;
};

// What the native folder picker shows.
struct FolderDialogRequest {
    std::string title;
    // The folder it opens in; none lets the picker choose its own.
    std::optional<std::string> starting_folder;
    bool operator==(const FolderDialogRequest&) const = default;
};

// A window's document as the file commands see it: the path of its workspace
// file, none for a document that has no file yet.
struct WindowDocument {
    std::optional<std::string> file_path;
    bool operator==(const WindowDocument&) const = default;
};

// Where the events of a run go on their way to one document window. The
// desktop implements it over its event bus. Every payload carries
// "windowLabel". `send` is called on the run's thread and must not fail; a
// port that cannot deliver drops the event.
class WindowEventPort {
  public:
    virtual ~WindowEventPort() = default;
    virtual void send(std::string_view event, const Json& payload) = 0;
};

// The port to the application shell (dialogs, document paths, event ports,
// assets). Members are added as the commands that need them are built; the
// desktop implements it over the shell, tests use FakePlatform. Members may be
// called from any command thread at once.
//
// The dialog members block the calling thread until the user closes the
// dialog (run their commands as Runs::Blocking); the others answer at once.
class CommandPlatform {
  public:
    virtual ~CommandPlatform() = default;

    // Shows an open dialog for one existing file; answers the chosen path as
    // the operating system's bytes (not necessarily UTF-8), none when cancelled.
    virtual std::optional<std::string> choose_file_to_open(const FileDialogRequest& request) = 0;
    // Shows a save dialog; answers the chosen path, none when cancelled.
    virtual std::optional<std::string> choose_file_to_save(const FileDialogRequest& request) = 0;
    // Shows the folder picker; answers the chosen folder, none when cancelled.
    virtual std::optional<std::string> choose_folder(const FolderDialogRequest& request) = 0;
    // Shows the folder in the system file manager (answers at once, without
    // waiting for the file manager); the platform's error text when the file
    // manager cannot be started.
    virtual std::expected<void, std::string> open_folder(std::string_view path) = 0;
    // The document of the window `window_label`: none when the window has no
    // document; the document store's failure text when it cannot be read.
    virtual std::expected<std::optional<WindowDocument>, std::string> window_document(
        std::string_view window_label) = 0;
    // The user's Documents folder, none when there is none
    // (files::user_documents_folder on the desktop).
    virtual std::optional<std::string> documents_folder() = 0;

    // The event port of the window with this label; shared with the runs that
    // send through it, which may outlive the command.
    virtual std::shared_ptr<WindowEventPort> window_event_port(std::string_view window_label) = 0;

    // The bytes of a front-end asset of the executable's asset store, by its
    // path ("/model-scene-viewer.js"), or the store's error text.
    virtual std::expected<std::string, std::string> asset(std::string_view path) const = 0;
};

// What a handler knows about its invocation.
struct CommandContext {
    // The calling window's label: the key of every per-window state.
    std::string window_label;
    const StateRegistry& states;
    CommandPlatform& platform;
    // The name of the running command (set by CommandTable::invoke), for the
    // texts of argument and state failures.
    std::string_view command = {};

    // The managed state of type T, or the unregistered-state text.
    template <class T>
    std::expected<T*, std::string> state(std::string_view key) const {
        return states.find<T>(key, command);
    }
};

using CommandHandler = CommandResult (*)(CommandContext&, Json arguments);

// How the shell runs a command: as a task on the command workers, on the pool
// for blocking work, or at once on the thread that delivers the call (the
// main thread: only for the few commands that do next to nothing, since the
// windows wait meanwhile).
enum class Runs { Task, Blocking, Main };

struct Command {
    std::string_view name;
    CommandHandler handler = nullptr;
    Runs runs = Runs::Task;
};

class CommandTable {
  public:
    // Adds a row; a name the table already holds is refused
    // ("Command {} is already registered") and the table stays as it was.
    std::expected<void, std::string> add(Command command);

    // The row whose name equals `name` byte for byte, or null.
    const Command* find(std::string_view name) const;

    // Runs the command `name` with the arguments on this thread: "Command {}
    // not found" unless a row's name equals `name` byte for byte; an exception
    // escaping the handler is answered as its text.
    CommandResult invoke(std::string_view name, CommandContext& context, Json arguments) const;
    // The same for a row found before (find): no second lookup.
    static CommandResult run(const Command& command, CommandContext& context, Json arguments);

    // Every name, in byte order.
    std::vector<std::string_view> names() const;
    std::size_t size() const { return commands_.size(); }

  private:
    std::map<std::string_view, Command, std::less<>> commands_;
};

}  // namespace arborix::command
