// DocumentManager: documents by window label, the recent files with path
// equality, the pending Botaniq imports.
#include "desktop/documents/document_manager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace arborix::documents {
namespace document_manager_test {

using Files = std::vector<std::string>;

// The results have two layers: the outer one says whether the call worked, the inner optional
// whether the window has a document. An unknown label is therefore a success holding nullopt, and
// removing one succeeds too.
TEST(DocumentManager, KeepsOneDocumentPerWindow) {
    DocumentManager manager;
    EXPECT_EQ(manager.get_document("document-a").value(), std::nullopt);
    EXPECT_TRUE(manager.remove_document("never-there"));

    ASSERT_TRUE(manager.update_document("document-a", Document::for_file("/w/leaf.arbx", Json::object())));
    const Document fresh = manager.create_document("document-a").value();
    // A new document replaces the opened workspace.
    EXPECT_EQ(fresh.title, "Untitled");
    EXPECT_EQ(fresh.content, Json::object());
    EXPECT_EQ(fresh.file_path, std::nullopt);
    EXPECT_FALSE(fresh.is_modified);
    // Both times must be the same value, so creation has to read the clock once and use the result
    // for both.
    EXPECT_EQ(fresh.created_at, fresh.modified_at);
    EXPECT_EQ(manager.get_document("document-a").value(), fresh);

    ASSERT_TRUE(manager.create_document("main"));
    EXPECT_EQ(manager.window_labels().value(), (Files{"document-a", "main"}));
    ASSERT_TRUE(manager.remove_document("document-a"));
    EXPECT_EQ(manager.get_document("document-a").value(), std::nullopt);
    EXPECT_EQ(manager.window_labels().value(), Files{"main"});
}

// The steps build on each other in one manager, so each expected list is the one before it with
// the new path put in front and any equal path taken out.
TEST(DocumentManager, RecentFilesPutTheLatestUseFirstWithoutEqualPaths) {
    DocumentManager manager;
    // In the third step "/Data//./a.arbx" equals "/Data/a.arbx", so the list stays at two entries
    // and shows the new spelling. The fourth step does the same with backslashes, which count as
    // separators. The fifth differs only in letter case and adds a third entry.
    const std::pair<std::string, Files> steps[] = {
        {"/Data/a.arbx", {"/Data/a.arbx"}},
        {"/Data/b.arbx", {"/Data/b.arbx", "/Data/a.arbx"}},
        // Another written form of the same path moves to the front, as written now.
        {"/Data//./a.arbx", {"/Data//./a.arbx", "/Data/b.arbx"}},
        {"\\Data\\b.arbx", {"\\Data\\b.arbx", "/Data//./a.arbx"}},
        // Other letter case is another path.
        {"/data/a.arbx", {"/data/a.arbx", "\\Data\\b.arbx", "/Data//./a.arbx"}},
    };
    for (const auto& [path, expected] : steps) {
        ASSERT_TRUE(manager.add_recent_file(path));
        EXPECT_EQ(manager.get_recent_files().value(), expected) << path;
    }
}

// The expected list is built by the same rule, newest in front, and reaches eleven entries;
// removing its last one, "/w/1.arbx", leaves the ten that must remain.
TEST(DocumentManager, RecentFilesKeepTheTenNewest) {
    DocumentManager manager;
    Files expected;
    for (int i = 1; i <= 11; ++i) {
        ASSERT_TRUE(manager.add_recent_file("/w/" + std::to_string(i) + ".arbx"));
        expected.insert(expected.begin(), "/w/" + std::to_string(i) + ".arbx");
    }
    expected.pop_back();  // the eleventh addition dropped the oldest
    EXPECT_EQ(manager.get_recent_files().value(), expected);
    // A path already listed moves to the front without dropping another.
    ASSERT_TRUE(manager.add_recent_file("/w/5.arbx"));
    // Number 5 leaves its old place between 6 and 4, and "/w/2.arbx" is still last. Cutting the
    // list to ten before taking out the equal path would have lost that entry.
    Files moved = {"/w/5.arbx", "/w/11.arbx", "/w/10.arbx", "/w/9.arbx", "/w/8.arbx",
                   "/w/7.arbx", "/w/6.arbx",  "/w/4.arbx",  "/w/3.arbx", "/w/2.arbx"};
    EXPECT_EQ(manager.get_recent_files().value(), moved);
}

// A label holds one pending import: the second store replaces the first instead of queueing behind
// it. Taking it empties the slot, and taking from an empty slot is a success with nullopt.
TEST(DocumentManager, APendingImportIsTakenOnce) {
    DocumentManager manager;
    EXPECT_EQ(manager.take_pending_import("document-a").value(), std::nullopt);
    ASSERT_TRUE(manager.store_pending_import("document-a", Json{{"first", 1}}));
    ASSERT_TRUE(manager.store_pending_import("document-a", Json{{"second", 2}}));
    EXPECT_EQ(manager.take_pending_import("document-a").value(), (Json{{"second", 2}}));
    EXPECT_EQ(manager.take_pending_import("document-a").value(), std::nullopt);
}

// The tasks mix both kinds of state: each task has a window label of its own, while all of them
// change the one list of recent files.
TEST(DocumentManagerConcurrency, WindowsAndRecentFilesChangeFromManyTasksAtOnce) {
    DocumentManager manager;
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
        // The task number is captured by value because the loop goes on changing its variable. The
        // manager is captured by reference, so it has to outlive the tasks, which the joins below
        // ensure.
        tasks.emplace_back([&manager, t] {
            const std::string label = "document-" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                Document document = manager.create_document(label).value();
                document.set_modified(true);
                ASSERT_TRUE(manager.update_document(label, document));
                // Fifteen different paths compete for ten places, so the tasks keep moving entries
                // to the front and dropping old ones at the same time.
                ASSERT_TRUE(manager.add_recent_file("/w/" + std::to_string(i % 15) + ".arbx"));
                // No other task touches this label, so the document stored just above must still
                // be there.
                ASSERT_TRUE(manager.get_document(label).value().has_value());
            }
        });
    }
    for (std::thread& task : tasks) task.join();
    // The tasks may register their windows in any order, yet the labels are expected sorted.
    EXPECT_EQ(manager.window_labels().value(), (Files{"document-0", "document-1", "document-2", "document-3"}));
    const Files recent = manager.get_recent_files().value();
    EXPECT_EQ(recent.size(), kMaxRecentFiles);
    // Which ten paths survive depends on timing, so only the length and the lack of duplicates are
    // checked. Each path has a single spelling here, so comparing the strings is enough.
    for (std::size_t i = 0; i < recent.size(); ++i)
        for (std::size_t j = i + 1; j < recent.size(); ++j) EXPECT_NE(recent[i], recent[j]);
}

}  // namespace
}  // namespace arborix::documents
