// Binding a frame to a program and running it. The loop below is the hot path
// of every interpreted model evaluation: one switch per instruction over
// operands in one array, no virtual call (but for the history reads of a
// component and geometry writes), no allocation but for a failure's text.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/model/block/evaluation_program.hpp"
#include "core/model/block/while_block.hpp"
#include "core/model/component/limits.hpp"
#include "core/model/expression/builtin_functions.hpp"
#include "core/model/expression/logical_node.hpp"
#include "core/model/expression/relational_node.hpp"
#include "core/utils/constants.hpp"

namespace arborix::model {

namespace {

// Each operation's packed operands, as constants of its code; naming an
// operand the operation's layout leaves out does not compile.
template <ProgramOp op>
inline constexpr OperandLayout kLayout = operand_layout(op);
consteval std::uint8_t present(std::uint8_t word) {
    if (word == 0) throw "the operation has no such operand";
    return word;
}
template <ProgramOp op>
inline constexpr std::uint8_t kDst = present(kLayout<op>.dst);
template <ProgramOp op>
inline constexpr std::uint8_t kA = present(kLayout<op>.a);
template <ProgramOp op>
inline constexpr std::uint8_t kB = present(kLayout<op>.b);
template <ProgramOp op>
inline constexpr std::uint8_t kC = present(kLayout<op>.c);
template <ProgramOp op>
inline constexpr std::uint8_t kD = present(kLayout<op>.d);

// What deriv() and initial() read of a component of another kind.
constexpr double kNotAState = utils::kNaN;

void* bound_address(const ProgramReference& reference, Component* component) noexcept {
    switch (reference.access) {
        case ReferenceAccess::Value:
            return const_cast<double*>(component->value_address());
        case ReferenceAccess::Derivative:
            if (auto* derived = component_cast<DerivedVariable>(component)) return derived->derivative.address();
            return const_cast<double*>(&kNotAState);
        case ReferenceAccess::Initial:
            if (auto* parameter = component_cast<Parameter>(component)) return parameter->value_address_mut();
            if (auto* derived = component_cast<DerivedVariable>(component)) return &derived->initial_value;
            if (auto* implicit = component_cast<ImplicitVariable>(component)) return &implicit->initial_value;
            return const_cast<double*>(&kNotAState);
        case ReferenceAccess::Object:
            return component;
        case ReferenceAccess::WriteValue:
            // Every kind a value store is compiled for keeps a plain value.
            return static_cast<DeclaredComponent*>(component)->value_address_mut();
        case ReferenceAccess::WriteField:
            if (auto* derived = component_cast<DerivedVariable>(component)) return derived->derivative.address();
            return static_cast<ImplicitVariable*>(component)->residual.address();
    }
    return nullptr;
}

// The one base from which each address given lies 8 x its slot on, if
// there is one: where the machine code may reach them all.
class OneBase {
  public:
    void add(const void* address, std::uint32_t slot) noexcept {
        const std::uintptr_t candidate =
            reinterpret_cast<std::uintptr_t>(address) - std::uintptr_t{slot} * sizeof(double);
        holds_ = holds_ && (!found_ || candidate == base_);
        base_ = candidate;
        found_ = true;
    }
    bool holds() const noexcept { return holds_; }
    void* base() const noexcept { return reinterpret_cast<void*>(base_); }

  private:
    std::uintptr_t base_ = 0;
    bool found_ = false;
    bool holds_ = true;
};

bool is_write(ReferenceAccess access) noexcept {
    return access == ReferenceAccess::WriteValue || access == ReferenceAccess::WriteField;
}

}  // namespace

bool EvaluationFrame::bind(std::shared_ptr<const EvaluationProgram> program, ComponentList components,
                           std::uint64_t revision) {
    program_.reset();
    ++binding_;
    if (program == nullptr || components.size() != program->component_count_) return false;
    const auto& references = program->references_;
    addresses_.resize(references.size());
    for (std::size_t i = 0; i < references.size(); ++i) {
        const ProgramReference& reference = references[i];
        Component* component = reference.fixed != nullptr ? const_cast<Component*>(reference.fixed)
                                                           : components[reference.position].get();
        if (component == nullptr) return false;
        // A store was compiled for its target's kind; another kind there means
        // other components.
        const bool typed = is_write(reference.access) ||
                           (reference.access == ReferenceAccess::Object && reference.fixed == nullptr &&
                            reference.kind == ComponentKind::GeometryComponent);
        if (typed && component->kind() != reference.kind) return false;
        addresses_[i] = bound_address(reference, component);
    }
    values_.assign(program->slot_count_, 0.0);
    for (const auto& constant : program->constants_) values_[constant.slot] = constant.value;
    // Every read fills a slot of its own, so their order is free: by slot,
    // runs of neighbours whose sources are neighbours too become one span.
    // A read is steady when it reads the value of a parameter or constant
    // that no store of the program writes: only something outside an
    // evaluation changes it.
    std::vector<const double*> written;
    for (std::size_t i = 0; i < references.size(); ++i)
        if (references[i].access == ReferenceAccess::WriteValue)
            written.push_back(static_cast<const double*>(addresses_[i]));
    // Sorted, so that a model of many components binds in n log n, not n².
    std::ranges::sort(written);
    // The machine code reads its direct reads at base + 8 x slot. When the
    // whole program is that code and every one of them lies where one base
    // puts it (the components bound to a run's array, laid out as their
    // slots are), the base is that and they are never copied; otherwise
    // the base is null, which the code takes for the value array, and they
    // are copied in as any read. (Null rather than the array's address: the
    // bound addresses name nothing of the frame's own, so a copy of the
    // frame reads its own array.)
    // The values the machine code stores through that base count too: in
    // place only where the base puts each of them.
    bool direct = program->whole_native_ && program->reads_directly_;
    OneBase base;
    if (direct) {
        for (const auto& read : program->reads_)
            if (read.direct) base.add(addresses_[read.reference], read.slot);
        for (const auto& store : program->value_stores_) base.add(addresses_[store.reference], store.slot);
        direct = base.holds();
    }
    struct Found {
        std::uint32_t slot;
        const double* source;
        bool steady;
        bool direct;
    };
    std::vector<Found> reads;
    reads.reserve(program->reads_.size());
    for (const auto& read : program->reads_) {
        const ProgramReference& reference = references[read.reference];
        const auto* source = static_cast<const double*>(addresses_[read.reference]);
        const Component* component =
            reference.fixed != nullptr ? reference.fixed : components[reference.position].get();
        const ComponentKind kind = component->kind();
        const bool steady =
            (reference.access == ReferenceAccess::Value || reference.access == ReferenceAccess::Initial) &&
            (kind == ComponentKind::Parameter || kind == ComponentKind::Constant) &&
            source == component->value_address() &&
            !std::ranges::binary_search(written, source);
        reads.push_back({read.slot, source, steady, direct && read.direct});
    }
    std::sort(reads.begin(), reads.end(),
              [](const Found& left, const Found& right) { return left.slot < right.slot; });
    const auto spans_of = [&](std::vector<ReadSpan>& spans, bool all) {
        spans.clear();
        for (const Found& read : reads) {
            if ((!all && read.steady) || read.direct) continue;
            if (!spans.empty()) {
                ReadSpan& last = spans.back();
                if (read.slot == last.slot + last.count && read.source == last.source + last.count) {
                    ++last.count;
                    continue;
                }
            }
            spans.push_back({read.slot, 1, read.source});
        }
        spans.shrink_to_fit();
    };
    spans_of(reads_, true);
    spans_of(changing_reads_, false);
    // Values stored where no base holds them are written through from the
    // value array after the code. So are the fields (derivatives and
    // residuals), which the code stores at a base of their own + 8 x slot
    // when every one of them lies where one base puts it (the states bound
    // to a run's arrays), and past the slots otherwise.
    write_through_.clear();
    if (!direct)
        for (const auto& store : program->value_stores_)
            write_through_.push_back({static_cast<double*>(addresses_[store.reference]), store.slot});
    OneBase field_base;
    for (const auto& store : program->field_stores_) field_base.add(addresses_[store.reference], store.slot);
    const bool fields_in_place = program->fields_directly_ && field_base.holds();
    if (program->fields_directly_ && !fields_in_place) {
        // Room past the slots for them, by component slot.
        values_.resize(program->slot_count_ + program->component_count_, 0.0);
        for (const auto& store : program->field_stores_)
            write_through_.push_back({static_cast<double*>(addresses_[store.reference]),
                                      static_cast<std::uint32_t>(program->slot_count_ + store.slot)});
    }
    write_through_.shrink_to_fit();
    // What the reads came from is in the spans now; an evaluation follows
    // only the first references.
    addresses_.resize(program->followed_references_);
    if (program->reads_directly_) addresses_.push_back(direct ? base.base() : nullptr);
    if (program->fields_directly_) addresses_.push_back(fields_in_place ? field_base.base() : nullptr);
    addresses_.shrink_to_fit();
    loops_.assign(program->loop_count(), Loop{});
    whole_ = program->whole_native_ ? program->segments_.front() : nullptr;
    program_ = std::move(program);
    data_ = components.data();
    size_ = components.size();
    revision_ = revision;
    return true;
}

std::int32_t EvaluationFrame::dispatch_offset(std::uint8_t op) noexcept {
    static const std::int32_t* const offsets = [] {
        const std::int32_t* table = nullptr;
        EvaluationFrame frame;
        (void)frame.execute({}, &table);
        return table;
    }();
    return offsets[op];
}

// The arithmetic of the language, as the operator nodes do it.
inline double add(double l, double r) { return l + r; }
inline double subtract(double l, double r) { return l - r; }
inline double multiply(double l, double r) { return l * r; }
inline double divide(double l, double r) { return l / r; }
inline double power(double l, double r) { return std::pow(l, r); }
inline double modulo(double l, double r) { return std::fmod(l, r); }

// The loop dispatches by labels, one indirect jump at the end of every
// instruction's code (GCC's labels as values): each jump learns its own
// successors, where one shared switch would mispredict far more often. Each
// instruction carries its code's offset from the first label, so the jump
// waits on the one load of the instruction itself. Never inlined: the offsets
// are those of this one copy of the code.
__attribute__((noinline)) std::expected<void, std::string> EvaluationFrame::execute(
    ComponentList components, const std::int32_t** offsets) {
#define ARBORIX_PROGRAM_OP_OFFSET(name) static_cast<std::int32_t>(static_cast<const char*>(&&op_##name) - static_cast<const char*>(&&op_Add)),
    static const std::int32_t table[] = {ARBORIX_PROGRAM_OPS(ARBORIX_PROGRAM_OP_OFFSET)};
#undef ARBORIX_PROGRAM_OP_OFFSET
    if (offsets != nullptr) {
        *offsets = table;
        return {};
    }
    const EvaluationProgram& program = *program_;
    read_components();
    double* const v = values_.data();
    void* const* const bound = addresses_.data();
    const std::uint32_t* const code = program.words_.data();
    const std::uint32_t* in = code;
    double acc = 0.0;
    const char* const base = static_cast<const char*>(&&op_Add);
#define ARBORIX_DISPATCH() goto* const_cast<char*>(base + (static_cast<std::int32_t>(*in) >> 8))
#define ARBORIX_NEXT(NAME)                            \
    do {                                              \
        in += kLayout<ProgramOp::NAME>.size;          \
        ARBORIX_DISPATCH();                           \
    } while (false)
#define ARBORIX_DST(NAME) in[kDst<ProgramOp::NAME>]
#define ARBORIX_A(NAME) in[kA<ProgramOp::NAME>]
#define ARBORIX_B(NAME) in[kB<ProgramOp::NAME>]
#define ARBORIX_C(NAME) in[kC<ProgramOp::NAME>]
#define ARBORIX_D(NAME) in[kD<ProgramOp::NAME>]
#define ARBORIX_DETAIL() static_cast<std::uint8_t>(*in & 0xFFu)
// The six operators in each of the four forms, and the sixteen combinations of
// + - * / with the accumulator.
#define ARBORIX_OPERATOR(NAME, TO, FROM, ACCUMULATE, FUNCTION)                             \
    op_##NAME:                                                                             \
    v[ARBORIX_DST(NAME)] = FUNCTION(v[ARBORIX_A(NAME)], v[ARBORIX_B(NAME)]);               \
    ARBORIX_NEXT(NAME);                                                                    \
    op_##ACCUMULATE:                                                                       \
    acc = FUNCTION(v[ARBORIX_A(ACCUMULATE)], v[ARBORIX_B(ACCUMULATE)]);                    \
    ARBORIX_NEXT(ACCUMULATE);                                                              \
    op_##TO:                                                                               \
    acc = FUNCTION(acc, v[ARBORIX_B(TO)]);                                                 \
    ARBORIX_NEXT(TO);                                                                      \
    op_##FROM:                                                                             \
    acc = FUNCTION(v[ARBORIX_A(FROM)], acc);                                               \
    ARBORIX_NEXT(FROM);
#define ARBORIX_COMBINED(NAME, OUTER, INNER)                         \
    op_##NAME:                                                       \
    acc = OUTER(acc, INNER(v[ARBORIX_A(NAME)], v[ARBORIX_B(NAME)])); \
    ARBORIX_NEXT(NAME);

    ARBORIX_DISPATCH();
    ARBORIX_OPERATOR(Add, AddTo, AddFrom, AccumulateAdd, add)
    ARBORIX_OPERATOR(Subtract, SubtractFrom, SubtractAccumulator, AccumulateSubtract, subtract)
    ARBORIX_OPERATOR(Multiply, MultiplyBy, MultiplyFrom, AccumulateMultiply, multiply)
    ARBORIX_OPERATOR(Divide, DivideBy, DivideByAccumulator, AccumulateDivide, divide)
    ARBORIX_OPERATOR(Power, PowerOf, PowerByAccumulator, AccumulatePower, power)
    ARBORIX_OPERATOR(Modulo, ModuloOf, ModuloByAccumulator, AccumulateModulo, modulo)
    ARBORIX_COMBINED(AddSum, add, add)
    ARBORIX_COMBINED(AddDifference, add, subtract)
    ARBORIX_COMBINED(AddProduct, add, multiply)
    ARBORIX_COMBINED(AddQuotient, add, divide)
    ARBORIX_COMBINED(SubtractSum, subtract, add)
    ARBORIX_COMBINED(SubtractDifference, subtract, subtract)
    ARBORIX_COMBINED(SubtractProduct, subtract, multiply)
    ARBORIX_COMBINED(SubtractQuotient, subtract, divide)
    ARBORIX_COMBINED(MultiplySum, multiply, add)
    ARBORIX_COMBINED(MultiplyDifference, multiply, subtract)
    ARBORIX_COMBINED(MultiplyProduct, multiply, multiply)
    ARBORIX_COMBINED(MultiplyQuotient, multiply, divide)
    ARBORIX_COMBINED(DivideSum, divide, add)
    ARBORIX_COMBINED(DivideDifference, divide, subtract)
    ARBORIX_COMBINED(DivideProduct, divide, multiply)
    ARBORIX_COMBINED(DivideQuotient, divide, divide)
#undef ARBORIX_OPERATOR
#undef ARBORIX_COMBINED

op_Load:
    acc = v[ARBORIX_A(Load)];
    ARBORIX_NEXT(Load);
op_Negate:
    v[ARBORIX_DST(Negate)] = -v[ARBORIX_A(Negate)];
    ARBORIX_NEXT(Negate);
op_Absolute:
    v[ARBORIX_DST(Absolute)] = std::fabs(v[ARBORIX_A(Absolute)]);
    ARBORIX_NEXT(Absolute);
op_SquareRoot:
    v[ARBORIX_DST(SquareRoot)] = std::sqrt(v[ARBORIX_A(SquareRoot)]);
    ARBORIX_NEXT(SquareRoot);
op_Copy:
    v[ARBORIX_DST(Copy)] = v[ARBORIX_A(Copy)];
    ARBORIX_NEXT(Copy);
op_Call1:
    v[ARBORIX_DST(Call1)] = kBuiltinFunctions[ARBORIX_DETAIL()].apply(v[ARBORIX_A(Call1)], utils::kNaN, utils::kNaN);
    ARBORIX_NEXT(Call1);
op_Call2:
    v[ARBORIX_DST(Call2)] = kBuiltinFunctions[ARBORIX_DETAIL()].apply(v[ARBORIX_A(Call2)], v[ARBORIX_B(Call2)], utils::kNaN);
    ARBORIX_NEXT(Call2);
op_Call3:
    v[ARBORIX_DST(Call3)] = kBuiltinFunctions[ARBORIX_DETAIL()].apply(v[ARBORIX_A(Call3)], v[ARBORIX_A(Call3) + 1], v[ARBORIX_A(Call3) + 2]);
    ARBORIX_NEXT(Call3);
op_Compare:
    v[ARBORIX_DST(Compare)] = compare_values(static_cast<RelationalType>(ARBORIX_DETAIL()), v[ARBORIX_A(Compare)], v[ARBORIX_B(Compare)]) ? 1.0 : 0.0;
    ARBORIX_NEXT(Compare);
op_Choose:
    v[ARBORIX_DST(Choose)] = compare_values(static_cast<RelationalType>(ARBORIX_DETAIL()), v[ARBORIX_A(Choose)], v[ARBORIX_B(Choose)])
                                 ? v[ARBORIX_C(Choose)] : v[ARBORIX_D(Choose)];
    ARBORIX_NEXT(Choose);
op_Logic: {
    const bool left = v[ARBORIX_A(Logic)] != 0.0;
    const bool right = v[ARBORIX_B(Logic)] != 0.0;
    const bool holds = static_cast<LogicalType>(ARBORIX_DETAIL()) == LogicalType::And ? (left && right) : (left || right);
    v[ARBORIX_DST(Logic)] = holds ? 1.0 : 0.0;
    ARBORIX_NEXT(Logic);
}
op_Jump:
    in = code + ARBORIX_DST(Jump);
    ARBORIX_DISPATCH();
op_JumpIfZero:
    if (v[ARBORIX_A(JumpIfZero)] == 0.0) {
        in = code + ARBORIX_DST(JumpIfZero);
        ARBORIX_DISPATCH();
    }
    ARBORIX_NEXT(JumpIfZero);
op_JumpUnless:
    if (!compare_values(static_cast<RelationalType>(ARBORIX_DETAIL()), v[ARBORIX_A(JumpUnless)],
                        v[ARBORIX_B(JumpUnless)])) {
        in = code + ARBORIX_DST(JumpUnless);
        ARBORIX_DISPATCH();
    }
    ARBORIX_NEXT(JumpUnless);
op_ReadAddress:
    v[ARBORIX_DST(ReadAddress)] = *static_cast<const double*>(bound[ARBORIX_B(ReadAddress)]);
    ARBORIX_NEXT(ReadAddress);
op_Previous:
    v[ARBORIX_DST(Previous)] = static_cast<const Component*>(bound[ARBORIX_B(Previous)])->previous_value();
    ARBORIX_NEXT(Previous);
op_History:
    v[ARBORIX_DST(History)] = component_history(static_cast<BuiltinEvaluation>(ARBORIX_DETAIL()),
                                   *static_cast<const Component*>(bound[ARBORIX_B(History)]), v[ARBORIX_A(History)], v[ARBORIX_A(History) + 1]);
    ARBORIX_NEXT(History);
op_StoreValue:
    *static_cast<double*>(bound[ARBORIX_B(StoreValue)]) = v[ARBORIX_DST(StoreValue)] = acc;
    ARBORIX_NEXT(StoreValue);
op_StoreField:
    *static_cast<double*>(bound[ARBORIX_B(StoreField)]) = acc;
    ARBORIX_NEXT(StoreField);
op_StoreVirtual:
    static_cast<Component*>(bound[ARBORIX_B(StoreVirtual)])->set_value(acc);
    ARBORIX_NEXT(StoreVirtual);
op_LoopEnter:
    loops_[ARBORIX_B(LoopEnter)] = Loop{(*program.clocks_[ARBORIX_B(LoopEnter)])(), 0};
    ARBORIX_NEXT(LoopEnter);
op_LoopGuard: {
    // As the while block guards itself: the clock is read on every 1001st pass.
    Loop& loop = loops_[ARBORIX_B(LoopGuard)];
    if (loop.passes < kWhilePassesBetweenClockReadings) {
        ++loop.passes;
    } else {
        const std::chrono::duration<double> elapsed = (*program.clocks_[ARBORIX_B(LoopGuard)])() - loop.start;
        if (elapsed > kWhileTimeLimit) return std::unexpected(std::string(kInfiniteWhileLoopMessage));
        loop.passes = 0;
    }
    ARBORIX_NEXT(LoopGuard);
}
op_EvaluateNode: {
    const auto& fallback = program.nodes_[ARBORIX_B(EvaluateNode)];
    const Evaluation value = static_cast<const ExpressionNode*>(fallback.object)->evaluate_in(components);
    if (!value) return std::unexpected(fallback.prefix + value.error().message);
    v[ARBORIX_DST(EvaluateNode)] = *value;
    ARBORIX_NEXT(EvaluateNode);
}
op_EvaluateCondition: {
    const auto& fallback = program.conditions_[ARBORIX_B(EvaluateCondition)];
    const ConditionEvaluation holds = static_cast<const ConditionNode*>(fallback.object)->evaluate_in(components);
    if (!holds) return std::unexpected(fallback.prefix + holds.error());
    v[ARBORIX_DST(EvaluateCondition)] = *holds ? 1.0 : 0.0;
    ARBORIX_NEXT(EvaluateCondition);
}
op_RunBlock:
    if (auto done = program.blocks_[ARBORIX_B(RunBlock)]->compute(components); !done) return done;
    read_components();
    ARBORIX_NEXT(RunBlock);
op_Native:
    acc = program.segments_[ARBORIX_B(Native)](v, bound, acc);
    ARBORIX_NEXT(Native);
op_Fail:
    return std::unexpected(program.texts_[ARBORIX_B(Fail)]);
op_End:
    return {};
#undef ARBORIX_NEXT
#undef ARBORIX_DISPATCH
#undef ARBORIX_DST
#undef ARBORIX_A
#undef ARBORIX_B
#undef ARBORIX_C
#undef ARBORIX_D
#undef ARBORIX_DETAIL
}

}  // namespace arborix::model
