#pragma once
// An arrangement: one version of the timeline, holding per track the MIDI,
// audio and automation clips and the crossfades placed there, with its kind and
// optional loop range and length. Plain values stored as read: nothing checks
// that ids are unique, that entries name existing tracks or that loop ranges
// are ordered. Any thread; reading fails with the JSON reader's error text.

#include "korvanel/project/audio_clip.hpp"
#include "korvanel/project/audio_clip_crossfade.hpp"
#include "korvanel/project/automation_clip.hpp"
#include "korvanel/project/midi_clip.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

// The id and name of the main arrangement of new and migrated projects.
inline constexpr std::string_view main_arrangement_id = "arr-main";
inline constexpr std::string_view main_arrangement_name = "Main";

enum class ArrangementKind : std::uint8_t { Main, Scratch };

constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<ArrangementKind>) { return {"main", "scratch"}; }

struct ArrangementLoopRange {
    double start_beat = 0.0;
    double end_beat = 0.0;
    bool enabled = false;

    bool operator==(const ArrangementLoopRange&) const = default;
};

struct ArrangementClipsForTrack {
    std::string track_id{};
    std::vector<MidiClip> midi_clips{};
    std::vector<AudioClip> audio_clips{};
    std::vector<AutomationClip> automation_clips{};
    std::vector<AudioClipCrossfade> audio_crossfades{};

    bool operator==(const ArrangementClipsForTrack&) const = default;
};

struct Arrangement {
    std::string id{};
    std::string name{};
    ArrangementKind kind = ArrangementKind::Main;
    std::vector<ArrangementClipsForTrack> clips_by_track{};
    std::optional<ArrangementLoopRange> loop_range{};
    std::optional<std::uint32_t> length_bars{};

    bool operator==(const Arrangement&) const = default;
};

// JSON form: an arrangement always writes "clipsByTrack" ([] when empty) and
// its loop range and length only when present; an entry writes "trackId" and
// each clip list only when it is not empty.
json::ReadResult<ArrangementLoopRange> read_json(json::Tag<ArrangementLoopRange>, const json::Value& value,
                                                 const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const ArrangementLoopRange& record);
json::ReadResult<ArrangementClipsForTrack> read_json(json::Tag<ArrangementClipsForTrack>, const json::Value& value,
                                                     const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const ArrangementClipsForTrack& record);
json::ReadResult<Arrangement> read_json(json::Tag<Arrangement>, const json::Value& value,
                                        const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const Arrangement& record);

} // namespace korvanel::project

// Their lists are compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::ArrangementClipsForTrack>;
extern template class std::vector<korvanel::project::Arrangement>;
