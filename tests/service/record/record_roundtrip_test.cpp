// Property: random records holding every value kind, written and read back,
// in the object form and in the positional form, on both reading paths, in
// both layouts, give the record they started from (a non-finite float comes
// back as NaN where its record reads null as NaN, or as none where the float is
// optional: JSON writes both as null).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "core/utils/utf8.hpp"
#include "service/record/json_parse.hpp"
#include "record_test_support.hpp"
#include "test_records.hpp"

namespace arborix::record::test {

enum class Colour { Red, Green, Blue };
const Enumeration<Colour>& json_format(std::type_identity<Colour>) {
    // Green has two texts here. The one marked true is an extra spelling that the writer passes
    // over, as with "auto" and "gpu" in LightSolverPreference, where Gpu is written as "gpu"
    // although "auto" is listed first.
    static const Enumeration<Colour> format{"Colour",
                                            {{"red", Colour::Red},
                                             {"green", Colour::Green},
                                             {"verde", Colour::Green, true},
                                             {"blue", Colour::Blue}}};
    return format;
}

struct Inner {
    double x = 0.0;
    std::string label;
};
const Record<Inner>& json_format(std::type_identity<Inner>) {
    // Generator::inner() fills x from f64(), which yields infinities and NaN, and the writer turns
    // both into null. With null_as_nan() such a null reads back into the plain double as NaN, and
    // without it the records generated here could not make the round trip.
    static const Record<Inner> record =
        Record<Inner>{"Inner", {field("x", &Inner::x), field("label", &Inner::label).defaulted()}}.null_as_nan();
    return record;
}

// One member for each value kind the engine is tested on. A new member needs three matching
// changes: its key in json_format, a draw in Generator::all_kinds() and, unless comparing the
// written text is enough, a check in expect_scalars(). A member without a key is never written, so
// neither text comparison would notice it.
struct AllKinds {
    bool flag = false;
    std::string text;
    double f64 = 0.0;
    float f32 = 0.0f;
    std::int64_t i64 = 0;
    std::int32_t i32 = 0;
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t index = 0;
    std::uint64_t seed = 0;
    std::optional<double> maybe_f64;
    std::optional<std::string> maybe_text;
    std::optional<std::int32_t> maybe_i32;
    std::vector<double> series;
    std::vector<std::vector<float>> table;
    std::map<std::string, double> values;
    std::map<std::string, Inner> inners;
    std::array<float, 3> point{};
    Json extra;
    Colour colour = Colour::Red;
    Inner inner;
    std::optional<Inner> maybe_inner;
    ModelShape shape;
    EnvironmentalLightDriver driver;
};
const Record<AllKinds>& json_format(std::type_identity<AllKinds>) {
    using A = AllKinds;
    // No field here has an omit rule, so a record is written with all its keys and an absent
    // optional appears as null. positional() depends on that, because it looks up every declared
    // key. The declared order is also the order of values in the positional form.
    static const Record<A> record = Record<A>{"AllKinds",
                                  {
                                      field("flag", &A::flag),
                                      field("text", &A::text),
                                      field("f64", &A::f64),
                                      field("f32", &A::f32),
                                      field("i64", &A::i64),
                                      field("i32", &A::i32),
                                      field("u8", &A::u8),
                                      field("u16", &A::u16),
                                      field("u32", &A::u32),
                                      field("index", &A::index),
                                      field("seed", &A::seed).u64(),
                                      field("maybeF64", &A::maybe_f64),
                                      field("maybeText", &A::maybe_text),
                                      field("maybeI32", &A::maybe_i32).defaulted(),
                                      field("series", &A::series),
                                      field("table", &A::table),
                                      field("values", &A::values),
                                      field("inners", &A::inners),
                                      field("point", &A::point),
                                      field("extra", &A::extra),
                                      field("colour", &A::colour),
                                      field("inner", &A::inner),
                                      field("maybeInner", &A::maybe_inner),
                                      field("shape", &A::shape),
                                      field("driver", &A::driver),
                                  }}.null_as_nan();
    return record;
}

struct Block {
    std::int32_t level = 0;
    std::map<std::string, bool> flags;
};
const Record<Block>& json_format(std::type_identity<Block>) {
    // level has no default, and this is what tells an absent block from a present one. An absent
    // block writes no keys, and a block whose fields all had defaults would then read back as
    // present, as OutputCalibrationConfig does in the write test.
    static const Record<Block> record{
        "Block", {field("level", &Block::level), field("flags", &Block::flags).defaulted()}};
    return record;
}

struct Holder {
    std::string id;
    std::optional<Block> block;
    std::vector<AllKinds> items;
};
const Record<Holder>& json_format(std::type_identity<Holder>) {
    // The block is embedded, so level and flags are written beside id and items instead of inside
    // an object of their own.
    static const Record<Holder> record{"Holder",
                                       {
                                           field("id", &Holder::id),
                                           embedded(&Holder::block),
                                           field("items", &Holder::items),
                                       }};
    return record;
}

namespace record_roundtrip_test {

// Draws random records for the tests. Every value comes from the one engine, so the order of calls
// decides what is produced: one added draw changes all the values after it. A fixed seed makes a
// failing round come back at the same number on the next run of the same build.
class Generator {
  public:
    explicit Generator(std::uint32_t seed) : engine_(seed) {}

    std::uint64_t bits() { return engine_(); }
    // Gives 0 to n - 1. The caller must pass a nonzero n, because a remainder by zero is
    // undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(bits() % n); }
    // True for percent out of 100 draws: chance(30) holds when below(100) gives 0 to 29.
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

    // Picks evenly between four sources, since no single one covers both the awkward values and
    // the everyday ones: a fixed list, raw bit patterns, whole numbers and simple fractions.
    double f64() {
        // Holds both zeros, the smallest subnormal, the largest finite double and the non-finite
        // values. The last entry is 2^53 + 1, which a double cannot hold, so the literal itself
        // rounds to 9007199254740992.
        static const double specials[] = {0.0,
                                          -0.0,
                                          1.0,
                                          100.0,
                                          1e16,
                                          1e-7,
                                          0.1,
                                          1.5e-5,
                                          5e-324,
                                          1.7976931348623157e308,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN(),
                                          9007199254740993.0};
        switch (below(4)) {
            case 0:
                return specials[below(std::size(specials))];
            case 1:
                // Any 64 bits form a double, so this reaches every exponent, subnormals and NaNs
                // of any payload.
                return std::bit_cast<double>(bits());
            case 2:
                // The shift spreads whole numbers over all magnitudes. It keeps the sign: a shift
                // of 63 leaves 0 or -1, and a shift of 0 leaves the full 64 bits, which the cast
                // may round.
                return static_cast<double>(static_cast<std::int64_t>(bits()) >> below(64));
            default:
                // The numerator runs from -1000000 to 1000000 and the divisor from 1 to 1000, so
                // the divisor is never zero. Draws of 2000000 and 2 give 1000000 / 3, a value with
                // a long shortest text.
                return (static_cast<double>(bits() % 2000001) - 1000000.0) /
                       static_cast<double>(1 + below(1000));
        }
    }
    float f32() {
        static const float specials[] = {0.0f,
                                         -0.0f,
                                         0.1f,
                                         0.85f,
                                         1e13f,
                                         1e-7f,
                                         3.4028235e38f,
                                         1e-45f,
                                         std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::quiet_NaN()};
        if (chance(30)) return specials[below(std::size(specials))];
        // Uses the low 32 bits as a float. One pattern in 256 has the all-ones exponent and is an
        // infinity or a NaN, so callers must expect both here too.
        return std::bit_cast<float>(static_cast<std::uint32_t>(bits()));
    }
    float finite_f32() {
        const float value = f32();
        // Swaps a non-finite draw for 0.5, for fields whose record does not read null as NaN.
        return std::isfinite(value) ? value : 0.5f;
    }
    template <class I>
    I integer() {
        // Shifting by 0 to 63 before narrowing makes small values as common as large ones. The
        // cast keeps the low bits, so a 32-bit result is negative when its top bit is set, while a
        // 64-bit one can be negative only after a shift of 0.
        return static_cast<I>(bits() >> below(64));
    }
    std::string text() {
        std::string out;
        // Counts code points, not bytes: 0 to 11 of them, each 1 to 4 bytes long in UTF-8. The
        // empty text does occur, as a value and as a map key.
        const std::size_t length = below(12);
        for (std::size_t i = 0; i < length; ++i) {
            char32_t c = 0;
            switch (below(6)) {
                case 0:
                    // Control characters, which JSON requires to be escaped. NUL is among them, so
                    // texts must be carried with their length.
                    c = static_cast<char32_t>(below(0x20));
                    break;
                case 1:
                    // Quote, backslash, slash and DEL. The index stops at 3 and so never picks the
                    // literal's terminator.
                    c = U"\"\\/\x7f"[below(4)];
                    break;
                case 2:
                    // U+0080 to U+07FF, the range that takes two bytes in UTF-8.
                    c = static_cast<char32_t>(0x80 + below(0x780));
                    break;
                case 3:
                    // U+E000 to U+FFFF, three bytes each. The range starts just past the
                    // surrogates, which have no valid UTF-8 form and could not come back
                    // unchanged.
                    c = static_cast<char32_t>(0xE000 + below(0x2000));
                    break;
                case 4:
                    // U+10000 to U+10FFFF, the four-byte range up to the last code point.
                    c = static_cast<char32_t>(0x10000 + below(0x100000));
                    break;
                default:
                    c = static_cast<char32_t>(0x20 + below(0x5F));
                    break;
            }
            arborix::utils::append_utf8(out, c);
        }
        return out;
    }
    Json json(int depth) {
        // At depth 0 only the six scalar cases remain, which ends the recursion. A call with depth
        // 3 therefore nests at most three containers.
        switch (below(depth > 0 ? 8 : 6)) {
            case 0:
                return nullptr;
            case 1:
                return chance(50);
            case 2:
                return integer<std::uint64_t>();
            case 3:
                // From -1 down to -1000000. Zero is left out because the parser stores
                // non-negative integers as unsigned, the kind that the case above draws.
                return -static_cast<std::int64_t>(1 + below(1000000));
            case 4: {
                const double d = f64();
                // A non-finite number would be written as null and read back as a JSON null, which
                // differs from the number that expect_scalars() compares it with.
                return std::isfinite(d) ? Json(d) : Json(0.5);
            }
            case 5:
                return text();
            case 6: {
                Json array = Json::array();
                for (std::size_t i = below(4); i > 0; --i) array.push_back(json(depth - 1));
                return array;
            }
            default: {
                Json object = Json::object();
                // A repeated key overwrites the earlier value, so the object may end up with fewer
                // entries than were drawn.
                for (std::size_t i = below(4); i > 0; --i) object[text()] = json(depth - 1);
                return object;
            }
        }
    }
    Inner inner() { return {f64(), text()}; }
    AllKinds all_kinds() {
        AllKinds a;
        a.flag = chance(50);
        a.text = text();
        a.f64 = f64();
        a.f32 = f32();
        a.i64 = integer<std::int64_t>();
        a.i32 = integer<std::int32_t>();
        a.u8 = integer<std::uint8_t>();
        a.u16 = integer<std::uint16_t>();
        a.u32 = integer<std::uint32_t>();
        a.index = integer<std::uint64_t>();
        a.seed = integer<std::uint64_t>();
        if (chance(50)) a.maybe_f64 = f64();
        if (chance(50)) a.maybe_text = text();
        if (chance(50)) a.maybe_i32 = integer<std::int32_t>();
        for (std::size_t i = below(5); i > 0; --i) a.series.push_back(f64());
        for (std::size_t i = below(3); i > 0; --i) {
            a.table.emplace_back();
            for (std::size_t j = below(4); j > 0; --j) a.table.back().push_back(f32());
        }
        for (std::size_t i = below(4); i > 0; --i) a.values[text()] = f64();
        for (std::size_t i = below(3); i > 0; --i) a.inners[text()] = inner();
        a.point = {f32(), f32(), f32()};
        a.extra = json(3);
        // The 3 must match the number of Colour enumerators, whose values run from 0 to 2.
        a.colour = static_cast<Colour>(below(3));
        a.inner = inner();
        if (chance(50)) a.maybe_inner = inner();
        switch (below(4)) {
            case 0:
                a.shape = NoShape{};
                break;
            case 1:
                a.shape = Cuboid{};
                break;
            case 2: {
                MeshShape mesh;
                // Mesh coordinates refuse null, so they are finite here.
                for (std::size_t i = below(3); i > 0; --i)
                    mesh.vertices.push_back({finite_f32(), finite_f32(), finite_f32()});
                // The indices are unrelated to the vertices and their count need not be a multiple
                // of three. Only the JSON form is under test, not the geometry.
                for (std::size_t i = below(4); i > 0; --i) mesh.indices.push_back(integer<std::uint32_t>());
                a.shape = mesh;
                break;
            }
            default:
                a.shape = CustomShape{text()};
                break;
        }
        switch (below(3)) {
            case 0:
                a.driver = DisabledDriver{};
                break;
            case 1: {
                SerializedBinding binding{
                    text(), integer<std::uint64_t>(),
                    chance(50) ? InterpolationMethod::HoldLast : InterpolationMethod::Linear, std::nullopt};
                // Left unset in about half the cases, where the key is omitted altogether instead
                // of being written as null.
                if (chance(50)) binding.quantity = RadiationQuantity::GlobalHorizontalIrradiance;
                a.driver = DataIoDriver{binding, SolarPositionProfile::SolarPositionSpaV1};
                break;
            }
            default:
                a.driver = ClearSkyDriver{};
                break;
        }
        return a;
    }

  private:
    std::mt19937_64 engine_;
};

bool same_double(double expected, double actual) {
    // The writer turns infinities and NaN alike into null, so an expected infinity must come back
    // as NaN.
    if (!std::isfinite(expected)) return std::isnan(actual);
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal, and allows no rounding
    // error at all.
    return std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual);
}

bool same_float(float expected, float actual) {
    if (!std::isfinite(expected)) return std::isnan(actual);
    return std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(actual);
}

// Field-by-field checks of the scalars, independent of the writer.
void expect_scalars(const AllKinds& expected, const AllKinds& actual) {
    EXPECT_EQ(expected.flag, actual.flag);
    EXPECT_EQ(expected.text, actual.text);
    EXPECT_TRUE(same_double(expected.f64, actual.f64)) << expected.f64 << " " << actual.f64;
    EXPECT_TRUE(same_float(expected.f32, actual.f32)) << expected.f32 << " " << actual.f32;
    EXPECT_EQ(expected.i64, actual.i64);
    EXPECT_EQ(expected.i32, actual.i32);
    EXPECT_EQ(expected.u8, actual.u8);
    EXPECT_EQ(expected.u16, actual.u16);
    EXPECT_EQ(expected.u32, actual.u32);
    EXPECT_EQ(expected.index, actual.index);
    EXPECT_EQ(expected.seed, actual.seed);
    // In an optional, null means no value, so a non-finite number comes back as none and not as
    // NaN.
    if (expected.maybe_f64 && std::isfinite(*expected.maybe_f64)) {
        ASSERT_TRUE(actual.maybe_f64);
        EXPECT_TRUE(same_double(*expected.maybe_f64, *actual.maybe_f64));
    } else {
        EXPECT_FALSE(actual.maybe_f64);
    }
    EXPECT_EQ(expected.maybe_text, actual.maybe_text);
    EXPECT_EQ(expected.maybe_i32, actual.maybe_i32);
    ASSERT_EQ(expected.series.size(), actual.series.size());
    for (std::size_t i = 0; i < expected.series.size(); ++i)
        EXPECT_TRUE(same_double(expected.series[i], actual.series[i]));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(same_float(expected.point[i], actual.point[i]));
    EXPECT_EQ(expected.extra, actual.extra);
    EXPECT_EQ(expected.colour, actual.colour);
    // Compares just which alternative is held. The contents of the shape, like table, values,
    // inners and both Inner members, are covered by the callers' comparison of written texts.
    EXPECT_EQ(expected.shape.index(), actual.shape.index());
    EXPECT_EQ(expected.driver, actual.driver);
}

// The positional form of a record written as an object: its values in declared order.
template <class T>
Json positional(const Json& object) {
    Json array = Json::array();
    // Only the outermost record becomes a list, and nested records stay objects. at() throws on an
    // absent key, so this suits records that write every declared key.
    for (const FieldSpec& f : layout_of<T>().fields) array.push_back(object.at(f.key));
    return array;
}

TEST(RecordRoundTrip, RandomRecordsOfEveryKindComeBackInBothForms) {
    Generator generate(20240611);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        const AllKinds original = generate.all_kinds();
        // The compact text is the reference for both layouts and both forms. Comparing texts also
        // copes with non-finite numbers: an infinity in the original and the NaN read back are
        // both written as null.
        const std::string text = write_json(original);
        for (JsonLayout layout : {JsonLayout::Compact, JsonLayout::Indented}) {
            const std::string written = write_json(original, layout);
            auto value = parse_json(written);
            ASSERT_TRUE(value) << value.error() << "\n" << written;

            const auto by_key = read_both<AllKinds>(written);
            ASSERT_TRUE(by_key) << by_key.error() << "\n" << written;
            expect_scalars(original, *by_key);
            EXPECT_EQ(write_json(*by_key), text);

            // Goes through the parsed value, whose keys are in byte order. positional() puts the
            // values back into declared order.
            const std::string array_text = json_text(positional<AllKinds>(*value));
            const auto by_position = read_both<AllKinds>(array_text);
            ASSERT_TRUE(by_position) << by_position.error() << "\n" << array_text;
            expect_scalars(original, *by_position);
            EXPECT_EQ(write_json(*by_position), text);
        }
    }
}

TEST(RecordRoundTrip, EmbeddedRecordsAndListsOfRecordsComeBack) {
    Generator generate(99);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Holder original;
        original.id = generate.text();
        if (generate.chance(50)) {
            // The level is drawn first and the flags start empty, so a present block with no flags
            // is tested as well.
            original.block = Block{generate.integer<std::int32_t>(), {}};
            for (std::size_t i = generate.below(4); i > 0; --i)
                original.block->flags[generate.text()] = generate.chance(50);
        }
        for (std::size_t i = generate.below(3); i > 0; --i) original.items.push_back(generate.all_kinds());
        const std::string text = write_json(original);
        const auto back = read_both<Holder>(text);
        ASSERT_TRUE(back) << back.error() << "\n" << text;
        // Checks presence by itself. The id, the level and the flags are compared through the
        // written text below.
        EXPECT_EQ(original.block.has_value(), back->block.has_value());
        ASSERT_EQ(original.items.size(), back->items.size());
        for (std::size_t i = 0; i < original.items.size(); ++i)
            expect_scalars(original.items[i], back->items[i]);
        EXPECT_EQ(write_json(*back), text);
    }
}

}  // namespace
}  // namespace arborix::record::test
