// The attributes of one element of a Botaniq workspace, and the five rules by
// which the import reads an attribute's text.
//
// Rules (a missing attribute and a text the rule cannot read both give the
// default; nothing is trimmed, so "1 " reads as the default):
//   text    the text itself
//   flag    the whole text as a 32-bit signed decimal integer with optional
//           sign; true when not 0 ("true" and "false" are no flags)
//   integer the whole text as a 32-bit signed decimal integer, optional sign
//   count   the whole text as a 64-bit unsigned decimal integer, optional "+"
//   number  the whole text as a decimal floating-point number: optional sign,
//           digits, fraction, exponent, or inf, infinity, nan in any case;
//           no blanks, no hexadecimal
//
// Ownership: the map borrows the texts it holds (slices of the document, or
// decoded texts that the caller keeps alive while it reads). Threads: none.
// Cost: a lookup is a search over the element's attributes, and the parser
// asks a fixed number of names per element, so reading stays linear however
// many attributes an element has. Failure: none; every reader has a default.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace arborix::botaniq {

// Name to text in document order; the first of a repeated name is the one
// found (the reader already drops repeats). A text added for decoding is kept
// raw and decoded (decode_botaniq_value) only when it is read, so that the
// attributes an element does not use cost no copy; the caller has checked
// beforehand that it decodes.
class AttributeMap {
  public:
    void clear() { entries_.clear(); }
    void add(std::string_view name, std::string_view text, bool decode = false) {
        entries_.push_back({name, text, decode});
    }
    // The text of `name`, or none when the element does not carry it.
    std::optional<std::string> find(std::string_view name) const;
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string_view name;
        std::string_view text;
        bool decode = false;
    };
    std::vector<Entry> entries_;
};

// Decodes a value of the model section: the XML references (the reader's
// decode_xml_text), then, each over the whole text from left to right and in
// this order, ";tab;" to a TAB, ";nl;" to a line feed, ";ls;" to U+2028 and
// ";perc;" to "%". The error text is the reader's description. Cost: one pass
// per replacement.
std::expected<std::string, std::string> decode_botaniq_value(std::string_view raw);

std::string read_text_attribute(const AttributeMap& map, std::string_view name, std::string_view fallback = "");
bool read_bool_attribute(const AttributeMap& map, std::string_view name);
// `Enabled` read as a flag whose default is true.
bool read_enabled_attribute(const AttributeMap& map);
std::int32_t read_int_attribute(const AttributeMap& map, std::string_view name);
std::uint64_t read_count_attribute(const AttributeMap& map, std::string_view name);
double read_float_attribute(const AttributeMap& map, std::string_view name);

// The rules on a text alone: none when the text does not read.
std::optional<bool> flag_from_text(std::string_view text);
std::optional<std::int32_t> integer_from_text(std::string_view text);
std::optional<std::uint64_t> count_from_text(std::string_view text);
std::optional<double> number_from_text(std::string_view text);

}  // namespace arborix::botaniq
