#include "core/engine/sundials/state_layout.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "core/engine/solver.hpp"
#include "core/engine/sundials/sundials_limits.hpp"

namespace arborix::engine::sundials {

using model::Model;

void StateLayout::read(double* y) const noexcept {
    if (arrays != nullptr) {
        std::copy_n(arrays->values.data(), size(), y);
        return;
    }
    std::size_t i = 0;
    for (const model::DerivedVariable* variable : components.derived_variables) y[i++] = variable->value();
    for (const model::ImplicitVariable* variable : implicit_variables) y[i++] = variable->value();
}

void StateLayout::write(double t, const double* y) const noexcept {
    components.time_axis()->set_value(t);
    if (arrays != nullptr) {
        std::copy_n(y, size(), arrays->values.data());
        return;
    }
    std::size_t i = 0;
    for (model::DerivedVariable* variable : components.derived_variables) variable->set_value(y[i++]);
    for (model::ImplicitVariable* variable : implicit_variables) variable->set_value(y[i++]);
}

std::expected<StateLayout, SimulationError> resolve_state_layout(Model& model, bool with_implicit) {
    auto found = solver_components(model);
    if (!found) return std::unexpected(std::move(found.error()));
    StateLayout layout{std::move(*found), {}};
    if (with_implicit) {
        for (const auto& component : model.components())
            if (auto* variable = model::component_cast<model::ImplicitVariable>(component.get()))
                layout.implicit_variables.push_back(variable);
    }
    return layout;
}

std::expected<void, SimulationError> apply_state(Model& model, RunContext& run, const StateLayout& layout,
                                                 OutputRecorder& recorder, double t, const double* y,
                                                 bool mark_output_time, bool record) {
    layout.write(t, y);
    auto done = compute(model, run, layout.components);
    discard_pending_geometry(layout.components);
    if (!done) return std::unexpected(simulation_error_from_message(std::move(done.error())));
    if (record) {
        if (mark_output_time) run.next_storage_time = t;
        recorder.record(model, run);
    }
    return {};
}

bool evaluate_rhs(const CallbackContext& context, double t, const double* y, double* f) {
    const StateLayout& layout = *context.layout;
    return with_model(context.kind, [&](Model& model) {
        layout.write(t, y);
        auto done = compute(model, *context.run, layout.components);
        discard_pending_geometry(layout.components);
        if (!done) {
            defer_error(context.kind, std::move(done.error()));
            return false;
        }
        if (layout.arrays != nullptr) {
            const std::size_t states = layout.differential_count();
            std::copy_n(layout.arrays->derivatives.data(), states, f);
            std::copy_n(layout.arrays->residuals.data(), layout.implicit_variables.size(), f + states);
            return true;
        }
        std::size_t i = 0;
        for (const model::DerivedVariable* variable : layout.components.derived_variables)
            f[i++] = variable->derivative;
        for (const model::ImplicitVariable* variable : layout.implicit_variables) f[i++] = variable->residual;
        return true;
    });
}

void jacobian_column(CallbackContext& context, double t, const double* x, std::size_t j, double* column) {
    const std::size_t n = context.layout->size();
    context.base_rhs.assign(n, 0.0);
    context.shifted_state.resize(n);
    double* const f0 = context.base_rhs.data();
    double* const shifted = context.shifted_state.data();
    evaluate_rhs(context, t, x, f0);
    // x + eps v with v the j-th unit vector, entry by entry.
    for (std::size_t i = 0; i < n; ++i) shifted[i] = x[i] + jacobian_increment * (i == j ? 1.0 : 0.0);
    evaluate_rhs(context, t, shifted, column);
    for (std::size_t i = 0; i < n; ++i) column[i] = (column[i] - f0[i]) / jacobian_increment;
}

std::unexpected<SimulationError> library_failure(std::string_view step, const CallbackContext& context,
                                                 const std::string& text) {
    if (context.out_of_memory) throw std::bad_alloc();
    const std::string reason =
        context.exception ? fmt::format("{}{}", callback_exception_text, *context.exception) : text;
    return std::unexpected(simulation_error_from_message(fmt::format("{} {}{}", library_name, step, reason)));
}

}  // namespace arborix::engine::sundials
