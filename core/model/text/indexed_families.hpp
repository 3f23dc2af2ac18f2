// Indexed component families: a declaration whose name carries a size,
// param(k[3], 1), declares the elements k[0], k[1], k[2]. Statements name
// elements with an index expression in brackets (k[0], k[i], k[i+1]); a for
// statement over a family repeats its body once per index. Families are
// expanded textually: references are rewritten to element names and for
// bodies are copied per index before statements are parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/component/indexed_family.hpp"
#include "core/model/component/limits.hpp"

namespace arborix::model {

// A declaration name split into its base and the text between the brackets.
struct IndexedDeclarationSplit {
    std::string base;
    std::string size_text;

    bool operator==(const IndexedDeclarationSplit&) const = default;
};

// None when the name declares no family (no brackets at all, or an element
// name such as tree[3].leaf or m[1][2] used as a plain name), the split for
// base[size], or "Invalid indexed component declaration.". A family may belong
// to an element of a submodel array: leaf[0].k[2] is the family leaf[0].k of 2
// (the name ends with a bracket group whose base is an element name with a
// bracket-free last segment).
std::expected<std::optional<IndexedDeclarationSplit>, std::string> split_indexed_declaration(
    std::string_view name);

struct IndexedDeclarationName {
    std::string base;
    std::uint64_t size = 0;

    bool operator==(const IndexedDeclarationName&) const = default;
};

// `split_indexed_declaration` with the size read: an unsigned decimal integer
// (optional "+", digits only) from 1 to `max_indexed_family_size`. Messages:
// "Invalid indexed component size.", "Indexed component size should be greater
// than zero.", "Indexed component size should not exceed 1000000.".
std::expected<std::optional<IndexedDeclarationName>, std::string> parse_indexed_declaration_name(
    std::string_view name);

// An element name usable as a plain declaration name: segments separated by
// ".", each one or more ASCII letters, digits or "_" followed by any number of
// bracketed decimal indices (a[1], tree[3].leaf[2], m[1][2]).
bool is_element_name(std::string_view name);

// A loop variable bound to an index.
struct IndexBinding {
    std::string_view variable;
    std::int64_t value = 0;
};

// The value of an index expression (white space already removed): the loop
// variable, or the variable plus or minus a decimal integer (i, i+1, i-2,
// i+-1). Anything else, and a value outside the 64-bit range:
// "Invalid index expression '{}'.".
std::expected<std::int64_t, std::string> evaluate_index_expression(std::string_view index_text,
                                                                   std::string_view variable,
                                                                   std::int64_t value);

// The text with every reference to an element of one of the families
// rewritten to the element's name: name[ index ] becomes name[n], where the
// index is a decimal integer or, with a binding, an index expression. Brackets
// after names that are no family (or that continue a non-ASCII letter or
// digit) are left as they are. Messages: "Missing closing bracket for indexed
// component '{}'.", "Invalid index '{}' for indexed component family '{}'.",
// the index-expression message, "Indexed component '{}[{}]' is out of bounds
// for family '{}' of size {}.".
std::expected<std::string, std::string> substitute_indexed_references(
    const IndexedFamilies& families, std::string_view text, std::optional<IndexBinding> binding = {});

// A for expansion past `max_expanded_for_lines` (component/limits.hpp) is
// refused with "Indexed for loop over '{}' expands to more than 10000000
// lines." (the family name).

// What is left of the lines that the for expansions of one run may still
// write. A for nested in another is expanded once per copy of the enclosing
// body, so a limit on each expansion alone would let thirty nested loops over
// two elements ask for 2^30 copies; one budget shared by every expansion of
// the run bounds the whole.
class ForExpansionBudget {
  public:
    explicit ForExpansionBudget(std::size_t total = max_expanded_for_lines) noexcept : total_(total) {}

    // The limit the refusal message names.
    std::size_t total() const noexcept { return total_; }
    std::size_t left() const noexcept { return total_ - spent_; }
    // Counts lines written (at most what is left).
    void spend(std::size_t lines) noexcept { spent_ += lines < left() ? lines : left(); }

  private:
    std::size_t total_;
    std::size_t spent_ = 0;
};

// The body of "for variable in family" expanded once per index 0 .. size-1,
// in index order. Per index: a line "continue" drops everything of that index;
// an if statement whose branches hold a continue is decided statically (the
// first branch whose condition is true, or the else branch) and only the
// chosen branch is expanded (a continue there drops the index); any other line
// has its references rewritten with the loop binding. Messages: "Unknown
// indexed component family '{}'.", "continue in indexed for loops requires a
// static index condition.", the messages of `substitute_indexed_references`.
// The expansion may hold at most `max_lines` lines ("Indexed for loop over '{}'
// expands to more than {} lines.").
std::expected<std::vector<std::string>, std::string> expand_indexed_for(
    const IndexedFamilies& families, std::string_view variable, std::string_view family,
    std::span<const std::string> body, std::size_t max_lines = max_expanded_for_lines);

// The positions in `body` (from 0), in order, of the lines that the index
// `binding.value` keeps, decided as `expand_indexed_for` decides them (continue
// lines and the if statements around them) but without rewriting any
// reference: none when a continue drops the index, "continue in indexed for
// loops requires a static index condition." when an if around a continue
// cannot be decided. Costs one walk of the body, reading its if statements.
std::expected<std::optional<std::vector<std::size_t>>, std::string> indexed_for_kept_lines(
    std::span<const std::string> body, IndexBinding binding);

// The same expansion, with the position in `body` (from 0) of the line each
// expanded line comes from, so that a message about an expanded line can be
// put on the line the modeller wrote.
struct IndexedForExpansion {
    std::vector<std::string> lines;
    // Same length as `lines`.
    std::vector<std::size_t> origins;
};
std::expected<IndexedForExpansion, std::string> expand_indexed_for_lines(
    const IndexedFamilies& families, std::string_view variable, std::string_view family,
    std::span<const std::string> body, std::size_t max_lines = max_expanded_for_lines);

// The same expansion taking its lines from a budget shared with the other
// expansions of a run: it may hold at most `budget.left()` lines, and the
// refusal names `budget.total()`. The lines it writes are spent, also when it
// fails (a refusal spends what was left), so failing expansions cannot repeat
// the same work without bound; a body without a continue line has a known
// size (lines times elements) and is refused before anything is written.
std::expected<IndexedForExpansion, std::string> expand_indexed_for_lines(const IndexedFamilies& families,
                                                                         std::string_view variable,
                                                                         std::string_view family,
                                                                         std::span<const std::string> body,
                                                                         ForExpansionBudget& budget);

}  // namespace arborix::model
