// Writing the straight runs of a program as x86-64 code. Every run is one
// function (System V calling convention): the value array arrives in rdi and
// stays in rbx, the bound addresses arrive in rsi and stay in r14 (no index
// byte in its addresses, as r12 would need), the accumulator arrives, lives
// and leaves in xmm0. An operand is a memory operand [rbx + 8 x (slot -
// origin)], where rbx is moved along with the operands so that most
// displacements take one byte; a bound double is one load of its address
// from [r14 + 8 x (reference - origin)]. A call (powers, remainders,
// built-ins, comparisons) keeps the accumulator on the stack meanwhile, since
// the convention keeps no vector register across a call. Two like equations
// in a row run at once in the two lanes of xmm0 (`pair`).
#include "core/model/block/native_segments.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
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
double compared(std::uint64_t type, double l, double r) {
    return compare_values(static_cast<RelationalType>(type), l, r) ? 1.0 : 0.0;
}
double logic(std::uint64_t type, double l, double r) {
    const bool left = l != 0.0;
    const bool right = r != 0.0;
    return (static_cast<LogicalType>(type) == LogicalType::And ? (left && right) : (left || right)) ? 1.0
                                                                                                    : 0.0;
}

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
        case Logic:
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

class Writer {
  public:
    explicit Writer(Xbyak::CodeGenerator& out) : out_(out) {}

    void run(std::span<const ProgramInstruction> code, std::span<const ProgramOp> operations) {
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
        std::size_t i = 0;
        while (i < code.size()) {
            const std::size_t length = equation_length(code, operations, i);
            if (length == 0) {
                scalar(operations[i], code[i]);
                ++i;
                continue;
            }
            const std::size_t next = i + length;
            if (equation_length(code, operations, next) == length &&
                pairs(code.subspan(i, length), code.subspan(next, length), operations.subspan(i, length),
                      operations.subspan(next, length))) {
                i = next + length;
                pair(code.subspan(next - length, length), code.subspan(next, length),
                     operations.subspan(next, length), equation_length(code, operations, i) == 0);
            } else {
                for (; i < next; ++i) scalar(operations[i], code[i]);
            }
        }
        out_.add(rsp, 24);
        out_.pop(r14);
        out_.pop(rbx);
        out_.ret();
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

    // One instruction alone; the calls it may make keep no vector register,
    // so no broadcast value stays.
    void scalar(ProgramOp op, const ProgramInstruction& in) {
        settle_for({&op, 1}, {&in, 1}, {});
        broadcasts_.clear();
        instruction(op, in);
    }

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
    void power_or_modulo(std::uint8_t op) {
        call(reinterpret_cast<const void*>(op == kPower ? &power : &modulo));
    }

    void instruction(ProgramOp op, const ProgramInstruction& in) {
        const Shape shape = shape_of(op);
        const bool basic_op = shape.op < kPower;
        switch (shape.form) {
            case Form::Store:
                if (basic_op) {
                    out_.movsd(xmm1, slot(in.a));
                    basic(shape.op, xmm1, slot(in.b));
                    out_.movsd(slot(in.dst), xmm1);
                } else {
                    keep_accumulator();
                    out_.movsd(xmm0, slot(in.a));
                    out_.movsd(xmm1, slot(in.b));
                    power_or_modulo(shape.op);
                    out_.movsd(slot(in.dst), xmm0);
                    restore_accumulator();
                }
                return;
            case Form::Accumulate:
                // a into the accumulator, then as accumulator op b.
                out_.movsd(xmm0, slot(in.a));
                [[fallthrough]];
            case Form::To:
                if (basic_op) {
                    basic(shape.op, xmm0, slot(in.b));
                } else {
                    out_.movsd(xmm1, slot(in.b));
                    power_or_modulo(shape.op);
                }
                return;
            case Form::From:
                if (basic_op) {
                    out_.movsd(xmm1, slot(in.a));
                    basic(shape.op, xmm1, xmm0);
                    out_.movapd(xmm0, xmm1);
                } else {
                    out_.movapd(xmm1, xmm0);
                    out_.movsd(xmm0, slot(in.a));
                    power_or_modulo(shape.op);
                }
                return;
            case Form::Combined:
                out_.movsd(xmm1, slot(in.a));
                basic(shape.inner, xmm1, slot(in.b));
                basic(shape.op, xmm0, xmm1);
                return;
            case Form::Other:
                break;
        }
        using enum ProgramOp;
        switch (op) {
            case Load:
                out_.movsd(xmm0, slot(in.a));
                return;
            case Negate:
            case Absolute:
            case Copy:
                // The sign as a bit, as -x and fabs(x) are: any value, NaN too.
                out_.mov(rax, slot(in.a));
                if (op == Negate) out_.btc(rax, 63);
                if (op == Absolute) out_.btr(rax, 63);
                out_.mov(slot(in.dst), rax);
                return;
            case SquareRoot:
                out_.sqrtsd(xmm1, slot(in.a));
                out_.movsd(slot(in.dst), xmm1);
                return;
            case Call1:
            case Call2:
            case Call3: {
                keep_accumulator();
                out_.movsd(xmm0, slot(in.a));
                if (op == Call3) {
                    out_.movsd(xmm1, slot(in.a + 1));
                    out_.movsd(xmm2, slot(in.a + 2));
                } else {
                    load_bits(xmm2, utils::kNaN);
                    if (op == Call2) {
                        out_.movsd(xmm1, slot(in.b));
                    } else {
                        out_.movapd(xmm1, xmm2);
                    }
                }
                call(reinterpret_cast<const void*>(kBuiltinFunctions[detail_of(in)].apply));
                out_.movsd(slot(in.dst), xmm0);
                restore_accumulator();
                return;
            }
            case Compare:
            case Logic:
                keep_accumulator();
                out_.mov(edi, detail_of(in));
                out_.movsd(xmm0, slot(in.a));
                out_.movsd(xmm1, slot(in.b));
                call(reinterpret_cast<const void*>(op == Compare ? &compared : &logic));
                out_.movsd(slot(in.dst), xmm0);
                restore_accumulator();
                return;
            case ReadAddress:
                out_.mov(rax, bound(in.b));
                out_.mov(rax, qword[rax]);
                out_.mov(slot(in.dst), rax);
                return;
            case StoreValue:
                out_.mov(rax, bound(in.b));
                out_.movsd(qword[rax], xmm0);
                out_.movsd(slot(in.dst), xmm0);
                return;
            case StoreField:
                out_.mov(rax, bound(in.b));
                out_.movsd(qword[rax], xmm0);
                return;
            default:
                return;
        }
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
            writer.run(code.subspan(run.begin, run.end - run.begin),
                       operations.subspan(run.begin, run.end - run.begin));
        }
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
