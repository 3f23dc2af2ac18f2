// Writing the straight runs of a program as x86-64 code. Every run is one
// function (System V calling convention): the value array arrives in rdi and
// stays in rbx, the bound addresses arrive in rsi and stay in r12, the
// accumulator arrives, lives and leaves in xmm0. An operand is a memory
// operand [rbx + 8 x slot]; a bound double is one load of its address from
// [r12 + 8 x reference]. A call (powers, remainders, built-ins, comparisons)
// keeps the accumulator on the stack meanwhile, since the convention keeps no
// vector register across a call.
#include "core/model/block/native_segments.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/model/expression/builtin_functions.hpp"
#include "core/model/expression/logical_node.hpp"
#include "core/model/expression/relational_node.hpp"
#include "core/utils/constants.hpp"

#if defined(__x86_64__)
#define XBYAK_NO_OP_NAMES
#include <xbyak/xbyak.h>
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
        out_.push(r12);
        // Three words: the stack stays aligned to 16 bytes for the calls, and
        // [rsp] keeps the accumulator across them.
        out_.sub(rsp, 24);
        out_.mov(rbx, rdi);
        out_.mov(r12, rsi);
        for (std::size_t i = 0; i < code.size(); ++i) instruction(operations[i], code[i]);
        out_.add(rsp, 24);
        out_.pop(r12);
        out_.pop(rbx);
        out_.ret();
    }

  private:
    static Xbyak::Address slot(std::uint32_t index) {
        return qword[rbx + static_cast<std::size_t>(index) * 8];
    }
    static Xbyak::Address bound(std::uint32_t index) {
        return qword[r12 + static_cast<std::size_t>(index) * 8];
    }

    // target = target op source, for + - * /.
    void basic(std::uint8_t op, const Xbyak::Xmm& target, const Xbyak::Operand& source) {
        switch (op) {
            case 0:
                out_.addsd(target, source);
                break;
            case 1:
                out_.subsd(target, source);
                break;
            case 2:
                out_.mulsd(target, source);
                break;
            default:
                out_.divsd(target, source);
                break;
        }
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
};

}  // namespace

std::shared_ptr<const NativeCode> NativeCode::make(std::span<const ProgramInstruction> code,
                                                   std::span<const ProgramOp> operations,
                                                   std::span<const Run> runs, std::size_t slot_count,
                                                   std::size_t reference_count) {
    // Displacements are 32-bit.
    constexpr std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 8 - 2;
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
