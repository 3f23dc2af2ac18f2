// Statement blocks: the unit in which a model runs its equations.
//
// A model holds two lists of blocks, the initial blocks (run once before a run)
// and the compute blocks (run at every evaluation); if and while blocks nest
// further blocks. Every kind (equation, if-then-else, while) implements `Block`;
// the model and enclosing blocks own them through std::unique_ptr<Block>.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/component/component.hpp"

namespace arborix::model {

class ComponentRegistry;

// The phase a block runs in.
enum class BlockType : std::uint8_t {
    Initial = 0,  // once, at initialisation
    Compute = 1,  // at every evaluation
};

// "Initial" or "Compute"
std::string_view block_type_name(BlockType type);

enum class BlockKind : std::uint8_t { Equation, IfThenElse, While };

class Block {
  public:
    virtual ~Block() = default;

    virtual BlockKind kind() const noexcept = 0;

    // The record name and every field by name, e.g. `EquationBlock { block_type: Compute, ... }`.
    virtual std::string debug_string() const = 0;

    virtual BlockType block_type() const noexcept = 0;
    // Sets this block's phase only; nested blocks keep theirs.
    virtual void set_block_type(BlockType type) = 0;

    // The block's expressions have consistent units; a failing expression keeps
    // its message.
    virtual bool check_units() = 0;

    // Passes the name -> position map to every expression of the block and of
    // its nested blocks, which cache the positions.
    virtual void resolve_component_indices(const ComponentIndexMap& indices) = 0;

    // Runs the block as part of the initialisation / of one evaluation, over the
    // model's components; a failure answers its message.
    virtual std::expected<void, std::string> initialize(ComponentList components) = 0;
    virtual std::expected<void, std::string> compute(ComponentList components) = 0;

    // Brings every position the block (and each nested block, in every branch)
    // caches lazily up to date for these components, so that later evaluations
    // over component lists of the same layout only read the block: several
    // threads may then evaluate it at once, each over its own components. A
    // name the components lack answers the message `initialize` would give.
    // `indices` is the name -> position map of these components (the model's
    // own): every block of a model settles from that one map instead of each
    // making a map of all the components for itself.
    virtual std::expected<void, std::string> settle_component_positions(ComponentList components,
                                                                        const ComponentIndexMap& indices) {
        (void)components;
        (void)indices;
        return {};
    }

    // The block in model-language syntax, Swift and Rust. Lines carry no
    // indentation of their own; a block that nests others puts `indent` in front
    // of each nested line. `registry` holds the components of the model the
    // block belongs to; its name -> position map gives the positions the Rust
    // lines use.
    virtual std::vector<std::string> to_model_text() const = 0;
    virtual std::vector<std::string> to_swift_code(const ComponentRegistry& registry,
                                                   std::string_view indent) const = 0;
    virtual std::vector<std::string> to_rust_code(const ComponentRegistry& registry,
                                                  std::string_view indent) const = 0;

    // The components whose recorded history the block reads (previous, valueat,
    // average, integral), sorted in byte order, each once.
    virtual std::vector<std::string> history_references() const = 0;

    // The evaluation program (evaluation_program.hpp) this block was last
    // compiled into: an identity, never followed. Whatever changes what the
    // block computes clears it, so a program can tell whether the blocks it
    // runs are still the ones it was made from; a new block has none.
    const void* compiled_into() const noexcept { return compiled_into_; }
    void mark_compiled_into(const void* program) const noexcept { compiled_into_ = program; }

  protected:
    void clear_compiled_mark() noexcept { compiled_into_ = nullptr; }

  private:
    mutable const void* compiled_into_ = nullptr;
};

// The block as the kind T (which names its kind as `static_kind`), or null.
template <class T>
T* block_cast(Block* block) noexcept {
    return block != nullptr && block->kind() == T::static_kind ? static_cast<T*>(block) : nullptr;
}
template <class T>
const T* block_cast(const Block* block) noexcept {
    return block != nullptr && block->kind() == T::static_kind ? static_cast<const T*>(block) : nullptr;
}

}  // namespace arborix::model
