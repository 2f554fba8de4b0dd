#pragma once
// An audio clip: a stretch of an audio file on a track's timeline with its
// source offset, gain, fades, optional gain envelope, warp and name. Plain
// values; nothing is checked (negative offsets, fades longer than the clip and
// unsorted gain points are all kept as given).

#include "korvanel/project/audio_clip_warp.hpp"
#include "korvanel/project/audio_file_ref.hpp"
#include "korvanel/project/fade_curve.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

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

// JSON form: the six leading keys always, every optional only when present
// (never as null; "gainEnvelope" also when empty).
json::ReadResult<AudioClipGainPoint> read_json(json::Tag<AudioClipGainPoint>, const json::Value& value,
                                               const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AudioClipGainPoint& record);
json::ReadResult<AudioClip> read_json(json::Tag<AudioClip>, const json::Value& value, const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AudioClip& record);

// Readers of command arguments: a gain point or a list of them, and an optional
// fade curve (null is none).
[[nodiscard]] json::ReadResult<AudioClipGainPoint> read_audio_clip_gain_point_value(const json::Value& value);
[[nodiscard]] json::ReadResult<std::vector<AudioClipGainPoint>>
read_audio_clip_gain_point_value_list(const json::Value& value);
[[nodiscard]] json::ReadResult<std::optional<FadeCurve>> read_optional_fade_curve(const json::Value& value);

} // namespace korvanel::project

// Their lists are compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::AudioClipGainPoint>;
extern template class std::vector<korvanel::project::AudioClip>;
