#pragma once
// Capacities the mixer fixes at construction.

#include <cstddef>
#include <cstdint>

namespace daw::mixer {

inline constexpr std::size_t kFolderBusCount = 16;
inline constexpr std::size_t kReturnBusCount = 16;
inline constexpr std::size_t kMaxBlockSamples = 8192;   // 4096 stereo frames
inline constexpr std::uint32_t kChainMaxFrames = 4096;
inline constexpr std::size_t kAutomationQueueCapacity = 4096;
inline constexpr std::size_t kInitialWorkListCapacity = 32;
inline constexpr std::size_t kOutputTapSamples = 8192;

// Bus ids at the top of the id range.
inline constexpr std::uint64_t kMasterId = ~std::uint64_t{0};
[[nodiscard]] constexpr std::uint64_t return_bus_id(std::size_t index) noexcept { return kMasterId - 1 - index; }
[[nodiscard]] constexpr std::uint64_t folder_bus_id(std::size_t index) noexcept { return kMasterId - 17 - index; }
[[nodiscard]] constexpr bool is_bus_id(std::uint64_t id) noexcept { return id >= kMasterId - 32; }

} // namespace daw::mixer
