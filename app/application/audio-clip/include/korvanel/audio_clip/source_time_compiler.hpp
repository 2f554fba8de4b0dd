#pragma once
// Compiles a warped clip's settings and the project tempo map into the map
// from timeline samples to frames of the clip's decoded samples: anchors from
// the source tempo ("follow") or the markers ("markers"), segments cut at the
// anchors, at tempo changes and every quarter beat along tempo ramps, chained
// without gaps. A pure function on the calling thread. Anything it cannot map
// gives none, and the clip plays unwarped.

#include <cstdint>
#include <optional>

#include "daw/audio_graph/source_time_map.hpp"
#include "daw/transport/tempo_map.hpp"
#include "korvanel/project/audio_clip_warp.hpp"

namespace korvanel::audio_clip::source_time_compiler {

// `start_beat` and `length_beats` place the clip; `source_offset` is in frames
// of the decoded samples, which are at `sample_rate`; `source_sample_rate` is
// the file's own rate, in which markers count their frames.
[[nodiscard]] std::optional<daw::audio_graph::SourceTimeMap> compile_source_time_map(
    const project::AudioClipWarp& warp, double start_beat, double length_beats, std::int64_t source_offset,
    std::uint32_t sample_rate, std::uint32_t source_sample_rate, const daw::transport::TempoMap& tempo_map);

} // namespace korvanel::audio_clip::source_time_compiler
