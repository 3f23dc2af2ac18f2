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
    std::expected<void, std::string> run(ComponentList components);

    // The value array (slots as the program numbers them).
    const std::vector<double>& values() const noexcept { return values_; }

  private:
    void read_components() noexcept;

    std::shared_ptr<const EvaluationProgram> program_;
    const std::unique_ptr<Component>* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t revision_ = 0;
    std::vector<double> values_;
    // Per reference: the bound double (Value, Derivative, Initial, writes) or
    // component (Object).
    std::vector<void*> addresses_;
    // Per read: where the value comes from.
    std::vector<const double*> sources_;
    struct Loop {
        std::chrono::nanoseconds start{};
        std::size_t passes = 0;
    };
    std::vector<Loop> loops_;
    // The code address of each instruction of the bound program.
    std::vector<const void*> handlers_;
};

}  // namespace arborix::model
