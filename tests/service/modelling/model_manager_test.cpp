/*
 * Checks the per-window state kept by the model manager: texts, models, scenes, compiled builds,
 * stop flags and inspector requests. Most tests drive one manager through a sequence of calls on
 * short window labels, then look at the returned values, the statistics, the console lines and the
 * build folders on disk. Several calls answer with a value or an error, so a plain false (nothing
 * stored or delivered) is distinct from a failure. The later tests cover what happens after a
 * window closes, after a callback throws while the models are in use, and when build folders are
 * deleted.
 */
#include "service/modelling/model_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "service/record/record.hpp"
#include "tests/service/modelling/modelling_test_support.hpp"
#include "tests/support/piped_output.hpp"

namespace arborix::modelling {
namespace model_manager_test {

namespace fs = std::filesystem;
using testing::ConsoleLines;
using testing::entry_in;
using testing::kGrowthText;
using testing::stem_scene;
using Lines = std::vector<std::string>;

// The same text is expected whether the models or an inspector list were in use when the failure
// happened.
const std::string poisoned = "poisoned lock: another task failed inside";

// A new fixture is built for each test, so the manager starts out empty. The console must be
// declared before the manager, which is constructed with its sink. Taking the console's lines also
// clears them, so each check sees what was printed since the last one.
class ModelManagerTest : public ::testing::Test {
  protected:
    ConsoleLines console;
    ModelManager manager{console.sink()};
    testing::ScratchFolder scratch;
};

// The labels are chosen so that the kinds of entry do not overlap completely. Windows a and b have
// text and model, scene-only has just a scene, a has the one compiled entry, and a and c have stop
// flags. That gives two models, two texts, one scene, one entry and two flags. The window list
// holds a and b, in that order although b was set first.
TEST_F(ModelManagerTest, StatsCountEveryMapButListOnlyWindowsWithAModel) {
    EXPECT_EQ(manager.stats(), ModelManagerStats{});
    // The exact text pins the key names and their alphabetical order, and shows that an empty
    // window list is written as [] rather than left out.
    EXPECT_EQ(record::write_json(*manager.stats()),
              R"({"active_stop_flags":0,"compiled_model_cache_entries":0,"model_scenes":0,)"
              R"("stored_model_codes":0,"total_models":0,"windows":[]})");

    ASSERT_TRUE(manager.set_model_code("b", kGrowthText));
    ASSERT_TRUE(manager.set_model_code("a", kGrowthText));
    ASSERT_TRUE(manager.set_model_scene("scene-only", stem_scene()));
    ASSERT_TRUE(manager.store_compiled_model_entry("a", entry_in(scratch.build_folder("a"))));
    ASSERT_TRUE(manager.invalidate_compiled_model("a"));  // stale entries count
    ASSERT_TRUE(manager.request_stop("a", false));        // so do false flags
    ASSERT_TRUE(manager.request_stop("c", true));
    ASSERT_TRUE(manager.open_inspector_requests("d"));  // not counted

    const ModelManagerStats expected{2, 2, 1, 1, 2, {"a", "b"}};
    EXPECT_EQ(manager.stats(), expected);
    // A clone shares the maps.
    EXPECT_EQ(manager.clone().stats(), expected);
}

TEST_F(ModelManagerTest, StopFlagsAreSetClearedAndOnlyATrueFlagIsAStop) {
    // Requesting false stores a flag that counts in the statistics but is not a stop, and it
    // prints nothing.
    ASSERT_TRUE(manager.request_stop("w", false));
    EXPECT_TRUE(console.take().empty());
    EXPECT_EQ(manager.is_stop_requested("w"), false);
    EXPECT_EQ(manager.stats()->active_stop_flags, 1u);

    ASSERT_TRUE(manager.request_stop("w", true));
    EXPECT_EQ(console.take(), Lines{"Stop flag set for simulation in window 'w'"});
    EXPECT_EQ(manager.is_stop_requested("w"), true);
    EXPECT_EQ(manager.is_stop_requested("other"), false);

    // Clearing takes the entry away altogether, so the count falls to 0, unlike a request with
    // false. Clearing a flag that was never set also succeeds.
    ASSERT_TRUE(manager.clear_stop_flag("w"));
    ASSERT_TRUE(manager.clear_stop_flag("never-set"));
    EXPECT_EQ(manager.is_stop_requested("w"), false);
    EXPECT_EQ(manager.stats()->active_stop_flags, 0u);
}

TEST_F(ModelManagerTest, InspectorRequestsReachOnlyTheOpenList) {
    // Without an open list the names are dropped, not queued: "lost" does not turn up in the list
    // opened next.
    EXPECT_EQ(manager.request_inspector_components("w", {"lost"}), false);

    const InspectorRequestList first = manager.open_inspector_requests("w").value();
    EXPECT_EQ(manager.request_inspector_components("w", {"a", "b"}), true);
    EXPECT_EQ(manager.request_inspector_components("w", {"c"}), true);
    EXPECT_EQ(first->names, (Lines{"a", "b", "c"}));

    // A second run's list replaces the first; the first run keeps its list.
    const InspectorRequestList second = manager.open_inspector_requests("w").value();
    // The new list starts empty; names still waiting in the first one are not carried over.
    EXPECT_TRUE(second->names.empty());
    EXPECT_EQ(manager.request_inspector_components("w", {"d"}), true);
    EXPECT_EQ(first->names, (Lines{"a", "b", "c"}));
    EXPECT_EQ(second->names, Lines{"d"});

    ASSERT_TRUE(manager.close_inspector_requests("w"));
    ASSERT_TRUE(manager.close_inspector_requests("never-opened"));
    EXPECT_EQ(manager.request_inspector_components("w", {"e"}), false);
    // Closing ends delivery but does not touch the list the run still holds, so names that arrived
    // earlier can still be read.
    EXPECT_EQ(second->names, Lines{"d"});
}

TEST_F(ModelManagerTest, APoisonedInspectorListFailsTheRequest) {
    const InspectorRequestList list = manager.open_inspector_requests("w").value();
    EXPECT_EQ(manager.request_inspector_components("w", {"a", "b"}), true);
    // Setting the mark by hand stands in for the failing run. From then on a request gives an
    // error rather than false, and its names are not added.
    list->poisoned = true;  // a run failed while holding it
    EXPECT_EQ(manager.request_inspector_components("w", {"c"}).error(), poisoned);
    EXPECT_EQ(list->names, (Lines{"a", "b"}));
    // The run takes nothing more out of it.
    EXPECT_TRUE(list->take_names().empty());
}

// Taking hands over the names of several requests as one list in the order they were sent and
// empties it, so a second take finds nothing until another request comes in.
TEST_F(ModelManagerTest, TheRunTakesTheRequestedNamesOnceInOrder) {
    const InspectorRequestList list = manager.open_inspector_requests("w").value();
    EXPECT_TRUE(list->take_names().empty());
    EXPECT_EQ(manager.request_inspector_components("w", {"a", "b"}), true);
    EXPECT_EQ(manager.request_inspector_components("w", {"c"}), true);
    EXPECT_EQ(list->take_names(), (Lines{"a", "b", "c"}));
    EXPECT_TRUE(list->take_names().empty());
    EXPECT_EQ(manager.request_inspector_components("w", {"d"}), true);
    EXPECT_EQ(list->take_names(), Lines{"d"});
}

TEST_F(ModelManagerTest, AReplacedCompiledEntryTakesItsFolderAlongUnlessTheFolderIsKept) {
    // Invalidating without an entry succeeds and does not create one, as the next line confirms.
    EXPECT_TRUE(manager.invalidate_compiled_model("w"));  // no entry: nothing happens
    EXPECT_EQ(manager.compiled_model_entry("w").value(), std::nullopt);

    const fs::path first = scratch.build_folder("first");
    ASSERT_EQ(manager.store_compiled_model_entry("w", entry_in(first, "one")), true);
    ASSERT_TRUE(manager.invalidate_compiled_model("w"));
    // An invalidated entry stays readable and is merely marked stale. Storing a new one, as below,
    // brings the mark back to false.
    EXPECT_TRUE(manager.compiled_model_entry("w").value()->stale);

    // The same folder again (a rebuild in place) is kept.
    ASSERT_EQ(manager.store_compiled_model_entry("w", entry_in(first, "two")), true);
    EXPECT_TRUE(fs::exists(first / "generated.rs"));
    const auto entry = manager.compiled_model_entry("w").value();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->model_code, "two");
    EXPECT_FALSE(entry->stale);

    const fs::path second = scratch.build_folder("second");
    ASSERT_EQ(manager.store_compiled_model_entry("w", entry_in(second, "three")), true);
    // Replacing the entry deletes the old build folder because the new entry names a different
    // one. Had the folder been deleted whenever an entry is replaced, the rebuild in place above
    // would have lost its own files.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(console.take().empty());
}

// One entry of each kind is made for the window, so a kind that removal forgot would show up in a
// count, a lookup or on disk. The second window, "other", shows that removal is confined to the
// given label.
TEST_F(ModelManagerTest, RemovingAWindowRemovesEveryEntryAndTheBuildFolder) {
    ASSERT_TRUE(manager.set_model_scene("w", stem_scene()));
    ASSERT_TRUE(manager.set_model_code("w", testing::kSceneText));
    const fs::path folder = scratch.build_folder("w");
    ASSERT_TRUE(manager.store_compiled_model_entry("w", entry_in(folder)));
    ASSERT_TRUE(manager.request_stop("w", true));
    const InspectorRequestList list = manager.open_inspector_requests("w").value();
    ASSERT_TRUE(manager.set_model_code("other", kGrowthText));
    // Discards the line printed by the stop request, so the next check sees the removal's line
    // alone.
    console.take();

    ASSERT_TRUE(manager.remove_window("w"));
    EXPECT_EQ(console.take(), Lines{"Removed model and simulation state for window 'w'"});
    EXPECT_EQ(manager.stats(), (ModelManagerStats{1, 1, 0, 0, 0, {"other"}}));
    EXPECT_FALSE(fs::exists(folder));
    // The lookups report a missing window differently: the text comes back as an empty string, the
    // scene as none, and require_model gives an error.
    EXPECT_EQ(manager.get_model_code("w"), "");
    EXPECT_EQ(manager.get_model_scene("w").value(), std::nullopt);
    EXPECT_EQ(manager.request_inspector_components("w", {"a"}), false);
    EXPECT_EQ(manager.require_model("w").error(), "Model not found for window 'w'");

    // A label never seen is removed too, and says so.
    ASSERT_TRUE(manager.remove_window("unknown"));
    EXPECT_EQ(console.take(), Lines{"Removed model and simulation state for window 'unknown'"});
}

TEST_F(ModelManagerTest, ARunFinishingAfterItsWindowClosedMakesNothingAgain) {
    ASSERT_TRUE(manager.set_model_code("w", kGrowthText));
    ASSERT_TRUE(manager.remove_window("w"));

    // The closed label is remembered, so a late result is turned away with false, which is not an
    // error. Otherwise the finished run would bring back a window nobody can close.
    EXPECT_EQ(manager.store_model("w", model::Model("Finished run")), false);
    const fs::path late_build = scratch.build_folder("late");
    EXPECT_EQ(manager.store_compiled_model_entry("w", entry_in(late_build)), false);
    // A refused entry would leave nobody in charge of its build folder, so the store call deletes
    // the folder itself.
    EXPECT_FALSE(fs::exists(late_build));
    EXPECT_EQ(manager.stats(), ModelManagerStats{});

    // The label comes back into use through its text.
    ASSERT_TRUE(manager.set_model_code("w", "indepvar(t, d)"));
    EXPECT_EQ(manager.store_model("w", model::Model("Finished run")), true);
    EXPECT_EQ(manager.read_model("w", [](const model::Model& model) { return model.name; }), "Finished run");
    // A window that was never closed takes a stored model without a text.
    EXPECT_EQ(manager.store_model("run-only", model::Model("Headless")), true);
    EXPECT_EQ(manager.stats()->windows, (Lines{"run-only", "w"}));
}

// A callback that throws while it has the model leaves the model map marked as poisoned. Its own
// caller gets the exception's message as an error, and later calls that need the models fail with
// the poisoned text instead of using a model that may be half changed.
TEST_F(ModelManagerTest, APoisonedModelMapFailsEveryUseAndStopsRemovalAtOnce) {
    ASSERT_TRUE(manager.set_model_code("w", kGrowthText));
    ASSERT_TRUE(manager.request_stop("w", true));
    console.take();
    const auto thrown = manager.read_model(
        "w", [](const model::Model&) -> int { throw std::runtime_error("builder crashed"); });
    EXPECT_EQ(thrown.error(), "Model service operation failed: builder crashed");

    EXPECT_EQ(manager.set_model_code("w", "indepvar(t, d)").error(), poisoned);
    EXPECT_EQ(manager.reset_model_code("w", kGrowthText).error(), poisoned);
    EXPECT_EQ(manager.get_component_value("w", "k").error(), poisoned);
    EXPECT_EQ(manager.stats().error(), poisoned);
    EXPECT_EQ(manager.store_model("w", model::Model("late")).error(), poisoned);
    EXPECT_EQ(manager.remove_window("w").error(), poisoned);
    // The removal failed before it finished, so it must not announce the window as removed.
    EXPECT_TRUE(console.take().empty());
    // The maps after the poisoned one were not reached.
    EXPECT_EQ(manager.is_stop_requested("w"), true);
    // The text still reads as it was first set, so the refused set_model_code changed nothing:
    // text and model do not drift apart.
    EXPECT_EQ(manager.get_model_code("w"), std::string(kGrowthText));
}

// The manager's own console, as the application has it: with the output going
// to a pipe (or a file), each line is there as soon as it is printed, not at
// the next flush of another line or never (the application ends without one).
TEST(ModelManagerConsole, EachLineOfTheDefaultConsoleIsWrittenThroughToAPipe) {
    struct Case {
        const char* name;
        std::function<void(ModelManager&)> act;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"a window removed", [](ModelManager& manager) { (void)manager.remove_window("w"); },
         "Removed model and simulation state for window 'w'\n"},
        {"a stop asked for", [](ModelManager& manager) { (void)manager.request_stop("w", true); },
         "Stop flag set for simulation in window 'w'\n"},
    };
    for (const Case& c : cases) {
        // The manager is made inside the callback, without a sink, so that its default console is
        // used while the output goes to the pipe.
        auto output = arborix::testing::run_with_piped_output([&] {
            ModelManager manager;
            c.act(manager);
        });
        ASSERT_TRUE(output) << c.name << ": " << output.error();
        // The comparison is exact, so a missing newline or an additional line fails as well.
        EXPECT_EQ(output->out, c.printed) << c.name;
    }
}

TEST(RemoveCompiledModelDir, RemovesAFolderAndWarnsWhenItCannot) {
    testing::ScratchFolder scratch;
    ConsoleLines console;
    const fs::path folder = scratch.build_folder("build");
    fs::create_directories(folder / "deep" / "er");
    remove_compiled_model_dir(folder, console.sink());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(console.take().empty());

    // The folder is already gone, and a second removal reports that as a failure with the system's
    // message instead of passing over it.
    remove_compiled_model_dir(folder, console.sink());
    EXPECT_EQ(console.take(), Lines{"Warning: failed to remove compiled model cache directory '" +
                                    folder.string() + "': No such file or directory"});

    const fs::path file = scratch.path() / "file";
    std::ofstream(file) << "x";
    // A path that is not a folder is refused with a warning, and the file stays where it is.
    remove_compiled_model_dir(file, console.sink());
    EXPECT_EQ(console.take(), Lines{"Warning: failed to remove compiled model cache directory '" +
                                    file.string() + "': Not a directory"});
    EXPECT_TRUE(fs::exists(file));
}

TEST(RemoveCompiledModelDir, ALinkIsRemovedWithoutTouchingWhereItPoints) {
    testing::ScratchFolder scratch;
    ConsoleLines console;
    const fs::path target = scratch.build_folder("target");
    const fs::path link = scratch.path() / "link";
    fs::create_directory_symlink(target, link);
    remove_compiled_model_dir(link, console.sink());
    // symlink_status looks at the link itself. A plain exists() follows the link, so a link left
    // dangling after its target was deleted would wrongly pass as removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(target / "generated.rs"));
    EXPECT_TRUE(console.take().empty());
}

}  // namespace
}  // namespace arborix::modelling
