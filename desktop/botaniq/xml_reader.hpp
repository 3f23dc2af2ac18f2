// A pull reader of XML events over a text held in memory, made for files that
// come from outside (the older product's workspaces).
//
// It answers start tags, empty-element tags and end tags with their qualified
// names exactly as written, and skips everything else: text, CDATA sections,
// comments, processing instructions, the XML declaration and a document type
// declaration, whose internal subset is skipped whole ("]>" inside a quoted
// literal, a comment or a processing instruction does not end it). Nothing a
// document type declares is read, and no entity is ever expanded while reading.
//
// Attributes are read lazily, only for the elements a caller asks about: each
// comes as a slice of the input holding the text between its quotes exactly as
// written, or as a fault of that one attribute, after which reading goes on at
// the next one. Faults: a name without "=", a value without quotes, an
// attribute not separated from the one before by a blank, "<" inside a value,
// a value whose closing quote never comes, a name missing where one must
// stand, and a name already given on the element (the first stays). A faulty
// attribute never ends the document.
//
// Attribute grammar, as used both to find where a tag ends and to list its
// attributes: blanks (space, TAB, CR, LF); then "/>" or ">" ends the tag, or an
// attribute begins: a name (bytes other than blanks, "=", ">", "/", "<" and
// quotes), blanks, "=", blanks and a value between two equal quotes. A value
// runs to the next quote of its kind, ">" and "/" included; when no such quote
// follows anywhere in the document, the value runs to the next ">", which then
// ends the tag (as a start tag). An unquoted value runs to a blank, ">" or "/>".
//
// Document errors end the reading: an end tag whose name differs from the open
// element's (blanks after the name are allowed), an end tag with no element
// open, a "<" not followed by a name, an unknown "<!" construct, and any
// construct that the document ends inside. The offset of an error is that of
// the "<" that opens the construct in error. A document that ends while
// elements are open simply ends. A leading UTF-8 byte-order mark is skipped;
// offsets count from the first byte of the text, the mark included.
//
// Character and entity references are decoded only on request
// (decode_xml_text): the five predefined entities and decimal or hexadecimal
// character references to characters of XML 1.0; any other entity, an "&"
// without ";" and any other code point fail.
//
// Ownership: the reader and every slice it answers borrow the text, which
// must outlive them. Threads: one reader per thread; no shared state. Cost:
// one forward pass over the text without recursion, memory linear in the
// number of open elements (names are slices); listing attributes walks the tag
// once more, with repeats found by hashing. Failure: XmlError values.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::botaniq {

// A document error: the byte offset in the text and what went wrong.
struct XmlError {
    std::size_t offset = 0;
    std::string description;
    friend bool operator==(const XmlError&, const XmlError&) = default;
};

enum class XmlEventKind { Start, Empty, End, EndOfDocument };

// One event. `attributes` is the part of the tag after the name (up to, not
// including, "/>" or ">"); read it with XmlAttributes.
struct XmlEvent {
    XmlEventKind kind = XmlEventKind::EndOfDocument;
    std::string_view name;
    std::string_view attributes;
    std::size_t offset = 0;  // of the tag's "<"
};

// One attribute as delivered: either its name and raw value, or a fault.
struct XmlAttribute {
    std::string_view name;
    std::string_view raw_value;  // between the quotes, as written
    std::size_t offset = 0;      // of the attribute's first byte in the text
    std::string fault;           // empty for a well-formed attribute
    bool ok() const { return fault.empty(); }
};

// The attributes of one tag, one after the other.
class XmlAttributes {
  public:
    // `text` is the whole document the event came from (values may run on
    // past the tag only when the tag is cut short by a missing quote, and the
    // offsets count in it).
    XmlAttributes(std::string_view text, const XmlEvent& event);

    // The next attribute, or false at the end of the tag.
    bool next(XmlAttribute& attribute);

  private:
    std::string_view text_;
    std::size_t pos_;
    std::size_t end_;
    // Names of the well-formed attributes so far; a short list is searched,
    // a long one goes into an open-addressing hash table (no allocation per
    // name), so a tag with a million attributes stays linear.
    std::vector<std::string_view> seen_list_;
    std::vector<std::string_view> seen_slots_;
    std::size_t seen_count_ = 0;
    bool seen_before(std::string_view name);
    bool insert_seen(std::string_view name);
};

class XmlReader {
  public:
    explicit XmlReader(std::string_view text);

    // The next start, empty-element or end tag, or EndOfDocument (again and
    // again once reached). After an error the reader stays at it.
    std::expected<XmlEvent, XmlError> next();

    std::string_view text() const { return text_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
    bool failed_ = false;
    XmlError error_;

    std::expected<XmlEvent, XmlError> fail(std::size_t offset, std::string description);
    std::expected<XmlEvent, XmlError> read_start_tag(std::size_t lt);
    std::expected<XmlEvent, XmlError> read_end_tag(std::size_t lt);
    // Skips a construct opened by "<!" or "<?" at `lt`; false on an error.
    std::expected<void, XmlError> skip_markup(std::size_t lt);
    std::expected<void, XmlError> skip_doctype(std::size_t lt);
};

// Decodes the references of a raw text: &lt; &gt; &amp; &apos; &quot;, &#N;
// and &#xH; (code points of XML 1.0's Char only). The error text describes
// the faulty reference.
std::expected<std::string, std::string> decode_xml_text(std::string_view raw);

// The same check without building the text: whether decode_xml_text would
// succeed, and its error text when not. Allocates nothing on success.
std::expected<void, std::string> check_xml_references(std::string_view raw);

}  // namespace arborix::botaniq
