// The mutable side of an evaluation program (evaluation_program.hpp): the
// value array, the addresses bound to one model's components and the state of
// the while loops that are running. One frame per run, used by one thread at a
// time; the program it runs is shared and never changed. Kept apart from the
// program's instruction set so that the model's run state can hold a frame
// without every user of the model seeing the instructions.
//
// Cost: binding is linear in what the program touches; a run allocates
// nothing. Failure: `bind` answers false for components the program was not
// made for; `run` answers the first failure's text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/model/component/component.hpp"
#include "core/utils/short_copy.hpp"

namespace arborix::model {

class EvaluationProgram;

class EvaluationFrame {
  public:
    // Binds the frame to the program and the components (the registry's
    // address revision identifies them and where their values are):
    // addresses resolved, constants in place.
    // False, leaving the frame unbound, when they do not fit the program.
    bool bind(std::shared_ptr<const EvaluationProgram> program, ComponentList components,
              std::uint64_t revision);
    // Bound to this program and these components.
    bool bound_to(const EvaluationProgram& program, ComponentList components,
                  std::uint64_t revision) const noexcept {
        return program_.get() == &program && data_ == components.data() && size_ == components.size() &&
               revision_ == revision;
    }
    // One evaluation of the bound program over the bound components.
    std::expected<void, std::string> run(ComponentList components) {
        if (whole_ != nullptr) {
            // All of it one run of machine code: no instruction to interpret.
            run_machine_code();
            return {};
        }
        return execute(components, nullptr);
    }

    // Whether `run` is one call of machine code: the bound program is a single
    // run of it, with nothing to interpret (and nothing that can fail).
    bool runs_machine_code() const noexcept { return whole_ != nullptr; }
    // `run` for such a frame (`runs_machine_code`), with nothing left to ask.
    void run_machine_code() noexcept {
        read_components();
        (void)whole_(values_.data(), addresses_.data(), 0.0);
        write_through();
    }
    // The same, reading only what an evaluation may change: the parameters
    // and constants the program reads but never writes keep the values the
    // last run read. For a caller that knows nothing wrote them since that
    // run, which read them all, and that the frame has not been bound since
    // (`binding`).
    // Inline, as `read_spans`: for a small model the call costs about what
    // the evaluation does.
    [[gnu::always_inline]] void run_machine_code_again() noexcept {
        // None (a model whose reads are all direct), or one or two copies:
        // no loop.
        const ReadSpan* const spans = changing_reads_.data();
        double* const values = values_.data();
        switch (changing_reads_.size()) {
            case 2:
                utils::copy_doubles(values + spans[1].slot, spans[1].source, spans[1].count);
                [[fallthrough]];
            case 1:
                utils::copy_doubles(values + spans[0].slot, spans[0].source, spans[0].count);
                [[fallthrough]];
            case 0:
                break;
            default:
                read_spans(changing_reads_);
        }
        (void)whole_(values_.data(), addresses_.data(), 0.0);
        write_through();
    }
    // Counts the bindings of this frame: a new value after every `bind`,
    // whether it binds or not.
    std::uint64_t binding() const noexcept { return binding_; }

    // Where the interpreter's code for an operation code starts, relative to
    // the first operation's: what a program's instructions jump by.
    static std::int32_t dispatch_offset(std::uint8_t op) noexcept;

    // The value array (slots as the program numbers them).
    const std::vector<double>& values() const noexcept { return values_; }

  private:
    // The interpreter; with `offsets` given, it only answers its table of
    // dispatch offsets there.
    std::expected<void, std::string> execute(ComponentList components, const std::int32_t** offsets);
    void read_components() noexcept { read_spans(reads_); }
    // The values, derivatives and residuals the machine code stored in the
    // value array, where their own places could not be bound to a base,
    // written through (none in a run, whose components lie where the bases
    // put them).
    void write_through() noexcept {
        for (const WriteThrough& store : write_through_) *store.target = values_[store.slot];
    }
    struct ReadSpan;
    // Inline: a small model's evaluation is a copy of a few values and one
    // call of machine code, and the call of this would cost about what the
    // copy does.
    void read_spans(const std::vector<ReadSpan>& spans) noexcept;

    std::shared_ptr<const EvaluationProgram> program_;
    const std::unique_ptr<Component>* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t revision_ = 0;
    std::vector<double> values_;
    // Per reference: the bound double (Value, Derivative, Initial, writes) or
    // component (Object).
    std::vector<void*> addresses_;
    // The program's reads as runs of consecutive slots filled from
    // consecutive doubles (the states of a run sit side by side in the run's
    // arrays, as their slots do in the frame): one copy each. Reads the
    // machine code makes where the values are bound (the program's direct
    // reads, when they all lie where one base puts them: a run's arrays)
    // are not among them: nothing is copied for those.
    struct ReadSpan {
        std::uint32_t slot;
        std::uint32_t count;
        const double* source;
    };
    std::vector<ReadSpan> reads_;
    // The spans of the reads an evaluation may change: all but those of
    // parameters and constants the program never writes.
    std::vector<ReadSpan> changing_reads_;
    struct WriteThrough {
        double* target;
        std::uint32_t slot;
    };
    std::vector<WriteThrough> write_through_;
    std::uint64_t binding_ = 0;
    struct Loop {
        std::chrono::nanoseconds start{};
        std::size_t passes = 0;
    };
    std::vector<Loop> loops_;
    // The program's machine code when that is the whole program.
    double (*whole_)(double*, void* const*, double) = nullptr;
};

inline void EvaluationFrame::read_spans(const std::vector<ReadSpan>& spans) noexcept {
    double* const values = values_.data();
    // The sources are the components' values, never the frame's.
    for (const ReadSpan& span : spans) utils::copy_doubles(values + span.slot, span.source, span.count);
}

}  // namespace arborix::model
