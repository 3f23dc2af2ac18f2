// The sensitivity and uncertainty sections of a workspace turned into the
// settings records of the analyses, and checked by the analyses' own
// validation before a section is stored or a run starts.
//
// Texts that select a behaviour are compared exactly (byte-wise, no trimming,
// no case folding): "Extended FAST" and "Morris screening" choose those
// methods and any other text the local analysis; only "Data I/O column"
// makes a target read its times from a data column; only "Fixed value" and
// "Component average value" choose those scalings. Names are copied as
// written, and disabled entries and entries with blank names stay in the
// lists, in workspace order; the enabled flag travels with them.
//
// Ownership: pure functions; the section is read, never changed, and every
// text and list kept is copied. Threads: any, no state. Cost: linear in the
// section. Failure: conversion cannot fail; validation answers one text,
// "Sensitivity workspace validation failed: {}" or "Uncertainty workspace
// validation failed: {}" around the first problem the analysis' validation
// finds (its description only).
#pragma once

#include <expected>
#include <string>

#include "core/analysis/sensitivity_records.hpp"
#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "service/workspace/sensitivity_section.hpp"
#include "service/workspace/uncertainty_section.hpp"

namespace arborix::runs {

// One source component of either section: the distribution its
// "distributionType" names (exactly "Normal", "Triangular", any other text
// uniform) with every parameter of that kind, the name and the enabled flag.
template <class Kind>
sensitivity::AnalysisSource source_component_settings(const workspace::SourceComponent<Kind>& component) {
    return sensitivity::AnalysisSource{.distribution = component.distribution(),
                                       .name = component.variable_name,
                                       .enabled = component.enabled};
}

// One target component: name, enabled flag, interval, input id, column index
// and fixed scaling value copied; the data-column flag and the scaling kind
// by their exact texts; an empty timeline (the run fills data-column ones).
sensitivity::SensitivityTarget sensitivity_target_settings(
    const workspace::SensitivityTargetComponent& component);

// The whole section: method, every source and target, the Morris and
// extended FAST settings as written; every other member as a new analysis
// record holds it, results empty.
sensitivity::SensitivityAnalysis sensitivity_workspace_settings(
    const workspace::SensitivityWorkspace& section);

// The conversion checked by validate_sensitivity_settings.
std::expected<void, std::string> validate_sensitivity_workspace(
    const workspace::SensitivityWorkspace& section);

// One target component: name, input id, column index, interval and enabled
// flag copied; the data-column flag by its exact text; an empty timeline.
uncertainty::UncertaintyTarget uncertainty_target_settings(
    const workspace::UncertaintyTargetComponent& component);

// The whole section: the number of simulations as written (0 stays 0), the
// sources, then the targets; results empty.
uncertainty::UncertaintyAnalysis uncertainty_workspace_settings(
    const workspace::UncertaintyWorkspace& section);

// The conversion checked by validate_uncertainty_settings.
std::expected<void, std::string> validate_uncertainty_workspace(
    const workspace::UncertaintyWorkspace& section);

}  // namespace arborix::runs
