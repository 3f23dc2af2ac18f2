// Overlapping operations on one window: each must take effect (no change may
// be lost by another operation writing back an older copy of the window).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/data_io/data_io_manager.hpp"

namespace arborix::data_io {
namespace data_io_concurrency_test {

using workspace::InputType;

// Runs body(t) on count threads at once, with t from 0 to count - 1, and returns only after they
// have finished, so a test can read the manager afterwards without racing. An ASSERT inside body
// returns from that body alone: the thread ends early, while the others and the test itself carry
// on.
template <class F>
void run_threads(int count, F&& body) {
    std::vector<std::thread> threads;
    // Holds back the threads already started until the last one exists. Without it the first could
    // finish its loop before the next is created, and the operations would hardly overlap.
    std::atomic<bool> go = false;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            body(t);
        });
    go = true;
    for (auto& thread : threads) thread.join();
}

// Each add must pick its number and store its input as one step. If two threads read the same
// counter value, either an id would appear twice or one input would overwrite the other.
TEST(DataIOManagerConcurrency, InputsAddedAtTheSameTimeAllStayWithDistinctIds) {
    DataIOManager manager;
    constexpr int threads = 8;
    constexpr int per_thread = 25;
    run_threads(threads, [&](int) {
        for (int i = 0; i < per_thread; ++i) ASSERT_TRUE(manager.add_input("w", InputType::TextFile));
    });
    const auto inputs = manager.get_inputs("w").value();
    ASSERT_EQ(inputs.size(), std::size_t{threads * per_thread});
    std::set<std::string> ids;
    for (const auto& input : inputs) ids.insert(input.id);
    EXPECT_EQ(ids.size(), inputs.size());
    // 8 threads with 25 adds give 200, so the counter must have moved exactly once for each add,
    // with no number skipped.
    EXPECT_EQ(manager.get_window_state("w").value().last_input_number, std::uint64_t{threads * per_thread});
}

// The edits go to different fields of the same input, so a write based on an older copy would show
// up as a missing title or unit.
TEST(DataIOManagerConcurrency, EditsOfOneInputFromManyTasksAreAllKept) {
    DataIOManager manager;
    ASSERT_TRUE(manager.add_input("w", InputType::TextFile));
    // 65536 bytes of content sit beside the small edits; the size check at the end shows that they
    // survive them.
    ASSERT_TRUE(manager.update_input_file_content("w", "input-1", std::string(1 << 16, 'x')));
    constexpr int threads = 6;
    constexpr int per_thread = 20;
    run_threads(threads, [&](int t) {
        for (int i = 0; i < per_thread; ++i) {
            // Gives each thread its own range: t = 2 and i = 5 make column 45, and the ranges
            // together cover 0 to 119. Threads reach high columns before lower ones are written,
            // so the lists have to grow past gaps that are filled later.
            const int column = t * per_thread + i;
            // A title and a unit per column, mixed with a setting and a name change.
            ASSERT_TRUE(manager.update_column_title("w", "input-1", column, "t" + std::to_string(column)));
            ASSERT_TRUE(manager.update_column_unit("w", "input-1", column, "u" + std::to_string(column)));
            ASSERT_TRUE(
                manager.update_format_setting("w", "input-1", "extractTitles", record::Json(i % 2 == 0)));
            ASSERT_TRUE(manager.update_input_name("w", "input-1", "n" + std::to_string(t)));
            ASSERT_TRUE(manager.get_input("w", "input-1"));
        }
    });
    const auto input = manager.get_input("w", "input-1").value();
    ASSERT_EQ(input.column_titles.size(), std::size_t{threads * per_thread});
    ASSERT_EQ(input.column_units.size(), std::size_t{threads * per_thread});
    for (int column = 0; column < threads * per_thread; ++column) {
        EXPECT_EQ(input.column_titles[column], "t" + std::to_string(column));
        EXPECT_EQ(input.column_units[column], "u" + std::to_string(column));
    }
    EXPECT_EQ(input.raw_file_content->get().size(), std::size_t{1 << 16});
}

// The names c0 to c239 are distinct, so a final size below 240 means that a toggle was lost.
TEST(DataIOManagerConcurrency, ColumnTogglesOfOneOutputAreAllKept) {
    DataIOManager manager;
    ASSERT_TRUE(manager.add_output("w"));
    constexpr int threads = 8;
    constexpr int per_thread = 30;
    run_threads(threads, [&](int t) {
        for (int i = 0; i < per_thread; ++i)
            ASSERT_TRUE(manager.toggle_output_column("w", "output-1",
                                                     "c" + std::to_string(t * per_thread + i), true));
    });
    EXPECT_EQ(manager.get_output("w", "output-1").value().simulation_config->selected_columns.size(),
              std::size_t{threads * per_thread});
}

// A slow reload holds its own window only: the settings it stored are not
// reverted by edits that wait for it, and another window is never held up.
TEST(DataIOManagerConcurrency, AnObjectReloadNeitherRevertsEditsNorBlocksOtherWindows) {
    std::atomic<bool> reload_started = false;
    std::atomic<bool> release_reload = false;
    // Stands in for a slow load: it reports that it has begun, then spins until the test releases
    // it. Adding the object below must not call it, as the main thread would then wait here for a
    // flag that only it can set.
    DataIOManager manager([&](DataIOWindowState& state, std::string_view id) -> std::optional<std::string> {
        reload_started = true;
        while (!release_reload.load()) std::this_thread::yield();
        state.loaded_objects[std::string(id)] = LoadedObjectGeometry{};
        return std::nullopt;
    });
    ASSERT_TRUE(manager.add_input("w", InputType::Object3d));
    const workspace::ObjectInputSettings points{workspace::ObjectPoint{0, 0, 0},
                                                workspace::ObjectPoint{1, 0, 0}};

    std::thread reload([&] { ASSERT_TRUE(manager.update_object_settings("w", "input-1", points)); });
    while (!reload_started.load()) std::this_thread::yield();
    // Another window goes on while the reload holds window "w".
    ASSERT_TRUE(manager.add_input("other", InputType::TextFile));
    // Targets the window that is still held by the reload, so its edit has to be applied on top of
    // the new settings and not on a copy taken before them.
    std::thread rename([&] { ASSERT_TRUE(manager.update_input_name("w", "input-1", "renamed")); });
    // Give the rename time to start and wait for the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Must come before the joins, since the reload thread cannot end until this flag is set.
    release_reload = true;
    reload.join();
    rename.join();

    const auto state = manager.get_window_state("w").value();
    EXPECT_EQ(state.inputs[0].name, "renamed");
    EXPECT_EQ(state.inputs[0].object_settings, points);
    EXPECT_TRUE(state.loaded_objects.contains("input-1"));
}

// Threads t and t + 3 share a window, for example 1 and 4 use "window-1". Threads 3 to 5 remove
// theirs at i = 9, 19, 29 and 39, while the partner keeps adding outputs to it.
TEST(DataIOManagerConcurrency, WindowsComeAndGoWhileOthersAreEdited) {
    DataIOManager manager;
    run_threads(6, [&](int t) {
        const std::string window = "window-" + std::to_string(t % 3);
        for (int i = 0; i < 40; ++i) {
            if (t >= 3 && i % 10 == 9) {
                ASSERT_TRUE(manager.remove_window(window));
            } else {
                ASSERT_TRUE(manager.add_output(window));
                // Only success is checked, because the partner thread may have removed the window
                // since the add above.
                ASSERT_TRUE(manager.get_workspace(window));
            }
        }
    });
    // How many outputs remain depends on the interleaving, so the test asks only that each window
    // can still be read.
    for (int w = 0; w < 3; ++w) EXPECT_TRUE(manager.get_outputs("window-" + std::to_string(w)));
}

}  // namespace
}  // namespace arborix::data_io
