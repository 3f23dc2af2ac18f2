// Light settings, profiles and the environmental light driver as scene
// documents hold them.
#include "service/workspace/light_settings_document.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <variant>

#include "scene_document_test_support.hpp"

namespace arborix::workspace::test {
namespace light_settings_document_test {

namespace ms = model_scene;
using ms::EnvironmentalLightDriver;
using ms::LightSimulationSettings;
using ms::LightSolverPreference;
using Driver = EnvironmentalLightDriver;

// Every key is optional: an empty map and an empty array both give the full set of defaults. The
// loop names each text through SCOPED_TRACE, so a failure shows which of the two forms broke.
TEST(LightSettingsDocument, EmptyFormsGiveTheSettingsOfANewScene) {
    for (const char* text : {"{}", "[]"}) {
        SCOPED_TRACE(text);
        const auto settings = must_read<LightSimulationSettings>(text);
        EXPECT_EQ(settings.solver, LightSolverPreference::Gpu);
        EXPECT_TRUE(settings.cpu_fallback);
        EXPECT_EQ(settings.gpu_preference, std::nullopt);
        EXPECT_EQ(settings.random_seed, 0u);
        EXPECT_EQ(settings.global_ray_count, 50000u);
        EXPECT_EQ(settings.update_interval, 0.1);
    }
    // An array is matched to the fields by position and may stop early. Here "cpu" and false fill
    // the solver and the fallback flag, and the fields after them keep their defaults.
    const auto positional = must_read<LightSimulationSettings>(R"(["cpu", false])");
    EXPECT_EQ(positional.solver, LightSolverPreference::Cpu);
    EXPECT_FALSE(positional.cpu_fallback);
    EXPECT_EQ(positional.global_ray_count, 50000u);
    EXPECT_EQ(positional.update_interval, 0.1);

    // Each value differs from its default (7 against 0, 1000 against 50000, 2.5 against 0.1), so a
    // field that the reader dropped would show up below.
    const auto full = must_read<LightSimulationSettings>(
        R"({"solver": "cpu", "cpuFallback": false, "gpuPreference": "Radeon", "randomSeed": 7,
            "globalRayCount": 1000, "updateInterval": 2.5})");
    // This pins the positional order to solver, fallback, GPU preference, seed, ray count,
    // interval. Equality alone would also hold if both forms lost the same field, hence the checks
    // of single values after it.
    EXPECT_EQ(full, must_read<LightSimulationSettings>(R"(["cpu", false, "Radeon", 7, 1000, 2.5])"));
    EXPECT_EQ(full.gpu_preference, "Radeon");
    EXPECT_EQ(full.random_seed, 7u);
    EXPECT_EQ(full.global_ray_count, 1000u);
    EXPECT_EQ(full.update_interval, 2.5);
}

TEST(LightSettingsDocument, AutoIsTheGpuSolverInEveryForm) {
    // The solver may be a plain string or a map with one key holding null, and it may also stand
    // first in a positional array. "auto" and "wgpu" end in the same enumerator, so the solver
    // field does not keep which one was written.
    for (const char* text : {R"({"solver": "auto"})", R"({"solver": {"auto": null}})", R"(["auto"])",
                             R"({"solver": "wgpu"})", R"({"solver": {"wgpu": null}})", R"(["wgpu", true])"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(must_read<LightSimulationSettings>(text).solver, LightSolverPreference::Gpu);
    }
    // Gpu is also the default, so the loop above would pass even if the map form were ignored.
    // Reading "cpu" in that form shows that the key is really used.
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"solver": {"cpu": null}})").solver,
              LightSolverPreference::Cpu);

    // The GPU solver is written as its own text, never as "auto".
    LightSimulationSettings settings;
    // The writer puts out all six keys in a fixed order, defaults included, and an unset GPU
    // preference becomes null instead of being left out.
    EXPECT_EQ(record::write_json(settings),
              R"({"solver":"wgpu","cpuFallback":true,"gpuPreference":null,"randomSeed":0,)"
              R"("globalRayCount":50000,"updateInterval":0.1})");
    // An empty GPU preference is written as "" and not as null, so a set but empty text stays
    // distinct from an unset one.
    settings.solver = LightSolverPreference::Cpu;
    settings.gpu_preference = "";
    EXPECT_EQ(record::write_json(settings),
              R"({"solver":"cpu","cpuFallback":true,"gpuPreference":"","randomSeed":0,)"
              R"("globalRayCount":50000,"updateInterval":0.1})");
    EXPECT_EQ(kGpuLightSolverText, "wgpu");
}

TEST(LightSettingsDocument, ValuesAreCheckedForTheirKindOnly) {
    // 4294967295 is 2^32 - 1, the largest value the field can hold. One more is refused in the
    // table below.
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"globalRayCount": 4294967295})").global_ray_count,
              4294967295u);
    // The largest 64-bit seed has to survive exactly. A detour through a double would round 2^64 -
    // 1 up to 2^64.
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"randomSeed": 18446744073709551615})").random_seed,
              std::numeric_limits<std::uint64_t>::max());
    // An integer is taken where a floating point number is expected, but not the other way round:
    // 50000.0 is refused as a ray count below.
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"updateInterval": 1})").update_interval, 1.0);
    // Refused later by the scene's validation, not here.
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"updateInterval": 0})").update_interval, 0.0);
    // Reading sets no lower limit above zero for the ray count; only the range of the 32-bit type
    // counts here.
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"globalRayCount": 0})").global_ray_count, 0u);
    // The reader keeps the same distinction as the writer: "" is a value, null means none.
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"gpuPreference": ""})").gpu_preference, "");
    EXPECT_EQ(must_read<LightSimulationSettings>(R"({"gpuPreference": null})").gpu_preference, std::nullopt);

    // Variant names match by exact case, and "gpu", close to the C++ enumerator's name, is not an
    // accepted text. A number of the right kind but out of range gives "invalid value", a wrong
    // kind gives "invalid type". Null is refused for the solver, the interval and the fallback
    // flag, although leaving those keys out is fine. An array may be shorter than the six fields
    // but not longer.
    expect_messages<LightSimulationSettings>({
        {R"({"solver": "CPU"})", "unknown variant `CPU`, expected one of `cpu`, `auto`, `wgpu`"},
        {R"({"solver": "gpu"})", "unknown variant `gpu`, expected one of `cpu`, `auto`, `wgpu`"},
        {R"({"solver": {"Auto": null}})", "unknown variant `Auto`, expected one of `cpu`, `auto`, `wgpu`"},
        {R"({"solver": 1})", "invalid type: integer `1`, expected string or map"},
        {R"({"solver": {"auto": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"solver": {"auto": {}}})", "invalid type: map, expected unit"},
        {R"({"solver": null})", "invalid type: null, expected string or map"},
        {R"({"globalRayCount": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"globalRayCount": 50000.0})", "invalid type: floating point `50000.0`, expected u32"},
        {R"({"randomSeed": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"randomSeed": 1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"updateInterval": null})", "invalid type: null, expected f64"},
        {R"({"updateInterval": "0.1"})", "invalid type: string \"0.1\", expected f64"},
        {R"({"cpuFallback": null})", "invalid type: null, expected a boolean"},
        {R"({"gpuPreference": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"seed": 1})",
         "unknown field `seed`, expected one of `solver`, `cpuFallback`, `gpuPreference`, `randomSeed`, "
         "`globalRayCount`, `updateInterval`"},
        {"null", "invalid type: null, expected struct LightSimulationSettings"},
        {"\"wgpu\"", "invalid type: string \"wgpu\", expected struct LightSimulationSettings"},
        {R"(["cpu", true, null, 0, 1, 0.1, 7])", "invalid length 7, expected fewer elements in array"},
    });
}

// These enumerations have a single text each, yet go through the same two forms as the solver: a
// plain string, or a map whose only key is the text and whose value is null.
TEST(LightSettingsDocument, ProfilesAcceptTheirOneTextOnly) {
    EXPECT_EQ(must_read<ms::RadiationSchema>(R"("par400700PhotonV1")"),
              ms::RadiationSchema::Par400700PhotonV1);
    EXPECT_EQ(must_read<ms::SkyDistributionProfile>(R"({"isotropicSkyV1": null})"),
              ms::SkyDistributionProfile::IsotropicSkyV1);
    EXPECT_EQ(must_read<ms::SkyDiscretizationProfile>(R"("turtle46V1")"),
              ms::SkyDiscretizationProfile::Turtle46V1);
    // Outside a driver the value under the key must be null, so {} is refused here, while the
    // driver test below accepts it for its profiles. An empty map has the right kind but no key to
    // name the variant, which makes it an "invalid value" and not an "invalid type".
    expect_messages<ms::RadiationSchema>({
        {R"("Par400700PhotonV1")", "unknown variant `Par400700PhotonV1`, expected `par400700PhotonV1`"},
        {R"({"par400700PhotonV1": {}})", "invalid type: map, expected unit"},
        {"0", "invalid type: integer `0`, expected string or map"},
        {"{}", "invalid value: map, expected map with a single key"},
    });
    expect_messages<ms::SkyDistributionProfile>({
        {R"("uniform")", "unknown variant `uniform`, expected `isotropicSkyV1`"},
    });
    expect_messages<ms::SkyDiscretizationProfile>({
        {R"("turtle145V1")", "unknown variant `turtle145V1`, expected `turtle46V1`"},
    });
    // With one possible text the message names it directly. Two are joined by "or", as for the
    // interpolation further down, and three or more are introduced by "one of", as for the solver.
    expect_messages<ms::SolarPositionProfile>(
        {{R"("spa")", "unknown variant `spa`, expected `solarPositionSpaV1`"}});
    expect_messages<ms::HaurwitzProfile>(
        {{R"("haurwitz")", "unknown variant `haurwitz`, expected `haurwitzV1`"}});
    expect_messages<ms::DecompositionProfile>(
        {{R"("erbs")", "unknown variant `erbs`, expected `erbs1982V1`"}});
    expect_messages<ms::ConversionProfile>(
        {{R"("outdoorSunlight")", "unknown variant `outdoorSunlight`, expected `outdoorSunlight2_04`"}});

    // Quantities are written as plain strings, not in the map form, and an empty optional as null.
    EXPECT_EQ(record::write_json(ms::RadiationQuantity::GlobalPpfd), R"("globalPpfd")");
    EXPECT_EQ(record::write_json(ms::RadiationQuantity::GlobalHorizontalIrradiance),
              R"("globalHorizontalIrradiance")");
    EXPECT_EQ(record::write_json(std::optional<ms::RadiationQuantity>{}), "null");
}

// The other spellings of the clear-sky driver in the next test are compared with what this text
// reads to, so a change of a profile text here has to be made in them too.
constexpr const char* clear_sky_created =
    R"({"mode": "clearSky", "solarPositionProfile": "solarPositionSpaV1", "haurwitzProfile": "haurwitzV1",
        "decompositionProfile": "erbs1982V1", "conversionProfile": "outdoorSunlight2_04"})";

// The "mode" key selects the variant, and the remaining keys belong to that variant. In array form
// the tag is the first element and the variant's fields follow in order, so a disabled driver is
// an array holding its tag alone.
TEST(LightSettingsDocument, DriversAsTheFrontEndCreatesThem) {
    EXPECT_TRUE(must_read<Driver>(R"({"mode": "disabled"})").is_disabled());
    EXPECT_TRUE(must_read<Driver>(R"(["disabled"])").is_disabled());

    const auto clear_sky = must_read<Driver>(clear_sky_created);
    EXPECT_TRUE(std::holds_alternative<Driver::ClearSky>(clear_sky.mode));
    // The tag may stand anywhere among the keys.
    EXPECT_EQ(
        must_read<Driver>(R"({"solarPositionProfile": "solarPositionSpaV1", "haurwitzProfile": "haurwitzV1",
        "decompositionProfile": "erbs1982V1", "conversionProfile": "outdoorSunlight2_04", "mode": "clearSky"})"),
        clear_sky);
    // After the tag come solar position, Haurwitz, decomposition and conversion. Reordering the
    // fields of the variant would break documents in this form, though not those with keys.
    EXPECT_EQ(must_read<Driver>(R"(["clearSky", "solarPositionSpaV1", "haurwitzV1", "erbs1982V1",
                                    "outdoorSunlight2_04"])"),
              clear_sky);
    // Inside the driver a payload-less variant may also hold {}.
    EXPECT_EQ(must_read<Driver>(R"({"mode": "clearSky", "solarPositionProfile": {"solarPositionSpaV1": {}},
        "haurwitzProfile": {"haurwitzV1": {}}, "decompositionProfile": {"erbs1982V1": null},
        "conversionProfile": "outdoorSunlight2_04"})"),
              clear_sky);

    const auto data = must_read<Driver>(
        R"({"mode": "dataIo", "binding": {"inputId": "input-3", "columnIndex": 2, "interpolation": "linear"},
            "solarPositionProfile": "solarPositionSpaV1", "decompositionProfile": "erbs1982V1",
            "conversionProfile": "outdoorSunlight2_04"})");
    // This has to stop the test on failure, because std::get on the next line throws when the
    // variant holds another mode.
    ASSERT_TRUE(std::holds_alternative<Driver::DataIo>(data.mode));
    // The reference points into the driver read above, so that object must outlive it.
    const auto& binding = std::get<Driver::DataIo>(data.mode).binding;
    EXPECT_EQ(binding.input_id, "input-3");
    EXPECT_EQ(binding.column_index, 2u);
    EXPECT_EQ(binding.interpolation, utils::InterpolationMethod::Linear);
    // The quantity is optional: a binding without that key reads with none set.
    EXPECT_EQ(binding.quantity, std::nullopt);
    // Arrays may nest. The inner one is the binding, cut off after the interpolation, so its
    // provenance and quantity count as absent. The {} under "linear" is allowed because the
    // binding is read inside a driver.
    EXPECT_EQ(must_read<Driver>(R"(["dataIo", ["input-3", 2, {"linear": {}}], "solarPositionSpaV1",
                                    "erbs1982V1", "outdoorSunlight2_04"])"),
              data);
}

TEST(LightSettingsDocument, DriverFailures) {
    const std::string clear_sky_keys =
        "one of `solarPositionProfile`, `haurwitzProfile`, `decompositionProfile`, `conversionProfile`";
    // Lengths count the elements after the tag: ["disabled", 1] has length 1 where 0 are expected,
    // and a clear sky with three profiles has length 3. Missing fields are reported in declaration
    // order, one at a time. A wrong key or value comes before any missing field: the clear sky
    // with {"haurwitzV1": 1} also lacks its solar position, yet the message is about the 1.
    expect_messages<Driver>({
        {"{}", "missing field `mode`"},
        {"[]", "missing field `mode`"},
        {R"("disabled")",
         "invalid type: string \"disabled\", expected internally tagged enum EnvironmentalLightDriver"},
        {"null", "invalid type: null, expected internally tagged enum EnvironmentalLightDriver"},
        {R"({"mode": {"dataIo": null}})", "invalid type: map, expected variant identifier"},
        {R"({"mode": null})", "invalid type: null, expected variant identifier"},
        {R"([1])", "invalid type: integer `1`, expected variant identifier"},
        {R"({"mode": "DataIo"})",
         "unknown variant `DataIo`, expected one of `disabled`, `dataIo`, `clearSky`"},
        {R"({"mode": "disabled", "binding": {}})", "unknown field `binding`, there are no fields"},
        {R"(["disabled", 1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"mode": "clearSky"})", "missing field `solarPositionProfile`"},
        {R"({"mode": "clearSky", "solarPositionProfile": "solarPositionSpaV1"})",
         "missing field `haurwitzProfile`"},
        {R"({"mode": "clearSky", "solarPositionProfile": "solarPositionSpaV1", "haurwitzProfile": "haurwitzV1"})",
         "missing field `decompositionProfile`"},
        {R"({"mode": "clearSky", "solarPositionProfile": "solarPositionSpaV1", "haurwitzProfile": "haurwitzV1",
             "decompositionProfile": "erbs1982V1"})",
         "missing field `conversionProfile`"},
        {R"({"mode": "clearSky", "binding": {}})", "unknown field `binding`, expected " + clear_sky_keys},
        {R"({"mode": "clearSky", "haurwitzProfile": {"haurwitzV1": 1}})",
         "invalid type: integer `1`, expected unit"},
        {R"(["clearSky", "solarPositionSpaV1", "haurwitzV1", "erbs1982V1"])",
         "invalid length 3, expected struct variant EnvironmentalLightDriver::ClearSky with 4 elements"},
        {R"(["clearSky", "solarPositionSpaV1", "haurwitzV1", "erbs1982V1", "outdoorSunlight2_04", 5])",
         "invalid length 5, expected 4 elements in sequence"},
        {R"({"mode": "dataIo"})", "missing field `binding`"},
        {R"({"mode": "dataIo", "haurwitzProfile": "haurwitzV1"})",
         "unknown field `haurwitzProfile`, expected one of `binding`, `solarPositionProfile`, "
         "`decompositionProfile`, `conversionProfile`"},
        {R"(["dataIo"])",
         "invalid length 0, expected struct variant EnvironmentalLightDriver::DataIo with 4 elements"},
        {R"({"mode": "dataIo", "binding": {"inputId": "a", "columnIndex": 0}})",
         "missing field `interpolation`"},
        {R"({"mode": "dataIo", "binding": {}})", "missing field `inputId`"},
    });
}

TEST(LightSettingsDocument, BindingFormsAndFailures) {
    // The binding text is pasted in as raw JSON after three valid profiles, so the driver around
    // it is complete and a failure can only come from the binding.
    auto binding_in_driver = [](const std::string& binding) {
        return R"({"mode": "dataIo", "solarPositionProfile": "solarPositionSpaV1", "decompositionProfile":
                  "erbs1982V1", "conversionProfile": "outdoorSunlight2_04", "binding": )" +
               binding + "}";
    };
    // The binding is returned by value, since the driver it belongs to ends with this call.
    auto binding_of = [&](const std::string& binding) {
        const auto driver = must_read<Driver>(binding_in_driver(binding));
        return std::get<Driver::DataIo>(driver.mode).binding;
    };
    const auto plain = binding_of(R"({"inputId": "weather", "columnIndex": 2, "interpolation": "linear"})");
    // Three elements are enough, because only the input, the column and the interpolation are
    // required.
    EXPECT_EQ(binding_of(R"(["weather", 2, "linear"])"), plain);
    // The fourth slot is the provenance, whose content makes no difference to the result. The
    // fifth is the quantity, where null means none.
    EXPECT_EQ(binding_of(R"(["weather", 2, "linear", {"any": [1]}, null])"), plain);
    EXPECT_EQ(binding_of(R"({"inputId": "weather", "columnIndex": 2, "interpolation": "linear",
                             "provenance": {"source": "import"}, "quantity": null})"),
              plain);
    // Together with the object above, the provenance is tried with every kind of JSON value. The
    // result equals the plain binding each time, so the key is accepted without being checked for
    // its kind.
    for (const char* provenance : {R"("import")", "3", "null", "[]", "true"}) {
        EXPECT_EQ(
            binding_of(std::string(R"({"inputId": "weather", "columnIndex": 2, "interpolation": "linear",
                                              "provenance": )") +
                       provenance + "}"),
            plain)
            << provenance;
    }
    // The text "holdLast" stands for the enumerator Hold. The expected binding is built from four
    // values, with none for the provenance.
    EXPECT_EQ(binding_of(R"({"inputId": "w", "columnIndex": 0, "interpolation": "holdLast",
                             "quantity": "globalHorizontalIrradiance"})"),
              (ms::SerializedBinding{"w", 0, utils::InterpolationMethod::Hold,
                                     ms::RadiationQuantity::GlobalHorizontalIrradiance}));
    // The column index is 2^64 - 1, so the full 64-bit range is readable and no column count is
    // checked here. The null keeps the provenance slot filled, so that the quantity lands in the
    // fifth place.
    EXPECT_EQ(binding_of(R"(["w", 18446744073709551615, "holdLast", null, {"globalPpfd": {}}])").quantity,
              ms::RadiationQuantity::GlobalPpfd);

    // The provenance is listed as a known key even though its content does not affect the binding.
    const std::string binding_keys =
        "one of `inputId`, `columnIndex`, `interpolation`, `provenance`, `quantity`";
    // Two elements fail because the interpolation is missing, and the message still speaks of 5
    // elements although three would do. Six fail for being one too many, with a different wording.
    // Keys must match exactly, so neither "InputId" nor "input_id" passes for "inputId".
    const MessageCase cases[] = {
        {R"({"inputId": "w", "columnIndex": 2.0, "interpolation": "linear"})",
         "invalid type: floating point `2.0`, expected usize"},
        {R"({"inputId": "w", "columnIndex": -1, "interpolation": "linear"})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"inputId": "w", "columnIndex": 1, "interpolation": "cubic"})",
         "unknown variant `cubic`, expected `holdLast` or `linear`"},
        {R"({"inputId": "w", "columnIndex": 1, "interpolation": "linear", "quantity": "ppfd"})",
         "unknown variant `ppfd`, expected `globalPpfd` or `globalHorizontalIrradiance`"},
        {R"({"InputId": "w", "columnIndex": 1, "interpolation": "linear"})",
         "unknown field `InputId`, expected " + binding_keys},
        {R"({"input_id": "w", "columnIndex": 1, "interpolation": "linear"})",
         "unknown field `input_id`, expected " + binding_keys},
        {R"(["w", 1])", "invalid length 2, expected struct SerializedBinding with 5 elements"},
        {R"([])", "invalid length 0, expected struct SerializedBinding with 5 elements"},
        {R"(["w", 1, "linear", null, null, 6])", "invalid length 6, expected 5 elements in sequence"},
        {R"("w")", "invalid type: string \"w\", expected struct SerializedBinding"},
        {"null", "invalid type: null, expected struct SerializedBinding"},
    };
    // The expected messages are the binding's own, with nothing added about the driver that holds
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_reading<Driver>(binding_in_driver(c.json)), c.message);
    }
}

}  // namespace
}  // namespace arborix::workspace::test
