// The names of the record engine without its definitions.
//
// A header that only declares the format of its records
// (json_format(std::type_identity<T>) returning a Record, Enumeration,
// ExternallyTagged or InternallyTagged, or a JsonFormat<T> specialisation) or
// passes Json values by reference includes this instead of record.hpp, so the
// units that include it but never read or write a record do not parse the
// JSON library and the engine's templates. A unit that reads or writes a
// record (read_json, write_json, read_argument, ...) includes record.hpp.
#pragma once

#include <optional>
#include <string>

#include "service/record/json_writer.hpp"

namespace arborix::record {

// The outcome of one reading step: empty on success, else the failure message.
using ReadFailure = std::optional<std::string>;

// How null is taken where a float is expected.
enum class FloatNull { AsNaN, Refuse };

struct ReadContext {
    // Document path: the reader owns the value and moves texts out of it.
    // Argument path (false): the value is only looked at.
    bool consume = false;
    // Inside an internally tagged record, whose content is read from a buffer:
    // a variant without payload also accepts {} as its value, and a positional
    // record with elements left over fails with "{N} elements in sequence".
    bool buffered = false;
    // An unsigned 64-bit value that is not an index: named "u64", not "usize".
    bool unsigned64 = false;
    FloatNull float_null = FloatNull::Refuse;
};

// One entry of an object read from a buffer (embedded and tagged records).
struct JsonEntry {
    const std::string* key;
    Json* value;
};

template <class T, class Enable = void>
struct JsonCodec;  // specialised for every value kind (record_codec.hpp)

template <class R>
class Record;
template <class E>
class Enumeration;
template <class V>
class ExternallyTagged;
template <class V>
class InternallyTagged;
template <class T>
struct JsonFormat;

}  // namespace arborix::record
