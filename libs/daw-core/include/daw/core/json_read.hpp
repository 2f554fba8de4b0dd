#pragma once
// Strict reading of typed values from a parsed `Value`: `read<T>(value, context)`
// gives the value or the first error, never throws, keeps no state; any thread.
// Built in: bool, std::string, the integer types (only JSON integers within the
// type's range), float and double (any JSON number that fits the width),
// std::optional (null is absent), std::vector (an array), std::map keyed by
// text (an object), plain enumerations that declare their names, and `Value`
// itself (a copy of the tree, for records that keep members as they are).
// A record declares its field table (json_fields.hpp), or, in its own namespace,
//     std::expected<T, JsonError> read_json(json::Tag<T>, const json::Value&, const json::ReadContext&);
// and builds it with a field table or a `RecordReader` (object or array form, unknown keys
// skipped, first error in key byte order, then the first missing required key in
// declaration order). A plain enumeration with values 0..N-1 declares
//     constexpr std::array<std::string_view, N> json_enum_names(json::Tag<E>);
// Tagged records read their tag with `read_tag`.

#include "daw/core/json_error.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace daw::core::json {

// Where a value is read from. A whole project document (a file or a project
// passed whole) also takes variant index numbers as tags and `{"name": {}}` for
// plain enumerations; a value read straight from a command argument does not.
enum class ReadMode { document, argument };

struct ReadContext {
    ReadMode mode = ReadMode::document;
};

template <typename T>
using ReadResult = std::expected<T, JsonError>;

// Names a type to the `read_json` and `json_enum_names` overloads found by ADL.
template <typename T>
struct Tag {};

template <typename T>
ReadResult<T> read(const Value& value, const ReadContext& context);

// ---------------------------------------------------------------------------
// Primitive readers (also usable directly by custom field readers).

[[nodiscard]] ReadResult<bool> read_bool(const Value& value);
[[nodiscard]] ReadResult<std::string> read_string(const Value& value);
// A JSON integer in [0, max]; `type_name` is the expectation ("u8", "u32", ...).
[[nodiscard]] ReadResult<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view type_name);
// A JSON integer in [min, max]; `type_name` is the expectation ("i32", ...).
[[nodiscard]] ReadResult<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                                   std::string_view type_name);
// Any JSON number that is finite and, for f32, whose nearest float is finite;
// anything else fails with "invalid value: ..., expected f32/f64".
[[nodiscard]] ReadResult<float> read_f32(const Value& value);
[[nodiscard]] ReadResult<double> read_f64(const Value& value);

// A plain enumeration: its name as a string, or a one-member object whose key
// is the name and whose value is null (in document mode also `{}`). Gives the
// index of the name in `names`.
[[nodiscard]] ReadResult<std::size_t> read_unit_variant(const Value& value, const ReadContext& context,
                                                        std::span<const std::string_view> names);

// The value of a variant tag: the name (or, in document mode, its index).
[[nodiscard]] ReadResult<std::size_t> read_variant_identifier(const Value& value, const ReadContext& context,
                                                              std::span<const std::string_view> names);

// ---------------------------------------------------------------------------
// Records.

// The members of a record: an object, or the elements of an array from
// `first_element` on (the values in declaration order).
struct RecordSource {
    const Value* value = nullptr;
    std::size_t first_element = 0;
};

struct TaggedRecord {
    std::size_t variant = 0;
    RecordSource payload;
};

struct TagSpec {
    std::string_view key;                        // "trackKind", "kind", "type", ...
    std::span<const std::string_view> variants;  // the tag texts in declaration order
    std::string_view expected;                   // "internally tagged enum Track"
};

// Reads the tag of an internally tagged record: from the member `spec.key` of an
// object (missing: "missing field `{key}`"), or from the first element of an
// array form, whose further elements are the variant's values. Anything else
// fails with "invalid type: {}, expected {spec.expected}".
[[nodiscard]] ReadResult<TaggedRecord> read_tag(const Value& value, const ReadContext& context, const TagSpec& spec);

// Reads the fields of one record in declaration order:
//
//     json::RecordReader r(value, context, "struct TempoPoint");
//     TempoPoint point;
//     point.beat = r.required<double>("beat");
//     point.bpm = r.required<double>("bpm");
//     point.curve = r.value_or("curve", TempoCurve::step);
//     return r.finish(std::move(point));
//
// A field getter never fails by itself; on a problem it returns a placeholder
// and `finish` reports the error that counts:
//   - object form: the failing value whose key comes first in byte order, else
//     the first missing required key in declaration order ("missing field");
//   - array form: the first failing value in order; too few values for a
//     required field: "invalid length {n}, expected {expected} with {k}
//     element(s)"; too many: "invalid length {n}, expected {k} elements in
//     sequence", k being the number of fields asked for;
//   - neither: "invalid type: {found}, expected {expected}".
// Two stricter rules a record may ask for before its first field:
//   - `refuse_unknown_fields`: in the object form a key no field asks for
//     fails as "unknown field `{key}`, expected {fields}" at its place in
//     byte order (so a failing value with a smaller key still wins, and the
//     unknown key wins over a missing one);
//   - `expect_fewer_elements`: too many values in the array form fail with
//     "invalid length {n}, expected fewer elements in array" (the rule of a
//     record read straight from an argument value, not of a tagged record's body).
// Null is an absent value only for `optional`; other getters refuse it.
// The value and the `expected` text (usually a literal) must outlive the reader.
class RecordReader {
public:
    RecordReader(const Value& value, const ReadContext& context, std::string_view expected);
    RecordReader(const RecordSource& source, const ReadContext& context, std::string_view expected);

    template <typename T>
    T required(std::string_view key) {
        return required(key, [](const Value& v, const ReadContext& c) { return read<T>(v, c); });
    }
    template <typename T>
    std::optional<T> optional(std::string_view key) {
        return optional(key, [](const Value& v, const ReadContext& c) { return read<T>(v, c); });
    }
    template <typename T>
    T value_or(std::string_view key, T fallback) {
        return value_or(key, std::move(fallback), [](const Value& v, const ReadContext& c) { return read<T>(v, c); });
    }

    // The same with a custom reader `(const Value&, const ReadContext&) -> ReadResult<T>`.
    template <typename F>
    auto required(std::string_view key, F&& reader) -> typename std::invoke_result_t<F&, const Value&, const ReadContext&>::value_type {
        using T = typename std::invoke_result_t<F&, const Value&, const ReadContext&>::value_type;
        const Value* found = locate(key, true);
        if (found == nullptr) return T{};
        return take(key, reader(*found, context_));
    }
    template <typename F>
    auto optional(std::string_view key, F&& reader)
        -> std::optional<typename std::invoke_result_t<F&, const Value&, const ReadContext&>::value_type> {
        using T = typename std::invoke_result_t<F&, const Value&, const ReadContext&>::value_type;
        const Value* found = locate(key, false);
        if (found == nullptr || found->is_null()) return std::nullopt;
        return std::optional<T>(take(key, reader(*found, context_)));
    }
    template <typename T, typename F>
    T value_or(std::string_view key, T fallback, F&& reader) {
        const Value* found = locate(key, false);
        if (found == nullptr) return fallback;
        return take(key, reader(*found, context_));
    }

    RecordReader& refuse_unknown_fields() noexcept {
        refuse_unknown_ = true;
        return *this;
    }
    RecordReader& expect_fewer_elements() noexcept {
        expect_fewer_ = true;
        return *this;
    }

    // The present value of `key` as it is, or nullptr; for records that keep
    // members of their own (counts as a read field in the array form).
    const Value* raw(std::string_view key) { return locate(key, false); }

    [[nodiscard]] const ReadContext& context() const noexcept { return context_; }
    [[nodiscard]] RecordSource source() const noexcept { return RecordSource{value_, first_element_}; }

    // The first error, or success once every field has been asked for.
    [[nodiscard]] std::expected<void, JsonError> finish() const;

    template <typename R>
    ReadResult<std::remove_cvref_t<R>> finish(R&& record) const {
        if (auto done = finish(); !done) return std::unexpected(std::move(done.error()));
        return std::forward<R>(record);
    }

private:
    enum class Form { object, array, invalid };

    // The value of the next field, or nullptr when it is absent or need not be
    // read because an error that wins is already known.
    const Value* locate(std::string_view key, bool required);
    void fail(std::string_view key, JsonError error);

    template <typename T>
    T take(std::string_view key, ReadResult<T>&& result) {
        if (result) return std::move(*result);
        fail(key, std::move(result.error()));
        return T{};
    }

    const Value* value_;
    std::size_t first_element_;
    ReadContext context_;
    std::string_view expected_;
    Form form_;
    std::size_t fields_ = 0;
    std::optional<JsonError> error_;
    std::string_view located_key_;          // object form: key of the value last handed out
    std::string_view error_key_;            // object form: key of the failing value
    std::optional<std::string> missing_key_; // object form: first missing required key
    bool too_short_ = false;                 // array form: a required value is missing
    bool refuse_unknown_ = false;
    bool expect_fewer_ = false;
    std::vector<std::string_view> asked_; // with refuse_unknown_: every key asked for, in order
};

// ---------------------------------------------------------------------------
// Dispatch.

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires { json_enum_names(Tag<E>{}); };

// A record described by a field table (json_fields.hpp).
template <typename T>
concept DescribedRecord = requires { json_fields(Tag<T>{}); };

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <typename T>
constexpr std::string_view integer_type_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
    }
}

template <typename T>
ReadResult<T> read(const Value& value, const ReadContext& context) {
    if constexpr (std::is_same_v<T, Value>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(value);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        auto v = read_unsigned(value, std::numeric_limits<T>::max(), integer_type_name<T>());
        if (!v) return std::unexpected(std::move(v.error()));
        return static_cast<T>(*v);
    } else if constexpr (std::is_integral_v<T>) {
        auto v = read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             integer_type_name<T>());
        if (!v) return std::unexpected(std::move(v.error()));
        return static_cast<T>(*v);
    } else if constexpr (std::is_same_v<T, float>) {
        return read_f32(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_f64(value);
    } else if constexpr (IsOptional<T>::value) {
        if (value.is_null()) return T{};
        auto inner = read<typename T::value_type>(value, context);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return T(std::move(*inner));
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) return std::unexpected(JsonError::invalid_type(value, "a sequence"));
        const auto& elements = value.get_ref<const Value::array_t&>();
        T out;
        out.reserve(elements.size());
        for (std::size_t index = 0; index < elements.size(); ++index) {
            auto item = read<typename T::value_type>(elements[index], context);
            if (!item) return std::unexpected(std::move(item.error().inside_element(index)));
            out.push_back(std::move(*item));
        }
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        if (!value.is_object()) return std::unexpected(JsonError::invalid_type(value, "a map"));
        T out;
        for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
            auto item = read<typename T::mapped_type>(member, context);
            if (!item) return std::unexpected(std::move(item.error().inside_member(key)));
            out.emplace_hint(out.end(), key, std::move(*item));
        }
        return out;
    } else if constexpr (NamedEnum<T>) {
        static constexpr auto names = json_enum_names(Tag<T>{});
        auto index = read_unit_variant(value, context, std::span<const std::string_view>(names));
        if (!index) return std::unexpected(std::move(index.error()));
        return static_cast<T>(*index);
    } else if constexpr (DescribedRecord<T>) {
        static constexpr auto table = json_fields(Tag<T>{});
        return read_record(table, value, context);
    } else {
        return read_json(Tag<T>{}, value, context);
    }
}

} // namespace daw::core::json
