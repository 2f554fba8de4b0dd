#pragma once
// The one error type of JSON parsing and record reading, with the fixed message
// templates and the wording of what was found ("string \"x\"", "integer `5`",
// "floating point `1.5`", "null", "sequence", "map"). Texts carry no path or
// position; only parse errors name a line and column. Pure values, any thread.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The tree's members and its text writer are compiled once, in the toolkit's
// own source, rather than again in every unit that reads or writes JSON.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;

namespace daw::core::json {

// The parsed JSON tree every reader works on (see json_parse.hpp).
using Value = nlohmann::json;

struct JsonError {
    std::string message;
    // Where inside the value read the failure lies ("tracks[3].clips[0]"),
    // empty when it is the value itself; the readers of records, lists and
    // maps add their part as the failure leaves them.
    std::string where = {};
    bool sealed = false; // `finished`: `where` stays empty

    [[nodiscard]] const std::string& display() const noexcept { return message; }
    // The message, followed by " at {where}" when the failure lies inside the value.
    [[nodiscard]] std::string located() const;
    // Two failures are the same failure wherever they lie.
    friend bool operator==(const JsonError& a, const JsonError& b) { return a.message == b.message; }

    // The failure lies in member `key` (or element `index`) of the value now read.
    JsonError& inside_member(std::string_view key);
    JsonError& inside_element(std::size_t index);

    // "missing field `{key}`"
    [[nodiscard]] static JsonError missing_field(std::string_view key);
    // "duplicate field `{key}`"
    [[nodiscard]] static JsonError duplicate_field(std::string_view key);
    // "unknown field `{key}`, expected {fields}" with the record's fields
    // joined as the names of `unknown_variant` are.
    [[nodiscard]] static JsonError unknown_field(std::string_view key, std::span<const std::string_view> fields);
    // "unknown variant `{given}`, expected {names}" with the names as one
    // "`a`", two "`a` or `b`" or more "one of `a`, `b`, `c`".
    [[nodiscard]] static JsonError unknown_variant(std::string_view given, std::span<const std::string_view> names);
    // "invalid type: {found}, expected {expected}"
    [[nodiscard]] static JsonError invalid_type(std::string_view found, std::string_view expected);
    template <std::same_as<Value> V>
    [[nodiscard]] static JsonError invalid_type(const V& found, std::string_view expected);
    // "invalid value: {found}, expected {expected}"
    [[nodiscard]] static JsonError invalid_value(std::string_view found, std::string_view expected);
    template <std::same_as<Value> V>
    [[nodiscard]] static JsonError invalid_value(const V& found, std::string_view expected);
    // "invalid length {length}, expected {expected}"
    [[nodiscard]] static JsonError invalid_length(std::size_t length, std::string_view expected);
    // A record's own text, taken as it is.
    [[nodiscard]] static JsonError custom(std::string text);
    // A text that already says where inside the value it lies (that of a
    // whole document read on its own): no reader adds to it.
    [[nodiscard]] static JsonError finished(std::string text);
};

// What was found, as the error texts describe it.
[[nodiscard]] std::string describe_found(const Value& value);
// "floating point `{}`": shortest digits without exponent, a whole value with ".0".
[[nodiscard]] std::string describe_float(double value);
// "string \"...\"" with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string describe_string(std::string_view text);

// The expectation of an array form that is too long: "1 element in sequence",
// "{n} elements in sequence".
[[nodiscard]] std::string elements_in_sequence(std::size_t count);

template <std::same_as<Value> V>
JsonError JsonError::invalid_type(const V& found, std::string_view expected) {
    return invalid_type(std::string_view(describe_found(found)), expected);
}

template <std::same_as<Value> V>
JsonError JsonError::invalid_value(const V& found, std::string_view expected) {
    return invalid_value(std::string_view(describe_found(found)), expected);
}

} // namespace daw::core::json
