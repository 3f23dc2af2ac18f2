// The window-geometry store on FakeShell, a clock of the test's own and a
// fresh folder: the file as written and read, which windows are recorded and
// under which key, the delayed save, and a write that fails part-way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/documents/window_geometry.hpp"
#include "documents_fixture.hpp"
#include "service/workspace/workspace_paths.hpp"

namespace arborix::documents::testing {
namespace window_geometry_test {

using std::chrono::milliseconds;

// Delayed jobs on a clock the test moves: a job runs, on the test's thread,
// when the clock passes its time.
class ManualClock final : public DelayedJobs {
  public:
    // Jobs are filed under their due time and a running number, so two that fall due at the same
    // moment run in the order they were handed in.
    void run_after(milliseconds delay, Job job) override {
        jobs_.emplace(std::pair{now_ + delay, next_++}, std::move(job));
    }
    // The clock jumps to its new time before any job runs. A job that asks for another delay is
    // therefore counted from the end of the jump: after advance(2000), a new delay of 500 falls
    // due at 2500, wherever in the jump the first job was due.
    void advance(milliseconds by) {
        now_ += by;
        while (!jobs_.empty() && jobs_.begin()->first.first <= now_) {
            // The job is taken out of the map before it is called, because it may itself call
            // run_after and change the map.
            Job job = std::move(jobs_.begin()->second);
            jobs_.erase(jobs_.begin());
            job();
        }
    }
    std::size_t pending() const { return jobs_.size(); }

  private:
    milliseconds now_{0};
    std::uint64_t next_ = 0;
    // Sorted by due time, so the first entry is the next to run and the loop in advance can stop
    // at the first one that is not yet due.
    std::map<std::pair<milliseconds, std::uint64_t>, Job> jobs_;
};

class WindowGeometryTest : public DocumentsTest {
  protected:
    void SetUp() override {
        DocumentsTest::SetUp();
        state_file_ = folder_ / "config" / "window-state.json";
    }

    // Each store made here uses the same file and the same clock. A second one plays the next
    // start of the program: it knows only what the first has written.
    std::unique_ptr<WindowStateStore> make_store() {
        return std::make_unique<WindowStateStore>(state_file_, clock_);
    }

    // A document window showing the workspace file `file` (created empty).
    void open_window(const std::string& label, const std::string& file) {
        // The file has to exist for its path to be resolved, since the entry is kept under the
        // canonical path.
        write_bytes(file, "{}");
        if (label != "main") {
            shell::WindowOptions options;
            options.label = label;
            ASSERT_TRUE(shell_.create_window(options));
            ASSERT_TRUE(manager_->create_document(label));
        }
        // The Document is fetched, given its file and handed back; changing the fetched value
        // alone would not reach the manager.
        Document document = document_of(label);
        document.file_path = file;
        ASSERT_TRUE(manager_->update_document(label, document));
    }

    void place(std::string_view label, shell::PhysicalPosition position, shell::PhysicalSize size) {
        ASSERT_TRUE(shell_.set_position(label, position));
        ASSERT_TRUE(shell_.set_inner_size(label, size));
    }

    bool file_exists() const { return std::filesystem::exists(state_file_); }

    std::filesystem::path state_file_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(WindowGeometryTest, TheFileAsWrittenMatchesTheGoldenFileAndReadsBack) {
    const std::string leaf = path("leaf.arbx");
    const std::string scene_only = path("scene only.arbx");
    open_window("main", leaf);
    const std::string document = "document-3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b";
    open_window(document, scene_only);
    shell::WindowOptions scene;
    // The scene window's label is the prefix followed by the label of its document window. Through
    // that its geometry is filed under the document's file, in the "submodel" part.
    scene.label = std::string(kSceneWindowPrefix) + document;
    ASSERT_TRUE(shell_.create_window(scene));
    place("main", {120, 80}, {1280, 860});
    // A negative position is valid, as on a monitor to the left of the main one, and must survive
    // writing and reading.
    place(scene.label, {-300, 40}, {640, 480});

    auto store = make_store();
    // Capturing changes only the store's map; the file is written by save below. The second
    // document window is never captured itself, so its entry has a scene part and no main part.
    EXPECT_TRUE(store->capture_window(platform_, "main"));
    EXPECT_TRUE(store->capture_window(platform_, scene.label));
    store->save();

    std::string golden = read_bytes(test_data("window-state.json"));
    // The golden file gets the canonical folder, because the store writes its keys in that form
    // even if the test's folder is reached through a link.
    for (std::size_t at = golden.find("@DIR@"); at != std::string::npos; at = golden.find("@DIR@"))
        golden.replace(at, 5, std::filesystem::canonical(folder_).string());
    EXPECT_EQ(read_bytes(state_file_), golden);

    // A fresh store is asked, so the answers come from the file and not from the map of the store
    // that wrote it.
    const auto again = make_store();
    EXPECT_EQ(again->get(leaf), (WorkspaceWindowState{WindowGeometry{120, 80, 1280, 860}, std::nullopt}));
    EXPECT_EQ(again->get(scene_only), (WorkspaceWindowState{std::nullopt, WindowGeometry{-300, 40, 640, 480}}));
    EXPECT_EQ(again->get("elsewhere.arbx"), std::nullopt);
}

// Untitled documents, dashboard and preview windows, minimised windows and
// windows without a size are not recorded, and start no delayed save.
TEST_F(WindowGeometryTest, WindowsThatAreNotRecorded) {
    const std::string document = "document-9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
    open_window(document, path("minimised.arbx"));
    // The first is the scene window of main, which is untitled. The settings and preview windows
    // belong to a document that does have a file, so it is their kind that keeps them out.
    const std::vector<std::string> others = {std::string(kSceneWindowPrefix) + "main",
                                             std::string(kDashboardSettingsPrefix) + document,
                                             std::string(kDataPreviewPrefix) + document, "zero-size"};
    for (const std::string& label : others) {
        shell::WindowOptions options;
        options.label = label;
        ASSERT_TRUE(shell_.create_window(options));
        place(label, {10, 10}, {300, 200});
    }
    ASSERT_TRUE(manager_->create_document("zero-size"));
    {
        // This window gets a Document with a file, so that its zero width is the only reason left
        // for not recording it.
        Document zero = document_of("zero-size");
        zero.file_path = path("zero.arbx");
        ASSERT_TRUE(manager_->update_document("zero-size", zero));
    }
    place("zero-size", {10, 10}, {0, 200});
    place("main", {10, 10}, {300, 200});  // untitled
    place(document, {10, 10}, {300, 200});
    shell_.user_minimize(document, true);
    shell_.run_main_queue();

    auto store = make_store();
    for (const std::string label : {std::string("main"), document, others[0], others[1], others[2], others[3]}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(store->capture_window(platform_, label));
        store->schedule_save(platform_, label);
    }
    // The check is made when the save is scheduled: a window that is not recorded does not even
    // leave a job waiting.
    EXPECT_EQ(clock_->pending(), 0u);

    // Restored from the task bar, the window is recorded again.
    shell_.user_minimize(document, false);
    shell_.run_main_queue();
    EXPECT_TRUE(store->capture_window(platform_, document));
    EXPECT_FALSE(store->capture_window(platform_, "no-such-window"));
}

// Three moves within 500 ms give one write, 500 ms after the last.
TEST_F(WindowGeometryTest, MovesCloseTogetherAreWrittenOnceAfterTheLast) {
    const std::string leaf = path("leaf.arbx");
    open_window("main", leaf);
    auto store = make_store();
    // The moves come at 0, 150 and 300 ms, so their jobs fall due at 500, 650 and 800 ms. The loop
    // ends at 450, and the two steps after it lead to 799 and 800.
    for (int x : {100, 150, 200}) {
        place("main", {x, 50}, {800, 600});
        store->schedule_save(platform_, "main");
        clock_->advance(milliseconds(150));
    }
    // The last move was at 300 ms: nothing is written before 800 ms.
    clock_->advance(milliseconds(349));
    EXPECT_FALSE(file_exists());
    clock_->advance(milliseconds(1));
    ASSERT_TRUE(file_exists());
    EXPECT_EQ(make_store()->get(leaf)->main, (WindowGeometry{200, 50, 800, 600}));

    // Only the newest of the three saved: the earlier jobs ran and did nothing.
    std::filesystem::remove(state_file_);
    // With the file removed, a leftover job that still wrote would bring it back.
    clock_->advance(milliseconds(2000));
    EXPECT_FALSE(file_exists());
}

// Closing writes at once, the 3D-scene window with the document window.
TEST_F(WindowGeometryTest, ClosingADocumentWindowSavesItAndItsSceneWindowAtOnce) {
    const std::string leaf = path("leaf.arbx");
    open_window("main", leaf);
    shell::WindowOptions scene;
    scene.label = std::string(kSceneWindowPrefix) + "main";
    ASSERT_TRUE(shell_.create_window(scene));
    place("main", {1, 2}, {300, 400});
    place(scene.label, {5, 6}, {700, 800});
    // The clock is never moved in this test, so what the next store reads was written during this
    // call and not by a delayed job.
    make_store()->save_on_close(platform_, "main");
    EXPECT_EQ(make_store()->get(leaf),
              (WorkspaceWindowState{WindowGeometry{1, 2, 300, 400}, WindowGeometry{5, 6, 700, 800}}));
}

// Two spellings of one file share an entry; a missing file keeps its text.
TEST_F(WindowGeometryTest, TwoSpellingsOfOneFileShareAnEntry) {
    const std::string real = path("real.arbx");
    write_bytes(real, "{}");
    const std::string link = path("link.arbx");
    std::filesystem::create_symlink(real, link);
    open_window("main", link);
    place("main", {30, 40}, {500, 600});
    auto store = make_store();
    ASSERT_TRUE(store->capture_window(platform_, "main"));
    EXPECT_TRUE(store->get(std::filesystem::canonical(real).string()));
    // The lookup takes its text as the key and does not follow links. Callers have to pass the
    // canonical path, under which the entry was filed.
    EXPECT_FALSE(store->get(link));

    const std::string document = "document-11111111-2222-4333-8444-555555555555";
    shell::WindowOptions options;
    options.label = document;
    ASSERT_TRUE(shell_.create_window(options));
    place(document, {0, 0}, {200, 100});
    // This spelling differs from both earlier ones and still finds the entry, so the restore
    // resolves the path before it looks it up.
    restore_document_window_geometry(platform_, *store, document, path("./link.arbx"));
    EXPECT_EQ(shell_.window(document)->position, (shell::PhysicalPosition{30, 40}));
    EXPECT_EQ(shell_.window(document)->inner_size, (shell::PhysicalSize{500, 600}));

    // Deleted afterwards, it is found under its path as written.
    ASSERT_TRUE(manager_->create_document(document));
    Document gone = document_of(document);
    // No file is ever created under this name, so there is nothing to resolve and the path's own
    // text becomes the key.
    gone.file_path = path("gone.arbx");
    ASSERT_TRUE(manager_->update_document(document, gone));
    ASSERT_TRUE(store->capture_window(platform_, document));
    EXPECT_TRUE(store->get(path("gone.arbx")));
}

// What the file may hold, and what makes the store start empty.
TEST(WindowStateFile, ReadingTheFile) {
    struct Case {
        const char* text;
        std::optional<WindowStateMap> map;
    };
    const WindowGeometry g{1, -2, 3, 4};
    // One bad entry refuses the whole text, and an empty optional stands for that. Unknown keys
    // are skipped, the order of keys is free, and null counts as absent. The two large numbers lie
    // one past their ranges: 2147483648 is too big for a signed 32-bit x, and 4294967296 for an
    // unsigned 32-bit width.
    const std::vector<Case> cases = {
        {R"({"/a": {"main": {"x": 1, "y": -2, "width": 3, "height": 4}}})", WindowStateMap{{"/a", {g, {}}}}},
        {R"({"/a": {"main": null, "submodel": {"height": 4, "width": 3, "y": -2, "x": 1, "z": 9}, "other": 1}})",
         WindowStateMap{{"/a", {{}, g}}}},
        {R"({"/a": {}})", WindowStateMap{{"/a", {}}}},
        {"{}", WindowStateMap{}},
        {R"({"/a": {"main": {"x": 1, "y": -2, "width": 3}}})", std::nullopt},
        {R"({"/a": {"main": {"x": 1, "y": 2, "width": -3, "height": 4}}})", std::nullopt},
        {R"({"/a": {"main": {"x": 2147483648, "y": 2, "width": 3, "height": 4}}})", std::nullopt},
        {R"({"/a": {"main": {"x": 1, "y": 2, "width": 4294967296, "height": 4}}})", std::nullopt},
        {R"({"/a": {"main": {"x": 1.5, "y": 2, "width": 3, "height": 4}}})", std::nullopt},
        {R"({"/a": {"main": 5}})", std::nullopt},
        {R"({"/a": []})", std::nullopt},
        {"[]", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_window_state(c.text), c.map);
    }
    // Files come out in sorted order although they are given here the other way round, while the
    // four numbers keep the order x, y, width, height. A part without geometry is left out, not
    // written as null.
    EXPECT_EQ(window_state_json(WindowStateMap{{"/only-scene", {{}, g}}, {"/empty", {}}}),
              "{\n  \"/empty\": {},\n  \"/only-scene\": {\n    \"submodel\": {\n      \"x\": 1,\n      \"y\": -2,\n"
              "      \"width\": 3,\n      \"height\": 4\n    }\n  }\n}");
}

TEST_F(WindowGeometryTest, AFileWithAMissingHeightStartsEmptyAndIsReplacedAtTheNextSave) {
    write_bytes(state_file_, R"({"/x.arbx": {"main": {"x": 1, "y": 2, "width": 3}}})");
    auto store = make_store();
    EXPECT_EQ(store->get("/x.arbx"), std::nullopt);
    // The refused text is not merged or kept: saving the empty map overwrites it.
    store->save();
    EXPECT_EQ(read_bytes(state_file_), "{}");
}

TEST_F(WindowGeometryTest, WithoutAConfigurationFolderNothingIsWritten) {
    open_window("main", path("leaf.arbx"));
    // Without a path the store still works in memory: capture and lookup succeed, and save simply
    // has nowhere to write.
    WindowStateStore store(std::nullopt, clock_);
    EXPECT_TRUE(store.capture_window(platform_, "main"));
    store.save();
    EXPECT_TRUE(store.get(workspace::canonicalize_or_keep(path("leaf.arbx"))));
    EXPECT_FALSE(file_exists());
}

// A write that fails part-way (the file size limit) leaves the old file as
// it was, byte for byte.
TEST_F(WindowGeometryTest, AWriteFailingPartWayLeavesTheOldFile) {
    const std::string leaf = path("leaf.arbx");
    open_window("main", leaf);
    place("main", {120, 80}, {1280, 860});
    auto store = make_store();
    ASSERT_TRUE(store->capture_window(platform_, "main"));
    store->save();
    const std::string before = read_bytes(state_file_);
    ASSERT_FALSE(before.empty());

    // Twenty more entries make the map's text far longer than the first file, so that the next
    // save must run into the limit set below.
    for (int i = 0; i < 20; ++i) {
        const std::string label = "document-" + std::to_string(i);
        open_window(label, path("workspace-with-a-long-name-" + std::to_string(i) + ".arbx"));
        place(label, {i, i}, {100, 100});
        ASSERT_TRUE(store->capture_window(platform_, label));
    }
    rlimit saved_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    rlimit limit = saved_limit;
    // The limit lies a little above the old file's size, so the new write gets some of its bytes
    // out before it fails.
    limit.rlim_cur = before.size() + 100;
    // Ignoring the signal turns the breach of the limit into a failed write; otherwise it would
    // end the test process.
    const auto saved_signal = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    store->save();
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ::signal(SIGXFSZ, saved_signal);

    EXPECT_EQ(read_bytes(state_file_), before);
    // The map is kept: the next save writes everything.
    store->save();
    // Main and the twenty added windows make 21 entries.
    EXPECT_EQ(parse_window_state(read_bytes(state_file_))->size(), 21u);
}

}  // namespace
}  // namespace arborix::documents::testing
