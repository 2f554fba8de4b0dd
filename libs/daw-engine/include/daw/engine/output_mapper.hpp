#pragma once
// Where the main stereo mix lands on the device: nowhere, one channel (the
// mono fold (left + right) / 2) or a stereo pair. Built per block from the
// master route's endpoint; `map_stereo` runs on the audio thread, never
// allocates and answers every buffer it cannot use with silence.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "daw/audio_api/output_port.hpp"

namespace daw::engine {

class OutputMapper {
public:
    enum class Kind : std::uint8_t { Mono = 0, Stereo = 1, None = 2 };

    [[nodiscard]] static constexpr OutputMapper none() noexcept { return {Kind::None, 0, 0}; }
    [[nodiscard]] static constexpr OutputMapper mono(std::uint16_t channel) noexcept {
        return {Kind::Mono, channel, 0};
    }
    [[nodiscard]] static constexpr OutputMapper stereo(std::uint16_t left, std::uint16_t right) noexcept {
        return {Kind::Stereo, left, right};
    }
    // The mapping of a resolved endpoint; an unrouted master (none) maps nowhere.
    [[nodiscard]] static OutputMapper from_endpoint(std::optional<audio_api::PhysicalOutputEndpoint> endpoint) noexcept;

    // Zeroes `device` (interleaved, device.size() / frames channels), then writes
    // `frames` frames of the interleaved stereo mix into the mapped channels.
    void map_stereo(std::span<const float> stereo, std::span<float> device, std::size_t frames) const noexcept;

    // Adds the stereo mix into the mapped channels without clearing the device
    // buffer (extra hardware outputs on top of the main mix).
    void add_stereo(std::span<const float> stereo, std::span<float> device, std::size_t frames) const noexcept;

    [[nodiscard]] constexpr Kind kind() const noexcept { return kind_; }
    [[nodiscard]] constexpr std::uint16_t first() const noexcept { return first_; }
    [[nodiscard]] constexpr std::uint16_t second() const noexcept { return second_; }
    friend constexpr bool operator==(const OutputMapper&, const OutputMapper&) = default;

private:
    constexpr OutputMapper(Kind kind, std::uint16_t first, std::uint16_t second) noexcept
        : kind_(kind), first_(first), second_(second) {}

    Kind kind_;
    std::uint16_t first_;
    std::uint16_t second_;
};

} // namespace daw::engine
