#pragma once
// An audio clip: a stretch of an audio file on a track's timeline with its
// source offset, gain, fades, optional gain envelope, warp and name. Plain
// values; nothing is checked (negative offsets, fades longer than the clip and
// unsorted gain points are all kept as given).

#include "korvanel/project/audio_clip_warp.hpp"
#include "korvanel/project/audio_file_ref.hpp"
#include "korvanel/project/fade_curve.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

struct AudioClipGainPoint {
    double beat = 0.0; // from the start of the clip
    float gain_db = 0.0F;

    bool operator==(const AudioClipGainPoint&) const = default;
};

struct AudioClip {
    std::string id{};
    double start_beat = 0.0;
    double length_beats = 0.0;
    AudioFileRef audio_file{};
    std::int64_t source_offset_samples = 0;
    float gain_db = 0.0F;
    std::optional<std::uint32_t> fade_in_samples{};
    std::optional<std::uint32_t> fade_out_samples{};
    std::optional<FadeCurve> fade_in_curve{};
    std::optional<FadeCurve> fade_out_curve{};
    // Present but empty differs from absent and is written back as [].
    std::optional<std::vector<AudioClipGainPoint>> gain_envelope{};
    std::optional<AudioClipWarp> warp{};
    std::optional<std::string> name{};

    bool operator==(const AudioClip&) const = default;
};

} // namespace korvanel::project
