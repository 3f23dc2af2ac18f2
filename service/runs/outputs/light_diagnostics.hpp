// Light diagnostics: one JSON line per light evaluation of a run that has a
// diagnostics file (the headless runs' option), with what the evaluation used
// and produced: energy accounting, solver and adapter, geometry reuse,
// per-object convergence, counts, the provenance of the radiation, the event's
// time and reasons, timings and warnings.
//
// JSON rules: compact (no spaces or line breaks inside a line), every object
// with its keys in ascending byte order at every level, floats in the shortest
// text that reads back and null when not finite, counts and indexes as
// integers, one line ended by "\n" per evaluation, UTF-8.
//
// Ownership: the record is a plain value; the writer shares the file's new
// content with the run's set of files and is shared (std::shared_ptr) by the
// evaluations of one prepared run. The set puts the file in place with the
// run's other files when the run succeeds; until then, and after a failure,
// an earlier diagnostics file stays as it was.
// Threads: building JSON values is pure; the writer serialises its lines
// behind its own lock, so a line is whole in the new content when `write`
// returns. Cost: linear in the result's objects and warnings; one system call
// per line.
// Failure: building cannot fail; writing answers "light diagnostics writer
// lock was poisoned" or "Failed to write light diagnostics: {}".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/light_result.hpp"
#include "core/light/light_sources.hpp"
#include "service/files/files.hpp"
#include "service/locks/guarded.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::runs {

struct LightDiagnosticsRecord {
    engine::LightEnergyBalance accounting;
    // "cpu", or the graphics backend followed by " (", the adapter and ")".
    std::string solver;
    bool geometry_reused = false;
    std::vector<engine::ObjectConvergence> convergence;
    std::uint64_t boundary_queries = 0;
    std::optional<engine::LightSamplingReport> sampling;
    std::optional<engine::RadiationEnvironmentProvenance> driver_provenance;
    std::uint64_t evaluation_index = 0;
    double event_time = 0.0;
    std::optional<engine::LightFallback> fallback;
    std::uint64_t random_seed = 0;
    std::vector<engine::LightEventKind> reasons;
    std::string run_id;
    std::vector<std::string> runtime_warnings;
    double source_setup_seconds = 0.0;
    double transport_seconds = 0.0;
    std::vector<engine::LightWarning> warnings;

    bool operator==(const LightDiagnosticsRecord&) const = default;
};

// The adapter named by a solver text "wgpu ({adapter})" (at least seven
// characters, the closing parenthesis last); none for any other text.
std::optional<std::string> light_adapter_name(std::string_view solver);

// The JSON forms of the record's parts, keys in byte order.
record::Json serialize_light_accounting(const engine::LightEnergyBalance& accounting);
record::Json serialize_light_fallback(const engine::LightFallback& fallback);
record::Json serialize_light_convergence_list(std::span<const engine::ObjectConvergence> convergence);
record::Json serialize_light_warnings(std::span<const engine::LightWarning> warnings);
record::Json serialize_runtime_warnings(std::span<const std::string> warnings);
record::Json serialize_light_reasons(std::span<const engine::LightEventKind> reasons);
// {"radiationEnvironment", "skyDiscretizationProfile", "skyDistributionProfile"}.
record::Json serialize_driver_provenance(const engine::RadiationEnvironmentProvenance& provenance);
record::Json serialize_radiation_environment_provenance(
    const engine::RadiationEnvironmentProvenance& provenance);

// The whole line's value.
record::Json light_diagnostics_json(const LightDiagnosticsRecord& record);

// The source set with the event's reasons added to its own, the list sorted
// in ascending code order without repeats.
light::LightSourceSet merge_light_reasons(light::LightSourceSet sources,
                                          std::span<const engine::LightEventKind> reasons);

// The diagnostics file of one prepared run: its new content, staged in the
// run's set of files from the writer's creation on.
class LightDiagnosticsWriter {
  public:
    // Starts the new content of the file at `path` in `files` (the file
    // itself is untouched until the set is published); answers the operating
    // system's error text on failure.
    static std::expected<std::shared_ptr<LightDiagnosticsWriter>, std::string> create(
        files::StagedFileSet& files, const std::string& path, std::string run_id);
    LightDiagnosticsWriter(const LightDiagnosticsWriter&) = delete;
    LightDiagnosticsWriter& operator=(const LightDiagnosticsWriter&) = delete;

    // The run id written into every line.
    const std::string& run_id() const { return run_id_; }

    // Writes one line (the value, then "\n") at the end of the new content.
    std::expected<void, std::string> write(const record::Json& line);

  private:
    LightDiagnosticsWriter(std::shared_ptr<files::StagedFile> file, std::string run_id);

    std::string run_id_;
    // The new content; each line is written whole or not at all.
    locks::Guarded<std::shared_ptr<files::StagedFile>> file_;
};

}  // namespace arborix::runs
