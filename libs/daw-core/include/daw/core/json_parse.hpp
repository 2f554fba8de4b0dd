#pragma once
// Parsing JSON text into a `Value`. Objects hold each key once, in ascending
// byte order of the keys; a key repeated in the text keeps its last value, or
// fails with "duplicate field `{}`" when the caller asks for that. Numbers keep
// the kind the text gave: an integer from 0 up is unsigned, a negative one
// signed, anything with a fraction or exponent (or beyond 64 bits) a double; a
// number beyond the double range is refused. Nesting deeper than
// `max_nesting_depth` is refused; a leading UTF-8 byte order mark is skipped.
// Parse errors read "{what} at line {} column {}", column 0 meaning before the
// first byte of the line.
// Pure function, any thread; never throws.

#include "daw/core/json_error.hpp"

#include <cstddef>
#include <expected>
#include <string_view>

namespace daw::core::json {

inline constexpr std::size_t max_nesting_depth = 128;

enum class DuplicateKeys {
    keep_last, // the parsed tree keeps the last value of a repeated key
    refuse,    // a repeated key fails with "duplicate field `{}`"
};

struct ParseOptions {
    DuplicateKeys duplicate_keys = DuplicateKeys::keep_last;
};

[[nodiscard]] std::expected<Value, JsonError> parse(std::string_view text, ParseOptions options = {});

} // namespace daw::core::json
