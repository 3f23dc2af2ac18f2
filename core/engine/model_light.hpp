// Light results in the model: one light evaluation's `LightResult` moved into
// the model's light components ("<object>.light.<property>") and scene light
// components ("light.<property>"), with the run's light counters updated for
// progress reports.
//
// One thread (the model's). The whole result is checked before anything
// changes, so a refused result leaves the model as it was. Cost: linear in the
// result's objects and the model's components.
#pragma once

#include <expected>
#include <string>

#include "core/engine/light_result.hpp"
#include "core/engine/run_contract.hpp"
#include "core/model/model.hpp"

namespace arborix::engine {

// Checks the result (each object once, its four PAR values finite and not
// negative, a light component for each; the incoming PAR finite and not
// negative), then stores it: every light component takes its object's value
// (0 for an object the result leaves out), the scene light components the
// incoming PAR (direct + diffuse, direct, diffuse). With a sampling report the
// rays traced are counted, and with convergence entries the run's worst
// convergence summary is kept (replaced only by a strictly larger relative
// error of the scene's absorbed PAR).
std::expected<void, std::string> apply_light_result(model::Model& model, RunContext& run, const LightResult& result);

}  // namespace arborix::engine
