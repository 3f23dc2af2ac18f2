// The reads of data files by a window's page (a workspace's data files when
// it opens, a data file chosen in the dialog) meet other runs in the file's
// folder as the command-line runs do: the page hears that the read waits for
// another run's publication and that a journal was set aside, and the wait
// ends as soon as the page cancels it or the window closes.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "desktop/shell/dialog_answers.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"

namespace arborix::app::testing {
namespace data_file_reads_test {

namespace fs = std::filesystem;
using Answer = shell::FakeShell::PageAnswer;

void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A publication held after its journal is in place (step 0) until the test
// lets it go: its journal stays locked, as a live run's does.
class HeldPublication {
  public:
    explicit HeldPublication(const fs::path& target) {
        held_ = this;
        files::set_publication_step_hook(&HeldPublication::hook);
        thread_ = std::thread([this, target] {
            files::StagedFileSet set;
            published_ =
                set.replace(target.string(), "from the other run\n").has_value() && set.publish().has_value();
        });
        std::unique_lock lock(mutex_);
        reached_.wait(lock, [this] { return in_place_; });
    }
    ~HeldPublication() {
        release();
        thread_.join();
        files::set_publication_step_hook(nullptr);
        held_ = nullptr;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        reached_.notify_all();
    }
    bool still_held() {
        std::lock_guard lock(mutex_);
        return !released_;
    }
    bool published() const { return published_; }

  private:
    static void hook(std::size_t step) {
        if (step != 0 || held_ == nullptr) return;
        std::unique_lock lock(held_->mutex_);
        held_->in_place_ = true;
        held_->reached_.notify_all();
        held_->reached_.wait(lock, [] { return held_->released_; });
    }
    static inline HeldPublication* held_ = nullptr;
    std::mutex mutex_;
    std::condition_variable reached_;
    bool in_place_ = false;
    bool released_ = false;
    std::atomic<bool> published_{false};
    std::thread thread_;
};

class DataFileReadsTest : public AppTest {
  protected:
    void SetUp() override {
        folder_ = config_.path() / "results";
        fs::create_directories(folder_);
        data_ = folder_ / "weather.csv";
        write(data_, "t,v\n0,1\n");
        start();
        // A wait's clock that moves by each pause at once: the notice that
        // comes once a wait has lasted comes after a few polls.
        auto now = std::make_shared<std::atomic<std::int64_t>>(0);
        manager().file_reads().set_clock(files::WaitClock{
            .now = [now] { return std::chrono::nanoseconds(now->load()); },
            .pause =
                [now](std::chrono::nanoseconds pause) {
                    now->fetch_add(pause.count());
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
        });
    }

    data_io::DataIOManager& manager() { return *app_->states().shared<data_io::DataIOManager>(); }

    std::string path_arguments() const { return record::Json{{"filePath", data_.string()}}.dump(); }

    // The notices that reached the page of "main", as {message, waiting}.
    std::vector<std::pair<std::string, bool>> notices() {
        std::vector<std::pair<std::string, bool>> found;
        for (const shell::EventMessage& event : shell_.events()) {
            if (event.name != "data-file-notice" || event.target != "main") continue;
            auto payload = record::parse_json(event.payload_json);
            EXPECT_TRUE(payload && (*payload)["windowLabel"] == "main") << event.payload_json;
            if (payload)
                found.emplace_back((*payload)["message"].get<std::string>(),
                                   (*payload)["waiting"].get<bool>());
        }
        return found;
    }

    // Runs the main queue in short turns (what the pools do wakes no queue)
    // until `done` holds; answers whether it came to hold.
    bool run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!shell_.run_main_queue_until(done, std::chrono::milliseconds(5)))
            if (std::chrono::steady_clock::now() > deadline) return false;
        return true;
    }

    // Runs the main queue until the page has heard `count` notices.
    void wait_for_notices(std::size_t count) {
        EXPECT_TRUE(run_until([&] { return notices().size() >= count; }))
            << "the page heard " << notices().size() << " notices";
    }

    // The answer of a call made before, once it is there.
    Answer answer_of(std::shared_future<Answer> answer) {
        const auto ready = [&] {
            return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        EXPECT_TRUE(run_until(ready)) << "no answer";
        return ready() ? answer.get() : Answer{};
    }

    fs::path folder_;
    fs::path data_;
};

const std::string stopped =
    "Failed to read file: the read was stopped while it waited for another Arborix run writing to the file's folder";

// A workspace's data file beside a live publication: the page hears the
// wait, and its cancel or the window's close ends it while the other run
// still holds its publication. A read after a cancel is not stopped by it.
TEST_F(DataFileReadsTest, AWaitForAnotherRunIsToldToThePageAndEndsWhenCancelledOrClosed) {
    struct Case {
        const char* name;
        const char* ends_it;
    };
    for (const Case c : {Case{"the opening is cancelled", "dataio_stop_file_reads"},
                         Case{"the window closes", "force_close_window"}}) {
        SCOPED_TRACE(c.name);
        shell_.clear_logs();
        {
            HeldPublication other(folder_ / "linear.csv");
            auto read = shell_.page_invoke("main", "load_input_file_content", path_arguments());
            wait_for_notices(1);
            EXPECT_EQ(notices(),
                      (std::vector<std::pair<std::string, bool>>{
                          {fmt::format(fmt::runtime(files::kAnotherRunWriting), folder_.string()), true}}));
            EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

            EXPECT_TRUE(call("main", c.ends_it).ok);
            EXPECT_EQ(answer_of(read), (Answer{false, stopped}));
            EXPECT_TRUE(other.still_held());
            other.release();
        }
        // The other run's publication went on, and a read after a cancel
        // waits for nothing and is not stopped by it.
        if (shell_.has_window("main")) {
            EXPECT_EQ(call("main", "load_input_file_content", path_arguments()),
                      (Answer{true, "\"t,v\\n0,1\\n\""}));
        }
    }
}

// A journal that cannot be used beside a data file: the page of the window
// that reads it, whether for an opening workspace or from the dialog, hears
// the line that names it, and reads the file.
TEST_F(DataFileReadsTest, AJournalSetAsideBesideADataFileIsToldToThePage) {
    struct Case {
        const char* command;
        std::string arguments;
        std::string answer;
    };
    const std::string content = "\"t,v\\n0,1\\n\"";
    const Case cases[] = {
        {"load_input_file_content", path_arguments(), content},
        {"select_input_file", "{}",
         record::Json{{"file_name", "weather.csv"}, {"file_path", data_.string()}, {"content", "t,v\n0,1\n"}}
             .dump()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        shell_.clear_logs();
        const fs::path journal = folder_ / ".arborix-jjjjjjjj.journal";
        const fs::path aside = folder_ / "arborix-unused-jjjjjjjj.journal";
        fs::remove(aside);
        write(journal, "not a journal\n");
        if (std::string_view(c.command) == "select_input_file")
            shell_.queue_dialog_answer(shell::DialogAnswer::chosen(data_.string()));

        const Answer answer = call("main", c.command, c.arguments);
        EXPECT_TRUE(answer.ok) << answer.text;
        if (answer.ok) {
            EXPECT_EQ(record::parse_json(answer.text), record::parse_json(c.answer));
        }
        EXPECT_EQ(notices(), (std::vector<std::pair<std::string, bool>>{
                                 {fmt::format(fmt::runtime(files::kJournalSetAside), journal.string(),
                                              files::kJournalUnreadable, aside.string(), aside.string()),
                                  false}}));
    }
}

}  // namespace data_file_reads_test
}  // namespace arborix::app::testing
