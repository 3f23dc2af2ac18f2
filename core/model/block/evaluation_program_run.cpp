// Binding a frame to a program and running it. The loop below is the hot path
// of every interpreted model evaluation: one switch per instruction over
// operands in one array, no virtual call (but for the history reads of a
// component and geometry writes), no allocation but for a failure's text.
#include <algorithm>
#include <cmath>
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

bool is_write(ReferenceAccess access) noexcept {
    return access == ReferenceAccess::WriteValue || access == ReferenceAccess::WriteField;
}

}  // namespace

bool EvaluationFrame::bind(std::shared_ptr<const EvaluationProgram> program, ComponentList components,
                           std::uint64_t revision) {
    program_.reset();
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
    std::vector<std::pair<std::uint32_t, const double*>> reads;
    reads.reserve(program->reads_.size());
    for (const auto& read : program->reads_)
        reads.emplace_back(read.slot, static_cast<const double*>(addresses_[read.reference]));
    std::sort(reads.begin(), reads.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    reads_.clear();
    for (const auto& [slot, source] : reads) {
        if (!reads_.empty()) {
            ReadSpan& last = reads_.back();
            if (slot == last.slot + last.count && source == last.source + last.count) {
                ++last.count;
                continue;
            }
        }
        reads_.push_back({slot, 1, source});
    }
    reads_.shrink_to_fit();
    loops_.assign(program->loop_count(), Loop{});
    program_ = std::move(program);
    data_ = components.data();
    size_ = components.size();
    revision_ = revision;
    return true;
}

void EvaluationFrame::read_components() noexcept {
    double* const values = values_.data();
    for (const ReadSpan& span : reads_) {
        if (span.count == 1) {
            values[span.slot] = *span.source;
        } else {
            std::memcpy(values + span.slot, span.source, span.count * sizeof(double));
        }
    }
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
    const ProgramInstruction* const code = program.code_.data();
    const ProgramInstruction* next = code;
    const ProgramInstruction* in = nullptr;
    double acc = 0.0;
    const char* const base = static_cast<const char*>(&&op_Add);
#define ARBORIX_NEXT()                          \
    do {                                        \
        in = next++;                            \
        goto* const_cast<char*>(base + (in->head >> 8)); \
    } while (false)
// The six operators in each of the four forms, and the sixteen combinations of
// + - * / with the accumulator.
#define ARBORIX_OPERATOR(NAME, TO, FROM, ACCUMULATE, FUNCTION) \
    op_##NAME:                                                 \
    v[in->dst] = FUNCTION(v[in->a], v[in->b]);                 \
    ARBORIX_NEXT();                                            \
    op_##ACCUMULATE:                                           \
    acc = FUNCTION(v[in->a], v[in->b]);                        \
    ARBORIX_NEXT();                                            \
    op_##TO:                                                   \
    acc = FUNCTION(acc, v[in->b]);                             \
    ARBORIX_NEXT();                                            \
    op_##FROM:                                                 \
    acc = FUNCTION(v[in->a], acc);                             \
    ARBORIX_NEXT();
#define ARBORIX_COMBINED(NAME, OUTER, INNER)          \
    op_##NAME:                                        \
    acc = OUTER(acc, INNER(v[in->a], v[in->b]));      \
    ARBORIX_NEXT();

    ARBORIX_NEXT();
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
    acc = v[in->a];
    ARBORIX_NEXT();
op_Negate:
    v[in->dst] = -v[in->a];
    ARBORIX_NEXT();
op_Absolute:
    v[in->dst] = std::fabs(v[in->a]);
    ARBORIX_NEXT();
op_SquareRoot:
    v[in->dst] = std::sqrt(v[in->a]);
    ARBORIX_NEXT();
op_Copy:
    v[in->dst] = v[in->a];
    ARBORIX_NEXT();
op_Call1:
    v[in->dst] = kBuiltinFunctions[in->detail()].apply(v[in->a], utils::kNaN, utils::kNaN);
    ARBORIX_NEXT();
op_Call2:
    v[in->dst] = kBuiltinFunctions[in->detail()].apply(v[in->a], v[in->b], utils::kNaN);
    ARBORIX_NEXT();
op_Call3:
    v[in->dst] = kBuiltinFunctions[in->detail()].apply(v[in->a], v[in->a + 1], v[in->a + 2]);
    ARBORIX_NEXT();
op_Compare:
    v[in->dst] = compare_values(static_cast<RelationalType>(in->detail()), v[in->a], v[in->b]) ? 1.0 : 0.0;
    ARBORIX_NEXT();
op_Logic: {
    const bool left = v[in->a] != 0.0;
    const bool right = v[in->b] != 0.0;
    const bool holds = static_cast<LogicalType>(in->detail()) == LogicalType::And ? (left && right) : (left || right);
    v[in->dst] = holds ? 1.0 : 0.0;
    ARBORIX_NEXT();
}
op_Jump:
    next = code + in->dst;
    ARBORIX_NEXT();
op_JumpIfZero:
    if (v[in->a] == 0.0) next = code + in->dst;
    ARBORIX_NEXT();
op_JumpUnless:
    if (!compare_values(static_cast<RelationalType>(in->detail()), v[in->a], v[in->b])) next = code + in->dst;
    ARBORIX_NEXT();
op_ReadAddress:
    v[in->dst] = *static_cast<const double*>(bound[in->b]);
    ARBORIX_NEXT();
op_Previous:
    v[in->dst] = static_cast<const Component*>(bound[in->b])->previous_value();
    ARBORIX_NEXT();
op_History:
    v[in->dst] = component_history(static_cast<BuiltinEvaluation>(in->detail()),
                                   *static_cast<const Component*>(bound[in->b]), v[in->a], v[in->a + 1]);
    ARBORIX_NEXT();
op_StoreValue:
    *static_cast<double*>(bound[in->b]) = v[in->dst] = acc;
    ARBORIX_NEXT();
op_StoreField:
    *static_cast<double*>(bound[in->b]) = acc;
    ARBORIX_NEXT();
op_StoreVirtual:
    static_cast<Component*>(bound[in->b])->set_value(acc);
    ARBORIX_NEXT();
op_LoopEnter:
    loops_[in->b] = Loop{(*program.clocks_[in->b])(), 0};
    ARBORIX_NEXT();
op_LoopGuard: {
    // As the while block guards itself: the clock is read on every 1001st pass.
    Loop& loop = loops_[in->b];
    if (loop.passes < kWhilePassesBetweenClockReadings) {
        ++loop.passes;
    } else {
        const std::chrono::duration<double> elapsed = (*program.clocks_[in->b])() - loop.start;
        if (elapsed > kWhileTimeLimit) return std::unexpected(std::string(kInfiniteWhileLoopMessage));
        loop.passes = 0;
    }
    ARBORIX_NEXT();
}
op_EvaluateNode: {
    const auto& fallback = program.nodes_[in->b];
    const Evaluation value = static_cast<const ExpressionNode*>(fallback.object)->evaluate_in(components);
    if (!value) return std::unexpected(fallback.prefix + value.error().message);
    v[in->dst] = *value;
    ARBORIX_NEXT();
}
op_EvaluateCondition: {
    const auto& fallback = program.conditions_[in->b];
    const ConditionEvaluation holds = static_cast<const ConditionNode*>(fallback.object)->evaluate_in(components);
    if (!holds) return std::unexpected(fallback.prefix + holds.error());
    v[in->dst] = *holds ? 1.0 : 0.0;
    ARBORIX_NEXT();
}
op_RunBlock:
    if (auto done = program.blocks_[in->b]->compute(components); !done) return done;
    read_components();
    ARBORIX_NEXT();
op_Fail:
    return std::unexpected(program.texts_[in->b]);
op_End:
    return {};
#undef ARBORIX_NEXT
}

}  // namespace arborix::model
