/*
 * Lets a page open further windows, switch per-document flags and refresh the recent-files menu.
 * The window and flag commands go through on_popups, which decodes the arguments and supplies the
 * pop-up manager and the desktop platform to a small lambda. The label of the calling window comes
 * from the context, not from the arguments, so a page acts on behalf of its own window. The menu
 * command needs no pop-ups and goes through the document manager's state instead.
 */
#include "desktop/app/window_commands.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/menu.hpp"
#include "desktop/app/windows.hpp"
#include "desktop/documents/shell_platform.hpp"
#include "service/command/command.hpp"

namespace arborix::app {

namespace {

using command::CommandContext;
using command::CommandResult;
using command::Json;

// Decodes the arguments, finds the pop-up manager and the shell, then runs
// the operation on them.
template <class... T, class F>
CommandResult on_popups(CommandContext& context, Json& arguments,
                        const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    // Types and keys pair up by position: the first T is read from the first key, and more keys
    // than types do not compile.
    return command::with_state<Simulation3DScenePopupManager, T...>(
        context, arguments, kPopupManagerKey, keys, [&](Simulation3DScenePopupManager& popups, auto&&... values) {
            auto app = documents::shell_platform_of(context);
            // The CommandResult is spelled out because this lambda declares no return type: both
            // returns must deduce the same type, and a bare std::unexpected would differ from what
            // run returns.
            if (!app) return CommandResult(std::unexpect, std::move(app.error()));
            return run(**app, popups, std::move(values)...);
        });
}

// curveId is optional, so a call with itemId alone reaches the window code with an empty curve_id.
CommandResult open_dashboard_settings_window_command(CommandContext& context, Json arguments) {
    return on_popups<std::string, std::optional<std::string>>(
        context, arguments, {"itemId", "curveId"},
        [&](documents::ShellPlatform& app, Simulation3DScenePopupManager& popups, std::string item_id,
            std::optional<std::string> curve_id) {
            return command::answer_null(
                open_dashboard_settings_window(app.shell(), popups, context.window_label, item_id, curve_id));
        });
}

CommandResult open_simulation_3d_scene_window_command(CommandContext& context, Json arguments) {
    return on_popups<>(context, arguments, {}, [&](documents::ShellPlatform& app, Simulation3DScenePopupManager& popups) {
        return command::answer_null(
            open_simulation_3d_scene_window(app.shell(), popups, app.documents(), context.window_label));
    });
}

CommandResult open_data_preview_window_command(CommandContext& context, Json arguments) {
    // The pop-up manager is looked up here too, though the lambda leaves it unused.
    return on_popups<std::string>(
        context, arguments, {"inputId"},
        [&](documents::ShellPlatform& app, Simulation3DScenePopupManager&, std::string input_id) {
            return command::answer_null(open_data_preview_window(app.shell(), context.window_label, input_id));
        });
}

// `inverted`: the set holds the documents for which the argument is false.
template <DocumentFlag flag, bool inverted = false>
CommandResult flag_command(CommandContext& context, Json arguments, std::string_view key) {
    return on_popups<bool>(context, arguments, {key},
                           [&](documents::ShellPlatform& app, Simulation3DScenePopupManager& popups, bool value) {
                               // The comparison acts as an exclusive or. Without inversion the
                               // value passes unchanged; with it, false becomes true (false !=
                               // true) and true becomes false (true != true).
                               set_document_flag(app.shell(), popups, flag, context.window_label, value != inverted);
                               return CommandResult(std::string("null"));
                           });
}

CommandResult set_simulation_3d_scene_visible_command(CommandContext& context, Json arguments) {
    return flag_command<DocumentFlag::ScenePopupRequested>(context, std::move(arguments), "visible");
}

CommandResult set_simulation_3d_scene_module_visible_command(CommandContext& context, Json arguments) {
    // The page says whether the module is visible while the flag records that it is hidden, hence
    // the inversion: visible = false sets SceneModuleHidden, visible = true clears it.
    return flag_command<DocumentFlag::SceneModuleHidden, true>(context, std::move(arguments), "visible");
}

CommandResult set_simulation_module_active_command(CommandContext& context, Json arguments) {
    return flag_command<DocumentFlag::SimulationModuleActive>(context, std::move(arguments), "active");
}

CommandResult update_recent_files_menu_command(CommandContext& context, Json arguments) {
    // The lambda ignores the document manager; the menu is updated from the given list and the
    // application's about information.
    return command::with_state<documents::DocumentManager, std::vector<std::string>>(
        context, arguments, documents::kDocumentManagerKey, {"recentFiles"},
        [&](documents::DocumentManager&, std::vector<std::string> recent_files) -> CommandResult {
            auto app = documents::shell_platform_of(context);
            if (!app) return std::unexpected(std::move(app.error()));
            return command::answer_null(update_recent_files_menu((*app)->shell(), app_about_info(), recent_files));
        });
}

}  // namespace

std::expected<void, std::string> register_window_commands(command::CommandTable& table) {
    using command::Runs;
    // The three flag setters run on the main thread, inside the router's invoke_handler, so a
    // quick visible = true followed by false takes effect in the order of the calls. As pool tasks
    // they could overtake each other and leave the older value in place. The other rows run as
    // tasks.
    const command::Command rows[] = {
        {"open_dashboard_settings_window", open_dashboard_settings_window_command, Runs::Task},
        {"open_simulation_3d_scene_window", open_simulation_3d_scene_window_command, Runs::Task},
        {"open_data_preview_window", open_data_preview_window_command, Runs::Task},
        {"set_simulation_3d_scene_visible", set_simulation_3d_scene_visible_command, Runs::Main},
        {"set_simulation_3d_scene_module_visible", set_simulation_3d_scene_module_visible_command, Runs::Main},
        {"set_simulation_module_active", set_simulation_module_active_command, Runs::Main},
        {"update_recent_files_menu", update_recent_files_menu_command, Runs::Task},
    };
    // The first refused name ends the loop and its error is returned; rows already added remain,
    // so a caller must not treat a failed table as unchanged.
    for (const command::Command& row : rows)
        if (auto added = table.add(row); !added) return added;
    return {};
}

}  // namespace arborix::app
