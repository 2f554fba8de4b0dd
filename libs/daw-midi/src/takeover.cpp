/*
 * Maps a controller value into a range and decides how a target follows a knob. Each step first
 * checks whether the parameter was moved elsewhere, then picks a reference and hands it to the
 * chosen mode. The slot remembers the last knob position, parameter and output, so steps must
 * arrive in order.
 */
#include "daw/midi/takeover.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace daw::midi {
namespace {

[[nodiscard]] double clamp_unit(double value) noexcept { return std::clamp(value, 0.0, 1.0); }

} // namespace

// Ends of 0.9 and -2.0 give the range 0 to 0.9.
MappingRange normalize_range(double low, double high) noexcept {
    const double a = std::isfinite(low) ? clamp_unit(low) : 0.0;
    const double b = std::isfinite(high) ? clamp_unit(high) : 1.0;
    return {std::min(a, b), std::max(a, b)};
}

double apply_mapping_range(std::uint8_t value, bool invert, double low, double high) noexcept {
    const MappingRange range = normalize_range(low, high);
    double x = static_cast<double>(std::min<std::uint8_t>(value, 127)) / 127.0;
    // Inverting before the range is applied keeps the result inside it: 127 inverted over 0.2 to
    // 0.8 gives 0.2.
    if (invert) x = 1.0 - x;
    return clamp_unit(range.minimum + x * (range.maximum - range.minimum));
}

std::optional<double> TakeoverSlot::step(TakeoverMode mode, std::optional<double> parameter,
                                         double controller) noexcept {
    // A value that is not a number cannot be a reference to move from.
    if (parameter && !std::isfinite(*parameter)) parameter.reset();
    if (parameter_known_ && parameter && std::abs(*parameter - last_parameter_) > kDisengageThreshold) {
        engaged_ = false;
        // With the output forgotten, the parameter's new value becomes the reference.
        last_output_.reset();
    }
    parameter_known_ = parameter.has_value();
    last_parameter_ = parameter.value_or(0.0);

    const std::optional<double> reference = last_output_ ? last_output_ : parameter;
    const std::optional<double> previous = last_controller_;
    // Stored even when the target stays, because the next step measures the knob's movement from
    // here.
    last_controller_ = controller;

    std::optional<double> output;
    switch (mode) {
    case TakeoverMode::jump:
        output = controller;
        break;
    case TakeoverMode::pickup:
        output = pickup(reference, previous, controller);
        break;
    default:
        output = scaled(reference, previous, controller);
        break;
    }
    if (output) last_output_ = output;
    return output;
}

std::optional<double> TakeoverSlot::pickup(std::optional<double> reference, std::optional<double> previous,
                                           double controller) noexcept {
    const auto follow = [&] {
        engaged_ = true;
        return std::optional<double>(controller);
    };
    // With no reference there is nothing to catch, so the knob takes over at once.
    if (engaged_ || !reference) return follow();
    const double r = *reference;
    if (std::abs(controller - r) <= kPickupWindow) return follow();
    if (previous) {
        const double g = *previous;
        // Catches a fast sweep: a knob going from 0.2 to 0.7 passes a reference of 0.5 although
        // neither position is within the window.
        if ((g <= r && r <= controller) || (controller <= r && r <= g)) return follow();
    }
    engaged_ = false;
    return std::nullopt;
}

std::optional<double> TakeoverSlot::scaled(std::optional<double> reference, std::optional<double> previous,
                                           double controller) noexcept {
    if (!reference) return controller;
    // The first position only gives later steps something to measure from.
    if (!previous) return std::nullopt;
    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    const double r = *reference;
    const double g = *previous;
    const double d = controller - g;
    double out = r;
    if (d > 0.0) {
        // Moves the output by the same share of its remaining travel as the knob used of its own.
        // With the reference at 0.5, a knob going from 0.2 to 0.6 gives 0.5 + 0.5 * 0.4 / 0.8 =
        // 0.75. A knob already at the end has no travel to divide by.
        out = 1.0 - g <= epsilon ? 1.0 : r + (1.0 - r) * d / (1.0 - g);
    } else if (d < 0.0) {
        out = g <= epsilon ? 0.0 : r + d * r / g;
    }
    return clamp_unit(out);
}

} // namespace daw::midi
