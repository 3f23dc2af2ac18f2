// Every size limit of the model module, in one place. Model texts come from
// files, so each layer bounds the work a text can ask of it: how deep a text
// may nest (every reader of nested structure recurses), how many copies
// families, loops and submodels may expand to, how long a while loop may run.
// They live at the lowest layer so that every layer, and the engine above,
// reads the same definition. Messages that quote a limit stay whole next to the
// code that refuses.
//
// Constants only: no state, nothing to own, free to read from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace arborix::model {

// --- model text ----------------------------------------------------------------

// The most bytes a model text may hold, wherever it comes from; a larger one
// is refused before it is read as model text (model_text_size.hpp). Real
// models are a few hundred kilobytes at most.
inline constexpr std::uint64_t kMaxModelTextBytes = std::uint64_t{16} << 20;

// --- expressions ---------------------------------------------------------------

// Parentheses may nest this deep (10,000 levels answer error 25).
inline constexpr std::size_t kMaxParenthesisNesting = 1000;
// A parsed tree may nest this deep. Nesting depth is tree depth except that an
// operator which is the left operand of an operator of its own kind (+ - * / ^ %
// under + - * / ^ %, && || under && ||) adds no level: every binary operator is
// left-associative, so a sum of n terms is a chain of n operators, and the node
// operations walk such a chain in a loop while they recurse into every other
// operand. So the length of a chain is not limited, and the depth counts what
// the operations really recurse through: parentheses, calls, inline ifs, and the
// levels of precedence nested inside each other (a + b * c ^ (...)). The
// deepest nesting allowed is evaluated, unit-checked, printed and released
// within an 8 MiB stack even under the sanitizers.
inline constexpr std::size_t kMaxNestingDepth = 2000;

// --- while blocks ----------------------------------------------------------------

// Passes between two readings of the clock (the clock is read on the 1001st).
inline constexpr std::size_t kWhilePassesBetweenClockReadings = 1000;
// A loop still running after this long ends.
inline constexpr std::chrono::duration<double> kWhileTimeLimit{5.0};
// Generated code allows this many passes.
inline constexpr std::uint64_t kGeneratedWhilePassLimit = 1'000'000;
// Generated Rust code writes a longer left-nested chain of operators (what a
// sum over a large family becomes) as partial results of at most this many
// operators each: rustc's parser recurses once per parenthesis and overflows
// its stack somewhere beyond a thousand.
inline constexpr std::size_t kGeneratedOperatorChainSegment = 256;

// --- indexed families and for statements -----------------------------------------

// The largest family a declaration may ask for. Every element is a full
// component, so a size typed by mistake (or a malicious text) must not be able
// to exhaust memory; a million elements already take a few hundred megabytes.
inline constexpr std::uint64_t max_indexed_family_size = 1'000'000;
// The most elements the indexed families of one model may have together: a
// model of two families is as large as one family of both sizes. The families
// an instance's template declares count once per element of the instance
// (each element declares them again under its path).
inline constexpr std::uint64_t max_model_family_elements = max_indexed_family_size;

// The most lines the for statements over families of one run (one statement
// parse, one dependency ordering) may expand to together; the expansion that
// would go past it is refused instead of exhausting memory.
inline constexpr std::size_t max_expanded_for_lines = 10'000'000;

// --- statements --------------------------------------------------------------------

// How deeply for, while and if statements may nest: the body of a statement
// at the top level is at depth 1. The parse, the blocks it builds and
// dependency ordering all descend the nesting recursively, so a deeper
// statement is refused (at its header line, its lines skipped) instead of
// exhausting the stack. Real models nest a handful of levels.
inline constexpr std::size_t kMaxStatementNesting = 200;

// How deep the blocks built from a text may nest, counting each "else if"
// branch one level below the branch before it.
inline constexpr std::size_t max_block_tree_depth = 1000;

// --- submodels -----------------------------------------------------------------------

// Array sizes and topology counts above this are refused at their line.
inline constexpr std::uint64_t max_submodel_array_size = 1'000'000;
// At most this many instance elements in one expansion (arrays nested in
// arrays multiply). Like the family elements above, the whole model is
// counted from its text before any element is built.
inline constexpr std::uint64_t max_submodel_elements = 1'000'000;
// At most this many bytes of generated model text in one expansion: instance
// bodies, unrolled loops and expanded sums.
inline constexpr std::uint64_t max_submodel_text_bytes = 256ULL << 20;
// Instances within instances and loops within loops, at most this deep.
inline constexpr std::size_t max_submodel_nesting = 256;

}  // namespace arborix::model
