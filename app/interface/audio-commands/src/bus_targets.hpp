#pragma once
// The buses a mixer or clip command may address: return and folder buses 0
// to 15. The JSON readers take any unsigned 8-bit index, so every body that
// names a bus as a target checks it here before anything is sent, and an
// index above 15 fails with "return bus index out of range: {}" or "folder bus
// index out of range: {}". Plain functions, any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "korvanel/project/playable_limits.hpp"

#include "daw/engine/track_send_states.hpp"

namespace korvanel::audio_commands {

inline constexpr std::uint8_t kLastBusIndex = project::last_bus_index;

[[nodiscard]] inline std::expected<void, std::string> check_return_bus(std::uint8_t index) {
    if (index > kLastBusIndex) return std::unexpected("return bus index out of range: " + std::to_string(index));
    return {};
}

[[nodiscard]] inline std::expected<void, std::string> check_folder_bus(std::uint8_t index) {
    if (index > kLastBusIndex) return std::unexpected("folder bus index out of range: " + std::to_string(index));
    return {};
}

// No folder bus (the master) is always a valid target.
[[nodiscard]] inline std::expected<void, std::string> check_folder_bus(std::optional<std::uint8_t> index) {
    if (!index) return {};
    return check_folder_bus(*index);
}

// The first send whose return bus does not exist fails the whole list.
[[nodiscard]] inline std::expected<void, std::string> check_send_targets(
    std::span<const daw::engine::TrackSendInput> sends) {
    for (const daw::engine::TrackSendInput& send : sends) {
        if (auto checked = check_return_bus(send.return_index); !checked) return checked;
    }
    return {};
}

} // namespace korvanel::audio_commands
