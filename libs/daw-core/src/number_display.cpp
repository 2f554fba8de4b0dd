/*
 * Gives the readable text of a float or double: plain digits without an exponent, or NaN, inf and
 * -inf. Each width is formatted as itself, so 0.1f reads 0.1.
 */
#include "daw/core/number_display.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace daw::core {

namespace {

template <typename F>
std::string display(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation without a precision gives the shortest round-trip digits.
    std::array<char, 400> buffer{};
    // Fixed notation spells out the zeros: 5e-324 takes 326 characters.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (ec != std::errc{}) return "NaN";
    std::string text(buffer.data(), end);
    if (text == "-0") return "-0";
    return text;
}

} // namespace

std::string display_number(double value) { return display(value); }
std::string display_number(float value) { return display(value); }

} // namespace daw::core
