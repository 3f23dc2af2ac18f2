// The desktop's command platform over the shell: each member reaches the
// shell, and a window's document comes from the DocumentManager.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "documents_fixture.hpp"

namespace arborix::documents {
namespace shell_platform_test {

using testing::DocumentsTest;

// Three cases are kept apart: a Document without a file gives an empty WindowDocument, one with a
// file gives its path, and a window that has no Document gives no value at all.
TEST_F(DocumentsTest, TheWindowDocumentIsThePathOfTheWindowsDocument) {
    EXPECT_EQ(platform_.window_document("main").value(), command::WindowDocument{});
    ASSERT_TRUE(manager_->update_document("document-a", Document::for_file("/w/leaf.arbx", Json::object())));
    EXPECT_EQ(platform_.window_document("document-a").value(), command::WindowDocument{"/w/leaf.arbx"});
    EXPECT_EQ(platform_.window_document("dashboard-settings-main").value(), std::nullopt);
}

TEST_F(DocumentsTest, ThePlatformsMembersReachTheShell) {
    // The answers are used up in the order they were queued, whatever kind of dialog asks, so the
    // three calls below must follow the same order.
    shell_.queue_dialog_answer(shell::DialogAnswer::chosen("/w/a.csv"));
    shell_.queue_dialog_answer(shell::DialogAnswer::chosen("/w/out.csv"));
    shell_.queue_dialog_answer(shell::DialogAnswer::chosen("/w/folder"));
    command::FileDialogRequest request{"Pick", {"Text", {"csv"}}, "/w", std::nullopt, false};
    EXPECT_EQ(platform_.choose_file_to_open(request), "/w/a.csv");
    EXPECT_EQ(platform_.choose_file_to_save(request), "/w/out.csv");
    EXPECT_EQ(platform_.choose_folder({"Folder", std::nullopt}), "/w/folder");
    EXPECT_EQ(platform_.choose_file_to_open(request), std::nullopt);  // no answer left: cancelled
    const auto dialogs = shell_.dialogs();
    ASSERT_EQ(dialogs.size(), 4u);
    // The request is compared as a whole, so a field that the platform dropped or changed on its
    // way to the shell would show here.
    EXPECT_EQ(dialogs[0].file, request);
    EXPECT_EQ(dialogs[2].folder.title, "Folder");

    ASSERT_TRUE(platform_.open_folder("/w"));
    EXPECT_EQ(shell_.opened_folders(), std::vector<std::string>{"/w"});
    shell_.fail("open_folder", "no file manager");
    EXPECT_EQ(platform_.open_folder("/w").error(), "no file manager");

    shell_.set_asset("/model-scene-viewer.js", "export {};");
    EXPECT_EQ(platform_.asset("/model-scene-viewer.js").value(), "export {};");

    // The clock is not moved before the events are read, so the first progress event must pass at
    // once and not wait for an interval.
    platform_.window_event_port("main")->send("simulation-progress", Json{{"windowLabel", "main"}});
    const auto events = shell_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "simulation-progress");
    EXPECT_EQ(events[0].target, "main");
}

// The window's port paces a run's progress: of 100,000 states sent within
// one second of the port's clock the page gets about ten, the last of them
// just before the run's end event.
TEST_F(DocumentsTest, TheWindowsPortLetsProgressThroughAtMostTenTimesASecond) {
    // The factory hands the timer's ownership over, and this plain pointer is kept to move its
    // clock. It may be used only while the new owner keeps the timer alive.
    runs::ManualPacingTimer* timer = nullptr;
    ShellPlatform platform(shell_, manager_, [&timer] {
        auto owned = std::make_unique<runs::ManualPacingTimer>();
        timer = owned.get();
        return owned;
    });
    const auto port = platform.window_event_port("main");
    ASSERT_NE(timer, nullptr);
    constexpr std::uint64_t kPoints = 100'000;
    Json report{{"windowLabel", "main"}, {"completedSimulations", 0}};
    for (std::uint64_t done = 1; done <= kPoints; ++done) {
        // 100,000 steps of 10 microseconds make exactly one second on the port's clock, whatever
        // time the loop really takes.
        timer->advance(std::chrono::microseconds(10));
        report["completedSimulations"] = done;
        port->send("sensitivity-progress", report);
    }
    port->send("sensitivity-completed", Json{{"windowLabel", "main"}});
    const auto events = shell_.events();
    // Must stop the test when it fails, because the index events.size() - 2 below would wrap round
    // with fewer than two events.
    ASSERT_GE(events.size(), 2u);
    // Ten events a second, with one more for the send at the start, give about eleven. The last
    // state, let out before the end, and the end event itself bring the bound to 13.
    EXPECT_LE(events.size(), 13u);
    EXPECT_EQ(events.back().name, "sensitivity-completed");
    const auto& last = events[events.size() - 2];
    EXPECT_EQ(last.name, "sensitivity-progress");
    // The final count has to arrive even if it was sent inside a pacing interval: the end event
    // first lets out the newest state held back.
    EXPECT_EQ(Json::parse(last.payload_json).at("completedSimulations"), kPoints);
    for (const auto& event : events) EXPECT_EQ(event.target, "main");
}

}  // namespace
}  // namespace arborix::documents
