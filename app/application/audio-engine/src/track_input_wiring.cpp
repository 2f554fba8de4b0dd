/*
 * Gathers what a track input needs: its place in the graph, the source to read and the taps to
 * register. With a device factory the build can fail and the error is passed on. Without one only
 * output taps can be built, so an interface port gets an empty build.
 */
#include "korvanel/audio_engine/track_input_wiring.hpp"

#include <utility>
#include <variant>

namespace korvanel::audio_engine {

std::expected<TrackInputWiring, AudioError> build_track_input_wiring(
    std::string_view track_id, const MixerInputBuildSpec& spec, MixerInputSourceFactory* devices,
    std::optional<daw::core::AudioSourceId> upstream_instrument) {
    MixerInputBuild build;
    if (devices != nullptr) {
        auto built = devices->build_with_taps(track_id, spec);
        if (!built) return std::unexpected(std::move(built.error()));
        build = std::move(*built);
    } else {
        build = build_output_tap_input(spec);
    }
    // What the upstream track plays comes out of its instrument when it has one.
    if (upstream_instrument) {
        for (MixerInputTapRegistration& tap : build.taps) {
            // Return taps have no such field and stay as they were built.
            if (auto* track = std::get_if<TrackTapRegistration>(&tap)) track->upstream_source_id = *upstream_instrument;
        }
    }
    return TrackInputWiring{spec.graph_input(), std::move(build.source), std::move(build.taps)};
}

} // namespace korvanel::audio_engine
