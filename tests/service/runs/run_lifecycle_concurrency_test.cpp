// Start, stop and start again, many times over, for each run kind: on one
// window, and on four windows at once from four threads (the managers shared
// as the application shares them). Every start that is accepted ends with
// exactly one end event, none is lost or sent twice, and no window is left
// marked as running. Built with ThreadSanitizer by `make test`, which also
// checks that nothing here races.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/runs/lifecycle_workspace.hpp"

namespace arborix::runs::test {
namespace run_lifecycle_concurrency_test {

// Counts the end events of each window.
class EndCounter final : public WindowEventPort {
  public:
    void send(std::string_view event, const record::Json& payload) override {
        if (!event.ends_with("-completed") && !event.ends_with("-stopped") && !event.ends_with("-failed")) return;
        const std::lock_guard lock(mutex_);
        ++ends_[payload.at("windowLabel").get<std::string>()];
    }
    std::map<std::string, int> ends() const {
        const std::lock_guard lock(mutex_);
        return ends_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, int> ends_;
};

// `count` start/stop/start sequences on the window; answers the handles of
// the accepted starts.
std::vector<RunHandle> sequences(LifecycleWindows& app, Kind kind, const std::string& window,
                                 const std::shared_ptr<EndCounter>& port, int count) {
    std::vector<RunHandle> accepted;
    for (int i = 0; i < count; ++i) {
        if (auto started = app.start(kind, window, port, kSilent)) accepted.push_back(std::move(*started));
        app.stop(kind, window);
        if (auto started = app.start(kind, window, port, kSilent)) accepted.push_back(std::move(*started));
    }
    return accepted;
}

TEST(RunLifecycleConcurrency, StartStopStartOnOneWindowAndOnFourAtOnce) {
    constexpr int kSequences = 200;
    LifecycleFolder folder;
    for (const Kind kind : kKinds) {
        for (const int windows : {1, 4}) {
            SCOPED_TRACE(std::string(kind_name(kind)) + " on " + std::to_string(windows) + " window(s)");
            LifecycleWindows app;
            std::vector<std::string> labels;
            for (int w = 0; w < windows; ++w) {
                labels.push_back("document-" + std::to_string(w));
                app.load(folder.path, labels.back());
            }
            auto port = std::make_shared<EndCounter>();
            std::vector<std::vector<RunHandle>> handles(labels.size());
            std::vector<std::thread> threads;
            for (std::size_t w = 0; w < labels.size(); ++w)
                threads.emplace_back([&, w] {
                    handles[w] = sequences(app, kind, labels[w], port, kSequences / windows);
                });
            for (auto& thread : threads) thread.join();
            std::map<std::string, int> accepted;
            for (std::size_t w = 0; w < labels.size(); ++w) {
                for (auto& handle : handles[w]) (void)handle.wait();
                accepted[labels[w]] = static_cast<int>(handles[w].size());
                EXPECT_GT(accepted[labels[w]], 0);
                EXPECT_FALSE(app.marks(kind).is_running(labels[w]));
            }
            EXPECT_EQ(port->ends(), accepted);
        }
    }
}

}  // namespace
}  // namespace arborix::runs::test
