/*
 * Words the errors of JSON reading and records where in the document they arose. The factories
 * compose the message; as the error travels outwards, inside_member and inside_element put each
 * enclosing step in front of the path, and located joins message and path. The describe functions
 * supply the wording for the value that was found.
 */
#include "daw/core/json_error.hpp"

#include "daw/core/debug_quoted.hpp"
#include "daw/core/json_number_format.hpp"

#include <string>

namespace daw::core::json {

namespace {

// An empty list gives the `none` text, one name stands alone, two are joined by "or", and three or
// more read "one of `a`, `b`, `c`".
std::string join_names(std::span<const std::string_view> names, std::string_view none) {
    auto quoted = [](std::string_view name) {
        std::string text;
        text.reserve(name.size() + 2);
        text += '`';
        text += name;
        text += '`';
        return text;
    };
    if (names.empty()) return std::string(none);
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += quoted(names[i]);
    }
    return text;
}

} // namespace

JsonError JsonError::missing_field(std::string_view key) {
    return JsonError{"missing field `" + std::string(key) + "`"};
}

JsonError JsonError::duplicate_field(std::string_view key) {
    return JsonError{"duplicate field `" + std::string(key) + "`"};
}

JsonError JsonError::unknown_field(std::string_view key, std::span<const std::string_view> fields) {
    return JsonError{"unknown field `" + std::string(key) + "`, expected " + join_names(fields, "there are no fields")};
}

JsonError JsonError::unknown_variant(std::string_view given, std::span<const std::string_view> names) {
    return JsonError{"unknown variant `" + std::string(given) + "`, expected " + join_names(names, "no variants")};
}

JsonError JsonError::invalid_type(std::string_view found, std::string_view expected) {
    return JsonError{"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

JsonError JsonError::invalid_value(std::string_view found, std::string_view expected) {
    return JsonError{"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

JsonError JsonError::invalid_length(std::size_t length, std::string_view expected) {
    return JsonError{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

JsonError JsonError::custom(std::string text) { return JsonError{std::move(text)}; }

// Starts sealed with an empty path, so enclosing readers add no location and located returns the
// text alone.
JsonError JsonError::finished(std::string text) { return JsonError{std::move(text), {}, true}; }

std::string JsonError::located() const { return where.empty() ? message : message + " at " + where; }

// Must be called from the innermost level outwards, because each call prepends. A path of
// "[2].gain" inside member "tracks" becomes "tracks[2].gain"; no dot is put before a bracket.
JsonError& JsonError::inside_member(std::string_view key) {
    if (sealed) return *this;
    where = std::string(key) + (where.empty() || where.front() == '[' ? "" : ".") + where;
    return *this;
}

// Index 2 around "gain" gives "[2].gain", and around "[0]" gives "[2][0]".
JsonError& JsonError::inside_element(std::size_t index) {
    if (sealed) return *this;
    where = "[" + std::to_string(index) + "]" + (where.empty() || where.front() == '[' ? "" : ".") + where;
    return *this;
}

// Uses the plain form, so the message shows no exponent even for very large or small values.
std::string describe_float(double value) {
    std::string text = "floating point `";
    append_plain_number(text, value);
    text += '`';
    return text;
}

std::string describe_string(std::string_view text) {
    std::string out = "string ";
    // Nine covers the seven characters of the prefix and the two quotes; escapes can still make
    // the string grow further.
    out.reserve(text.size() + 9);
    append_debug_quoted(out, text);
    return out;
}

// Scalars are described with their value, containers by their kind alone, which keeps messages
// short for large trees.
std::string describe_found(const Value& value) {
    using Kind = Value::value_t;
    switch (value.type()) {
    case Kind::null: return "null";
    case Kind::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Kind::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Kind::number_float: return describe_float(value.get<double>());
    case Kind::string: return describe_string(value.get_ref<const std::string&>());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
    case Kind::binary: return "byte array";
    case Kind::discarded: break;
    }
    return "null";
}

// Only a count of 1 takes the singular; 0 gives "0 elements in sequence".
std::string elements_in_sequence(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

} // namespace daw::core::json
