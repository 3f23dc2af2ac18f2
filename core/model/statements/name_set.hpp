// A set of names kept compactly: the statement parser's scopes hold every
// name a model declares, a million of them at most, twice (defined and
// assigned).
//
// The bytes of the names lie end to end in one text, each name once; an
// open-addressing table of name numbers (linear probing, at most half full)
// finds them by hash. A name costs its bytes, an 8-byte start and two to four
// 4-byte slots, where a node of a std::set<std::string> costs 80 bytes or more.
// Lookups and inserts are constant time on average and allocate nothing but
// the growth of the three arrays. Names are listed in byte order on request
// (a sort). Single-threaded like the scope that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::model {

class NameSet {
  public:
    bool contains(std::string_view name) const noexcept;
    // Adds the name unless the set holds it already.
    void insert(std::string_view name);
    // Makes room for `names` more names of at most `bytes` bytes together, so
    // that inserting them grows no array: the names of a large family then
    // cost their size once, not up to twice that, and never an old and a new
    // array side by side. Grows at least geometrically, so that many small
    // reservations cost no more than the inserts alone.
    void reserve(std::size_t names, std::size_t bytes);
    std::size_t size() const noexcept { return starts_.size(); }
    bool empty() const noexcept { return starts_.empty(); }
    // Every name, in ascending byte order; valid until the next insert.
    std::vector<std::string_view> sorted() const;

  private:
    std::string_view name_at(std::uint32_t number) const noexcept;
    // The slot holding the name, or the empty slot where it would go.
    std::size_t slot_of(std::string_view name) const noexcept;
    void grow();
    // Places every name anew in a table of `slot_count` slots (a power of two,
    // more than twice the names).
    void rehash(std::size_t slot_count);

    // The names end to end; name i starts at starts_[i] and ends where the
    // next begins (the last at the end of the text).
    std::string text_;
    std::vector<std::size_t> starts_;
    // Name number + 1 per slot, 0 when empty; a power of two in size.
    std::vector<std::uint32_t> slots_;
};

}  // namespace arborix::model
