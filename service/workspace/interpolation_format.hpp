// The document texts of series interpolation ("holdLast", "linear") on the
// record engine. The enumeration belongs to core/utils; its JSON form is declared
// once here for every record that holds one (input assignments, radiation
// bindings). Stateless; safe from any thread.
#pragma once

#include "core/utils/interpolation.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::record {
template <>
struct JsonFormat<utils::InterpolationMethod> {
    static const Enumeration<utils::InterpolationMethod>& get();
};
}  // namespace arborix::record
