// Loops over submodel arrays, unrolled during submodel expansion:
//
//     for i in leaf                      leaf[0].mass = 2
//     {                          ->      mass_of[0] = leaf[0].mass
//         leaf[i].mass = 2               leaf[1].mass = 2
//         mass_of[i] = leaf[i].mass      mass_of[1] = leaf[1].mass
//     }
//
// The range is a counted instance name of the scope (an array, a deferred
// slot, or an indexed family of the instance being expanded). The loop
// variable is replaced only inside square brackets; a body line "continue"
// skips the element; an if statement whose conditions depend only on the loop
// variable is decided per element, any other passes on as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/model/submodels/submodel_context.hpp"
#include "core/model/text/block_readers.hpp"

namespace arborix::model {

struct UnrolledLoop {
    NumberedLines lines;
    // The index of the first line after the loop.
    std::size_t next = 0;
};

// Unrolls the loop whose header ("for v in path", path a key of the scope's
// counts) is line `header_index`: every element's lines are expanded again as
// a body (so they may declare instances, loop and sum). Without a braced block
// after the header, "No equations found for submodel 'for' statement." is
// reported and only the header is consumed.
UnrolledLoop unroll_submodel_loop(std::span<const NumberedLine> lines, std::size_t header_index,
                                  SubmodelScope& scope, ExpansionContext& context,
                                  std::span<const std::string> ancestors);

// A failed loop element: the source line and its message.
struct LoopElementError {
    std::size_t line = 0;
    std::string message;

    bool operator==(const LoopElementError&) const = default;
};

// The body lines of element `index` of `count`: "path[expr]" evaluated to
// "path[n]" (every occurrence; 0 <= n < count), then every bracket that uses
// the loop variable evaluated. None when the element is skipped by a
// "continue"; the first error of the element otherwise.
std::expected<std::optional<NumberedLines>, LoopElementError> instantiate_loop_body(
    std::span<const NumberedLine> body, std::string_view variable, std::string_view path, std::int64_t index,
    std::int64_t count);

// What every element of a loop reads alike in its body: each line without its
// white space, and the if chain it starts, read once for the whole loop
// rather than once an element. Keyed by the lines' addresses: the body (and
// so the bodies of its branches, which the readings own) outlives it. One
// loop's, on one thread.
class LoopBodyReadings {
  public:
    struct Reading {
        std::string compact;
        // Read only for a line of the form "if(...)".
        std::optional<NumberedIfChain> chain;
    };
    const Reading& of(std::span<const NumberedLine> body, std::size_t t);

  private:
    std::unordered_map<const NumberedLine*, Reading> readings_;
};

// `instantiate_loop_body` for the elements of one loop, with the readings
// its elements share.
std::expected<std::optional<NumberedLines>, LoopElementError> instantiate_loop_body(
    std::span<const NumberedLine> body, std::string_view variable, std::string_view path, std::int64_t index,
    std::int64_t count, LoopBodyReadings& readings);

}  // namespace arborix::model
