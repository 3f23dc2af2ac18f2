// Folding per-triangle accumulators into per-object sums and assembling the
// light result: object order, lane totals, energy balance, convergence
// warnings at the threshold, warning order and event kinds.
#include "core/light/light_result_assembly.hpp"

#include <gtest/gtest.h>

#include "tests/core/light/light_test_support.hpp"

namespace arborix::light {
namespace light_result_assembly_test {

using engine::ConvergenceWarning;
using engine::LightQuantity;
using testing::Optics;
using testing::triangle;

// Builds an accumulator in its flat layout: five values per lane, in the order incident, absorbed,
// transmitted, reflected, escaped, and the weighted cosine at index 15. Only the first two lanes
// are filled, so indices 10 to 14 of the third stay zero. The escaped share is a fraction of the
// transmitted light, not of the incident.
TriangleAccumulator lanes(double direct, double diffuse, Optics optics = {}, double escaped_fraction = 0.0,
                          double weighted_cosine = 0.0) {
    TriangleAccumulator a{};
    const double values[2] = {direct, diffuse};
    for (int lane = 0; lane < 2; ++lane) {
        a[5 * lane] = values[lane];
        a[5 * lane + 1] = values[lane] * optics.absorptance;
        a[5 * lane + 2] = values[lane] * optics.transmittance;
        a[5 * lane + 3] = values[lane] * optics.reflectance;
        a[5 * lane + 4] = values[lane] * optics.transmittance * escaped_fraction;
    }
    a[15] = weighted_cosine;
    return a;
}

// Paths are compared byte by byte, so "Stem" comes first because capitals precede small letters,
// and "leaf10" precedes "leaf2" because '1' is less than '2'. Inputs and optics are sums of powers
// of two, so the sums are exact and can be compared with EXPECT_EQ.
TEST(LightAggregation, ObjectsInByteOrderWithTheirTrianglesSummed) {
    std::vector<model_scene::SceneTriangle> triangles;
    for (const char* path : {"leaf2", "leaf10", "leaf2", "Stem", "leaf10", "leaf2"})
        triangles.push_back(triangle(path, 0, std::nullopt, {}, {}, {}));
    const Optics optics{0.5f, 0.25f, 0.25f};
    const std::vector<TriangleAccumulator> accumulators{
        lanes(8, 4, optics, 1.0, 1), lanes(2, 0, optics, 0.0, 0.5), lanes(0, 0), lanes(16, 0, optics, 0.5, 2),
        lanes(0, 2, optics, 0.0, 0.25), lanes(4, 4, optics, 0.0, 1),
        // A seventh accumulator without triangle is ignored.
        lanes(1000, 1000, optics)};
    const ObjectLightSums sums = aggregate_object_contributions(triangles, accumulators);
    ASSERT_EQ(sums.objects.size(), 3u);
    EXPECT_EQ(sums.objects[0].object_path, "Stem");
    EXPECT_EQ(sums.objects[1].object_path, "leaf10");
    EXPECT_EQ(sums.objects[2].object_path, "leaf2");
    // leaf2: triangles 0, 2 and 5.
    const auto& leaf2 = sums.objects[2];
    // Triangles 0, 2 and 5 bring 12 + 0 + 8 = 20 over both lanes; absorptance 0.5 makes 10 of it
    // absorbed.
    EXPECT_EQ(leaf2.incident, 20.0);
    EXPECT_EQ(leaf2.absorbed, 10.0);
    EXPECT_EQ(leaf2.transmitted, 5.0);
    EXPECT_EQ(leaf2.reflected, 5.0);
    EXPECT_EQ(leaf2.weighted_cosine, 2.0);
    const auto& detail = sums.details[2];
    EXPECT_EQ(detail.object_path, "leaf2");
    // Triangle 0 alone lets light escape: (8 + 4) * 0.25 * 1.0 = 3, split into 2 direct and 1
    // diffuse in the lanes below.
    EXPECT_EQ(detail.total.escaped, 3.0);
    EXPECT_EQ(detail.lanes[0], (engine::LightLaneSums{12, 6, 3, 3, 2}));
    EXPECT_EQ(detail.lanes[1], (engine::LightLaneSums{8, 4, 2, 2, 1}));
    EXPECT_EQ(detail.lanes[2], engine::LightLaneSums{});
    EXPECT_EQ(sums.details[0].total, (engine::LightLaneSums{16, 8, 4, 4, 2}));
    // A + R + T = 1 everywhere: nothing is left over.
    EXPECT_EQ(sums.residual_total, 0.0);
    // Stem adds 16 * 0.25 * 0.5 = 2 to the 3 from leaf2, while leaf10 adds nothing.
    EXPECT_EQ(sums.escaped_total, 5.0);
    EXPECT_EQ(sums.reflected_total, 4.0 + 1.0 + 5.0);

    // Fewer accumulators than triangles: the rest is ignored.
    const ObjectLightSums partial =
        aggregate_object_contributions(triangles, std::span(accumulators).first(2));
    // The first two accumulators belong to leaf2 and leaf10, so Stem does not appear at all
    // instead of showing up with zeros. leaf2 then has just triangle 0, 8 + 4 = 12.
    ASSERT_EQ(partial.objects.size(), 2u);
    EXPECT_EQ(partial.objects[1].incident, 12.0);
}

// The arguments follow the field order of the summary; the weighted cosine is fixed at zero
// because the convergence tests do not look at it.
ObjectLightSummary summary(std::string path, double incident, double absorbed = 0, double transmitted = 0,
                           double reflected = 0) {
    return {std::move(path), incident, absorbed, transmitted, reflected, 0.0};
}

// Objects are matched by path, and one found on a single side is skipped: "d" is missing from the
// half estimate and "z" from the full one. The relative change is the absolute difference divided
// by the full value, so "a" gives 0.6 / 10 = 0.06; dividing by the half value 10.6 would give
// about 0.057.
TEST(LightAssembly, ConvergenceAgainstTheHalfEstimate) {
    ObjectLightSums full;
    full.objects = {summary("a", 10, 0), summary("b", 10, 0), summary("c", 10), summary("d", 5)};
    const std::vector<ObjectLightSummary> half{summary("a", 10.6), summary("b", 10.5, 1e-7), summary("c", 10),
                                               summary("z", 99)};
    const LightResult result = assemble_light_result(full, half, {}, {}, {});
    // d has no half estimate: neither a convergence record nor a warning.
    ASSERT_EQ(result.convergence.size(), 3u);
    EXPECT_EQ(result.convergence[0].object_path, "a");
    EXPECT_NEAR(result.convergence[0].incident.absolute_change, 0.6, 1e-12);
    EXPECT_NEAR(result.convergence[0].incident.relative_change, 0.06, 1e-12);
    // Exactly at the threshold, 0.5 / 10 = 0.05. The warning needs a strictly larger change, so
    // this quantity of "b" raises none.
    EXPECT_EQ(result.convergence[1].incident.relative_change, 0.05);
    // Below 1e-6 the denominator is 1e-6.
    EXPECT_NEAR(result.convergence[1].absorbed.relative_change, 0.1, 1e-12);
    EXPECT_EQ(result.convergence[2].incident, (engine::LightChange{0, 0}));

    // One object can warn for several quantities, each checked separately. "b" warns for absorbed
    // light alone: the full value is 0, so 1e-7 is divided by the floor of 1e-6, giving 0.1.
    ASSERT_EQ(result.warnings.size(), 2u);
    const auto* first = std::get_if<ConvergenceWarning>(&result.warnings[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->object_path, "a");
    EXPECT_EQ(first->quantity, LightQuantity::Incident);
    EXPECT_NEAR(first->relative_change, 0.06, 1e-12);
    EXPECT_EQ(first->threshold, 0.05);
    const auto* second = std::get_if<ConvergenceWarning>(&result.warnings[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->object_path, "b");
    EXPECT_EQ(second->quantity, LightQuantity::Absorbed);

    // A NaN change never exceeds the threshold.
    ObjectLightSums nan_full;
    // Comparisons with NaN are false, so a test of the form change > threshold stays quiet;
    // writing it as not (change <= threshold) would start to warn.
    nan_full.objects = {summary("n", NAN)};
    EXPECT_TRUE(assemble_light_result(nan_full, std::vector{summary("n", 1)}, {}, {}, {}).warnings.empty());
}

// Gives each input a recognisable value and follows it into the result, so a field that is dropped
// or swapped during assembly is noticed.
TEST(LightAssembly, ResultFieldsFromSourcesAndFacts) {
    ObjectLightSums full;
    full.objects = {summary("leaf", 10, 5, 2, 3)};
    full.details = {{"leaf", {10, 5, 2, 3, 1}, {}}};
    full.escaped_total = 1;
    full.reflected_total = 3;
    full.residual_total = 0;

    LightSourceSet sources;
    sources.warnings = {{1.2, 1.0}};
    sources.event_kinds = {engine::LightEventKind::ForcingTimestamp, engine::LightEventKind::SimulationStart,
                           engine::LightEventKind::ForcingTimestamp};
    sources.provenance = engine::ClearSkyProvenance{};
    LightSource sun = testing::beam({0, 0, -1}, 500.0f);
    sun.name = "Direct sun";
    sources.sources = {sun};

    EvaluationFacts facts;
    facts.solver = "cpu";
    facts.source_time = 0.25;
    facts.trace_time = 1.5;
    facts.random_seed = 42;
    facts.boundary_query_count = 7;
    // The number of direction queries is the product 47 * 1024 = 48128, taken from the second
    // count and not from the first. The last check of this test uses 2^62 * 47, which exceeds 64
    // bits; plain multiplication would wrap to 3 * 2^62, so the product is clamped to the largest
    // u64.
    facts.sampling_report = make_sampling_report(1000, 1024, 47);
    facts.geometry_reused = true;
    // Equal to the full summary, so each change is zero and any warning in the result must come
    // from elsewhere.
    const std::vector<ObjectLightSummary> half{summary("leaf", 10, 5, 2, 3)};
    const LightResult result = assemble_light_result(full, half, sources, sources.sources, facts);

    // The environment's warning comes first; the converged object adds none.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(std::get<engine::RadiationWarning>(result.warnings[0]), (engine::RadiationWarning{1.2, 1.0}));
    // Duplicates are merged and the order is fixed: ForcingTimestamp was given first and twice,
    // yet appears once, after SimulationStart.
    EXPECT_EQ(result.event_kinds, (std::vector{engine::LightEventKind::SimulationStart,
                                               engine::LightEventKind::ForcingTimestamp}));
    ASSERT_EQ(result.sources.size(), 1u);
    EXPECT_EQ(result.sources[0],
              (engine::LightSourceSummary{"Direct sun", {0, 0, -1}, {0, 0, 0}, 500.0f, false, 0}));
    EXPECT_EQ(result.sampling_report, (LightSamplingReport{"surfaceSamplingV1", 1000, 1024, 47, 47 * 1024}));
    // The three totals are taken over from the sums in the order escaped, reflected, residual.
    EXPECT_EQ(result.energy_balance, (engine::LightEnergyBalance{1, 3, 0}));
    EXPECT_EQ(result.solver, "cpu");
    EXPECT_EQ(result.random_seed, 42u);
    EXPECT_EQ(result.boundary_query_count, 7u);
    EXPECT_EQ(result.source_time, 0.25);
    EXPECT_EQ(result.trace_time, 1.5);
    EXPECT_TRUE(result.geometry_reused);
    EXPECT_TRUE(result.provenance.has_value());
    EXPECT_FALSE(result.fallback.has_value());
    EXPECT_EQ(result.objects, full.objects);
    EXPECT_EQ(result.object_details, full.details);
    // Assembly does not derive incoming light from the sources: both values stay zero although a
    // beam of intensity 500 is present.
    EXPECT_EQ(result.incoming_par_direct, 0.0);
    EXPECT_EQ(result.incoming_par_diffuse, 0.0);

    // Direction queries saturate.
    EXPECT_EQ(make_sampling_report(1, std::uint64_t{1} << 62, 47).direction_query_count, ~std::uint64_t{0});
}

}  // namespace
}  // namespace arborix::light
