// The Document record: its JSON answer, its times, titles from file names,
// the modified mark and the window title.
#include "desktop/documents/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "service/record/json_parse.hpp"

namespace arborix::documents {
namespace document_test {

// 2026-03-05T08:09:10Z in seconds since 1970 (computed apart, with Python's datetime).
constexpr std::int64_t kMarch5 = 1'772'698'150;

// Both times come from the caller, so the expected texts below can be exact. The other members are
// fixed, and the modified mark starts as true, which a test needing a clean document has to reset
// itself.
Document sample(utils::UtcInstant created, utils::UtcInstant modified) {
    Document document;
    document.title = "leaf";
    // The keys are written out of alphabetical order, "modelling" before "calibration" and "b"
    // before "a". Sorted content in the answer therefore cannot come from merely keeping the input
    // order.
    document.content = Json::parse(R"({"modelling": {"b": 1, "a": [true, null]}, "calibration": {}})");
    document.file_path = "/home/ann/Leaf/leaf.arbx";
    document.is_modified = true;
    document.created_at = created;
    document.modified_at = modified;
    return document;
}

TEST(Document, AnswersItsSixMembersInOrderWithSortedContent) {
    // Sixty seconds later turns 08:09:10 into 08:10:10, and 250'000'000 nanoseconds become ".250".
    // One answer thus covers a time without a fraction and one with it.
    const Document document = sample({kMarch5, 0}, {kMarch5 + 60, 250'000'000});
    // Two orders meet in this text: the record's own members keep a fixed order, with title before
    // content, while the keys inside content are sorted at each level.
    EXPECT_EQ(document_json(document).value(),
              R"({"title":"leaf","content":{"calibration":{},"modelling":{"a":[true,null],"b":1}},)"
              R"("file_path":"/home/ann/Leaf/leaf.arbx","is_modified":true,)"
              R"("created_at":"2026-03-05T08:09:10Z","modified_at":"2026-03-05T08:10:10.250Z"})");

    Document unsaved = Document::untitled();
    // Fixed times replace the ones untitled() gave, so that the answer can be compared as text. A
    // missing file path is answered as null and not left out.
    unsaved.created_at = unsaved.modified_at = {kMarch5, 0};
    EXPECT_EQ(document_json(unsaved).value(),
              R"({"title":"Untitled","content":{},"file_path":null,"is_modified":false,)"
              R"("created_at":"2026-03-05T08:09:10Z","modified_at":"2026-03-05T08:09:10Z"})");

    // What is answered reads back as the same record.
    EXPECT_EQ(record::read_json<Document>(record::parse_json(document_json(document).value()).value()).value(),
              document);
}

TEST(Document, TimesKeepTheFewestExactFractionDigits) {
    // Fractions grow in groups of three digits: none, 3, 6 or 9. For example 123'456'700 needs
    // seven digits and so gets all nine, and 5 keeps its eight leading zeros.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0, "2026-03-05T08:09:10Z"},  // a whole second: no fraction
        {250'000'000, "2026-03-05T08:09:10.250Z"},
        {123'456'000, "2026-03-05T08:09:10.123456Z"},
        {123'456'700, "2026-03-05T08:09:10.123456700Z"},
        {5, "2026-03-05T08:09:10.000000005Z"},
    };
    for (const auto& [nanoseconds, text] : cases) {
        const Json answer = Json::parse(document_json(sample({kMarch5, nanoseconds}, {kMarch5, 0})).value());
        EXPECT_EQ(answer["created_at"], text) << nanoseconds;
    }
}

TEST(Document, AFilePathThatIsNoUtf8TextCannotBeAnswered) {
    Document document = sample({kMarch5, 0}, {kMarch5, 0});
    // In UTF-8 the byte E4 must be followed by continuation bytes, and "t" is not one. The whole
    // answer fails; the path is neither replaced nor dropped.
    document.file_path = "/home/ann/bl\xe4tter.arbx";
    EXPECT_EQ(document_json(document).error(), "path contains invalid UTF-8 characters");
}

TEST(Document, IsTitledByTheStemOfItsFileName) {
    // Only the last extension is cut, so "model.final.arbx" keeps "model.final". A trailing "/" or
    // "/." is passed over to reach the name before it, and a path that leaves no usable name falls
    // back to "Untitled" without an error.
    const std::pair<std::string, std::string> cases[] = {
        {"/ws/leaf.arbx", "leaf"},
        {"/ws/model.final.arbx", "model.final"},
        {"/ws/plain", "plain"},
        {"/ws/.arbx", ".arbx"},  // a leading dot is part of the name
        {"/ws/trial.", "trial"},
        {"/ws/sub/", "sub"},
        {"/ws/leaf.arbx/.", "leaf"},
        {"leaf.arbx", "leaf"},
        {"/", "Untitled"},
        {"", "Untitled"},
        {"/ws/..", "Untitled"},
        {".", "Untitled"},
        {"/ws/bl\xe4tter.arbx", "Untitled"},  // no UTF-8 text
        {"/ws\\leaf.arbx", "ws\\leaf"},       // only "/" separates names in the file system
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(title_for_path(path), title) << path;

    // The title follows the same stem rule as title_for_path, and the content may be any JSON
    // value, here an array instead of an object.
    const Document opened = Document::for_file("/ws/model.final.arbx", Json::array());
    EXPECT_EQ(opened.title, "model.final");
    EXPECT_EQ(opened.file_path, "/ws/model.final.arbx");
    EXPECT_EQ(opened.content, Json::array());
    EXPECT_FALSE(opened.is_modified);
    EXPECT_EQ(opened.created_at, opened.modified_at);
}

TEST(Document, MarkingItChangedMovesModifiedAtAndMarkingItCleanKeepsIt) {
    Document document = sample({kMarch5, 0}, {kMarch5, 0});
    document.is_modified = false;
    // Read before the call, this is a lower bound for the new modified_at. Equality is accepted
    // because two clock readings can coincide.
    const utils::UtcInstant before = utils::utc_now();
    document.set_modified(true);
    EXPECT_TRUE(document.is_modified);
    EXPECT_GE(document.modified_at, before);
    EXPECT_EQ(document.created_at, (utils::UtcInstant{kMarch5, 0}));
    const utils::UtcInstant marked = document.modified_at;
    document.set_modified(false);
    EXPECT_FALSE(document.is_modified);
    EXPECT_EQ(document.modified_at, marked);
}

TEST(Document, WindowTitleNamesTheFileOnlyWhenThereIsOne) {
    Document document = sample({kMarch5, 0}, {kMarch5, 0});
    EXPECT_EQ(document_window_title(document), "Arborix - leaf (/home/ann/Leaf/leaf.arbx)");
    // An import without a file keeps the untitled window title whatever its title.
    document.file_path.reset();
    // Without a path the record's title plays no part: "Imported" does not reach the window title.
    document.title = "Imported";
    EXPECT_EQ(document_window_title(document), "Arborix - Untitled");
    document.title = "x";
    // Unlike document_json, which fails on such a path, the window title puts the replacement
    // character U+FFFD, the bytes EF BF BD, in place of the bad byte.
    document.file_path = "/a/bl\xe4tter.arbx";
    EXPECT_EQ(document_window_title(document), "Arborix - x (/a/bl\xef\xbf\xbdtter.arbx)");
}

}  // namespace
}  // namespace arborix::documents
