// Two publications in one folder at once: one is held between two of its
// renames (as a slow disk or a process suspended there would hold it) while
// another run, whose files were staged meanwhile, publishes in the same
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/files/files.hpp"

namespace arborix::files {
namespace {

namespace fs = std::filesystem;

// The publishing thread that the step hook holds, and the test's hand on it.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id thread;
    std::size_t step = 0;
    bool holding = false;
    bool released = false;

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};
Hold* hold = nullptr;

// Holds the chosen thread at the chosen step until released; every other
// publication's steps pass.
void hold_at_step(std::size_t step) {
    Hold* const at = hold;
    if (at == nullptr) return;
    std::unique_lock lock(at->mutex);
    if (std::this_thread::get_id() != at->thread || step != at->step) return;
    at->holding = true;
    at->changed.notify_all();
    at->changed.wait(lock, [at] { return at->released; });
}

class PublicationConcurrency : public ::testing::Test {
  protected:
    PublicationConcurrency() {
        std::string pattern = (fs::temp_directory_path() / "arborix-publication-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~PublicationConcurrency() override {
        set_publication_step_hook(nullptr);
        hold = nullptr;
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path dir;
};

// The three files of a calibration's output, as one run writes them.
const std::vector<std::string> kNames = {"linear.csv", "linear_confidence.csv", "linear_state.csv"};

// A run's contents of the three files; "run 0" is the earlier set.
std::vector<std::string> set_of(const std::string& run) {
    std::vector<std::string> texts;
    for (const std::string& name : kNames) texts.push_back(run + " " + name + "\n");
    return texts;
}

// The first run's publication is held after its first rename (steps: its
// journal 0, the second names of the three earlier files 1-3, the renames
// 4-6). The second run, staged before, publishes meanwhile: it waits for the
// first to finish, says so once its wait has lasted, and puts its whole set
// in place after the first's. A second run stopped while it waits puts
// nothing in place, and the first run's set stays whole. The second run's
// wait clock is the test's: each pause advances it by its length, and once it
// has waited a second of that clock the first run goes on.
TEST_F(PublicationConcurrency, APublicationHeldBetweenTwoRenamesIsWaitedForByAnotherInItsFolder) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "the second run stopped while it waits" : "the second run waits");
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (std::size_t i = 0; i < kNames.size(); ++i) write(dir / kNames[i], set_of("run 0")[i]);

        Hold held;
        held.step = 4;
        hold = &held;
        set_publication_step_hook(hold_at_step);

        std::mutex notices_mutex;
        std::vector<std::string> notices;
        std::chrono::nanoseconds waited{0};
        StagedFileSet first;
        StagedFileSet second;
        PublicationWait wait;
        wait.notice = [&](std::string_view line) {
            std::lock_guard lock(notices_mutex);
            notices.emplace_back(line);
        };
        wait.clock.now = [&] { return waited; };
        wait.clock.pause = [&](std::chrono::nanoseconds length) {
            waited += length;
            if (!stopped && waited >= std::chrono::seconds(1)) held.release();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        wait.stop_requested = [&] {
            std::lock_guard lock(notices_mutex);
            return stopped && !notices.empty();
        };
        second.set_wait(wait);
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            ASSERT_TRUE(first.replace((dir / kNames[i]).string(), set_of("run 1")[i]));
            ASSERT_TRUE(second.replace((dir / kNames[i]).string(), set_of("run 2")[i]));
        }

        bool first_published = false;
        std::thread publisher([&] {
            {
                std::lock_guard lock(held.mutex);
                held.thread = std::this_thread::get_id();
            }
            first_published = first.publish().has_value();
        });
        {
            std::unique_lock lock(held.mutex);
            held.changed.wait(lock, [&] { return held.holding; });
        }
        const auto published = second.publish();
        held.release();
        publisher.join();
        set_publication_step_hook(nullptr);
        hold = nullptr;

        EXPECT_TRUE(first_published);
        EXPECT_EQ(notices, (std::vector<std::string>{"Another Arborix run is writing its results to '" +
                                                     dir.string() + "'; waiting for it to finish"}));
        if (stopped) {
            ASSERT_FALSE(published);
            EXPECT_TRUE(published.error().stopped);
        } else {
            EXPECT_TRUE(published) << published.error().error;
        }
        std::vector<std::string> found;
        for (const std::string& name : kNames) found.push_back(read(dir / name));
        EXPECT_EQ(found, set_of(stopped ? "run 1" : "run 2"));
        // Nothing of either publication's own stays.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, kNames);
    }
}

}  // namespace
}  // namespace arborix::files
