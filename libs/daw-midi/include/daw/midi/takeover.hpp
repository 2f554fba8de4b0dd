#pragma once
// Soft takeover and mapping range: a 7-bit controller value turned into a
// normalized value inside a mapping's range, and one slot per mapping that
// decides whether, and to what value, the target moves (jump, pickup or
// scaled), so a knob whose position differs from the parameter does not make
// it jump. All values are normalized to [0, 1]. Plain values; engine worker.

#include <cstdint>
#include <optional>

namespace daw::midi {

// Any value but jump and pickup behaves as scaled.
enum class TakeoverMode : std::uint8_t { jump = 0, pickup = 1, scaled = 2 };

struct MappingRange {
    double minimum = 0.0;
    double maximum = 1.0;
    friend bool operator==(const MappingRange&, const MappingRange&) = default;
};

// Each end clamped to [0, 1] (a non-finite low end is 0, a non-finite high end
// 1); a reversed range is swapped, not inverted.
[[nodiscard]] MappingRange normalize_range(double low, double high) noexcept;

// The value (at most 127) scaled to [0, 1], reversed when `invert` is set,
// then placed inside the normalized range.
[[nodiscard]] double apply_mapping_range(std::uint8_t value, bool invert, double low, double high) noexcept;

class TakeoverSlot {
public:
    // A parameter moving more than this between two steps was changed elsewhere.
    static constexpr double kDisengageThreshold = 1e-4;
    // Pickup catches the parameter within this distance.
    static constexpr double kPickupWindow = 2.0 / 127.0;

    // `parameter` is the target's current value, none when unknown (always for
    // macros, whose reference is then the slot's own last output; a value that
    // is not finite counts as unknown); `controller`
    // is the controller's normalized value. Answers the value the target moves
    // to, or none when it stays.
    [[nodiscard]] std::optional<double> step(TakeoverMode mode, std::optional<double> parameter,
                                             double controller) noexcept;

    [[nodiscard]] bool engaged() const noexcept { return engaged_; }
    [[nodiscard]] std::optional<double> last_output() const noexcept { return last_output_; }

private:
    [[nodiscard]] std::optional<double> pickup(std::optional<double> reference, std::optional<double> previous,
                                               double controller) noexcept;
    [[nodiscard]] static std::optional<double> scaled(std::optional<double> reference, std::optional<double> previous,
                                                      double controller) noexcept;

    std::optional<double> last_controller_;
    std::optional<double> last_output_;
    bool parameter_known_ = false;
    double last_parameter_ = 0.0;
    bool engaged_ = false;
};

} // namespace daw::midi
