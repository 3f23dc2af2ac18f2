// Property: random sections and parts of sections, written and read back on both
// reading paths (and, for records with a positional form, from the array of their
// values), give the record they started from, and write the same text again.
// Half of the rounds put non-finite floats into every float field that keeps
// them (a field that reads null as NaN, or an optional one): those are written
// as null and must still read back (as NaN, or as none where optional). The
// other float fields refuse null, so they hold finite values here.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/utils/utf8.hpp"
#include "service/record/json_parse.hpp"
#include "service/workspace/chart_config.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"
#include "tests/service/record/record_test_support.hpp"

namespace arborix::workspace {
namespace simulation_section_roundtrip_test {

using record::Json;

// Draws random records from one engine, so a seed determines the values, and each draw shifts all
// later ones. The non-finite flag acts only through kept_f64 and kept_f32; the other float fields
// are filled by f64, which yields finite values only.
class Generator {
  public:
    Generator(std::uint64_t seed, bool non_finite) : engine_(seed), non_finite_(non_finite) {}

    std::uint64_t bits() { return engine_(); }
    // Gives 0 to n - 1. The argument must not be zero, as the remainder would be undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(bits() % n); }
    // True for the first values out of 0 to 99: with 25, the draws 0 to 24 count as a hit.
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

    // A float of a field that reads null back (as NaN, or as none).
    double kept_f64() {
        // Without the flag the chance is not even drawn, so the same seed gives different
        // sequences with and without it.
        if (non_finite_ && chance(25)) {
            const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity()};
            return specials[below(3)];
        }
        return f64();
    }
    // Picks one of three sources: edge values such as negative zero, the smallest subnormal and
    // the largest double; random bit patterns, which spread over all exponents; and ordinary
    // quotients. Together they test that the written digits read back to the same double.
    double f64() {
        const double specials[] = {0.0,  -0.0, 1.0,  100.0,  1e16,
                                   1e-7, 0.1,  1e-5, 5e-324, 1.7976931348623157e308};
        switch (below(3)) {
            case 0:
                return specials[below(std::size(specials))];
            case 1: {
                double d = std::bit_cast<double>(bits());
                // A pattern with all exponent bits set is a NaN or an infinity, which these fields
                // cannot read back, so 0.5 takes its place.
                return std::isfinite(d) ? d : 0.5;
            }
            default:
                // The numerator runs from -1000000 to 1000000 and the divisor from 1 to 1000. A
                // remainder of 1500000 with divisor 8 gives 500000 / 8 = 62500; with divisor 3 it
                // gives a long fraction.
                return (static_cast<double>(bits() % 2000001) - 1000000.0) /
                       static_cast<double>(1 + below(1000));
        }
    }
    float kept_f32() {
        if (non_finite_ && chance(25))
            return chance(50) ? std::numeric_limits<float>::quiet_NaN()
                              : -std::numeric_limits<float>::infinity();
        // Uses the low 32 bits as a float pattern, with 0.1f in place of those that are not
        // finite.
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits()));
        return std::isfinite(f) ? f : 0.1f;
    }
    // The shift of 0 to 63 spreads the values over all magnitudes: a shift of 60 leaves 0 to 15, a
    // shift of 0 the full 64 bits. Large ones would lose digits if the number passed through a
    // double on the way.
    std::uint64_t index() { return bits() >> below(64); }
    // Builds up to nine characters, each from one of five groups that a JSON writer or a UTF-8
    // encoder treats differently. The result may be empty.
    std::string text() {
        std::string out;
        for (std::size_t i = below(10); i > 0; --i) {
            switch (below(5)) {
                case 0:
                    // Control characters, which JSON allows in a string only as escapes. Code 0 is
                    // among them, so the text can hold a zero byte in the middle.
                    utils::append_utf8(out, static_cast<char32_t>(below(0x20)));
                    break;
                case 1:
                    // Quote, backslash, slash and delete; an index of 0 to 3 does not reach the
                    // literal's terminator.
                    utils::append_utf8(out, U"\"\\/\x7f"[below(4)]);
                    break;
                case 2:
                    // Reaches from 0x80 to 0xD07F and so ends below the surrogates at 0xD800,
                    // which have no valid UTF-8 form.
                    utils::append_utf8(out, static_cast<char32_t>(0x80 + below(0xD000)));
                    break;
                case 3:
                    utils::append_utf8(out, static_cast<char32_t>(0x10000 + below(0x100000)));
                    break;
                default:
                    utils::append_utf8(out, static_cast<char32_t>(0x20 + below(0x5F)));
                    break;
            }
        }
        return out;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out(below(4));
        for (auto& t : out) t = text();
        return out;
    }
    std::map<std::string, double> values() {
        std::map<std::string, double> out;
        // The right side of an assignment is evaluated first, so the number is drawn before its
        // key. A key drawn twice overwrites the earlier entry, leaving the map smaller than the
        // drawn count.
        for (std::size_t i = below(4); i > 0; --i) out[text()] = kept_f64();
        return out;
    }
    std::map<std::string, bool> flags() {
        std::map<std::string, bool> out;
        for (std::size_t i = below(4); i > 0; --i) out[text()] = chance(50);
        return out;
    }
    template <class T>
    std::optional<T> maybe(T value) {
        // The value has already been drawn when the coin is tossed, so a dropped value still uses
        // up its draws.
        return chance(50) ? std::optional<T>(std::move(value)) : std::nullopt;
    }

    InputAssignment input_assignment() {
        return {text(), maybe(index()), text(),
                chance(50) ? InterpolationMethod::Hold : InterpolationMethod::Linear};
    }
    SimulationTimeSettings simulation_time_settings() {
        // Reinterprets all 64 bits as signed, so times before zero and near both ends of the range
        // occur.
        return {maybe(static_cast<std::int64_t>(bits())), text()};
    }
    SimulationLocationSettings location_settings() {
        // Optional floats may be non-finite: they are written as null and come back as none, not
        // as NaN.
        return {maybe(kept_f64()), maybe(kept_f64()), maybe(kept_f64())};
    }
    SolverParameters solver_parameters() {
        // The solver fields refuse null, so they take f64 and stay finite in both kinds of rounds.
        return {{f64()}, {f64()}, {f64()}, {f64(), f64()}, {f64(), f64()}, {f64(), f64()}};
    }
    SimulationWorkspace simulation_workspace() {
        SimulationWorkspace w;
        w.user_parameter_values = values();
        w.user_derived_initial_values = values();
        w.user_implicit_initial_values = values();
        for (std::size_t i = below(3); i > 0; --i) w.user_geometry_initial_values[text()] = values();
        for (std::size_t i = below(3); i > 0; --i) w.input_variable_assignments[text()] = input_assignment();
        w.simulation_from = f64();
        w.simulation_till = f64();
        w.time_settings = simulation_time_settings();
        w.location_settings = location_settings();
        w.solver = text();
        w.solver_settings = solver_parameters();
        return w;
    }
    ChartConfig chart_config() { return {chance(50), f64(), texts(), texts(), texts(), chance(50)}; }
    FormatSettings format_settings() {
        return {index(), text(), text(), chance(50), index(), chance(50), index()};
    }
    TimeSettings time_settings() {
        return {index(), chance(50), index(), text(), chance(50), index(), text(), f64(), text()};
    }
    ObjectPoint point() { return {kept_f32(), kept_f32(), kept_f32()}; }
    ObjectInputSettings object_settings() { return {maybe(point()), maybe(point())}; }
    InputConfig input_config() {
        InputConfig i;
        i.id = text();
        i.name = text();
        i.input_type = chance(50) ? InputType::TextFile : InputType::Object3d;
        i.file_path = maybe(text());
        i.file_name = maybe(text());
        i.format_settings = format_settings();
        i.time_settings = time_settings();
        i.column_units = texts();
        i.column_titles = texts();
        i.object_settings = maybe(object_settings());
        i.raw_file_content = maybe(text());
        i.file_exists = maybe(chance(50));
        // Columns may differ in length, and a list without columns is not the same as no list at
        // all; both cases have to survive.
        if (chance(50)) {
            std::vector<std::vector<double>> columns(below(3));
            for (auto& column : columns)
                for (std::size_t k = below(5); k > 0; --k) column.push_back(kept_f64());
            i.parsed_columns = std::move(columns);
        }
        return i;
    }
    OutputConfig output_config() {
        OutputConfig o;
        o.id = text();
        o.name = text();
        o.type = text();
        o.file_path = text();
        // Each part is left out in about three of ten outputs, to exercise the defaults that
        // as_read_back fills in.
        if (chance(70)) o.simulation_config = OutputSimulationConfig{flags(), kept_f64()};
        if (chance(70))
            o.calibration_config = OutputCalibrationConfig{
                {chance(50), chance(50), chance(50), chance(50)}, {chance(50), chance(50)}, {flags()}};
        o.local_analysis_settings = {chance(50), chance(50), chance(50), chance(50), chance(50)};
        o.morris_screening_settings = {chance(50), chance(50), chance(50)};
        o.extended_fast_settings = {chance(50), chance(50)};
        o.uncertainty_settings = {chance(50), chance(50)};
        o.format_settings = {text()};
        o.enabled = chance(50);
        return o;
    }
    DataIOWorkspace data_io_workspace() {
        DataIOWorkspace w;
        for (std::size_t i = below(3); i > 0; --i) w.inputs.push_back(input_config());
        for (std::size_t i = below(3); i > 0; --i) w.outputs.push_back(output_config());
        return w;
    }

  private:
    std::mt19937_64 engine_;
    bool non_finite_;
};

// What an output reads back as: a part it does not hold comes back with its
// defaults, since an output object without a part's keys reads that part.
OutputConfig as_read_back(OutputConfig output) {
    if (!output.simulation_config) output.simulation_config.emplace();
    if (!output.calibration_config) output.calibration_config.emplace();
    return output;
}
// Applies the same rule to each output inside a section; the inputs come back as they were.
DataIOWorkspace as_read_back(DataIOWorkspace section) {
    for (auto& output : section.outputs) output = as_read_back(std::move(output));
    return section;
}
// Records without outputs read back unchanged. The plain functions above win over this template
// for their own types, so a new record that contains outputs needs its own overload, or its
// expected value would lack the filled-in parts.
template <class T>
T as_read_back(T value) {
    return value;
}

// The positional form of a record written as an object: its values in declared
// order, null for a key the writer left out.
template <class T>
std::string positional_text(const std::string& object_text) {
    const Json object = record::parse_json(object_text).value();
    Json array = Json::array();
    // Only the outermost record becomes an array; nested records stay objects. The null for a
    // left-out key holds its position, without which all later values would move to the wrong
    // field.
    for (const record::FieldSpec& f : record::layout_of<T>().fields)
        array.push_back(object.contains(f.key) ? object.at(f.key) : Json());
    return record::json_text(array);
}

// The original is written and read back, but compared with what as_read_back expects. Text is
// compared in each round; equality of the records only in finite ones, because NaN differs from
// itself and an infinity comes back as NaN or none.
template <class T>
void expect_round_trip(const T& original, bool finite, bool has_positional_form) {
    const T expected = as_read_back(original);
    const std::string text = record::write_json(expected);
    // Both layouts must read back to the same record, whose compact text is then the common
    // measure.
    for (record::JsonLayout layout : {record::JsonLayout::Compact, record::JsonLayout::Indented}) {
        const std::string written = record::write_json(original, layout);
        const auto back = record::test::read_both<T>(written);
        ASSERT_TRUE(back) << back.error() << "\n" << written;
        EXPECT_EQ(record::write_json(*back), text);
        if (finite) EXPECT_TRUE(*back == expected) << written;
    }
    // Output configs stop here; the caller passes false for them because they cannot be read from
    // an array.
    if (!has_positional_form) return;
    const std::string array_text = positional_text<T>(text);
    const auto by_position = record::test::read_both<T>(array_text);
    ASSERT_TRUE(by_position) << by_position.error() << "\n" << array_text;
    EXPECT_EQ(record::write_json(*by_position), text);
    if (finite) EXPECT_TRUE(*by_position == expected) << array_text;
}

TEST(SectionRoundTrip, RandomSectionsOfEveryRecordComeBack) {
    for (int round = 0; round < 200; ++round) {
        // Adds the round number to any failure reported inside the helpers.
        SCOPED_TRACE(round);
        const bool finite = round % 2 == 0;
        // Each round has its own seed, 17 for round 0 and 7936 for round 1, so a failing round can
        // be repeated without running those before it. Even rounds are finite, odd ones are not.
        // Within a round the records share the generator, so the order of the calls below decides
        // their values.
        Generator generate(7919u * static_cast<std::uint64_t>(round) + 17u, !finite);
        expect_round_trip(generate.simulation_workspace(), finite, true);
        expect_round_trip(generate.simulation_time_settings(), finite, true);
        expect_round_trip(generate.input_assignment(), finite, true);
        expect_round_trip(generate.location_settings(), finite, true);
        expect_round_trip(generate.solver_parameters(), finite, true);
        expect_round_trip(generate.chart_config(), finite, true);
        expect_round_trip(generate.data_io_workspace(), finite, true);
        expect_round_trip(generate.input_config(), finite, true);
        expect_round_trip(generate.format_settings(), finite, true);
        expect_round_trip(generate.time_settings(), finite, true);
        expect_round_trip(generate.object_settings(), finite, true);
        expect_round_trip(generate.output_config(), finite, false);
        // The helper's fatal assertions return only from the helper; without this check the
        // remaining rounds would still run.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace arborix::workspace
