#include "core/engine/model_light.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "core/utils/number_text.hpp"

namespace arborix::engine {

using model::LightProperty;
using model::Model;

namespace {

double value_of(const ObjectLightSummary& object, LightProperty property) {
    switch (property) {
        case LightProperty::IncidentPar:
            return object.incident;
        case LightProperty::AbsorbedPar:
            return object.absorbed;
        case LightProperty::TransmittedPar:
            return object.transmitted;
        case LightProperty::ReflectedPar:
            break;
    }
    return object.reflected;
}

// Finite and not negative; -0.0 passes.
bool usable(double value) { return std::isfinite(value) && value >= 0.0; }

template <class T>
T saturating_add(T a, T b) {
    return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}

}  // namespace

std::expected<void, std::string> apply_light_result(Model& model, RunContext& run,
                                                    const LightResult& result) {
    // The result's objects by path, each with the light properties the model
    // has a component for (bit k: kLightProperties[k]), found by walking the
    // model's light components once instead of building and looking up a
    // name per object and property: a run applies a result at every step.
    // One sorted list (the result's objects usually come sorted already)
    // instead of a tree of nodes made and freed at every step.
    struct Entry {
        std::string_view path;
        std::size_t index = 0;  // in the result
        unsigned components = 0;
    };
    std::vector<Entry> objects;
    objects.reserve(result.objects.size());
    for (std::size_t i = 0; i < result.objects.size(); ++i)
        objects.push_back({result.objects[i].object_path, i});
    const auto by_path = [](const Entry& l, const Entry& r) { return l.path < r.path; };
    if (!std::is_sorted(objects.begin(), objects.end(), by_path))
        std::stable_sort(objects.begin(), objects.end(), by_path);
    // The first object whose path an earlier one has (within a run of equal
    // paths the entries keep the result's order).
    std::size_t first_duplicate = result.objects.size();
    for (std::size_t k = 1; k < objects.size(); ++k) {
        if (objects[k].path == objects[k - 1].path)
            first_duplicate = std::min(first_duplicate, objects[k].index);
    }
    // A model lists an object's light components one after another: the
    // entry of the last path looked up is reused while the path stays.
    std::string_view last_path;
    Entry* last = nullptr;
    const auto find = [&](std::string_view path) -> Entry* {
        if (last == nullptr || path != last_path) {
            const auto at =
                std::lower_bound(objects.begin(), objects.end(), path,
                                 [](const Entry& entry, std::string_view p) { return entry.path < p; });
            last = at != objects.end() && at->path == path ? &*at : nullptr;
            last_path = path;
        }
        return last;
    };
    for (const auto& component : model.components()) {
        if (const auto* light = model::component_cast<model::LightComponent>(component.get())) {
            if (Entry* found = find(light->object_path()))
                found->components |= 1u << static_cast<unsigned>(light->property());
        }
    }
    // Checked in the result's order: the first fault of the first faulty object is reported.
    for (std::size_t i = 0; i < result.objects.size(); ++i) {
        const ObjectLightSummary& object = result.objects[i];
        if (i == first_duplicate)
            return std::unexpected(
                fmt::format("Light result contains duplicate object path '{}'.", object.object_path));
        const unsigned components = find(object.object_path)->components;
        for (const LightProperty property : model::kLightProperties) {
            const std::string_view text = model::light_property_text(property);
            if (!usable(value_of(object, property)))
                return std::unexpected(
                    fmt::format("Light result '{}' for object '{}' must be finite and non-negative.", text,
                                object.object_path));
            if ((components & (1u << static_cast<unsigned>(property))) == 0)
                return std::unexpected(
                    fmt::format("Light result references unknown scene object '{}'.", object.object_path));
        }
    }
    const std::array<std::pair<std::string_view, double>, 2> incoming = {
        std::pair{std::string_view("incoming_par_direct"), result.incoming_par_direct},
        std::pair{std::string_view("incoming_par_diffuse"), result.incoming_par_diffuse}};
    for (const auto& [name, value] : incoming) {
        if (!usable(value))
            return std::unexpected(
                fmt::format("Scene incoming PAR '{}' must be finite and non-negative, got {}.", name,
                            utils::format_plain(value)));
    }

    for (const auto& component : model.components()) {
        if (auto* light = model::component_cast<model::LightComponent>(component.get())) {
            const Entry* found = find(light->object_path());
            light->committed_value =
                found == nullptr ? 0.0 : value_of(result.objects[found->index], light->property());
        } else if (auto* scene = model::component_cast<model::SceneLightComponent>(component.get())) {
            switch (scene->property()) {
                case model::SceneLightProperty::IncomingPar:
                    scene->committed_value = result.incoming_par_direct + result.incoming_par_diffuse;
                    break;
                case model::SceneLightProperty::IncomingParDirect:
                    scene->committed_value = result.incoming_par_direct;
                    break;
                case model::SceneLightProperty::IncomingParDiffuse:
                    scene->committed_value = result.incoming_par_diffuse;
                    break;
            }
        }
    }

    if (!result.sampling_report) return {};
    const LightSamplingReport& report = *result.sampling_report;
    run.light_rays_traced = saturating_add(run.light_rays_traced, report.direction_query_count);
    if (result.convergence.empty()) return {};

    double total = 0.0;
    for (const ObjectLightSummary& object : result.objects) total += object.absorbed;
    if (!(std::isfinite(total) && total > 0.0)) return {};

    std::uint32_t above = 0;
    double squares = 0.0;
    for (const ObjectConvergence& entry : result.convergence) {
        if (entry.absorbed.relative_change > light_convergence_threshold)
            above = saturating_add<std::uint32_t>(above, 1);
        squares += entry.absorbed.absolute_change * entry.absorbed.absolute_change;
    }
    const double error = std::sqrt(squares) / total;
    if (!run.light_convergence || error > run.light_convergence->scene_absorbed_relative_error)
        run.light_convergence = LightConvergenceSummary{error, report.effective_primary_samples, above};
    return {};
}

}  // namespace arborix::engine
