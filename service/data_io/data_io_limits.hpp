// The fixed names and limits of the data inputs and outputs, in one place.
//
// Plain constants: no state, no cost, nothing fails.
#pragma once

#include <cstdint>
#include <string_view>

namespace arborix::data_io {

// Ids of new inputs and outputs are the prefix followed by a number.
inline constexpr std::string_view input_id_prefix = "input-";
inline constexpr std::string_view output_id_prefix = "output-";

// Names of new inputs and outputs: the prefix followed by the same number.
inline constexpr std::string_view text_input_name_prefix = "Input ";
inline constexpr std::string_view object_input_name_prefix = "3D Object ";
inline constexpr std::string_view output_name_prefix = "Output ";

// The answers of an add once the last number is the largest unsigned 64-bit one.
inline constexpr std::string_view input_number_limit_text = "Input number limit reached";
inline constexpr std::string_view output_number_limit_text = "Output number limit reached";

// The four output types.
inline constexpr std::string_view simulation_output_type = "Simulation";
inline constexpr std::string_view calibration_output_type = "Calibration";
inline constexpr std::string_view sensitivity_output_type = "Sensitivity";
inline constexpr std::string_view uncertainty_output_type = "Uncertainty";

// Titles of the columns a parse puts first: the composed time axis, and the
// plain time column that a parse may lead with.
inline constexpr std::string_view decimal_time_title = "Decimal time";
inline constexpr std::string_view time_title = "Time";

// A column title or unit set by index may lie this far beyond the larger of the
// input's parsed column count and its present list, so that a faulty index
// cannot make the list grow without bound.
inline constexpr std::uint64_t column_index_margin = 1024;

// A parse fills the fields that rows shorter than the first data row lack
// with NaN, up to this many per byte of the text; beyond, it fails.
inline constexpr std::uint64_t max_missing_fields_per_text_byte = 4;

// The most fields one record of a delimited text may have. Every field of a
// data row becomes a column with its own list, title and unit (some 150 bytes
// each before a single value), so a file of one long line of short fields
// (200 MB of "1.5,") would otherwise need many times its size in memory; past
// this the reader stops with an error instead.
inline constexpr std::size_t max_fields_per_record = 100'000;

}  // namespace arborix::data_io
