// What every step of the Botaniq import conversion shares: the result of a
// section step, numbers as JSON, the splitting of Botaniq source references,
// and the lookup of a column among the converted inputs.
//
// Every JSON object of the conversion is a nlohmann::json object, whose keys
// are kept in ascending byte order; a float that is not finite is written as
// null. Ownership: plain values. Threads: none of their own; an index is
// read-only once built. Cost: the index is built in one pass over the inputs'
// names and titles; each lookup is two hash probes. Failure: none.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace arborix::botaniq {

using Json = nlohmann::json;
using Warnings = std::vector<std::string>;

// A section step's answer: the section and its own warnings, in order; or a
// failure text (which the workspace conversion reports as one warning).
using SectionResult = std::expected<std::pair<Json, Warnings>, std::string>;

// A float as JSON: a number when finite, else null.
Json json_number(double value);

// "a@b@c" -> (a, b); nothing when the reference holds no "@"; parts may be empty.
std::optional<std::pair<std::string, std::string>> split_botaniq_source_name(std::string_view reference);

// The text before the first "@" (the whole text when it holds none).
std::string_view before_first_at(std::string_view text);

// A column of a converted input: the id the input will get ("input-" and its
// position from 1 among all inputs) and the title's position from 0.
struct InputColumn {
    std::string input_id;
    std::uint64_t column_index = 0;
    friend bool operator==(const InputColumn&, const InputColumn&) = default;
};

// The converted inputs (the JSON input objects, in their final order) indexed
// once: for each name the first input that carries it as its "name" text, and
// for that input the first position of each title text in its "columnTitles".
class InputColumnIndex {
  public:
    explicit InputColumnIndex(const Json& inputs);
    // Only the first input named `input_name` is searched; nothing when there
    // is none, it has no "columnTitles" array or no title equals `column_title`.
    std::optional<InputColumn> find_input_column(std::string_view input_name, std::string_view column_title) const;

  private:
    struct Entry {
        std::size_t position = 0;
        std::unordered_map<std::string, std::uint64_t> titles;
    };
    std::unordered_map<std::string, Entry> inputs_;
};

}  // namespace arborix::botaniq
