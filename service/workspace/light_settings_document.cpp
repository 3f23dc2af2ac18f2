/*
 * Declares how light settings, radiation profiles, a data binding and the environmental light
 * driver are read from and written to JSON. Each `get()` hands the record engine a table that is
 * built on first use and then shared for the rest of the run. The records find the tables of their
 * enumerations by member type, and the driver's variant records are joined by one tagged union.
 * The driver's codec forwards both directions to that union, so reading and writing follow the
 * same table.
 */
#include "service/workspace/light_settings_document.hpp"

#include <string>

#include "service/record/record.hpp"

namespace arborix::record {

namespace ms = model_scene;
using Driver = ms::EnvironmentalLightDriver;

// Three texts stand for two values. Reading "auto" gives `Gpu`, and the `true` on its entry keeps
// it out of writing, so a document that held "auto" is saved with the GPU text.
const Enumeration<ms::LightSolverPreference>& JsonFormat<ms::LightSolverPreference>::get() {
    using ms::LightSolverPreference;
    // "auto" stands between the two written texts in messages.
    static const Enumeration<LightSolverPreference> format{
        "LightSolverPreference",
        {
            {std::string(workspace::kCpuLightSolverText), LightSolverPreference::Cpu},
            {std::string(workspace::kAutoLightSolverText), LightSolverPreference::Gpu, true},
            {std::string(workspace::kGpuLightSolverText), LightSolverPreference::Gpu},
        }};
    return format;
}

const Record<ms::LightSimulationSettings>& JsonFormat<ms::LightSimulationSettings>::get() {
    using L = ms::LightSimulationSettings;
    // Since every key is defaulted, an empty object is accepted, while a misspelt key fails
    // instead of silently leaving its setting at the default. A member added to the struct needs a
    // field here too, or documents that carry its key are refused.
    static const Record<L> record = Record<L>{"LightSimulationSettings",
                                              {
                                                  field("solver", &L::solver).defaulted(),
                                                  field("cpuFallback", &L::cpu_fallback).defaulted(),
                                                  field("gpuPreference", &L::gpu_preference).defaulted(),
                                                  field("randomSeed", &L::random_seed).defaulted().u64(),
                                                  field("globalRayCount", &L::global_ray_count).defaulted(),
                                                  field("updateInterval", &L::update_interval).defaulted(),
                                              }}
                                        .reject_unknown_keys();
    return record;
}

// This and the following profile enumerations accept a single text each, so a document naming any
// other profile fails to read. A further profile needs its own entry; changing an existing text
// would make saved documents unreadable.
const Enumeration<ms::RadiationSchema>& JsonFormat<ms::RadiationSchema>::get() {
    static const Enumeration<ms::RadiationSchema> format{
        "RadiationSchema", {{"par400700PhotonV1", ms::RadiationSchema::Par400700PhotonV1}}};
    return format;
}

const Enumeration<ms::SkyDistributionProfile>& JsonFormat<ms::SkyDistributionProfile>::get() {
    static const Enumeration<ms::SkyDistributionProfile> format{
        "SkyDistributionProfile", {{"isotropicSkyV1", ms::SkyDistributionProfile::IsotropicSkyV1}}};
    return format;
}

const Enumeration<ms::SkyDiscretizationProfile>& JsonFormat<ms::SkyDiscretizationProfile>::get() {
    static const Enumeration<ms::SkyDiscretizationProfile> format{
        "SkyDiscretizationProfile", {{"turtle46V1", ms::SkyDiscretizationProfile::Turtle46V1}}};
    return format;
}

// Both the data-driven and the clear-sky variant hold this profile, so a text added here becomes
// valid in both modes.
const Enumeration<ms::SolarPositionProfile>& JsonFormat<ms::SolarPositionProfile>::get() {
    static const Enumeration<ms::SolarPositionProfile> format{
        "SolarPositionProfile", {{"solarPositionSpaV1", ms::SolarPositionProfile::SolarPositionSpaV1}}};
    return format;
}

const Enumeration<ms::HaurwitzProfile>& JsonFormat<ms::HaurwitzProfile>::get() {
    static const Enumeration<ms::HaurwitzProfile> format{"HaurwitzProfile",
                                                         {{"haurwitzV1", ms::HaurwitzProfile::HaurwitzV1}}};
    return format;
}

const Enumeration<ms::DecompositionProfile>& JsonFormat<ms::DecompositionProfile>::get() {
    static const Enumeration<ms::DecompositionProfile> format{
        "DecompositionProfile", {{"erbs1982V1", ms::DecompositionProfile::Erbs1982V1}}};
    return format;
}

const Enumeration<ms::ConversionProfile>& JsonFormat<ms::ConversionProfile>::get() {
    static const Enumeration<ms::ConversionProfile> format{
        "ConversionProfile", {{"outdoorSunlight2_04", ms::ConversionProfile::OutdoorSunlight2_04}}};
    return format;
}

// A binding may leave this key out, so these texts matter only where a document states the
// quantity.
const Enumeration<ms::RadiationQuantity>& JsonFormat<ms::RadiationQuantity>::get() {
    static const Enumeration<ms::RadiationQuantity> format{
        "RadiationQuantity",
        {
            {"globalPpfd", ms::RadiationQuantity::GlobalPpfd},
            {"globalHorizontalIrradiance", ms::RadiationQuantity::GlobalHorizontalIrradiance},
        }};
    return format;
}

const Record<ms::SerializedBinding>& JsonFormat<ms::SerializedBinding>::get() {
    using B = ms::SerializedBinding;
    // The input, column and interpolation must be present; only the quantity may be missing.
    // "provenance" has to be named although its value is dropped, because `reject_unknown_keys()`
    // would otherwise refuse a binding that carries it.
    static const Record<B> record = Record<B>{
        "SerializedBinding",
        {
            field("inputId", &B::input_id),
            field("columnIndex", &B::column_index),
            field("interpolation", &B::interpolation),
            ignored_key("provenance"),
            field("quantity", &B::quantity).defaulted(),
        }}.reject_unknown_keys();
    return record;
}

// The variant has no keys of its own, but it still needs a record so that the union can read it
// and refuse stray keys.
const Record<Driver::Disabled>& JsonFormat<Driver::Disabled>::get() {
    static const Record<Driver::Disabled> record =
        Record<Driver::Disabled>{"EnvironmentalLightDriver::Disabled", {}}
            .reject_unknown_keys()
            .variant_record();
    return record;
}

const Record<Driver::DataIo>& JsonFormat<Driver::DataIo>::get() {
    using D = Driver::DataIo;
    // No key is defaulted, so a data-driven document must name its binding and all three profiles.
    // There is no "haurwitzProfile" here: switching "mode" from "clearSky" to "dataIo" while
    // leaving that key behind makes the read fail.
    static const Record<D> record = Record<D>{"EnvironmentalLightDriver::DataIo",
                                              {
                                                  field("binding", &D::binding),
                                                  field("solarPositionProfile", &D::solar_position_profile),
                                                  field("decompositionProfile", &D::decomposition_profile),
                                                  field("conversionProfile", &D::conversion_profile),
                                              }}
                                        .reject_unknown_keys()
                                        .variant_record();
    return record;
}

const Record<Driver::ClearSky>& JsonFormat<Driver::ClearSky>::get() {
    using C = Driver::ClearSky;
    // Takes the Haurwitz profile where the data-driven variant takes a binding; a leftover
    // "binding" key is refused in the same way.
    static const Record<C> record = Record<C>{"EnvironmentalLightDriver::ClearSky",
                                              {
                                                  field("solarPositionProfile", &C::solar_position_profile),
                                                  field("haurwitzProfile", &C::haurwitz_profile),
                                                  field("decompositionProfile", &C::decomposition_profile),
                                                  field("conversionProfile", &C::conversion_profile),
                                              }}
                                        .reject_unknown_keys()
                                        .variant_record();
    return record;
}

namespace {

using DriverMode = decltype(Driver::mode);

// Pairs each "mode" text with the variant type it selects. The tag belongs to the union, which is
// why none of the variant records declares a "mode" field. A new alternative needs both its own
// record and an entry here.
const InternallyTagged<DriverMode>& driver_format() {
    static const InternallyTagged<DriverMode> format{
        "EnvironmentalLightDriver", "mode", tagged_variant<Driver::Disabled>("disabled"),
        tagged_variant<Driver::DataIo>("dataIo"), tagged_variant<Driver::ClearSky>("clearSky")};
    return format;
}

}  // namespace

ReadFailure JsonCodec<Driver>::read(Json& value, Driver& out, const ReadContext& context) {
    // Resets the whole driver first, so nothing of its former mode survives, even when the read
    // then fails.
    out = Driver{};
    return driver_format().read(value, out.mode, context);
}

// Only `mode` is written; a member added to the driver beside it would not reach the document.
void JsonCodec<Driver>::write(JsonWriter& writer, const Driver& value) {
    driver_format().write(writer, value.mode);
}

}  // namespace arborix::record
