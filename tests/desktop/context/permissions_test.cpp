/*
 * Checks the three gates a page's request passes: which operations it may call, which addresses it
 * may open, and which files it may read or write as text. The operation gate compares exact names
 * and also asks whether the page came from the asset store. The file gate starts closed and opens
 * one path at a time, through allow_picked_path, after which check_text_file answers with the
 * resolved path or an error. The file tests share a fixture that builds a small folder tree with
 * links, so that one file can be reached under several spellings. The last test runs picks and
 * checks on one Permissions object from several threads.
 */
#include "desktop/context/permissions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/context/context_test_support.hpp"

namespace arborix::context {
namespace permissions_test {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_bytes;

// The operations the pages need, by the page interface's names.
const std::vector<std::string> kGranted = {
    "plugin:dialog|ask",          "plugin:dialog|confirm",          "plugin:dialog|message",
    "plugin:dialog|open",         "plugin:dialog|save",             "plugin:event|emit",
    "plugin:event|emit_to",       "plugin:event|listen",            "plugin:fs|read_text_file",
    "plugin:fs|write_text_file",  "plugin:shell|open",              "plugin:window|close",
    "plugin:window|get_all_windows", "plugin:window|hide",          "plugin:window|set_cursor_icon",
    "plugin:window|set_focus",    "plugin:window|show",             "plugin:window|start_dragging",
};

// The vectors are compared element by element, so order counts as well as content: a grant added,
// dropped or moved in main_capability() needs the same change in kGranted. The second half asks
// the checker itself, so the table and the decision cannot drift apart.
TEST(Permissions, GrantsExactlyTheEighteenOperations) {
    std::vector<std::string> table;
    for (const auto& granted : main_capability()) table.emplace_back(granted.name);
    EXPECT_EQ(table, kGranted);

    const Permissions permissions;
    for (const auto& operation : kGranted) {
        SCOPED_TRACE(operation);
        EXPECT_TRUE(permissions.check(operation, true).has_value());
    }
}

// The last four cases repeat names that are granted to the asset store's pages, so there the
// refusal can come only from the page's origin. The other cases pass true for the origin and so
// test the name alone.
TEST(Permissions, RefusesEverythingElseWithTheAclText) {
    const Permissions permissions;
    struct Case {
        std::string operation;
        bool from_store;
    };
    const Case cases[] = {
        // not granted, even to the application's own pages
        {"plugin:window|create", true},
        {"plugin:webview|create_webview_window", true},
        {"plugin:fs|read_dir", true},
        {"plugin:event|unlisten", true},
        {"plugin:fs|read_file", true},
        {"plugin:fs|write_file", true},
        {"plugin:fs|remove", true},
        {"plugin:fs|rename", true},
        {"plugin:fs|watch", true},
        {"plugin:shell|execute", true},
        {"plugin:shell|kill", true},
        {"plugin:menu|new", true},
        {"plugin:tray|new", true},
        {"plugin:app|set_app_theme", true},
        // names are exact
        {"plugin:dialog|open ", true},
        {"PLUGIN:dialog|open", true},
        {"plugin:dialog|", true},
        {"", true},
        // a page from anywhere but the asset store gets none of them
        {"plugin:dialog|open", false},
        {"plugin:fs|read_text_file", false},
        {"plugin:event|listen", false},
        {"plugin:shell|open", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const auto allowed = permissions.check(c.operation, c.from_store);
        ASSERT_FALSE(allowed.has_value());
        // The refused name is quoted exactly as it was sent, with nothing trimmed: the empty name
        // gives "Command  not allowed by ACL" with two spaces.
        EXPECT_EQ(allowed.error(), "Command " + c.operation + " not allowed by ACL");
    }
}

TEST(Permissions, OpenAddressCheck) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://a.org/x", true},
        {"http://example.org", true},
        {"https://ab", true},
        {"mailto:ann@b.org", true},
        {"tel:12", true},
        {"https://a", false},  // the pattern wants one more character after the word
        {"mailto:a", false},
        {"tel:1", false},
        {"tel:+4412", false},  // no word character after "tel:"
        {"HTTPS://ab", false},  // case-sensitive
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"javascript:alert(1)", false},
        {" https://ab", false},
        {"ftp://ab", false},
        {"", false},
    };
    const Permissions permissions;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(address_may_open(c.address), c.allowed);
        const auto checked = permissions.check_open_address(c.address);
        EXPECT_EQ(checked.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(checked.error(), "address not allowed: " + std::string(c.address));
        }
    }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// tree and a Permissions object without picks.
class PickedPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        // The temporary folder may itself be reached through a link. The checks answer with
        // resolved paths, so the root is resolved first; otherwise the comparisons with at() would
        // fail on such a system.
        root_ = fs::canonical(dir_.path());
        write_bytes(root_ / "data" / "picked.csv", "a,b\n");
        write_bytes(root_ / "data" / "neighbour.csv", "c,d\n");
        fs::create_directory(root_ / "folder");
        write_bytes(root_ / "folder" / "inside.csv", "e\n");
        fs::create_symlink(root_ / "data" / "picked.csv", root_ / "link.csv");
        fs::create_directory_symlink(root_ / "data", root_ / "data-link");
    }
    // This joins the text without tidying it, so "data/./picked.csv" reaches the checker with its
    // dot still in place. The argument must be relative, since an absolute one would replace the
    // root.
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }

    TempDir dir_;
    fs::path root_;
    Permissions permissions_;
};

// The same file is checked before and after the pick, so the pick is the only thing that can
// change the answer. The error names the path that was asked for.
TEST_F(PickedPaths, ReadIsAllowedOnlyAfterThePathWasPicked) {
    const auto before = permissions_.check_text_file(at("data/picked.csv"));
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error(), "path not allowed: " + at("data/picked.csv"));

    permissions_.allow_picked_path(at("data/picked.csv"));
    const auto after = permissions_.check_text_file(at("data/picked.csv"));
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(*after, at("data/picked.csv"));

    // a neighbour in the same folder was not picked
    const auto neighbour = permissions_.check_text_file(at("data/neighbour.csv"));
    ASSERT_FALSE(neighbour.has_value());
    EXPECT_EQ(neighbour.error(), "path not allowed: " + at("data/neighbour.csv"));
}

// The pick is made once under the plain name, then the file is asked for by dots, a detour through
// another folder, a file link, a folder link and a doubled slash.
TEST_F(PickedPaths, OtherSpellingsOfThePickedFileAreTheSameFile) {
    permissions_.allow_picked_path(at("data/picked.csv"));
    for (const std::string spelling : {"data/./picked.csv", "folder/../data/picked.csv", "link.csv",
                                       "data-link/picked.csv", "data//picked.csv"}) {
        SCOPED_TRACE(spelling);
        const auto allowed = permissions_.check_text_file(at(spelling));
        ASSERT_TRUE(allowed.has_value()) << allowed.error();
        EXPECT_EQ(*allowed, at("data/picked.csv"));  // the file itself, links resolved
    }
    // The last of these does resolve to an existing file through the folder link, but to one
    // nobody picked. The folder "data" is refused as well: picking a file grants nothing on its
    // parent.
    for (const std::string other : {"data/picked.csv.bak", "data/Picked.csv", "data", "data-link/neighbour.csv"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(permissions_.check_text_file(at(other)).has_value());
    }
}

// The pick goes through "data-link" while the check uses "data", and the file is absent at both
// moments. The folder part must therefore be resolved even though the last name cannot be found on
// disk yet.
TEST_F(PickedPaths, SaveTargetMayNotExistYet) {
    EXPECT_FALSE(permissions_.check_text_file(at("data/new.csv")).has_value());
    permissions_.allow_picked_path(at("data-link/new.csv"));  // through the folder link
    const auto before_write = permissions_.check_text_file(at("data/new.csv"));
    ASSERT_TRUE(before_write.has_value()) << before_write.error();
    EXPECT_EQ(*before_write, at("data/new.csv"));
    // Writing to the returned path creates the file, and the check after it shows that the grant
    // made for a missing file still holds once the file exists.
    write_bytes(*before_write, "x\n");
    EXPECT_TRUE(permissions_.check_text_file(at("data/new.csv")).has_value());
}

// A trailing slash makes no difference to the folder's own grant, but the grant does not extend to
// paths below it.
TEST_F(PickedPaths, PickedFolderGrantsItselfNotItsFiles) {
    permissions_.allow_picked_path(at("folder"));
    EXPECT_TRUE(permissions_.check_text_file(at("folder")).has_value());
    EXPECT_TRUE(permissions_.check_text_file(at("folder/")).has_value());
    EXPECT_FALSE(permissions_.check_text_file(at("folder/inside.csv")).has_value());
}

// Even an explicit pick of the empty path must leave it refused, so it cannot come to stand for
// some folder such as the current one.
TEST_F(PickedPaths, EmptyPathIsNeverAllowed) {
    permissions_.allow_picked_path("");
    const auto checked = permissions_.check_text_file("");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "path not allowed: ");
}

// Dialog threads record picks while command threads check paths.
TEST_F(PickedPaths, ConcurrencyPicksAndChecksFromManyThreads) {
    // The files are written before any thread starts, so the threads compete over the Permissions
    // object and not over creating the files.
    for (int i = 0; i < 8; ++i) write_bytes(root_ / "many" / (std::to_string(i) + ".csv"), "v\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Steps of four give each thread its own two files: thread 1 takes 1 and 5, thread 3
            // takes 3 and 7. A thread can thus expect its own pick to be visible at once, whatever
            // the others do.
            for (int i = t; i < 8; i += 4) {
                const std::string path = at("many/" + std::to_string(i) + ".csv");
                permissions_.allow_picked_path(path);
                EXPECT_TRUE(permissions_.check_text_file(path).has_value());
                (void)permissions_.check_text_file(at("data/neighbour.csv"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // With all threads joined, every pick must still be there, and the neighbour checked during
    // the run must not have slipped in.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(permissions_.check_text_file(at("many/" + std::to_string(i) + ".csv")));
    EXPECT_FALSE(permissions_.check_text_file(at("data/neighbour.csv")).has_value());
}

}  // namespace
}  // namespace arborix::context
