// The record engine: every workspace record (sections of the workspace
// document, the model scene, command arguments, result payloads) is declared
// once, as a table of its fields, and read and written by the rules below.
//
// DECLARING A RECORD
//
//   struct InputAssignment {                       // a plain struct; its default member
//       std::string input_id;                      // values are the record's defaults
//       std::optional<std::uint64_t> column_index;
//       std::string variable_name;
//       InterpolationMethod interpolation = InterpolationMethod::Linear;
//   };
//
//   // In the struct's namespace (found by argument-dependent lookup):
//   const record::Record<InputAssignment>& json_format(std::type_identity<InputAssignment>) {
//       using record::field;
//       static const record::Record<InputAssignment> record{"InputAssignment", {
//           field("inputId", &InputAssignment::input_id),            // required
//           field("columnIndex", &InputAssignment::column_index),    // optional: null / absent = none
//           field("variableName", &InputAssignment::variable_name),
//           field("interpolation", &InputAssignment::interpolation).defaulted(),
//       }};
//       return record;
//   }
//
// The order of the table is the declared order: the writer's key order and the
// element order of the positional (array) form. A field is
//   required (the default)    must be given in both forms;
//   .defaulted()              when its key or trailing element is missing it keeps
//                             the struct's default member value;
//   optional                  (a std::optional member, unless .defaulted()): its key
//                             may be left out (none), but in the array form its
//                             element must be there (null for none).
// Further field options:
//   .alias("otherKey")        a second accepted key (both present: "duplicate field");
//   .omit_when_none()         not written while the optional holds none;
//   .omit_when_empty()        not written while the list or map is empty;
//   .u64()                    an unsigned 64-bit value named "u64" in messages, not
//                             the index kind "usize";
//   .null_as_nan()            this field's floats (a float, or the floats of its
//                             list or map) read null as NaN. By default null is
//                             refused where a float is required, like any value of
//                             the wrong kind. Only fields whose stored value may
//                             legitimately be NaN are marked (a writer puts null
//                             where a float is not finite, and a saved section
//                             holding such a value must reopen); a nested record
//                             follows its own table, not the mark;
//   .check(fn)                fn(const T&) -> std::optional<std::string>, run right
//                             after the value is read; a text ends the read with it.
// Special fields:
//   embedded(&R::block)       a record (or std::optional record) whose keys stand at
//                             this record's own level; an optional one is absent when
//                             its keys do not make a valid record. A record with
//                             embedded fields has no array form.
//   ignored_key("key")        a key that is accepted with any value and dropped; it
//                             takes its place in the array form and is never written.
//   custom_field<R>("key", read, write)  reads and writes with your own functions.
// Record options (chained on the Record, e.g. Record<R>{...}.reject_unknown_keys()):
//   .reject_unknown_keys()    a key that is not in the table fails with "unknown field"
//                             (by default it is skipped unread);
//   .null_as_nan()            as the field option, for every field of the record;
//   .variant_record()         the record is a variant of a tagged union: messages call
//                             it "struct variant {name}".
//
// Enumerations, unions:
//   Enumeration<E>{"Name", {{"holdLast", E::HoldLast}, {"linear", E::Linear}}}
//       an enum read from its text or from {"text": null}; an entry with a third
//       member true ({"auto", E::Gpu, true}) is an alias: accepted when read and
//       listed in messages, never written.
//   ExternallyTagged<V>{"ModelShape", unit_variant<Cuboid>("cuboid"), payload_variant<Mesh>("mesh"), ...}
//       a std::variant whose alternatives are empty structs (variants without
//       payload: "cuboid" or {"cuboid": null}) or records ({"mesh": {...}}).
//   InternallyTagged<V>{"EnvironmentalLightDriver", "mode", tagged_variant<Disabled>("disabled"), ...}
//       a std::variant of records, told apart by a tag key inside the object
//       ({"mode": "dataIo", ...}) or by the first element of the array form.
// Each is returned by json_format(std::type_identity<T>) the same way as a Record.
// A type that another module owns (a core record read here) is declared by
// specialising record::JsonFormat<T> with a static get() instead.
//
// READING AND WRITING
//
//   read_json<T>(const Json&)   the argument path: the value is only looked at;
//   read_json<T>(Json&&)        the document path: texts are moved out of the value;
//   write_json(value[, layout]) compact (default) or indented JSON text;
//   read_argument<T>(arguments, command, key)  a command argument, failures worded
//                                as the command layer reports them;
//   take_argument<T>(arguments, command, key)  the same, moving the value out;
//   bytes_body_arguments()      the arguments of a call that sent a byte body.
// A failure is one message text (record_messages.hpp); no partial record is returned.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "service/record/record_codec.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::record {

// ---------------------------------------------------------------------------
// The type-erased description of a record, shared by every record type.

enum class Presence { Required, Defaulted, Optional };
enum class WriteRule { Always, OmitWhenNone, OmitWhenEmpty, Never };

struct RecordLayout;

// Access to one field of a record object (passed as void*).
class FieldAccess {
  public:
    virtual ~FieldAccess() = default;
    virtual ReadFailure read(void* record, Json& value, const ReadContext& context) const = 0;
    virtual void write(const void* record, JsonWriter& writer) const = 0;
    // For the omit rules: the optional holds none, or the list or map is empty.
    virtual bool holds_nothing(const void* record) const = 0;

    // Embedded records only.
    virtual const RecordLayout* embedded_layout() const { return nullptr; }
    virtual bool embedded_optional() const { return false; }
    // The embedded record to read into (an optional one is made present first).
    virtual void* embedded_target(void* record) const { return record; }
    virtual void clear_embedded(void*) const {}
    // The embedded record to write, or nullptr when an optional one is absent.
    virtual const void* embedded_source(const void* record) const { return record; }
};

struct FieldSpec {
    std::string key;
    std::vector<std::string> aliases;
    Presence presence = Presence::Required;
    WriteRule write_rule = WriteRule::Always;
    bool unsigned64 = false;
    std::optional<FloatNull> float_null;
    std::shared_ptr<const FieldAccess> access;
};

struct RecordLayout {
    std::string name;
    std::string expected;  // "struct {name}" or "struct variant {name}"
    std::vector<FieldSpec> fields;
    bool reject_unknown = false;
    bool has_embedded = false;
    FloatNull float_null = FloatNull::Refuse;
    // Every accepted key text with its field index, sorted for lookup.
    std::vector<std::pair<std::string, std::size_t>> lookup;
    void finish();  // builds the lookup after the fields are set
    std::optional<std::size_t> find(std::string_view key) const;
};

// The engine (record.cpp).
ReadFailure read_record(const RecordLayout& layout, void* out, Json& value, const ReadContext& context);
ReadFailure read_record_entries(const RecordLayout& layout, void* out, std::span<const JsonEntry> entries,
                                const ReadContext& context);
ReadFailure read_record_elements(const RecordLayout& layout, void* out, std::span<Json> elements,
                                 const ReadContext& context);
void write_record(const RecordLayout& layout, const void* in, JsonWriter& writer);
// The record's members without the braces, for records written into another object.
void write_record_members(const RecordLayout& layout, const void* in, JsonWriter& writer);

// ---------------------------------------------------------------------------
// Declaring fields.

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
bool holds_nothing_of(const T& value) {
    if constexpr (is_optional<T>::value)
        return !value.has_value();
    else if constexpr (requires { value.empty(); })
        return value.empty();
    else
        return false;
}

template <class R>
class Field {
  public:
    explicit Field(FieldSpec spec) : spec_(std::move(spec)) {}
    const FieldSpec& spec() const { return spec_; }

  private:
    FieldSpec spec_;
};

template <class R, class T>
class MemberAccess final : public FieldAccess {
  public:
    using Check = std::function<std::optional<std::string>(const T&)>;
    explicit MemberAccess(T R::*member, Check check = {}) : member_(member), check_(std::move(check)) {}

    ReadFailure read(void* record, Json& value, const ReadContext& context) const override {
        T& target = static_cast<R*>(record)->*member_;
        if (auto failure = JsonCodec<T>::read(value, target, context)) return failure;
        if (check_) return check_(target);
        return {};
    }
    void write(const void* record, JsonWriter& writer) const override {
        JsonCodec<T>::write(writer, static_cast<const R*>(record)->*member_);
    }
    bool holds_nothing(const void* record) const override {
        return holds_nothing_of(static_cast<const R*>(record)->*member_);
    }

  private:
    T R::*member_;
    Check check_;
};

// The builder that field() returns; converts to Field<R> in a record's table.
template <class R, class T>
class FieldBuilder {
  public:
    FieldBuilder(std::string key, T R::*member) : member_(member) {
        spec_.key = std::move(key);
        if constexpr (is_optional<T>::value) spec_.presence = Presence::Optional;
    }
    FieldBuilder&& alias(std::string key) && {
        spec_.aliases.push_back(std::move(key));
        return std::move(*this);
    }
    FieldBuilder&& defaulted() && {
        spec_.presence = Presence::Defaulted;
        return std::move(*this);
    }
    FieldBuilder&& omit_when_none() && {
        spec_.write_rule = WriteRule::OmitWhenNone;
        return std::move(*this);
    }
    FieldBuilder&& omit_when_empty() && {
        spec_.write_rule = WriteRule::OmitWhenEmpty;
        return std::move(*this);
    }
    FieldBuilder&& u64() && {
        spec_.unsigned64 = true;
        return std::move(*this);
    }
    FieldBuilder&& null_as_nan() && {
        spec_.float_null = FloatNull::AsNaN;
        return std::move(*this);
    }
    FieldBuilder&& check(std::function<std::optional<std::string>(const T&)> fn) && {
        check_ = std::move(fn);
        return std::move(*this);
    }
    operator Field<R>() && {  // NOLINT(google-explicit-constructor): used in table literals
        spec_.access = std::make_shared<MemberAccess<R, T>>(member_, std::move(check_));
        return Field<R>(std::move(spec_));
    }

  private:
    FieldSpec spec_;
    T R::*member_;
    std::function<std::optional<std::string>(const T&)> check_;
};

template <class R, class T>
FieldBuilder<R, T> field(std::string key, T R::*member) {
    return FieldBuilder<R, T>(std::move(key), member);
}

class IgnoredAccess final : public FieldAccess {
  public:
    ReadFailure read(void*, Json&, const ReadContext&) const override { return {}; }
    void write(const void*, JsonWriter& writer) const override { writer.write_null(); }
    bool holds_nothing(const void*) const override { return true; }
};

// A key accepted with any value, dropped, and never written.
struct IgnoredKey {
    std::string key;
    template <class R>
    operator Field<R>() const {  // NOLINT(google-explicit-constructor)
        FieldSpec spec;
        spec.key = key;
        spec.presence = Presence::Defaulted;
        spec.write_rule = WriteRule::Never;
        spec.access = std::make_shared<IgnoredAccess>();
        return Field<R>(std::move(spec));
    }
};
inline IgnoredKey ignored_key(std::string key) { return IgnoredKey{std::move(key)}; }

template <class R>
class CustomAccess final : public FieldAccess {
  public:
    using Reader = std::function<ReadFailure(R&, Json&, const ReadContext&)>;
    using Writer = std::function<void(JsonWriter&, const R&)>;
    CustomAccess(Reader reader, Writer writer) : reader_(std::move(reader)), writer_(std::move(writer)) {}
    ReadFailure read(void* record, Json& value, const ReadContext& context) const override {
        return reader_(*static_cast<R*>(record), value, context);
    }
    void write(const void* record, JsonWriter& writer) const override {
        if (writer_)
            writer_(writer, *static_cast<const R*>(record));
        else
            writer.write_null();
    }
    bool holds_nothing(const void*) const override { return !writer_; }

  private:
    Reader reader_;
    Writer writer_;
};

// A field read and written by your own functions. Without a writer it is never
// written. Presence as given (Required by default).
template <class R>
Field<R> custom_field(std::string key, typename CustomAccess<R>::Reader reader,
                      typename CustomAccess<R>::Writer writer = {}, Presence presence = Presence::Required) {
    FieldSpec spec;
    spec.key = std::move(key);
    spec.presence = presence;
    spec.write_rule = writer ? WriteRule::Always : WriteRule::Never;
    spec.access = std::make_shared<CustomAccess<R>>(std::move(reader), std::move(writer));
    return Field<R>(std::move(spec));
}

// ---------------------------------------------------------------------------
// Records.

template <class R>
class Record {
  public:
    Record(std::string name, std::initializer_list<Field<R>> fields) {
        static_assert(std::is_default_constructible_v<R>, "records are default-constructible");
        layout_.name = std::move(name);
        layout_.expected = "struct " + layout_.name;
        for (const Field<R>& f : fields) layout_.fields.push_back(f.spec());
        layout_.finish();
    }
    Record&& reject_unknown_keys() && {
        layout_.reject_unknown = true;
        return std::move(*this);
    }
    Record&& null_as_nan() && {
        layout_.float_null = FloatNull::AsNaN;
        return std::move(*this);
    }
    Record&& variant_record() && {
        layout_.expected = "struct variant " + layout_.name;
        return std::move(*this);
    }
    const RecordLayout& layout() const { return layout_; }

  private:
    RecordLayout layout_;
};

// Where the format of T is declared: json_format(std::type_identity<T>) in T's
// own namespace (found by argument-dependent lookup), or, for a type that
// another module owns (a core record read in the desktop), a specialisation
//   template <> struct record::JsonFormat<T> { static const Record<T>& get(); };
template <class T>
struct JsonFormat {};

template <class T>
concept SpecialisedFormat = requires {
    JsonFormat<T>::get();
};

template <class T>
concept DeclaredType = SpecialisedFormat<T> || requires {
    json_format(std::type_identity<T>{});
};

// The declared format of T (a Record, Enumeration, ExternallyTagged or InternallyTagged).
template <DeclaredType T>
decltype(auto) format_of() {
    if constexpr (SpecialisedFormat<T>)
        return JsonFormat<T>::get();
    else
        return json_format(std::type_identity<T>{});
}

template <class T>
concept DeclaredRecord = DeclaredType<T> && requires {
    { format_of<T>().layout() } -> std::same_as<const RecordLayout&>;
};

template <DeclaredRecord R>
const RecordLayout& layout_of() {
    return format_of<R>().layout();
}

template <class R, class T>
class EmbeddedAccess final : public FieldAccess {
  public:
    explicit EmbeddedAccess(T R::*member) : member_(member) {}
    ReadFailure read(void*, Json&, const ReadContext&) const override { return {}; }
    void write(const void*, JsonWriter&) const override {}
    bool holds_nothing(const void* record) const override {
        return holds_nothing_of(static_cast<const R*>(record)->*member_);
    }
    const RecordLayout* embedded_layout() const override { return &layout_of<Inner>(); }
    bool embedded_optional() const override { return is_optional<T>::value; }
    void* embedded_target(void* record) const override {
        T& target = static_cast<R*>(record)->*member_;
        if constexpr (is_optional<T>::value) {
            target.emplace();
            return &*target;
        } else {
            return &target;
        }
    }
    void clear_embedded(void* record) const override {
        if constexpr (is_optional<T>::value) (static_cast<R*>(record)->*member_).reset();
    }
    const void* embedded_source(const void* record) const override {
        const T& source = static_cast<const R*>(record)->*member_;
        if constexpr (is_optional<T>::value)
            return source ? &*source : nullptr;
        else
            return &source;
    }

  private:
    template <class U>
    struct inner {
        using type = U;
    };
    template <class U>
    struct inner<std::optional<U>> {
        using type = U;
    };
    using Inner = typename inner<T>::type;
    T R::*member_;
};

// A record (or optional record) whose keys stand at the level of the record that embeds it.
template <class R, class T>
Field<R> embedded(T R::*member) {
    FieldSpec spec;
    spec.presence = Presence::Defaulted;
    spec.access = std::make_shared<EmbeddedAccess<R, T>>(member);
    return Field<R>(std::move(spec));
}

template <DeclaredRecord R>
struct JsonCodec<R> {
    static ReadFailure read(Json& value, R& out, const ReadContext& context) {
        out = R{};
        return read_record(layout_of<R>(), &out, value, context);
    }
    static void write(JsonWriter& writer, const R& value) { write_record(layout_of<R>(), &value, writer); }
};

// ---------------------------------------------------------------------------
// Enumerations without payload.

// Reads a variant name given as a text or as an object {"name": null} (or {}
// inside a tagged record). Answers the index into `names`.
ReadFailure read_variant_name(Json& value, std::span<const std::string> names, const ReadContext& context,
                              std::size_t& index);

template <class E>
class Enumeration {
  public:
    struct Variant {
        std::string text;
        E value;
        bool alias = false;  // accepted when read, never written
    };
    Enumeration(std::string name, std::initializer_list<Variant> variants)
        : name_(std::move(name)), variants_(variants) {
        for (const Variant& v : variants_) names_.push_back(v.text);
    }
    ReadFailure read(Json& value, E& out, const ReadContext& context) const {
        std::size_t index = 0;
        if (auto failure = read_variant_name(value, names_, context, index)) return failure;
        out = variants_[index].value;
        return {};
    }
    // The written text of a value (nullptr for a value the table does not name).
    const std::string* text_of(E value) const {
        for (const Variant& v : variants_)
            if (!v.alias && v.value == value) return &v.text;
        return nullptr;
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::vector<Variant> variants_;
    std::vector<std::string> names_;
};

template <class E>
concept DeclaredEnumeration = std::is_enum_v<E> && DeclaredType<E>;

template <DeclaredEnumeration E>
struct JsonCodec<E> {
    static ReadFailure read(Json& value, E& out, const ReadContext& context) {
        return format_of<E>().read(value, out, context);
    }
    static void write(JsonWriter& writer, E value) {
        if (const std::string* text = format_of<E>().text_of(value))
            writer.write_string(*text);
        else
            writer.write_null();
    }
};

// ---------------------------------------------------------------------------
// Tagged unions (std::variant of records and payload-less marker structs).

// One alternative of a union: its text and whether it carries a payload record.
template <class T>
struct UnionCase {
    std::string text;
    bool payload;
};
template <class T>
UnionCase<T> unit_variant(std::string text) {
    static_assert(std::is_empty_v<T>, "a variant without payload is an empty struct");
    return {std::move(text), false};
}
template <DeclaredRecord T>
UnionCase<T> payload_variant(std::string text) {
    return {std::move(text), true};
}
template <DeclaredRecord T>
UnionCase<T> tagged_variant(std::string text) {
    return {std::move(text), true};
}

// What the engine needs of one alternative of a std::variant V.
template <class V>
struct UnionAlternative {
    std::string text;
    const RecordLayout* (*layout)();  // nullptr for a variant without payload
    void* (*emplace)(V&);             // makes this alternative current, answers its record
    const void* (*get)(const V&);     // the alternative's record when current, else nullptr
};

template <class V, class T>
UnionAlternative<V> make_alternative(UnionCase<T> c) {
    UnionAlternative<V> a;
    a.text = std::move(c.text);
    if constexpr (DeclaredRecord<T>) {
        if (c.payload)
            a.layout = [] { return &layout_of<T>(); };
        else
            a.layout = nullptr;
    } else {
        a.layout = nullptr;
    }
    a.emplace = [](V& v) -> void* { return &v.template emplace<T>(); };
    a.get = [](const V& v) -> const void* { return std::get_if<T>(&v); };
    return a;
}

// Reads an externally tagged value: "name" for a variant without payload, or
// {"name": payload}. Answers the alternative's index.
template <class V>
class ExternallyTagged {
  public:
    template <class... Ts>
    explicit ExternallyTagged(std::string name, UnionCase<Ts>... cases)
        : name_(std::move(name)), alternatives_{make_alternative<V>(std::move(cases))...} {
        for (const auto& a : alternatives_) {
            names_.push_back(a.text);
            payload_flags_.push_back(a.layout != nullptr ? 1 : 0);
        }
    }
    ReadFailure read(Json& value, V& out, const ReadContext& context) const;
    void write(JsonWriter& writer, const V& value) const;

  private:
    std::string name_;
    std::vector<UnionAlternative<V>> alternatives_;
    std::vector<std::string> names_;
    std::vector<std::uint8_t> payload_flags_;
};

// Reads an internally tagged value: an object whose tag key names the variant,
// the other keys being the variant's record, or an array whose first element
// is the tag and whose other elements are the variant's record by position.
template <class V>
class InternallyTagged {
  public:
    template <class... Ts>
    InternallyTagged(std::string name, std::string tag, UnionCase<Ts>... cases)
        : name_(std::move(name)),
          tag_(std::move(tag)),
          alternatives_{make_alternative<V>(std::move(cases))...} {
        for (const auto& a : alternatives_) names_.push_back(a.text);
    }
    ReadFailure read(Json& value, V& out, const ReadContext& context) const;
    void write(JsonWriter& writer, const V& value) const;

  private:
    std::string name_;
    std::string tag_;
    std::vector<UnionAlternative<V>> alternatives_;
    std::vector<std::string> names_;
};

// The engine's parts of the unions (record.cpp).
ReadFailure read_external_tag(Json& value, std::span<const std::string> names,
                              std::span<const std::uint8_t> has_payload, const ReadContext& context,
                              std::size_t& index, Json*& payload);
ReadFailure read_internal_tag(Json& value, std::string_view union_name, std::string_view tag,
                              std::span<const std::string> names, std::size_t& index,
                              std::vector<JsonEntry>& entries, std::span<Json>& elements, bool& is_object);

template <class V>
ReadFailure ExternallyTagged<V>::read(Json& value, V& out, const ReadContext& context) const {
    std::size_t index = 0;
    Json* payload = nullptr;
    if (auto failure = read_external_tag(value, names_, payload_flags_, context, index, payload))
        return failure;
    const auto& alternative = alternatives_[index];
    void* target = alternative.emplace(out);
    if (alternative.layout == nullptr) return {};
    // The payload is read by key only.
    std::vector<JsonEntry> entries;
    if (auto failure = object_entries(*payload, name_, entries)) return failure;
    return read_record_entries(*alternative.layout(), target, entries, context);
}

template <class V>
void ExternallyTagged<V>::write(JsonWriter& writer, const V& value) const {
    for (const auto& alternative : alternatives_) {
        const void* current = alternative.get(value);
        if (current == nullptr) continue;
        if (alternative.layout == nullptr) {
            writer.write_string(alternative.text);
        } else {
            writer.begin_object();
            writer.key(alternative.text);
            write_record(*alternative.layout(), current, writer);
            writer.end_object();
        }
        return;
    }
    writer.write_null();
}

template <class V>
ReadFailure InternallyTagged<V>::read(Json& value, V& out, const ReadContext& context) const {
    std::size_t index = 0;
    std::vector<JsonEntry> entries;
    std::span<Json> elements;
    bool is_object = false;
    if (auto failure = read_internal_tag(value, name_, tag_, names_, index, entries, elements, is_object))
        return failure;
    const auto& alternative = alternatives_[index];
    void* target = alternative.emplace(out);
    ReadContext inner = context;
    inner.buffered = true;
    if (is_object) return read_record_entries(*alternative.layout(), target, entries, inner);
    return read_record_elements(*alternative.layout(), target, elements, inner);
}

template <class V>
void InternallyTagged<V>::write(JsonWriter& writer, const V& value) const {
    for (const auto& alternative : alternatives_) {
        const void* current = alternative.get(value);
        if (current == nullptr) continue;
        writer.begin_object();
        writer.key(tag_);
        writer.write_string(alternative.text);
        write_record_members(*alternative.layout(), current, writer);
        writer.end_object();
        return;
    }
    writer.write_null();
}

template <class T>
concept DeclaredUnion = DeclaredType<T> && requires(const T& v, JsonWriter& w) {
    format_of<T>().write(w, v);
} && !DeclaredRecord<T> && !std::is_enum_v<T>;

template <DeclaredUnion V>
struct JsonCodec<V> {
    static ReadFailure read(Json& value, V& out, const ReadContext& context) {
        return format_of<V>().read(value, out, context);
    }
    static void write(JsonWriter& writer, const V& value) { format_of<V>().write(writer, value); }
};

// ---------------------------------------------------------------------------
// Reading and writing whole values.

// Argument path: reads T from a value that stays as it is.
template <class T>
std::expected<T, std::string> read_json(const Json& value) {
    try {
        T out{};
        ReadContext context;
        // The argument path never changes the value: with consume off no reader moves or alters it.
        if (auto failure = JsonCodec<T>::read(const_cast<Json&>(value), out, context))
            return std::unexpected(std::move(*failure));
        return out;
    } catch (const std::exception& error) {
        return std::unexpected(std::string("record could not be read: ") + error.what());
    }
}

// Reads `out` by `read` from a value that it takes over: `value` is moved into
// a value of its own first, which is gone when the read ends (record.cpp).
ReadFailure read_taken(Json&& value, void* out, ReadFailure (*read)(Json&, void*, const ReadContext&),
                       const ReadContext& context);

// Document path: reads T from a value that the reader takes over.
template <class T>
std::expected<T, std::string> read_json(Json&& value) {
    try {
        T out{};
        ReadContext context;
        context.consume = true;
        auto read = [](Json& owned, void* target, const ReadContext& inner) {
            return JsonCodec<T>::read(owned, *static_cast<T*>(target), inner);
        };
        if (auto failure = read_taken(std::move(value), &out, read, context))
            return std::unexpected(std::move(*failure));
        return out;
    } catch (const std::exception& error) {
        return std::unexpected(std::string("record could not be read: ") + error.what());
    }
}

template <class T>
std::string write_json(const T& value, JsonLayout layout = JsonLayout::Compact) {
    JsonWriter writer(layout);
    JsonCodec<T>::write(writer, value);
    return writer.take();
}

// The value as a JSON value (object keys then in byte order, non-finite floats null).
Json json_value_of_text(const std::string& text);
// (J only defers the need of the whole Json type to the units that call it.)
template <class T, class J = Json>
J to_json_value(const T& value) {
    return json_value_of_text(write_json(value));
}

// The arguments of an invocation that carried a byte body instead of a JSON
// object. It holds no bytes (no command reads them); it only makes every
// argument read from it fail with the bytes-payload reason, optional ones too,
// while a command that reads no argument runs as usual.
Json bytes_body_arguments();
bool is_bytes_body(const Json& arguments);

// The value under `key` of an argument object; null when the key is missing or
// the arguments are no object (record.cpp).
const Json* find_argument(const Json& arguments, std::string_view key);
Json* find_argument(Json& arguments, std::string_view key);
// Leaves `value` holding null.
void set_null(Json& value);

// A command argument: the value under `key` of the invocation's argument object.
// A missing key, or a value that does not read, answers
// "invalid args `{key}` for command `{command}`: {message}". An optional T
// takes a missing key or null as none. Arguments of a byte body answer the
// bytes-payload reason for every key.
template <class T>
std::expected<T, std::string> read_argument(const Json& arguments, std::string_view command,
                                            std::string_view key) {
    if (is_bytes_body(arguments))
        return std::unexpected(invalid_args(key, command, bytes_payload_argument(command, key)));
    const Json* value = find_argument(arguments, key);
    if (value == nullptr) {
        if constexpr (is_optional<T>::value) return T{};
        return std::unexpected(invalid_args(key, command, missing_argument(command, key)));
    }
    auto result = read_json<T>(*value);
    if (!result) return std::unexpected(invalid_args(key, command, result.error()));
    return result;
}

// As read_argument, but the value under `key` is moved out of the argument
// object (a large text or list is not copied); the key is left holding null.
template <class T>
std::expected<T, std::string> take_argument(Json& arguments, std::string_view command, std::string_view key) {
    if (is_bytes_body(arguments))
        return std::unexpected(invalid_args(key, command, bytes_payload_argument(command, key)));
    Json* value = find_argument(arguments, key);
    if (value == nullptr) {
        if constexpr (is_optional<T>::value) return T{};
        return std::unexpected(invalid_args(key, command, missing_argument(command, key)));
    }
    auto result = read_json<T>(std::move(*value));
    set_null(*value);
    if (!result) return std::unexpected(invalid_args(key, command, result.error()));
    return result;
}

}  // namespace arborix::record
