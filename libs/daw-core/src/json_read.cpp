/*
 * Turns parsed JSON values into typed results, checking kind and range and wording the error when
 * they do not fit. The variant readers match a name against a list and return its index; read_tag
 * does so for a tagged record and returns the source from which a RecordReader takes the remaining
 * fields. RecordReader notes failures while fields are located, and finish picks the one to
 * report. It must be called after the last field and before the results are relied on.
 */
#include "daw/core/json_read.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace daw::core::json {

namespace {

using Kind = Value::value_t;

// A double whose nearest float is finite: below FLT_MAX plus half an ulp.
constexpr double f32_overflow_threshold = 0x1.ffffffp127;

std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view given) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == given) return i;
    }
    return std::nullopt;
}

ReadResult<std::size_t> variant_by_name(std::span<const std::string_view> names, std::string_view given) {
    if (auto index = find_name(names, given)) return *index;
    return std::unexpected(JsonError::unknown_variant(given, names));
}

} // namespace

ReadResult<bool> read_bool(const Value& value) {
    if (value.is_boolean()) return value.get<bool>();
    return std::unexpected(JsonError::invalid_type(value, "a boolean"));
}

ReadResult<std::string> read_string(const Value& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    return std::unexpected(JsonError::invalid_type(value, "a string"));
}

// Both integer kinds are accepted, since a non-negative number may be stored as signed. With a max
// of 255, 256 is an invalid value, while 1.0 is an invalid type because floats are not converted.
ReadResult<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view type_name) {
    if (value.type() == Kind::number_unsigned) {
        const auto v = value.get<std::uint64_t>();
        if (v <= max) return v;
        return std::unexpected(JsonError::invalid_value(value, type_name));
    }
    if (value.type() == Kind::number_integer) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
        return std::unexpected(JsonError::invalid_value(value, type_name));
    }
    return std::unexpected(JsonError::invalid_type(value, type_name));
}

ReadResult<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max, std::string_view type_name) {
    if (value.type() == Kind::number_unsigned) {
        const auto v = value.get<std::uint64_t>();
        // The cast requires max to be non-negative; a negative one would become a huge limit.
        if (v <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v);
        return std::unexpected(JsonError::invalid_value(value, type_name));
    }
    if (value.type() == Kind::number_integer) {
        const auto v = value.get<std::int64_t>();
        if (v >= min && v <= max) return v;
        return std::unexpected(JsonError::invalid_value(value, type_name));
    }
    return std::unexpected(JsonError::invalid_type(value, type_name));
}

// Integers are accepted too, and those beyond 2^53 may be rounded.
ReadResult<double> read_f64(const Value& value) {
    switch (value.type()) {
    case Kind::number_float: {
        const double v = value.get<double>();
        if (std::isfinite(v)) return v;
        return std::unexpected(JsonError::invalid_value(value, "f64"));
    }
    case Kind::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    case Kind::number_integer: return static_cast<double>(value.get<std::int64_t>());
    default: return std::unexpected(JsonError::invalid_type(value, "f64"));
    }
}

ReadResult<float> read_f32(const Value& value) {
    switch (value.type()) {
    case Kind::number_float: {
        const double v = value.get<double>();
        // Compared as a double before narrowing: 1e39 is refused, while a value slightly above
        // FLT_MAX that rounds down to it is accepted.
        if (std::isfinite(v) && std::fabs(v) < f32_overflow_threshold) return static_cast<float>(v);
        return std::unexpected(JsonError::invalid_value(value, "f32"));
    }
    // Even the largest 64-bit integer, about 1.8e19, is far below FLT_MAX, so only precision can
    // be lost.
    case Kind::number_unsigned: return static_cast<float>(value.get<std::uint64_t>());
    case Kind::number_integer: return static_cast<float>(value.get<std::int64_t>());
    default: return std::unexpected(JsonError::invalid_type(value, "f32"));
    }
}

// Accepts a plain name or an object with that name as its only key and no real payload, such as
// {"name": null}.
ReadResult<std::size_t> read_unit_variant(const Value& value, const ReadContext& context,
                                          std::span<const std::string_view> names) {
    if (value.is_string()) return variant_by_name(names, value.get_ref<const std::string&>());
    if (!value.is_object()) return std::unexpected(JsonError::invalid_type(value, "string or map"));
    const auto& members = value.get_ref<const Value::object_t&>();
    // Refuses the empty object as well, which also makes the begin() below valid to dereference.
    if (members.size() != 1) return std::unexpected(JsonError::invalid_value("map", "map with a single key"));
    const auto& [name, payload] = *members.begin();
    auto index = variant_by_name(names, name);
    if (!index) return index;
    const bool empty_object = payload.is_object() && payload.empty();
    // An empty object counts as no payload in document mode only; in other modes just null does.
    if (payload.is_null() || (empty_object && context.mode == ReadMode::document)) return index;
    return std::unexpected(JsonError::invalid_type(payload, "unit"));
}

ReadResult<std::size_t> read_variant_identifier(const Value& value, const ReadContext& context,
                                                std::span<const std::string_view> names) {
    if (value.is_string()) return variant_by_name(names, value.get_ref<const std::string&>());
    // Document mode also takes the variant's position. With three names, 2 selects the last and 3
    // is an invalid value; in other modes a number is an invalid type.
    if (context.mode == ReadMode::document) {
        std::optional<std::uint64_t> index;
        if (value.type() == Kind::number_unsigned) index = value.get<std::uint64_t>();
        if (value.type() == Kind::number_integer && value.get<std::int64_t>() >= 0) {
            index = static_cast<std::uint64_t>(value.get<std::int64_t>());
        }
        if (index) {
            if (*index < names.size()) return static_cast<std::size_t>(*index);
            return std::unexpected(
                JsonError::invalid_value(value, "variant index 0 <= i < " + std::to_string(names.size())));
        }
    }
    return std::unexpected(JsonError::invalid_type(value, "variant identifier"));
}

// In an object the tag is found by key; in an array it is the first element.
ReadResult<TaggedRecord> read_tag(const Value& value, const ReadContext& context, const TagSpec& spec) {
    if (value.is_object()) {
        const auto& members = value.get_ref<const Value::object_t&>();
        const auto tag = members.find(spec.key);
        if (tag == members.end()) return std::unexpected(JsonError::missing_field(spec.key));
        auto variant = read_variant_identifier(tag->second, context, spec.variants);
        if (!variant) return std::unexpected(std::move(variant.error()));
        // The source points at the value instead of copying it, so the value must outlive the
        // returned record.
        return TaggedRecord{*variant, RecordSource{&value, 0}};
    }
    if (value.is_array()) {
        const auto& elements = value.get_ref<const Value::array_t&>();
        if (elements.empty()) return std::unexpected(JsonError::missing_field(spec.key));
        auto variant = read_variant_identifier(elements.front(), context, spec.variants);
        if (!variant) return std::unexpected(std::move(variant.error()));
        // Starting at element 1 keeps the tag from being read as the first field.
        return TaggedRecord{*variant, RecordSource{&value, 1}};
    }
    return std::unexpected(JsonError::invalid_type(value, spec.expected));
}

// ---------------------------------------------------------------------------

RecordReader::RecordReader(const Value& value, const ReadContext& context, std::string_view expected)
    : RecordReader(RecordSource{&value, 0}, context, expected) {}

// The form is settled once here. A value that is neither object nor array is not reported yet:
// locate returns null for it and finish gives the error.
RecordReader::RecordReader(const RecordSource& source, const ReadContext& context, std::string_view expected)
    : value_(source.value), first_element_(source.first_element), context_(context), expected_(expected),
      form_(source.value->is_object() ? Form::object : source.value->is_array() ? Form::array : Form::invalid) {}

// Returns the value for the next field, or null when there is nothing to read. Each call advances
// fields_, so for arrays the order of calls decides which element a field gets.
const Value* RecordReader::locate(std::string_view key, bool required) {
    const std::size_t index = fields_++;
    // asked_ keeps the keys for finish to compare and list, so refusing unknown fields has to be
    // switched on before the first call.
    if (refuse_unknown_) asked_.push_back(key);
    switch (form_) {
    case Form::invalid: return nullptr;
    case Form::array: {
        // Elements are read in order, so the first failure or shortage settles the outcome and
        // later ones are not looked at.
        if (error_ || too_short_) return nullptr;
        const auto& elements = value_->get_ref<const Value::array_t&>();
        const std::size_t position = first_element_ + index;
        if (position >= elements.size()) {
            // Only a required field marks the array as too short; an optional one past the end is
            // simply absent.
            too_short_ = too_short_ || required;
            return nullptr;
        }
        return &elements[position];
    }
    case Form::object: {
        const auto& members = value_->get_ref<const Value::object_t&>();
        const auto member = members.find(key);
        if (member == members.end()) {
            // Keeps the first missing key in the order of the calls, and lets reading go on
            // because a bad value takes precedence over it.
            if (required && !missing_key_) missing_key_ = std::string(key);
            return nullptr;
        }
        // Members are visited in byte order of their keys: a failure at a
        // smaller key has already decided the outcome.
        if (error_ && !(std::string_view(member->first) < error_key_)) return nullptr;
        // Remembered for fail, which must therefore be called before another member is located.
        located_key_ = member->first;
        return &member->second;
    }
    }
    return nullptr;
}

// Replaces any earlier error. For objects, locate has already held back values at keys not smaller
// than the failed one: after an error at "name", a failing "gain" takes over, but not the reverse.
void RecordReader::fail(std::string_view key, JsonError error) {
    error_ = std::move(error.inside_member(key));
    error_key_ = located_key_;
}

// Settles which failure wins. For objects that is an unknown key sorting before the failed one,
// then the failed value, then a missing key; for arrays a failed value comes before a wrong
// length.
std::expected<void, JsonError> RecordReader::finish() const {
    if (form_ == Form::invalid) return std::unexpected(JsonError::invalid_type(*value_, expected_));
    if (form_ == Form::object && refuse_unknown_) {
        for (const auto& member : value_->get_ref<const Value::object_t&>()) {
            const std::string_view key = member.first;
            // Members come in byte order, so from this key on the recorded error comes first and
            // the search can stop.
            if (error_ && !(key < error_key_)) break;
            if (std::find(asked_.begin(), asked_.end(), key) == asked_.end()) {
                return std::unexpected(JsonError::unknown_field(key, asked_));
            }
        }
    }
    if (error_) return std::unexpected(*error_);
    if (form_ == Form::array) {
        // Leaves out the elements before the first field: a tagged array of four elements has
        // three given.
        const std::size_t given = value_->size() - first_element_;
        if (too_short_) {
            return std::unexpected(JsonError::invalid_length(
                given, std::string(expected_) + " with " + std::to_string(fields_) +
                           (fields_ == 1 ? " element" : " elements")));
        }
        // Surplus elements are an error in arrays whether or not unknown object keys are refused.
        if (given > fields_) {
            return std::unexpected(JsonError::invalid_length(
                given, expect_fewer_ ? std::string("fewer elements in array") : elements_in_sequence(fields_)));
        }
        return {};
    }
    // Reached only when no located value failed, so a missing key is the last thing reported.
    if (missing_key_) return std::unexpected(JsonError::missing_field(*missing_key_));
    return {};
}

} // namespace daw::core::json
