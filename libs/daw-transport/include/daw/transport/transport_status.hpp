#pragma once
// The three-state transport status reported to the user interface, and its
// JSON names "stopped", "playing" and "paused" (case-sensitive). Pure
// functions: any thread, no allocation.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace daw::transport {

enum class TransportStatus : std::uint8_t {
    Stopped = 0,
    Playing = 1,
    Paused = 2,
};

// The JSON names in variant order.
inline constexpr std::array<std::string_view, 3> kTransportStatusNames{"stopped", "playing", "paused"};

[[nodiscard]] constexpr std::string_view transport_status_name(TransportStatus status) noexcept {
    return kTransportStatusNames[static_cast<std::size_t>(status)];
}

// Only the exact names are accepted.
[[nodiscard]] constexpr std::optional<TransportStatus> transport_status_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kTransportStatusNames.size(); ++i) {
        if (kTransportStatusNames[i] == name) return static_cast<TransportStatus>(i);
    }
    return std::nullopt;
}

} // namespace daw::transport
