// Declarations into components: one declaration line of the model language
// (const, param, indepvar, inputvar, algvar, dervar, implvar; see
// text/declarations.hpp for the forms) becomes a component of a model, or one
// component per element of an indexed family, and the family is recorded.
//
// Works on one model on the caller's thread. Cost: linear in the line, plus one
// component per family element (at most `max_indexed_family_size`). Failures
// are message texts; nothing throws but allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/text/indexed_families.hpp"

namespace arborix::model {

class Model;

// The names one declaration added, in order: one name, or the element names
// "base[0]" ... "base[size-1]" of a family. A family's names are made when
// read rather than held: a family of a million elements would otherwise hold
// a list as long as its names next to the copies the reader makes of them.
class DeclaredNames {
  public:
    // Reads the names by position; each name is made afresh.
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        Iterator() = default;
        std::string operator*() const { return (*names_)[position_]; }
        Iterator& operator++() {
            ++position_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++position_;
            return before;
        }
        bool operator==(const Iterator& other) const noexcept { return position_ == other.position_; }

      private:
        friend class DeclaredNames;
        Iterator(const DeclaredNames* names, std::uint64_t position) : names_(names), position_(position) {}
        const DeclaredNames* names_ = nullptr;
        std::uint64_t position_ = 0;
    };
    using iterator = Iterator;
    using const_iterator = Iterator;

    // One plain name.
    explicit DeclaredNames(std::string name) : text_(std::move(name)) {}
    // The elements of the family `base` of `size` elements.
    DeclaredNames(std::string base, std::uint64_t size) : text_(std::move(base)), family_size_(size) {}

    std::uint64_t size() const noexcept { return family_size_ ? *family_size_ : 1; }
    // The name at `position` (less than size()).
    std::string operator[](std::uint64_t position) const;
    Iterator begin() const noexcept { return {this, 0}; }
    Iterator end() const noexcept { return {this, size()}; }

  private:
    // The name, or the family's base name.
    std::string text_;
    std::optional<std::uint64_t> family_size_;
};

// Parses one declaration line and adds its component, or every element of an
// indexed family, to the model. Answers the names added, or the message of the
// first failing step (see the message table in the implementation file). A
// failure while adding leaves the components added before it, and a recorded
// family, in the model.
std::expected<DeclaredNames, std::string> parse_component_declaration(Model& model, std::string_view text);

// The family a declaration line declares (base name and size), read without a
// model: none when the line declares no family or when
// `parse_component_declaration` would refuse it before looking at the model
// (pattern, name, size, unit or value). So every family counted here is built
// in a model where its names are free. Costs what the line's own checks cost.
std::optional<IndexedDeclarationName> declared_family(std::string_view text);

// Whether a family `base` of `size` elements may be declared in the model:
// none, or "Indexed component family '{}' already exists.", "Indexed component
// family '{}' conflicts with an existing scalar component.", "Indexed component
// '{}' conflicts with an existing component." (the first conflicting element).
std::optional<std::string> check_indexed_family(const Model& model, std::string_view base,
                                                std::uint64_t size);

}  // namespace arborix::model
