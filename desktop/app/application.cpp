#include "desktop/app/application.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/utils/console_lines.hpp"
#include "desktop/app/app_messages.hpp"
#include "desktop/app/quit.hpp"
#include "desktop/app/window_runs.hpp"
#include "desktop/documents/document.hpp"
#include "desktop/documents/example_opening.hpp"
#include "desktop/examples/document_windows.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"

namespace arborix::app {

Application::Application(std::span<const ManagedState> states) {
    register_managed_states(states_, states, StateServices{[this] { return shell_; }});
    documents_ = states_.shared<documents::DocumentManager>();
    quit_ = states_.shared<QuitManager>();
    window_states_ = states_.shared<documents::WindowStateStore>();
    popups_ = states_.shared<Simulation3DScenePopupManager>();
    // None: a window that goes has no folder watch to end.
    watches_ = states_.shared<examples::ExamplesWatchManager>();
    if (!documents_ || !quit_ || !window_states_ || !popups_) {
        utils::print_error_line(
            "the managed states lack the DocumentManager, the QuitManager, the WindowStateStore or the "
            "Simulation3DScenePopupManager");
        std::abort();
    }
}

shell::Handlers Application::handlers() {
    shell::Handlers handlers;
    handlers.setup = [this] { return setup_app(); };
    handlers.run_event = [this](shell::RunEvent& event) { handle_run_event(*shell_, *documents_, *quit_, event); };
    handlers.window_event = [this](shell::WindowEvent& event) { handle_window_event(window_events(), event); };
    handlers.menu_event = [this](std::string_view id) { handle_menu_event(menu_actions(), id); };
    handlers.invoke = [this](shell::Invocation& call) { return router_ && router_->invoke_handler(call); };
    return handlers;
}

void Application::attach(shell::Shell& shell, const command::CommandTable& table) {
    shell_ = &shell;
    platform_ = std::make_unique<documents::ShellPlatform>(shell, documents_);
    // Opening a workspace puts its window (and its 3D scene pop-up) where it
    // was last; closing a document window stops its runs, records where it
    // is, takes its settings windows and pop-up with it and moves a running
    // quit on.
    platform_->set_geometry_restorer([this](std::string_view label, std::string_view workspace_path) {
        documents::restore_document_window_geometry(*platform_, *window_states_, label, workspace_path);
    });
    popups_->set_scene_geometry_restorer([this](std::string_view label, std::string_view workspace_path) {
        documents::restore_scene_window_geometry(*platform_, *window_states_, label, workspace_path);
    });
    WindowRuns runs{
        .models = states_.shared<modelling::ModelManager>(),
        .simulations = states_.shared<runs::SimulationManager>(),
        .calibrations = states_.shared<runs::CalibrationManager>(),
        .sensitivities = states_.shared<runs::SensitivityManager>(),
        .uncertainties = states_.shared<runs::UncertaintyManager>(),
    };
    // A window without unsaved changes closes without a question: its runs
    // are asked to stop with the close request, so that they wind down
    // while the page takes its turn, and the close command that follows
    // finds them ended or about to end, however busy the page is. A window
    // with changes may stay (the question has a Cancel): its runs go on
    // until the page closes it.
    quit_->close_requests().on_request([this, runs](std::string_view label) {
        auto document = documents_->get_document(label);
        if (document && !(*document && (*document)->is_modified)) request_window_runs_stop(runs, label);
    });
    platform_->set_close_hooks({
        .stop_runs = [runs](std::string_view label) { stop_window_runs(runs, label); },
        .save_geometry = [this](std::string_view label) { window_states_->save_on_close(*platform_, label); },
        .destroy_auxiliary_windows =
            [this](std::string_view label) { destroy_auxiliary_windows(*shell_, label, Lines{}); },
        .window_closed =
            [this, runs](std::string_view label) {
                forget_window_runs(runs, label);
                quit_->advance(*shell_, quit_->window_closed(label));
            },
    });
    // The examples' commands find the window that shows a file through this
    // view of the documents, under the document manager's key.
    states_.add(std::string(examples::kDocumentWindowsKey),
                std::shared_ptr<examples::DocumentWindows>(
                    std::make_shared<documents::DocumentWindowFinder>(shell, *documents_)));
    router_ = std::make_unique<Router>(table, states_, *platform_, shell);
}

shell::Done Application::setup_app() {
    utils::print_line(setting_up_text);
    auto menu = build_app_menu(app_about_info());
    if (!menu) return std::unexpected(std::move(menu.error()));
    utils::print_line(setting_menu_text);
    if (auto installed = shell_->set_menu(*menu); !installed) return installed;
    utils::print_line(menu_set_text);

    quit_->init_quit_hook(*shell_);

    // Only the first window the shell reports gets a document here: it is the
    // one window the context declares; every later window gets its document
    // from the command that opens it.
    const std::vector<std::string> labels = shell_->window_labels();
    if (!labels.empty()) {
        const std::string& label = labels.front();
        utils::print_line(fmt::format(fmt::runtime(creating_document_text), label));
        auto document = documents_->create_document(label);
        if (!document) return std::unexpected(std::move(document.error()));
        (void)shell_->set_title(label, documents::document_window_title(*document));
        // Focus before and after showing: a window manager may refuse the
        // focus to a window that is not mapped yet.
        (void)shell_->focus(label);
        (void)shell_->show(label);
        (void)shell_->focus(label);
    }
    utils::print_line(setup_complete_text);
    return {};
}

MenuActions Application::menu_actions() {
    return MenuActions{
        .shell = *shell_,
        .popups = *popups_,
        .close_requests = quit_->close_requests(),
        .begin_graceful_quit = [this] { begin_graceful_quit(*shell_, *documents_, *quit_); },
        .lines = Lines{},
    };
}

WindowEvents Application::window_events() {
    return WindowEvents{
        .shell = *shell_,
        .popups = *popups_,
        .close_requests = quit_->close_requests(),
        .watches = watches_.get(),
        .schedule_geometry_save = [this](std::string_view label) { window_states_->schedule_save(*platform_, label); },
        .lines = Lines{},
    };
}

}  // namespace arborix::app
