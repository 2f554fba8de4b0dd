#pragma once
// Whether a message from one input port and channel feeds a track: the
// track's input port (or "__all__" for every port with the track role), its
// channel filter and the auto-input selection. Plain functions; engine worker
// thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace daw::midi {

// The track input port that stands for every port with the track role.
inline constexpr std::string_view kAllInputsPort = "__all__";

using PortNameSet = std::set<std::string, std::less<>>;

struct AutoInputState {
    std::optional<std::string> selected_track_id{};
    bool enabled = false;

    friend bool operator==(const AutoInputState&, const AutoInputState&) = default;
};

// `message_channel` counts from 0. With auto-input given and switched on only
// the selected track matches (and none when no track is selected).
[[nodiscard]] bool matches_input(std::string_view track_id, const std::optional<std::string>& track_input_port,
                                 std::optional<std::uint8_t> channel_filter, std::string_view message_port,
                                 std::uint8_t message_channel, const PortNameSet& track_role_ports,
                                 const std::optional<AutoInputState>& auto_input);

} // namespace daw::midi
