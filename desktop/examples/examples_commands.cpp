/*
 * Answers the Examples page's commands. Each table row decodes its arguments, fetches the managed
 * state it needs and hands over to a function that returns either JSON text or an error text.
 * Folder commands ask the manager for the folder in force on each call instead of keeping one, so
 * a change made by choosing, setting or resetting is seen by the next command. Installing goes
 * from the delivered catalogue through a lock for the example to the installation itself.
 */
#include "desktop/examples/examples_commands.hpp"

#include <fmt/core.h>

#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "desktop/examples/example_outcomes.hpp"
#include "desktop/examples/examples_watch.hpp"
#include "desktop/examples/installation.hpp"
#include "desktop/examples/manifest_rules.hpp"
#include "service/command/command.hpp"
#include "service/files/files.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

using command::CommandContext;
using command::CommandResult;
using command::Json;

constexpr std::string_view kChooseFolderTitle = "Choose the folder to install examples into";
constexpr std::string_view kNoFolderToWatch =
    "No examples folder is available to watch. Choose one or restore the default.";

// Shared by the commands that need a folder, so that they answer the same text when there is none.
std::string no_folder_text() { return examples_error_to_string(ExamplesError::NoExamplesFolder{}); }

// A path that cannot be examined, for instance for lack of permission, counts as no folder, just
// like a missing one.
bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

CommandResult folder_info_answer(ExamplesResult<ExamplesFolderInfo> info) {
    if (!info) return std::unexpected(examples_error_to_string(info.error()));
    return examples_folder_info_to_json_text(*info);
}

// The examples folder to show in the file manager: the example's folder, the
// examples folder, or the folder the missing one would be created in.
CommandResult reveal_examples_folder(ExamplesManager& manager, command::CommandPlatform& platform,
                                     const std::optional<std::string>& example_id) {
    const std::optional<fs::path> folder = manager.current_examples_folder();
    if (!folder) return std::unexpected(no_folder_text());
    fs::path target = *folder;
    if (example_id) {
        // The id comes from the page: one that is no example id ("../..", an
        // absolute path) would name a folder outside the examples folder.
        if (auto reason = check_example_id(*example_id))
            return std::unexpected(examples_error_to_string(ExamplesError::UnsafePath{*example_id, *reason}));
        target /= *example_id;
    }
    // Goes up one level at most. With the examples folder /home/u/Examples and the id "demo" not
    // installed, /home/u/Examples is opened. Without an id and with that folder missing, /home/u
    // is opened. With an id and both levels missing, the answer is the error.
    if (!is_folder(target)) {
        const fs::path parent = target.parent_path();
        // A relative path of one component has an empty parent, and a root is its own parent;
        // neither leaves another folder to try.
        if (parent.empty() || parent == target || !is_folder(parent))
            return std::unexpected(no_folder_text());
        target = parent;
    }
    if (auto opened = platform.open_folder(target.string()); !opened)
        return std::unexpected(fmt::format("Failed to reveal folder: {}", opened.error()));
    // Commands with nothing to report answer the JSON text null, since an answer has to be valid
    // JSON.
    return std::string("null");
}

// Lets the user pick the examples folder and applies the choice as set_examples_folder does. The
// call lasts as long as the picker is open.
CommandResult choose_examples_folder(ExamplesManager& manager, command::CommandPlatform& platform) {
    command::FolderDialogRequest request{std::string(kChooseFolderTitle), std::nullopt};
    if (std::optional<fs::path> folder = manager.current_examples_folder()) {
        fs::path start = *folder;
        // Climbs to the nearest existing ancestor so that the picker has a real folder to start
        // in: for /home/u/a/b with only /home/u present it stops at /home/u. The comparison with
        // the parent ends the loop at a root, whose parent is itself.
        while (!is_folder(start) && start.has_parent_path() && start.parent_path() != start)
            start = start.parent_path();
        // If the climb found no folder, the request keeps its empty starting folder.
        if (is_folder(start)) request.starting_folder = start.string();
    }
    const std::optional<std::string> chosen = platform.choose_folder(request);
    // Without a choice the answer is null rather than an error, and the folder in force is left
    // alone.
    if (!chosen) return std::string("null");
    return folder_info_answer(manager.apply_examples_folder(*chosen));
}

// Saves the settings without a folder first and only then asks for the current one, so the answer
// describes the folder in force after the reset. If no folder is found then, the command fails
// although the save has already taken place.
CommandResult reset_examples_folder(ExamplesManager& manager) {
    if (auto saved = manager.save_app_settings(std::nullopt); !saved)
        return std::unexpected(examples_error_to_string(saved.error()));
    const std::optional<fs::path> folder = manager.current_examples_folder();
    if (!folder) return std::unexpected(no_folder_text());
    return examples_folder_info_to_json_text(examples_folder_info(*folder, true));
}

// The watch is registered under the calling window's label, the same label that
// stop_examples_folder_watch passes to end it. It is given the folder in force now, as a path.
CommandResult start_examples_folder_watch(ExamplesManager& manager, ExamplesWatchManager& watches,
                                          CommandContext& context) {
    const std::optional<fs::path> folder = manager.current_examples_folder();
    if (!folder) return std::unexpected(std::string(kNoFolderToWatch));
    auto started = start_examples_folder_watcher(
        watches, context.window_label, context.platform.window_event_port(context.window_label), *folder);
    if (!started) return std::unexpected(std::move(started.error()));
    return std::string("null");
}

// Runs a handler on the ExamplesManager with decoded arguments: T lists their types and `keys`
// their names, in the same order. Too many keys do not compile, but a missing one would be left as
// an empty name, so both lists must be changed together.
template <class... T, class F>
CommandResult with_examples(CommandContext& context, Json& arguments,
                            const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    return command::with_state<ExamplesManager, T...>(context, arguments, kExamplesKey, keys,
                                                      std::forward<F>(run));
}

// The argument names, such as "exampleId", are what the page sends, so renaming one breaks its
// calls. Rows marked Blocking may wait on disk or on the user; a handler that starts doing so
// needs the mark too.
const command::Command examples_commands[] = {
    {"get_examples_catalogue",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_examples<>(c, a, {}, [&](ExamplesManager& manager) -> CommandResult {
             // The wrapper fetches only the ExamplesManager, so the second state is fetched here,
             // and its error text becomes the answer when it is not available.
             auto windows = c.state<DocumentWindows>(kDocumentWindowsKey);
             if (!windows) return std::unexpected(std::move(windows.error()));
             return examples_catalogue_json(manager, **windows);
         });
     },
     command::Runs::Blocking},
    {"install_example",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_examples<std::string, bool>(
             c, a, {"exampleId", "overwriteModified"},
             [&](ExamplesManager& manager, std::string id, bool overwrite) {
                 return install_example(manager, id, overwrite);
             });
     },
     command::Runs::Blocking},
    {"reveal_examples_folder",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_examples<std::optional<std::string>>(
             c, a, {"exampleId"}, [&](ExamplesManager& manager, std::optional<std::string> id) {
                 return reveal_examples_folder(manager, c.platform, id);
             });
     }},
    {"choose_examples_folder",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_examples<>(
             c, a, {}, [&](ExamplesManager& manager) { return choose_examples_folder(manager, c.platform); });
     },
     command::Runs::Blocking},
    {"set_examples_folder",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_examples<std::string>(
             c, a, {"folder"}, [&](ExamplesManager& manager, std::string folder) {
                 return folder_info_answer(manager.apply_examples_folder(folder));
             });
     },
     command::Runs::Blocking},
    {"reset_examples_folder",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_examples<>(c, a, {},
                                [&](ExamplesManager& manager) { return reset_examples_folder(manager); });
     }},
    {"start_examples_folder_watch",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_examples<>(c, a, {}, [&](ExamplesManager& manager) -> CommandResult {
             auto watches = c.state<ExamplesWatchManager>(kWatchesKey);
             if (!watches) return std::unexpected(std::move(watches.error()));
             return start_examples_folder_watch(manager, **watches, c);
         });
     }},
    {"stop_examples_folder_watch",
     [](CommandContext& c, Json a) -> CommandResult {
         // Goes straight to the watch state, so a watch can be stopped even when no examples
         // folder is available any more.
         return command::with_state<ExamplesWatchManager>(
             c, a, kWatchesKey, {}, [&](ExamplesWatchManager& watches) {
                 stop_examples_folder_watcher(watches, c.window_label);
                 return CommandResult(std::string("null"));
             });
     }},
};

}  // namespace

// Finds the example in the delivered catalogue, then the folder, then installs under the example's
// lock. An unknown id or a missing folder is answered before anything is locked or written.
std::expected<std::string, std::string> install_example(ExamplesManager& manager, std::string_view example_id,
                                                        bool overwrite_modified) {
    auto catalogue = manager.load_delivered_catalogue();
    if (!catalogue) return std::unexpected(examples_error_to_string(catalogue.error()));
    const DeliveredExample* found = find_delivered_example(**catalogue, example_id);
    if (found == nullptr)
        return std::unexpected(
            examples_error_to_string(ExamplesError::UnknownExample{std::string(example_id)}));
    // Works on its own copy from here on, so the installation does not depend on the catalogue's
    // entry.
    const DeliveredExample example = clone_delivered_example(*found);
    const std::optional<fs::path> folder = manager.current_examples_folder();
    if (!folder) return std::unexpected(no_folder_text());
    const fs::path example_folder = *folder / example.entry.id;
    // Requested by example id, so that installs of the same example take turns. This shared
    // pointer is declared outside the try block and so keeps the mutex alive until the guard has
    // released it.
    const std::shared_ptr<std::mutex> lock = manager.example_install_lock(example.entry.id);
    // Only a starting value, because the result must be declared outside the try block. It is
    // either replaced by the installation's result or the catch returns first, so this error is
    // never answered.
    ExamplesResult<EnsureOutcome> outcome = std::unexpected(ExamplesError::NoExamplesFolder{});
    try {
        std::lock_guard held(*lock);
        outcome = ensure_example_installed(manager.files(), example, *folder, example_folder,
                                           overwrite_modified, false);
    } catch (const std::exception& error) {
        // An exception becomes an error text like other failures. The guard has already released
        // the lock by the time this runs.
        return std::unexpected(std::string("Install task failed: ") + error.what());
    }
    if (!outcome) return std::unexpected(examples_error_to_string(outcome.error()));
    // Files changed by the user are not a failure: their list goes back as a normal answer, and
    // the page can repeat the call with overwriteModified set.
    if (const auto* confirm = std::get_if<EnsureOutcome::NeedsConfirmation>(&outcome->kind))
        return install_example_outcome_json({InstallExampleOutcome::NeedsConfirmation{
            example.entry.id, example.entry.name, confirm->modified}});
    return install_example_outcome_json({InstallExampleOutcome::Installed{example.entry.id}});
}

void register_commands(command::CommandTable& table) {
    for (const command::Command& row : examples_commands) (void)table.add(row);
}

}  // namespace arborix::examples
