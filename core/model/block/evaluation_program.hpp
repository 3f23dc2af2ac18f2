// The compute blocks of a model as one flat evaluation program.
//
// What. A model evaluation runs every compute block over the live components:
// walking the trees costs a virtual call per node and a switch per built-in,
// and the nodes, each holding a copy of its component, are spread over the
// heap. The program is the same computation written out once, in the order the
// walk takes: a linear sequence of instructions over one contiguous array of
// values (`EvaluationFrame`), each instruction naming its operands by index.
// Component values sit at their component's position in the array, constants
// and intermediate results after them. An evaluation copies the values the
// program reads from the components into the array, runs the instructions, and
// writes every equation's result through to its component (and into the
// array, where later instructions read it). Conditions of if and while
// statements become jumps; inline ifs evaluate only their chosen branch,
// but for those whose branches are a few operations that can neither fail
// nor have an effect: both are computed and a `Choose` picks the value, which
// costs no jump (thresholds, min and max). A value the same operation on the
// same slots gives again and again is computed once (the compiler's
// `common`).
//
// Results. Bit for bit those of the tree walk: the same operations on the same
// operands in the same order (so the same random draws), the same component a
// reference resolves to, the same values written before a failure, and the
// same failure texts. The trees stay the source of units, texts and errors:
// every failure an evaluation can meet is known from the trees when the
// program is made (a malformed history call, a target the components lack),
// so it is compiled into an instruction that answers the whole text, prefixes
// of the enclosing comparisons, conditions and blocks included. Node and block
// kinds the compiler does not know are run through their own virtual
// evaluation, with the same texts.
//
// Ownership and sharing. A program is immutable once made and shared through
// std::shared_ptr: it holds no component or value of a run, only positions, so
// every model with the same components in the same order can run it, each
// with its own frame. It keeps pointers into the blocks it was made from (the
// clocks of while guards, the nodes it could not compile, the copies held by
// references to names the model lacks); it is only run while those blocks are
// still the model's (`compiled_from`). A frame holds everything an evaluation
// changes (the value array, the bound addresses, the state of running while
// loops, evaluation_frame.hpp): one per run, used by one thread at a time.
//
// Cost. Making a program walks every tree once. Binding a frame is linear in
// the components the program touches. An evaluation costs one load per value
// read from the components, one dispatch per instruction and no allocation;
// messages are built only on failure. Runs of arithmetic and jumps (most of a
// model) are made into machine code with the program (native_segments.hpp):
// there an instruction costs what its operation does, and a run one call; a
// program that is one such run is called without the interpreter.
//
// Failure. Running answers the first failure's text, as the blocks' `compute`
// would; `bind` answers false when the components are not those the program
// was made for (another count, or a target of another kind), and the program
// must then be made again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model/block/block.hpp"
#include "core/model/block/evaluation_frame.hpp"
#include "core/model/component/component.hpp"
#include "core/model/expression/expression_node.hpp"

namespace arborix::model {

// One step of a program. Operands are slots of the frame's value array unless
// said otherwise; `detail` carries a function, comparison or logic code. The
// accumulator is one value the run keeps in a register: the operators of a
// chain (a + b * c - d ...) pass their running value through it, which takes
// the trip through memory out of the longest chain of dependent operations.
//
//   Add .. Modulo                        dst = a op b
//   AccumulateAdd .. AccumulateModulo    accumulator = a op b
//   AddTo .. ModuloOf                    accumulator = accumulator op b
//   AddFrom .. ModuloByAccumulator       accumulator = a op accumulator
//   AddSum .. DivideQuotient             accumulator = accumulator op1 (a op2 b),
//                                        op1 and op2 among + - * / (a sum of
//                                        products and the like: one step a term)
//   Load                                 accumulator = a
//   Negate, Absolute, SquareRoot, Copy   dst = -a, |a|, sqrt(a), a
//   Call1, Call2, Call3                  dst = built-in `detail` of (a), (a, b),
//                                        (a, a + 1, a + 2)
//   Compare                              dst = 1 or 0: comparison `detail` of a and b
//   Choose                               dst = c if comparison `detail` of a and b holds,
//                                        else d: an inline if whose branches are cheap
//                                        and can neither fail nor have an effect, both
//                                        computed before (no jump)
//   Logic                                dst = 1 or 0: a and/or (`detail`) b, both 0 or 1
//   Jump                                 continue at instruction dst
//   JumpIfZero                           continue at dst when a is 0
//   JumpUnless                           continue at dst unless comparison `detail` of a, b holds
//   ReadAddress                          dst = the double bound to reference b (deriv(), initial())
//   Previous                             dst = reference b's component's previous value
//   History                              dst = valueat/average/integral (`detail`) of
//                                        reference b at a (and a + 1)
//   StoreValue                           reference b's value = the accumulator, and
//                                        slot dst (the component's own) too
//   StoreField                           the double bound to reference b (a derivative
//                                        or residual) = the accumulator
//   StoreVirtual                         reference b's set_value(accumulator): geometry
//   LoopEnter                            while loop b starts: its clock is read, its
//                                        pass count is 0
//   LoopGuard                            while loop b ran its body once more (fails
//                                        past the time limit)
//   EvaluateNode, EvaluateCondition      dst = node / condition b's evaluate_in (1 or 0):
//                                        a kind the compiler does not know
//   RunBlock                             block b's compute, then every value read again
//   Native                               accumulator = machine-code run b of the value
//                                        array, the bound addresses and the accumulator
//                                        (native_segments.hpp)
//   Fail                                 the run fails with text b
//   End                                  the run is done
//
// The list is one macro, so that the interpreter's table of jumps follows the
// order of the codes.
#define ARBORIX_PROGRAM_OPS(OP)                                                                         \
    OP(Add) OP(Subtract) OP(Multiply) OP(Divide) OP(Power) OP(Modulo)                                   \
    OP(AccumulateAdd) OP(AccumulateSubtract) OP(AccumulateMultiply) OP(AccumulateDivide)                \
    OP(AccumulatePower) OP(AccumulateModulo)                                                            \
    OP(AddTo) OP(SubtractFrom) OP(MultiplyBy) OP(DivideBy) OP(PowerOf) OP(ModuloOf)                     \
    OP(AddFrom) OP(SubtractAccumulator) OP(MultiplyFrom) OP(DivideByAccumulator) OP(PowerByAccumulator) \
    OP(ModuloByAccumulator)                                                                             \
    OP(AddSum) OP(AddDifference) OP(AddProduct) OP(AddQuotient)                                         \
    OP(SubtractSum) OP(SubtractDifference) OP(SubtractProduct) OP(SubtractQuotient)                     \
    OP(MultiplySum) OP(MultiplyDifference) OP(MultiplyProduct) OP(MultiplyQuotient)                     \
    OP(DivideSum) OP(DivideDifference) OP(DivideProduct) OP(DivideQuotient)                             \
    OP(Load) OP(Negate) OP(Absolute) OP(SquareRoot) OP(Copy) OP(Call1) OP(Call2) OP(Call3)              \
    OP(Compare) OP(Choose) OP(Logic) OP(Jump) OP(JumpIfZero) OP(JumpUnless)                             \
    OP(ReadAddress) OP(Previous) OP(History) OP(StoreValue) OP(StoreField) OP(StoreVirtual)             \
    OP(LoopEnter) OP(LoopGuard) OP(EvaluateNode) OP(EvaluateCondition) OP(RunBlock) OP(Native) OP(Fail) OP(End)

enum class ProgramOp : std::uint8_t {
#define ARBORIX_PROGRAM_OP_CODE(name) name,
    ARBORIX_PROGRAM_OPS(ARBORIX_PROGRAM_OP_CODE)
#undef ARBORIX_PROGRAM_OP_CODE
};

// An instruction as the compiler makes it. The program runs a packed form of
// the same sequence: every evaluation streams the whole of it, so its size is
// what a large model's evaluation costs in memory traffic. There each
// instruction is a head word, holding `detail` in its low byte and, above it,
// where the interpreter's code for the operation starts (relative to its first
// operation's, so a dispatch is one load and one indirect jump), followed by
// only the operands the operation reads (`operand_layout`): one to six
// 32-bit words. Jump targets are positions in the packed words.
struct ProgramInstruction {
    std::int32_t head = 0;
    std::uint32_t dst = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    // The values a `Choose` picks from; no other operation has them.
    std::uint32_t c = 0;
    std::uint32_t d = 0;
};

// Where an operation's operands sit in its packed words (0: it has none
// there) and how many words it takes, head included.
struct OperandLayout {
    std::uint8_t dst = 0, a = 0, b = 0, c = 0, d = 0, size = 1;
};
constexpr OperandLayout operand_layout(ProgramOp op) noexcept {
    using enum ProgramOp;
    bool dst = false, a = false, b = false, choice = false;
    if (op >= Add && op <= Modulo) {
        dst = a = b = true;
    } else if (op >= AccumulateAdd && op <= AccumulateModulo) {
        a = b = true;
    } else if (op >= AddTo && op <= ModuloOf) {
        b = true;
    } else if (op >= AddFrom && op <= ModuloByAccumulator) {
        a = true;
    } else if (op >= AddSum && op <= DivideQuotient) {
        a = b = true;
    } else {
        switch (op) {
            case Load: a = true; break;
            case Negate: case Absolute: case SquareRoot: case Copy: case Call1: case Call3: dst = a = true; break;
            case Call2: case Compare: case Logic: case JumpUnless: case History: dst = a = b = true; break;
            case Choose: dst = a = b = choice = true; break;
            case Jump: dst = true; break;
            case JumpIfZero: dst = a = true; break;
            case ReadAddress: case Previous: case StoreValue: case EvaluateNode: case EvaluateCondition:
                dst = b = true;
                break;
            case StoreField: case StoreVirtual: case LoopEnter: case LoopGuard: case RunBlock: case Native:
            case Fail:
                b = true;
                break;
            default: break;
        }
    }
    OperandLayout layout;
    std::uint8_t next = 1;
    if (dst) layout.dst = next++;
    if (a) layout.a = next++;
    if (b) layout.b = next++;
    if (choice) {
        layout.c = next++;
        layout.d = next++;
    }
    layout.size = next;
    return layout;
}

// What a reference of the program binds to in a frame.
enum class ReferenceAccess : std::uint8_t {
    Value,       // the component's value (read)
    Derivative,  // a derived variable's derivative; NaN for other kinds (read)
    Initial,     // a parameter's value, a state variable's initial value; NaN otherwise (read)
    Object,      // the component itself (history reads, geometry writes)
    WriteValue,  // a declared component's value (write)
    WriteField,  // a derived variable's derivative / an implicit variable's residual (write)
};

// A component the program reaches: the one at `position` of the components it
// runs over, or (`fixed`) the copy a reference to a missing name holds.
struct ProgramReference {
    std::uint32_t position = 0;
    const Component* fixed = nullptr;
    ReferenceAccess access = ReferenceAccess::Value;
    // For writes: the kind of component the store was compiled for.
    ComponentKind kind = ComponentKind::Constant;
};

// A run of a program made into machine code: the frame's value array, its
// bound addresses and the accumulator in, the accumulator out.
using NativeSegment = double (*)(double* values, void* const* bound, double accumulator);

class NativeCode;

// How a program runs: its runs as machine code where the machine allows it
// and the program is large enough to pay for making it (the default), also
// when it is small (`NativeAlways`: a run of many evaluations pays for it),
// or every instruction through the interpreter (the reference the machine
// code is checked against).
enum class ProgramExecution : std::uint8_t { Native, NativeAlways, Interpreted };

class EvaluationProgram {
  public:
    // The packed sequence; ends with `End`.
    const std::vector<std::uint32_t>& code() const noexcept { return words_; }
    const std::vector<ProgramReference>& references() const noexcept { return references_; }
    // Slot of each value read from a component at the start of a run, with
    // the reference it is read through. A `direct` read is of a component's
    // own slot that no instruction writes: the machine code reads it through
    // the direct base (`direct_base_reference`), so that a frame whose reads
    // all lie where that base puts them copies none of them.
    struct Read {
        std::uint32_t slot;
        std::uint32_t reference;
        bool direct = false;
    };
    const std::vector<Read>& reads() const noexcept { return reads_; }
    // Slots and bits of the constants.
    struct Constant {
        std::uint32_t slot;
        double value;
    };
    const std::vector<Constant>& constants() const noexcept { return constants_; }
    // Size of the value array.
    std::size_t slot_count() const noexcept { return slot_count_; }
    // The number of components it was made for.
    std::size_t component_count() const noexcept { return component_count_; }
    std::size_t loop_count() const noexcept { return clocks_.size(); }
    // How many runs of it are machine code.
    std::size_t native_segment_count() const noexcept { return segments_.size(); }
    // The instructions that machine code would run but the interpreter does,
    // because the program was too small to pay for making it (0 when it has
    // machine code or could have none): made again with `NativeAlways`, it
    // runs them as machine code.
    std::size_t machine_code_left_out() const noexcept { return left_out_; }

    // The program was made from exactly these blocks, unchanged since (asked
    // before every evaluation: inline).
    bool compiled_from(const std::vector<std::unique_ptr<Block>>& blocks) const noexcept {
        if (blocks.size() != sources_.size()) return false;
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].get() != sources_[i] || blocks[i]->compiled_into() != this) return false;
        return true;
    }

    // The compute pass of `blocks` over `components`. `names`, when given, is
    // the name -> position map of those components (their registry's): the
    // targets of the equations are looked up there instead of in a map of
    // every name made for the purpose.
    static std::shared_ptr<const EvaluationProgram> compile(
        const std::vector<std::unique_ptr<Block>>& blocks, ComponentList components,
        ProgramExecution execution = ProgramExecution::Native, const ComponentIndexMap* names = nullptr);

  private:
    friend class ProgramCompiler;
    friend class EvaluationFrame;

    // While the program is made: the instructions and their operations.
    std::vector<ProgramInstruction> code_;
    std::vector<ProgramOp> operations_;
    // What runs.
    std::vector<std::uint32_t> words_;
    // The references an evaluation follows come first, this many of them;
    // the rest are only read when a frame binds.
    std::vector<ProgramReference> references_;
    std::size_t followed_references_ = 0;
    std::vector<Read> reads_;
    // The machine code reads the direct reads through the address bound
    // after the followed references (a frame puts it there): the address of
    // slot 0 of the component slots.
    bool reads_directly_ = false;
    // The machine code stores derivatives and residuals through the address
    // bound after that (or after the followed references, when it reads
    // nothing directly): the address of the field of slot 0, so that a
    // component's field is at base + 8 x its slot; null for the value
    // array past its slots, from where the frame writes them through.
    bool fields_directly_ = false;
    // A reference a store names, with its component's slot.
    struct SlotStore {
        std::uint32_t reference;
        std::uint32_t slot;
    };
    // The field stores made that way, by reference.
    std::vector<SlotStore> field_stores_;
    // The value stores the machine code makes through the direct base, by
    // reference (none: through their bound addresses): reads of those slots
    // are direct reads too.
    std::vector<SlotStore> value_stores_;
    std::vector<Constant> constants_;
    std::size_t slot_count_ = 0;
    std::size_t component_count_ = 0;
    // Failure texts, whole.
    std::vector<std::string> texts_;
    // Fallbacks, each with the text put in front of its failure.
    struct Fallback {
        const void* object;
        std::string prefix;
    };
    std::vector<Fallback> nodes_;
    std::vector<Fallback> conditions_;
    std::vector<Block*> blocks_;
    // The guard clocks of the while loops.
    std::vector<const std::function<std::chrono::nanoseconds()>*> clocks_;
    // The machine code of its straight runs, and each run's function.
    std::shared_ptr<const NativeCode> native_;
    std::vector<NativeSegment> segments_;
    std::size_t left_out_ = 0;
    // The whole program is its one run of machine code (then End).
    bool whole_native_ = false;
    // The top-level blocks it was made from.
    std::vector<const Block*> sources_;
};


}  // namespace arborix::model
