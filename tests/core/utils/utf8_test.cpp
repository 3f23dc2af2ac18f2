#include "core/utils/utf8.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace arborix::utils {
namespace utf8_test {

TEST(Utf8, ValidatesStrictly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},                  // é
        {"\xE2\x9C\x93", true},              // ✓
        {"\xF0\x9F\x8C\xB1", true},          // 🌱
        {"\xC0\xAF", false},                 // overlong "/"
        {"\xE0\x80\xAF", false},             // overlong
        {"\xED\xA0\x80", false},             // surrogate
        {"\xF4\x90\x80\x80", false},         // beyond U+10FFFF
        {"\xC3", false},                     // truncated
        {"\x80", false},                     // lone continuation
        {"\xFF", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

// Long texts are checked several bytes at a time: a sequence, good or bad,
// is found wherever it starts, at the edges of those groups too.
TEST(Utf8, ValidatesASequenceAtEveryOffsetOfALongText) {
    struct Case {
        std::string sequence;
        bool valid;
    };
    const Case cases[] = {{"\xC3\xA9", true}, {"\xF0\x9F\x8C\xB1", true}, {"\xFF", false}, {"\x80", false},
                          {"\xC3", false},    {"\xED\xA0\x80", false}};
    for (const Case& c : cases) {
        for (std::size_t offset = 0; offset <= 24; ++offset) {
            std::string text(offset, 'a');
            text += c.sequence;
            text += std::string(24 - offset, 'b');
            SCOPED_TRACE(testing::Message() << "offset " << offset << " of " << text.size());
            EXPECT_EQ(is_valid_utf8(text), c.valid);
        }
    }
}

TEST(Utf8, DecodesAndEncodesRoundTrip) {
    for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u2713', U'\U0001F331', U'\U0010FFFF'}) {
        const std::string bytes = encode_utf8(cp);
        std::size_t pos = 0;
        auto decoded = decode_utf8(bytes, pos);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, cp);
        EXPECT_EQ(pos, bytes.size());
    }
    EXPECT_EQ(encode_utf8(0xD800), "\xEF\xBF\xBD");
}

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
    EXPECT_EQ(utf8_lossy("ok"), "ok");
    // A truncated three-byte sequence is one replacement, then the next byte.
    EXPECT_EQ(utf8_lossy("\xE2\x9C" "a"), "\xEF\xBF\xBD" "a");
    // Each invalid lead byte is its own replacement.
    EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\n x y \r\v\f"), "x y");
    EXPECT_EQ(trim("\u00A0\u3000name\u2029\u0085"), "name");
    EXPECT_EQ(trim_start("  a "), "a ");
    EXPECT_EQ(trim_end("  a "), "  a");
    EXPECT_EQ(trim("\u200B"), "\u200B");  // zero width space is not White_Space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(" \xFF "), "\xFF");  // unreadable bytes are kept
    EXPECT_TRUE(contains_white_space("a\u2003b"));
    EXPECT_FALSE(contains_white_space("a\u200Bb"));
    EXPECT_EQ(utf8_length("a\u00E9\U0001F331"), 3u);
}

// The hand-written set must equal the White_Space property of the Unicode data
// files when the machine has them.
TEST(Utf8, WhiteSpaceSetMatchesUnicodeData) {
    std::ifstream file("/usr/share/unicode/PropList.txt");
    if (!file) GTEST_SKIP() << "PropList.txt not installed (package unicode-data)";
    std::set<char32_t> expected;
    std::string line;
    while (std::getline(file, line)) {
        if (line.find("; White_Space") == std::string::npos || line[0] == '#') continue;
        const auto range = line.substr(0, line.find(' '));
        const auto dots = range.find("..");
        const auto first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
        const auto last = dots == std::string::npos
                              ? first
                              : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
        for (char32_t c = first; c <= last; ++c) expected.insert(c);
    }
    std::set<char32_t> actual;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (is_white_space(c)) actual.insert(c);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.size(), 25u);
}

}  // namespace
}  // namespace arborix::utils
