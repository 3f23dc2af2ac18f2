/*
 * Reads an XML text as a stream of events without building a tree. XmlReader::next looks for the
 * next "<", passes over comments, processing instructions, CDATA sections and the document type,
 * and reports tags, matching end tags against a stack of open names. Names and attribute parts are
 * slices of the text, which must outlive them. XmlAttributes later lists the attributes of an
 * event; both passes use scan_attribute, so they agree on where a value ends. A bad attribute is
 * reported with the attribute, while a structural error stops the reader for good. References stay
 * undecoded until decode_xml_text is called.
 */
#include "desktop/botaniq/xml_reader.hpp"

#include <cstdint>
#include <functional>
#include <optional>

#include <fmt/core.h>

#include "core/utils/utf8.hpp"

namespace arborix::botaniq {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Longer names are cut in messages: a name may be megabytes long.
constexpr std::size_t kNameInMessage = 64;
// A list of attribute names this long is searched; past it, names are hashed.
constexpr std::size_t kLinearSeenNames = 16;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
// Every byte that is no delimiter counts as part of a name, so the bytes of non-ASCII letters
// pass.
bool is_name_byte(char c) {
    return !is_blank(c) && c != '=' && c != '>' && c != '/' && c != '<' && !is_quote(c);
}

// A name for a message: cut on a character boundary when it is long.
std::string shown(std::string_view name) {
    if (name.size() <= kNameInMessage) return std::string(name);
    std::size_t cut = kNameInMessage;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut)) + "\u2026";
}

std::size_t skip_blanks(std::string_view text, std::size_t pos, std::size_t limit) {
    while (pos < limit && is_blank(text[pos])) ++pos;
    return pos;
}

std::size_t name_end(std::string_view text, std::size_t pos, std::size_t limit) {
    while (pos < limit && is_name_byte(text[pos])) ++pos;
    return pos;
}

// An attribute carries at most one of these. NoBlank and Repeated depend on what came before and
// are set by XmlAttributes::next; scan_attribute finds the others.
enum class Fault { None, NoBlank, NoName, NoEquals, Unquoted, LessThan, NoClosingQuote, Repeated };

std::string fault_text(Fault fault, std::string_view name) {
    switch (fault) {
        case Fault::None: return {};
        case Fault::NoBlank: return fmt::format("attribute '{}' is not separated by a blank from what precedes it", shown(name));
        case Fault::NoName: return "attribute name expected";
        case Fault::NoEquals: return fmt::format("attribute '{}' has no '='", shown(name));
        case Fault::Unquoted: return fmt::format("value of attribute '{}' is not in quotes", shown(name));
        case Fault::LessThan: return fmt::format("value of attribute '{}' holds '<'", shown(name));
        case Fault::NoClosingQuote: return fmt::format("value of attribute '{}' has no closing quote", shown(name));
        case Fault::Repeated: return fmt::format("attribute '{}' is repeated", shown(name));
    }
    return {};
}

// One attribute read from `pos` (not a blank, not the tag's end). `limit` is
// the end of the attribute part when it is known (listing), or the end of the
// text (finding the tag's end).
struct Scanned {
    std::size_t end = 0;  // where reading goes on
    std::string_view name;
    std::string_view value;
    Fault fault = Fault::None;
    // The value found no closing quote: when finding the tag's end, `end` is
    // then the ">" that ends the tag, or npos when none follows.
    bool cut = false;
};

// Each path moves past at least one byte, so the loops of both callers come to an end. An end of
// npos occurs only together with cut.
Scanned scan_attribute(std::string_view text, std::size_t pos, std::size_t limit, bool finding_end) {
    Scanned out;
    const std::size_t name_stop = name_end(text, pos, limit);
    out.name = text.substr(pos, name_stop - pos);
    std::size_t at = name_stop;
    if (name_stop == pos) {
        out.fault = Fault::NoName;
        const char c = text[pos];
        // A stray character such as "/" is passed over singly. A "=" or a quote is read on as a
        // value without a name, so that a ">" inside the quotes does not end the tag.
        if (c != '=' && !is_quote(c)) {
            out.end = pos + 1;
            return out;
        }
    } else {
        at = skip_blanks(text, name_stop, limit);
        if (at >= limit || text[at] != '=') {
            out.fault = Fault::NoEquals;
            // Stops right after the name, not after the blanks, so that the next attribute still
            // has its blank before it: in a b="1" only a is at fault.
            out.end = name_stop;
            return out;
        }
    }
    if (text[at] == '=') at = skip_blanks(text, at + 1, limit);
    if (at >= limit || !is_quote(text[at])) {
        // An unquoted value runs to a blank or the tag's end.
        std::size_t stop = at;
        // A "/" stops the reading only when ">" follows: a=x/y is passed whole, while a=x/> stops
        // after the x.
        while (stop < limit && !is_blank(text[stop]) && text[stop] != '>' &&
               !(text[stop] == '/' && stop + 1 < limit && text[stop + 1] == '>'))
            ++stop;
        if (out.fault == Fault::None) out.fault = Fault::Unquoted;
        out.end = stop;
        return out;
    }
    const char quote = text[at];
    const std::size_t value_start = at + 1;
    const std::size_t close = text.substr(0, limit).find(quote, value_start);
    if (close == std::string_view::npos) {
        out.cut = true;
        if (out.fault == Fault::None) out.fault = Fault::NoClosingQuote;
        if (finding_end) {
            // The rest of the text holds no such quote, so the later listing, which is limited to
            // this ">", finds the same open quote and gives the same value.
            out.end = text.find('>', value_start);
            if (out.end != std::string_view::npos) out.value = text.substr(value_start, out.end - value_start);
        } else {
            out.end = limit;
            out.value = text.substr(value_start, limit - value_start);
        }
        return out;
    }
    out.value = text.substr(value_start, close - value_start);
    out.end = close + 1;
    if (out.fault == Fault::None && out.value.find('<') != std::string_view::npos) out.fault = Fault::LessThan;
    return out;
}

}  // namespace

// Turns the slice back into positions, so that attribute offsets count from the start of the
// document. text must be the one the reader was given, and event a start or empty tag, since the
// attributes of other events do not point into it.
XmlAttributes::XmlAttributes(std::string_view text, const XmlEvent& event)
    : text_(text),
      pos_(static_cast<std::size_t>(event.attributes.data() - text.data())),
      end_(pos_ + event.attributes.size()) {}

// Records the name unless it is known already. The list serves the first 16 distinct names; the
// 17th moves them into a table of 64 slots, and a non-empty table marks that mode from then on.
bool XmlAttributes::seen_before(std::string_view name) {
    if (seen_slots_.empty()) {
        for (std::string_view seen : seen_list_)
            if (seen == name) return true;
        if (seen_list_.size() < kLinearSeenNames) {
            seen_list_.push_back(name);
            return false;
        }
        seen_slots_.assign(4 * kLinearSeenNames, std::string_view());
        for (std::string_view seen : seen_list_) insert_seen(seen);
        seen_list_.clear();
    }
    return !insert_seen(name);
}

// Inserts into the table (kept at most half full); false when already there.
// Names are never null slices (they point into the text), so a slice without
// data marks a free slot.
bool XmlAttributes::insert_seen(std::string_view name) {
    // With 64 slots the table doubles once it holds 32 names, as 2 * 33 is above 64. The free
    // slots end the probing below for a new name, and doubling keeps the size a power of two,
    // which the mask needs.
    if (2 * (seen_count_ + 1) > seen_slots_.size()) {
        std::vector<std::string_view> old(2 * seen_slots_.size(), std::string_view());
        old.swap(seen_slots_);
        seen_count_ = 0;
        for (std::string_view seen : old)
            if (seen.data() != nullptr) insert_seen(seen);
    }
    const std::size_t mask = seen_slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(name) & mask;; slot = (slot + 1) & mask) {
        if (seen_slots_[slot].data() == nullptr) {
            seen_slots_[slot] = name;
            ++seen_count_;
            return true;
        }
        if (seen_slots_[slot] == name) return false;
    }
}

bool XmlAttributes::next(XmlAttribute& attribute) {
    const std::size_t start = skip_blanks(text_, pos_, end_);
    if (start >= end_) {
        pos_ = end_;
        return false;
    }
    // pos_ stands at the end of the previous attribute or of the element name, so an unmoved start
    // means that no blank lies between.
    const bool blank_before = start > pos_;
    Scanned scanned = scan_attribute(text_, start, end_, false);
    pos_ = scanned.end;
    Fault fault = scanned.fault;
    // A missing blank outranks every other fault but a missing name: in a="1"b=2, b is reported
    // for the blank, not for the quotes.
    if (!blank_before && fault != Fault::NoName) fault = Fault::NoBlank;
    // Only attributes without a fault are recorded, since && stops before the call; a faulty one
    // does not turn a later one of the same name into a repetition.
    if (fault == Fault::None && seen_before(scanned.name)) fault = Fault::Repeated;
    attribute.name = scanned.name;
    attribute.raw_value = scanned.value;
    attribute.offset = start;
    attribute.fault = fault_text(fault, scanned.name);
    return true;
}

XmlReader::XmlReader(std::string_view text) : text_(text) {
    // Only the reading position moves, so offsets in events and errors still count the three bytes
    // of the mark.
    if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
}

// Keeps the error, so that each later call of next gives it again instead of reading on.
std::expected<XmlEvent, XmlError> XmlReader::fail(std::size_t offset, std::string description) {
    failed_ = true;
    error_ = XmlError{offset, std::move(description)};
    return std::unexpected(error_);
}

std::expected<XmlEvent, XmlError> XmlReader::next() {
    if (failed_) return std::unexpected(error_);
    while (true) {
        const std::size_t lt = text_.find('<', pos_);
        if (lt == std::string_view::npos) {
            pos_ = text_.size();
            return XmlEvent{XmlEventKind::EndOfDocument, {}, {}, text_.size()};
        }
        if (lt + 1 >= text_.size()) return fail(lt, "'<' is not followed by an element name");
        const char c = text_[lt + 1];
        if (c == '/') return read_end_tag(lt);
        if (c == '!' || c == '?') {
            // skip_markup returns its error without recording it, so that is done here; on success
            // it has already moved pos_ past the construct.
            if (auto skipped = skip_markup(lt); !skipped) {
                failed_ = true;
                error_ = skipped.error();
                return std::unexpected(error_);
            }
            continue;
        }
        return read_start_tag(lt);
    }
}

// Finds the tag's end attribute by attribute, because a ">" inside quotes does not count: b="x>y"
// is one value. Attribute faults are ignored here and left for XmlAttributes to report.
std::expected<XmlEvent, XmlError> XmlReader::read_start_tag(std::size_t lt) {
    const std::size_t name_start = lt + 1;
    const std::size_t name_stop = name_end(text_, name_start, text_.size());
    if (name_stop == name_start) return fail(lt, "'<' is not followed by an element name");
    XmlEvent event;
    event.name = text_.substr(name_start, name_stop - name_start);
    event.offset = lt;
    std::size_t pos = name_stop;
    while (true) {
        const std::size_t start = skip_blanks(text_, pos, text_.size());
        if (start >= text_.size()) return fail(lt, "the document ends inside a start tag");
        if (text_[start] == '>') {
            event.kind = XmlEventKind::Start;
            event.attributes = text_.substr(name_stop, start - name_stop);
            pos_ = start + 1;
            break;
        }
        if (text_[start] == '/' && start + 1 < text_.size() && text_[start + 1] == '>') {
            event.kind = XmlEventKind::Empty;
            event.attributes = text_.substr(name_stop, start - name_stop);
            pos_ = start + 2;
            break;
        }
        const Scanned scanned = scan_attribute(text_, start, text_.size(), true);
        if (scanned.cut) {
            // The value's quote never closes: the next ">" ends the tag.
            if (scanned.end == std::string_view::npos) return fail(lt, "the document ends inside a start tag");
            // A "/" before that ">" belongs to the open value, so the element counts as started,
            // not as empty.
            event.kind = XmlEventKind::Start;
            event.attributes = text_.substr(name_stop, scanned.end - name_stop);
            pos_ = scanned.end + 1;
            break;
        }
        pos = scanned.end;
    }
    // An empty element gets no end event, so its name stays off the stack.
    if (event.kind == XmlEventKind::Start) open_.push_back(event.name);
    return event;
}

// Only blanks may stand between the name and ">", and the name must equal the innermost open one
// byte for byte. The stack and pos_ change only after all checks have passed.
std::expected<XmlEvent, XmlError> XmlReader::read_end_tag(std::size_t lt) {
    const std::size_t name_start = lt + 2;
    const std::size_t name_stop = name_end(text_, name_start, text_.size());
    if (name_stop >= text_.size()) return fail(lt, "the document ends inside an end tag");
    if (name_stop == name_start) return fail(lt, "'</' is not followed by an element name");
    const std::string_view name = text_.substr(name_start, name_stop - name_start);
    const std::size_t close = skip_blanks(text_, name_stop, text_.size());
    if (close >= text_.size()) return fail(lt, "the document ends inside an end tag");
    if (text_[close] != '>') return fail(lt, fmt::format("end tag </{}> holds more than its name", shown(name)));
    if (open_.empty()) return fail(lt, fmt::format("end tag </{}> closes no open element", shown(name)));
    if (open_.back() != name)
        return fail(lt, fmt::format("end tag </{}> does not match the open element <{}>", shown(name),
                                    shown(open_.back())));
    open_.pop_back();
    pos_ = close + 1;
    return XmlEvent{XmlEventKind::End, name, {}, lt};
}

std::expected<void, XmlError> XmlReader::skip_markup(std::size_t lt) {
    const std::string_view rest = text_.substr(lt);
    // Each search starts behind the opening, whose characters therefore cannot serve as the end:
    // after <!--> the comment is still open.
    auto skip_to = [&](std::string_view terminator, std::size_t from,
                       std::string_view what) -> std::expected<void, XmlError> {
        const std::size_t found = text_.find(terminator, from);
        if (found == std::string_view::npos)
            return std::unexpected(XmlError{lt, fmt::format("the document ends inside {}", what)});
        pos_ = found + terminator.size();
        return {};
    };
    if (rest.starts_with("<?")) return skip_to("?>", lt + 2, "a processing instruction");
    if (rest.starts_with("<!--")) return skip_to("-->", lt + 4, "a comment");
    if (rest.starts_with("<![CDATA[")) return skip_to("]]>", lt + 9, "a CDATA section");
    if (rest.starts_with("<!DOCTYPE")) return skip_doctype(lt);
    return std::unexpected(XmlError{lt, "'<!' starts no comment, CDATA section or document type declaration"});
}

// The declaration ends at a ">" outside quotes and outside the bracketed subset, where ">" closes
// only inner declarations. Quoted texts, and in the subset comments and processing instructions,
// are jumped over whole, as they may hold "]", ">" or a lone apostrophe.
std::expected<void, XmlError> XmlReader::skip_doctype(std::size_t lt) {
    const auto unterminated = [&] {
        return std::unexpected(XmlError{lt, "the document ends inside the document type declaration"});
    };
    bool in_subset = false;
    std::size_t pos = lt + 9;
    while (pos < text_.size()) {
        const char c = text_[pos];
        if (is_quote(c)) {
            const std::size_t close = text_.find(c, pos + 1);
            if (close == std::string_view::npos) return unterminated();
            pos = close + 1;
        } else if (in_subset && text_.substr(pos).starts_with("<!--")) {
            const std::size_t close = text_.find("-->", pos + 4);
            if (close == std::string_view::npos) return unterminated();
            pos = close + 3;
        } else if (in_subset && text_.substr(pos).starts_with("<?")) {
            const std::size_t close = text_.find("?>", pos + 2);
            if (close == std::string_view::npos) return unterminated();
            pos = close + 2;
        } else if (c == '[') {
            in_subset = true;
            ++pos;
        } else if (c == ']' && in_subset) {
            in_subset = false;
            ++pos;
        } else if (c == '>' && !in_subset) {
            pos_ = pos + 1;
            return {};
        } else {
            ++pos;
        }
    }
    return unterminated();
}

namespace {

// Leaves out the remaining control characters below 0x20, the surrogates, U+FFFE and U+FFFF, so a
// reference such as &#0; is refused before anything is encoded.
bool is_xml_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A character reference body after "&#": its code point, or none when it is
// malformed; values past U+10FFFF stay past it (no overflow).
std::optional<std::uint32_t> character_reference(std::string_view body) {
    // Only a small "x" marks hexadecimal: x41 gives 4 * 16 + 1 = 65, while X41 fails at its first
    // character.
    const bool hex = !body.empty() && body[0] == 'x';
    if (hex) body.remove_prefix(1);
    if (body.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : body) {
        const int digit = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
        // The cap keeps the next step, at most 0x110000 * 16 + 15, within 32 bits, and a value
        // once too large cannot come back into range.
        if (value > 0x10FFFF) value = 0x110000;
    }
    return value;
}

// Decodes into `out`, or only checks when it is null.
std::expected<void, std::string> decode_into(std::string_view raw, std::string* out) {
    // Enough in every case, as a reference is longer than the UTF-8 bytes it stands for.
    if (out != nullptr) out->reserve(raw.size());
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t amp = raw.find('&', pos);
        if (amp == std::string_view::npos) {
            if (out != nullptr) out->append(raw.substr(pos));
            break;
        }
        if (out != nullptr) out->append(raw.substr(pos, amp - pos));
        std::size_t stop = amp + 1;
        // Another "&", a "<" or a blank ends the search early, so in "a & b;" the later ";" does
        // not close the "&".
        while (stop < raw.size() && raw[stop] != ';' && raw[stop] != '&' && raw[stop] != '<' && !is_blank(raw[stop]))
            ++stop;
        if (stop >= raw.size() || raw[stop] != ';') return std::unexpected(std::string("'&' without a closing ';'"));
        const std::string_view body = raw.substr(amp + 1, stop - amp - 1);
        char32_t decoded = 0;
        if (body == "lt") {
            decoded = '<';
        } else if (body == "gt") {
            decoded = '>';
        } else if (body == "amp") {
            decoded = '&';
        } else if (body == "apos") {
            decoded = '\'';
        } else if (body == "quot") {
            decoded = '"';
        } else if (body.starts_with('#')) {
            const auto code_point = character_reference(body.substr(1));
            if (!code_point)
                return std::unexpected(fmt::format("malformed character reference '&{};'", shown(body)));
            if (!is_xml_char(*code_point))
                return std::unexpected(fmt::format("character reference '&{};' names no XML character", shown(body)));
            decoded = static_cast<char32_t>(*code_point);
        } else {
            return std::unexpected(fmt::format("unknown entity '&{};'", shown(body)));
        }
        if (out != nullptr) utils::append_utf8(*out, decoded);
        // Reading goes on behind the ";", so decoded text is not decoded again: &amp;lt; becomes
        // &lt; and not "<".
        pos = stop + 1;
    }
    return {};
}

}  // namespace

std::expected<std::string, std::string> decode_xml_text(std::string_view raw) {
    std::string out;
    if (auto decoded = decode_into(raw, &out); !decoded) return std::unexpected(std::move(decoded.error()));
    return out;
}

// Makes the same walk as decode_xml_text, so it accepts exactly the texts that one can decode.
std::expected<void, std::string> check_xml_references(std::string_view raw) { return decode_into(raw, nullptr); }

}  // namespace arborix::botaniq
