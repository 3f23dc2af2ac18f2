// A number argument of a command. It must be a JSON number: null and every
// other kind are refused like a missing argument, so an absent value never
// reaches a command body as NaN (whatever the context it is read in allows).
//
// Plain value; no state; reading costs what reading a double costs.
#pragma once

#include "service/record/record.hpp"

namespace arborix::command {

struct NumberArgument {
    double value = 0.0;
};

}  // namespace arborix::command

namespace arborix::record {

template <>
struct JsonCodec<command::NumberArgument> {
    static ReadFailure read(Json& value, command::NumberArgument& out, const ReadContext& context) {
        ReadContext strict = context;
        strict.float_null = FloatNull::Refuse;
        return JsonCodec<double>::read(value, out.value, strict);
    }
    static void write(JsonWriter& writer, const command::NumberArgument& value) {
        writer.write_f64(value.value);
    }
};

}  // namespace arborix::record
