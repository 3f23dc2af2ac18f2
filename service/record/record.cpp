/*
 * Turns JSON values into C++ objects and back by walking tables that describe the fields. Reading
 * starts in read_record, which takes an object by key and an array by position; the tagged unions
 * first pick their variant here and then hand the remaining members or elements to
 * read_record_entries or read_record_elements. A field is reached through its FieldAccess, so the
 * code here handles the object as a bare pointer, and a ReadContext adjusted per field travels
 * down with it. An empty ReadFailure means success, and the first failure ends the read, except
 * inside an optional embedded record. The lookup that RecordLayout::finish builds must be in place
 * before a record is read by key.
 */
#include "service/record/record.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "service/record/json_parse.hpp"

namespace arborix::record {

// Rounds a double to float and gives infinity where the magnitude is too large, because a plain
// cast of a value beyond the float range is undefined in C++.
float nearest_float(double value) {
    // Halfway between the largest float and 2^128: from here on the nearest is infinite.
    constexpr double overflow = 0x1.ffffffp127;
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // The limit itself counts as overflow, since a tie rounds away from the largest float, whose
    // last bit is odd. So 3.4028235e38 still becomes the largest float, while 3.5e38 becomes
    // infinity.
    if (std::fabs(value) >= overflow)
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool is_null(const Json& value) { return value.is_null(); }

// On failure `size` keeps its old value, so the caller must look at the result first.
ReadFailure array_size(const Json& value, std::string_view expected, std::size_t& size) {
    if (!value.is_array()) return invalid_type(found_text(value), expected);
    size = value.get_ref<const Json::array_t&>().size();
    return {};
}

// Does no bounds check: `index` must be below the size that array_size answered for the same
// value.
Json& array_element(Json& array, std::size_t index) { return array.get_ref<Json::array_t&>()[index]; }

// The entries point at the keys and members inside `value`, so they hold only while that object
// stays alive and keeps its members. They are added behind whatever `entries` already contains.
ReadFailure object_entries(Json& value, std::string_view expected, std::vector<JsonEntry>& entries) {
    if (!value.is_object()) return invalid_type(found_text(value), expected);
    auto& members = value.get_ref<Json::object_t&>();
    entries.reserve(members.size());
    for (auto& [key, member] : members) entries.push_back({&key, &member});
    return {};
}

// Reads any integer width against the caller's limits and sets just one of out.negative and
// out.non_negative, with is_negative telling which. With min -128 and max 127, 200 fails as above
// max, -5 is stored as negative, and -200 fails as below min.
ReadFailure read_integer(const Json& value, std::int64_t min, std::uint64_t max, std::string_view name,
                         IntegerValue& out) {
    // Parsed text holds non-negative integers as unsigned, but a value built
    // in code (Json(5)) holds them as signed: both are the same number.
    const bool non_negative =
        value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    // The sign is settled before the limits are compared, so `max` is compared as unsigned and
    // `min` as signed, and no comparison mixes the two.
    if (non_negative) {
        const auto v = value.get<std::uint64_t>();
        if (v > max) return invalid_value(found_text(value), name);
        out.non_negative = v;
        out.is_negative = false;
        return {};
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < min) return invalid_value(found_text(value), name);
        out.negative = v;
        out.is_negative = true;
        return {};
    }
    // Floats end here too: 3.0 is refused by its kind, although its value is whole.
    return invalid_type(found_text(value), name);
}

ReadFailure JsonCodec<bool>::read(Json& value, bool& out, const ReadContext&) {
    if (!value.is_boolean()) return invalid_type(found_text(value), "a boolean");
    out = value.get<bool>();
    return {};
}

ReadFailure JsonCodec<std::string>::read(Json& value, std::string& out, const ReadContext& context) {
    if (!value.is_string()) return invalid_type(found_text(value), "a string");
    // Moving guts the source text, so with consume on a value can be read just once.
    if (context.consume)
        out = std::move(value.get_ref<std::string&>());
    else
        out = value.get_ref<const std::string&>();
    return {};
}

namespace {

template <class F>
ReadFailure read_float(Json& value, F& out, const ReadContext& context, NumberKind kind) {
    switch (value.type()) {
        case Json::value_t::number_float:
            // A double is taken as it is, but a float goes through nearest_float so that a number
            // such as 1e39 becomes infinity by rule.
            if constexpr (std::same_as<F, double>)
                out = value.get<double>();
            else
                out = nearest_float(value.get<double>());
            return {};
        case Json::value_t::number_unsigned:
            // Integers need no overflow test, because even the largest 64-bit value, about 1.8e19,
            // lies within float range. Precision may still be lost: 16777217 read as a float
            // becomes 16777216.
            out = static_cast<F>(value.get<std::uint64_t>());
            return {};
        case Json::value_t::number_integer:
            out = static_cast<F>(value.get<std::int64_t>());
            return {};
        case Json::value_t::null:
            if (context.float_null == FloatNull::AsNaN) {
                out = std::numeric_limits<F>::quiet_NaN();
                return {};
            }
            // A null that may not stand for NaN is refused like any other wrong kind.
            [[fallthrough]];
        default:
            return invalid_type(found_text(value), number_kind_name(kind));
    }
}

}  // namespace

ReadFailure JsonCodec<double>::read(Json& value, double& out, const ReadContext& context) {
    return read_float(value, out, context, NumberKind::F64);
}

ReadFailure JsonCodec<float>::read(Json& value, float& out, const ReadContext& context) {
    return read_float(value, out, context, NumberKind::F32);
}

// Accepts a value of any kind, null included, and so cannot fail.
ReadFailure JsonCodec<Json>::read(Json& value, Json& out, const ReadContext& context) {
    if (context.consume)
        out = std::move(value);
    else
        out = value;
    return {};
}

void RecordLayout::finish() {
    // read_object_form marks the fields it has filled in one 64-bit mask, with the field's index
    // as the bit number; a 65th field would have no bit.
    if (fields.size() > 64) throw std::logic_error("record " + name + " has more than 64 fields");
    lookup.clear();
    has_embedded = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // An embedded record has no key of its own, so it gets no lookup entry; has_embedded tells
        // the reader to keep unmatched keys for it.
        if (fields[i].access->embedded_layout() != nullptr) {
            has_embedded = true;
            continue;
        }
        lookup.emplace_back(fields[i].key, i);
        // An alias carries the index of its main field. Field 0 "b" with alias "a" and field 1 "c"
        // give the sorted pairs (a,0), (b,0), (c,1).
        for (const std::string& alias : fields[i].aliases) lookup.emplace_back(alias, i);
    }
    std::sort(lookup.begin(), lookup.end());
}

// Binary search, which relies on the order left by finish(). An alias answers the same index as
// its main key, and that is how the reader notices both being present.
std::optional<std::size_t> RecordLayout::find(std::string_view key) const {
    auto it = std::lower_bound(lookup.begin(), lookup.end(), key, [](const auto& entry, std::string_view k) {
        return std::string_view(entry.first) < k;
    });
    if (it == lookup.end() || it->first != key) return std::nullopt;
    return it->second;
}

namespace {

std::vector<std::string_view> views_of(std::span<const std::string> texts) {
    return {texts.begin(), texts.end()};
}

// Every accepted key in declared order, each main key followed by its aliases.
std::vector<std::string_view> accepted_keys(const RecordLayout& layout) {
    // The views point into the layout's own strings and must not outlive it.
    std::vector<std::string_view> keys;
    for (const FieldSpec& f : layout.fields) {
        if (f.access->embedded_layout() != nullptr) continue;
        keys.push_back(f.key);
        for (const std::string& alias : f.aliases) keys.push_back(alias);
    }
    return keys;
}

// consume and buffered pass down unchanged, while the two number settings are replaced and not
// merged, so an outer field's marks cannot leak into a nested record's fields. A mark on the field
// wins over the record's setting.
ReadContext field_context(const RecordLayout& layout, const FieldSpec& f, const ReadContext& context) {
    ReadContext inner = context;
    inner.unsigned64 = f.unsigned64;
    inner.float_null = f.float_null.value_or(layout.float_null);
    return inner;
}

// These overloads let read_object_form use one loop for both a JSON object's map and a list of
// JsonEntry.
const std::string& entry_key(const std::pair<const std::string, Json>& entry) { return entry.first; }
Json& entry_value(std::pair<const std::string, Json>& entry) { return entry.second; }
const std::string& entry_key(const JsonEntry& entry) { return *entry.key; }
Json& entry_value(const JsonEntry& entry) { return *entry.value; }

// The object form: keys in the order given (byte order), the first failure
// ends the read; then the fields that got no value, in declared order.
template <class Entries>
ReadFailure read_object_form(const RecordLayout& layout, void* out, Entries& entries,
                             const ReadContext& context, bool embedded) {
    std::uint64_t filled = 0;
    std::vector<JsonEntry> buffer;
    for (auto& entry : entries) {
        const std::string& key = entry_key(entry);
        const auto index = layout.find(key);
        if (!index) {
            // Unmatched keys can only be set aside here, as they may belong to an embedded record.
            // A record with embedded fields therefore reports no unknown key, even with
            // reject_unknown set, and an embedded one stays silent as well because the key may
            // belong to its surroundings.
            if (layout.has_embedded)
                buffer.push_back({&key, &entry_value(entry)});
            else if (layout.reject_unknown && !embedded)
                return unknown_field(key, accepted_keys(layout));
            continue;
        }
        const FieldSpec& f = layout.fields[*index];
        const std::uint64_t bit = std::uint64_t{1} << *index;
        // A JSON object holds a key once, so this happens when a main key and its alias, or two
        // aliases, are both given. The message names the main key whichever came second.
        if (filled & bit) return duplicate_field(f.key);
        if (auto failure = f.access->read(out, entry_value(entry), field_context(layout, f, context)))
            return failure;
        filled |= bit;
    }
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const FieldSpec& f = layout.fields[i];
        if (const RecordLayout* inner = f.access->embedded_layout()) {
            // For an optional record this call also makes it present, so it must come before the
            // read.
            void* target = f.access->embedded_target(out);
            auto failure = read_object_form(*inner, target, buffer, field_context(layout, f, context), true);
            if (failure) {
                // The failure of an optional record is dropped and the record reset to none. If
                // all its fields may be missing, the read succeeds without any matching key and
                // the record stays present.
                if (!f.access->embedded_optional()) return failure;
                f.access->clear_embedded(out);
            }
            continue;
        }
        // Fields that may be missing are not touched, so they keep what the caller's object held;
        // the callers start from a freshly made record for that reason.
        if (!(filled & (std::uint64_t{1} << i)) && f.presence == Presence::Required)
            return missing_field(f.key);
    }
    return {};
}

// Gives texts such as "struct InputAssignment with 4 elements".
std::string length_expectation(const RecordLayout& layout) {
    const std::size_t n = layout.fields.size();
    return fmt::format("{} with {} element{}", layout.expected, n, n == 1 ? "" : "s");
}

}  // namespace

// Serves the tagged unions, which already hold the members as a list. `out` must be a record with
// its default values, as the variant's emplace leaves it.
ReadFailure read_record_entries(const RecordLayout& layout, void* out, std::span<const JsonEntry> entries,
                                const ReadContext& context) {
    return read_object_form(layout, out, entries, context, false);
}

ReadFailure read_record_elements(const RecordLayout& layout, void* out, std::span<Json> elements,
                                 const ReadContext& context) {
    // An embedded record's fields have no position of their own in the array.
    if (layout.has_embedded) return invalid_type("sequence", layout.expected);
    const std::size_t count = layout.fields.size();
    for (std::size_t i = 0; i < count; ++i) {
        const FieldSpec& f = layout.fields[i];
        if (i < elements.size()) {
            if (auto failure = f.access->read(out, elements[i], field_context(layout, f, context)))
                return failure;
        } else if (f.presence != Presence::Defaulted) {
            // An optional field also needs its element here. With four fields of which the last is
            // defaulted, three elements read well and two fail with length 2.
            return invalid_length(i, length_expectation(layout));
        }
    }
    // Checked after the fields, so a bad value in an expected position is reported before a
    // surplus element.
    if (elements.size() > count) {
        if (context.buffered)
            return invalid_length(elements.size(), fmt::format("{} elements in sequence", count));
        return invalid_length(elements.size(), "fewer elements in array");
    }
    return {};
}

// Does not reset `out`; JsonCodec assigns a default record before calling this.
ReadFailure read_record(const RecordLayout& layout, void* out, Json& value, const ReadContext& context) {
    if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        return read_object_form(layout, out, members, context, false);
    }
    if (value.is_array()) return read_record_elements(layout, out, value.get_ref<Json::array_t&>(), context);
    return invalid_type(found_text(value), layout.expected);
}

void write_record_members(const RecordLayout& layout, const void* in, JsonWriter& writer) {
    for (const FieldSpec& f : layout.fields) {
        if (f.write_rule == WriteRule::Never) continue;
        // An embedded record's members are written in place at this level, and an absent optional
        // one leaves no trace. The caller has to have an object open.
        if (const RecordLayout* inner = f.access->embedded_layout()) {
            if (const void* source = f.access->embedded_source(in))
                write_record_members(*inner, source, writer);
            continue;
        }
        if ((f.write_rule == WriteRule::OmitWhenNone || f.write_rule == WriteRule::OmitWhenEmpty) &&
            f.access->holds_nothing(in))
            continue;
        writer.key(f.key);
        f.access->write(in, writer);
    }
}

void write_record(const RecordLayout& layout, const void* in, JsonWriter& writer) {
    writer.begin_object();
    write_record_members(layout, in, writer);
    writer.end_object();
}

namespace {

// The first match wins. Its position also indexes the callers' parallel tables of variants and
// payload flags, which are built in the same order as the names.
std::optional<std::size_t> find_name(std::span<const std::string> names, std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return i;
    return std::nullopt;
}

// The value of a variant without payload in the single-key form: null, or
// inside a tagged record also an empty object.
ReadFailure check_unit_value(const Json& value, const ReadContext& context) {
    if (value.is_null()) return {};
    if (context.buffered && value.is_object() && value.empty()) return {};
    return invalid_type(found_text(value), "unit");
}

}  // namespace

ReadFailure read_variant_name(Json& value, std::span<const std::string> names, const ReadContext& context,
                              std::size_t& index) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        const auto found = find_name(names, text);
        if (!found) return unknown_variant(text, views_of(names));
        index = *found;
        return {};
    }
    if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        // The check also guards the begin() below, which must not be dereferenced on an empty
        // object.
        if (members.size() != 1) return invalid_value("map", "map with a single key");
        auto& [text, member] = *members.begin();
        const auto found = find_name(names, text);
        if (!found) return unknown_variant(text, views_of(names));
        // The name is looked up before its value is judged, so an unknown name is reported even
        // when the value is wrong too.
        if (auto failure = check_unit_value(member, context)) return failure;
        index = *found;
        return {};
    }
    return invalid_type(found_text(value), "string or map");
}

// Finds the variant but leaves its payload unread: `payload` then points into `value`, which must
// outlive its use, and it stays null for a variant without payload. `index` is set only on
// success.
ReadFailure read_external_tag(Json& value, std::span<const std::string> names,
                              std::span<const std::uint8_t> has_payload, const ReadContext& context,
                              std::size_t& index, Json*& payload) {
    payload = nullptr;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        const auto found = find_name(names, text);
        if (!found) return unknown_variant(text, views_of(names));
        // The name alone is not enough for a variant with a payload: "cuboid" may stand as a text,
        // but "mesh" needs {"mesh": {...}}.
        if (has_payload[*found]) return invalid_type("unit variant", "struct variant");
        index = *found;
        return {};
    }
    if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        if (members.size() != 1) return invalid_value("map", "map with a single key");
        auto& [text, member] = *members.begin();
        const auto found = find_name(names, text);
        if (!found) return unknown_variant(text, views_of(names));
        if (has_payload[*found]) {
            if (!member.is_object()) return invalid_type(found_text(member), "struct variant");
            payload = &member;
        } else if (auto failure = check_unit_value(member, context)) {
            return failure;
        }
        index = *found;
        return {};
    }
    return invalid_type(found_text(value), "string or map");
}

namespace {

ReadFailure read_tag_value(const Json& tag_value, std::span<const std::string> names, std::size_t& index) {
    if (!tag_value.is_string()) return invalid_type(found_text(tag_value), "variant identifier");
    const auto& text = tag_value.get_ref<const std::string&>();
    const auto found = find_name(names, text);
    if (!found) return unknown_variant(text, views_of(names));
    index = *found;
    return {};
}

}  // namespace

// Separates the tag from the variant's data without reading that data. An object fills `entries`
// and an array sets `elements`, both pointing into `value`, and `is_object` tells the caller which
// of them to use.
ReadFailure read_internal_tag(Json& value, std::string_view union_name, std::string_view tag,
                              std::span<const std::string> names, std::size_t& index,
                              std::vector<JsonEntry>& entries, std::span<Json>& elements, bool& is_object) {
    if (value.is_object()) {
        is_object = true;
        bool tag_seen = false;
        auto& members = value.get_ref<Json::object_t&>();
        entries.reserve(members.size());
        for (auto& [key, member] : members) {
            // Members arrive in key order, so the tag may come after some of the variant's own
            // keys; collecting first and reading later makes its place irrelevant.
            if (key == tag) {
                if (auto failure = read_tag_value(member, names, index)) return failure;
                tag_seen = true;
            } else {
                // The tag is left out of the entries, or a variant that rejects unknown keys would
                // fail on it.
                entries.push_back({&key, &member});
            }
        }
        if (!tag_seen) return missing_field(tag);
        return {};
    }
    if (value.is_array()) {
        is_object = false;
        auto& array = value.get_ref<Json::array_t&>();
        if (array.empty()) return missing_field(tag);
        if (auto failure = read_tag_value(array.front(), names, index)) return failure;
        // From ["dataIo", 1, 2] the variant gets the elements 1 and 2, so its positions and length
        // counts start after the tag.
        elements = std::span<Json>(array).subspan(1);
        return {};
    }
    return invalid_type(found_text(value), fmt::format("internally tagged enum {}", union_name));
}

// JSON text never reads as a binary value, so a binary value can only be the
// marker of a byte body.
Json bytes_body_arguments() { return Json::binary(Json::binary_t::container_type{}); }

bool is_bytes_body(const Json& arguments) { return arguments.is_binary(); }

// A key that is present with null answers a pointer to that null value, so callers can tell it
// from a missing key. The pointer refers into `arguments`.
const Json* find_argument(const Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    const auto& members = arguments.get_ref<const Json::object_t&>();
    auto it = members.find(std::string(key));
    return it != members.end() ? &it->second : nullptr;
}

Json* find_argument(Json& arguments, std::string_view key) {
    // as_const selects the const overload; without it this function would call itself without end.
    // Casting const away is allowed because `arguments` came in as non-const.
    return const_cast<Json*>(find_argument(std::as_const(arguments), key));
}

void set_null(Json& value) { value = nullptr; }

ReadFailure read_taken(Json&& value, void* out, ReadFailure (*read)(Json&, void*, const ReadContext&),
                       const ReadContext& context) {
    // Parts that the reader does not move out are freed with this local value on return, whether
    // the read succeeds or fails.
    Json owned = std::move(value);
    return read(owned, out, context);
}

Json json_value_of_text(const std::string& text) {
    auto value = parse_json(text);
    // Text that does not parse gives a null value, with no error for the caller to see.
    return value ? std::move(*value) : Json();
}

}  // namespace arborix::record
