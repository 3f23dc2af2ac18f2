// Machine code for the runs of an evaluation program.
//
// What. Most of a model's evaluation is long runs of arithmetic: every
// equation, one after the other, with the jumps of its if statements and
// inline ifs among them. The interpreter pays a dispatch and an operand
// decode per instruction there; a run made into machine code when the
// program is made pays one call. Each run becomes one function over the
// frame's value array and bound addresses that takes the accumulator in and
// answers it; the program runs it as one instruction (`Native`). Jumps
// within a run are jumps of the machine code; the interpreter keeps
// everything else (loops, jumps out of a run, history reads, the kinds the
// compiler does not know, failures), so a program is correct whichever of its
// runs were made into code.
//
// Results. Bit for bit those of the interpreter: each instruction becomes the
// same IEEE operation on the same operands in the same order (scalar SSE2
// add, subtract, multiply, divide and square root, which is what the
// interpreter's operations compile to; no fused multiply-add, nothing
// reassociated), sign changes as bit operations, comparisons as the
// processor's ordered comparisons (false for NaN, as the language's are; the
// equality tolerance on |a - b| as the interpreter computes it), choices as a
// mask or as minsd and maxsd where their semantics are the choice's exactly,
// and powers, remainders and built-ins as calls to the very functions the
// interpreter calls. A value one instruction writes and a later one reads
// stays in a register, and reaches its slot only when something may read it
// from memory. Two like equations (the same operations on their own
// temporaries, the second reading nothing the first writes) run at once in
// the two lanes of vector registers (packed operations, which are the same
// IEEE operations lane by lane; a call of a built-in that draws no random
// number is made once for each lane): the formula of a model repeated over
// neighbouring states (x[i + 1] - x[i - 2] ...) costs about half the
// arithmetic. Like equations a few apart (the few equations of each state) are
// made together when nothing between them reads or writes what they write or
// read: equations have no effect but their stores, so the order of
// independent ones changes no result.
//
// Where. x86-64 only, through Xbyak (an x86 assembler library), with SSE2
// (and SSE3, and the three-operand forms of AVX, where the processor has
// them, asked at run time). Elsewhere, or
// when the system refuses executable memory, `make` answers nothing and the
// program is interpreted whole.
//
// Ownership and threads. The code is immutable once made and holds no value of
// a run: every frame of the program may run it, each on its own thread. It is
// freed with its `NativeCode`.
//
// Cost. Making it is linear in the instructions (a few microseconds for a
// hundred) plus the system calls that map the memory and make it executable;
// one page of memory per few dozen instructions. The program compiler leaves
// small programs to the interpreter unless a run is long enough to pay for
// the calls (`ProgramExecution::NativeAlways`).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/model/block/evaluation_program.hpp"

namespace arborix::model {

class NativeCode {
  public:
    // A run of instructions [begin, end) of a program's list.
    struct Run {
        std::size_t begin, end;
    };

    // Whether the instruction can be part of a run: it cannot fail, and
    // reaches only value slots and bound doubles. A jump can, when its target
    // lies in its own run (the compiler checks that).
    static bool can_run(ProgramOp op, const ProgramInstruction& instruction) noexcept;

    // The slots the code reads through a base of their own rather than the
    // value array (by slot; none when empty): slots no instruction writes,
    // whose values a frame may leave where they are bound instead of copying
    // them in. The base is the address bound at `base_reference`: that of
    // slot 0, so that slot s is read at base + 8 s; null for the value array
    // itself, when the frame copies them after all.
    //
    // Derivatives and residuals (field stores) may go through a base of
    // their own too, when `fields`: a store of reference r writes base + 8 x
    // `field_slots[r]` (its component's slot), the base bound at
    // `fields_reference`; a null base stands for the value array from slot
    // `field_fallback` on, from where the frame writes them through their
    // bound addresses after the call.
    struct DirectReads {
        std::vector<bool> slots;
        std::size_t base_reference = 0;
        // Value stores go to their slots through the direct base, with
        // those slots among `slots` (a null base: to the value array, from
        // where the frame writes them through after the call).
        bool values = false;
        bool fields = false;
        std::vector<std::uint32_t> field_slots;
        std::size_t fields_reference = 0;
        std::size_t field_fallback = 0;
    };

    // Machine code for `runs` of the instructions, in their order; nothing
    // when this machine cannot have it. Slots and references must be placed
    // (final numbers); the slots from `first_temporary` on are temporaries:
    // each value the compiler puts there is written before it is read, by
    // the instructions of one equation or condition, and read by them only.
    static std::shared_ptr<const NativeCode> make(std::span<const ProgramInstruction> code,
                                                  std::span<const ProgramOp> operations,
                                                  std::span<const Run> runs, std::size_t slot_count,
                                                  std::size_t first_temporary, std::size_t reference_count,
                                                  const DirectReads& direct);
    // The same without direct reads.
    static std::shared_ptr<const NativeCode> make(std::span<const ProgramInstruction> code,
                                                  std::span<const ProgramOp> operations,
                                                  std::span<const Run> runs, std::size_t slot_count,
                                                  std::size_t first_temporary, std::size_t reference_count) {
        return make(code, operations, runs, slot_count, first_temporary, reference_count, DirectReads{});
    }

    // The instructions code is made of from now on, in the whole process:
    // the processor's best (the default), or the baseline every x86-64 has,
    // for tests that check the forms the processor would not be given.
    enum class Instructions : std::uint8_t { Best, Baseline };
    static void use_instructions(Instructions instructions) noexcept;

    // The function of each run, in the order given.
    const std::vector<NativeSegment>& segments() const noexcept { return segments_; }

    ~NativeCode();
    NativeCode(const NativeCode&) = delete;
    NativeCode& operator=(const NativeCode&) = delete;

  private:
    NativeCode() = default;
    struct Buffer;
    std::unique_ptr<Buffer> buffer_;
    std::vector<NativeSegment> segments_;
};

}  // namespace arborix::model
