// Reading and validating "examples.json": each fixture manifest gives exactly
// the listed messages, in order; the source-folder listing and its link cycles.
#include "desktop/examples/manifest.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "service/record/json_writer.hpp"
#include "tests/desktop/examples/example_fixture.hpp"

namespace arborix::examples {
namespace manifest_test {

using record::Json;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// One category with one subcategory, one example with two files on disk.
Json base_manifest() {
    // Parsed anew on each call, so a case can edit its copy without touching the next one. The
    // icon and the thumbnail are named here but never written to disk, and the "valid" case still
    // expects no message: images are checked by name, not by presence.
    return Json::parse(R"({
        "schemaVersion": 1,
        "categories": [{"id": "growth", "name": "Growth", "icon": "icons/growth.png", "description": null,
                        "subcategories": [{"id": "leaves", "name": "Leaves"}]}],
        "examples": [{"id": "leaf", "name": "Leaf", "description": "A leaf.", "revision": 3,
                      "categoryIds": ["growth"], "subcategoryIds": ["leaves"], "thumbnail": "thumbs/leaf.png",
                      "documentation": "models#leaf", "sourceDir": "src/leaf", "workspaceFile": "leaf.arbx",
                      "files": ["leaf.arbx", "data/a.csv"]}]
    })");
}

// Keep these two files in step with "files" in base_manifest(). One written only here would show
// up as an undeclared file warning in the cases that expect success, and one named only in the
// manifest would be an error.
void write_base_files(const fs::path& root) {
    write_file(root / "src/leaf/leaf.arbx", "{}");
    write_file(root / "src/leaf/data/a.csv", "t,x\n");
}

// One row of the table: how to change the base manifest and folder, and what the load must answer.
// An empty error list means that the load must succeed.
struct ManifestCase {
    std::string name;
    // Changes the parsed base manifest in place, before it is written to "examples.json".
    std::function<void(Json&)> edit;
    // Changes to the files on disk, after the base files are written.
    std::function<void(const fs::path& root)> setup;
    std::vector<std::string> errors;    // "{m}" stands for the manifest's path
    // Rows that expect errors leave this member out. Aggregate initialisation then makes it empty,
    // and it is not compared.
    std::vector<std::string> warnings;  // when there are no errors
};

// Replaces the first "{m}" only, which is enough as no expected message holds more than one. The 3
// is the length of that mark. Text without it comes back unchanged.
std::string with_path(std::string text, const std::string& manifest) {
    if (auto at = text.find("{m}"); at != std::string::npos) text.replace(at, 3, manifest);
    return text;
}

// Returns a reference into the manifest, so assignments through it change the document itself. It
// does not outlive a change to the "examples" array that moves its elements.
Json& example(Json& manifest) { return manifest["examples"][0]; }

// Each row gets its own folder and manifest, and the whole message list is compared, so a missing,
// additional or reordered message fails the row. Several rows rely on a case-sensitive file
// system, where "DATA/A.CSV" does not find "data/a.csv".
TEST(ExamplesManifest, FixtureManifestsGiveTheirMessagesInOrder) {
    // Stand for "change nothing" in rows that need only one of the two steps. An empty
    // std::function would throw when called.
    const auto none = [](Json&) {};
    const auto no_files = [](const fs::path&) {};
    const std::vector<ManifestCase> cases = {
        {"valid", none, no_files, {}, {}},
        {"array forms",
         [](Json& m) {
             // Records may also be written as arrays, with the members by position: a category is
             // id, name, icon, description, subcategories. Optional members keep their place, so
             // the two nulls are the thumbnail and the documentation. All 11 places of the example
             // are filled; the next array row stops after 3 and is refused.
             m = Json::parse(R"([1, [["growth", "Growth", "icons/g.png", "Plants", [["leaves", "Leaves"]]]],
                                 [["leaf", "Leaf", "A leaf.", 3, ["growth"], [], null, null, "src/leaf",
                                   "leaf.arbx", ["leaf.arbx", "data/a.csv"]]]])");
         },
         no_files,
         {},
         {}},
        {"optional members left out",
         [](Json& m) {
             // The id lists have to go together with the categories. If they stayed, "growth" and
             // "leaves" would be reported as unknown.
             m.erase("categories");
             for (const char* key : {"categoryIds", "subcategoryIds", "thumbnail", "documentation"})
                 example(m).erase(key);
         },
         no_files,
         {},
         {}},
        {"entry array ends before a required member",
         [](Json& m) { example(m) = Json::parse(R"(["leaf", "Leaf", "A leaf."])"); },
         no_files,
         {"cannot parse {m}: invalid length 3, expected struct ExampleEntry with 11 elements"}},
        {"unknown member",
         [](Json& m) { example(m)["extra"] = 1; },
         no_files,
         {"cannot parse {m}: unknown field `extra`, expected one of `id`, `name`, `description`, `revision`, "
          "`categoryIds`, `subcategoryIds`, `thumbnail`, `documentation`, `sourceDir`, `workspaceFile`, `files`"}},
        {"unknown member of a subcategory",
         [](Json& m) { m["categories"][0]["subcategories"][0]["icon"] = "x.png"; },
         no_files,
         {"cannot parse {m}: unknown field `icon`, expected `id` or `name`"}},
        {"missing member",
         [](Json& m) { example(m).erase("files"); },
         no_files,
         {"cannot parse {m}: missing field `files`"}},
        {"revision beyond 32 bits",
         [](Json& m) { example(m)["revision"] = 4294967296ULL; },
         no_files,
         {"cannot parse {m}: invalid value: integer `4294967296`, expected u32"}},
        {"negative revision",
         [](Json& m) { example(m)["revision"] = -1; },
         no_files,
         {"cannot parse {m}: invalid value: integer `-1`, expected u32"}},
        {"record of the wrong type",
         [](Json& m) { m["categories"][0] = "growth"; },
         no_files,
         {"cannot parse {m}: invalid type: string \"growth\", expected struct ExampleCategory"}},
        {"unsupported version with other faults",
         [](Json& m) {
             // The version is judged before the content. The bad id and the empty file list below
             // would each add a message of their own under version 1, but here the version message
             // stands alone.
             m["schemaVersion"] = 2;
             example(m)["id"] = "Bad Id";
             example(m)["files"] = Json::array();
         },
         no_files,
         {"unsupported schemaVersion 2 (expected 1)"}},
        {"unknown category without categories",
         [](Json& m) {
             // Missing categories act like an empty list, so a reference to one is still checked.
             m.erase("categories");
             example(m)["categoryIds"] = {"soil"};
             // The subcategory "leaves" went away with the categories. Clearing the reference
             // keeps the row to one message.
             example(m)["subcategoryIds"] = Json::array();
         },
         no_files,
         {"example 'leaf' references unknown category 'soil'"}},
        {"category ids compared without case",
         [](Json& m) {
             // "Soil" and "soil" share one key, and the message quotes the later spelling. The
             // blank id " " counts as empty. "LEAVES" and "leaves" clash inside one category,
             // while the category "roots" clashes with its own subcategory "Roots", since both
             // kinds of id share one name space. That collision is listed after the messages about
             // the single categories.
             m["categories"] = Json::parse(R"([
                 {"id": "Soil", "name": "S", "icon": "s.png"},
                 {"id": "soil", "name": "s", "icon": "s.png"},
                 {"id": " ", "name": "blank", "icon": "b.png", "subcategories": [{"id": "", "name": "x"}]},
                 {"id": "roots", "name": "R", "icon": "leaf.gif",
                  "subcategories": [{"id": "Roots", "name": "R"}, {"id": "LEAVES", "name": "L"},
                                    {"id": "leaves", "name": "l"}]}])");
             // References are resolved by the same key, so "SOIL" and "Leaves" are found and add
             // no message.
             example(m)["categoryIds"] = {"SOIL"};
             example(m)["subcategoryIds"] = {"Leaves"};
         },
         no_files,
         {"duplicate category id 'soil'", "category id must not be empty",
          "category ' ' has a subcategory with an empty id",
          "category 'roots' icon 'leaf.gif': has an unsupported image type",
          "duplicate subcategory id 'leaves'", "category 'roots' collides with a subcategory id"}},
        {"an entry listed twice and unknown",
         [](Json& m) {
             // With no categories, "growth" is unknown. "Growth" has the same key, so it is
             // reported as a repeat and then as unknown too: one entry can give two messages. The
             // empty entry gets its own message instead of those, and a lone tab is treated as
             // empty as well.
             m["categories"] = Json::array();
             example(m)["categoryIds"] = {"growth", "Growth", ""};
             example(m)["subcategoryIds"] = {"\t"};
         },
         no_files,
         {"example 'leaf' references unknown category 'growth'",
          "example 'leaf' lists category 'Growth' more than once",
          "example 'leaf' references unknown category 'Growth'", "example 'leaf' lists an empty category id",
          "example 'leaf' lists an empty subcategory id"}},
        {"duplicate and invalid example ids",
         [](Json& m) {
             // Both copies are taken by value before anything is appended, because push_back may
             // move the array's elements and leave a reference to the first one dangling.
             Json second = example(m);
             // Breaks two rules at once: its key equals that of "leaf", and it starts with a
             // capital. The duplicate is named first. It keeps the source folder of the first
             // example, which gives no message.
             second["id"] = "Leaf";
             Json third = example(m);
             third["id"] = "con.backup";
             third["sourceDir"] = "src/con";
             m["examples"].push_back(second);
             m["examples"].push_back(third);
         },
         [](const fs::path& root) {
             // The third example has a source folder of its own. Its declared files must exist
             // there so that the id is its only error.
             write_file(root / "src/con/leaf.arbx", "{}");
             write_file(root / "src/con/data/a.csv", "");
         },
         {"duplicate example id 'Leaf'", "example id 'Leaf': must start with a lowercase letter or digit",
          "example id 'con.backup': 'con' is a reserved device name on Windows"}},
        {"paths, images, anchors and files",
         [](Json& m) {
             // A bad field does not end the checks, so this one example collects ten messages. The
             // order is by rule, not by file: path rules, thumbnail, documentation, workspace
             // file, repeated and reserved names, and last the files missing on disk.
             Json& e = example(m);
             e["sourceDir"] = "src/../src/leaf";
             // The extension is accepted in any case, as no "is not a .arbx" message follows, but
             // the entry in "files" must match exactly.
             e["workspaceFile"] = "Leaf.ARBX";
             // "DATA/A.CSV" is a repeat by key and also missing on disk, where case counts, so it
             // appears twice in the messages. The reserved file is recognised in any case: its
             // message quotes the fixed lower-case name, while the missing file message quotes the
             // name as declared.
             e["files"] = {"leaf.arbx", "data/a.csv", "DATA/A.CSV", "a//b", ".Arborix-Example.json"};
             e["thumbnail"] = "thumbs/leaf.bmp";
             e["documentation"] = "Models#leaf";
         },
         no_files,
         {"example 'leaf' sourceDir: must not contain '..'",
          "example 'leaf' file 'a//b': must not have empty path segments",
          "example 'leaf' thumbnail 'thumbs/leaf.bmp': has an unsupported image type",
          "example 'leaf' documentation 'Models#leaf': page may only contain lowercase letters, digits and '_'",
          "example 'leaf' workspaceFile 'Leaf.ARBX' is missing from files",
          "example 'leaf' lists file 'DATA/A.CSV' more than once",
          "example 'leaf' may not ship the reserved file '.arborix-example.json'",
          "example 'leaf' declares missing file 'DATA/A.CSV'", "example 'leaf' declares missing file 'a//b'",
          "example 'leaf' declares missing file '.Arborix-Example.json'"}},
        {"workspace file that is no workspace and no files",
         [](Json& m) {
             // This one value breaks three separate rules and gets a message for each. The empty
             // file list adds the fourth.
             example(m)["workspaceFile"] = "/leaf.txt";
             example(m)["files"] = Json::array();
         },
         no_files,
         {"example 'leaf' workspaceFile: must be relative",
          "example 'leaf' workspaceFile '/leaf.txt' is not a .arbx",
          "example 'leaf' workspaceFile '/leaf.txt' is missing from files",
          "example 'leaf' declares no files"}},
        {"workspace file in another case than files",
         [](Json& m) {
             // The workspace file needs the same spelling in "files", unlike the case-blind test
             // for repeats. The disk holds "leaf.arbx", so the declared "Leaf.arbx" is missing
             // there as well.
             example(m)["files"] = {"Leaf.arbx", "data/a.csv"};
         },
         no_files,
         {"example 'leaf' workspaceFile 'leaf.arbx' is missing from files",
          "example 'leaf' declares missing file 'Leaf.arbx'"}},
        {"source folder that is a file",
         [](Json& m) { example(m)["sourceDir"] = "src/leaf/leaf.arbx"; },
         no_files,
         {"example 'leaf' sourceDir 'src/leaf/leaf.arbx' is not a directory"}},
        {"declared file that is a folder",
         [](Json& m) {
             // The folder "data" does exist on disk. Existing is not enough, as a declared entry
             // has to be a file.
             example(m)["files"] = {"leaf.arbx", "data"};
         },
         no_files,
         {"example 'leaf' declares missing file 'data'"}},
        {"undeclared files are sorted warnings",
         none,
         [](const fs::path& root) {
             // Files on disk that the manifest does not name give warnings and leave the load
             // successful. Sorting is by byte value, so "Zeta.txt" comes before "data/extra.txt"
             // because 'Z' is below 'd'.
             write_file(root / "src/leaf/data/extra.txt", "");
             write_file(root / "src/leaf/Zeta.txt", "");
             // This and the next two names are on the ignored list, in whatever case or folder,
             // and give no warning.
             write_file(root / "src/leaf/Thumbs.db", "");
             write_file(root / "src/leaf/data/.DS_Store", "");
             write_file(root / "src/leaf/data/.arborix-example.JSON", "");
         },
         {},
         {"example 'leaf' has undeclared file 'Zeta.txt' in its source directory",
          "example 'leaf' has undeclared file 'data/extra.txt' in its source directory"}},
        // A declared file covers a listed one that differs only in case.
        {"declared file covers another case",
         [](Json& m) {
             // The disk holds both spellings: "data/a.csv" from the base files and "Data/A.csv"
             // from the setup. The first is not declared in that form, yet it gives no warning
             // because the keys are equal.
             example(m)["files"] = {"leaf.arbx", "Data/A.csv"};
         },
         [](const fs::path& root) { write_file(root / "src/leaf/Data/A.csv", ""); },
         {},
         {}},
        {"declared file missing in that case",
         [](Json& m) {
             // The same manifest without the additional file. Presence on disk is tested with the
             // exact spelling, so "data/a.csv" does not stand in for it.
             example(m)["files"] = {"leaf.arbx", "Data/A.csv"};
         },
         no_files,
         {"example 'leaf' declares missing file 'Data/A.csv'"}},
        {"source folder reached through a link",
         [](Json& m) { example(m)["sourceDir"] = "linked"; },
         [](const fs::path& root) { fs::create_directory_symlink("src/leaf", root / "linked"); },
         {},
         {}},
    };
    for (const ManifestCase& c : cases) {
        // Adds the row's name to a failure message. Without it a mismatch in this shared loop
        // would not say which case it belongs to.
        SCOPED_TRACE(c.name);
        // Made inside the loop, so files and links of one row cannot reach the next.
        TempFolder root;
        write_base_files(root.path());
        // Has to follow the base files, since some setups add to the folders created there or link
        // to them.
        c.setup(root.path());
        Json manifest = base_manifest();
        c.edit(manifest);
        write_file(root / "examples.json", manifest.dump(2));
        // Built the same way as the path that the load puts into its messages, so it can replace
        // "{m}".
        const std::string manifest_path = (root / "examples.json").string();

        auto load = load_examples_manifest(root.path());
        std::vector<std::string> expected;
        for (const std::string& text : c.errors) expected.push_back(with_path(text, manifest_path));
        if (expected.empty()) {
            // ASSERT guards the access to the result below, which is valid only after success. It
            // also leaves the test, so later rows do not run after such a failure.
            ASSERT_TRUE(load) << ::testing::PrintToString(load.error());
            EXPECT_EQ(load->warnings, c.warnings);
        } else {
            // Reading the error list is valid only for a failed load, so this is checked first.
            ASSERT_FALSE(load);
            EXPECT_EQ(load.error(), expected);
        }
    }
}

// Reading failures end the load with one message.
TEST(ExamplesManifest, ReadingFailuresGiveOneMessage) {
    TempFolder root;
    write_base_files(root.path());
    const std::string path = (root / "examples.json").string();
    // Reads the folder anew on each call, so each expectation sees the file written just before
    // it.
    auto load = [&] { return load_examples_manifest(root.path()); };
    // Must come before the first write, while "examples.json" does not exist. The braces make a
    // vector with one string, so a second message would fail the comparison.
    EXPECT_EQ(load().error(), std::vector{"cannot read " + path + ": No such file or directory"});
    // The byte 0xFF cannot occur in UTF-8. The text is refused as a whole while reading, before it
    // is parsed, and so the message says "cannot read".
    write_file(root / "examples.json", "{\"schemaVersion\": 1, \"examples\": [\"\xff\"]}");
    EXPECT_EQ(load().error(), std::vector{"cannot read " + path + ": stream did not contain valid UTF-8"});
    write_file(root / "examples.json", "{\"schemaVersion\": 1,\n \"schemaVersion\": 1, \"examples\": []}");
    EXPECT_EQ(load().error(),
              std::vector{"cannot parse " + path + ": duplicate field `schemaVersion` at line 2 column 16"});
    // The document closes at column 36. The space after it is allowed, and the 'x' at column 38 is
    // the first character that is not.
    write_file(root / "examples.json", "{\"schemaVersion\": 1, \"examples\": []} x");
    EXPECT_EQ(load().error(),
              std::vector{"cannot parse " + path + ": trailing characters at line 1 column 38"});
    write_file(root / "examples.json", "{\"schemaVersion\": 1}");
    // A missing member has no place in the text, so this message carries no line and column.
    EXPECT_EQ(load().error(), std::vector{"cannot parse " + path + ": missing field `examples`"});
    // An empty catalogue is a catalogue.
    write_file(root / "examples.json", "{\"schemaVersion\": 1, \"examples\": []}");
    ASSERT_TRUE(load());
    EXPECT_TRUE(load()->manifest.examples.empty());
}

TEST(ExamplesManifest, ListsSourceFilesThroughLinksAndStopsAtACycle) {
    TempFolder root;
    write_file(root / "src/a.txt", "");
    write_file(root / "src/deep/b.txt", "");
    write_file(root / "shared/c.txt", "");
    // A relative link target is resolved from the folder that holds the link, here "src", so
    // "../shared" means the "shared" folder beside it.
    fs::create_directory_symlink("../shared", root / "src/shared");
    fs::create_symlink("a.txt", root / "src/link.txt");
    // The target does not exist. The listing still has to name the link instead of failing on it.
    fs::create_symlink("nowhere", root / "src/broken");
    auto listed = list_source_files(root / "src");
    ASSERT_TRUE(listed) << listed.error();
    // The order of a directory walk is unspecified, so the names are sorted before they are
    // compared.
    std::sort(listed->begin(), listed->end());
    // Links to files (broken ones too) count as files; links to folders are walked.
    EXPECT_EQ(*listed,
              (std::vector<std::string>{"a.txt", "broken", "deep/b.txt", "link.txt", "shared/c.txt"}));

    // A link back to an enclosing folder would make the walk endless.
    fs::create_directory_symlink("..", root / "src/deep/up");
    // "src/deep/up" leads to "src", the folder where the walk began. The whole listing fails and
    // names the link, instead of returning the files found so far.
    auto cycle = list_source_files(root / "src");
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error(), (root / "src/deep/up").string() + ": links back to a folder that contains it");
    // The manifest reports it as a listing error of that example.
    write_file(root / "src/leaf.arbx", "{}");
    // The declared workspace file exists and the optional members are left out, so the listing
    // error is the only message. The empty description is accepted.
    write_file(root / "examples.json", R"({"schemaVersion": 1, "examples": [{"id": "leaf", "name": "L",
        "description": "", "revision": 1, "sourceDir": "src", "workspaceFile": "leaf.arbx",
        "files": ["leaf.arbx"]}]})");
    auto load = load_examples_manifest(root.path());
    ASSERT_FALSE(load);
    // The manifest reports it with the path relative to the examples folder.
    EXPECT_EQ(load.error(), std::vector<std::string>{"example 'leaf' sourceDir cannot be listed: src/deep/up: links "
                                                     "back to a folder that contains it"});

    // A listing error below the top ends the walk too.
    fs::remove(root / "src/deep/up");
    fs::create_directory(root / "src/closed");
    write_file(root / "src/closed/x.txt", "");
    // Comes after the file is written, because nothing can be created in the folder once its
    // permissions are gone.
    fs::permissions(root / "src/closed", fs::perms::none);
    if (::geteuid() != 0) {  // root reads any folder
        auto refused = list_source_files(root / "src");
        ASSERT_FALSE(refused);
        // The message names the folder that could not be opened, not the one where the walk began,
        // followed by the system's reason.
        EXPECT_EQ(refused.error(), (root / "src/closed").string() + ": Permission denied");
    }
}

TEST(ExamplesManifest, IndexesExamplesById) {
    // The index is built from the ids alone, so the other members can keep their defaults.
    std::vector<ExampleEntry> entries(3);
    entries[0].id = "a";
    entries[1].id = "b";
    entries[2].id = "B";
    const auto index = index_examples_by_id(entries);
    // Ids are kept with their exact case here: "b" and "B" are two keys, although the manifest
    // check would call them duplicates. Each value is the position in the vector, so it holds only
    // as long as the order of the entries does.
    EXPECT_EQ(index.size(), 3u);
    EXPECT_EQ(index.at("a"), 0u);
    EXPECT_EQ(index.at("b"), 1u);
    EXPECT_EQ(index.at("B"), 2u);
    // No entries give an empty index, not an error.
    EXPECT_TRUE(index_examples_by_id({}).empty());
}

}  // namespace
}  // namespace arborix::examples
