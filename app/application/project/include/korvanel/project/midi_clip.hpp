#pragma once
// A MIDI clip with its notes, controller lanes and optional code with the notes
// and lanes rendered from it. The back end stores the code and its hashes and
// never runs or checks them. Plain values; no invariant is enforced.

#include "korvanel/project/clip_cc_lane.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct MidiNote {
    std::string id{};
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    double start_beat = 0.0; // from the start of the clip
    double length_beats = 0.0;

    bool operator==(const MidiNote&) const = default;
};

struct RenderSnapshot {
    std::string code_hash{};
    std::string notes_hash{};
    std::optional<std::string> libs_hash{};

    bool operator==(const RenderSnapshot&) const = default;
};

struct MidiClip {
    std::string id{};
    double start_beat = 0.0; // on the timeline
    double length_beats = 0.0;
    std::vector<MidiNote> notes{};
    std::optional<std::string> name{};
    std::optional<std::string> code{};
    // Present but empty differs from absent: playback then plays `notes`.
    std::optional<std::vector<MidiNote>> rendered_notes{};
    std::optional<RenderSnapshot> render_snapshot{};
    std::vector<ClipCcLane> cc_lanes{};
    std::optional<std::vector<ClipCcLane>> rendered_cc_lanes{};

    bool operator==(const MidiClip&) const = default;
};

// JSON form: every one of the ten clip keys is always written, an absent
// optional as null; a snapshot always carries "libsHash" (null when none).
json::ReadResult<MidiNote> read_json(json::Tag<MidiNote>, const json::Value& value, const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const MidiNote& record);
json::ReadResult<RenderSnapshot> read_json(json::Tag<RenderSnapshot>, const json::Value& value,
                                           const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const RenderSnapshot& record);
json::ReadResult<MidiClip> read_json(json::Tag<MidiClip>, const json::Value& value, const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const MidiClip& record);

} // namespace korvanel::project

// Their lists are compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::MidiNote>;
extern template class std::vector<korvanel::project::MidiClip>;
