// Value kinds of record fields: how one C++ type is read from a JSON value and
// written as JSON text. See record.hpp for declaring records; this header
// holds the kinds that need no declaration.
//
//   C++ type                         JSON                          expected text
//   bool                             true / false                  "a boolean"
//   std::string                      a string                      "a string"
//   double                           any number (integers          "f64"
//                                    converted to nearest)
//   float                            any number, to the nearest    "f32"
//                                    32-bit float (beyond its
//                                    range: an infinity)
//   std::int64_t, std::int32_t       an integer in range           "i64", "i32"
//   std::uint8_t/16/32               an integer in range           "u8", "u16", "u32"
//   std::uint64_t (std::size_t)      a non-negative integer        "usize" (an index or
//                                                                  count); "u64" when the
//                                                                  field is declared .u64()
//   std::optional<T>                 null (none) or what T takes   as for T
//   std::vector<T>                   an array, element by element  "a sequence"
//   std::map<std::string, T>         an object, key by key         "a map"
//   std::array<T, N>                 an array of exactly N         "an array of length N"
//   utils::CopyOnWrite<T>            what T takes                  as for T
//   Json                             anything, kept as it is
//
// Integer kinds refuse every float, 1.0 included. A float kind refuses null
// ("invalid type: null, expected f64"), like any other value of the wrong kind;
// a field or record declared .null_as_nan() reads it as NaN instead (JSON has
// no NaN: writers put null where a float is not finite, and a stored value
// that may be NaN must read back). Floats are written in the shortest text
// that reads back to the same value (utils::format_json, format_json_f32),
// non-finite ones as null.
//
// Further kinds: specialise JsonCodec<T> with
//   static ReadFailure read(Json& value, T& out, const ReadContext& context);
//   static void write(JsonWriter& writer, const T& value);
//
// The JSON library is only declared here: the kinds look into a value through
// the few functions below, defined once in record.cpp, so that a unit which
// reads and writes its records through the engine does not parse the library
// and compile its templates again. A unit that looks into a Json value itself
// includes <nlohmann/json.hpp>.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/copy_on_write.hpp"
#include "service/record/json_writer.hpp"
#include "service/record/record_fwd.hpp"
#include "service/record/record_messages.hpp"

namespace arborix::record {

template <class T>
concept JsonReadable = requires(Json& value, T& out, const ReadContext& context, JsonWriter& writer,
                                const T& in) {
    { JsonCodec<T>::read(value, out, context) } -> std::same_as<ReadFailure>;
    JsonCodec<T>::write(writer, in);
};

// Reads `value` into `out` by T's value kind.
template <class T>
ReadFailure read_value(Json& value, T& out, const ReadContext& context) {
    return JsonCodec<T>::read(value, out, context);
}

template <class T>
void write_value(JsonWriter& writer, const T& value) {
    JsonCodec<T>::write(writer, value);
}

// The looks into a value that the kinds below need (record.cpp).
bool is_null(const Json& value);
// The size of an array; a value of another type fails as "invalid type: {found}, expected {expected}".
ReadFailure array_size(const Json& value, std::string_view expected, std::size_t& size);
// Element `index` of an array (index below its size).
Json& array_element(Json& array, std::size_t index);
// The members of an object in its (byte) order; a value of another type fails as array_size does.
ReadFailure object_entries(Json& value, std::string_view expected, std::vector<JsonEntry>& entries);

// An integer read without its C++ type: either its non-negative value or its negative one.
struct IntegerValue {
    std::uint64_t non_negative = 0;
    std::int64_t negative = 0;
    bool is_negative = false;
};
// Reads an integer in [min, max] (min <= 0); out of range fails as an invalid
// value, any other type as an invalid type, both named `name`.
ReadFailure read_integer(const Json& value, std::int64_t min, std::uint64_t max, std::string_view name,
                         IntegerValue& out);

template <>
struct JsonCodec<bool> {
    static ReadFailure read(Json& value, bool& out, const ReadContext& context);
    static void write(JsonWriter& writer, bool value) { writer.write_bool(value); }
};

template <>
struct JsonCodec<std::string> {
    static ReadFailure read(Json& value, std::string& out, const ReadContext& context);
    static void write(JsonWriter& writer, const std::string& value) { writer.write_string(value); }
};

// The nearest 32-bit float to a 64-bit one; beyond the 32-bit range an infinity.
float nearest_float(double value);

template <>
struct JsonCodec<double> {
    static ReadFailure read(Json& value, double& out, const ReadContext& context);
    static void write(JsonWriter& writer, double value) { writer.write_f64(value); }
};

template <>
struct JsonCodec<float> {
    static ReadFailure read(Json& value, float& out, const ReadContext& context);
    static void write(JsonWriter& writer, float value) { writer.write_f32(value); }
};

template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, char>) struct JsonCodec<I> {
    static std::string_view name(const ReadContext& context) {
        if constexpr (std::signed_integral<I>) {
            static_assert(sizeof(I) == 4 || sizeof(I) == 8, "signed fields are 32 or 64 bits");
            return number_kind_name(sizeof(I) == 4 ? NumberKind::I32 : NumberKind::I64);
        } else {
            if constexpr (sizeof(I) == 1) return number_kind_name(NumberKind::U8);
            if constexpr (sizeof(I) == 2) return number_kind_name(NumberKind::U16);
            if constexpr (sizeof(I) == 4) return number_kind_name(NumberKind::U32);
            return number_kind_name(context.unsigned64 ? NumberKind::U64 : NumberKind::Index);
        }
    }
    static ReadFailure read(Json& value, I& out, const ReadContext& context) {
        IntegerValue v;
        if (auto failure = read_integer(value, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                                        static_cast<std::uint64_t>(std::numeric_limits<I>::max()), name(context), v))
            return failure;
        out = v.is_negative ? static_cast<I>(v.negative) : static_cast<I>(v.non_negative);
        return {};
    }
    static void write(JsonWriter& writer, I value) { writer.write_integer(value); }
};

template <class T>
struct JsonCodec<std::optional<T>> {
    static ReadFailure read(Json& value, std::optional<T>& out, const ReadContext& context) {
        if (is_null(value)) {
            out.reset();
            return {};
        }
        if (!out) out.emplace();
        return JsonCodec<T>::read(value, *out, context);
    }
    static void write(JsonWriter& writer, const std::optional<T>& value) {
        if (value)
            JsonCodec<T>::write(writer, *value);
        else
            writer.write_null();
    }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    static ReadFailure read(Json& value, std::vector<T>& out, const ReadContext& context) {
        std::size_t size = 0;
        if (auto failure = array_size(value, "a sequence", size)) return failure;
        out.clear();
        out.resize(size);
        for (std::size_t i = 0; i < size; ++i)
            if (auto failure = JsonCodec<T>::read(array_element(value, i), out[i], context)) return failure;
        return {};
    }
    static void write(JsonWriter& writer, const std::vector<T>& value) {
        writer.begin_array();
        for (const T& element : value) JsonCodec<T>::write(writer, element);
        writer.end_array();
    }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
    static ReadFailure read(Json& value, std::map<std::string, T>& out, const ReadContext& context) {
        std::vector<JsonEntry> members;
        if (auto failure = object_entries(value, "a map", members)) return failure;
        out.clear();
        for (const JsonEntry& member : members) {
            // Keys arrive in byte order, so each entry goes at the end of the map.
            auto entry = out.emplace_hint(out.end(), *member.key, T{});
            if (auto failure = JsonCodec<T>::read(*member.value, entry->second, context)) return failure;
        }
        return {};
    }
    static void write(JsonWriter& writer, const std::map<std::string, T>& value) {
        writer.begin_object();
        for (const auto& [key, member] : value) {
            writer.key(key);
            JsonCodec<T>::write(writer, member);
        }
        writer.end_object();
    }
};

template <class T, std::size_t N>
struct JsonCodec<std::array<T, N>> {
    static std::string expected() { return "an array of length " + std::to_string(N); }
    static ReadFailure read(Json& value, std::array<T, N>& out, const ReadContext& context) {
        std::size_t size = 0;
        if (auto failure = array_size(value, expected(), size)) return failure;
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= size) return invalid_length(i, expected());
            if (auto failure = JsonCodec<T>::read(array_element(value, i), out[i], context)) return failure;
        }
        if (size > N) return invalid_length(size, "fewer elements in array");
        return {};
    }
    static void write(JsonWriter& writer, const std::array<T, N>& value) {
        writer.begin_array();
        for (const T& element : value) JsonCodec<T>::write(writer, element);
        writer.end_array();
    }
};

template <class T>
struct JsonCodec<utils::CopyOnWrite<T>> {
    static ReadFailure read(Json& value, utils::CopyOnWrite<T>& out, const ReadContext& context) {
        T read_value{};
        if (auto failure = JsonCodec<T>::read(value, read_value, context)) return failure;
        out = utils::CopyOnWrite<T>(std::move(read_value));
        return {};
    }
    static void write(JsonWriter& writer, const utils::CopyOnWrite<T>& value) {
        JsonCodec<T>::write(writer, value.get());
    }
};

template <>
struct JsonCodec<Json> {
    static ReadFailure read(Json& value, Json& out, const ReadContext& context);
    static void write(JsonWriter& writer, const Json& value) { writer.write_value(value); }
};

}  // namespace arborix::record
