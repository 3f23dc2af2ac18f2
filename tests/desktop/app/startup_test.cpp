// Start-up on FakeShell: the managed states, the set-up hook and its lines,
// the main window's document, and the failures that end the process.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "desktop/app/large_stack_thread.hpp"
#include "desktop/app/managed_states.hpp"
#include "desktop/app/menu.hpp"
#include "desktop/app/quit.hpp"
#include "desktop/app/windows.hpp"
#include "desktop/documents/window_geometry.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/examples/examples_manager.hpp"
#include "desktop/examples/examples_watch.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"

namespace arborix::app::testing {
namespace startup_test {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

TEST_F(AppTest, TheMainWindowStartsWithAnUntitledDocumentAndTheSetupLinesInOrder) {
    ::testing::internal::CaptureStdout();
    start();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines_of(printed),
              (std::vector<std::string>{"Setting up application...", "Setting menu on app...",
                                        "Menu set successfully!",
                                        "Windows quit hook: initialized (using the shell's run events)",
                                        "Creating document for window: main", "Application setup complete!",
                                        "Windows: event loop ready"}));

    const auto document = app_->documents().get_document("main").value();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->title, "Untitled");
    EXPECT_FALSE(document->is_modified);
    EXPECT_EQ(document->file_path, std::nullopt);
    EXPECT_EQ(document->content, command::Json::object());

    EXPECT_EQ(shell_.title("main").value(), "Arborix - Untitled");
    EXPECT_TRUE(shell_.is_visible("main").value());
    EXPECT_EQ(shell_.focused_window(), "main");
    EXPECT_TRUE(shell_.menu());
    EXPECT_EQ(shell_.setup_failure(), std::nullopt);
}

// The context declares one window; were there more, only the first reported
// would get its document at start-up.
TEST_F(AppTest, OnlyTheFirstWindowGetsADocument) {
    shell::WindowOptions second = main_window();
    second.label = "second";
    start({main_window(), second});
    EXPECT_TRUE(app_->documents().get_document("main").value());
    EXPECT_FALSE(app_->documents().get_document("second").value());
    EXPECT_EQ(app_->documents().window_labels().value(), std::vector<std::string>{"main"});
}

// A menu that cannot be installed stops the start with the shell's text,
// before any document exists; failures of title, focus and show do not.
TEST_F(AppTest, AMenuThatCannotBeSetFailsTheSetupWhileWindowFailuresAreIgnored) {
    shell_.fail("set_menu", "no menu bar here");
    app_ = std::make_unique<Application>();
    app_->attach(shell_);
    EXPECT_EQ(shell_.run({main_window()}, app_->handlers()), 1);
    EXPECT_EQ(shell_.setup_failure(), "Failed to setup app: no menu bar here");
    EXPECT_FALSE(app_->documents().get_document("main").value());
}

TEST_F(AppTest, FailuresOfTheMainWindowsTitleFocusAndShowAreIgnored) {
    for (const char* operation : {"set_title", "focus", "show"}) shell_.fail(operation, "refused");
    start();
    EXPECT_EQ(shell_.setup_failure(), std::nullopt);
    EXPECT_TRUE(app_->documents().get_document("main").value());
}

// Start-up hands the menu, the windows' events and the closing of a document
// window to the desktop's own parts: the application menu is installed (and
// Open Recent once the page reports its list), Close and the close button
// reach the page with the window's label, and a closed document window takes
// its settings window with it.
TEST_F(AppTest, TheMenuWindowEventsAndClosesReachTheDesktopsParts) {
    const auto events = [&](std::string_view name) {
        std::vector<std::string> payloads;
        for (const shell::EventMessage& event : shell_.events())
            if (event.name == name) payloads.push_back(event.payload_json);
        return payloads;
    };
    start();
    EXPECT_EQ(shell_.menu(), build_app_menu(app_about_info()).value());

    const auto sent = [&] {
        std::vector<std::string> names;
        for (const shell::EventMessage& event : shell_.events()) names.push_back(event.name);
        return names;
    };
    shell_.clear_logs();
    // Before the page listens, Close and the close button (pressed twice) are
    // held for it ...
    shell_.user_choose_menu("close");
    shell_.user_close("main");
    shell_.user_close("main");
    shell_.run_main_queue();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(shell_.has_window("main"));
    // ... and reach it, once each and in their order, when it says that it listens.
    EXPECT_EQ(call("main", "close_listener_ready"), (shell::FakeShell::PageAnswer{true, "null"}));
    shell_.run_main_queue();
    EXPECT_EQ(sent(), (std::vector<std::string>{"menu-close", "window-close"}));
    EXPECT_EQ(events("menu-close"), std::vector<std::string>{"\"main\""});
    EXPECT_EQ(events("window-close"), std::vector<std::string>{"\"main\""});
    // Later requests go at once.
    shell_.user_close("main");
    shell_.run_main_queue();
    EXPECT_EQ(events("window-close"), (std::vector<std::string>{"\"main\"", "\"main\""}));
    EXPECT_TRUE(shell_.has_window("main"));

    const std::vector<std::string> recent{"/home/ann/Models/tree.arbx"};
    EXPECT_EQ(call("main", "update_recent_files_menu", R"({"recentFiles":["/home/ann/Models/tree.arbx"]})"),
              (shell::FakeShell::PageAnswer{true, "null"}));
    EXPECT_EQ(shell_.menu(), build_app_menu_with_recent_files(app_about_info(), recent).value());

    const auto created = call("main", "create_new_window");
    ASSERT_TRUE(created.ok) << created.text;
    const std::string label = command::Json::parse(created.text).get<std::string>();
    EXPECT_EQ(call(label, "open_dashboard_settings_window", R"({"itemId":"chart-1"})"),
              (shell::FakeShell::PageAnswer{true, "null"}));
    EXPECT_TRUE(shell_.has_window("dashboard-settings-" + label));
    EXPECT_EQ(call(label, "close_document_window"), (shell::FakeShell::PageAnswer{true, "true"}));
    EXPECT_FALSE(shell_.has_window(label));
    EXPECT_FALSE(shell_.has_window("dashboard-settings-" + label));
    EXPECT_TRUE(shell_.has_window("main"));
}

// Every state is found by its type under its key; the twelve keys in order.
TEST_F(AppTest, TheTwelveStatesAreRegisteredInOrder) {
    std::vector<std::string_view> keys;
    for (const ManagedState& state : managed_states()) keys.push_back(state.key);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"docManager", "modelManager", "dataioManager",
                                                   "simManager", "calManager", "sensManager", "uncManager",
                                                   "examples", "watches", "quitManager",
                                                   "simulation3DScenePopupManager", "windowStateStore"}));
    start();
    const command::StateRegistry& states = app_->states();
    EXPECT_TRUE(states.find<documents::DocumentManager>("docManager", "t"));
    EXPECT_TRUE(states.find<modelling::ModelManager>("modelManager", "t"));
    EXPECT_TRUE(states.find<data_io::DataIOManager>("dataioManager", "t"));
    // One state under both of its names.
    EXPECT_EQ(states.find<runs::SimulationManager>("simManager", "t").value(),
              states.find<runs::SimulationManager>("simulationManager", "t").value());
    EXPECT_TRUE(states.find<runs::CalibrationManager>("calManager", "t"));
    EXPECT_TRUE(states.find<runs::SensitivityManager>("sensManager", "t"));
    EXPECT_TRUE(states.find<runs::UncertaintyManager>("uncManager", "t"));
    EXPECT_TRUE(states.find<examples::ExamplesManager>("examples", "t"));
    EXPECT_TRUE(states.find<examples::ExamplesWatchManager>("watches", "t"));
    EXPECT_TRUE(states.find<QuitManager>("quitManager", "t"));
    EXPECT_TRUE(states.find<Simulation3DScenePopupManager>("popups", "t"));
    EXPECT_TRUE(states.find<documents::WindowStateStore>("windowStates", "t"));
}

TEST(AppDeathTest, AStateRegisteredTwiceEndsTheStart) {
    ConfigFolder config;
    std::vector<ManagedState> states(managed_states().begin(), managed_states().end());
    states.push_back(states.front());
    EXPECT_DEATH(
        {
            shell::FakeShell shell;
            Application app(states);
            app.attach(shell);
            shell.run({main_window()}, app.handlers());
        },
        "state for type 'arborix::documents::DocumentManager' is already being managed");
}

// The context thread: its stack is the size asked for, and a size the system
// refuses is answered with the system's reason (the job does not run).
TEST(LargeStackThread, RunsTheJobOnAThreadWithTheStackAskedFor) {
    const auto stack = run_on_large_stack("app-context", kContextThreadStack, [] {
        pthread_attr_t attributes;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        return size;
    });
    ASSERT_TRUE(stack);
    EXPECT_EQ(*stack, std::size_t{8388608});

    bool ran = false;
    const auto refused = run_on_large_stack("app-context", 1, [&] {
        ran = true;
        return 0;
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::strerror(EINVAL));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace arborix::app::testing
