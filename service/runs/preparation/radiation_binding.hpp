// The measured radiation series of a run: a data-bound environmental light
// driver's input and column turned into the light computation's
// RadiationForcing, with its timestamps in the model's time unit.
//
// Ownership: pure function over the caller's values; the forcing returned is
// the caller's. Threads: the caller's. Cost: linear in the two columns.
// Failure: the binding's texts (runs_messages.hpp) and those of the forcing
// series (core/light/radiation_forcing.hpp), passed on unchanged; no partial
// forcing survives a failure.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/light/radiation_forcing.hpp"
#include "core/model_scene/light_settings.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::runs {

// No binding (a clear sky): no forcing. Otherwise the forcing of the bound
// input's independent-variable column (converted from its unit to
// `model_time_unit`) and the bound radiation column (in its class's canonical
// unit).
std::expected<std::optional<light::RadiationForcing>, std::string> bind_radiation_forcing(
    const std::optional<model_scene::SerializedBinding>& binding,
    std::span<const workspace::InputConfig> inputs, std::string_view model_time_unit);

}  // namespace arborix::runs
