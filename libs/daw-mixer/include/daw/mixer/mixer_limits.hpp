#pragma once
// Capacities the mixer fixes at construction.

#include <cstddef>
#include <cstdint>

#include "daw/core/source_id.hpp"

namespace daw::mixer {

inline constexpr std::size_t kFolderBusCount = 16;
inline constexpr std::size_t kReturnBusCount = 16;
inline constexpr std::size_t kMaxBlockSamples = 8192;   // 4096 stereo frames
inline constexpr std::uint32_t kChainMaxFrames = 4096;
inline constexpr std::size_t kAutomationQueueCapacity = 4096;
inline constexpr std::size_t kInitialWorkListCapacity = 32;
inline constexpr std::size_t kOutputTapSamples = 8192;

// Bus ids at the top of the id range: master MAX, return i MAX - 1 - i, folder i MAX - 17 - i.
inline constexpr std::uint64_t kMaxIdValue = ~std::uint64_t{0};
inline constexpr core::AudioSourceId kMasterId{kMaxIdValue};
[[nodiscard]] constexpr core::AudioSourceId return_bus_id(std::size_t index) noexcept {
    return core::AudioSourceId{kMaxIdValue - 1 - index};
}
[[nodiscard]] constexpr core::AudioSourceId folder_bus_id(std::size_t index) noexcept {
    return core::AudioSourceId{kMaxIdValue - 17 - index};
}
[[nodiscard]] constexpr bool is_bus_id(core::AudioSourceId id) noexcept { return id.value >= kMaxIdValue - 32; }

// Which strip a bus id addresses; `Source` for every other id.
enum class StripKind : std::uint8_t { Master, Return, Folder, Source };
struct StripAddress {
    StripKind kind;
    std::size_t index;
};
[[nodiscard]] constexpr StripAddress strip_address(core::AudioSourceId id) noexcept {
    if (id.value == kMaxIdValue) return {StripKind::Master, 0};
    if (id.value >= kMaxIdValue - 16) return {StripKind::Return, kMaxIdValue - 1 - id.value};
    if (id.value >= kMaxIdValue - 32) return {StripKind::Folder, kMaxIdValue - 17 - id.value};
    return {StripKind::Source, 0};
}

} // namespace daw::mixer
