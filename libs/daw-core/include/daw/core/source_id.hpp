#pragma once
// The identifier of every source the mixer renders (clip players, live inputs,
// instrument nodes, output taps, the metronome) and of the fixed buses. Ids
// derived from text with stable_hash_u64 are at least 4096; lower values and
// the top of the unsigned range are left to fixed ids their owners assign.
// A plain value: any thread, no allocation except for the display text.

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace daw::core {

struct AudioSourceId {
    std::uint64_t value = 0;

    friend constexpr auto operator<=>(const AudioSourceId&, const AudioSourceId&) = default;

    // "AudioSourceId(<decimal value>)".
    [[nodiscard]] std::string display() const;
};

} // namespace daw::core

template <>
struct std::hash<daw::core::AudioSourceId> {
    std::size_t operator()(const daw::core::AudioSourceId& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.value);
    }
};
