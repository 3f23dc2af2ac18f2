// The desktop application started on FakeShell: the real managed states (the
// examples settings in a fresh configuration folder per test), the handlers
// of start-up, the desktop's command table and a "main" window as the
// context declares it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app/application.hpp"
#include "desktop/shell/fake/fake_shell.hpp"

namespace arborix::app::testing {

// The main window as the application context declares it.
inline shell::WindowOptions main_window() {
    shell::WindowOptions options;
    options.label = "main";
    options.title = "Arborix";
    options.inner_size = {1100, 600};
    return options;
}

// A configuration folder of the test's own (APPDATA), removed afterwards.
class ConfigFolder {
  public:
    ConfigFolder() {
        static std::atomic<int> counter{0};
        folder_ = std::filesystem::temp_directory_path() /
                  ("arborix-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder_);
        ::setenv("APPDATA", folder_.c_str(), 1);
    }
    ~ConfigFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::filesystem::path& path() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

class AppTest : public ::testing::Test {
  protected:
    // The debounced refresh of the pop-ups posts to the shell, which goes
    // before the application: it is stopped while the shell still stands.
    ~AppTest() override {
        if (app_) app_->popups().refresh().stop();
    }

    // Starts the application on the fake shell with `windows`.
    void start(std::vector<shell::WindowOptions> windows = {main_window()}) {
        app_ = std::make_unique<Application>();
        app_->attach(shell_);
        ASSERT_EQ(shell_.run(std::move(windows), app_->handlers()), shell::FakeShell::still_running);
    }

    // What the page of `label` receives for a call.
    shell::FakeShell::PageAnswer call(std::string_view label, std::string_view command,
                                      std::string arguments = "{}") {
        auto answer = shell_.page_invoke(label, command, std::move(arguments));
        // A task answers from its worker without waking the main queue, so
        // the queue is run in short turns until the answer is there.
        const auto ready = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < deadline)
            answered = shell_.run_main_queue_until(ready, std::chrono::milliseconds(5));
        if (!answered) {
            ADD_FAILURE() << command << " was not answered";
            return {};
        }
        return answer.get();
    }

    ConfigFolder config_;
    // Declared before the shell, so that the shell (and its pools, whose
    // tasks use the application) goes first.
    std::unique_ptr<Application> app_;
    shell::FakeShell shell_;
};

}  // namespace arborix::app::testing
