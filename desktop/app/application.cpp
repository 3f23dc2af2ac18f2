#include "desktop/app/application.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "desktop/app/app_messages.hpp"
#include "desktop/app/placeholders.hpp"
#include "desktop/app/print_line.hpp"
#include "desktop/app/quit.hpp"
#include "desktop/documents/document.hpp"
#include "desktop/documents/example_opening.hpp"
#include "desktop/examples/document_windows.hpp"

namespace arborix::app {

Application::Application(std::span<const ManagedState> states) {
    register_managed_states(states_, states, StateServices{[this] { return shell_; }});
    documents_ = states_.shared<documents::DocumentManager>();
    quit_ = states_.shared<QuitManager>();
    window_states_ = states_.shared<documents::WindowStateStore>();
    if (!documents_ || !quit_ || !window_states_) {
        std::fprintf(stderr, "the managed states lack the DocumentManager, the QuitManager or the WindowStateStore\n");
        std::abort();
    }
}

shell::Handlers Application::handlers() {
    shell::Handlers handlers;
    handlers.setup = [this] { return setup_app(); };
    handlers.run_event = [this](shell::RunEvent& event) { handle_run_event(*shell_, *documents_, *quit_, event); };
    handlers.window_event = [this](shell::WindowEvent& event) {
        placeholder::handle_window_event(*this, event);
    };
    handlers.menu_event = [this](std::string_view id) { placeholder::handle_menu_event(*this, id); };
    handlers.invoke = [this](shell::Invocation& call) { return router_ && router_->invoke_handler(call); };
    return handlers;
}

void Application::attach(shell::Shell& shell, const command::CommandTable& table) {
    shell_ = &shell;
    platform_ = std::make_unique<documents::ShellPlatform>(shell, documents_);
    // Opening a workspace puts its window where it was last; closing a
    // document window records where it is and moves a running quit on.
    platform_->set_geometry_restorer([this](std::string_view label, std::string_view workspace_path) {
        documents::restore_document_window_geometry(*platform_, *window_states_, label, workspace_path);
    });
    platform_->set_close_hooks({
        .save_geometry = [this](std::string_view label) { window_states_->save_on_close(*platform_, label); },
        .destroy_auxiliary_windows = {},
        .window_closed = [this](std::string_view label) { quit_->advance(*shell_, quit_->window_closed(label)); },
    });
    // The examples' commands find the window that shows a file through this
    // view of the documents, under the document manager's key.
    states_.add(std::string(examples::kDocumentWindowsKey),
                std::shared_ptr<examples::DocumentWindows>(
                    std::make_shared<documents::DocumentWindowFinder>(shell, *documents_)));
    router_ = std::make_unique<Router>(table, states_, *platform_, shell);
}

shell::Done Application::setup_app() {
    print_line(setting_up_text);
    auto menu = placeholder::build_app_menu(*this);
    if (!menu) return std::unexpected(std::move(menu.error()));
    print_line(setting_menu_text);
    if (auto installed = shell_->set_menu(*menu); !installed) return installed;
    print_line(menu_set_text);

    quit_->init_quit_hook(*shell_);

    // Only the first window the shell reports gets a document here: it is the
    // one window the context declares; every later window gets its document
    // from the command that opens it.
    const std::vector<std::string> labels = shell_->window_labels();
    if (!labels.empty()) {
        const std::string& label = labels.front();
        print_line(fmt::format(fmt::runtime(creating_document_text), label));
        auto document = documents_->create_document(label);
        if (!document) return std::unexpected(std::move(document.error()));
        (void)shell_->set_title(label, documents::document_window_title(*document));
        // Focus before and after showing: a window manager may refuse the
        // focus to a window that is not mapped yet.
        (void)shell_->focus(label);
        (void)shell_->show(label);
        (void)shell_->focus(label);
    }
    print_line(setup_complete_text);
    return {};
}

}  // namespace arborix::app
