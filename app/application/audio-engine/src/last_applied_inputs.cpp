/*
 * Answers two questions about track inputs: whether two specifications mean the same input, and
 * whether a new upstream track would feed a track back into itself.
 */
#include "korvanel/audio_engine/last_applied_inputs.hpp"

#include <variant>

#include "daw/core/overloaded.hpp"

namespace korvanel::audio_engine {

bool same_applied_input(const MixerInputBuildSpec& a, const MixerInputBuildSpec& b) {
    // Both must hold the same alternative; the std::get calls below rely on this and would throw
    // otherwise.
    if (a.value.index() != b.value.index()) return false;
    return std::visit(
        daw::core::Overloaded{
            [](const NoInputSpec&) { return true; },
            [&b](const AudioInterfaceInputSpec& port) {
                const auto& other = std::get<AudioInterfaceInputSpec>(b.value);
                // A port that has since been resolved, or lost its resolution, counts as different
                // even with the same id.
                if (port.port_id != other.port_id || port.resolved.has_value() != other.resolved.has_value()) {
                    return false;
                }
                return !port.resolved || (port.resolved->device_id() == other.resolved->device_id() &&
                                          port.resolved->endpoint() == other.resolved->endpoint());
            },
            [&b](const TrackOutputInputSpec& track) {
                return track.upstream_track_id == std::get<TrackOutputInputSpec>(b.value).upstream_track_id;
            },
            [&b](const ReturnOutputInputSpec& ret) {
                return ret.return_id == std::get<ReturnOutputInputSpec>(b.value).return_id;
            }},
        a.value);
}

// Walks upstream from the proposed source through the recorded inputs. If B already takes its
// input from A, then giving A the upstream B goes from B to A and returns true. A track feeding
// itself is found at the first step.
bool closes_input_cycle(const TextMap<MixerInputBuildSpec>& last_inputs, std::string_view track_id,
                        std::string_view upstream_track_id) {
    std::string_view current = upstream_track_id;
    // The bound ends the walk when the recorded inputs already loop among themselves.
    for (std::size_t step = 0; step <= last_inputs.size(); ++step) {
        if (current == track_id) return true;
        const auto found = last_inputs.find(current);
        if (found == last_inputs.end()) return false;
        const auto* next = std::get_if<TrackOutputInputSpec>(&found->second.value);
        // An input that is not another track's output ends the chain.
        if (next == nullptr) return false;
        current = next->upstream_track_id;
    }
    return false; // a loop among other tracks, which never reaches this one
}

} // namespace korvanel::audio_engine
