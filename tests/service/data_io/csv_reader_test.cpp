/*
 * Tests the reader that splits a text into records of fields, one record per call of next, without
 * interpreting the fields. It checks the text for UTF-8 when constructed and the field limit while
 * reading; in both cases error gives a message with the line, and next then returns false. Most
 * tests go through read_all, while those for errors drive a reader step by step.
 */
#include "service/data_io/csv_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arborix::data_io {
namespace csv_reader_test {

using Records = std::vector<std::vector<std::string>>;

// Copies each record's views into strings, because the fields vector is filled again by the next
// call and the reader is gone when the records are returned.
Records read_all(std::string_view text, char delimiter = ',') {
    CsvReader reader(text, delimiter);
    EXPECT_FALSE(reader.error()) << *reader.error();
    Records records;
    std::vector<std::string_view> fields;
    while (reader.next(fields)) records.emplace_back(fields.begin(), fields.end());
    return records;
}

TEST(CsvReader, SplitsRecordsAtEveryLineEndAndSkipsEmptyLines) {
    EXPECT_EQ(read_all("a,b\nc,d"), (Records{{"a", "b"}, {"c", "d"}}));
    EXPECT_EQ(read_all("a,b\r\nc,d\r\n"), (Records{{"a", "b"}, {"c", "d"}}));
    EXPECT_EQ(read_all("a,b\rc,d\r"), (Records{{"a", "b"}, {"c", "d"}}));
    // Mixed line ends: a lone CR also ends a line, and the empty lines before, between and after
    // the records give none.
    EXPECT_EQ(read_all("\n\r\na\n\n\r\rb\n"), (Records{{"a"}, {"b"}}));
    EXPECT_EQ(read_all(""), Records{});
    EXPECT_EQ(read_all("\r\n\n"), Records{});
}

TEST(CsvReader, KeepsFieldsAsWrittenAndRecordsOfAnyLength) {
    EXPECT_EQ(read_all("1,2,3\n4\n5,6\n"), (Records{{"1", "2", "3"}, {"4"}, {"5", "6"}}));
    // Spaces are kept, so trimming is left to the caller. A line of two delimiters is not empty:
    // it has three empty fields.
    EXPECT_EQ(read_all(" a , b \n,,\n"), (Records{{" a ", " b "}, {"", "", ""}}));
    EXPECT_EQ(read_all("a,"), (Records{{"a", ""}}));
    EXPECT_EQ(read_all(" \n"), (Records{{" "}}));
    EXPECT_EQ(read_all("x;y,z\n", ';'), (Records{{"x", "y,z"}}));
    EXPECT_EQ(read_all("x\ty z\n", '\t'), (Records{{"x", "y z"}}));
    EXPECT_EQ(read_all("x  y\n", ' '), (Records{{"x", "", "y"}}));
}

TEST(CsvReader, ReadsQuotedFields) {
    // Delimiters and line ends inside quotes are text; a doubled quote is one quote.
    EXPECT_EQ(read_all("\"a,b\",\"line\nbreak\",\"say \"\"hi\"\"\"\n"),
              (Records{{"a,b", "line\nbreak", "say \"hi\""}}));
    // A pair of quotes alone is a record with one empty field, unlike an empty line, which is
    // skipped.
    EXPECT_EQ(read_all("\"\"\n\"\",x"), (Records{{""}, {"", "x"}}));
    EXPECT_EQ(read_all("\"2024-03-01 12:00\",1.5\r\n"), (Records{{"2024-03-01 12:00", "1.5"}}));
    // A quote inside an unquoted field is an ordinary character.
    EXPECT_EQ(read_all("5\" pipe,a\"b\"\n"), (Records{{"5\" pipe", "a\"b\""}}));
    // Text after the closing quote belongs to the field.
    EXPECT_EQ(read_all("\"ab\"cd,e\n\"x\"\"y\"z\n"), (Records{{"abcd", "e"}, {"x\"yz"}}));
    // A quoted field left open runs to the end of the text.
    EXPECT_EQ(read_all("a,\"open\nstill"), (Records{{"a", "open\nstill"}}));
    // A doubled quote still stands for one quote when the field is left open.
    EXPECT_EQ(read_all("a,\"op\"\"en"), (Records{{"a", "op\"en"}}));
}

TEST(CsvReader, SkipsAByteOrderMarkAtTheStartOnly) {
    EXPECT_EQ(read_all("\xEF\xBB\xBFTime,T\n"), (Records{{"Time", "T"}}));
    EXPECT_EQ(read_all("a,\xEF\xBB\xBF"
                       "b\n"),
              (Records{{"a",
                        "\xEF\xBB\xBF"
                        "b"}}));
}

TEST(CsvReader, StopsAtARecordOfTooManyFieldsAndNamesItsLine) {
    // The records before it are read; the line counts as the records count lines.
    CsvReader reader("a,b,c\r\n\n\"x\ny\",2,3\n1,2,3,4\n5\n", ',', 3);
    std::vector<std::string_view> fields;
    ASSERT_TRUE(reader.next(fields));
    ASSERT_TRUE(reader.next(fields));
    EXPECT_EQ(fields.size(), 3u);
    EXPECT_FALSE(reader.next(fields));
    EXPECT_TRUE(fields.empty());
    ASSERT_TRUE(reader.error());
    EXPECT_EQ(*reader.error(), "line 5 has more than 3 fields");
    // The reader stays stopped; the record "5" behind the long one is not read.
    EXPECT_FALSE(reader.next(fields));
}

TEST(CsvReader, RefusesATextThatIsNotUtf8AndNamesTheLine) {
    for (const auto& [text, line] : std::vector<std::pair<std::string, int>>{{"a\xB0"
                                                                              "C,b\n",
                                                                              1},
                                                                             {"a\r\nb\r\n\xFF\n", 3},
                                                                             {"a\rb\r\xC3", 3},
                                                                             {"\"x\ny\"\n\xE2\x82", 3}}) {
        CsvReader reader(text, ',');
        // The error is there before the first call of next, so even the valid lines before the bad
        // byte are not handed out. CR, CR LF and line ends inside quotes each count as one line,
        // and a sequence cut off by the end of the text is refused too.
        ASSERT_TRUE(reader.error()) << text;
        EXPECT_EQ(*reader.error(), "invalid UTF-8 in line " + std::to_string(line)) << text;
        std::vector<std::string_view> fields;
        EXPECT_FALSE(reader.next(fields));
    }
    EXPECT_EQ(read_all("T (\xC2\xB0"
                       "C),\xE2\x80\x83x\n"),
              (Records{{"T (\xC2\xB0"
                        "C)",
                        "\xE2\x80\x83x"}}));
}

}  // namespace
}  // namespace arborix::data_io
