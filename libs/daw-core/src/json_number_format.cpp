/*
 * Writes floating point numbers with the fewest digits that read back to the same value.
 * shortest_digits splits a finite number into sign, digits and decimal exponent, and the append
 * functions lay those out. The JSON form switches to an exponent outside a set range and writes
 * null for non-finite values, while the plain form never uses an exponent and spells out NaN and
 * infinities.
 */
#include "daw/core/json_number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace daw::core::json {

namespace {

// The shortest round-trip digits of a finite value and the decimal exponent of
// the first one: value = 0.d1d2d3... * 10^(exponent + 1).
struct ShortestDigits {
    // Taken from the text, so minus zero keeps its sign and prints as "-0.0".
    bool negative = false;
    // A double needs at most 17 significant digits to round-trip, so 32 leaves room.
    char digits[32]{};
    std::size_t count = 0;
    int exponent = 0;

    [[nodiscard]] std::string_view text() const { return {digits, count}; }
};

template <typename F>
ShortestDigits shortest_digits(F value) {
    // Scientific notation without a precision gives the shortest round-trip
    // digits: "[-]d[.ddd]e(+|-)xx".
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec; // 64 bytes always suffice for a float or double
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e_at = text.find('e');
    ShortestDigits out;
    std::string_view mantissa = text.substr(0, e_at);
    if (mantissa.front() == '-') {
        out.negative = true;
        mantissa.remove_prefix(1);
    }
    // Dropping the point turns "1.25e+01" into the digits 125 with exponent 1.
    for (char c : mantissa) {
        if (c != '.') out.digits[out.count++] = c;
    }
    const char* exponent_start = text.data() + e_at + 1;
    // from_chars accepts a minus sign but not a plus.
    if (*exponent_start == '+') ++exponent_start;
    std::from_chars(exponent_start, text.data() + text.size(), out.exponent);
    return out;
}

// Plain notation of the digits: "120.0", "0.00012", "1000000000000000000000.0".
void append_plain(std::string& out, const ShortestDigits& d) {
    const std::string_view digits = d.text();
    // Exponent -4 with digits 12 puts 4 - 1 = 3 zeros after the point, giving 0.00012.
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += digits;
        return;
    }
    // Exponent 2 means three whole digits: 12 is padded to 120.0, while 12345 is split into
    // 123.45.
    const auto whole_digits = static_cast<std::size_t>(d.exponent) + 1;
    if (digits.size() <= whole_digits) {
        out += digits;
        out.append(whole_digits - digits.size(), '0');
        out += ".0";
        return;
    }
    out += digits.substr(0, whole_digits);
    out += '.';
    out += digits.substr(whole_digits);
}

// Plain notation is used while the decimal exponent of the first significant
// digit lies in [min_exponent, max_exponent].
template <typename F>
void append_number(std::string& out, F value, int min_exponent, int max_exponent) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    const ShortestDigits d = shortest_digits(value);
    if (d.negative) out += '-';
    // Both bounds are inclusive. For a double, 1e15 is written in full with ".0", while 1e16
    // becomes "1e+16" and 0.000001 becomes "1e-6".
    if (d.exponent >= min_exponent && d.exponent <= max_exponent) {
        append_plain(out, d);
        return;
    }
    const std::string_view digits = d.text();
    out += digits.front();
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += d.exponent < 0 ? "e-" : "e+";
    char exponent_text[8];
    const auto [exponent_end, ec] = std::to_chars(exponent_text, exponent_text + sizeof exponent_text, std::abs(d.exponent));
    (void)ec;
    out.append(exponent_text, exponent_end);
}

} // namespace

// The overloads are separate because the digits depend on the type: 0.1f prints as 0.1, but
// converted to double first it would print as 0.10000000149011612.
void append_json_number(std::string& out, double value) { append_number(out, value, -5, 15); }
void append_json_number(std::string& out, float value) { append_number(out, value, -6, 12); }

// The length grows with the exponent: 1e300 yields 301 digits before the point.
void append_plain_number(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    // Infinity must be handled before shortest_digits, which expects an exponent in the text.
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    const ShortestDigits d = shortest_digits(value);
    if (d.negative) out += '-';
    append_plain(out, d);
}

std::string format_json_number(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

std::string format_json_number(float value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

} // namespace daw::core::json
