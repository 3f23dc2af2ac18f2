/*
 * Drives the XML pull reader over short literal texts and compares what comes out with expected
 * strings. The tables go through two helpers: events() joins the results of repeated next() calls
 * into one line, and attributes_of_first() lists the attributes of the first tag. One table serves
 * two tests, because the rows marked well-formed are also given to expat, which checks the
 * fixtures themselves. The last tests call decode_xml_text() on raw slices directly, without a
 * reader.
 */
#include "desktop/botaniq/xml_reader.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/desktop/botaniq/expat_check.hpp"

namespace arborix::botaniq {
namespace xml_reader_test {

// The events of a text, one word each: <A> start, <A/> empty, </A> end, and
// "error at N: description" when reading stops at an error.
std::string events(std::string_view text) {
    XmlReader reader(text);
    std::string out;
    while (true) {
        auto event = reader.next();
        // The blank goes in before the result is looked at, so an error text is parted from the
        // events before it, while an error on the first call starts the string.
        if (!out.empty()) out += ' ';
        if (!event) return out + "error at " + std::to_string(event.error().offset) + ": " + event.error().description;
        switch (event->kind) {
            case XmlEventKind::Start: out += "<" + std::string(event->name) + ">"; break;
            case XmlEventKind::Empty: out += "<" + std::string(event->name) + "/>"; break;
            case XmlEventKind::End: out += "</" + std::string(event->name) + ">"; break;
            case XmlEventKind::EndOfDocument: out += "."; return out;
        }
    }
}

// The attributes of the first start or empty tag: name=[raw] or !fault.
std::vector<std::string> attributes_of_first(std::string_view text) {
    XmlReader reader(text);
    auto event = reader.next();
    // ASSERT_TRUE needs a function that returns void, so the helper records the failure with
    // EXPECT_TRUE and then returns by itself before event is dereferenced.
    EXPECT_TRUE(event.has_value()) << text;
    if (!event) return {};
    std::vector<std::string> out;
    XmlAttributes attributes(text, *event);
    XmlAttribute attribute;
    // A faulty attribute is still a step: next() returns true for it, so the attributes after it
    // are listed too.
    while (attributes.next(attribute)) {
        if (attribute.ok())
            out.push_back(std::string(attribute.name) + "=[" + std::string(attribute.raw_value) + "]");
        else
            out.push_back("!" + attribute.fault);
    }
    return out;
}

// The well_formed flag does not follow from the expected events. The reader lets the empty text
// and <A><B> end without an error, yet neither is a complete document, so both rows carry false.
struct EventCase {
    const char* text;
    const char* expected;
    bool well_formed;  // confirmed by expat below
};

// Error offsets are byte positions where the offending construct starts, not where reading
// stopped. In <A><B></A></B> the two start tags fill bytes 0 to 5, so the wrong end tag is
// reported at 6, while <A x='1' without its '>' is reported at 0. An empty tag opens no element,
// so </A> after <A/> has nothing to close.
const EventCase kEventCases[] = {
    {"", ".", false},
    {"<A/>", "<A/> .", true},
    {"<A></A>", "<A> </A> .", true},
    {"<a:B x='1'><c:D/></a:B>", "<a:B> <c:D/> </a:B> .", true},
    {"<A></A  \t\n>", "<A> </A> .", true},
    {"<A><B></A></B>", "<A> <B> error at 6: end tag </A> does not match the open element <B>", false},
    {"<A/></A>", "<A/> error at 4: end tag </A> closes no open element", false},
    {"</A>", "error at 0: end tag </A> closes no open element", false},
    {"<A></A x>", "<A> error at 3: end tag </A> holds more than its name", false},
    {"<A></ A>", "<A> error at 3: '</' is not followed by an element name", false},
    {"<A>< B/></A>", "<A> error at 3: '<' is not followed by an element name", false},
    {"<A>text<", "<A> error at 7: '<' is not followed by an element name", false},
    {"<A x='1'", "error at 0: the document ends inside a start tag", false},
    {"<A x='1>", "<A> .", false},
    {"<A></A", "<A> error at 3: the document ends inside an end tag", false},
    {"<A><!-- open", "<A> error at 3: the document ends inside a comment", false},
    {"<A><![CDATA[ <B/> ", "<A> error at 3: the document ends inside a CDATA section", false},
    {"<?xml version='1.0'", "error at 0: the document ends inside a processing instruction", false},
    {"<!DOCTYPE A [ <!ENTITY x 'y'> ", "error at 0: the document ends inside the document type declaration", false},
    {"<A><!ELEMENT B ANY></A>", "<A> error at 3: '<!' starts no comment, CDATA section or document type declaration",
     false},
    // Everything but tags is skipped.
    {"<?xml version='1.0' encoding='UTF-8'?>\n<!-- <B/> -->\n<A>t<![CDATA[<B/></A>]]>&amp;<?pi <C/>?></A>",
     "<A> </A> .", true},
    // ">" inside a quoted value does not end the tag.
    {"<A x='a>b' y=\"c/>\"/>", "<A/> .", true},
    // The internal subset is skipped whole; "]>" inside quotes or comments does not end it.
    {"<!DOCTYPE A [\n<!ENTITY e \"]>\">\n<!-- ]> -->\n<?pi ]> ?>\n<!ATTLIST A b CDATA ']>'>\n]>\n<A/>", "<A/> .",
     true},
    {"<!DOCTYPE A SYSTEM \"file:///etc/passwd\"><A>&xxe;</A>", "<A> </A> .", false},
    {"<!DOCTYPE A PUBLIC \"-//X//Y\" 'a>b'><A/>", "<A/> .", true},
    // A byte-order mark is skipped; offsets still count it.
    {"\xEF\xBB\xBF<A></B>", "<A> error at 6: end tag </B> does not match the open element <A>", false},
    // The end of the document with elements open simply ends.
    {"<A><B>", "<A> <B> .", false},
    // A malformed attribute never ends the document.
    {"<A x=1 y z='<' w='2'w=\"3\" v='4' v='5'/><B/>", "<A/> <B/> .", false},
    // A value whose quote never closes runs to the next ">", which ends the tag.
    {"<A x=\"1/><B/></A>", "<A> <B/> </A> .", false},
};

TEST(XmlReaderTest, EventsAndErrors) {
    for (const auto& c : kEventCases) EXPECT_EQ(events(c.text), c.expected) << c.text;
}

TEST(XmlReaderTest, FixturesMeantWellFormedAreWellFormedForExpat) {
    std::vector<std::string> texts;
    // The flag is checked in one direction: rows marked true must pass expat, rows marked false
    // are not sent to it.
    for (const auto& c : kEventCases)
        if (c.well_formed) texts.emplace_back(c.text);
    const auto rejected = testing::rejected_by_expat(texts);
    ASSERT_TRUE(rejected.has_value()) << rejected.error();
    EXPECT_TRUE(rejected->empty()) << "expat rejects: " << nlohmann::json(*rejected).dump();
}

TEST(XmlReaderTest, AttributesAreRawSlicesAndFaultsAreReportedOneByOne) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // Values stay undecoded, so a&amp;b comes back with its entity. A fault costs only its own
    // attribute: in <A x='1'y='2' z='3'> the missing blank spoils y, and z is still read. Names
    // are compared with case, so X after x is no repeat.
    const Case cases[] = {
        {"<A x='1' y=\"a&amp;b\" z = '\t<'/>",
         {"x=[1]", "y=[a&amp;b]", "!value of attribute 'z' holds '<'"}},
        {"<A x = \"1\"\ty='it\"s'\n/>", {"x=[1]", "y=[it\"s]"}},
        {"<A x y='2'/>", {"!attribute 'x' has no '='", "y=[2]"}},
        {"<A x=1 y='2'>", {"!value of attribute 'x' is not in quotes", "y=[2]"}},
        {"<A x='1'y='2' z='3'>", {"x=[1]", "!attribute 'y' is not separated by a blank from what precedes it", "z=[3]"}},
        {"<A x='1' x='2' X='3'>", {"x=[1]", "!attribute 'x' is repeated", "X=[3]"}},
        {"<A ='1' y='2'>", {"!attribute name expected", "y=[2]"}},
        {"<A x=\"1/>", {"!value of attribute 'x' has no closing quote"}},
        {"<A x='a' y=\"b/>", {"x=[a]", "!value of attribute 'y' has no closing quote"}},
        {"<A/>", {}},
        {"<A  >", {}},
        {"<A x=''/>", {"x=[]"}},
    };
    for (const auto& c : cases) EXPECT_EQ(attributes_of_first(c.text), c.expected) << c.text;
}

TEST(XmlReaderTest, RepeatsAreFoundAmongManyAttributes) {
    std::string text = "<A";
    for (int i = 0; i < 100; ++i) text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    // The loop gave a0 to a99, entries 0 to 99, so these two repeats become entries 100 and 101.
    // They match an early and the last name, and the first a7 keeps its value 7.
    text += " a7='again' a99='again'/>";
    const auto listed = attributes_of_first(text);
    ASSERT_EQ(listed.size(), 102u);
    EXPECT_EQ(listed[7], "a7=[7]");
    EXPECT_EQ(listed[100], "!attribute 'a7' is repeated");
    EXPECT_EQ(listed[101], "!attribute 'a99' is repeated");
}

TEST(XmlReaderTest, ErrorsStay) {
    XmlReader reader("<A></B><C/>");
    ASSERT_TRUE(reader.next().has_value());
    const auto first = reader.next();
    ASSERT_FALSE(first.has_value());
    // A third call must give the same error again, not carry on after </B> and return <C/>.
    const auto again = reader.next();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), first.error());
}

TEST(XmlReaderTest, LongNamesAreCutInMessages) {
    // 200 characters are well past the cut: the message keeps the first 64 and adds one ellipsis
    // character.
    const std::string name(200, 'n');
    const std::string text = "<A></" + name + ">";
    const auto shown = events(text);
    EXPECT_EQ(shown, "<A> error at 3: end tag </" + std::string(64, 'n') + "\u2026> does not match the open element <A>");
}

TEST(XmlReaderTest, DecodesPredefinedEntitiesAndCharacterReferences) {
    struct Case {
        const char* raw;
        const char* decoded;
    };
    // Decoding is a single pass: a&amp;amp;b becomes a&amp;b and is not decoded again. The numeric
    // rows cover UTF-8 results of one to four bytes, from &#65; as A to &#x10FFFF;, the highest
    // code point.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"a&amp;amp;b", "a&amp;b"},
        {"&#65;&#x42;&#x63;", "ABc"},
        {"&#9;&#xA;&#13;", "\t\n\r"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#xE9;t&#233;", "\xC3\xA9t\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_xml_text(c.raw);
        ASSERT_TRUE(decoded.has_value()) << c.raw << ": " << decoded.error();
        EXPECT_EQ(*decoded, c.decoded) << c.raw;
    }
}

TEST(XmlReaderTest, RefusesEveryOtherReference) {
    struct Case {
        const char* raw;
        const char* error;
    };
    // Each error quotes the reference as written. A surrogate, zero, FFFE, a value one past 10FFFF
    // and a number too long for 64 bits share one message, so overflow must not wrap round to a
    // valid character. In "AT&T is; fine" the later semicolon does not close the reference,
    // because a blank comes first. Entity names and the x of a hexadecimal reference must be lower
    // case.
    const Case cases[] = {
        {"&#xD800;", "character reference '&#xD800;' names no XML character"},
        {"&#0;", "character reference '&#0;' names no XML character"},
        {"&#x110000;", "character reference '&#x110000;' names no XML character"},
        {"&#xFFFE;", "character reference '&#xFFFE;' names no XML character"},
        {"&#99999999999999999999;", "character reference '&#99999999999999999999;' names no XML character"},
        {"&foo;", "unknown entity '&foo;'"},
        {"&AMP;", "unknown entity '&AMP;'"},
        {"&;", "unknown entity '&;'"},
        {"&", "'&' without a closing ';'"},
        {"&amp", "'&' without a closing ';'"},
        {"AT&T is; fine", "'&' without a closing ';'"},
        {"&&amp;", "'&' without a closing ';'"},
        {"&#;", "malformed character reference '&#;'"},
        {"&#x;", "malformed character reference '&#x;'"},
        {"&#X41;", "malformed character reference '&#X41;'"},
        {"&#12a;", "malformed character reference '&#12a;'"},
        {"&#-1;", "malformed character reference '&#-1;'"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_xml_text(c.raw);
        ASSERT_FALSE(decoded.has_value()) << c.raw;
        EXPECT_EQ(decoded.error(), c.error) << c.raw;
    }
}

}  // namespace
}  // namespace arborix::botaniq
