// The examples folder watch on real inotify in a temporary folder: what
// emits "examples-folder-changed" and what does not.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/examples/app_settings.hpp"
#include "desktop/examples/examples_watch.hpp"
#include "desktop/examples/installation.hpp"
#include "tests/desktop/examples/example_fixture.hpp"

namespace arborix::examples {
namespace watch_test {

using testing::TempFolder;
using testing::write_catalogue;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window's events as they arrive.
class RecordingPort final : public command::WindowEventPort {
  public:
    void send(std::string_view event, const command::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(event) + " " + payload.dump());
        arrived_.notify_all();
    }
    // Waits until `count` events arrived or the time is up; answers them all.
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [&] { return events_.size() >= count; });
        return events_;
    }
    // What arrived within a while in which nothing relevant should happen.
    std::vector<std::string> after_quiet_moment() { return wait_for(1000, 300ms); }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Waits for the first event of a change, then until its other batches
    // have come (one change may reach the kernel's queue in several reads),
    // and starts afresh; answers the first.
    std::string next_change() {
        std::vector<std::string> events = wait_for(1);
        std::string first = events.empty() ? "(no event)" : events.front();
        for (std::size_t seen = events.size();; seen = events.size()) {
            events = wait_for(seen + 1, 200ms);
            if (events.size() == seen) break;
        }
        clear();
        return first;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> events_;
};

struct Watch {
    TempFolder folder;
    fs::path examples = folder / "Examples";
    ExamplesWatchManager watches;
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
    std::string changed() const { return "examples-folder-changed \"" + examples.string() + "\""; }
    void start() { ASSERT_TRUE(start_examples_folder_watcher(watches, "document-a", port, examples)); }
};

TEST(ExamplesWatch, InstallingEmitsAndAWriteTestDoesNot) {
    Watch w;
    fs::create_directories(w.examples);
    w.start();
    ASSERT_TRUE(probe_folder_writable(w.examples));
    EXPECT_TRUE(w.port->after_quiet_moment().empty());

    const fs::path delivered = w.folder / "delivered";
    write_catalogue(delivered, {{"leaf", {{"main.arbx", "{}"}, {"data/deep/a.csv", "a"}}}});
    ExampleFileSystem files;
    ASSERT_TRUE(ensure_example_installed(files, testing::delivered(delivered, "leaf"), w.examples,
                                         w.examples / "leaf", false, false));
    EXPECT_EQ(w.port->next_change(), w.changed());
    // Later writes deep inside, in folders made after the watch started, are seen too.
    write_file(w.examples / "leaf/data/deep/a.csv", "changed");
    EXPECT_EQ(w.port->next_change(), w.changed());
}

TEST(ExamplesWatch, AMissingFolderIsSeenWhenItAppears) {
    Watch w;
    w.examples = w.folder / "Documents/Arborix/Examples";
    w.start();
    // Beside the way down: nothing.
    fs::create_directories(w.folder / "Music/Albums");
    write_file(w.folder / "notes.txt", "x");
    EXPECT_TRUE(w.port->after_quiet_moment().empty());
    // Each folder on the way is an ancestor of the examples folder.
    fs::create_directories(w.folder / "Documents/Arborix");
    EXPECT_EQ(w.port->next_change(), w.changed());
    fs::create_directories(w.examples);
    EXPECT_EQ(w.port->next_change(), w.changed());
    write_file(w.examples / "leaf/main.arbx", "{}");
    EXPECT_EQ(w.port->next_change(), w.changed());
    write_file(w.folder / "Documents/Arborix/Other/x.txt", "x");  // a sibling of the examples folder
    EXPECT_TRUE(w.port->after_quiet_moment().empty());
}

TEST(ExamplesWatch, RenamingTheFolderEmitsAndItsSiblingsDoNot) {
    Watch w;
    fs::create_directories(w.examples);
    fs::create_directories(w.folder / "Sibling");
    w.start();
    write_file(w.folder / "Sibling/x.txt", "x");
    fs::create_directories(w.folder / "Another");
    EXPECT_TRUE(w.port->after_quiet_moment().empty());
    fs::rename(w.examples, w.folder / "Renamed");
    EXPECT_EQ(w.port->next_change(), w.changed());
    // Changes in the renamed folder are no longer the examples folder's.
    write_file(w.folder / "Renamed/x.txt", "x");
    EXPECT_TRUE(w.port->after_quiet_moment().empty());
    // Back in its place, it is watched again.
    fs::rename(w.folder / "Renamed", w.examples);
    EXPECT_EQ(w.port->next_change(), w.changed());
    write_file(w.examples / "y.txt", "y");
    EXPECT_EQ(w.port->next_change(), w.changed());
}

TEST(ExamplesWatch, OneEventPerBatchAndTheWriteTestsIgnored) {
    RecordingPort port;
    const fs::path folder = "/data/Examples";
    on_examples_folder_event(
        folder, port,
        FolderWatcher::Event{{"/data/Examples/a", "/data/Examples/b", "/data", "/data/Examples/"}});
    EXPECT_EQ(port.wait_for(1, 0ms), std::vector<std::string>{"examples-folder-changed \"/data/Examples\""});
    port.clear();
    on_examples_folder_event(
        folder, port,
        FolderWatcher::Event{{"/data/.arborix-write-test-0123", "/data/Examples/.arborix-write-test-x",
                              "/data/Examples2", "/data/Other/Examples", "/elsewhere"}});
    EXPECT_TRUE(port.wait_for(1, 0ms).empty());
    // A failure of the watch is a line on standard error, no event.
    ::testing::internal::CaptureStderr();
    on_examples_folder_event(folder, port, std::unexpected(std::string("queue closed")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Examples folder watcher failed for /data/Examples: queue closed\n");
    EXPECT_TRUE(port.wait_for(1, 0ms).empty());
}

TEST(ExamplesWatch, OneWatchPerWindowUntilItIsStopped) {
    Watch w;
    fs::create_directories(w.examples);
    w.start();
    // A second start of the window replaces its first watch.
    auto second = std::make_shared<RecordingPort>();
    ASSERT_TRUE(start_examples_folder_watcher(w.watches, "document-a", second, w.examples));
    auto other = std::make_shared<RecordingPort>();
    ASSERT_TRUE(start_examples_folder_watcher(w.watches, "document-b", other, w.examples));
    write_file(w.examples / "x.txt", "x");
    EXPECT_EQ(second->next_change(), w.changed());
    EXPECT_EQ(other->next_change(), w.changed());
    EXPECT_TRUE(w.port->after_quiet_moment().empty());

    stop_examples_folder_watcher(w.watches, "document-a");  // the window is destroyed
    EXPECT_FALSE(w.watches.watches("document-a"));
    EXPECT_TRUE(w.watches.watches("document-b"));
    write_file(w.examples / "y.txt", "y");
    EXPECT_EQ(other->next_change(), w.changed());
    EXPECT_TRUE(second->after_quiet_moment().empty());
    stop_examples_folder_watcher(w.watches, "document-b");
    stop_examples_folder_watcher(w.watches, "document-b");

    EXPECT_EQ(start_examples_folder_watcher(w.watches, "document-c", w.port, "relative/Examples").error(),
              "Could not watch relative/Examples because it has no existing ancestor");
    EXPECT_FALSE(w.watches.watches("document-c"));
}

}  // namespace
}  // namespace arborix::examples
