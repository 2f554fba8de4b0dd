#include "korvanel/audio_commands/track_runtime_teardown.hpp"

namespace korvanel::audio_commands {

std::expected<void, std::string> destroy_track_runtime_owner(const TrackRuntimeTeardownServices&,
                                                             const RemoveTrackInputRuntimeArgs&) {
    return std::unexpected(std::string("command destroy_track_runtime_owner is not implemented yet"));
}

} // namespace korvanel::audio_commands
