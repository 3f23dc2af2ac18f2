// Writing the runs of a program as x86-64 code. Every run is one function
// (System V calling convention): the value array arrives in rdi and stays in
// rbx, the bound addresses arrive in rsi and stay in r14 (no index byte in
// its addresses, as r12 would need), the accumulator arrives, lives and
// leaves in xmm0. An operand is a memory operand [rbx + 8 x (slot - origin)],
// where rbx is moved along with the operands so that most displacements take
// one byte; a bound double is one load of its address from [r14 + 8 x
// (reference - origin)]. A slot the program only reads and the frame may
// leave where its component's value is bound (`DirectReads`) is read at
// [r13 + 8 x (slot - origin)], r13 loaded from the bound addresses at entry
// and moved along as rbx is: no copy of it into the value array before the
// call. Derivatives and residuals likewise go to [r15 + 8 x (slot - origin)]
// when the program stores them through a base (`DirectReads::fields`),
// rather than through an address loaded from r14 for each store. A value an
// instruction writes and a later one reads
// stays in one of xmm9 .. xmm15 meanwhile (`Held`), and is stored only when
// something after may read it from memory: the slots of an evaluation are
// dead once the program ends, so a value read only by the next instructions
// never reaches memory. A call (powers, remainders, built-ins) keeps the
// accumulator on the stack meanwhile, since the convention keeps no vector
// register across a call. Jumps go to labels within the run; the
// temporaries live where one lands reach it in registers (a branch's value
// meets the code after the join there, as a compiler's would), in the ones
// the first way there chose. Two like equations in a row run at once in the
// two lanes of xmm0 (`pair`).
#include "core/model/block/native_segments.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/model/expression/builtin_functions.hpp"
#include "core/model/expression/logical_node.hpp"
#include "core/model/expression/relational_node.hpp"
#include "core/utils/constants.hpp"

#if defined(__x86_64__)
#define XBYAK_NO_OP_NAMES
#include <xbyak/xbyak.h>
#include <xbyak/xbyak_util.h>
#endif

namespace arborix::model {

namespace {

// The four families of the six operators, and the sixteen combinations.
enum class Form : std::uint8_t { Store, Accumulate, To, From, Combined, Other };

struct Shape {
    Form form = Form::Other;
    // The operator (Add 0 .. Modulo 5); for a combination, the outer one,
    // with the inner one in `inner`.
    std::uint8_t op = 0, inner = 0;
};

Shape shape_of(ProgramOp op) noexcept {
    using enum ProgramOp;
    const auto offset = [op](ProgramOp first) {
        return static_cast<std::uint8_t>(static_cast<std::uint8_t>(op) - static_cast<std::uint8_t>(first));
    };
    if (op >= Add && op <= Modulo) return {Form::Store, offset(Add)};
    if (op >= AccumulateAdd && op <= AccumulateModulo) return {Form::Accumulate, offset(AccumulateAdd)};
    if (op >= AddTo && op <= ModuloOf) return {Form::To, offset(AddTo)};
    if (op >= AddFrom && op <= ModuloByAccumulator) return {Form::From, offset(AddFrom)};
    if (op >= AddSum && op <= DivideQuotient) {
        const std::uint8_t combination = offset(AddSum);
        return {Form::Combined, static_cast<std::uint8_t>(combination / 4),
                static_cast<std::uint8_t>(combination % 4)};
    }
    return {};
}

constexpr std::uint8_t kPower = 4;
constexpr std::uint8_t kModulo = 5;

// The calls the code makes: the same functions as the interpreter's.
double power(double l, double r) { return std::pow(l, r); }
double modulo(double l, double r) { return std::fmod(l, r); }

std::uint8_t detail_of(const ProgramInstruction& instruction) noexcept {
    return static_cast<std::uint8_t>(instruction.head & 0xFF);
}

bool has_builtin(std::uint8_t detail) noexcept {
    return detail < kBuiltinFunctions.size() && kBuiltinFunctions[detail].apply != nullptr;
}

}  // namespace

bool NativeCode::can_run(ProgramOp op, const ProgramInstruction& instruction) noexcept {
    using enum ProgramOp;
    if (shape_of(op).form != Form::Other) return true;
    switch (op) {
        case Load:
        case Negate:
        case Absolute:
        case SquareRoot:
        case Copy:
        case Compare:
        case Choose:
        case Logic:
        case Jump:
        case JumpIfZero:
        case JumpUnless:
        case ReadAddress:
        case StoreValue:
        case StoreField:
            return true;
        case Call1:
        case Call2:
        case Call3:
            return has_builtin(detail_of(instruction));
        default:
            return false;
    }
}

#if defined(__x86_64__)

struct NativeCode::Buffer : Xbyak::CodeGenerator {
    // Written while read-write, then made read-and-execute.
    explicit Buffer(std::size_t size) : Xbyak::CodeGenerator(size, Xbyak::DontSetProtectRWE) {}
};

namespace {

using namespace Xbyak::util;

// The bytes an instruction becomes, with room to spare: at most about 60 of
// its own (a call with three loaded arguments and the accumulator kept), and
// the store of a value kept in a register (about 12), which each instruction
// that writes one makes at most once; and those of a run's entry and exit
// (about 50 with the direct base).
// Code that would not fit is not made: the program is then interpreted.
constexpr std::size_t kInstructionBytes = 128;
constexpr std::size_t kRunBytes = 96;
// The constants after the runs: at most five, 16 bytes each, aligned.
constexpr std::size_t kConstantBytes = 128;

// What the processor offers, asked once.
struct Processor {
    bool sse3, avx;
};
const Processor& processor() {
    static const Processor found = [] {
        const Xbyak::util::Cpu cpu;
        return Processor{cpu.has(Xbyak::util::Cpu::tSSE3), cpu.has(Xbyak::util::Cpu::tAVX)};
    }();
    return found;
}
std::atomic<bool> baseline_only{false};

class Writer {
  public:
    Writer(Xbyak::CodeGenerator& out, std::uint32_t first_temporary, std::size_t temporary_count,
           const NativeCode::DirectReads& direct)
        : out_(out), direct_(direct), first_temporary_(first_temporary), temporary_count_(temporary_count) {}

    // The instructions [run.begin, run.end) of the program's `code` as one
    // function. Jumps among them go to labels; one to run.end leaves.
    void run(std::span<const ProgramInstruction> program, std::span<const ProgramOp> program_operations,
             NativeCode::Run run) {
        const auto code = program.subspan(run.begin, run.end - run.begin);
        const auto operations = program_operations.subspan(run.begin, run.end - run.begin);
        run_code_ = code;
        run_operations_ = operations;
        out_.push(rbx);
        out_.push(r14);
        // The stack stays aligned to 16 bytes for the calls; [rsp] keeps the
        // accumulator across a call, and the pair area what a pair keeps
        // across its calls (`kPairArea`). With r13 pushed too, 8 more bytes
        // keep it aligned.
        const bool reads_directly = !direct_.slots.empty();
        if (reads_directly) out_.push(r13);
        if (direct_.fields) out_.push(r15);
        // Each register pushed beyond rbx and r14 moves the stack by 8.
        const std::uint32_t frame =
            static_cast<std::uint32_t>(kFrame + ((reads_directly + direct_.fields) % 2 == 1 ? 8 : 0));
        out_.sub(rsp, frame);
        out_.mov(rbx, rdi);
        out_.mov(r14, rsi);
        if (reads_directly) {
            // A null base is the value array.
            out_.mov(r13, qword[rsi + direct_.base_reference * 8]);
            out_.test(r13, r13);
            out_.cmovz(r13, rdi);
        }
        if (direct_.fields) {
            // A null base is the value array past its slots.
            out_.lea(rax, ptr[rdi + direct_.field_fallback * 8]);
            out_.mov(r15, qword[rsi + direct_.fields_reference * 8]);
            out_.test(r15, r15);
            out_.cmovz(r15, rax);
        }
        values_ = Base{rbx};
        bounds_ = Base{r14};
        direct_base_ = Base{r13};
        fields_ = Base{r15};
        // A run starts with nothing of its own in the registers.
        cache_.clear();
        // Where jumps land, relative to the run; the end is the exit.
        // Labels are never copied or assigned once placed: made afresh.
        targets_.clear();
        targets_.resize(code.size() + 1);
        for (std::size_t i = 0; i < code.size(); ++i)
            if (is_jump(operations[i])) targets_[code[i].dst - run.begin].landing = true;
        ends_program_ = run.end < program_operations.size() && program_operations[run.end] == ProgramOp::End;
        analyse(code, operations, run.begin, ends_program_);
        held_.clear();
        pending_.clear();
        falls_through_ = true;
        // Equations made early, paired with one before them: their length.
        hoisted_.assign(code.size(), 0);
        std::size_t i = 0;
        while (i < code.size()) {
            if (hoisted_[i] != 0) {
                i += hoisted_[i];
                continue;
            }
            if (targets_[i].landing) arrive(i);
            if (is_jump(operations[i])) {
                jump(operations[i], code[i], i, code[i].dst - run.begin);
                ++i;
                continue;
            }
            const std::size_t length = equation_length(code, operations, i);
            if (length == 0) {
                if (stored_from_register(i)) {
                    i += 2;
                    continue;
                }
                scalar(operations[i], code[i], i);
                ++i;
                continue;
            }
            const std::size_t next = i + length;
            std::optional<std::size_t> partner;
            if (next < code.size() && hoisted_[next] == 0 && like(code, operations, i, next, length)) {
                partner = next;
            } else {
                partner = hoistable_partner(code, operations, i, length);
            }
            if (partner) {
                // The pair reads its operands from memory.
                release_all();
                const std::size_t first = i;
                const std::size_t second = *partner;
                if (second == next) {
                    i = next + length;
                } else {
                    hoisted_[second] = length;
                    i = next;
                }
                std::size_t after = i;
                while (after < code.size() && hoisted_[after] != 0) after += hoisted_[after];
                pair(code.subspan(first, length), code.subspan(second, length), operations.subspan(second, length),
                     equation_length(code, operations, after) == 0, first, second);
            } else {
                // (The first one's landing is placed already.)
                for (const std::size_t first = i; i < next; ++i) {
                    if (i != first && targets_[i].landing) arrive(i);
                    if (stored_from_register(i)) {
                        ++i;
                        continue;
                    }
                    scalar(operations[i], code[i], i);
                }
            }
        }
        arrive(code.size());
        release_all();
        out_.add(rsp, frame);
        if (direct_.fields) out_.pop(r15);
        if (reads_directly) out_.pop(r13);
        out_.pop(r14);
        out_.pop(rbx);
        out_.ret();
    }

    // The constants the code reads, each in both lanes of 16 aligned bytes,
    // after the last run.
    void constants() {
        if (pool_.empty()) return;
        out_.align(16);
        for (auto& [bits, label] : pool_) {
            out_.L(*label);
            out_.dq(bits);
            out_.dq(bits);
        }
    }

  private:
    // A base register and the index it points at. Most operands of an
    // instruction sit near those of the one before, so the base follows
    // them: an operand within 16 places of it is a one-byte displacement
    // (three bytes less than a four-byte one), and straight-line code is
    // read by the processor at so many bytes a cycle.
    struct Base {
        Xbyak::Reg64 reg;
        std::int64_t origin = 0;
    };
    static constexpr std::int64_t kNear = 16;
    static bool near(const Base& base, std::uint32_t index) {
        const std::int64_t offset = static_cast<std::int64_t>(index) - base.origin;
        return offset >= -kNear && offset < kNear;
    }
    static Xbyak::RegExp at(const Base& base, std::uint32_t index) {
        return base.reg + static_cast<std::size_t>((static_cast<std::int64_t>(index) - base.origin) * 8);
    }
    // Moves the base where the most of `indices` (distinct) are near, when
    // that brings at least three more of them near: the move is an
    // instruction of seven bytes, and each operand brought near saves three.
    // Their first goes in its reach's lower end, since a model's next
    // equations mostly read further up.
    void settle(Base& base, std::span<const std::uint32_t> indices) {
        const auto reached = [&](std::int64_t origin) {
            std::size_t count = 0;
            for (const std::uint32_t index : indices) count += near(Base{base.reg, origin}, index) ? 1 : 0;
            return count;
        };
        const std::size_t now = reached(base.origin);
        std::size_t best = now;
        std::int64_t origin = base.origin;
        for (const std::uint32_t index : indices) {
            const std::int64_t candidate = static_cast<std::int64_t>(index) + kNear;
            const std::size_t count = reached(candidate);
            if (count > best) {
                best = count;
                origin = candidate;
            }
        }
        if (best < now + 3) return;
        out_.add(base.reg, static_cast<std::uint32_t>((origin - base.origin) * 8));
        base.origin = origin;
    }
    // Read through the direct base (never written: see `DirectReads`).
    bool direct(std::uint32_t index) const { return index < direct_.slots.size() && direct_.slots[index]; }
    Xbyak::Address slot(std::uint32_t index) const {
        return qword[at(direct(index) ? direct_base_ : values_, index)];
    }
    Xbyak::Address bound(std::uint32_t index) const { return qword[at(bounds_, index)]; }
    // The field (derivative or residual) a field store of `reference` writes
    // through the fields' base.
    Xbyak::Address field(std::uint32_t reference) const {
        return qword[at(fields_, direct_.field_slots[reference])];
    }
    // `value` stored as field store `in` stores it (the low lane).
    void store_field(const ProgramInstruction& in, const Xbyak::Xmm& value) {
        if (direct_.fields) {
            out_.movsd(field(in.b), value);
            return;
        }
        out_.mov(rax, bound(in.b));
        out_.movsd(qword[rax], value);
    }

    // Every slot and bound double the instructions reach, for `settle`.
    // (Temporaries mostly stay in registers: not counted.)
    void reached_by(ProgramOp op, const ProgramInstruction& in, std::vector<std::uint32_t>& slots,
                    std::vector<std::uint32_t>& bounds, std::vector<std::uint32_t>& fields) const {
        const OperandLayout layout = operand_layout(op);
        if (op == ProgramOp::StoreField && direct_.fields) {
            fields.push_back(direct_.field_slots[in.b]);
            return;
        }
        const bool bound_b = op == ProgramOp::ReadAddress ||
                             (op == ProgramOp::StoreValue && !direct_.values) || op == ProgramOp::StoreField;
        if (layout.dst != 0) slots.push_back(in.dst);
        if (layout.a != 0) slots.push_back(in.a);
        if (op == ProgramOp::Call3) {
            slots.push_back(in.a + 1);
            slots.push_back(in.a + 2);
        }
        const bool unread_b = op == ProgramOp::StoreValue && direct_.values;
        if (layout.b != 0 && !unread_b) (bound_b ? bounds : slots).push_back(in.b);
        if (layout.c != 0) slots.push_back(in.c);
        if (layout.d != 0) slots.push_back(in.d);
        std::erase_if(slots, [this](std::uint32_t slot) { return is_temporary(slot); });
    }
    void settle_for(std::span<const ProgramOp> operations, std::span<const ProgramInstruction> first,
                    std::span<const ProgramInstruction> second) {
        slots_.clear();
        bounds_reached_.clear();
        fields_reached_.clear();
        for (std::size_t i = 0; i < operations.size(); ++i) {
            reached_by(operations[i], first[i], slots_, bounds_reached_, fields_reached_);
            if (!second.empty())
                reached_by(operations[i], second[i], slots_, bounds_reached_, fields_reached_);
        }
        // Each place counts once, and not at all while a register holds it:
        // a parameter both lanes read, or a value the last equations kept, is
        // not read from memory.
        for (auto* list : {&slots_, &bounds_reached_, &fields_reached_}) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        std::erase_if(slots_, [this](std::uint32_t slot) {
            return std::any_of(cache_.begin(), cache_.end(), [slot](const Cached& entry) {
                return entry.low == slot || entry.high == slot;
            });
        });
        // The direct reads follow a base of their own.
        direct_reached_.clear();
        std::erase_if(slots_, [this](std::uint32_t slot) {
            if (!direct(slot)) return false;
            direct_reached_.push_back(slot);
            return true;
        });
        settle(values_, slots_);
        settle(bounds_, bounds_reached_);
        if (!direct_reached_.empty()) settle(direct_base_, direct_reached_);
        if (!fields_reached_.empty()) settle(fields_, fields_reached_);
    }

    // --- What each instruction reads and writes ---------------------------------------

    struct Access {
        std::array<std::uint32_t, 4> reads{};
        std::uint8_t read_count = 0;
        std::optional<std::uint32_t> write;
        void read(std::uint32_t slot) { reads[read_count++] = slot; }
    };
    static Access access_of(ProgramOp op, const ProgramInstruction& in) {
        Access access;
        const Shape shape = shape_of(op);
        switch (shape.form) {
            case Form::Store:
                access.read(in.a);
                access.read(in.b);
                access.write = in.dst;
                return access;
            case Form::Accumulate:
            case Form::Combined:
                access.read(in.a);
                access.read(in.b);
                return access;
            case Form::To:
                access.read(in.b);
                return access;
            case Form::From:
                access.read(in.a);
                return access;
            case Form::Other:
                break;
        }
        using enum ProgramOp;
        switch (op) {
            case Load:
            case JumpIfZero:
                access.read(in.a);
                break;
            case JumpUnless:
                access.read(in.a);
                access.read(in.b);
                break;
            case Negate:
            case Absolute:
            case SquareRoot:
            case Copy:
            case Call1:
                access.read(in.a);
                access.write = in.dst;
                break;
            case Call2:
            case Compare:
            case Logic:
                access.read(in.a);
                access.read(in.b);
                access.write = in.dst;
                break;
            case Call3:
                access.read(in.a);
                access.read(in.a + 1);
                access.read(in.a + 2);
                access.write = in.dst;
                break;
            case Choose:
                access.read(in.a);
                access.read(in.b);
                access.read(in.c);
                access.read(in.d);
                access.write = in.dst;
                break;
            case ReadAddress:
            case StoreValue:
                access.write = in.dst;
                break;
            default:
                break;
        }
        return access;
    }

    // Which values of a run are read again: for each instruction, whether
    // what it writes is read later (`kept`), and which of its reads are the
    // last of that value (`dying`, a bit per read). Walked backwards; after
    // the run's last instruction the slots are dead when the program ends
    // there, live otherwise (the interpreter goes on with them). A jump's
    // temporaries are live where it lands and, when it may fall through,
    // after it (the run's jumps go forward, so where one lands was walked
    // first; one going back finds them all live): each place where jumps
    // land keeps which temporaries are live there, for the registers that
    // carry them across. Before a jump every other slot is live (wherever it
    // lands may read any, and the interpreter after the run too).
    void analyse(std::span<const ProgramInstruction> code, std::span<const ProgramOp> operations,
                 std::size_t begin, bool ends_program) {
        kept_.assign(code.size(), false);
        dying_.assign(code.size(), 0);
        std::unordered_map<std::uint32_t, bool> live;
        bool otherwise = !ends_program;
        // Temporaries by their number from the first: few, and reused by
        // every equation.
        std::vector<std::uint8_t> temporaries(temporary_count_, ends_program ? 0 : 1);
        targets_.back().live = temporaries;
        // The accumulator leaves with the run.
        bool accumulator = !ends_program;
        targets_.back().accumulator = accumulator;
        accumulator_after_.assign(code.size(), false);
        const auto is_live = [&](std::uint32_t slot) -> bool {
            if (is_temporary(slot)) return temporaries[slot - first_temporary_] != 0;
            const auto found = live.find(slot);
            return found == live.end() ? otherwise : found->second;
        };
        const auto set_live = [&](std::uint32_t slot, bool value) {
            if (is_temporary(slot)) {
                temporaries[slot - first_temporary_] = value ? 1 : 0;
            } else {
                live[slot] = value;
            }
        };
        for (std::size_t k = code.size(); k-- > 0;) {
            if (is_jump(operations[k])) {
                live.clear();
                otherwise = true;
                const std::size_t to = code[k].dst - begin;
                if (to <= k) {
                    std::fill(temporaries.begin(), temporaries.end(), std::uint8_t{1});
                    accumulator = true;
                } else if (operations[k] == ProgramOp::Jump) {
                    temporaries = targets_[to].live;
                    accumulator = targets_[to].accumulator;
                } else {
                    for (std::size_t t = 0; t < temporaries.size(); ++t)
                        temporaries[t] |= targets_[to].live[t];
                    accumulator = accumulator || targets_[to].accumulator;
                }
            }
            accumulator_after_[k] = accumulator;
            const Form form = shape_of(operations[k]).form;
            if (form == Form::Accumulate || operations[k] == ProgramOp::Load) accumulator = false;
            if (form == Form::To || form == Form::From || form == Form::Combined ||
                operations[k] == ProgramOp::StoreValue || operations[k] == ProgramOp::StoreField)
                accumulator = true;
            const Access access = access_of(operations[k], code[k]);
            if (access.write) {
                kept_[k] = is_live(*access.write);
                set_live(*access.write, false);
            }
            for (std::uint8_t r = 0; r < access.read_count; ++r)
                if (!is_live(access.reads[r])) dying_[k] |= static_cast<std::uint8_t>(1u << r);
            for (std::uint8_t r = 0; r < access.read_count; ++r) set_live(access.reads[r], true);
            if (targets_[k].landing) {
                targets_[k].live = temporaries;
                targets_[k].accumulator = accumulator;
            }
        }
    }

    // --- Values kept in registers -------------------------------------------------------

    struct Held {
        std::uint32_t slot;
        int reg;
        // Not yet stored to its slot.
        bool dirty;
        std::size_t used;
    };
    static constexpr int kFirstHeld = 9, kLastHeld = 15;

    const Held* held(std::uint32_t slot) const {
        for (const Held& entry : held_)
            if (entry.slot == slot) return &entry;
        return nullptr;
    }

    // A slot's value to read: its register, or the slot.
    class Source {
      public:
        explicit Source(Xbyak::Address memory) : memory_(memory) {}
        Source(Xbyak::Address memory, int reg) : memory_(memory), register_(reg), in_register_(true) {}
        const Xbyak::Operand& operand() const {
            return in_register_ ? static_cast<const Xbyak::Operand&>(register_) : memory_;
        }
        bool in_register() const { return in_register_; }
        const Xbyak::Xmm& reg() const { return register_; }

      private:
        Xbyak::Address memory_;
        Xbyak::Xmm register_{0};
        bool in_register_ = false;
    };
    Source source(std::uint32_t index) {
        if (const Held* entry = held(index)) {
            const_cast<Held*>(entry)->used = clock_;
            return Source(slot(index), entry->reg);
        }
        return Source(slot(index));
    }
    // target = the value (a register copy keeps both lanes: no dependence
    // on what the target held).
    void load(const Xbyak::Xmm& target, const Source& value) {
        if (value.in_register()) {
            if (value.reg().getIdx() != target.getIdx()) out_.movapd(target, value.reg());
        } else {
            out_.movsd(target, value.operand());
        }
    }

    // Stores what is not in memory yet; the registers keep their values.
    void flush(std::uint8_t except_dying = 0, const Access* access = nullptr) {
        for (Held& entry : held_) {
            if (!entry.dirty) continue;
            bool dies = false;
            for (std::uint8_t r = 0; access != nullptr && r < access->read_count; ++r)
                dies = dies || (((except_dying >> r) & 1u) != 0 && access->reads[r] == entry.slot);
            if (dies) continue;
            out_.movsd(slot(entry.slot), Xbyak::Xmm(entry.reg));
            entry.dirty = false;
        }
    }
    // Every register given up (a call clobbers them, a landing may come from
    // elsewhere): what is not in memory yet is stored first.
    void release_all() {
        flush();
        held_.clear();
    }
    // A register for a new value, none of `busy`: a free one, else the least
    // recently used one, stored first when not in memory yet.
    Xbyak::Xmm allocate(std::uint32_t busy) {
        for (int reg = kFirstHeld; reg <= kLastHeld; ++reg) {
            if ((busy >> reg) & 1u) continue;
            bool taken = false;
            for (const Held& entry : held_) taken = taken || entry.reg == reg;
            if (!taken) return Xbyak::Xmm(reg);
        }
        auto victim = held_.end();
        for (auto entry = held_.begin(); entry != held_.end(); ++entry) {
            if ((busy >> entry->reg) & 1u) continue;
            if (victim == held_.end() || entry->used < victim->used) victim = entry;
        }
        const int reg = victim->reg;
        if (victim->dirty) out_.movsd(slot(victim->slot), Xbyak::Xmm(reg));
        held_.erase(victim);
        return Xbyak::Xmm(reg);
    }
    // The registers of the values an instruction reads, which its result
    // must not take before it has read them.
    std::uint32_t busy_for(const Access& access) const {
        std::uint32_t busy = 0;
        for (std::uint8_t r = 0; r < access.read_count; ++r)
            if (const Held* entry = held(access.reads[r])) busy |= 1u << entry->reg;
        return busy;
    }
    // After an instruction: the values it read for the last time go, and
    // what it wrote (in `value`) is kept, in `value` itself when that is a
    // register of the set, or dropped when nothing reads it.
    void retire(const Access& access, std::uint8_t dying, std::optional<Xbyak::Xmm> value, bool kept) {
        for (std::uint8_t r = 0; r < access.read_count; ++r) {
            if (((dying >> r) & 1u) == 0) continue;
            const std::uint32_t gone = access.reads[r];
            std::erase_if(held_, [gone](const Held& entry) { return entry.slot == gone; });
        }
        if (!access.write) return;
        const std::uint32_t written = *access.write;
        std::erase_if(held_, [written](const Held& entry) { return entry.slot == written; });
        if (!kept || !value) return;
        Xbyak::Xmm reg = *value;
        if (reg.getIdx() < kFirstHeld) {
            reg = allocate_result(0);
            out_.movapd(reg, *value);
        } else {
            // The register may still be counted for a value it held before.
            const int index = reg.getIdx();
            std::erase_if(held_, [index](const Held& entry) { return entry.reg == index; });
        }
        held_.push_back({written, reg.getIdx(), true, clock_});
    }

    // --- One instruction ----------------------------------------------------------------

    // One instruction alone. No broadcast value stays (a call keeps no
    // vector register).
    void scalar(ProgramOp op, const ProgramInstruction& in, std::size_t index) {
        ++clock_;
        settle_for({&op, 1}, {&in, 1}, {});
        clear_cache();
        const Access access = access_of(op, in);
        const std::uint8_t dying = dying_[index];
        const bool kept = kept_[index];
        preferred_ = kept ? preferred_for(index) : -1;
        std::optional<Xbyak::Xmm> value = instruction(op, in, access, dying, kept);
        retire(access, dying, value, kept);
        if (op == ProgramOp::StoreValue && direct_.values) {
            // Its slot holds it already.
            for (Held& entry : held_)
                if (entry.slot == in.dst) entry.dirty = false;
        }
        preferred_ = -1;
    }

    // The register a value written at `index` had best take: where a way
    // to a place not reached yet put it (a branch's result, fixed for the
    // join by the branch that jumped there first), or, for a value copied on
    // by the next instruction and read no more, where its copy goes. Taken
    // there, the other branches need no move at the join.
    int preferred_for(std::size_t index) const {
        const Access access = access_of(run_operations_[index], run_code_[index]);
        if (!access.write) return -1;
        if (const int reg = hint(*access.write); reg >= 0) return reg;
        const std::size_t next = index + 1;
        if (next < run_code_.size() && !targets_[next].landing && run_operations_[next] == ProgramOp::Copy &&
            run_code_[next].a == *access.write && (dying_[next] & 1u) != 0)
            return hint(run_code_[next].dst);
        return -1;
    }
    int hint(std::uint32_t slot) const {
        for (const std::size_t at : pending_)
            for (const Held& entry : targets_[at].held)
                if (entry.slot == slot) return entry.reg;
        return -1;
    }
    // A register for a value written: the preferred one when it is free.
    Xbyak::Xmm allocate_result(std::uint32_t busy) {
        if (preferred_ >= kFirstHeld && ((busy >> preferred_) & 1u) == 0) {
            bool taken = false;
            for (const Held& entry : held_) taken = taken || entry.reg == preferred_;
            if (!taken) return Xbyak::Xmm(preferred_);
        }
        return allocate(busy);
    }

    // A value held in a register, loaded into the accumulator only to be
    // stored as a derivative (the end of an equation whose value an if
    // chose): stored from its register, when nothing reads the accumulator
    // before it is set again.
    bool stored_from_register(std::size_t index) {
        const std::size_t store = index + 1;
        if (run_operations_[index] != ProgramOp::Load || store >= run_code_.size() ||
            run_operations_[store] != ProgramOp::StoreField || targets_[store].landing ||
            hoisted_[store] != 0 || accumulator_after_[store])
            return false;
        const ProgramInstruction& load = run_code_[index];
        const Held* value = held(load.a);
        if (value == nullptr) return false;
        ++clock_;
        settle_for({&run_operations_[store], 1}, {&run_code_[store], 1}, {});
        clear_cache();
        store_field(run_code_[store], Xbyak::Xmm(value->reg));
        retire(access_of(ProgramOp::Load, load), dying_[index], std::nullopt, false);
        return true;
    }

    // A register for the result of an instruction that writes a slot: one
    // of the set when the value is kept, xmm1 otherwise; the first operand's
    // own register when this was its last read.
    Xbyak::Xmm result_register(const Access& access, std::uint8_t dying, bool kept) {
        if (!kept) return xmm1;
        if ((dying & 1u) != 0 && access.read_count > 0) {
            if (const Held* entry = held(access.reads[0])) {
                // Not when the same value is read again by this instruction.
                bool again = false;
                for (std::uint8_t r = 1; r < access.read_count; ++r) again = again || access.reads[r] == access.reads[0];
                if (!again) return Xbyak::Xmm(entry->reg);
            }
        }
        return allocate_result(busy_for(access));
    }

    // A call: what the registers hold goes to memory (but for the values
    // this call reads for the last time, which its arguments take), and no
    // register keeps anything after it.
    void call_out(const void* function, const Access& access, std::uint8_t dying) {
        flush(dying, &access);
        call(function);
        held_.clear();
    }

    // The instruction's code; answers the register holding what it writes
    // (none when it writes nothing, or nothing needs what it writes).
    std::optional<Xbyak::Xmm> instruction(ProgramOp op, const ProgramInstruction& in, const Access& access,
                                          std::uint8_t dying, bool kept) {
        const Shape shape = shape_of(op);
        const bool basic_op = shape.op < kPower;
        switch (shape.form) {
            case Form::Store: {
                if (!kept) return std::nullopt;
                if (basic_op) {
                    const Xbyak::Xmm target = result_register(access, dying, kept);
                    load(target, source(in.a));
                    basic(shape.op, target, source(in.b).operand());
                    return target;
                }
                keep_accumulator();
                load(xmm0, source(in.a));
                load(xmm1, source(in.b));
                power_or_modulo(shape.op, access, dying);
                const Xbyak::Xmm target = allocate_result(0);
                out_.movapd(target, xmm0);
                restore_accumulator();
                return target;
            }
            case Form::Accumulate:
                // a into the accumulator, then as accumulator op b.
                load(xmm0, source(in.a));
                [[fallthrough]];
            case Form::To:
                if (basic_op) {
                    basic(shape.op, xmm0, source(in.b).operand());
                } else {
                    load(xmm1, source(in.b));
                    power_or_modulo(shape.op, access, dying);
                }
                return std::nullopt;
            case Form::From:
                if (basic_op) {
                    load(xmm1, source(in.a));
                    basic(shape.op, xmm1, xmm0);
                    out_.movapd(xmm0, xmm1);
                } else {
                    out_.movapd(xmm1, xmm0);
                    load(xmm0, source(in.a));
                    power_or_modulo(shape.op, access, dying);
                }
                return std::nullopt;
            case Form::Combined:
                load(xmm1, source(in.a));
                basic(shape.inner, xmm1, source(in.b).operand());
                basic(shape.op, xmm0, xmm1);
                return std::nullopt;
            case Form::Other:
                break;
        }
        using enum ProgramOp;
        switch (op) {
            case Load:
                load(xmm0, source(in.a));
                return std::nullopt;
            case Negate:
            case Absolute:
            case Copy: {
                // The sign as a bit, as -x and fabs(x) are: any value, NaN too.
                if (!kept) return std::nullopt;
                const Xbyak::Xmm target = result_register(access, dying, kept);
                load(target, source(in.a));
                if (op == Negate) out_.xorpd(target, constant(-0.0));
                if (op == Absolute) out_.andpd(target, constant(kMagnitude));
                return target;
            }
            case SquareRoot: {
                if (!kept) return std::nullopt;
                const Xbyak::Xmm target = result_register(access, dying, kept);
                load(target, source(in.a));
                out_.sqrtsd(target, target);
                return target;
            }
            case Call1:
            case Call2:
            case Call3: {
                // Always made: a built-in may draw a random number.
                keep_accumulator();
                load(xmm0, source(in.a));
                if (op == Call3) {
                    load(xmm1, source(in.a + 1));
                    load(xmm2, source(in.a + 2));
                } else {
                    load_bits(xmm2, utils::kNaN);
                    if (op == Call2) {
                        load(xmm1, source(in.b));
                    } else {
                        out_.movapd(xmm1, xmm2);
                    }
                }
                call_out(reinterpret_cast<const void*>(kBuiltinFunctions[detail_of(in)].apply), access, dying);
                std::optional<Xbyak::Xmm> target;
                if (kept) {
                    target = allocate_result(0);
                    out_.movapd(*target, xmm0);
                }
                restore_accumulator();
                return target;
            }
            case Compare:
                if (!kept) return std::nullopt;
                holds(static_cast<RelationalType>(detail_of(in)), source(in.a), source(in.b));
                out_.andpd(xmm1, constant(1.0));
                return xmm1;
            case Choose:
                if (!kept) return std::nullopt;
                return choose(in, access, dying);
            case Logic:
                // Each side true when not 0 (NaN included, as != answers),
                // the masks combined, 1 or 0 out.
                if (!kept) return std::nullopt;
                load(xmm1, source(in.a));
                out_.cmpneqsd(xmm1, constant(0.0));
                load(xmm2, source(in.b));
                out_.cmpneqsd(xmm2, constant(0.0));
                if (static_cast<LogicalType>(detail_of(in)) == LogicalType::And) {
                    out_.andpd(xmm1, xmm2);
                } else {
                    out_.orpd(xmm1, xmm2);
                }
                out_.andpd(xmm1, constant(1.0));
                return xmm1;
            case ReadAddress: {
                if (!kept) return std::nullopt;
                const Xbyak::Xmm target = allocate_result(0);
                out_.mov(rax, bound(in.b));
                out_.movsd(target, qword[rax]);
                return target;
            }
            case StoreValue:
                // The component's value always; the slot only as a register
                // for the instructions that read it. Through the direct base
                // the two are one place.
                if (direct_.values) {
                    out_.movsd(slot(in.dst), xmm0);
                    return xmm0;
                }
                out_.mov(rax, bound(in.b));
                out_.movsd(qword[rax], xmm0);
                return xmm0;
            case StoreField:
                store_field(in, xmm0);
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    // --- Jumps -------------------------------------------------------------------------
    //
    // The bases move with the operands, so where a jump lands they must be
    // where every way there left them: the first jump to a place (or the
    // code falling into it, when no jump came before) fixes them, and every
    // other way moves them there first. The registers likewise: the first
    // way to a place fixes which temporaries live there sit in which
    // register (`Target::held`), and every other way puts them there (a move,
    // or a load of one it had in memory) or, where the first had one in
    // memory, stores it. A branch's result thus reaches the code after the
    // join in a register, as a compiler's would, instead of through its
    // slot. Other values (a component's, kept for later equations) are
    // stored before a jump or landing and not carried: a join of ways that
    // kept different ones would have to load them all.

    struct Target {
        bool landing = false;
        bool placed = false;
        std::int64_t values = 0, bounds = 0, direct = 0, fields = 0;
        // The temporaries live here (`analyse`), by number from the first,
        // and whether the accumulator is.
        std::vector<std::uint8_t> live;
        bool accumulator = true;
        // Where the temporaries live here are, once a way here fixed it:
        // in these registers, the others in their slots.
        bool fixed = false;
        std::vector<Held> held;
        Xbyak::Label label;
    };

    static bool is_jump(ProgramOp op) {
        return op == ProgramOp::Jump || op == ProgramOp::JumpIfZero || op == ProgramOp::JumpUnless;
    }

    void move_base(Base& base, std::int64_t origin) {
        if (base.origin == origin) return;
        out_.add(base.reg, static_cast<std::uint32_t>((origin - base.origin) * 8));
        base.origin = origin;
    }
    // The bases as a way to `target` must leave them.
    void bases_for(Target& target) {
        if (!target.placed) {
            target.placed = true;
            target.values = values_.origin;
            target.bounds = bounds_.origin;
            target.direct = direct_base_.origin;
            target.fields = fields_.origin;
            return;
        }
        move_base(values_, target.values);
        move_base(bounds_, target.bounds);
        move_base(direct_base_, target.direct);
        move_base(fields_, target.fields);
    }
    void arrive(std::size_t at) {
        if (at == targets_.size() - 1 && ends_program_) {
            // The program ends here: no slot is read again.
            cache_.clear();
        } else {
            clear_cache();
        }
        Target& target = targets_[at];
        if (falls_through_) {
            carry_to(target, false);
            bases_for(target);
        } else if (target.placed) {
            // Only jumps come here (the code before ends in one): the
            // bases and registers are as they left them.
            values_.origin = target.values;
            bounds_.origin = target.bounds;
            direct_base_.origin = target.direct;
            fields_.origin = target.fields;
        } else {
            // Nothing comes here before: the bases as they are (a jump back
            // may come later).
            bases_for(target);
        }
        held_ = target.held;
        for (Held& entry : held_) entry.used = clock_;
        target.fixed = true;
        std::erase(pending_, at);
        falls_through_ = true;
        out_.L(target.label);
    }

    void jump(ProgramOp op, const ProgramInstruction& in, std::size_t index, std::size_t to) {
        ++clock_;
        for (Cached& entry : cache_) write_back(entry);
        Target& target = targets_[to];
        // Moving a base changes the flags: before the comparison; the
        // registers are put in place after it, by moves, loads and stores,
        // which keep the flags.
        bases_for(target);
        constexpr auto kNear = Xbyak::CodeGenerator::T_NEAR;
        switch (op) {
            case ProgramOp::Jump:
                carry_to(target, false);
                out_.jmp(target.label, kNear);
                falls_through_ = false;
                return;
            case ProgramOp::JumpIfZero: {
                // Equal to zero, and not unordered (NaN is not 0).
                Xbyak::Label other;
                load(xmm1, source(in.a));
                out_.xorpd(xmm2, xmm2);
                out_.ucomisd(xmm1, xmm2);
                carry_to(target, true);
                out_.jp(other);
                out_.je(target.label, kNear);
                out_.L(other);
                break;
            }
            case ProgramOp::JumpUnless: {
                const bool below =
                    compare_for_jump(static_cast<RelationalType>(detail_of(in)), source(in.a), source(in.b));
                carry_to(target, true);
                if (below) {
                    out_.jb(target.label, kNear);
                } else {
                    out_.jbe(target.label, kNear);
                }
                break;
            }
            default:
                break;
        }
        // What the jump read for the last time goes.
        retire(access_of(op, in), dying_[index], std::nullopt, false);
    }

    // The registers as a way to `target` must leave them: what the first way
    // there fixes, or what it fixed. The way goes on after a jump that may
    // fall through (`on`): it keeps what it holds, and stores what a move
    // into a register would lose. Loads, stores and register moves only, so
    // the flags of a comparison before stay.
    void carry_to(Target& target, bool on) {
        const auto live_there = [&](std::uint32_t slot) {
            return is_temporary(slot) && target.live[slot - first_temporary_] != 0;
        };
        const auto find = [](std::vector<Held>& list, std::uint32_t slot) -> Held* {
            for (Held& entry : list)
                if (entry.slot == slot) return &entry;
            return nullptr;
        };
        // The values not carried reach their slots (temporaries dead there
        // need not: the way on keeps them).
        for (Held& entry : held_) {
            if (!entry.dirty || is_temporary(entry.slot)) continue;
            out_.movsd(slot(entry.slot), Xbyak::Xmm(entry.reg));
            entry.dirty = false;
        }
        if (!target.fixed) {
            target.fixed = true;
            target.held.clear();
            for (const Held& entry : held_)
                if (live_there(entry.slot)) target.held.push_back(entry);
            pending_.push_back(static_cast<std::size_t>(&target - targets_.data()));
            return;
        }
        std::vector<Held>& wanted = target.held;
        // Registers written here: the wanted ones (and xmm1 for a cycle);
        // what a pair left in them is theirs no more.
        std::uint32_t written = 0;
        for (const Held& entry : wanted) {
            written |= 1u << entry.reg;
            forget_register(entry.reg);
        }
        for (Held& entry : held_) {
            const Held* there = find(wanted, entry.slot);
            const bool in_place = there != nullptr && there->reg == entry.reg;
            // Live there but kept in memory there, or in memory there and
            // not here; or lost here to a move while the way goes on.
            const bool store =
                entry.dirty && ((live_there(entry.slot) && (there == nullptr || !there->dirty)) ||
                                (on && !in_place && ((written >> entry.reg) & 1u) != 0));
            if (store) {
                out_.movsd(slot(entry.slot), Xbyak::Xmm(entry.reg));
                entry.dirty = false;
            }
        }
        // Register moves, in an order that reads every source before it is
        // overwritten; a cycle goes through xmm1.
        struct Move {
            int from, to;
        };
        std::vector<Move> moves;
        for (const Held& entry : wanted)
            if (const Held* here = find(held_, entry.slot); here != nullptr && here->reg != entry.reg)
                moves.push_back({here->reg, entry.reg});
        while (!moves.empty()) {
            bool moved = false;
            for (auto move = moves.begin(); move != moves.end(); ++move) {
                const bool source = std::any_of(moves.begin(), moves.end(),
                                                [&](const Move& other) { return other.from == move->to; });
                if (source) continue;
                out_.movapd(Xbyak::Xmm(move->to), Xbyak::Xmm(move->from));
                moves.erase(move);
                moved = true;
                break;
            }
            if (moved) continue;
            const int saved = moves.front().to;
            out_.movapd(xmm1, Xbyak::Xmm(saved));
            for (Move& move : moves)
                if (move.from == saved) move.from = 1;
        }
        for (const Held& entry : wanted)
            if (find(held_, entry.slot) == nullptr) out_.movsd(Xbyak::Xmm(entry.reg), slot(entry.slot));
        if (!on) return;
        // The way on holds what was wanted there, and what no move touched.
        std::vector<Held> kept = wanted;
        for (const Held& entry : held_)
            if (((written >> entry.reg) & 1u) == 0 && find(kept, entry.slot) == nullptr)
                kept.push_back(entry);
        for (Held& entry : kept) entry.used = clock_;
        held_ = std::move(kept);
    }

    // The comparison of a jump taken unless it holds; answers whether the
    // jump is "below" (taken for NaN through the carry flag), else "below or
    // equal". An unordered comparison (a NaN) sets the carry and zero flags,
    // so both take it: with NaN no comparison holds.
    bool compare_for_jump(RelationalType type, const Source& a, const Source& b) {
        using enum RelationalType;
        switch (type) {
            case GreaterThan:
            case GreaterThanOrEqual:
                load(xmm1, a);
                out_.ucomisd(xmm1, b.operand());
                break;
            case LessThan:
            case LessThanOrEqual:
                load(xmm1, b);
                out_.ucomisd(xmm1, a.operand());
                break;
            case Equal:
                // |a - b| < tolerance: the tolerance above the distance.
                distance(xmm1, a, b);
                out_.movsd(xmm2, constant(kEqualityTolerance));
                out_.ucomisd(xmm2, xmm1);
                break;
            case NotEqual:
                distance(xmm1, a, b);
                out_.ucomisd(xmm1, constant(kEqualityTolerance));
                break;
        }
        return type == GreaterThanOrEqual || type == LessThanOrEqual;
    }

    // |a - b|, as fabs(a - b): the difference, its sign bit cleared.
    void distance(const Xbyak::Xmm& target, const Source& a, const Source& b) {
        load(target, a);
        out_.subsd(target, b.operand());
        out_.andpd(target, constant(kMagnitude));
    }

    // All ones in the low lane of xmm1 when comparison `type` of a and b
    // holds, else zeros (cmpltsd and cmplesd are false for NaN, as every
    // comparison of the language is); clobbers xmm2.
    void holds(RelationalType type, const Source& a, const Source& b) {
        using enum RelationalType;
        switch (type) {
            case LessThan:
                load(xmm1, a);
                out_.cmpltsd(xmm1, b.operand());
                return;
            case LessThanOrEqual:
                load(xmm1, a);
                out_.cmplesd(xmm1, b.operand());
                return;
            case GreaterThan:
                load(xmm1, b);
                out_.cmpltsd(xmm1, a.operand());
                return;
            case GreaterThanOrEqual:
                load(xmm1, b);
                out_.cmplesd(xmm1, a.operand());
                return;
            case Equal:
                distance(xmm1, a, b);
                out_.cmpltsd(xmm1, constant(kEqualityTolerance));
                return;
            case NotEqual:
                distance(xmm2, a, b);
                out_.movsd(xmm1, constant(kEqualityTolerance));
                out_.cmpltsd(xmm1, xmm2);
                return;
        }
    }

    // dst = c when the comparison holds, else d, the bits of the one chosen,
    // in xmm1. The language's min and max (a < b ? a : b and the like) are
    // minsd and maxsd, which answer their second operand for NaN and for
    // equal operands, as the choice does.
    Xbyak::Xmm choose(const ProgramInstruction& in, const Access& access, std::uint8_t dying) {
        const auto type = static_cast<RelationalType>(detail_of(in));
        const bool less = type == RelationalType::LessThan, greater = type == RelationalType::GreaterThan;
        if ((less || greater) && ((in.c == in.a && in.d == in.b) || (in.c == in.b && in.d == in.a))) {
            // a < b ? a : b is min(a, b), a < b ? b : a is max(b, a); > the other way round.
            const bool first = in.c == in.a;
            load(xmm1, source(first ? in.a : in.b));
            const Source other = source(first ? in.b : in.a);
            if (less == first) {
                out_.minsd(xmm1, other.operand());
            } else {
                out_.maxsd(xmm1, other.operand());
            }
            return xmm1;
        }
        holds(type, source(in.a), source(in.b));
        // The value when it holds, read for the last time from a register of
        // its own: the choice is made there.
        if (const Held* then_value = held(in.c);
            then_value != nullptr && in.d != in.c && ((dying >> 2) & 1u) != 0 && access.reads[2] == in.c) {
            const Xbyak::Xmm target(then_value->reg);
            out_.andpd(target, xmm1);
            load(xmm8, source(in.d));
            out_.andnpd(xmm1, xmm8);
            out_.orpd(target, xmm1);
            return target;
        }
        load(xmm2, source(in.c));
        out_.andpd(xmm2, xmm1);
        load(xmm8, source(in.d));
        out_.andnpd(xmm1, xmm8);
        out_.orpd(xmm1, xmm2);
        return xmm1;
    }

    // A constant of the pool, read as 16 bytes or 8.
    Xbyak::Address constant(double value) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        auto found = pool_.find(bits);
        if (found == pool_.end()) found = pool_.emplace(bits, std::make_unique<Xbyak::Label>()).first;
        return ptr[rip + *found->second];
    }
    // All bits but the sign's.
    static inline const double kMagnitude = std::bit_cast<double>(~(std::uint64_t{1} << 63));

    // --- Two equations at once ---------------------------------------------------------
    //
    // A model's equations are often the same formula over neighbouring
    // states: x[i + 1] - x[i - 2] for every i, whose slots lie side by side
    // as the states do. Two such equations run as one in the two lanes of a
    // vector register: each lane does the same IEEE operation on the same
    // operands in the same order as the equation alone would, so the results
    // are the same to the bit, at about half the arithmetic.

    // An equation here: instructions that compute from slots and
    // temporaries into the accumulator and temporaries of their own, ending
    // in one store of the accumulator. It sets the accumulator before it
    // reads it, and writes each temporary before it reads it, so that two
    // such equations have nothing of each other in their registers. No
    // call, jump or read of a bound double. The length of the one starting
    // at `at`, or 0.
    static constexpr std::size_t kPairTemporaries = 6;
    std::size_t equation_length(std::span<const ProgramInstruction> code, std::span<const ProgramOp> operations,
                                std::size_t at) const {
        bool accumulator = false;
        std::array<std::uint32_t, kPairTemporaries> written{};
        std::size_t temporaries = 0;
        const auto was_written = [&](std::uint32_t slot) {
            return std::find(written.begin(), written.begin() + temporaries, slot) != written.begin() + temporaries;
        };
        std::size_t calls = 0;
        for (std::size_t i = at; i < code.size(); ++i) {
            const ProgramOp op = operations[i];
            if (op == ProgramOp::StoreField || op == ProgramOp::StoreValue) {
                // A call in a pair costs its arguments and results through
                // memory, and what the registers hold kept there too: worth
                // it only where there is arithmetic enough around it.
                if (calls != 0 && i - at < (kArithmeticPerCall + 1) * calls) return 0;
                return accumulator ? i + 1 - at : 0;
            }
            if (!in_equation(op, code[i])) return 0;
            calls += calls_out(op) ? 1 : 0;
            const Access access = access_of(op, code[i]);
            for (std::uint8_t r = 0; r < access.read_count; ++r)
                if (is_temporary(access.reads[r]) && !was_written(access.reads[r])) return 0;
            const Form form = shape_of(op).form;
            if (form == Form::To || form == Form::From || form == Form::Combined) {
                if (!accumulator) return 0;
            } else if (form == Form::Accumulate || op == ProgramOp::Load) {
                accumulator = true;
            }
            if (access.write) {
                if (!is_temporary(*access.write)) return 0;
                if (!was_written(*access.write)) {
                    if (temporaries == kPairTemporaries) return 0;
                    written[temporaries++] = *access.write;
                }
            }
        }
        return 0;
    }
    static constexpr std::size_t kArithmeticPerCall = 6;
    static bool calls_out(ProgramOp op) {
        const Shape shape = shape_of(op);
        return op == ProgramOp::Call1 || op == ProgramOp::Call2 || op == ProgramOp::Call3 ||
               (shape.form != Form::Other && shape.form != Form::Combined && shape.op >= kPower);
    }
    // The instructions an equation may hold: + - * / ^ % in every form, sign
    // changes, square roots, copies, comparisons, logic, choices, and calls
    // of built-ins that draw no random number (a pair makes its two calls one
    // after the other, which changes nothing for a pure function).
    static bool in_equation(ProgramOp op, const ProgramInstruction& in) {
        const Shape shape = shape_of(op);
        if (shape.form == Form::Combined) return true;
        if (shape.form != Form::Other) return true;
        using enum ProgramOp;
        switch (op) {
            case Load:
            case Negate:
            case Absolute:
            case SquareRoot:
            case Copy:
            case Compare:
            case Logic:
            case Choose:
                return true;
            case Call1:
            case Call2:
            case Call3:
                return has_builtin(detail_of(in)) &&
                       kBuiltinFunctions[detail_of(in)].evaluation == BuiltinEvaluation::Value;
            default:
                return false;
        }
    }
    bool is_temporary(std::uint32_t slot) const { return slot >= first_temporary_; }

    // Whether two equations of the same length can run as one: the same
    // operations on the same temporaries, the second reading nothing the
    // first writes (its only slot write is a value store's own slot), and
    // no temporary of the second needed after it (the registers hold it
    // only in the pair). Not when most operand pairs would need two loads
    // each: there the pair costs what the two alone do.
    bool pairs(std::span<const ProgramInstruction> first, std::span<const ProgramInstruction> second,
               std::span<const ProgramOp> operations, std::size_t second_at) const {
        const std::size_t last = first.size() - 1;
        const bool writes_slot = operations[last] == ProgramOp::StoreValue;
        std::size_t apart = 0, together = 0;
        for (std::size_t i = 0; i < first.size(); ++i) {
            const ProgramOp op = operations[i];
            if (first[i].head != second[i].head) return false;
            const Access mine = access_of(op, first[i]), theirs = access_of(op, second[i]);
            for (std::uint8_t r = 0; r < mine.read_count; ++r) {
                const std::uint32_t a = mine.reads[r], b = theirs.reads[r];
                if (is_temporary(a) || is_temporary(b)) {
                    if (a != b) return false;
                    continue;
                }
                if (writes_slot && b == first[last].dst) return false;
                ++(b == a || b == a + 1 || is_cached(a, b) ? together : apart);
            }
            if (mine.write && mine.write != theirs.write && i != last) return false;
            if (op == ProgramOp::Choose && choice_pattern(first[i]) != choice_pattern(second[i])) return false;
            // The temporary's last value dies in the pair.
            if (theirs.write && is_temporary(*theirs.write) && kept_[second_at + i]) {
                bool dies = false;
                for (std::size_t k = i + 1; k < second.size(); ++k) {
                    const Access later = access_of(operations[k], second[k]);
                    for (std::uint8_t r = 0; r < later.read_count; ++r)
                        dies = dies || (later.reads[r] == *theirs.write && ((dying_[second_at + k] >> r) & 1u) != 0);
                }
                if (!dies) return false;
            }
        }
        return apart <= together;
    }
    bool lands_within(std::size_t from, std::size_t to) const {
        for (std::size_t k = from; k < to; ++k)
            if (targets_[k].landing) return true;
        return false;
    }

    // The equations of `length` at `first` and at `second` run as a pair.
    bool like(std::span<const ProgramInstruction> code, std::span<const ProgramOp> operations, std::size_t first,
              std::size_t second, std::size_t length) const {
        return second + length <= code.size() && equation_length(code, operations, second) == length &&
               !lands_within(first + 1, first + length) && !lands_within(second, second + length) &&
               std::equal(operations.begin() + first, operations.begin() + first + length,
                          operations.begin() + second) &&
               pairs(code.subspan(first, length), code.subspan(second, length),
                     operations.subspan(first, length), second);
    }

    // A like equation further on that can be made right after the one at
    // `first`, which its neighbour does not pair with: the formula of a
    // model's states is often a few equations per state (rates, then the
    // derivative), so like equations stand a few apart. Making one earlier
    // changes nothing when nothing between writes what it reads, reads what
    // it writes, or writes the same component, and no jump or landing lies
    // between; equations are pure, so there is no effect to keep in order.
    // The one found is not the run's last equation, so that the accumulator
    // the run leaves is the same.
    static constexpr std::size_t kHoistReach = 12;
    std::optional<std::size_t> hoistable_partner(std::span<const ProgramInstruction> code,
                                                 std::span<const ProgramOp> operations, std::size_t first,
                                                 std::size_t length) const {
        const std::size_t from = first + length;
        std::size_t candidate = from;
        for (std::size_t seen = 0; candidate < code.size() && seen < kHoistReach; ++seen) {
            if (hoisted_[candidate] != 0) {
                candidate += hoisted_[candidate];
                continue;
            }
            if (targets_[candidate].landing || is_jump(operations[candidate]) ||
                operations[candidate] == ProgramOp::ReadAddress)
                return std::nullopt;
            const std::size_t found = equation_length(code, operations, candidate);
            if (found == length && candidate + length < code.size() &&
                equation_length(code, operations, candidate + length) != 0 &&
                like(code, operations, first, candidate, length) && movable(code, operations, from, candidate, length))
                return candidate;
            candidate += found == 0 ? 1 : found;
        }
        return std::nullopt;
    }
    // Whether the equation at `at` may be made before the instructions
    // [from, at) (but those made early already).
    bool movable(std::span<const ProgramInstruction> code, std::span<const ProgramOp> operations, std::size_t from,
                 std::size_t at, std::size_t length) const {
        const ProgramInstruction& store = code[at + length - 1];
        const bool value = operations[at + length - 1] == ProgramOp::StoreValue;
        for (std::size_t k = from; k < at; ++k) {
            if (hoisted_[k] != 0) {
                k += hoisted_[k] - 1;
                continue;
            }
            const ProgramOp op = operations[k];
            if (is_jump(op) || op == ProgramOp::ReadAddress || targets_[k].landing) return false;
            if ((op == ProgramOp::StoreValue || op == ProgramOp::StoreField) && code[k].b == store.b) return false;
            const Access between = access_of(op, code[k]);
            for (std::uint8_t r = 0; r < between.read_count; ++r)
                if (value && between.reads[r] == store.dst) return false;
            if (between.write && !is_temporary(*between.write)) {
                if (value && *between.write == store.dst) return false;
                for (std::size_t e = at; e < at + length; ++e) {
                    const Access mine = access_of(operations[e], code[e]);
                    for (std::uint8_t r = 0; r < mine.read_count; ++r)
                        if (mine.reads[r] == *between.write) return false;
                }
            }
        }
        return true;
    }

    // Which operands of a choice are the same slot (min and max are written
    // for the pattern of the pair's first equation).
    static std::uint8_t choice_pattern(const ProgramInstruction& in) {
        return static_cast<std::uint8_t>((in.c == in.a) | (in.c == in.b) << 1 | (in.d == in.a) << 2 |
                                         (in.d == in.b) << 3);
    }

    // Both lanes of `target`: slot `low`'s value and slot `high`'s.
    void load_pair(const Xbyak::Xmm& target, std::uint32_t low, std::uint32_t high) {
        const Xbyak::Xmm source = source_pair(target, low, high);
        if (source.getIdx() != target.getIdx()) out_.movapd(target, source);
    }
    // A register holding slot `low`'s value and slot `high`'s, for reading
    // only. Pairs read the same values again and again (a parameter in both
    // lanes that most equations share, the states of a formula's first
    // equation in its second, the values an equation stored for the next
    // ones): what a pair loads stays in a register of `kCacheRegisters`
    // until a slot of it is written, the register is needed, or scalar code
    // (whose calls keep no vector register) comes.
    Xbyak::Xmm source_pair(const Xbyak::Xmm&, std::uint32_t low, std::uint32_t high) {
        if (Cached* found = cached(low, high)) {
            found->used = ++cache_clock_;
            pinned_ |= 1u << found->reg;
            return Xbyak::Xmm(found->reg);
        }
        // The slots must hold what a register holds of them.
        for (Cached& entry : cache_)
            if (entry.low == low || entry.high == low || entry.low == high || entry.high == high) write_back(entry);
        const Xbyak::Xmm reg = cache_register(low, high);
        if (high == low + 1 && direct(low) && direct(high)) {
            out_.movupd(reg, ptr[at(direct_base_, low)]);
        } else if (high == low + 1 && !direct(low) && !direct(high)) {
            out_.movupd(reg, ptr[at(values_, low)]);
        } else if (high != low) {
            out_.movsd(reg, slot(low));
            out_.movhpd(reg, slot(high));
        } else if (has_sse3_) {
            out_.movddup(reg, slot(low));
        } else {
            out_.movsd(reg, slot(low));
            out_.unpcklpd(reg, reg);
        }
        return reg;
    }
    struct Cached {
        std::uint32_t low, high;
        int reg;
        std::size_t used;
        // The lanes are a pair's stored values not yet written to their
        // slots: written when the register goes, unless nothing reads them.
        bool dirty = false;
    };
    void write_back(Cached& entry) {
        if (!entry.dirty) return;
        out_.movlpd(slot(entry.low), Xbyak::Xmm(entry.reg));
        out_.movhpd(slot(entry.high), Xbyak::Xmm(entry.reg));
        entry.dirty = false;
    }
    // Every register of the cache given up, its stored values written.
    void clear_cache() {
        for (Cached& entry : cache_) write_back(entry);
        cache_.clear();
    }
    bool is_cached(std::uint32_t low, std::uint32_t high) const {
        return std::any_of(cache_.begin(), cache_.end(),
                           [&](const Cached& entry) { return entry.low == low && entry.high == high; });
    }
    Cached* cached(std::uint32_t low, std::uint32_t high) {
        for (Cached& entry : cache_)
            if (entry.low == low && entry.high == high) return &entry;
        return nullptr;
    }
    // A register of the cache for the values of (low, high): a free one, else
    // the least recently used one; never one the instruction reads already
    // or a temporary's of the pair.
    Xbyak::Xmm cache_register(std::uint32_t low, std::uint32_t high) {
        std::uint32_t blocked = pinned_;
        for (const auto& [temporary, reg] : pair_temporaries_) blocked |= 1u << reg;
        int chosen = -1;
        for (const int reg : kCacheRegisters) {
            if ((blocked >> reg) & 1u) continue;
            bool taken = false;
            for (const Cached& entry : cache_) taken = taken || entry.reg == reg;
            if (!taken) {
                chosen = reg;
                break;
            }
        }
        if (chosen < 0) {
            Cached* oldest = nullptr;
            for (Cached& entry : cache_)
                if (((blocked >> entry.reg) & 1u) == 0 && (oldest == nullptr || entry.used < oldest->used))
                    oldest = &entry;
            write_back(*oldest);
            chosen = oldest->reg;
        }
        std::erase_if(cache_, [chosen](const Cached& entry) { return entry.reg == chosen; });
        cache_.push_back({low, high, chosen, ++cache_clock_});
        pinned_ |= 1u << chosen;
        return Xbyak::Xmm(chosen);
    }
    // A slot about to be written: what a register kept of it is stale (the
    // other lane of a stored pair is written back first).
    void forget(std::uint32_t written) {
        for (Cached& entry : cache_)
            if (entry.low == written || entry.high == written) write_back(entry);
        std::erase_if(cache_, [written](const Cached& entry) { return entry.low == written || entry.high == written; });
    }
    // A register taken for something else.
    void forget_register(int reg) {
        for (Cached& entry : cache_)
            if (entry.reg == reg) write_back(entry);
        std::erase_if(cache_, [reg](const Cached& entry) { return entry.reg == reg; });
    }

    // A pair's arithmetic in three-operand forms, as the two-operand forms
    // below compute it (the same operations on the same operands, in the same
    // order); false for the forms it does not write, and then nothing is made.
    // The operands are read before the target is written, so the target may
    // be an operand's register.
    bool three_operand(const Shape& shape, const ProgramInstruction& low, const ProgramInstruction& high) {
        switch (shape.form) {
            case Form::Accumulate:
                packed(shape.op, xmm0, operand_pair(xmm0, low.a, high.a), operand_pair(xmm1, low.b, high.b));
                return true;
            case Form::From:
                packed(shape.op, xmm0, operand_pair(xmm1, low.a, high.a), xmm0);
                return true;
            case Form::Combined:
                packed(shape.inner, xmm1, operand_pair(xmm1, low.a, high.a),
                       operand_pair(xmm2, low.b, high.b));
                packed(shape.op, xmm0, xmm1);
                return true;
            case Form::Store: {
                const Xbyak::Xmm a = operand_pair(xmm1, low.a, high.a);
                const Xbyak::Xmm b = operand_pair(xmm2, low.b, high.b);
                packed(shape.op, pair_temporary(low.dst), a, b);
                return true;
            }
            default:
                return false;
        }
    }
    // target = a op b in both lanes, for + - * / (three-operand forms).
    void packed(std::uint8_t op, const Xbyak::Xmm& target, const Xbyak::Xmm& a, const Xbyak::Xmm& b) {
        using Operation =
            void (Xbyak::CodeGenerator::*)(const Xbyak::Xmm&, const Xbyak::Operand&, const Xbyak::Operand&);
        using G = Xbyak::CodeGenerator;
        static constexpr Operation kBoth[] = {&G::vaddpd, &G::vsubpd, &G::vmulpd, &G::vdivpd};
        (out_.*kBoth[op < 3 ? op : 3])(target, a, b);
    }
    // target = target op source in both lanes, for + - * /.
    void packed(std::uint8_t op, const Xbyak::Xmm& target, const Xbyak::Xmm& source) {
        basic(op, target, source, true);
    }

    // The register of a temporary in a pair, both lanes: given on its first
    // write.
    Xbyak::Xmm pair_temporary(std::uint32_t slot) {
        for (const auto& [temporary, reg] : pair_temporaries_)
            if (temporary == slot) return Xbyak::Xmm(reg);
        const int reg = kFirstHeld + static_cast<int>(pair_temporaries_.size());
        forget_register(reg);
        pair_temporaries_.emplace_back(slot, reg);
        return Xbyak::Xmm(reg);
    }
    // The values of a pair's operand, for reading only: its temporary's
    // register, or as `source_pair` finds them.
    Xbyak::Xmm operand_pair(const Xbyak::Xmm& scratch, std::uint32_t low, std::uint32_t high) {
        if (is_temporary(low)) return pair_temporary(low);
        return source_pair(scratch, low, high);
    }
    // `target` = the values of an operand.
    void into(const Xbyak::Xmm& target, std::uint32_t low, std::uint32_t high) {
        const Xbyak::Xmm source = operand_pair(target, low, high);
        if (source.getIdx() != target.getIdx()) out_.movapd(target, source);
    }

    // The lanes of xmm1 all ones where comparison `type` holds, as `holds`
    // does for one lane; clobbers xmm2 and xmm8.
    void holds_pair(RelationalType type, const ProgramInstruction& low, const ProgramInstruction& high) {
        using enum RelationalType;
        const Xbyak::Xmm a = operand_pair(xmm2, low.a, high.a);
        const Xbyak::Xmm b = operand_pair(xmm8, low.b, high.b);
        switch (type) {
            case LessThan:
                out_.movapd(xmm1, a);
                out_.cmpltpd(xmm1, b);
                return;
            case LessThanOrEqual:
                out_.movapd(xmm1, a);
                out_.cmplepd(xmm1, b);
                return;
            case GreaterThan:
                out_.movapd(xmm1, b);
                out_.cmpltpd(xmm1, a);
                return;
            case GreaterThanOrEqual:
                out_.movapd(xmm1, b);
                out_.cmplepd(xmm1, a);
                return;
            case Equal:
                out_.movapd(xmm1, a);
                out_.subpd(xmm1, b);
                out_.andpd(xmm1, constant(kMagnitude));
                out_.cmpltpd(xmm1, constant(kEqualityTolerance));
                return;
            case NotEqual:
                out_.movapd(xmm1, a);
                out_.subpd(xmm1, b);
                out_.andpd(xmm1, constant(kMagnitude));
                out_.movapd(xmm2, constant(kEqualityTolerance));
                out_.cmpltpd(xmm2, xmm1);
                out_.movapd(xmm1, xmm2);
                return;
        }
    }

    // A choice of the pair into xmm1, lane by lane as `choose` does.
    void choose_pair(const ProgramInstruction& low, const ProgramInstruction& high) {
        const auto type = static_cast<RelationalType>(detail_of(low));
        const bool less = type == RelationalType::LessThan, greater = type == RelationalType::GreaterThan;
        if ((less || greater) && ((low.c == low.a && low.d == low.b) || (low.c == low.b && low.d == low.a))) {
            const bool first = low.c == low.a;
            into(xmm1, first ? low.a : low.b, first ? high.a : high.b);
            const Xbyak::Xmm other = operand_pair(xmm2, first ? low.b : low.a, first ? high.b : high.a);
            if (less == first) {
                out_.minpd(xmm1, other);
            } else {
                out_.maxpd(xmm1, other);
            }
            return;
        }
        holds_pair(type, low, high);
        into(xmm2, low.c, high.c);
        out_.andpd(xmm2, xmm1);
        into(xmm8, low.d, high.d);
        out_.andnpd(xmm1, xmm8);
        out_.orpd(xmm1, xmm2);
    }

    // A call in a pair: the function for the low lane's arguments, then for
    // the high lane's, with the arguments, the results and what the pair
    // keeps in registers (the accumulator, the temporaries read after it) in
    // the pair area meanwhile, since a call keeps no vector register.
    static constexpr std::int32_t kKeptAccumulator = 32, kArguments = 48, kResult = 96, kKeptTemporaries = 112;
    static constexpr std::size_t kPairArea = kKeptTemporaries + 16 * kPairTemporaries;
    // Pushes and the return address leave the stack 8 bytes off 16; the
    // frame puts it back.
    static constexpr std::size_t kFrame = (kPairArea + 15) / 16 * 16 + 8;

    void call_pair(ProgramOp op, const ProgramInstruction& low, const ProgramInstruction& high,
                   std::span<const ProgramInstruction> later, std::span<const ProgramOp> later_operations) {
        const Shape shape = shape_of(op);
        const auto at = [](std::int32_t offset) { return xword[rsp + offset]; };
        // The arguments; none means the accumulator.
        std::array<std::optional<std::pair<std::uint32_t, std::uint32_t>>, 3> arguments;
        std::size_t count = 0;
        const void* function = nullptr;
        bool result_is_accumulator = false;
        if (shape.form == Form::Other) {
            function = reinterpret_cast<const void*>(kBuiltinFunctions[detail_of(low)].apply);
            count = op == ProgramOp::Call1 ? 1 : op == ProgramOp::Call2 ? 2 : 3;
            for (std::uint32_t k = 0; k < count; ++k) {
                const bool third_form = op == ProgramOp::Call3;
                const std::uint32_t l = third_form ? low.a + k : (k == 0 ? low.a : low.b);
                const std::uint32_t h = third_form ? high.a + k : (k == 0 ? high.a : high.b);
                arguments[k] = std::pair{l, h};
            }
        } else {
            function = reinterpret_cast<const void*>(shape.op == kPower ? &power : &modulo);
            count = 2;
            result_is_accumulator = shape.form != Form::Store;
            if (shape.form != Form::To) arguments[0] = std::pair{low.a, high.a};
            if (shape.form != Form::From) arguments[1] = std::pair{low.b, high.b};
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (!arguments[k]) {
                out_.movapd(at(kArguments + 16 * static_cast<std::int32_t>(k)), xmm0);
                continue;
            }
            const Xbyak::Xmm value = operand_pair(xmm1, arguments[k]->first, arguments[k]->second);
            out_.movapd(at(kArguments + 16 * static_cast<std::int32_t>(k)), value);
        }
        if (!result_is_accumulator) out_.movapd(at(kKeptAccumulator), xmm0);
        // The temporaries read after this instruction, before they are written.
        std::vector<std::pair<int, std::int32_t>> kept;
        for (std::size_t t = 0; t < pair_temporaries_.size(); ++t) {
            const std::uint32_t temporary = pair_temporaries_[t].first;
            bool read = false;
            for (std::size_t k = 0; k < later.size(); ++k) {
                const Access access = access_of(later_operations[k], later[k]);
                for (std::uint8_t r = 0; r < access.read_count; ++r) read = read || access.reads[r] == temporary;
                if (read || access.write == temporary) break;
            }
            if (!read) continue;
            const std::int32_t offset = kKeptTemporaries + 16 * static_cast<std::int32_t>(t);
            out_.movapd(at(offset), Xbyak::Xmm(pair_temporaries_[t].second));
            kept.emplace_back(pair_temporaries_[t].second, offset);
        }
        clear_cache();
        for (const std::int32_t lane : {0, 8}) {
            out_.movsd(xmm0, qword[rsp + kArguments + lane]);
            load_bits(xmm2, utils::kNaN);
            if (count >= 2) {
                out_.movsd(xmm1, qword[rsp + kArguments + 16 + lane]);
            } else {
                out_.movapd(xmm1, xmm2);
            }
            if (count == 3) out_.movsd(xmm2, qword[rsp + kArguments + 32 + lane]);
            call(function);
            out_.movsd(qword[rsp + kResult + lane], xmm0);
        }
        for (const auto& [reg, offset] : kept) out_.movapd(Xbyak::Xmm(reg), at(offset));
        if (result_is_accumulator) {
            out_.movapd(xmm0, at(kResult));
        } else {
            out_.movapd(pair_temporary(low.dst), at(kResult));
            out_.movapd(xmm0, at(kKeptAccumulator));
        }
    }

    // After a pair's instruction: the cached values it read for the last time
    // (in both lanes) go, without being written back.
    void drop_dead(ProgramOp op, const ProgramInstruction& low, const ProgramInstruction& high, std::size_t low_at,
                   std::size_t high_at, std::size_t first_end, std::size_t second_at) {
        const Access mine = access_of(op, low), theirs = access_of(op, high);
        for (std::uint8_t r = 0; r < mine.read_count; ++r) {
            if (((dying_[low_at] >> r) & 1u) == 0 || ((dying_[high_at] >> r) & 1u) == 0) continue;
            const std::uint32_t a = mine.reads[r], b = theirs.reads[r];
            if (read_before(b, first_end, second_at)) continue;
            std::erase_if(cache_, [a, b](const Cached& entry) { return entry.low == a && entry.high == b; });
        }
    }
    // Whether an instruction in [from, to) not made yet reads `slot`.
    bool read_before(std::uint32_t slot, std::size_t from, std::size_t to) const {
        for (std::size_t k = from; k < to; ++k) {
            if (hoisted_[k] != 0) {
                k += hoisted_[k] - 1;
                continue;
            }
            const Access access = access_of(run_operations_[k], run_code_[k]);
            for (std::uint8_t r = 0; r < access.read_count; ++r)
                if (access.reads[r] == slot) return true;
        }
        return false;
    }

    // The two equations in the lanes of xmm0 and of the temporaries'
    // registers, the first low; the accumulator leaves as the second left it
    // when `read_next` (the next instruction does not set it anew). A value
    // store writes its slots when something reads them (`kept_`, by the
    // index of each equation's first instruction).
    void pair(std::span<const ProgramInstruction> first, std::span<const ProgramInstruction> second,
              std::span<const ProgramOp> operations, bool read_next, std::size_t first_at, std::size_t second_at) {
        // A read the last of its value in program order is the last here
        // too, unless an instruction between the two equations that is not
        // made yet (the second was made early) reads the value.
        settle_for(operations, first, second);
        pair_temporaries_.clear();
        for (std::size_t i = 0; i < first.size(); ++i) {
            const ProgramInstruction& low = first[i];
            const ProgramInstruction& high = second[i];
            const Shape shape = shape_of(operations[i]);
            pinned_ = 0;
            if (i > 0)
                drop_dead(operations[i - 1], first[i - 1], second[i - 1], first_at + i - 1, second_at + i - 1,
                          first_at + first.size(), second_at);
            if (calls_out(operations[i])) {
                call_pair(operations[i], low, high, first.subspan(i + 1), operations.subspan(i + 1));
                continue;
            }
            if (has_avx_ && three_operand(shape, low, high)) continue;
            switch (shape.form) {
                case Form::Accumulate:
                    into(xmm0, low.a, high.a);
                    [[fallthrough]];
                case Form::To:
                    packed(shape.op, xmm0, operand_pair(xmm1, low.b, high.b));
                    continue;
                case Form::From:
                    into(xmm1, low.a, high.a);
                    packed(shape.op, xmm1, xmm0);
                    out_.movapd(xmm0, xmm1);
                    continue;
                case Form::Combined:
                    into(xmm1, low.a, high.a);
                    packed(shape.inner, xmm1, operand_pair(xmm2, low.b, high.b));
                    packed(shape.op, xmm0, xmm1);
                    continue;
                case Form::Store:
                    // Computed aside: the target may be an operand's register.
                    into(xmm1, low.a, high.a);
                    packed(shape.op, xmm1, operand_pair(xmm2, low.b, high.b));
                    out_.movapd(pair_temporary(low.dst), xmm1);
                    continue;
                case Form::Other:
                    break;
            }
            switch (operations[i]) {
                case ProgramOp::Load:
                    into(xmm0, low.a, high.a);
                    break;
                case ProgramOp::Negate:
                case ProgramOp::Absolute:
                case ProgramOp::Copy:
                    into(xmm1, low.a, high.a);
                    if (operations[i] == ProgramOp::Negate) out_.xorpd(xmm1, constant(-0.0));
                    if (operations[i] == ProgramOp::Absolute) out_.andpd(xmm1, constant(kMagnitude));
                    out_.movapd(pair_temporary(low.dst), xmm1);
                    break;
                case ProgramOp::SquareRoot:
                    out_.sqrtpd(xmm1, operand_pair(xmm1, low.a, high.a));
                    out_.movapd(pair_temporary(low.dst), xmm1);
                    break;
                case ProgramOp::Compare:
                    holds_pair(static_cast<RelationalType>(detail_of(low)), low, high);
                    out_.andpd(xmm1, constant(1.0));
                    out_.movapd(pair_temporary(low.dst), xmm1);
                    break;
                case ProgramOp::Logic:
                    into(xmm1, low.a, high.a);
                    out_.cmpneqpd(xmm1, constant(0.0));
                    into(xmm2, low.b, high.b);
                    out_.cmpneqpd(xmm2, constant(0.0));
                    if (static_cast<LogicalType>(detail_of(low)) == LogicalType::And) {
                        out_.andpd(xmm1, xmm2);
                    } else {
                        out_.orpd(xmm1, xmm2);
                    }
                    out_.andpd(xmm1, constant(1.0));
                    out_.movapd(pair_temporary(low.dst), xmm1);
                    break;
                case ProgramOp::Choose:
                    choose_pair(low, high);
                    out_.movapd(pair_temporary(low.dst), xmm1);
                    break;
                case ProgramOp::StoreValue:
                case ProgramOp::StoreField:
                    store_pair(operations[i], low, high, kept_[first_at + i], kept_[second_at + i]);
                    break;
                default:
                    break;
            }
        }
        if (read_next) out_.unpckhpd(xmm0, xmm0);
    }

    // A pair's value or field stores, from the lanes of xmm0: through the
    // direct or the fields' base, or through each one's address. A value
    // store also keeps the values for the equations that read them: in a
    // register, which writes them to their slots if one reads them there
    // (through the direct base the slots hold them already).
    void store_pair(ProgramOp op, const ProgramInstruction& low, const ProgramInstruction& high,
                    bool low_kept, bool high_kept) {
        const bool value = op == ProgramOp::StoreValue;
        // What a register kept of the slots goes first.
        if (value) {
            forget(low.dst);
            forget(high.dst);
        }
        if (value ? direct_.values : direct_.fields) {
            out_.movlpd(value ? slot(low.dst) : field(low.b), xmm0);
            out_.movhpd(value ? slot(high.dst) : field(high.b), xmm0);
        } else {
            out_.mov(rax, bound(low.b));
            out_.movlpd(qword[rax], xmm0);
            out_.mov(rax, bound(high.b));
            out_.movhpd(qword[rax], xmm0);
        }
        if (!value) return;
        if (low_kept && high_kept && low.dst != high.dst) {
            const Xbyak::Xmm reg = cache_register(low.dst, high.dst);
            out_.movapd(reg, xmm0);
            cached(low.dst, high.dst)->dirty = !direct_.values;
        } else if (!direct_.values) {
            if (low_kept) out_.movlpd(slot(low.dst), xmm0);
            if (high_kept) out_.movhpd(slot(high.dst), xmm0);
        }
    }

    // target = target op source, for + - * /: in the low lane, or in both.
    void basic(std::uint8_t op, const Xbyak::Xmm& target, const Xbyak::Operand& source, bool lanes = false) {
        using Operation = void (Xbyak::CodeGenerator::*)(const Xbyak::Xmm&, const Xbyak::Operand&);
        using G = Xbyak::CodeGenerator;
        static constexpr Operation kLow[] = {&G::addsd, &G::subsd, &G::mulsd, &G::divsd};
        static constexpr Operation kBoth[] = {&G::addpd, &G::subpd, &G::mulpd, &G::divpd};
        const std::size_t index = op < 3 ? op : 3;
        (out_.*(lanes ? kBoth : kLow)[index])(target, source);
    }

    void call(const void* function) {
        out_.mov(rax, reinterpret_cast<std::uintptr_t>(function));
        out_.call(rax);
    }
    void keep_accumulator() { out_.movsd(qword[rsp], xmm0); }
    void restore_accumulator() { out_.movsd(xmm0, qword[rsp]); }
    void load_bits(const Xbyak::Xmm& target, double value) {
        out_.mov(rax, std::bit_cast<std::uint64_t>(value));
        out_.movq(target, rax);
    }
    // xmm0 = xmm0 ^ or % xmm1, by the interpreter's own functions.
    void power_or_modulo(std::uint8_t op, const Access& access, std::uint8_t dying) {
        call_out(reinterpret_cast<const void*>(op == kPower ? &power : &modulo), access, dying);
    }

    Xbyak::CodeGenerator& out_;
    const bool has_sse3_ = processor().sse3;
    // Three-operand forms: a pair's operation writes where its value goes,
    // without first copying an operand there. Straight-line code as long as
    // an organ array's is read at so many bytes a cycle, and the copies were
    // a sixth of it.
    const bool has_avx_ = processor().avx && !baseline_only.load(std::memory_order_relaxed);
    Base values_{rbx}, bounds_{r14}, direct_base_{r13}, fields_{r15};
    const NativeCode::DirectReads& direct_;
    std::vector<std::uint32_t> slots_, bounds_reached_, direct_reached_, fields_reached_;
    // The values pairs loaded, in registers: those without a prefix byte
    // first, then those the temporaries of a pair take last.
    static constexpr int kCacheRegisters[] = {3, 4, 5, 6, 7, 15, 14, 13, 12, 11, 10, 9};
    std::vector<Cached> cache_;
    std::size_t cache_clock_ = 0;
    // The registers the instruction being written reads.
    std::uint32_t pinned_ = 0;
    // The run's places where jumps land, by instruction.
    std::vector<Target> targets_;
    // The run's liveness (`analyse`), by instruction.
    std::vector<bool> kept_;
    std::vector<std::uint8_t> dying_;
    // Whether the accumulator is read after the instruction before it is set.
    std::vector<bool> accumulator_after_;
    // The values in registers, and a count of instructions for the least
    // recently used.
    std::vector<Held> held_;
    std::size_t clock_ = 0;
    // Temporaries are the slots from here on, this many.
    std::uint32_t first_temporary_;
    std::size_t temporary_count_;
    // A pair's temporaries and their registers.
    std::vector<std::pair<std::uint32_t, int>> pair_temporaries_;
    // By instruction of the run: the length of an equation made early.
    std::vector<std::size_t> hoisted_;
    // The run ends the program: its slots are read no more after it.
    bool ends_program_ = false;
    // The code written last goes on to the next (it is no unconditional jump).
    bool falls_through_ = true;
    // The places jumps fixed the registers of and the code has not reached.
    std::vector<std::size_t> pending_;
    // The register the value being written had best take (`preferred_for`).
    int preferred_ = -1;
    // The run being written.
    std::span<const ProgramInstruction> run_code_;
    std::span<const ProgramOp> run_operations_;
    // The constants, by their bits.
    std::map<std::uint64_t, std::unique_ptr<Xbyak::Label>> pool_;
};

}  // namespace

std::shared_ptr<const NativeCode> NativeCode::make(std::span<const ProgramInstruction> code,
                                                   std::span<const ProgramOp> operations,
                                                   std::span<const Run> runs, std::size_t slot_count,
                                                   std::size_t first_temporary, std::size_t reference_count,
                                                   const DirectReads& direct) {
    // Displacements are 32-bit, also from a base moved near the operands.
    constexpr std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 8 - 64;
    if (runs.empty() || slot_count > limit || reference_count > limit || direct.base_reference > limit ||
        direct.fields_reference > limit || direct.field_fallback > limit)
        return nullptr;
    std::size_t bytes = 0;
    for (const Run& run : runs) bytes += kRunBytes + (run.end - run.begin) * kInstructionBytes;
    bytes += kConstantBytes;
    std::shared_ptr<NativeCode> native(new NativeCode());
    // Xbyak reports a failure (no memory, no executable pages) by throwing;
    // the program is then interpreted.
    try {
        native->buffer_ = std::make_unique<Buffer>(bytes);
        Writer writer(*native->buffer_, static_cast<std::uint32_t>(first_temporary),
                      slot_count - std::min(first_temporary, slot_count), direct);
        std::vector<std::size_t> starts;
        starts.reserve(runs.size());
        for (const Run& run : runs) {
            starts.push_back(native->buffer_->getSize());
            writer.run(code, operations, run);
        }
        writer.constants();
        // Every label placed (ready throws otherwise), then executable.
        native->buffer_->ready();
        native->buffer_->setProtectModeRE();
        const std::uint8_t* const top = native->buffer_->getCode();
        for (const std::size_t start : starts)
            native->segments_.push_back(
                reinterpret_cast<NativeSegment>(const_cast<std::uint8_t*>(top + start)));
    } catch (const std::exception&) {
        return nullptr;
    }
    return native;
}

void NativeCode::use_instructions(Instructions instructions) noexcept {
    baseline_only.store(instructions == Instructions::Baseline, std::memory_order_relaxed);
}

#else

void NativeCode::use_instructions(Instructions) noexcept {}

struct NativeCode::Buffer {};

std::shared_ptr<const NativeCode> NativeCode::make(std::span<const ProgramInstruction>,
                                                   std::span<const ProgramOp>, std::span<const Run>,
                                                   std::size_t, std::size_t, std::size_t,
                                                   const DirectReads&) {
    return nullptr;
}

#endif

NativeCode::~NativeCode() = default;

}  // namespace arborix::model
