/*
 * Decides whether a track hears a message by testing the port first and the channel second, then
 * letting automatic input selection have the last word.
 */
#include "daw/midi/input_matching.hpp"

namespace daw::midi {

bool matches_input(std::string_view track_id, const std::optional<std::string>& track_input_port,
                   std::optional<std::uint8_t> channel_filter, std::string_view message_port,
                   std::uint8_t message_channel, const PortNameSet& track_role_ports,
                   const std::optional<AutoInputState>& auto_input) {
    if (!track_input_port) return false;
    if (*track_input_port == kAllInputsPort) {
        if (!track_role_ports.contains(message_port)) return false;
    } else if (*track_input_port != message_port) {
        return false;
    }
    if (channel_filter && *channel_filter != message_channel) return false;
    // Reached only after port and channel have matched, so auto input can narrow a match but never
    // widen it.
    if (auto_input && auto_input->enabled) return auto_input->selected_track_id == track_id;
    return true;
}

} // namespace daw::midi
