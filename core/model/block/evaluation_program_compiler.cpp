// Making an evaluation program from the compute blocks: each tree is written
// out in the order its evaluation visits it (left operand, right operand,
// then the operation; a call's arguments in order, then the call), so the
// program makes the same operations, random draws and failures in the same
// order as the walk. Values land in slots: a component's value in the slot of
// its position, a constant in a slot of its own, every intermediate result in
// a temporary slot that is free again once its parent has used it.
#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "core/model/block/equation_block.hpp"
#include "core/model/block/evaluation_program.hpp"
#include "core/model/block/if_then_else_block.hpp"
#include "core/model/block/native_segments.hpp"
#include "core/model/block/while_block.hpp"
#include "core/model/expression/block_condition.hpp"
#include "core/model/expression/builtin_functions.hpp"
#include "core/model/expression/component_node.hpp"
#include "core/model/expression/function_node.hpp"
#include "core/model/expression/if_node.hpp"
#include "core/model/expression/logical_node.hpp"
#include "core/model/expression/number_node.hpp"
#include "core/model/expression/operator_node.hpp"
#include "core/model/expression/relational_node.hpp"
#include "core/utils/constants.hpp"

namespace arborix::model {

namespace {

// The node as a T when it is one. Each node kind is a final class, so the
// node's own type says it: a comparison where a cast would walk the class
// hierarchy, which the compiler does several times for every node of a model.
template <class T, class Node>
const T* exactly(const Node* node) noexcept {
    static_assert(std::is_final_v<T>);
    return node != nullptr && typeid(*node) == typeid(T) ? static_cast<const T*>(node) : nullptr;
}

// Temporaries are numbered apart while the program is made (this bit set) and
// placed after every other slot at the end.
constexpr std::uint32_t kTemporary = 0x8000'0000u;
// An instruction whose target is not known yet.
constexpr std::uint32_t kUnplaced = 0xFFFF'FFFFu;

constexpr std::string_view kComputeError = "Compute error: ";
constexpr std::string_view kConditionError = "Evaluation error: ";
constexpr std::string_view kLeftComputing = "Error computing left operand: ";
constexpr std::string_view kRightComputing = "Error computing right operand: ";
constexpr std::string_view kLeftEvaluating = "Error evaluating left operand: ";
constexpr std::string_view kRightEvaluating = "Error evaluating right operand: ";

// Which fields of an instruction name slots (and so move when temporaries
// are placed): destination, first and second operand, and the two values a
// choice picks from.
struct SlotFields {
    bool dst, a, b, choice = false;
};

SlotFields slot_fields(ProgramOp op) {
    if (op >= ProgramOp::AccumulateAdd && op <= ProgramOp::AccumulateModulo) return {false, true, true};
    if (op >= ProgramOp::AddTo && op <= ProgramOp::ModuloOf) return {false, false, true};
    if (op >= ProgramOp::AddFrom && op <= ProgramOp::ModuloByAccumulator) return {false, true, false};
    if (op >= ProgramOp::AddSum && op <= ProgramOp::DivideQuotient) return {false, true, true};
    switch (op) {
        case ProgramOp::Add:
        case ProgramOp::Subtract:
        case ProgramOp::Multiply:
        case ProgramOp::Divide:
        case ProgramOp::Power:
        case ProgramOp::Modulo:
        case ProgramOp::Call2:
        case ProgramOp::Compare:
        case ProgramOp::Logic:
            return {true, true, true};
        case ProgramOp::Choose:
            return {true, true, true, true};
        case ProgramOp::Negate:
        case ProgramOp::Absolute:
        case ProgramOp::SquareRoot:
        case ProgramOp::Copy:
        case ProgramOp::Call1:
        case ProgramOp::Call3:
        case ProgramOp::History:
            return {true, true, false};
        case ProgramOp::Load:
        case ProgramOp::JumpIfZero:
            return {false, true, false};
        case ProgramOp::JumpUnless:
            return {false, true, true};
        case ProgramOp::ReadAddress:
        case ProgramOp::Previous:
        case ProgramOp::EvaluateNode:
        case ProgramOp::EvaluateCondition:
        case ProgramOp::StoreValue:
            return {true, false, false};
        default:
            return {false, false, false};
    }
}

// An operator's place in each family of instructions (Add, Subtract, ...).
std::uint8_t operator_offset(OperatorType type) { return static_cast<std::uint8_t>(type); }

ProgramOp family(ProgramOp first, OperatorType type) {
    return static_cast<ProgramOp>(static_cast<std::uint8_t>(first) + operator_offset(type));
}

// + - * / combine in one step with the accumulator; ^ and % do not.
bool is_basic(OperatorType type) {
    return type == OperatorType::Add || type == OperatorType::Subtract || type == OperatorType::Multiply ||
           type == OperatorType::Divide;
}

ProgramOp combined(OperatorType outer, OperatorType inner) {
    return static_cast<ProgramOp>(static_cast<std::uint8_t>(ProgramOp::AddSum) + 4 * operator_offset(outer) +
                                  operator_offset(inner));
}

}  // namespace

class ProgramCompiler {
  public:
    ProgramCompiler(EvaluationProgram& program, ComponentList components, const ComponentIndexMap* names)
        : program_(program), components_(components), registered_names_(names) {
        program_.component_count_ = components.size();
    }

    void blocks(const std::vector<std::unique_ptr<Block>>& list) {
        for (const auto& block : list) compile_block(*block);
    }

    void finish(ProgramExecution execution) {
        emit(ProgramOp::End);
        // Slots: components in the order of a run's value array, copies and
        // constants as numbered, temporaries after.
        component_slots_ = run_array_order();
        const std::vector<std::uint32_t>& component_slots = component_slots_;
        const std::uint32_t base = next_slot_;
        const auto place = [base, &component_slots](std::uint32_t& field) {
            if ((field & kTemporary) != 0) {
                if (field != kUnplaced) field = base + (field & ~kTemporary);
            } else if (field < component_slots.size()) {
                field = component_slots[field];
            }
        };
        for (std::size_t i = 0; i < program_.code_.size(); ++i) {
            ProgramInstruction& instruction = program_.code_[i];
            const SlotFields fields = slot_fields(program_.operations_[i]);
            if (fields.dst) place(instruction.dst);
            if (fields.a) place(instruction.a);
            if (fields.b) place(instruction.b);
            if (fields.choice) {
                place(instruction.c);
                place(instruction.d);
            }
        }
        for (auto& read : program_.reads_) place(read.slot);
        group_references();
        mark_direct_reads();
        pack(execution);
        program_.slot_count_ = base + temporaries_used_;
        component_slots_ = std::vector<std::uint32_t>();
    }

  private:
    // The slot of each component (by position) while compiling is its
    // position; a program's slots put them in the order a run keeps their
    // values in one array (derived variables, implicit variables, the other
    // declared kinds, each in component order; the scene's kinds last). The
    // frame copies what a run reads from there in runs of neighbours, so a
    // model whose states lie among its parameters and algebraic variables
    // (the instances of a template, each with its own) is read in a few
    // copies instead of one for every instance.
    std::vector<std::uint32_t> run_array_order() const {
        const auto group = [](ComponentKind kind) {
            switch (kind) {
                case ComponentKind::DerivedVariable:
                    return 0;
                case ComponentKind::ImplicitVariable:
                    return 1;
                case ComponentKind::GeometryComponent:
                case ComponentKind::LightComponent:
                case ComponentKind::SceneLightComponent:
                    return 3;
                default:
                    return 2;
            }
        };
        std::vector<std::uint32_t> slots(components_.size());
        std::uint32_t next = 0;
        for (const int wanted : {0, 1, 2, 3})
            for (std::size_t i = 0; i < components_.size(); ++i)
                if (group(components_[i]->kind()) == wanted) slots[i] = next++;
        return slots;
    }

    // The references an evaluation follows (stores, deriv(), histories) first,
    // those only read into slots when a frame binds after them: the addresses
    // a run reads then lie side by side, and a frame keeps only those.
    void group_references() {
        auto& references = program_.references_;
        std::vector<std::uint32_t> number(references.size());
        std::vector<ProgramReference> grouped;
        grouped.reserve(references.size());
        for (const bool followed : {true, false}) {
            for (std::size_t i = 0; i < references.size(); ++i) {
                if ((references[i].access != ReferenceAccess::Value) != followed) continue;
                number[i] = static_cast<std::uint32_t>(grouped.size());
                grouped.push_back(references[i]);
            }
            if (followed) program_.followed_references_ = grouped.size();
        }
        references = std::move(grouped);
        for (auto& read : program_.reads_) read.reference = number[read.reference];
        for (std::size_t i = 0; i < program_.code_.size(); ++i) {
            switch (program_.operations_[i]) {
                case ProgramOp::ReadAddress:
                case ProgramOp::Previous:
                case ProgramOp::History:
                case ProgramOp::StoreValue:
                case ProgramOp::StoreField:
                case ProgramOp::StoreVirtual:
                    program_.code_[i].b = number[program_.code_[i].b];
                    break;
                default:
                    break;
            }
        }
    }

    // The reads of a component's own slot that no instruction writes: the
    // machine code can read them where the component's value is bound, when
    // a frame finds all of them where one base puts them (a run's array of
    // values, laid out as the component slots are), instead of a copy in the
    // value array made before every evaluation.
    void mark_direct_reads() {
        const std::size_t components = program_.component_count_;
        std::vector<bool> written(components, false);
        for (std::size_t i = 0; i < program_.code_.size(); ++i) {
            const std::uint32_t dst = program_.code_[i].dst;
            if (slot_fields(program_.operations_[i]).dst && dst < components) written[dst] = true;
        }
        for (auto& read : program_.reads_) read.direct = read.slot < components && !written[read.slot];
    }

    // The values the program stores go through the direct base, as the
    // slots of their components, when every write of a component's slot is
    // such a store (of a component's own value): the reads of those slots
    // become direct reads too, since the store and the reads after it must
    // meet in one place.
    void mark_direct_stores(NativeCode::DirectReads& direct) {
        const auto& code = program_.code_;
        const auto& operations = program_.operations_;
        const std::size_t components = program_.component_count_;
        std::vector<bool> stored(components, false);
        std::vector<EvaluationProgram::SlotStore> stores;
        for (std::size_t i = 0; i < code.size(); ++i) {
            const std::uint32_t dst = code[i].dst;
            if (operations[i] == ProgramOp::StoreValue) {
                if (program_.references_[code[i].b].fixed != nullptr || dst >= components) return;
                stored[dst] = true;
                stores.push_back({code[i].b, dst});
            } else if (slot_fields(operations[i]).dst && dst < components) {
                return;
            }
        }
        if (stores.empty()) return;
        program_.value_stores_ = by_reference(std::move(stores));
        for (auto& read : program_.reads_)
            if (read.slot < components && stored[read.slot]) read.direct = true;
        direct.values = true;
    }
    // The derivatives and residuals the program stores go through a base of
    // their own, at their components' slots, unless one of them is a
    // component the model lacks.
    void mark_field_stores(NativeCode::DirectReads& direct, std::size_t slot_count) {
        const auto& code = program_.code_;
        const auto& operations = program_.operations_;
        std::vector<std::uint32_t> slots(program_.references_.size(), 0);
        std::vector<EvaluationProgram::SlotStore> stores;
        for (std::size_t i = 0; i < code.size(); ++i) {
            if (operations[i] != ProgramOp::StoreField) continue;
            const ProgramReference& reference = program_.references_[code[i].b];
            if (reference.fixed != nullptr || reference.position >= component_slots_.size()) return;
            slots[code[i].b] = component_slots_[reference.position];
            stores.push_back({code[i].b, slots[code[i].b]});
        }
        if (stores.empty()) return;
        program_.field_stores_ = by_reference(std::move(stores));
        direct.fields = true;
        direct.field_slots = std::move(slots);
        direct.fields_reference = direct.base_reference + (direct.slots.empty() ? 0 : 1);
        direct.field_fallback = slot_count;
    }
    // Each reference once, in order.
    static std::vector<EvaluationProgram::SlotStore> by_reference(
        std::vector<EvaluationProgram::SlotStore> stores) {
        std::ranges::sort(stores, {}, &EvaluationProgram::SlotStore::reference);
        const auto [from, to] = std::ranges::unique(stores, {}, &EvaluationProgram::SlotStore::reference);
        stores.erase(from, to);
        return stores;
    }
    // Back to reads and stores of their own, when no machine code was made.
    void unmark_direct_stores() {
        if (program_.value_stores_.empty()) return;
        program_.value_stores_.clear();
        mark_direct_reads();
    }

    // The runs worth machine code: at least this many instructions that can
    // run as code, jumps among them landing inside their own run (or at its
    // end), and no jump from elsewhere landing inside. Below that the call
    // costs about what the dispatches it saves do.
    static constexpr std::size_t kShortestNativeRun = 4;
    // Nor is machine code worth it for a program with fewer instructions in
    // such runs: making it costs a few system calls (tens to hundreds of
    // microseconds on a virtual machine), more than such a program's whole
    // interpretation in most runs, and the start of a small model stays what
    // it was.
    static constexpr std::size_t kFewestNativeInstructions = 128;

    static bool is_jump(ProgramOp op) {
        return op == ProgramOp::Jump || op == ProgramOp::JumpIfZero || op == ProgramOp::JumpUnless;
    }

    // The runs, found by narrowing: every instruction machine code can run
    // starts in runs as long as possible; a jump whose target lies outside its
    // run is left to the interpreter, and a run that a jump of the
    // interpreter lands inside is cut there, until neither happens.
    std::vector<NativeCode::Run> native_runs(ProgramExecution execution) {
        const auto& code = program_.code_;
        const auto& operations = program_.operations_;
        const std::size_t n = code.size();
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::vector<bool> runnable(n), cut(n, false);
        for (std::size_t i = 0; i < n; ++i) runnable[i] = NativeCode::can_run(operations[i], code[i]);
        std::vector<NativeCode::Run> runs;
        std::vector<std::size_t> run_of(n);
        for (bool changed = true; changed;) {
            changed = false;
            runs.clear();
            for (std::size_t i = 0; i < n; ++i) {
                run_of[i] = kNone;
                if (!runnable[i]) continue;
                if (runs.empty() || runs.back().end != i || cut[i]) {
                    runs.push_back({i, i + 1});
                } else {
                    ++runs.back().end;
                }
                run_of[i] = runs.size() - 1;
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (!is_jump(operations[i])) continue;
                const std::size_t target = code[i].dst;
                if (run_of[i] != kNone) {
                    const NativeCode::Run& run = runs[run_of[i]];
                    if (target >= run.begin && target <= run.end) continue;
                    runnable[i] = false;
                    changed = true;
                } else if (target < n && run_of[target] != kNone && runs[run_of[target]].begin != target) {
                    cut[target] = true;
                    changed = true;
                }
            }
        }
        std::erase_if(runs, [](const NativeCode::Run& run) { return run.end - run.begin < kShortestNativeRun; });
        std::size_t instructions = 0;
        for (const NativeCode::Run& run : runs) instructions += run.end - run.begin;
        if (instructions < kFewestNativeInstructions && execution != ProgramExecution::NativeAlways) {
            program_.left_out_ = instructions;
            runs.clear();
        }
        return runs;
    }

    // The instructions as the interpreter runs them: each operation's head
    // and its operands, jumps aimed at packed positions; each run made into
    // machine code is one `Native` instruction.
    void pack(ProgramExecution execution) {
        const auto& code = program_.code_;
        const auto& operations = program_.operations_;
        std::vector<NativeCode::Run> runs;
        if (execution != ProgramExecution::Interpreted) {
            runs = native_runs(execution);
            if (!runs.empty()) {
                // Only a program that is one run of machine code reads
                // directly (a frame copies nothing only for such a one):
                // the runs between interpreted instructions keep their
                // entries as short as they are. Nor does one with jumps:
                // there each read of a state after a jump is a load of its
                // own, made right after the solver stored the states in
                // pairs, and such a program was measured slower reading them
                // where the solver keeps them than reading its copy (a model
                // of 200 states with thresholds and switches written as if,
                // by about 7 %), while straight programs are faster.
                const bool whole =
                    runs.size() == 1 && runs.front().begin == 0 && runs.front().end + 1 == code.size();
                const bool jumps = std::any_of(operations.begin(), operations.end(), is_jump);
                NativeCode::DirectReads direct;
                // What the program stores, it may store where a run keeps it
                // (through the direct base, or the fields' base below) only
                // where nothing of it reads such a store back through a bound
                // address (deriv(), initial()): a frame that cannot bind the
                // bases has the stores written through after the code, which
                // such a read would miss.
                const bool stores_through_bases =
                    whole && !jumps &&
                    std::ranges::find(operations, ProgramOp::ReadAddress) == operations.end();
                if (stores_through_bases) mark_direct_stores(direct);
                for (const auto& read : program_.reads_) {
                    if (!whole || jumps) break;
                    if (!read.direct) continue;
                    if (direct.slots.size() <= read.slot) direct.slots.resize(read.slot + 1, false);
                    direct.slots[read.slot] = true;
                }
                for (const auto& store : program_.value_stores_) {
                    if (direct.slots.size() <= store.slot) direct.slots.resize(store.slot + 1, false);
                    direct.slots[store.slot] = true;
                }
                direct.base_reference = program_.followed_references_;
                // Derivatives and residuals are stored through a base of
                // their own.
                const std::size_t slot_count = next_slot_ + temporaries_used_;
                if (stores_through_bases) mark_field_stores(direct, slot_count);
                program_.native_ = NativeCode::make(code, operations, runs, slot_count, next_slot_,
                                                    program_.references_.size(), direct);
                if (program_.native_ == nullptr) {
                    runs.clear();
                    program_.field_stores_.clear();
                    unmark_direct_stores();
                } else {
                    program_.segments_ = program_.native_->segments();
                    program_.reads_directly_ = !direct.slots.empty();
                    program_.fields_directly_ = direct.fields;
                }
            }
        }
        // What each instruction becomes: itself, the start of a run (its
        // `Native`, its segment's number) or nothing (inside a run).
        constexpr std::uint32_t kItself = 0xFFFF'FFFFu, kInside = 0xFFFF'FFFEu;
        std::vector<std::uint32_t> role(code.size(), kItself);
        for (std::size_t r = 0; r < runs.size(); ++r) {
            role[runs[r].begin] = static_cast<std::uint32_t>(r);
            for (std::size_t i = runs[r].begin + 1; i < runs[r].end; ++i) role[i] = kInside;
        }
        const auto packed_op = [&](std::size_t i) {
            return role[i] == kItself ? operations[i] : ProgramOp::Native;
        };
        std::vector<std::uint32_t> position(code.size() + 1, 0);
        for (std::size_t i = 0; i < code.size(); ++i)
            position[i + 1] = position[i] + (role[i] == kInside ? 0 : operand_layout(packed_op(i)).size);
        auto& words = program_.words_;
        words.assign(position.back(), 0);
        for (std::size_t i = 0; i < code.size(); ++i) {
            if (role[i] == kInside) continue;
            const ProgramOp op = packed_op(i);
            const OperandLayout layout = operand_layout(op);
            const ProgramInstruction instruction =
                role[i] == kItself ? code[i] : ProgramInstruction{0, 0, 0, role[i]};
            std::uint32_t* const at = words.data() + position[i];
            const bool jump =
                op == ProgramOp::Jump || op == ProgramOp::JumpIfZero || op == ProgramOp::JumpUnless;
            at[0] = static_cast<std::uint32_t>(
                instruction.head | EvaluationFrame::dispatch_offset(static_cast<std::uint8_t>(op)) * 256);
            if (layout.dst != 0) at[layout.dst] = jump ? position[instruction.dst] : instruction.dst;
            if (layout.a != 0) at[layout.a] = instruction.a;
            if (layout.b != 0) at[layout.b] = instruction.b;
            if (layout.c != 0) at[layout.c] = instruction.c;
            if (layout.d != 0) at[layout.d] = instruction.d;
        }
        program_.whole_native_ = runs.size() == 1 && runs.front().begin == 0 && runs.front().end + 1 == code.size();
        // What was made on the way goes (assigning {} would keep the memory).
        program_.code_ = std::vector<ProgramInstruction>();
        program_.operations_ = std::vector<ProgramOp>();
    }

    // --- slots and references ------------------------------------------------

    std::uint32_t constant(double value) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        const auto [found, added] = constants_.try_emplace(bits, 0);
        if (added) {
            found->second = next_slot_++;
            program_.constants_.push_back({found->second, value});
        }
        return found->second;
    }

    std::uint32_t temporary() {
        const std::uint32_t slot = temporary_top_++;
        if (temporary_top_ > temporaries_used_) temporaries_used_ = temporary_top_;
        return slot | kTemporary;
    }
    std::uint32_t mark() const noexcept { return temporary_top_; }
    void release(std::uint32_t mark) noexcept { temporary_top_ = mark; }

    std::uint32_t reference(std::uint32_t position, const Component* fixed, ReferenceAccess access,
                            ComponentKind kind = ComponentKind::Constant) {
        const Key key{position, fixed, access};
        const auto [found, added] = references_.try_emplace(key, 0);
        if (added) {
            found->second = static_cast<std::uint32_t>(program_.references_.size());
            program_.references_.push_back({position, fixed, access, kind});
        }
        return found->second;
    }

    // The live component a reference reads: at its cached position when that
    // lies within the list, else the first of its name (ComponentNode::find_in).
    // Nearly every reference has its position: the positions of all the
    // components are mapped only for the first that has none (a large model
    // with few equations would pay for the map more than for its program).
    std::optional<std::uint32_t> live_position(const ComponentNode& node) {
        const Component* live = node.find_in(components_);
        if (live == nullptr) return std::nullopt;
        if (const auto index = node.component_index(); index && *index < components_.size())
            return static_cast<std::uint32_t>(*index);
        if (positions_.empty()) {
            positions_.reserve(components_.size());
            for (std::size_t i = 0; i < components_.size(); ++i)
                positions_.emplace(components_[i].get(), static_cast<std::uint32_t>(i));
        }
        return positions_.at(live);
    }

    // The slot holding a reference's value: its component's, or its copy's.
    std::uint32_t value_slot(const ComponentNode& node) {
        if (const auto position = live_position(node)) {
            // A component the program stored before any jump already holds
            // its value here: nothing to read.
            if (!stored_first_.contains(*position) && read_positions_.insert(*position).second)
                program_.reads_.push_back({*position, reference(*position, nullptr, ReferenceAccess::Value)});
            return *position;
        }
        const Component* copy = &node.component();
        const auto [found, added] = copies_.try_emplace(copy, 0);
        if (added) {
            found->second = next_slot_++;
            program_.reads_.push_back({found->second, reference(0, copy, ReferenceAccess::Value)});
        }
        return found->second;
    }

    // --- instructions --------------------------------------------------------

    std::size_t emit(ProgramOp op, std::uint32_t dst = 0, std::uint32_t a = 0, std::uint32_t b = 0,
                     std::uint8_t detail = 0) {
        // A value computed before a jump may not be there where it lands, nor
        // one computed after a landing on the way that jumped.
        if (op == ProgramOp::Jump || op == ProgramOp::JumpIfZero || op == ProgramOp::JumpUnless ||
            op == ProgramOp::RunBlock || op == ProgramOp::LoopEnter) {
            clear_common();
            straight_ = false;
        }
        // A block of its own may change any component: what is read after it
        // is read from the components again.
        if (op == ProgramOp::RunBlock) stored_first_.clear();
        if (op == ProgramOp::StoreValue && straight_) stored_first_.insert(dst);
        program_.code_.push_back({detail, dst, a, b, 0, 0});
        program_.operations_.push_back(op);
        return program_.code_.size() - 1;
    }
    std::uint32_t here() const noexcept { return static_cast<std::uint32_t>(program_.code_.size()); }
    void land(std::size_t jump) noexcept {
        program_.code_[jump].dst = here();
        clear_common();
    }

    std::string prefixed(std::string_view message) const {
        std::string text;
        for (const std::string& prefix : prefixes_) text += prefix;
        text += message;
        return text;
    }
    void fail(std::string_view message) {
        program_.texts_.push_back(prefixed(message));
        emit(ProgramOp::Fail, 0, 0, static_cast<std::uint32_t>(program_.texts_.size() - 1));
    }
    std::string current_prefix() const { return prefixed({}); }

    // Runs `body` with `prefix` in front of every failure text it compiles.
    template <class Body>
    decltype(auto) with_prefix(std::string prefix, Body&& body) {
        prefixes_.push_back(std::move(prefix));
        struct Pop {
            std::vector<std::string>& prefixes;
            ~Pop() { prefixes.pop_back(); }
        } pop{prefixes_};
        return body();
    }

    // --- values computed once ------------------------------------------------
    //
    // The same operation on the same values gives the same bits, so a value
    // every equation of a model computes alike (the share of a sum over all
    // states, a rate's negated parameter) is computed once: when the
    // operation meets the same slots a third time, with nothing written to
    // them and no jump or landing since the first, the first one's
    // instruction is given a slot of its own, and the third and later read
    // it. (Not from the second: a value two neighbouring equations share,
    // x[i] - c in both the equation of i and of i + 1, would cost each
    // equation its twin in machine code, which computes like equations two
    // at a time.) Only operations that can neither fail nor draw: + - * / ^
    // %, sign changes, roots and the pure built-ins.

    struct CommonKey {
        ProgramOp op;
        std::uint8_t detail;
        std::uint32_t a, b;
        bool operator==(const CommonKey&) const = default;
    };
    struct CommonHash {
        std::size_t operator()(const CommonKey& key) const noexcept {
            return (static_cast<std::size_t>(key.a) * 0x9E3779B97F4A7C15ull) ^
                   (static_cast<std::size_t>(key.b) << 20) ^ (static_cast<std::size_t>(key.op) << 8) ^ key.detail;
        }
    };
    struct Common {
        // The instruction that computed it, and where it went.
        std::size_t at;
        std::uint32_t slot;
        bool shared;
        // Times it was met.
        std::size_t met;
    };
    static constexpr std::size_t kSharedFrom = 3;

    static bool stable(std::uint32_t slot) noexcept { return (slot & kTemporary) == 0; }

    std::optional<std::uint32_t> common(ProgramOp op, std::uint8_t detail, std::uint32_t a, std::uint32_t b) {
        if (!stable(a) || !stable(b)) return std::nullopt;
        const auto found = common_.find({op, detail, a, b});
        if (found == common_.end()) return std::nullopt;
        Common& value = found->second;
        if (!value.shared && ++value.met < kSharedFrom) return std::nullopt;
        if (!value.shared) {
            const std::uint32_t own = next_slot_++;
            retarget(value.at, value.slot, own);
            value.slot = own;
            value.shared = true;
        }
        return value.slot;
    }
    void remember(ProgramOp op, std::uint8_t detail, std::uint32_t a, std::uint32_t b, std::size_t at,
                  std::uint32_t slot) {
        if (!stable(a) || !stable(b)) return;
        // (The first stays; a later one computed its own.)
        if (!common_.try_emplace({op, detail, a, b}, Common{at, slot, false, 1}).second) return;
        readers_[a].push_back({op, detail, a, b});
        if (b != a) readers_[b].push_back({op, detail, a, b});
    }
    // Slot `position` is written: what was computed from it is not its value.
    void forget_common(std::uint32_t position) {
        const auto found = readers_.find(position);
        if (found == readers_.end()) return;
        for (const CommonKey& key : found->second) common_.erase(key);
        readers_.erase(found);
    }
    void clear_common() {
        common_.clear();
        readers_.clear();
    }
    // The instruction at `at` writes `own` instead of temporary `temporary`,
    // and what read the temporary's value after it reads `own`.
    void retarget(std::size_t at, std::uint32_t temporary, std::uint32_t own) {
        auto& code = program_.code_;
        code[at].dst = own;
        for (std::size_t i = at + 1; i < code.size(); ++i) {
            ProgramInstruction& instruction = code[i];
            const SlotFields fields = slot_fields(program_.operations_[i]);
            const auto patch = [&](std::uint32_t& field) {
                if (field == temporary) field = own;
            };
            if (fields.a) patch(instruction.a);
            if (fields.b) patch(instruction.b);
            if (fields.choice) {
                patch(instruction.c);
                patch(instruction.d);
            }
            if (fields.dst && instruction.dst == temporary && writes_destination(program_.operations_[i])) return;
        }
    }
    // Whether an operation's `dst` is a slot it writes (rather than a jump
    // target or nothing).
    static bool writes_destination(ProgramOp op) {
        const SlotFields fields = slot_fields(op);
        return fields.dst && op != ProgramOp::Jump && op != ProgramOp::JumpIfZero && op != ProgramOp::JumpUnless;
    }

    // --- expressions ---------------------------------------------------------

    // The literal a node stands for: a number, or neg() of one (how the parser
    // writes a negative number), whose value is the same bits as negating it.
    static std::optional<double> literal(const ExpressionNode& node) {
        if (const auto* number = exactly<NumberNode>(&node)) return number->value();
        const auto* call = exactly<FunctionNode>(&node);
        if (call == nullptr || call->function_type() != FunctionType::Neg || call->argument(1) != nullptr ||
            call->argument(2) != nullptr)
            return std::nullopt;
        if (const auto* number = exactly<NumberNode>(call->argument(0))) return -number->value();
        return std::nullopt;
    }
    // A value the program reads from a slot without computing anything.
    static bool is_leaf(const ExpressionNode& node) {
        return exactly<ComponentNode>(&node) != nullptr || literal(node).has_value();
    }

    // The value of `node` in the accumulator. Operator chains run there; any
    // other node is computed into a slot and loaded.
    void accumulate(const ExpressionNode& node) {
        if (const auto* op = exactly<OperatorNode>(&node)) return accumulate_chain(*op);
        emit(ProgramOp::Load, 0, expression(node));
    }

    void accumulate_chain(const OperatorNode& top) {
        std::vector<const OperatorNode*> links{&top};
        while (const auto* below = exactly<OperatorNode>(&links.back()->left_operand()))
            links.push_back(below);
        const std::uint32_t start = mark();
        const OperatorNode& bottom = *links.back();
        std::optional<std::uint32_t> left;
        if (is_leaf(bottom.left_operand())) {
            left = expression(bottom.left_operand());
        } else {
            accumulate(bottom.left_operand());
        }
        combine(bottom.operator_type(), left, bottom.right_operand());
        release(start);
        for (std::size_t i = links.size() - 1; i-- > 0;) {
            combine(links[i]->operator_type(), std::nullopt, links[i]->right_operand());
            release(start);
        }
    }

    // accumulator = left op right, where `left` is a slot, or (none) the
    // accumulator itself; the right operand is evaluated after the left one.
    void combine(OperatorType type, std::optional<std::uint32_t> left, const ExpressionNode& right) {
        if (is_leaf(right)) {
            const std::uint32_t value = expression(right);
            if (left) {
                emit(family(ProgramOp::AccumulateAdd, type), 0, *left, value);
            } else {
                emit(family(ProgramOp::AddTo, type), 0, 0, value);
            }
            return;
        }
        if (left) {
            // A leaf on the left: evaluating the right operand cannot change it.
            accumulate(right);
            emit(family(ProgramOp::AddFrom, type), 0, *left);
            return;
        }
        const auto* inner = exactly<OperatorNode>(&right);
        if (inner != nullptr && is_basic(type) && is_basic(inner->operator_type())) {
            const std::uint32_t a = expression(inner->left_operand());
            const std::uint32_t b = expression(inner->right_operand());
            emit(combined(type, inner->operator_type()), 0, a, b);
            return;
        }
        emit(family(ProgramOp::AddTo, type), 0, 0, expression(right));
    }

    std::uint32_t expression(const ExpressionNode& node) {
        if (const auto value = literal(node)) return constant(*value);
        if (const auto* reference = exactly<ComponentNode>(&node)) return value_slot(*reference);
        if (const auto* op = exactly<OperatorNode>(&node)) return operator_chain(*op);
        if (const auto* call = exactly<FunctionNode>(&node)) return function_call(*call);
        if (const auto* branch = exactly<IfNode>(&node)) return inline_if(*branch);
        // A kind of its own: evaluated as it evaluates itself.
        program_.nodes_.push_back({&node, current_prefix()});
        const std::uint32_t slot = temporary();
        emit(ProgramOp::EvaluateNode, slot, 0, static_cast<std::uint32_t>(program_.nodes_.size() - 1));
        return slot;
    }

    // A left-deep chain (a + b - c ...) from its lowest operator up, as the
    // operators evaluate it, in a loop however long the chain.
    std::uint32_t operator_chain(const OperatorNode& top) {
        std::vector<const OperatorNode*> links{&top};
        while (const auto* below = exactly<OperatorNode>(&links.back()->left_operand()))
            links.push_back(below);
        const std::uint32_t start = mark();
        const OperatorNode& bottom = *links.back();
        const std::uint32_t left = expression(bottom.left_operand());
        const std::uint32_t right = expression(bottom.right_operand());
        release(start);
        const ProgramOp op = family(ProgramOp::Add, bottom.operator_type());
        if (links.size() == 1) {
            if (const auto found = common(op, 0, left, right)) return *found;
        }
        const std::uint32_t value = temporary();
        const std::size_t at = emit(op, value, left, right);
        if (links.size() == 1) remember(op, 0, left, right, at, value);
        for (std::size_t i = links.size() - 1; i-- > 0;) {
            const OperatorNode& link = *links[i];
            const std::uint32_t operand = expression(link.right_operand());
            release(start + 1);
            emit(family(ProgramOp::Add, link.operator_type()), value, value, operand);
        }
        return value;
    }

    std::uint32_t function_call(const FunctionNode& call) {
        const BuiltinFunction& row = builtin_function(call.function_type());
        if (row.apply != nullptr) return value_call(call);
        const auto* argument = dynamic_cast<const ComponentNode*>(call.argument(0));
        switch (row.evaluation) {
            case BuiltinEvaluation::Derivative:
            case BuiltinEvaluation::Initial:
            case BuiltinEvaluation::Previous: {
                // The live component only: without one the value is NaN.
                const auto position = argument != nullptr ? live_position(*argument) : std::nullopt;
                if (!position) return constant(utils::kNaN);
                const std::uint32_t slot = temporary();
                if (row.evaluation == BuiltinEvaluation::Previous) {
                    emit(ProgramOp::Previous, slot, 0, reference_to(*position, ReferenceAccess::Object));
                } else {
                    const auto access = row.evaluation == BuiltinEvaluation::Derivative
                                            ? ReferenceAccess::Derivative
                                            : ReferenceAccess::Initial;
                    emit(ProgramOp::ReadAddress, slot, 0, reference_to(*position, access));
                }
                return slot;
            }
            default:
                return history_call(call, row, argument);
        }
    }

    std::uint32_t reference_to(std::uint32_t position, ReferenceAccess access) {
        return reference(position, nullptr, access);
    }

    std::uint32_t value_call(const FunctionNode& call) {
        const auto type = static_cast<std::uint8_t>(call.function_type());
        const ExpressionNode* arguments[3] = {call.argument(0), call.argument(1), call.argument(2)};
        const std::uint32_t start = mark();
        // The common shape, one argument: read in place.
        if (arguments[0] != nullptr && arguments[1] == nullptr && arguments[2] == nullptr) {
            const std::uint32_t value = expression(*arguments[0]);
            release(start);
            ProgramOp op = ProgramOp::Call1;
            std::uint8_t detail = type;
            switch (call.function_type()) {
                case FunctionType::Neg:
                    op = ProgramOp::Negate;
                    detail = 0;
                    break;
                case FunctionType::Abs:
                    op = ProgramOp::Absolute;
                    detail = 0;
                    break;
                case FunctionType::Sqrt:
                    op = ProgramOp::SquareRoot;
                    detail = 0;
                    break;
                default:
                    break;
            }
            // A random draw is made anew every time.
            const bool pure = builtin_function(call.function_type()).evaluation == BuiltinEvaluation::Value;
            if (pure) {
                if (const auto found = common(op, detail, value, 0)) return *found;
            }
            const std::uint32_t slot = temporary();
            const std::size_t at = emit(op, slot, value, 0, detail);
            if (pure) remember(op, detail, value, 0, at, slot);
            return slot;
        }
        if (arguments[2] == nullptr) {
            // Absent arguments are NaN, as the call evaluates them.
            const std::uint32_t first =
                arguments[0] != nullptr ? expression(*arguments[0]) : constant(utils::kNaN);
            const std::uint32_t second =
                arguments[1] != nullptr ? expression(*arguments[1]) : constant(utils::kNaN);
            release(start);
            const std::uint32_t slot = temporary();
            emit(ProgramOp::Call2, slot, first, second, type);
            return slot;
        }
        const std::uint32_t base = consecutive(arguments);
        release(start);
        const std::uint32_t slot = temporary();
        emit(ProgramOp::Call3, slot, base, 0, type);
        return slot;
    }

    // The three arguments (NaN where absent) in three consecutive slots.
    std::uint32_t consecutive(const ExpressionNode* const (&arguments)[3]) {
        const std::uint32_t base = temporary();
        temporary();
        temporary();
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::uint32_t inner = mark();
            const std::uint32_t value =
                arguments[i] != nullptr ? expression(*arguments[i]) : constant(utils::kNaN);
            if (value != base + i) emit(ProgramOp::Copy, base + i, value);
            release(inner);
        }
        return base;
    }

    // valueat, average, integral: the malformed call fails as the node does.
    std::uint32_t history_call(const FunctionNode& call, const BuiltinFunction& row,
                               const ComponentNode* argument) {
        const bool two_times = row.evaluation != BuiltinEvaluation::ValueAt;
        if (call.argument(0) == nullptr) {
            fail(row.missing_first_message);
            return constant(utils::kNaN);
        }
        if (argument == nullptr) {
            fail(row.not_component_message);
            return constant(utils::kNaN);
        }
        if (call.argument(1) == nullptr || (two_times && call.argument(2) == nullptr)) {
            fail(row.missing_further_message);
            return constant(utils::kNaN);
        }
        // The live component, else the reference's copy.
        const auto position = live_position(*argument);
        const std::uint32_t target = position ? reference(*position, nullptr, ReferenceAccess::Object)
                                              : reference(0, &argument->component(), ReferenceAccess::Object);
        const std::uint32_t start = mark();
        const std::uint32_t base = temporary();
        temporary();
        for (std::uint32_t i = 0; i < (two_times ? 2u : 1u); ++i) {
            const std::uint32_t inner = mark();
            const std::uint32_t value = expression(*call.argument(i + 1));
            if (value != base + i) emit(ProgramOp::Copy, base + i, value);
            release(inner);
        }
        release(start);
        const std::uint32_t slot = temporary();
        emit(ProgramOp::History, slot, base, target, static_cast<std::uint8_t>(row.evaluation));
        return slot;
    }

    // The value lands in a temporary of its own, or in `into` (that of the
    // ladder it is a rung of).
    std::uint32_t inline_if(const IfNode& node, std::optional<std::uint32_t> into = std::nullopt) {
        int budget = kChoiceBudget;
        const bool on_ladder = ladder(node);
        if (!on_ladder && !rungs_.contains(&node) && choosable(node, budget)) return choice(node);
        if (on_ladder) mark_rungs(node);
        const std::uint32_t start = mark();
        const std::size_t to_else = branch_unless(node.evaluation_argument());
        release(start);
        const std::uint32_t slot = into ? *into : temporary();
        const std::uint32_t branches = mark();
        const auto branch = [&](const ExpressionNode& expression_node) {
            // A rung writes the ladder's value itself: no copy at each join.
            const auto* rung = dynamic_cast<const IfNode*>(&expression_node);
            const std::uint32_t value = rung != nullptr && rungs_.contains(rung)
                                            ? inline_if(*rung, slot)
                                            : expression(expression_node);
            if (value != slot) emit(ProgramOp::Copy, slot, value);
            release(branches);
        };
        branch(node.then_argument());
        const std::size_t to_end = emit(ProgramOp::Jump, kUnplaced);
        land(to_else);
        branch(node.else_argument());
        land(to_end);
        return slot;
    }

    // --- choices -------------------------------------------------------------
    //
    // An inline if of a few operations a side (thresholds, min and max) costs
    // a jump the processor mispredicts whenever the condition changes, and
    // its jumps cut the machine code into pieces. When neither branch nor the
    // condition can fail, draw a random number or call out, computing the
    // branch not taken changes nothing but the time it takes: both are
    // computed and one `Choose` picks the value, the same bits the jump
    // would have led to.

    // The nodes a choice may compute in all, condition and both branches.
    static constexpr int kChoiceBudget = 16;

    // A ladder of conditions on one value, `if(D < 1; a; if(D < 2; b; c))`:
    // the phases of a development stage, the pieces of a response curve. The
    // value moves through them slowly, so the jumps are predicted, and a
    // choice would compute every rung at every evaluation. The last rung (an
    // if without another on the same value inside) jumps too: its side is as
    // predictable as the others', and a choice there would compute both
    // sides for every value past the rungs before it.
    static const ComponentNode* compared_component(const IfNode& node) {
        const ConditionNode* tree = &node.evaluation_argument();
        while (const auto* wrapped = dynamic_cast<const BlockCondition*>(tree)) tree = &wrapped->tree();
        const auto* comparison = dynamic_cast<const RelationalNode*>(tree);
        return comparison == nullptr ? nullptr
                                     : dynamic_cast<const ComponentNode*>(&comparison->left_operand());
    }
    bool ladder(const IfNode& node) const {
        const ComponentNode* compared = compared_component(node);
        if (compared == nullptr) return false;
        const Component* value = compared->find_in(components_);
        if (value == nullptr) return false;
        for (const ExpressionNode* branch : {&node.then_argument(), &node.else_argument()}) {
            const auto* rung = dynamic_cast<const IfNode*>(branch);
            if (rung == nullptr) continue;
            const ComponentNode* next = compared_component(*rung);
            if (next != nullptr && next->find_in(components_) == value) return true;
        }
        return false;
    }

    // The ifs on the same value in a ladder rung's branches: rungs too.
    void mark_rungs(const IfNode& node) {
        const Component* value = compared_component(node)->find_in(components_);
        for (const ExpressionNode* branch : {&node.then_argument(), &node.else_argument()}) {
            const auto* rung = dynamic_cast<const IfNode*>(branch);
            if (rung == nullptr) continue;
            const ComponentNode* next = compared_component(*rung);
            if (next != nullptr && next->find_in(components_) == value) rungs_.insert(rung);
        }
    }

    // `node` reads values and computes with + - * /, sign changes, square
    // roots, deriv() and initial() and choices of its own, within `budget`
    // nodes: nothing of it fails, has an effect or calls out.
    bool cheap(const ExpressionNode& node, int& budget) const {
        if (--budget < 0) return false;
        if (literal(node) || dynamic_cast<const ComponentNode*>(&node) != nullptr) return true;
        if (const auto* op = dynamic_cast<const OperatorNode*>(&node)) {
            // The chain's links in a loop, each with its right operand.
            for (const OperatorNode* link = op;;) {
                if (!is_basic(link->operator_type()) || !cheap(link->right_operand(), budget)) return false;
                const auto* below = dynamic_cast<const OperatorNode*>(&link->left_operand());
                if (below == nullptr) return cheap(link->left_operand(), budget);
                if (--budget < 0) return false;
                link = below;
            }
        }
        if (const auto* call = dynamic_cast<const FunctionNode*>(&node)) {
            if (call->argument(1) != nullptr || call->argument(2) != nullptr) return false;
            switch (call->function_type()) {
                case FunctionType::Neg:
                case FunctionType::Abs:
                case FunctionType::Sqrt:
                    return call->argument(0) != nullptr && cheap(*call->argument(0), budget);
                case FunctionType::Deriv:
                case FunctionType::Initial:
                    return true;
                default:
                    return false;
            }
        }
        if (const auto* branch = dynamic_cast<const IfNode*>(&node))
            return !ladder(*branch) && choosable(*branch, budget);
        return false;
    }

    bool cheap_condition(const ConditionNode& node, int& budget) const {
        const ConditionNode* tree = &node;
        while (const auto* wrapped = dynamic_cast<const BlockCondition*>(tree)) tree = &wrapped->tree();
        if (const auto* comparison = dynamic_cast<const RelationalNode*>(tree))
            return cheap(comparison->left_operand(), budget) && cheap(comparison->right_operand(), budget);
        if (const auto* logic = dynamic_cast<const LogicalNode*>(tree)) {
            for (const LogicalNode* link = logic;;) {
                if (--budget < 0 || !cheap_condition(link->right_operand(), budget)) return false;
                const auto* below = dynamic_cast<const LogicalNode*>(&link->left_operand());
                if (below == nullptr) return cheap_condition(link->left_operand(), budget);
                link = below;
            }
        }
        return false;
    }

    bool choosable(const IfNode& node, int& budget) const {
        return cheap_condition(node.evaluation_argument(), budget) && cheap(node.then_argument(), budget) &&
               cheap(node.else_argument(), budget);
    }

    // The condition's operands, both branches, then the choice. A condition
    // of logic is its truth (1 or 0) compared with 0.
    std::uint32_t choice(const IfNode& node) {
        const std::uint32_t start = mark();
        const ConditionNode* tree = &node.evaluation_argument();
        while (const auto* wrapped = dynamic_cast<const BlockCondition*>(tree)) tree = &wrapped->tree();
        std::uint32_t left = 0, right = 0;
        auto type = RelationalType::GreaterThan;
        if (const auto* comparison = dynamic_cast<const RelationalNode*>(tree)) {
            std::tie(left, right) = comparison_operands(*comparison);
            type = comparison->operator_type();
        } else {
            left = condition(*tree);
            right = constant(0.0);
        }
        const std::uint32_t then_value = expression(node.then_argument());
        const std::uint32_t else_value = expression(node.else_argument());
        release(start);
        const std::uint32_t slot = temporary();
        const std::size_t at = emit(ProgramOp::Choose, slot, left, right, static_cast<std::uint8_t>(type));
        program_.code_[at].c = then_value;
        program_.code_[at].d = else_value;
        return slot;
    }

    // --- conditions ----------------------------------------------------------

    // A jump taken when the condition does not hold; its target is set later.
    std::size_t branch_unless(const ConditionNode& node) {
        const ConditionNode* tree = &node;
        while (const auto* wrapped = dynamic_cast<const BlockCondition*>(tree)) tree = &wrapped->tree();
        if (const auto* comparison = dynamic_cast<const RelationalNode*>(tree)) {
            const auto [left, right] = comparison_operands(*comparison);
            return emit(ProgramOp::JumpUnless, kUnplaced, left, right,
                        static_cast<std::uint8_t>(comparison->operator_type()));
        }
        const std::uint32_t holds = condition(*tree);
        return emit(ProgramOp::JumpIfZero, kUnplaced, holds);
    }

    std::pair<std::uint32_t, std::uint32_t> comparison_operands(const RelationalNode& node) {
        const std::uint32_t left =
            with_prefix(std::string(kLeftComputing), [&] { return expression(node.left_operand()); });
        const std::uint32_t right =
            with_prefix(std::string(kRightComputing), [&] { return expression(node.right_operand()); });
        return {left, right};
    }

    // The condition's truth as 1 or 0 in a slot.
    std::uint32_t condition(const ConditionNode& node) {
        if (const auto* wrapped = dynamic_cast<const BlockCondition*>(&node))
            return condition(wrapped->tree());
        if (const auto* comparison = dynamic_cast<const RelationalNode*>(&node)) {
            const std::uint32_t start = mark();
            const auto [left, right] = comparison_operands(*comparison);
            release(start);
            const std::uint32_t slot = temporary();
            emit(ProgramOp::Compare, slot, left, right,
                 static_cast<std::uint8_t>(comparison->operator_type()));
            return slot;
        }
        if (const auto* logic = dynamic_cast<const LogicalNode*>(&node)) return logic_chain(*logic);
        program_.conditions_.push_back({&node, current_prefix()});
        const std::uint32_t slot = temporary();
        emit(ProgramOp::EvaluateCondition, slot, 0,
             static_cast<std::uint32_t>(program_.conditions_.size() - 1));
        return slot;
    }

    // Both operands of every link, always; a failure inside the operand of a
    // link carries one "left operand" text for each link above it.
    std::uint32_t logic_chain(const LogicalNode& top) {
        std::vector<const LogicalNode*> links{&top};
        while (const auto* below = dynamic_cast<const LogicalNode*>(&links.back()->left_operand()))
            links.push_back(below);
        const std::size_t count = links.size();
        const auto above = [&](std::size_t links_above, std::string_view last) {
            std::string prefix;
            for (std::size_t i = 0; i < links_above; ++i) prefix += kLeftEvaluating;
            prefix += last;
            return prefix;
        };
        const std::uint32_t start = mark();
        const LogicalNode& bottom = *links.back();
        const std::uint32_t first =
            with_prefix(above(count - 1, kLeftEvaluating), [&] { return condition(bottom.left_operand()); });
        const std::uint32_t second = with_prefix(above(count - 1, kRightEvaluating),
                                                 [&] { return condition(bottom.right_operand()); });
        release(start);
        const std::uint32_t value = temporary();
        emit(ProgramOp::Logic, value, first, second, static_cast<std::uint8_t>(bottom.operator_type()));
        for (std::size_t i = count - 1; i-- > 0;) {
            const LogicalNode& link = *links[i];
            const std::uint32_t operand =
                with_prefix(above(i, kRightEvaluating), [&] { return condition(link.right_operand()); });
            release(start + 1);
            emit(ProgramOp::Logic, value, value, operand, static_cast<std::uint8_t>(link.operator_type()));
        }
        return value;
    }

    // --- blocks --------------------------------------------------------------

    void compile_block(Block& block) {
        if (auto* equations = dynamic_cast<EquationBlock*>(&block)) return equation_block(*equations);
        if (auto* branch = dynamic_cast<IfThenElseBlock*>(&block)) return if_block(*branch);
        if (auto* loop = dynamic_cast<WhileBlock*>(&block)) return while_block(*loop);
        // A kind of its own runs itself; what it wrote is read again.
        program_.blocks_.push_back(&block);
        emit(ProgramOp::RunBlock, 0, 0, static_cast<std::uint32_t>(program_.blocks_.size() - 1));
    }

    void equation_block(const EquationBlock& block) {
        // The block finds every target before it computes anything.
        std::vector<std::uint32_t> targets;
        for (const std::string& name : block.component_names()) {
            const std::optional<std::uint32_t> found = named_position(name);
            if (!found) {
                fail(fmt::format("Component '{}' not found in model", name));
                return;
            }
            targets.push_back(*found);
        }
        const std::size_t count = std::min(block.component_names().size(), block.equation_count());
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t start = mark();
            with_prefix(std::string(kComputeError), [&] { accumulate(block.node(i)); });
            store(targets[i]);
            release(start);
        }
    }

    // The first position of the name in the list. The registry's map answers
    // when it was given and names that very component; otherwise (another
    // list, a name it lacks) the names of the whole list are mapped, once: a
    // model of a million components and one equation would pay for that map
    // more than for its program.
    std::optional<std::uint32_t> named_position(const std::string& name) {
        if (registered_names_ != nullptr) {
            const auto found = registered_names_->find(std::string_view(name));
            if (found != registered_names_->end() && found->second < components_.size() &&
                components_[found->second]->name() == name)
                return static_cast<std::uint32_t>(found->second);
        }
        if (names_.empty()) {
            names_.reserve(components_.size());
            for (std::size_t i = 0; i < components_.size(); ++i)
                names_.emplace(components_[i]->name(), static_cast<std::uint32_t>(i));
        }
        const auto found = names_.find(name);
        if (found == names_.end()) return std::nullopt;
        return found->second;
    }

    // What compute writes: a derived variable's derivative, an implicit
    // variable's residual, any other kind through set_value (nothing for the
    // light kinds, whose set_value ignores every value).
    void store(std::uint32_t position) {
        const ComponentKind kind = components_[position]->kind();
        switch (kind) {
            case ComponentKind::DerivedVariable:
            case ComponentKind::ImplicitVariable:
                emit(ProgramOp::StoreField, 0, 0,
                     reference(position, nullptr, ReferenceAccess::WriteField, kind));
                return;
            case ComponentKind::GeometryComponent:
                forget_common(position);
                emit(ProgramOp::StoreVirtual, 0, 0,
                     reference(position, nullptr, ReferenceAccess::Object, kind));
                return;
            case ComponentKind::LightComponent:
            case ComponentKind::SceneLightComponent:
                return;
            default:
                forget_common(position);
                emit(ProgramOp::StoreValue, position, 0,
                     reference(position, nullptr, ReferenceAccess::WriteValue, kind));
                return;
        }
    }

    void if_block(const IfThenElseBlock& block) {
        const std::uint32_t start = mark();
        const std::size_t to_else =
            with_prefix(std::string(kConditionError), [&] { return branch_unless(block.condition()); });
        release(start);
        for (const auto& nested : block.then_blocks()) compile_block(*nested);
        const std::size_t to_end = emit(ProgramOp::Jump, kUnplaced);
        land(to_else);
        for (const auto& nested : block.else_blocks()) compile_block(*nested);
        land(to_end);
    }

    void while_block(const WhileBlock& block) {
        const auto loop = static_cast<std::uint32_t>(program_.clocks_.size());
        program_.clocks_.push_back(&block.clock());
        emit(ProgramOp::LoopEnter, 0, 0, loop);
        const std::uint32_t top = here();
        // The loop comes back here.
        clear_common();
        const std::uint32_t start = mark();
        const std::size_t to_end =
            with_prefix(std::string(kConditionError), [&] { return branch_unless(block.condition()); });
        release(start);
        for (const auto& nested : block.body()) compile_block(*nested);
        emit(ProgramOp::LoopGuard, 0, 0, loop);
        emit(ProgramOp::Jump, top);
        land(to_end);
    }

    struct Key {
        std::uint32_t position;
        const Component* fixed;
        ReferenceAccess access;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            return std::hash<const void*>{}(key.fixed) ^ (static_cast<std::size_t>(key.position) << 4) ^
                   static_cast<std::size_t>(key.access);
        }
    };

    EvaluationProgram& program_;
    ComponentList components_;
    std::unordered_map<const Component*, std::uint32_t> positions_;
    // The registry's name -> position map of `components_`, or null.
    const ComponentIndexMap* registered_names_;
    std::unordered_map<std::string_view, std::uint32_t> names_;
    std::unordered_map<std::uint64_t, std::uint32_t> constants_;
    std::unordered_map<const Component*, std::uint32_t> copies_;
    std::unordered_map<Key, std::uint32_t, KeyHash> references_;
    std::unordered_set<std::uint32_t> read_positions_;
    std::unordered_map<CommonKey, Common, CommonHash> common_;
    // While the program is finished: the slot of each component, by position.
    std::vector<std::uint32_t> component_slots_;
    // The values of `common_` computed from each slot.
    std::unordered_map<std::uint32_t, std::vector<CommonKey>> readers_;
    // No jump yet: every instruction so far runs in every evaluation, and the
    // positions its value stores wrote.
    bool straight_ = true;
    std::unordered_set<std::uint32_t> stored_first_;
    // The ifs that are rungs of a ladder (`mark_rungs`).
    std::unordered_set<const IfNode*> rungs_;
    std::vector<std::string> prefixes_;
    // Slots after the components: copies and constants.
    std::uint32_t next_slot_ = static_cast<std::uint32_t>(components_.size());
    std::uint32_t temporary_top_ = 0;
    std::uint32_t temporaries_used_ = 0;
};

std::shared_ptr<const EvaluationProgram> EvaluationProgram::compile(
    const std::vector<std::unique_ptr<Block>>& blocks, ComponentList components, ProgramExecution execution,
    const ComponentIndexMap* names) {
    auto program = std::make_shared<EvaluationProgram>();
    ProgramCompiler compiler(*program, components, names);
    compiler.blocks(blocks);
    compiler.finish(execution);
    for (const auto& block : blocks) {
        program->sources_.push_back(block.get());
        block->mark_compiled_into(program.get());
    }
    return program;
}

}  // namespace arborix::model
