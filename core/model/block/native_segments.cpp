// Writing the runs of a program as x86-64 code. Every run is one function
// (System V calling convention): the value array arrives in rdi and stays in
// rbx, the bound addresses arrive in rsi and stay in r14 (no index byte in
// its addresses, as r12 would need), the accumulator arrives, lives and
// leaves in xmm0. An operand is a memory operand [rbx + 8 x (slot - origin)],
// where rbx is moved along with the operands so that most displacements take
// one byte; a bound double is one load of its address from [r14 + 8 x
// (reference - origin)]. A value an instruction writes and a later one reads
// stays in one of xmm9 .. xmm15 meanwhile (`Held`), and is stored only when
// something after may read it from memory: the slots of an evaluation are
// dead once the program ends, so a value read only by the next instructions
// never reaches memory. A call (powers, remainders, built-ins) keeps the
// accumulator on the stack meanwhile, since the convention keeps no vector
// register across a call. Jumps go to labels within the run. Two like
// equations in a row run at once in the two lanes of xmm0 (`pair`).
#include "core/model/block/native_segments.hpp"

#include <array>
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

// The most bytes one instruction becomes (a call with three loaded arguments
// and the accumulator kept: about 60), and those of a run's entry and exit.
constexpr std::size_t kInstructionBytes = 96;
constexpr std::size_t kRunBytes = 64;
// The constants after the runs: at most five, 16 bytes each, aligned.
constexpr std::size_t kConstantBytes = 128;

class Writer {
  public:
    explicit Writer(Xbyak::CodeGenerator& out) : out_(out) {}

    // The instructions [run.begin, run.end) of the program's `code` as one
    // function. Jumps among them go to labels; one to run.end leaves.
    void run(std::span<const ProgramInstruction> program, std::span<const ProgramOp> program_operations,
             NativeCode::Run run) {
        const auto code = program.subspan(run.begin, run.end - run.begin);
        const auto operations = program_operations.subspan(run.begin, run.end - run.begin);
        out_.push(rbx);
        out_.push(r14);
        // Three words: the stack stays aligned to 16 bytes for the calls, and
        // [rsp] keeps the accumulator across them.
        out_.sub(rsp, 24);
        out_.mov(rbx, rdi);
        out_.mov(r14, rsi);
        values_ = Base{rbx};
        bounds_ = Base{r14};
        // A run starts with nothing of its own in the registers.
        broadcasts_.clear();
        // Where jumps land, relative to the run; the end is the exit.
        // Labels are never copied or assigned once placed: made afresh.
        targets_.clear();
        targets_.resize(code.size() + 1);
        for (std::size_t i = 0; i < code.size(); ++i)
            if (is_jump(operations[i])) targets_[code[i].dst - run.begin].landing = true;
        analyse(code, operations,
                run.end < program_operations.size() && program_operations[run.end] == ProgramOp::End);
        held_.clear();
        const auto lands_within = [&](std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k)
                if (targets_[k].landing) return true;
            return false;
        };
        std::size_t i = 0;
        while (i < code.size()) {
            if (targets_[i].landing) arrive(i);
            if (is_jump(operations[i])) {
                jump(operations[i], code[i], code[i].dst - run.begin);
                ++i;
                continue;
            }
            const std::size_t length = equation_length(code, operations, i);
            if (length == 0) {
                scalar(operations[i], code[i], i);
                ++i;
                continue;
            }
            const std::size_t next = i + length;
            if (equation_length(code, operations, next) == length && !lands_within(i + 1, next + length) &&
                pairs(code.subspan(i, length), code.subspan(next, length), operations.subspan(i, length),
                      operations.subspan(next, length))) {
                // The pair reads its operands from memory.
                release_all();
                i = next + length;
                pair(code.subspan(next - length, length), code.subspan(next, length),
                     operations.subspan(next, length), equation_length(code, operations, i) == 0);
            } else {
                // (The first one's landing is placed already.)
                for (const std::size_t first = i; i < next; ++i) {
                    if (i != first && targets_[i].landing) arrive(i);
                    scalar(operations[i], code[i], i);
                }
            }
        }
        arrive(code.size());
        out_.add(rsp, 24);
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
    // Moves the base where the most of `indices` are near, when that brings
    // at least two more of them near: their first in its reach's lower end,
    // since a model's next equations mostly read further up.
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
        if (best < now + 2) return;
        out_.add(base.reg, static_cast<std::uint32_t>((origin - base.origin) * 8));
        base.origin = origin;
    }
    Xbyak::Address slot(std::uint32_t index) const { return qword[at(values_, index)]; }
    Xbyak::Address bound(std::uint32_t index) const { return qword[at(bounds_, index)]; }

    // Every slot and bound double the instructions reach, for `settle`.
    static void reached_by(ProgramOp op, const ProgramInstruction& in, std::vector<std::uint32_t>& slots,
                           std::vector<std::uint32_t>& bounds) {
        const OperandLayout layout = operand_layout(op);
        const bool bound_b =
            op == ProgramOp::ReadAddress || op == ProgramOp::StoreValue || op == ProgramOp::StoreField;
        if (layout.dst != 0) slots.push_back(in.dst);
        if (layout.a != 0) slots.push_back(in.a);
        if (op == ProgramOp::Call3) {
            slots.push_back(in.a + 1);
            slots.push_back(in.a + 2);
        }
        if (layout.b != 0) (bound_b ? bounds : slots).push_back(in.b);
        if (layout.c != 0) slots.push_back(in.c);
        if (layout.d != 0) slots.push_back(in.d);
    }
    void settle_for(std::span<const ProgramOp> operations, std::span<const ProgramInstruction> first,
                    std::span<const ProgramInstruction> second) {
        slots_.clear();
        bounds_reached_.clear();
        for (std::size_t i = 0; i < operations.size(); ++i) {
            reached_by(operations[i], first[i], slots_, bounds_reached_);
            if (!second.empty()) reached_by(operations[i], second[i], slots_, bounds_reached_);
        }
        settle(values_, slots_);
        settle(bounds_, bounds_reached_);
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
    // there, live otherwise (the interpreter goes on with them); before a
    // jump every slot is live (wherever it lands may read any).
    void analyse(std::span<const ProgramInstruction> code, std::span<const ProgramOp> operations,
                 bool ends_program) {
        kept_.assign(code.size(), false);
        dying_.assign(code.size(), 0);
        std::unordered_map<std::uint32_t, bool> live;
        bool otherwise = !ends_program;
        const auto is_live = [&](std::uint32_t slot) {
            const auto found = live.find(slot);
            return found == live.end() ? otherwise : found->second;
        };
        for (std::size_t k = code.size(); k-- > 0;) {
            if (is_jump(operations[k])) {
                live.clear();
                otherwise = true;
            }
            const Access access = access_of(operations[k], code[k]);
            if (access.write) {
                kept_[k] = is_live(*access.write);
                live[*access.write] = false;
            }
            for (std::uint8_t r = 0; r < access.read_count; ++r)
                if (!is_live(access.reads[r])) dying_[k] |= static_cast<std::uint8_t>(1u << r);
            for (std::uint8_t r = 0; r < access.read_count; ++r) live[access.reads[r]] = true;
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
                dies = dies || ((except_dying >> r) & 1u) != 0 && access->reads[r] == entry.slot;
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
            reg = allocate(0);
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
        broadcasts_.clear();
        const Access access = access_of(op, in);
        const std::uint8_t dying = dying_[index];
        const bool kept = kept_[index];
        std::optional<Xbyak::Xmm> value = instruction(op, in, access, dying, kept);
        retire(access, dying, value, kept);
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
        return allocate(busy_for(access));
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
                const Xbyak::Xmm target = allocate(0);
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
                    target = allocate(0);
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
                return choose(in);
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
                const Xbyak::Xmm target = allocate(0);
                out_.mov(rax, bound(in.b));
                out_.movsd(target, qword[rax]);
                return target;
            }
            case StoreValue:
                // The component's value always; the slot only as a register
                // for the instructions that read it.
                out_.mov(rax, bound(in.b));
                out_.movsd(qword[rax], xmm0);
                return xmm0;
            case StoreField:
                out_.mov(rax, bound(in.b));
                out_.movsd(qword[rax], xmm0);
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
    // other way moves them there first. Registers keep no value across a
    // landing: what they hold is stored before every jump and landing.

    struct Target {
        bool landing = false;
        bool placed = false;
        std::int64_t values = 0, bounds = 0;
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
            return;
        }
        move_base(values_, target.values);
        move_base(bounds_, target.bounds);
    }
    void arrive(std::size_t at) {
        release_all();
        Target& target = targets_[at];
        bases_for(target);
        out_.L(target.label);
        broadcasts_.clear();
    }

    void jump(ProgramOp op, const ProgramInstruction& in, std::size_t to) {
        ++clock_;
        flush();
        Target& target = targets_[to];
        // Moving a base changes the flags: before the comparison.
        bases_for(target);
        switch (op) {
            case ProgramOp::Jump:
                out_.jmp(target.label, Xbyak::CodeGenerator::T_NEAR);
                break;
            case ProgramOp::JumpIfZero: {
                // Equal to zero, and not unordered (NaN is not 0).
                Xbyak::Label other;
                load(xmm1, source(in.a));
                out_.xorpd(xmm2, xmm2);
                out_.ucomisd(xmm1, xmm2);
                out_.jp(other);
                out_.je(target.label, Xbyak::CodeGenerator::T_NEAR);
                out_.L(other);
                break;
            }
            case ProgramOp::JumpUnless:
                jump_unless(static_cast<RelationalType>(detail_of(in)), source(in.a), source(in.b), target.label);
                break;
            default:
                break;
        }
    }

    // Jumps unless the comparison holds. An unordered comparison (a NaN)
    // sets the carry and zero flags, so "below" and "below or equal" take it:
    // with NaN no comparison holds.
    void jump_unless(RelationalType type, const Source& a, const Source& b, const Xbyak::Label& label) {
        using enum RelationalType;
        constexpr auto kNear = Xbyak::CodeGenerator::T_NEAR;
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
        if (type == GreaterThanOrEqual || type == LessThanOrEqual) {
            out_.jb(label, kNear);
        } else {
            out_.jbe(label, kNear);
        }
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
    Xbyak::Xmm choose(const ProgramInstruction& in) {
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

    // An equation here: it sets the accumulator from slots, carries it
    // through + - * / with slots, and stores it once. The length of the one
    // starting at `at`, or 0.
    static std::size_t equation_length(std::span<const ProgramInstruction> code,
                                       std::span<const ProgramOp> operations, std::size_t at) {
        if (at >= code.size()) return 0;
        const Shape first = shape_of(operations[at]);
        if (operations[at] != ProgramOp::Load && !(first.form == Form::Accumulate && first.op < kPower))
            return 0;
        for (std::size_t i = at + 1; i < code.size(); ++i) {
            const ProgramOp op = operations[i];
            if (op == ProgramOp::StoreField || op == ProgramOp::StoreValue) return i + 1 - at;
            const Shape shape = shape_of(op);
            const bool carries = shape.form == Form::Combined ||
                                 ((shape.form == Form::To || shape.form == Form::From) && shape.op < kPower);
            if (!carries) return 0;
        }
        return 0;
    }

    // The slots an instruction of an equation reads.
    static std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> reads_of(
        ProgramOp op, const ProgramInstruction& in) {
        const OperandLayout layout = operand_layout(op);
        if (op == ProgramOp::StoreField || op == ProgramOp::StoreValue) return {};
        return {layout.a != 0 ? std::optional(in.a) : std::nullopt,
                layout.b != 0 ? std::optional(in.b) : std::nullopt};
    }

    // Whether two equations of the same length can run as one: the same
    // operations, and the second reads nothing the first writes (its only
    // slot write is a value store's own slot). Not when most operand pairs
    // would need two loads each: there the pair costs what the two alone do.
    static bool pairs(std::span<const ProgramInstruction> first, std::span<const ProgramInstruction> second,
                      std::span<const ProgramOp> first_operations,
                      std::span<const ProgramOp> second_operations) {
        const std::size_t last = first.size() - 1;
        const bool writes_slot = first_operations[last] == ProgramOp::StoreValue;
        std::size_t apart = 0, together = 0;
        for (std::size_t i = 0; i < first.size(); ++i) {
            if (first_operations[i] != second_operations[i] || first[i].head != second[i].head) return false;
            const auto [a, b] = reads_of(first_operations[i], first[i]);
            const auto [second_a, second_b] = reads_of(second_operations[i], second[i]);
            for (const auto& [mine, theirs] : {std::pair{a, second_a}, std::pair{b, second_b}}) {
                if (!mine || !theirs) continue;
                if (writes_slot && *theirs == first[last].dst) return false;
                const bool near = *theirs == *mine || *theirs == *mine + 1;
                ++(near ? together : apart);
            }
        }
        return apart <= together;
    }

    // Both lanes of `target`: slot `low`'s value and slot `high`'s.
    void load_pair(const Xbyak::Xmm& target, std::uint32_t low, std::uint32_t high) {
        const Xbyak::Xmm source = source_pair(target, low, high);
        if (source.getIdx() != target.getIdx()) out_.movapd(target, source);
    }
    // A register holding slot `low`'s value and slot `high`'s, for reading
    // only: `scratch` loaded, or, for one slot in both lanes (a parameter
    // most equations share), a register that kept it from an equation before.
    Xbyak::Xmm source_pair(const Xbyak::Xmm& scratch, std::uint32_t low, std::uint32_t high) {
        if (high == low + 1) {
            out_.movupd(scratch, ptr[at(values_, low)]);
            return scratch;
        }
        if (high != low) {
            out_.movsd(scratch, slot(low));
            out_.movhpd(scratch, slot(high));
            return scratch;
        }
        for (const auto& [kept, reg] : broadcasts_)
            if (kept == low) return Xbyak::Xmm(reg);
        const int reg = kFirstBroadcast + static_cast<int>(next_broadcast_++ % kBroadcasts);
        std::erase_if(broadcasts_, [reg](const auto& entry) { return entry.second == reg; });
        broadcasts_.emplace_back(low, reg);
        if (has_sse3_) {
            out_.movddup(Xbyak::Xmm(reg), slot(low));
        } else {
            out_.movsd(Xbyak::Xmm(reg), slot(low));
            out_.unpcklpd(Xbyak::Xmm(reg), Xbyak::Xmm(reg));
        }
        return Xbyak::Xmm(reg);
    }
    // A slot written: what a register kept of it is stale.
    void forget(std::uint32_t written) {
        std::erase_if(broadcasts_, [written](const auto& entry) { return entry.first == written; });
    }

    // target = target op source in both lanes, for + - * /.
    void packed(std::uint8_t op, const Xbyak::Xmm& target, const Xbyak::Xmm& source) {
        basic(op, target, source, true);
    }

    // The two equations in the lanes of xmm0, the first low; the accumulator
    // leaves as the second left it when `read_next` (the next instruction
    // does not set it anew).
    void pair(std::span<const ProgramInstruction> first, std::span<const ProgramInstruction> second,
              std::span<const ProgramOp> operations, bool read_next) {
        settle_for(operations, first, second);
        for (std::size_t i = 0; i < first.size(); ++i) {
            const ProgramInstruction& low = first[i];
            const ProgramInstruction& high = second[i];
            const Shape shape = shape_of(operations[i]);
            switch (shape.form) {
                case Form::Accumulate:
                    load_pair(xmm0, low.a, high.a);
                    [[fallthrough]];
                case Form::To:
                    packed(shape.op, xmm0, source_pair(xmm1, low.b, high.b));
                    continue;
                case Form::From:
                    load_pair(xmm1, low.a, high.a);
                    packed(shape.op, xmm1, xmm0);
                    out_.movapd(xmm0, xmm1);
                    continue;
                case Form::Combined:
                    load_pair(xmm1, low.a, high.a);
                    packed(shape.inner, xmm1, source_pair(xmm2, low.b, high.b));
                    packed(shape.op, xmm0, xmm1);
                    continue;
                default:
                    break;
            }
            switch (operations[i]) {
                case ProgramOp::Load:
                    load_pair(xmm0, low.a, high.a);
                    break;
                case ProgramOp::StoreValue:
                case ProgramOp::StoreField:
                    out_.mov(rax, bound(low.b));
                    out_.movlpd(qword[rax], xmm0);
                    out_.mov(rax, bound(high.b));
                    out_.movhpd(qword[rax], xmm0);
                    if (operations[i] == ProgramOp::StoreValue) {
                        out_.movlpd(slot(low.dst), xmm0);
                        out_.movhpd(slot(high.dst), xmm0);
                        forget(low.dst);
                        forget(high.dst);
                    }
                    break;
                default:
                    break;
            }
        }
        if (read_next) out_.unpckhpd(xmm0, xmm0);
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
    const bool has_sse3_ = Xbyak::util::Cpu().has(Xbyak::util::Cpu::tSSE3);
    Base values_{rbx}, bounds_{r14};
    std::vector<std::uint32_t> slots_, bounds_reached_;
    // Slots kept in both lanes of xmm3 .. xmm7 (no prefix byte), and the
    // register the next one goes to.
    static constexpr int kFirstBroadcast = 3;
    static constexpr std::size_t kBroadcasts = 5;
    std::vector<std::pair<std::uint32_t, int>> broadcasts_;
    std::size_t next_broadcast_ = 0;
    // The run's places where jumps land, by instruction.
    std::vector<Target> targets_;
    // The run's liveness (`analyse`), by instruction.
    std::vector<bool> kept_;
    std::vector<std::uint8_t> dying_;
    // The values in registers, and a count of instructions for the least
    // recently used.
    std::vector<Held> held_;
    std::size_t clock_ = 0;
    // The constants, by their bits.
    std::map<std::uint64_t, std::unique_ptr<Xbyak::Label>> pool_;
};

}  // namespace

std::shared_ptr<const NativeCode> NativeCode::make(std::span<const ProgramInstruction> code,
                                                   std::span<const ProgramOp> operations,
                                                   std::span<const Run> runs, std::size_t slot_count,
                                                   std::size_t reference_count) {
    // Displacements are 32-bit, also from a base moved near the operands.
    constexpr std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 8 - 64;
    if (runs.empty() || slot_count > limit || reference_count > limit) return nullptr;
    std::size_t bytes = 0;
    for (const Run& run : runs) bytes += kRunBytes + (run.end - run.begin) * kInstructionBytes;
    bytes += kConstantBytes;
    std::shared_ptr<NativeCode> native(new NativeCode());
    // Xbyak reports a failure (no memory, no executable pages) by throwing;
    // the program is then interpreted.
    try {
        native->buffer_ = std::make_unique<Buffer>(bytes);
        Writer writer(*native->buffer_);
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

#else

struct NativeCode::Buffer {};

std::shared_ptr<const NativeCode> NativeCode::make(std::span<const ProgramInstruction>,
                                                   std::span<const ProgramOp>, std::span<const Run>,
                                                   std::size_t, std::size_t) {
    return nullptr;
}

#endif

NativeCode::~NativeCode() = default;

}  // namespace arborix::model
