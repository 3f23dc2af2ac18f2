/*
 * Moves a model's values, derivatives and residuals into the arrays of a run and back. Binding
 * sorts the components into lists, sizes the arrays and points each field at its slot; releasing
 * undoes this and hands over the recorded samples. The lists are kept between runs together with a
 * stamp of the component layout, and the address revision tells holders of cached addresses
 * whether these still apply. If the components changed while bound, the release goes through the
 * model, as the lists may hold dangling pointers.
 */
#include "core/engine/run_binding.hpp"

namespace arborix::engine {

using model::Component;
using model::ComponentKind;
using model::DeclaredComponent;
using model::DerivedVariable;
using model::ImplicitVariable;
using model::Model;

namespace {

// Compares the component array's address, its length and the registry revision with the stamp
// taken when the lists were built. It reads nothing through the listed pointers, so it may be
// called when they are stale.
bool same_layout(const RunArrays& arrays, const Model& model) {
    const model::ComponentList components = model.components();
    return arrays.components == components.data() && arrays.count == components.size() &&
           arrays.revision == model.registry().revision();
}

// The bound components of the model in slot order: derived variables, then
// implicit variables, then the other declared kinds, each in component order.
void list_components(RunArrays& arrays, const Model& model) {
    arrays.derived.clear();
    arrays.implicit.clear();
    arrays.others.clear();
    for (const auto& component : model.components()) {
        Component* c = component.get();
        // The casts below rely on `kind()` alone; a new kind needs its own case here to get a
        // slot.
        switch (c->kind()) {
            case ComponentKind::DerivedVariable:
                arrays.derived.push_back(static_cast<DerivedVariable*>(c));
                break;
            case ComponentKind::ImplicitVariable:
                arrays.implicit.push_back(static_cast<ImplicitVariable*>(c));
                break;
            // These kinds share one list because they have a value only, with no derivative or
            // residual array beside it.
            case ComponentKind::Constant:
            case ComponentKind::Parameter:
            case ComponentKind::IndependentVariable:
            case ComponentKind::InputVariable:
            case ComponentKind::AlgebraicVariable:
                arrays.others.push_back(static_cast<DeclaredComponent*>(c));
                break;
            case ComponentKind::GeometryComponent:
            case ComponentKind::LightComponent:
            case ComponentKind::SceneLightComponent:
                // Their values are the scene's committed values: they stay.
                break;
        }
    }
    // The stamp is taken together with the lists, so a later match means that the lists still
    // describe the model.
    const model::ComponentList components = model.components();
    arrays.components = components.data();
    arrays.count = components.size();
    arrays.revision = model.registry().revision();
}

}  // namespace

void bind_run_arrays(Model& model, RunContext& run) {
    RunArrays& arrays = run.arrays;
    // An earlier binding, of this or another model, is released first: the resizing below may move
    // the arrays while fields still point into them.
    if (arrays.model != nullptr) release_run_arrays(*arrays.model, run);

    // Slots and revision of the last binding hold again when the same
    // components come back unchanged since that binding was released.
    const bool reuse = arrays.reusable && same_layout(arrays, model) &&
                       model.registry().address_revision() == arrays.released_revision;
    if (!reuse) list_components(arrays, model);

    const std::size_t states = arrays.derived.size();
    const std::size_t implicit = arrays.implicit.size();
    // The arrays get their final sizes before any address is handed out. With 3 derived, 2
    // implicit and 4 other components there are 9 values: slots 0 to 2, 3 to 4 and 5 to 8, with 3
    // derivatives and 2 residuals.
    arrays.values.resize(states + implicit + arrays.others.size());
    arrays.derivatives.resize(states);
    arrays.residuals.resize(implicit);
    double* const values = arrays.values.data();
    // A state and its derivative have the same index, so a solver can step both arrays with one
    // counter.
    for (std::size_t i = 0; i < states; ++i) {
        arrays.derived[i]->value_storage().bind(values + i);
        arrays.derived[i]->derivative.bind(arrays.derivatives.data() + i);
    }
    for (std::size_t i = 0; i < implicit; ++i) {
        arrays.implicit[i]->value_storage().bind(values + states + i);
        arrays.implicit[i]->residual.bind(arrays.residuals.data() + i);
    }
    for (std::size_t i = 0; i < arrays.others.size(); ++i)
        arrays.others[i]->value_storage().bind(values + states + implicit + i);

    // On reuse the sizes are unchanged and the arrays stay where they are, so the earlier bound
    // revision describes the same addresses again and caches made under it hold.
    if (reuse) {
        model.set_address_revision(arrays.bound_revision);
    } else {
        // The revision before the binding is saved before the new one replaces it; the release
        // restores it.
        arrays.released_revision = model.registry().address_revision();
        arrays.bound_revision = model.new_address_revision();
        model.set_address_revision(arrays.bound_revision);
    }
    arrays.model = &model;
    arrays.reusable = false;
}

void release_run_arrays(Model& model, RunContext& run) {
    RunArrays& arrays = run.arrays;
    // A release for a model that is not bound to this run does nothing, so a repeated call is
    // harmless.
    if (arrays.model != &model) return;
    arrays.model = nullptr;
    // The samples recorded during the binding go to their components' histories.
    run.histories.release();
    // Only an unchanged layout proves that the listed pointers are still alive.
    if (same_layout(arrays, model)) {
        for (DerivedVariable* variable : arrays.derived) {
            variable->value_storage().release();
            variable->derivative.release();
        }
        for (ImplicitVariable* variable : arrays.implicit) {
            variable->value_storage().release();
            variable->residual.release();
        }
        for (DeclaredComponent* component : arrays.others) component->value_storage().release();
        // Every address is what it was before the binding.
        model.set_address_revision(arrays.released_revision);
        // Lists and revisions remain for the next binding, which checks them against the model
        // before it uses them.
        arrays.reusable = true;
        return;
    }
    // Components came or went during the binding: the lists may name
    // components that are gone. Every component still bound to these arrays
    // is found through the model instead.
    const auto release_if_ours = [](model::BoundValue& field, const std::vector<double>& array) {
        // Only a field pointing into the given array is released, so one bound elsewhere keeps its
        // binding. The function objects give an order even for pointers into unrelated arrays,
        // where the plain operators do not promise one.
        const double* address = field.address();
        if (field.bound() && std::less_equal<>()(array.data(), address) &&
            std::less<>()(address, array.data() + array.size()))
            field.release();
    };
    for (const auto& component : model.components()) {
        Component* c = component.get();
        if (auto* declared = dynamic_cast<DeclaredComponent*>(c)) release_if_ours(declared->value_storage(), arrays.values);
        if (auto* derived = model::component_cast<DerivedVariable>(c)) release_if_ours(derived->derivative, arrays.derivatives);
        if (auto* implicit = model::component_cast<ImplicitVariable>(c)) release_if_ours(implicit->residual, arrays.residuals);
    }
    // The set of components is no longer that of the binding, so neither saved revision fits; a
    // new one makes caches resolve their addresses again.
    model.set_address_revision(model.new_address_revision());
    arrays.reusable = false;
}

// A nested binding leaves `owner_` false, so its end does not pull the arrays away from the outer
// one.
RunBinding::RunBinding(Model& model, RunContext& run) : model_(model), run_(run) {
    if (run.arrays.model == &model) return;
    bind_run_arrays(model, run);
    owner_ = true;
}

RunBinding::~RunBinding() {
    if (owner_) release_run_arrays(model_, run_);
}

// The lists must match pointer by pointer. Binding anew lists the components in model order, so
// states given in another order still answer false after it. `owner_` stays as it is: the release
// looks at the bound model and not at who bound it last.
bool RunBinding::bind_states(const std::vector<DerivedVariable*>& derived,
                             const std::vector<ImplicitVariable*>* implicit) {
    const auto fits = [&] {
        return run_.arrays.model == &model_ && same_layout(run_.arrays, model_) && run_.arrays.derived == derived &&
               (implicit == nullptr || run_.arrays.implicit == *implicit);
    };
    if (fits()) return true;
    bind_run_arrays(model_, run_);
    return fits();
}

}  // namespace arborix::engine
