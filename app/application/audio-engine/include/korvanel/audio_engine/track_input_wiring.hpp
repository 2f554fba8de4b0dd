#pragma once
// One track input made ready for a mixer, alike for the live engine and for an
// offline render: how the render plan describes it, the source the track then
// plays, and the taps the mixer fills for it, each naming the source whose
// output fills it (the upstream track's instrument when it has one, else the
// upstream track's bus). Live, an audio-interface input opens its device ring
// through the factory; an offline render records from no device, so there it
// has no source. Built on the calling thread (a command or render thread);
// fails only with the factory's error.

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_graph/render_plan.hpp"
#include "daw/core/source_id.hpp"
#include "korvanel/audio_engine/mixer_input_build_spec.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"

namespace korvanel::audio_engine {

struct TrackInputWiring {
    daw::audio_graph::GraphInput input;
    // None for no input, for a port the table cannot resolve, and offline for
    // an audio-interface input.
    std::unique_ptr<daw::audio_api::AudioSource> source;
    std::vector<MixerInputTapRegistration> taps;
};

// `devices` builds live inputs; without it the wiring is built for an offline
// render. `upstream_instrument` is the instrument source of the track whose
// output the input takes, if that track has one.
[[nodiscard]] std::expected<TrackInputWiring, AudioError> build_track_input_wiring(
    std::string_view track_id, const MixerInputBuildSpec& spec, MixerInputSourceFactory* devices,
    std::optional<daw::core::AudioSourceId> upstream_instrument);

} // namespace korvanel::audio_engine
