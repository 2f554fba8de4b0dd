#pragma once
// One description per JSON record: a table of its fields that both the reader
// and the writer walk, so no record lists its members twice. A field names its
// JSON key and its member and says how it is read (required, optional: null or
// absent is none, defaulted: absent gives the default) and when it is written
// (always, an absent optional as null; or only when present: an optional with
// a value, a defaulted member that differs from its default). The reader is a
// `RecordReader` (object and array forms, both read modes, its error rules and
// texts); the writer writes the object form in declaration order through any
// `JsonWriter` (compact, pretty, project file).
//
//     constexpr auto note_fields = json::fields<MidiNote>("struct MidiNote",
//         json::required("id", &MidiNote::id),
//         json::optional("name", &MidiNote::name, json::when_present),
//         json::defaulted("curve", &MidiNote::curve, Curve::step, json::when_present));
//
// A record whose namespace declares `constexpr auto json_fields(json::Tag<T>)`
// returning its table is read by `json::read` and written by `JsonWriter::value`
// without further code; a record with `read_json`/`write_json` declared in its
// header defines both in its source file with `DAW_JSON_RECORD(T, table)`
// (a record only ever written: its `write_json` with `DAW_JSON_WRITER`). Internally tagged unions (`std::variant` of records) are tables of
// tables (`tagged`); a record made of parts flattened into one object lists the
// parts' fields with `flattened`. Tables are constant values; reading and
// writing keep no state and run on any thread.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace daw::core::json {

// Members a record keeps as they are because no field names them.
using OtherMembers = std::map<std::string, Value>;

// Write rule: only when present (see the header).
struct WhenPresent {
    explicit constexpr WhenPresent() = default;
};
inline constexpr WhenPresent when_present{};

enum class FieldKind : std::uint8_t { required, optional, defaulted };

template <typename V>
using FieldReader = ReadResult<V> (*)(const Value& value, const ReadContext& context);
template <typename V>
using FieldWriter = void (*)(JsonWriter& writer, const V& value);

template <typename T>
struct OptionalValue {
    using type = T;
};
template <typename T>
struct OptionalValue<std::optional<T>> {
    using type = T;
};

template <FieldKind K, typename R, typename M>
struct Field {
    using Record = R;
    using Member = M;
    // What one JSON value of the field holds: the member, or what its optional holds.
    using Element = std::conditional_t<K == FieldKind::optional, typename OptionalValue<M>::type, M>;
    // The default of a defaulted member: the value itself for numbers, flags and
    // enumerations; for other types a function that makes it (none: `M{}`).
    using Fallback = std::conditional_t<std::is_scalar_v<M>, M, M (*)()>;

    std::string_view name;
    M R::*member = nullptr;
    bool omit_absent = false;
    Fallback fallback{};
    FieldReader<Element> reader = nullptr;
    FieldWriter<Element> writer = nullptr;
    bool (*written)(const M&) = nullptr;

    // A reader or writer of its own for the field's values (an optional's
    // absence stays the table's business).
    [[nodiscard]] constexpr Field read_with(FieldReader<Element> custom) const {
        Field copy = *this;
        copy.reader = custom;
        return copy;
    }
    [[nodiscard]] constexpr Field write_with(FieldWriter<Element> custom) const {
        Field copy = *this;
        copy.writer = custom;
        return copy;
    }
    // Written only when `predicate` holds for the member.
    [[nodiscard]] constexpr Field written_if(bool (*predicate)(const M&)) const {
        Field copy = *this;
        copy.written = predicate;
        return copy;
    }

    [[nodiscard]] M make_default() const {
        if constexpr (std::is_scalar_v<M>) {
            return fallback;
        } else {
            return fallback != nullptr ? fallback() : M{};
        }
    }

    [[nodiscard]] bool absent(const M& value) const {
        if constexpr (K == FieldKind::optional) {
            return !value.has_value();
        } else if constexpr (K == FieldKind::defaulted && std::equality_comparable<M>) {
            return value == make_default();
        } else {
            return false;
        }
    }

    void read_into(RecordReader& reader_of_record, R& record, std::span<const std::string_view>) const {
        M& target = record.*member;
        if constexpr (K == FieldKind::required) {
            target = reader != nullptr ? reader_of_record.required(name, reader)
                                       : reader_of_record.template required<M>(name);
        } else if constexpr (K == FieldKind::optional) {
            target = reader != nullptr ? reader_of_record.optional(name, reader)
                                       : reader_of_record.template optional<Element>(name);
        } else {
            target = reader != nullptr ? reader_of_record.value_or(name, make_default(), reader)
                                       : reader_of_record.value_or(name, make_default());
        }
    }

    void write_from(JsonWriter& out, const R& record) const {
        const M& value = record.*member;
        if (omit_absent && absent(value)) return;
        if (written != nullptr && !written(value)) return;
        out.key(name);
        if (writer == nullptr) {
            out.value(value);
        } else if constexpr (K == FieldKind::optional) {
            if (value) {
                writer(out, *value);
            } else {
                out.null();
            }
        } else {
            writer(out, value);
        }
    }

    constexpr void collect_name(std::string_view*& out) const { *out++ = name; }
    static constexpr std::size_t name_count = 1;
};

// The members of an object that no field of the table names, kept in byte
// order of their keys and written back at this place of the table.
template <typename R>
struct OtherMembersField {
    using Record = R;
    OtherMembers R::*member = nullptr;

    void read_into(RecordReader& reader_of_record, R& record, std::span<const std::string_view> known) const {
        OtherMembers& kept = record.*member;
        const Value* value = reader_of_record.source().value;
        if (!value->is_object()) return;
        for (const auto& [key, member_value] : value->get_ref<const Value::object_t&>()) {
            if (std::find(known.begin(), known.end(), key) == known.end()) kept.emplace_hint(kept.end(), key, member_value);
        }
    }
    void write_from(JsonWriter& out, const R& record) const {
        for (const auto& [key, member_value] : record.*member) out.field(key, member_value);
    }
    constexpr void collect_name(std::string_view*&) const {}
    static constexpr std::size_t name_count = 0;
};

template <FieldKind K, typename R, typename M>
constexpr Field<K, R, M> make_field(std::string_view name, M R::*member) {
    Field<K, R, M> field;
    field.name = name;
    field.member = member;
    return field;
}

// A field of a part that is flattened into its record's object: the part's
// member `outer` holds the value, the JSON key is the part field's own.
template <typename R, typename O, typename Inner>
struct PartField {
    using Record = R;
    using Part = O;
    O R::*outer = nullptr;
    Inner inner;

    void read_into(RecordReader& reader_of_record, R& record, std::span<const std::string_view> known) const {
        inner.read_into(reader_of_record, record.*outer, known);
    }
    void write_from(JsonWriter& out, const R& record) const { inner.write_from(out, record.*outer); }
    constexpr void collect_name(std::string_view*& out) const { inner.collect_name(out); }
    static constexpr std::size_t name_count = Inner::name_count;
};

template <typename R, typename M>
constexpr auto required(std::string_view name, M R::*member) {
    return make_field<FieldKind::required>(name, member);
}
template <typename R, typename T>
constexpr auto optional(std::string_view name, std::optional<T> R::*member) {
    return make_field<FieldKind::optional>(name, member);
}
template <typename R, typename M>
constexpr auto defaulted(std::string_view name, M R::*member) {
    return make_field<FieldKind::defaulted>(name, member);
}
template <typename R, typename M>
constexpr Field<FieldKind::defaulted, R, M> defaulted(
    std::string_view name, M R::*member,
    std::type_identity_t<typename Field<FieldKind::defaulted, R, M>::Fallback> fallback) {
    auto field = defaulted(name, member);
    field.fallback = fallback;
    return field;
}

template <FieldKind K, typename R, typename M>
constexpr Field<K, R, M> written_when_present(Field<K, R, M> field) {
    static_assert(K == FieldKind::optional || std::equality_comparable<M>,
                  "a member written only when present compares with its default");
    field.omit_absent = true;
    return field;
}

template <typename R, typename T>
constexpr auto optional(std::string_view name, std::optional<T> R::*member, WhenPresent) {
    return written_when_present(optional(name, member));
}
template <typename R, typename M>
constexpr auto defaulted(std::string_view name, M R::*member, WhenPresent) {
    return written_when_present(defaulted(name, member));
}
template <typename R, typename M>
constexpr auto defaulted(std::string_view name, M R::*member,
                         std::type_identity_t<typename Field<FieldKind::defaulted, R, M>::Fallback> fallback,
                         WhenPresent) {
    return written_when_present(defaulted(name, member, fallback));
}

template <typename R>
constexpr OtherMembersField<R> other_members(OtherMembers R::*member) {
    return OtherMembersField<R>{member};
}

// ---------------------------------------------------------------------------
// Tables.

template <typename R, typename Tuple>
struct RecordFields {
    using Record = R;
    std::string_view expected; // "struct MidiNote": what the reader's type errors expect
    Tuple fields;

    static constexpr std::size_t name_count = []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::size_t{0} + ... + std::tuple_element_t<I, Tuple>::name_count);
    }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});

    // The JSON names of the fields in declaration order.
    [[nodiscard]] constexpr std::array<std::string_view, name_count> names() const {
        std::array<std::string_view, name_count> out{};
        std::string_view* next = out.data();
        std::apply([&](const auto&... field) { (field.collect_name(next), ...); }, fields);
        return out;
    }
};

template <typename T>
constexpr auto as_field_tuple(const T& part) {
    if constexpr (requires { std::tuple_size<T>::value; }) {
        return part;
    } else {
        return std::tuple<T>(part);
    }
}

// A table from fields and tuples of fields (parts shared by several records).
template <typename R, typename... Parts>
constexpr auto fields(std::string_view expected, const Parts&... parts) {
    auto all = std::tuple_cat(as_field_tuple(parts)...);
    std::apply([](const auto&... field) {
        static_assert((std::is_same_v<typename std::remove_cvref_t<decltype(field)>::Record, R> && ...),
                      "every field of a table belongs to its record");
    }, all);
    return RecordFields<R, decltype(all)>{expected, all};
}

template <typename R, typename Tuple>
ReadResult<R> read_record(const RecordFields<R, Tuple>& table, const RecordSource& source, const ReadContext& context) {
    RecordReader reader(source, context, table.expected);
    const auto known = table.names();
    R record{};
    std::apply([&](const auto&... field) { (field.read_into(reader, record, known), ...); }, table.fields);
    return reader.finish(std::move(record));
}

template <typename R, typename Tuple>
ReadResult<R> read_record(const RecordFields<R, Tuple>& table, const Value& value, const ReadContext& context) {
    return read_record(table, RecordSource{&value, 0}, context);
}

// Fields of the part `outer` of a record, spliced into the record's table in
// the order the document writes them.
template <typename R, typename O, typename... Inner>
constexpr auto flattened(O R::*outer, const Inner&... fields) {
    static_assert((std::is_same_v<typename Inner::Record, O> && ...), "the fields belong to the part");
    return std::tuple(PartField<R, O, Inner>{outer, fields}...);
}

// Reads only the fields of the part of type O into `record`, with the reader's
// rules over those fields alone: for records whose parts are read one after
// the other, so that a problem of an earlier part wins.
template <typename O, typename R, typename Tuple>
std::expected<void, JsonError> read_part(const RecordFields<R, Tuple>& table, const Value& value,
                                         const ReadContext& context, R& record) {
    RecordReader reader(value, context, table.expected);
    const auto known = table.names();
    std::apply(
        [&](const auto&... field) {
            const auto read_if_part = [&](const auto& one) {
                if constexpr (requires { typename std::remove_cvref_t<decltype(one)>::Part; }) {
                    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(one)>::Part, O>) {
                        one.read_into(reader, record, known);
                    }
                }
            };
            (read_if_part(field), ...);
        },
        table.fields);
    return reader.finish();
}

// The members alone, for records written inside an object of their own.
template <typename R, typename Tuple>
void write_members(const RecordFields<R, Tuple>& table, JsonWriter& writer, const R& record) {
    std::apply([&](const auto&... field) { (field.write_from(writer, record), ...); }, table.fields);
}

template <typename R, typename Tuple>
void write_record(const RecordFields<R, Tuple>& table, JsonWriter& writer, const R& record) {
    writer.begin_object();
    write_members(table, writer, record);
    writer.end_object();
}

// ---------------------------------------------------------------------------
// Internally tagged unions: the tag member first, then the members of the
// alternative; an alternative without fields (`unit_record`) reads nothing
// beyond the tag and ignores whatever else the value holds.

template <typename R>
struct UnitRecord {
    using Record = R;
};
template <typename R>
constexpr UnitRecord<R> unit_record() {
    return {};
}

template <typename V, typename Tuple>
struct TaggedFields {
    using Record = V;
    TagSpec spec;
    Tuple alternatives;
};

// `alternatives` in the variant's order, one per alternative; `spec.variants`
// are their tag texts in the same order.
template <typename V, typename... Alternatives>
constexpr TaggedFields<V, std::tuple<Alternatives...>> tagged(const TagSpec& spec, const Alternatives&... alternatives) {
    static_assert(sizeof...(Alternatives) == std::variant_size_v<V>, "one table per alternative");
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        static_assert((std::is_same_v<typename Alternatives::Record, std::variant_alternative_t<I, V>> && ...),
                      "the tables follow the order of the variant");
    }(std::index_sequence_for<Alternatives...>{});
    return {spec, std::tuple<Alternatives...>(alternatives...)};
}

template <std::size_t I, typename V, typename Alternative>
ReadResult<V> read_alternative(const Alternative& alternative, const RecordSource& payload, const ReadContext& context) {
    if constexpr (requires { alternative.fields; }) {
        auto record = read_record(alternative, payload, context);
        if (!record) return std::unexpected(std::move(record.error()));
        return ReadResult<V>(std::in_place, std::in_place_index<I>, std::move(*record));
    } else {
        return ReadResult<V>(std::in_place, std::in_place_index<I>);
    }
}

template <typename V, typename Tuple>
ReadResult<V> read_record(const TaggedFields<V, Tuple>& table, const Value& value, const ReadContext& context) {
    const auto tag = read_tag(value, context, table.spec);
    if (!tag) return std::unexpected(tag.error());
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        ReadResult<V> result = std::unexpected(JsonError{});
        ((tag->variant == I ? (result = read_alternative<I, V>(std::get<I>(table.alternatives), tag->payload, context),
                               true)
                            : false) ||
         ...);
        return result;
    }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <typename R, typename Tuple>
void write_alternative(const RecordFields<R, Tuple>& table, JsonWriter& writer, const R& record) {
    write_members(table, writer, record);
}
template <typename R>
void write_alternative(const UnitRecord<R>&, JsonWriter&, const R&) {}

template <typename V, typename Tuple>
void write_record(const TaggedFields<V, Tuple>& table, JsonWriter& writer, const V& record) {
    writer.begin_object();
    writer.field(table.spec.key, table.spec.variants[record.index()]);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((record.index() == I ? (write_alternative(std::get<I>(table.alternatives), writer, std::get<I>(record)), true)
                              : false) ||
         ...);
    }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
    writer.end_object();
}

} // namespace daw::core::json

// Defines the `write_json` a header declares for `Type`, in the namespace
// where it stands, as the writer of `table`: for records only ever written.
#define DAW_JSON_WRITER(Type, table)                                                                          \
    void write_json(::daw::core::json::JsonWriter& writer, const Type& record) {                              \
        ::daw::core::json::write_record(table, writer, record);                                                \
    }

// Defines the `read_json` and `write_json` a header declares for `Type` as the
// reader and writer of `table`.
#define DAW_JSON_RECORD(Type, table)                                                                          \
    ::daw::core::json::ReadResult<Type> read_json(::daw::core::json::Tag<Type>,                               \
                                                  const ::daw::core::json::Value& value,                      \
                                                  const ::daw::core::json::ReadContext& context) {            \
        return ::daw::core::json::read_record(table, value, context);                                          \
    }                                                                                                          \
    DAW_JSON_WRITER(Type, table)
