#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "core/model/model.hpp"
#include "service/modelling/model_manager.hpp"
#include "tests/service/modelling/modelling_test_support.hpp"

namespace arborix::modelling {
namespace model_manager_concurrency_test {

using testing::ConsoleLines;

std::string text_with(int value) { return "indepvar(t, d)\nparam(k, " + std::to_string(value) + ")\n"; }

std::string parsed_text(const ModelManager& manager, std::string_view window) {
    return manager
        .read_model(window,
                    [](const model::Model& model) {
                        std::string text;
                        for (std::size_t i = 0; i < model.source_lines.size(); ++i)
                            text += (i > 0 ? "\n" : "") + model.source_lines[i];
                        return text;
                    })
        .value();
}

// Texts, resets and scenes of one window from several threads at once, round
// after round: however they interleave, after each round the stored text is
// the text the model was last parsed from, and the model carries the stored
// scene.
TEST(ModelManagerConcurrency, TextModelAndSceneOfAWindowNeverDisagree) {
    ConsoleLines console;
    ModelManager manager(console.sink());
    constexpr int threads = 4;
    constexpr int rounds = 60;
    std::barrier round_end(threads + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const ModelManager mine = manager.clone();
            for (int i = 0; i < rounds; ++i) {
                const std::string text = text_with(t * rounds + i);
                switch ((t + i) % 3) {
                    case 0:
                        EXPECT_TRUE(mine.clone().set_model_code("w", text));
                        break;
                    case 1:
                        EXPECT_TRUE(mine.clone().reset_model_code("w", text));
                        break;
                    default:
                        EXPECT_TRUE(mine.clone().set_model_scene("w", testing::stem_scene(1.0f + t + i)));
                        break;
                }
                round_end.arrive_and_wait();  // the round is over
                round_end.arrive_and_wait();  // the check is over
            }
        });
    for (int i = 0; i < rounds; ++i) {
        round_end.arrive_and_wait();
        if (manager.stats()->total_models > 0) {
            EXPECT_EQ(manager.get_model_code("w").value(), parsed_text(manager, "w")) << "round " << i;
            const auto scene = manager.get_model_scene("w").value();
            manager
                .read_model(
                    "w", [&](const model::Model& model) { EXPECT_EQ(model.scene, scene) << "round " << i; })
                .value();
        }
        round_end.arrive_and_wait();
    }
    for (auto& worker : workers) worker.join();
}

// A run storing its final model races the window's removal: whichever comes
// first, nothing of the window is left.
TEST(ModelManagerConcurrency, AWindowClosingWhileItsRunEndsLeavesNothing) {
    ConsoleLines console;
    ModelManager manager(console.sink());
    constexpr int windows = 30;
    for (int w = 0; w < windows; ++w)
        ASSERT_TRUE(manager.set_model_code("w" + std::to_string(w), text_with(w)));
    std::thread run([&] {
        for (int w = 0; w < windows; ++w) {
            model::Model finished("Finished run");
            EXPECT_TRUE(manager.store_model("w" + std::to_string(w), std::move(finished)));
        }
    });
    std::thread closer([&] {
        for (int w = 0; w < windows; ++w) EXPECT_TRUE(manager.remove_window("w" + std::to_string(w)));
    });
    run.join();
    closer.join();
    EXPECT_EQ(manager.stats(), ModelManagerStats{});
}

// Requests from command tasks while the run takes the names out: every name
// answered true arrives once, in the order each caller sent them.
TEST(ModelManagerConcurrency, InspectorRequestsAndStopFlagsFromManyTasks) {
    ConsoleLines console;
    ModelManager manager(console.sink());
    const InspectorRequestList list = manager.open_inspector_requests("w").value();
    constexpr int callers = 4;
    constexpr int per_caller = 100;
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    std::vector<std::string> received;
    std::thread run([&] {
        // The run's recording step: take what is waiting, poll the stop flag.
        const auto drain = [&] {
            std::lock_guard lock(list->mutex);
            for (auto& name : list->names) received.push_back(std::move(name));
            list->names.clear();
        };
        while (!done) {
            drain();
            EXPECT_TRUE(manager.is_stop_requested("w"));
        }
        drain();
    });
    std::vector<std::thread> tasks;
    for (int c = 0; c < callers; ++c)
        tasks.emplace_back([&, c] {
            for (int i = 0; i < per_caller; ++i) {
                auto answer =
                    manager.request_inspector_components("w", {std::to_string(c) + ":" + std::to_string(i)});
                if (answer.value_or(false)) ++accepted;
                EXPECT_TRUE(manager.request_stop("w", i % 2 == 0));
            }
        });
    for (auto& task : tasks) task.join();
    done = true;
    run.join();

    EXPECT_EQ(accepted.load(), callers * per_caller);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(callers * per_caller));
    std::vector<int> next(callers, 0);
    for (const std::string& name : received) {
        const int caller = name[0] - '0';
        EXPECT_EQ(name, std::to_string(caller) + ":" + std::to_string(next[caller]++));
    }
    EXPECT_EQ(console.take().size(), static_cast<std::size_t>(callers * per_caller / 2));
}

}  // namespace
}  // namespace arborix::modelling
