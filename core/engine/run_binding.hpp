// Binding a model's run values to the arrays of a run context.
//
// While a `RunBinding` lives, the values of the model's declared components,
// the derivatives of its derived variables and the residuals of its implicit
// variables are kept in the run context's `arrays` (run_contract.hpp), one
// contiguous array each, states first: a solver step, the evaluation program
// and the output recorder then stream arrays instead of visiting component
// objects scattered over the heap. The components keep answering `value()`,
// `set_value()`, `value_address()` and their `derivative`/`residual` as
// before; those reach the slots. Releasing the binding moves every value back
// into its component, so the model after a run holds its final state, as
// callers expect. The same holds for the histories of the stored series: the
// recorder keeps their samples in the run's sample table while the model is
// bound (`RunContext::histories`), and releasing moves them into the
// components.
//
// Whatever caches a value's address (evaluation frames, compiled-model host
// addresses, recorders) keys it on the registry's address revision, which a
// binding changes. Binding the same context to the same components again
// reuses its slots and the revision it had, so what was bound to them in an
// earlier run holds. One thread: the thread of the run. Nothing fails.
#pragma once

#include "core/engine/run_contract.hpp"
#include "core/model/model.hpp"

namespace arborix::engine {

class RunBinding {
  public:
    // Binds the model to the run's arrays, unless the run is bound to this
    // model already (an outer binding of the same run: this one then does
    // nothing, and leaves the release to it).
    RunBinding(model::Model& model, RunContext& run);
    ~RunBinding();
    RunBinding(const RunBinding&) = delete;
    RunBinding& operator=(const RunBinding&) = delete;

    // Binds anew when the run's bound states are not `derived` and, when given,
    // `implicit` (components were added or removed since the binding): what
    // a solver asks before it steps the arrays. True when the arrays' first
    // entries are those states, in that order.
    bool bind_states(const std::vector<model::DerivedVariable*>& derived,
                     const std::vector<model::ImplicitVariable*>* implicit = nullptr);

  private:
    model::Model& model_;
    RunContext& run_;
    bool owner_ = false;
};

// Binds and releases outside a `RunBinding` (it calls these).
void bind_run_arrays(model::Model& model, RunContext& run);
void release_run_arrays(model::Model& model, RunContext& run);

}  // namespace arborix::engine
