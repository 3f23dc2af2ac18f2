// Light diagnostics lines: the adapter named by the solver text, the reasons
// merged into a source set, the whole line's JSON (compact, keys in byte
// order, non-finite numbers as null) and the file they go to.
#include "service/runs/outputs/light_diagnostics.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/service/runs/runs_test_support.hpp"
#include "service/record/json_writer.hpp"

namespace arborix::runs::test {
namespace light_diagnostics_test {

using engine::LightEventKind;

// The name must start with "wgpu (" and end with a closing bracket. Empty brackets give an empty
// text, which is not the same as no adapter, and a missing bracket or another prefix gives none.
TEST(LightDiagnostics, TheAdapterIsTheTextInsideAGpuSolverName) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"cpu", std::nullopt},     {"wgpu (llvmpipe)", "llvmpipe"}, {"wgpu ()", ""},
        {"wgpu (", std::nullopt},  {"wgpu (x", std::nullopt},       {"wgpu", std::nullopt},
        {"gpu (x)", std::nullopt},
    };
    for (const auto& [solver, adapter] : cases) EXPECT_EQ(light_adapter_name(solver), adapter) << solver;
}

TEST(LightDiagnostics, ReasonsAreMergedAscendingWithoutRepeats) {
    light::LightSourceSet sources;
    // The forcing timestamp is already in the set and comes again among the reasons, which are
    // given out of order. The result must hold it once, with the three kinds sorted.
    sources.event_kinds = {LightEventKind::ForcingTimestamp};
    const std::vector<LightEventKind> reasons = {LightEventKind::SolarLowElevationCrossing,
                                                 LightEventKind::FixedCadence,
                                                 LightEventKind::ForcingTimestamp};
    EXPECT_EQ(merge_light_reasons(sources, reasons).event_kinds,
              (std::vector<LightEventKind>{LightEventKind::FixedCadence, LightEventKind::ForcingTimestamp,
                                           LightEventKind::SolarLowElevationCrossing}));
}

LightDiagnosticsRecord sample_record() {
    LightDiagnosticsRecord record;
    // The order is escaped, untraced reflection and numerical residual. The JSON sorts its keys,
    // so there the residual stands before the untraced part.
    record.accounting = {1.5, 0.25, -0.125};
    record.solver = "wgpu (lavapipe)";
    record.geometry_reused = true;
    engine::ObjectConvergence leaf;
    leaf.object_path = "leaf";
    // The pair is the absolute and the relative change. The NaN becomes null in the line, and the
    // other three quantities keep their defaults and show as 0.0.
    leaf.incident = {1, std::numeric_limits<double>::quiet_NaN()};
    record.convergence = {leaf};
    record.boundary_queries = 12;
    record.evaluation_index = 2;
    record.event_time = std::numeric_limits<double>::quiet_NaN();
    record.random_seed = 42;
    record.reasons = {LightEventKind::FixedCadence, LightEventKind::ForcingTimestamp};
    record.run_id = "simulation:cli-trial";
    record.runtime_warnings = {"w"};
    record.source_setup_seconds = 0.5;
    record.transport_seconds = 2;
    engine::ConvergenceWarning convergence;
    convergence.object_path = "leaf";
    convergence.quantity = engine::LightQuantity::Absorbed;
    convergence.relative_change = 0.5;
    convergence.threshold = 0.01;
    // The list mixes two kinds of warnings. A radiation warning is written as a nested object with
    // a kind of its own inside, while the fields of a convergence warning lie directly in the
    // entry. The first one's numbers are the raw and the clamped value.
    record.warnings = {engine::RadiationWarning{1.2, 1.0}, convergence};
    return record;
}

TEST(LightDiagnostics, TheLineIsCompactWithKeysInByteOrderAndNullForNonFiniteNumbers) {
    const std::string line = record::json_text(light_diagnostics_json(sample_record()));
    // The raw strings need the ~ delimiter because the text contains a closing bracket followed by
    // a quote, after "lavapipe", which would end a plain raw string. The adapter is taken from the
    // solver name, and values the record leaves unset, such as the sampling and the fallback,
    // appear as null and are not left out.
    const std::string expected =
        R"~({"accounting":{"escapedPar":1.5,"numericalResidualPar":-0.125,"untracedReflectionPar":0.25},)~"
        R"~("adapter":"lavapipe","cacheStatus":{"geometryReused":true},)~"
        R"~("convergence":[{"absorbed":{"absoluteChange":0.0,"relativeChange":0.0},)~"
        R"~("incident":{"absoluteChange":1.0,"relativeChange":null},"objectPath":"leaf",)~"
        R"~("reflected":{"absoluteChange":0.0,"relativeChange":0.0},)~"
        R"~("transmitted":{"absoluteChange":0.0,"relativeChange":0.0}}],)~"
        R"~("counts":{"boundaryQueries":12,"sampling":null},"driverProvenance":null,"evaluationIndex":2,)~"
        R"~("eventTime":null,"fallback":null,"randomSeed":42,"reasons":["fixedCadence","forcingTimestamp"],)~"
        R"~("runId":"simulation:cli-trial","runtimeWarnings":["w"],"schemaVersion":1,)~"
        R"~("solver":"wgpu (lavapipe)","timingsSeconds":{"sourceSetup":0.5,"transport":2.0},)~"
        R"~("warnings":[{"kind":"radiationEnvironment","warning":{"clamped":1.0,"kind":"clearnessIndexClamped","raw":1.2}},)~"
        R"~({"kind":"convergenceAboveThreshold","objectPath":"leaf","quantity":"absorbed","relativeChange":0.5,"threshold":0.01}]})~";
    EXPECT_EQ(line, expected);
}

// The earlier file stays until the run's set of files is published (a run
// that fails drops the set and keeps it).
TEST(LightDiagnostics, TheWriterStagesOneWholeLinePerEvaluationUntilTheRunPublishes) {
    TempDir dir;
    const std::string path = dir.write("diag.jsonl", "earlier run\n");
    // The discarded run must come first: it leaves the earlier content in place, which the second
    // pass expects to find again before it publishes.
    for (const bool published : {false, true}) {
        SCOPED_TRACE(published);
        files::StagedFileSet run_files;
        auto writer = LightDiagnosticsWriter::create(run_files, path, "calibration:cli-trial");
        ASSERT_TRUE(writer) << writer.error();
        EXPECT_EQ((*writer)->run_id(), "calibration:cli-trial");
        // The keys are given as b, a and must be written as a, b. The array after it shows that a
        // line need not be an object.
        ASSERT_TRUE((*writer)->write(record::Json{{"b", 1}, {"a", 2}}));
        ASSERT_TRUE((*writer)->write(record::Json::array()));
        // Both writes have succeeded, yet a reader of the path still sees the earlier run, because
        // the lines are only staged so far.
        EXPECT_EQ(read_file(path), "earlier run\n");
        if (published) {
            ASSERT_TRUE(run_files.publish());
            // Publishing replaces the file and does not append to it: the line of the earlier run
            // is gone, and each value takes exactly one line.
            EXPECT_EQ(read_file(path), "{\"a\":2,\"b\":1}\n[]\n");
        } else {
            run_files.discard();
            EXPECT_EQ(read_file(path), "earlier run\n");
        }
    }
    files::StagedFileSet run_files;
    // The writer does not create a missing folder. It fails on creation, before a run could spend
    // time on evaluations, and the message is the bare system text without the path.
    auto refused = LightDiagnosticsWriter::create(run_files, dir.file("missing/diag.jsonl"), "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory");
}

}  // namespace
}  // namespace arborix::runs::test
