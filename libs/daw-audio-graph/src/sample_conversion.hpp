#pragma once
// How one stored sample becomes a 32-bit float, shared by every reader of
// decoded or raw PCM so that a sample converts alike whichever way it was
// read: unsigned 8-bit around 128, signed 16-bit over 32767, 32-bit words by
// their valid bits (narrower values sit in the top bits and are scaled at their
// own width, so a full-scale 24-bit sample reads exactly 1.0), doubles narrowed
// (one beyond the float range is taken as not finite); and the screening of
// float samples that are not finite numbers. Pure functions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace daw::audio_graph {

[[nodiscard]] inline float u8_sample_to_float(std::uint8_t x) noexcept {
    return static_cast<float>(static_cast<int>(x) - 128) / 127.0f;
}

[[nodiscard]] inline float s16_sample_to_float(std::int16_t x) noexcept { return static_cast<float>(x) / 32767.0f; }

// A whole 32-bit word.
[[nodiscard]] inline float s32_word_to_float(std::int32_t x) noexcept { return static_cast<float>(x) * 0x1p-31f; }

// The top `valid_bits` (2 to 31) of a 32-bit word.
struct S32ValidBitsToFloat {
    int shift;
    float full_scale;

    explicit S32ValidBitsToFloat(int valid_bits) noexcept
        : shift(32 - valid_bits), full_scale(static_cast<float>((std::int32_t{1} << (valid_bits - 1)) - 1)) {}
    [[nodiscard]] float operator()(std::int32_t x) const noexcept { return static_cast<float>(x >> shift) / full_scale; }
};

// Calls `use` with the conversion of 32-bit words holding `valid_bits`; 32, or
// anything outside 2..31, reads the whole word.
template <typename Use>
decltype(auto) with_s32_conversion(int valid_bits, Use&& use) {
    if (valid_bits >= 2 && valid_bits <= 31) return use(S32ValidBitsToFloat(valid_bits));
    return use([](std::int32_t x) noexcept { return s32_word_to_float(x); });
}

[[nodiscard]] inline float f64_sample_to_float(double x) noexcept {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (!(x >= -kLargest && x <= kLargest)) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(x);
}

// Whether any of `samples` is infinite or not a number, by its exponent bits,
// so that the test of a whole block vectorises.
[[nodiscard]] inline bool any_non_finite(std::span<const float> samples) noexcept {
    constexpr std::uint32_t kExponent = 0x7f800000u;
    std::uint32_t found = 0;
    for (const float sample : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        found |= static_cast<std::uint32_t>((bits & kExponent) == kExponent);
    }
    return found != 0;
}

// Sets every sample that is not a finite number to 0.0; answers how many were.
[[nodiscard]] inline std::uint64_t silence_non_finite(std::span<float> samples) noexcept {
    constexpr std::size_t kBlock = 64;
    std::uint64_t silenced = 0;
    for (std::size_t first = 0; first < samples.size(); first += kBlock) {
        const std::span<float> block = samples.subspan(first, std::min(kBlock, samples.size() - first));
        if (!any_non_finite(block)) continue;
        for (float& sample : block) {
            if (any_non_finite(std::span<const float>(&sample, 1))) {
                sample = 0.0f;
                ++silenced;
            }
        }
    }
    return silenced;
}

} // namespace daw::audio_graph
