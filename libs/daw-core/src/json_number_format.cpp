#include "daw/core/json_number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace daw::core::json {

namespace {

// Plain notation is used while the decimal exponent of the first significant
// digit lies in [min_exponent, max_exponent].
template <typename F>
void append_number(std::string& out, F value, int min_exponent, int max_exponent) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Scientific notation without a precision gives the shortest round-trip
    // digits: "[-]d[.ddd]e(+|-)xx".
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec; // 64 bytes always suffice for a float or double
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e_at = text.find('e');
    std::string_view mantissa = text.substr(0, e_at);
    int exponent = 0;
    std::from_chars(text.data() + e_at + 1 + (text[e_at + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);

    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    char digits[32];
    std::size_t count = 0;
    for (char c : mantissa) {
        if (c != '.') digits[count++] = c;
    }
    const std::string_view significant(digits, count);

    if (exponent < min_exponent || exponent > max_exponent) {
        out += significant.front();
        if (count > 1) {
            out += '.';
            out += significant.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        char exponent_text[8];
        const auto [exponent_end, exponent_ec] =
            std::to_chars(exponent_text, exponent_text + sizeof exponent_text, std::abs(exponent));
        (void)exponent_ec;
        out.append(exponent_text, exponent_end);
        return;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += significant;
        return;
    }
    const auto whole_digits = static_cast<std::size_t>(exponent) + 1;
    if (count <= whole_digits) {
        out += significant;
        out.append(whole_digits - count, '0');
        out += ".0";
        return;
    }
    out += significant.substr(0, whole_digits);
    out += '.';
    out += significant.substr(whole_digits);
}

} // namespace

void append_json_number(std::string& out, double value) { append_number(out, value, -5, 15); }
void append_json_number(std::string& out, float value) { append_number(out, value, -6, 12); }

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
