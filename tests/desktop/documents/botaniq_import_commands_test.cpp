// Importing a Botaniq workspace through the command table on FakeShell: a
// blank calling window takes the data in the answer; any other window gets a
// new document window whose page takes the data once as its pending import.
#include "desktop/documents/botaniq_import_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/botaniq/botaniq_import.hpp"
#include "desktop/botaniq/botaniq_parser.hpp"
#include "documents_fixture.hpp"

namespace arborix::documents {
namespace botaniq_import_commands_test {

using testing::DocumentsTest;
using testing::read_bytes;
using testing::test_data;
using testing::write_bytes;

// The expected data is not written out as JSON here: it comes from calling the parser and the
// converter directly, and the tests compare the command's answer with that. They therefore cover
// the window and document handling around the conversion, not the conversion's details.
class BotaniqImportCommandsTest : public DocumentsTest {
  protected:
    // The fixture under its own name in the test's folder.
    std::string fixture() {
        // The title comes from the file name, so the copy keeps a name with two dots:
        // "old.model.bqw" must become "old.model", not "old".
        const std::string file = path("old.model.bqw");
        write_bytes(file, read_bytes(test_data("old.model.bqw")));
        return file;
    }
    // What the conversion gives for the fixture at `file`.
    static Json converted(const std::string& file) {
        // The conversion receives the path as well as the content, so call this with the same
        // string that is given to the command. A fixture that fails to parse makes value() throw,
        // which ends the test.
        return botaniq::convert_botaniq_workspace(botaniq::parse_botaniq_workspace(read_bytes(file)).value(),
                                                  file);
    }
    // Goes through the command table as a page's call would, with `label` as the calling window.
    Json import(std::string_view label, const std::string& file) {
        return answer(label, "import_botaniq_workspace", {{"filePath", file}});
    }
};

// "main" is still untouched here, which is what makes it blank. The answer says "current" and
// carries the data, so no second window opens and nothing is left pending.
TEST_F(BotaniqImportCommandsTest, ABlankWindowTakesTheDataItself) {
    const std::string file = fixture();
    const Document before = document_of("main");
    const Json answered = import("main", file);
    EXPECT_EQ(answered, (Json{{"target", "current"}, {"data", converted(file)}}));
    EXPECT_TRUE(answered["data"]["model"]["code"].get<std::string>().find("deriv(y) = -k * y") !=
                std::string::npos);

    // The document takes the title and the modified mark but no file path, because the import has
    // not been saved as a workspace. Its content stays as it was, since the page receives the data
    // in the answer, and the window's own title does not change either.
    const Document after = document_of("main");
    EXPECT_EQ(after.title, "old.model");
    EXPECT_TRUE(after.is_modified);
    EXPECT_FALSE(after.file_path.has_value());
    EXPECT_EQ(after.created_at, before.created_at);
    EXPECT_EQ(after.content, before.content);
    EXPECT_EQ(shell_.title("main").value(), "Arborix - Untitled");
    EXPECT_EQ(shell_.window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(answer("main", "get_pending_botaniq_import"), Json());
}

TEST_F(BotaniqImportCommandsTest, AnyOtherWindowGetsANewWindowWithThePendingImportOnce) {
    const std::string file = fixture();
    const std::string saved = path("saved.arbx");
    // Each step makes "main" not blank for a different reason: a modified mark, a file path, or a
    // title other than the untitled one. The last two replace the whole document, so the state of
    // the round before does not carry over.
    const std::vector<std::pair<const char*, std::function<void()>>> callers = {
        {"with edits",
         [&] {
             EXPECT_EQ(answer("main", "set_document_modified", {{"modified", true}}), Json());
         }},
        {"saved",
         [&] { ASSERT_TRUE(manager_->update_document("main", Document::for_file(saved, Json::object()))); }},
        {"retitled",
         [&] {
             Document named = Document::untitled();
             named.title = "Notes";
             ASSERT_TRUE(manager_->update_document("main", named));
         }},
    };
    for (const auto& [name, prepare] : callers) {
        SCOPED_TRACE(name);
        prepare();
        const Document caller = document_of("main");
        ::testing::internal::CaptureStdout();
        // Only the import runs while the output is captured, so the text compared below must be
        // the single line that names the new window.
        const Json answered = import("main", file);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(answered["target"].is_string());
        const std::string label = answered["target"];
        EXPECT_TRUE(label.starts_with("document-")) << label;
        EXPECT_EQ(printed, "Stored pending Botaniq import data for window: " + label + "\n");
        EXPECT_EQ(answered["data"], converted(file));
        // The calling window keeps its document exactly as it was; title and modified mark go to
        // the new window's document instead.
        EXPECT_EQ(document_of("main"), caller);

        EXPECT_EQ(document_of(label).title, "old.model");
        EXPECT_TRUE(document_of(label).is_modified);
        EXPECT_EQ(shell_.title(label).value(), "Arborix - Untitled");
        // Taking the import also removes it, so the second call answers null. The data is stored
        // under the new window's label, which is why "main" gets null as well.
        EXPECT_EQ(answer(label, "get_pending_botaniq_import"), converted(file));
        EXPECT_EQ(answer(label, "get_pending_botaniq_import"), Json());
        EXPECT_EQ(answer("main", "get_pending_botaniq_import"), Json());
    }
}

// The two files fail at different steps. The first does not exist; the second opens, but its lone
// byte F6 is not valid UTF-8, and that is reported as a failure to read.
TEST_F(BotaniqImportCommandsTest, FilesThatCannotBeImportedAnswerWhy) {
    EXPECT_EQ(invoke("main", "import_botaniq_workspace", {{"filePath", "no/such/old.bqw"}}).error(),
              "Botaniq file not found: no/such/old.bqw");
    const std::string latin = path("latin.bqw");
    write_bytes(latin, "<BotaniqWorkspace><Model Name=\"Fl\xF6te\"/></BotaniqWorkspace>");
    const auto read = invoke("main", "import_botaniq_workspace", {{"filePath", latin}});
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with("Failed to read Botaniq file: ")) << read.error();
    // Nothing changed before the conversion.
    EXPECT_FALSE(document_of("main").is_modified);
    // A failed import must open no window and leave the caller unmodified, so that "main" still
    // counts as blank for another try.
    EXPECT_EQ(shell_.window_labels(), std::vector<std::string>{"main"});
}

TEST(ImportedBotaniqTitle, IsTheFileNameWithoutItsLastExtension) {
    // The fallback title covers paths without a usable file name: an empty path, a trailing slash,
    // "..", and a name whose bytes are not UTF-8. A name without an extension is kept whole.
    const std::pair<const char*, const char*> cases[] = {
        {"/data/old.model.bqw", "old.model"},
        {"notes", "notes"},
        {"dir/crop.bqw", "crop"},
        {"dir/", "Imported Workspace"},
        {"", "Imported Workspace"},
        {"/x/..", "Imported Workspace"},
        {"/x/\xFF\xFE.bqw", "Imported Workspace"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(imported_botaniq_title(path), title) << path;
}

}  // namespace
}  // namespace arborix::documents
